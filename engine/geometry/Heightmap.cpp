/*
 * Turns an image into a centred grid of vertices and draws it with one material. On load, the
 * heightmap reads the image, builds positions, UVs and indices on the CPU, passes them to the mesh
 * generator and keeps the resulting buffers and a bounding box. Instances hold no geometry: they
 * look up their master heightmap and use its masks, box and buffers. Drawing is split in two, with
 * Render setting the state and starting the material, and DrawGeometry issuing the indexed draw.
 * The manager registers both classes and is reachable through a global pointer.
 */
#include "engine/geometry/Heightmap.h"

#include <algorithm>
#include <atomic>

#include "engine/geometry/MeshGenerator.h"
#include "engine/geometry/MeshResource.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/render/image/ImageManager.h"

namespace Keystone
{

namespace
{
std::atomic<HeightmapManager*> g_HeightmapManager{nullptr};
} // namespace

Heightmap::~Heightmap()
{
    _ReleaseBuffers();
}

// The material attribute goes through SetMaterialCB so that it is bound by BindMaterial, while the
// image name and the masks are written straight to their members.
void Heightmap::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr("Material", &Heightmap::m_Material, nullptr, &Heightmap::SetMaterialCB);
    d.Group("Heightmap");
    d.Attr("Image", &Heightmap::m_Image, "");
    d.Group("Render");
    d.Attr("LightMask", &Heightmap::m_LightMask, 1);
    d.Attr("RenderMask", &Heightmap::m_RenderMask, 1);
}

void Heightmap::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

// Shared by the destructor, onUnload and the start of onLoad. The triangle count drops to 0 along
// with the buffers, so DrawGeometry has nothing to draw until a new build succeeds.
void Heightmap::_ReleaseBuffers()
{
    ReleaseRenderBuffer(m_IndexBuffer);
    ReleaseRenderBuffer(m_VertexBuffer);
    m_TriangleCount = 0;
}

bool Heightmap::BuildGrid(const Image& image, HeightmapGrid& grid)
{
    // Clears whatever the caller's grid held, so a refused image leaves it empty.
    grid = HeightmapGrid();
    const uint8_t* pixels = image.GetPixels();
    // Rows are read at the image's full width: its buffer must hold every pixel its fields
    // describe, not only the 128 x 128 corner.
    if (image.channels == 0 || image.bitsPerChannel != 8 || !image.HoldsPixels())
        return false;
    // The image's own stride: the height byte is the blue channel of colour images and the
    // only (or first) channel of grey ones.
    const std::size_t stride = image.channels;
    const std::size_t heightChannel = image.channels >= 3 ? 2 : 0;
    // Rows are stepped at full image width even when columns are cut: in a 256-pixel-wide RGB
    // image row 1 starts at byte 768, although only the first 384 bytes of each row are used.
    const std::size_t rowBytes = stride * image.width;
    const uint32_t w = std::min<uint32_t>(image.width, kHeightmapMaxSide);
    const uint32_t h = std::min<uint32_t>(image.height, kHeightmapMaxSide);
    grid.width = w;
    grid.height = h;
    grid.positions.reserve(std::size_t(w) * h);
    grid.uvs.reserve(std::size_t(w) * h);
    for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i)
        {
            // The byte is reinterpreted as signed: 0 to 127 stay as they are, while 128 becomes
            // -128, 200 becomes -56 and 255 becomes -1.
            const auto value = static_cast<int8_t>(pixels[j * rowBytes + i * stride + heightChannel]);
            // Centres the grid on the origin: with 128 columns, x runs from -64 to 63. The casts
            // to signed come before the subtraction, which would otherwise wrap for the left and
            // upper half.
            grid.positions.push_back(
                {float(int32_t(i) - int32_t(w / 2)), float(value), float(int32_t(j) - int32_t(h / 2))});
            // Divides by the vertex count, not the cell count, so the last of 128 columns gets
            // 127/128 and never reaches 1.
            grid.uvs.push_back({float(i) / float(w), float(j) / float(h)});
        }
    // This also keeps the unsigned w - 1 and h - 1 below from wrapping or giving a zero divisor.
    // The grid keeps its vertices but has no indices, so _BuildBuffers makes no buffers from it.
    if (w < 2 || h < 2)
        return true; // a single row or column has no cells
    // The largest grid has 127 * 127 = 16129 cells, hence 96774 indices.
    const uint32_t cells = (w - 1) * (h - 1);
    grid.indices.reserve(std::size_t(cells) * 6);
    for (uint32_t c = 0; c < cells; ++c)
    {
        // q is the cell's row and r its column; a and b are its corners in rows q and q + 1. With
        // w = 3 and h = 3, cell 3 has q = 1, r = 1, a = 4, b = 7 and gives triangles 4, 7, 5 and
        // 7, 8, 5, both with the same winding.
        const uint32_t q = c / (w - 1), r = c % (w - 1);
        const uint32_t a = q * w + r, b = (q + 1) * w + r;
        grid.indices.insert(grid.indices.end(), {a, b, a + 1, b, b + 1, a + 1});
    }
    return true;
}

// Consumes the grid's arrays, so the caller must not use them afterwards. The members are set only
// once both buffers exist.
bool Heightmap::_BuildBuffers(HeightmapGrid&& grid)
{
    if (grid.indices.empty())
        return false;
    // The generated shapes' tangent step and buffers (type-8 vertices; 16-bit indices reach
    // every vertex of the largest grid, 32-bit ones would follow past 65,535 vertices).
    GeneratedMesh mesh;
    MeshGenerator::_BuildBuffers(mesh, std::move(grid.positions), std::move(grid.uvs),
                                 std::move(grid.indices), true);
    if (mesh.vertexBuffer == nullptr || mesh.indexBuffer == nullptr)
        return false;
    m_VertexBuffer = mesh.vertexBuffer;
    m_IndexBuffer = mesh.indexBuffer;
    m_TriangleCount = static_cast<int32_t>(m_IndexBuffer->GetCount() / 3);
    mesh.ReleaseBuffers(); // the heightmap owns them now
    return true;
}

// A missing, unreadable or unnamed image does not fail the load by itself: each path ends in the
// base class's onLoad, leaving the heightmap with no buffers and a zero box.
bool Heightmap::onLoad()
{
    // Drops the geometry of an earlier load first, so the old buffers are not lost when new ones
    // are assigned.
    _ReleaseBuffers();
    std::fill(m_Box, m_Box + 6, 0.0f);
    if (m_Image.IsEmpty())
        return EntityResource::onLoad();
    ImageManager* images = ImageManager::Get();
    ImagePtr image(images != nullptr ? images->Load(m_Image.c_str()) : nullptr);
    if (image == nullptr)
    {
        KS_LOG(ERROR, Keystone::Heightmap::onLoad, 183, "Image %s doesn't exist", m_Image.c_str());
        return EntityResource::onLoad();
    }
    HeightmapGrid grid;
    const bool read = BuildGrid(*image, grid);
    // The heights are already copied into the grid, so the image is let go before the buffers are
    // built.
    image.reset();
    if (!read)
    {
        KS_LOG(ERROR, Keystone::Heightmap::onLoad, 184, "Image %s has no 8-bit pixels to read heights from",
               m_Image.c_str());
        return EntityResource::onLoad();
    }
    const float halfW = float(grid.width) / 2, halfH = float(grid.height) / 2;
    _BuildBuffers(std::move(grid));
    // The vertical range covers every value a signed byte can take, whatever the image holds.
    // Sideways, half the size encloses the vertices: 128 columns span -64 to 63 inside -64 to 64.
    const float box[6] = {-halfW, -128.0f, -halfH, halfW, 128.0f, halfH};
    std::copy(box, box + 6, m_Box);
    return EntityResource::onLoad();
}

bool Heightmap::onUnload()
{
    _ReleaseBuffers();
    return EntityResource::onUnload();
}

void Heightmap::GetBoundingBox(float box[6])
{
    std::copy(m_Box, m_Box + 6, box);
}

// --- HeightmapInstance ---------------------------------------------------------------------------

Heightmap* HeightmapInstance::_Heightmap() const
{
    return FastCast<Heightmap>(GetMaster());
}

void HeightmapInstance::Update()
{
    if (Heightmap* heightmap = _Heightmap())
    {
        // Copied on every update, so a mask changed on the master reaches its instances.
        m_RenderMask = static_cast<uint32_t>(heightmap->GetRenderMask());
        m_LightMask = static_cast<uint32_t>(heightmap->GetLightMask());
    }
    RenderableEntityResourceInstance::Update();
}

void HeightmapInstance::SetActive(bool active)
{
    _SetActiveInScene(active);
}

void HeightmapInstance::UpdateWorldBounds()
{
    // The patch's own box: culling by the origin alone would drop a patch whose centre is out
    // of view while its edge is in it.
    float box[6] = {};
    GetBoundingBox(box); // the master's
    _SetCorners(box);
}

// Binds buffers and vertex layout but draws nothing itself; the instance is handed to the material
// for that. Without a loaded master, its vertex buffer or a material it returns before touching
// renderer state.
void HeightmapInstance::Render()
{
    Heightmap* heightmap = _Heightmap();
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || heightmap == nullptr || renderer == nullptr || heightmap->GetVertexBuffer() == nullptr)
        return;
    // The attribute is stored as a general ILoadable, so anything that is not a MaterialInstance
    // is skipped here.
    auto* material = dynamic_cast<MaterialInstance*>(heightmap->GetMaterial());
    if (material == nullptr)
        return;
    renderer->SetPrimitiveType(3);
    renderer->SetVertexBuffer(heightmap->GetVertexBuffer(), 0);
    renderer->SetIndexBuffer(heightmap->GetIndexBuffer());
    renderer->SetVertexType(8, 0, 0);
    material->Render(this, 0);
}

// Expects the buffers and vertex type set by Render to be still bound, as it sets none of them.
void HeightmapInstance::DrawGeometry(int32_t part)
{
    Heightmap* heightmap = _Heightmap();
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || heightmap == nullptr || renderer == nullptr || heightmap->GetTriangleCount() <= 0 ||
        heightmap->GetVertexBuffer() == nullptr)
        return;
    // Three indices per triangle: the full 128 x 128 grid has 32258 triangles and draws 96774
    // indices.
    renderer->DrawIndexed(3u * static_cast<uint32_t>(heightmap->GetTriangleCount()), 0, 0);
}

// --- HeightmapManager ----------------------------------------------------------------------------

HeightmapManager::HeightmapManager()
{
    g_HeightmapManager.store(this);
}

HeightmapManager::~HeightmapManager()
{
    HeightmapManager* self = this;
    // Clears the pointer only if it still names this manager, so destroying an older one does not
    // unregister a newer one. The exchange overwrites its expected value on failure, hence the
    // local copy of this.
    g_HeightmapManager.compare_exchange_strong(self, nullptr);
}

void HeightmapManager::onCreate()
{
    CreatePlugin<Heightmap>(this);
    CreatePlugin<HeightmapInstance>(this);
}

// Returns null before a manager is constructed and after the registered one is destroyed.
HeightmapManager* HeightmapManager::Get()
{
    return g_HeightmapManager.load();
}

} // namespace Keystone
