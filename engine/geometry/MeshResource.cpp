/*
 * Loads OBJ files into render buffers, tests segments against the triangles, and places and draws
 * instances of the result. MeshResource::onLoad reads and imports the file, then _SetGeometry
 * takes over the arrays and creates the buffers. The index buffer keeps a CPU copy, which the ray
 * test reads together with the positions. Instances hold no geometry of their own: they look up
 * the master resource and add a material override and, if enabled, one matrix per sub-mesh. A
 * reload replaces the geometry as a whole, so pointers handed out by the getters last only until
 * then.
 */
#include "engine/geometry/MeshResource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "engine/geometry/MeshPrimitive.h"
#include "engine/geometry/ObjImport.h"
#include "engine/geometry/UserMesh.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"

namespace Keystone
{

namespace
{
// Set by the manager's constructor and cleared by its destructor.
std::atomic<MeshResourceManager*> g_MeshResourceManager{nullptr};

// Serialises imports when a mesh has no manager (tests, tools).
ICriticalSection& ImportLock()
{
    // Created on first use; the language makes that initialisation thread-safe.
    static ICriticalSection lock;
    return lock;
}

} // namespace

// The 4x4 row-vector matrix of a 3x4 sub-mesh matrix (rows hold the transposed columns).
Matrix4 FromMeshMatrix(const float* m)
{
    Matrix4 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[c][r] = m[r * 4 + c];
    // With row vectors the translation belongs in the last row, so the fourth value of each source
    // row goes there.
    out[3][0] = m[3], out[3][1] = m[7], out[3][2] = m[11];
    out[0][3] = out[1][3] = out[2][3] = 0.0f;
    out[3][3] = 1.0f;
    return out;
}

// Falls back to a standalone buffer when there is no renderer, so meshes can still be loaded and
// tested. The caller owns the result and gives it back through ReleaseRenderBuffer.
RenderBuffer* CreateMeshVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags, const void* data)
{
    if (Renderer* renderer = Renderer::Get())
        return renderer->CreateVertexBuffer(count, vertexType, flags, data);
    return new RenderBuffer(RenderBuffer::kVertexBuffer, count, vertexType, flags, data);
}

// An index buffer has no vertex type, hence the 0 below; CF_INDEX32 in the flags tells the index
// width.
RenderBuffer* CreateMeshIndexBuffer(uint32_t count, int32_t flags, const void* data)
{
    if (Renderer* renderer = Renderer::Get())
        return renderer->CreateIndexBuffer(count, flags, data);
    return new RenderBuffer(RenderBuffer::kIndexBuffer, count, 0, flags, data);
}

// Takes the pointer by reference and nulls it, so a null pointer or a second release does nothing.
void ReleaseRenderBuffer(RenderBuffer*& buffer)
{
    if (buffer != nullptr)
        buffer->Destroy();
    buffer = nullptr;
}

// --- MeshResource --------------------------------------------------------------------------------

MeshResource::MeshResource() = default;

MeshResource::~MeshResource()
{
    _ReleaseGeometry();
}

void MeshResource::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr("FileName", &MeshResource::m_FileName, "", &MeshResource::SetFileNameCB);
    d.Attr("Scale", &MeshResource::m_Scale, 1.0f, &MeshResource::SetScaleCB);
    d.Attr("Offset", &MeshResource::m_Offset, Vector3{0, 0, 0}, &MeshResource::SetOffsetCB);
    // One attribute covers the whole slot array; the index given to the setter picks the slot.
    d.Attr("Material", &MeshResource::m_Material, nullptr, &MeshResource::SetMaterialCB);
    d.Group("Render");
    // No setter callbacks here: instances fetch both masks during their update, so a change needs
    // no reload.
    d.Attr("LightMask", &MeshResource::m_LightMask, 1);
    d.Attr("RenderMask", &MeshResource::m_RenderMask, 1);
    d.Group("Misc");
    d.Attr("MeshMatrices", &MeshResource::m_MeshMatrices, false, &MeshResource::SetMeshMatricesCB);
}

void MeshResource::SetFileNameCB(const SValue& value, uint32_t index)
{
    m_FileName = value.ToString().c_str();
    RequestReload();
}

// Scale and offset are inputs of the import, so a change means reading the file again.
void MeshResource::SetScaleCB(const SValue& value, uint32_t index)
{
    m_Scale = value.ToFloat();
    RequestReload();
}

void MeshResource::SetOffsetCB(const SValue& value, uint32_t index)
{
    value.ToVector3(m_Offset);
    RequestReload();
}

void MeshResource::SetMeshMatricesCB(const SValue& value, uint32_t index)
{
    m_MeshMatrices = value.ToBool();
    RequestReload();
}

// An index beyond the eight slots is ignored, since it would write outside the array.
void MeshResource::SetMaterialCB(const SValue& value, uint32_t index)
{
    if (index >= kMeshMaterialSlots)
        return;
    BindMaterial(this, m_Material[index], value, index);
}

// Imported material indices can exceed the slots; such a part gets null, and Render skips it
// unless the instance has a material.
ILoadable* MeshResource::GetMaterial(uint32_t materialIndex) const
{
    return materialIndex < kMeshMaterialSlots ? m_Material[materialIndex] : nullptr;
}

// A missing, empty or unreadable file does not fail the load by itself: the result comes from the
// base class on each path. The current geometry is replaced only after a successful import.
bool MeshResource::onLoad()
{
    if (m_FileName.IsEmpty())
        return EntityResource::onLoad();
    FileSystem* files = FileSystem::Get();
    File* file = files != nullptr ? files->Open(m_FileName.c_str(), 0) : nullptr;
    if (file == nullptr)
        return EntityResource::onLoad();
    if (file->GetLength() == 0)
    {
        // Once opened, the file has to be given back on each way out.
        file->Delete();
        return EntityResource::onLoad();
    }

    MeshImportOptions options;
    options.scale = m_Scale;
    options.offset = m_Offset;
    options.meshMatrices = m_MeshMatrices;
    // Material libraries are looked up beside the OBJ, through the same file system.
    const std::string path = m_FileName.c_str();
    const std::size_t slash = path.find_last_of("/\\");
    // Keeps the trailing separator: "a/b/c.obj" gives "a/b/". A bare file name gives no prefix at
    // all.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // Captures folder by reference, so the reader must not outlive this call. The bytes are copied
    // out before the sibling file is given back.
    const MeshSiblingReader readSibling = [files, &folder](const std::string& name, std::vector<uint8_t>& bytes)
    {
        File* sibling = files->Open((folder + name).c_str(), 0);
        if (sibling == nullptr)
            return false;
        bytes.assign(sibling->GetData(), sibling->GetData() + sibling->GetLength());
        sibling->Delete();
        return true;
    };
    MeshData data;
    std::string error;
    bool imported = false;
    {
        ResourceManager* manager = GetManager();
        // The manager itself serves as the lock, so meshes under one manager import one at a time.
        // The scope ends before any logging or buffer creation.
        ICriticalSection& lock = manager != nullptr ? static_cast<ICriticalSection&>(*manager) : ImportLock();
        LockGuard<ICriticalSection> guard(lock);
        imported = ImportObjMesh(file->GetData(), file->GetLength(), options, data, error, readSibling);
    }
    // Only now, because the importer reads straight from the file's data.
    file->Delete();
    if (!imported)
    {
        KS_LOG(ERROR, Keystone::MeshResource::onLoad, 330, "Cannot load file: %s (%s)", m_FileName.c_str(),
               error.c_str());
        return EntityResource::onLoad();
    }
    // Reported once here rather than on each frame; loading carries on and the other parts are
    // unaffected.
    for (std::size_t i = 0; i < data.drawList.size(); ++i)
        if (data.drawList[i].materialIndex >= kMeshMaterialSlots)
            KS_LOG(WARNING, Keystone::MeshResource::onLoad, 331, "%s: part %u uses material %u of 8 slots, not drawn",
                   m_FileName.c_str(), static_cast<unsigned>(i), data.drawList[i].materialIndex);
    _SetGeometry(std::move(data));
    return EntityResource::onLoad();
}

// Takes the arrays over by move, which leaves the caller's data unusable.
void MeshResource::_SetGeometry(MeshData&& data)
{
    _ReleaseGeometry();
    // The count and the index width both derive from positions.size(), so they must be read before
    // the positions are moved out.
    const uint32_t vertexCount = data.VertexCount();
    m_Index32 = data.NeedsIndex32();
    m_Positions = std::move(data.positions);
    m_Indices = std::move(data.indices);
    m_SubMeshes = std::move(data.subMeshes);
    m_DrawList = std::move(data.drawList);
    m_Box[0] = data.boxMin.x, m_Box[1] = data.boxMin.y, m_Box[2] = data.boxMin.z;
    m_Box[3] = data.boxMax.x, m_Box[4] = data.boxMax.y, m_Box[5] = data.boxMax.z;
    // With no vertices the buffers stay null, which the drawing and ray code test for.
    if (vertexCount == 0)
        return;
    m_VertexBuffer = CreateMeshVertexBuffer(vertexCount, data.vertexType, 0, data.vertices.data());
    // m_Indices stays 32-bit; only the bytes for the buffer are narrowed. CF_KEEP_COPY below
    // matters because GetIndexData returns the buffer's copy, not m_Indices.
    const std::vector<uint8_t> packed = PackIndices(m_Indices, m_Index32);
    if (!m_Indices.empty())
        m_IndexBuffer = CreateMeshIndexBuffer(static_cast<uint32_t>(m_Indices.size()),
                                              CF_KEEP_COPY | (m_Index32 ? CF_INDEX32 : 0), packed.data());
}

// Returns the resource to its state without geometry and can be called repeatedly. Shrinking gives
// the memory back, which clear alone would not. The bounding box is left as it was.
void MeshResource::_ReleaseGeometry()
{
    m_DrawList.clear();
    m_SubMeshes.clear();
    ReleaseRenderBuffer(m_IndexBuffer);
    ReleaseRenderBuffer(m_VertexBuffer);
    m_Positions.clear();
    m_Positions.shrink_to_fit();
    m_Indices.clear();
    m_Indices.shrink_to_fit();
    m_Index32 = false;
}

bool MeshResource::onUnload()
{
    _ReleaseGeometry();
    return EntityResource::onUnload();
}

void MeshResource::GetBoundingBox(float box[6])
{
    std::memcpy(box, m_Box, sizeof(m_Box));
}

// The pointer refers to the packed copy inside the index buffer, so is32Bit must be honoured when
// reading. Both outputs are set even on failure. Generated primitives keep no m_Indices and
// therefore end in the null case.
const void* MeshResource::GetIndexData(bool& is32Bit, uint32_t& count)
{
    if (m_IndexBuffer == nullptr || m_Indices.empty())
    {
        is32Bit = false;
        count = 0;
        return nullptr;
    }
    is32Bit = m_Index32;
    count = static_cast<uint32_t>(m_Indices.size());
    return m_IndexBuffer->GetData() != nullptr ? static_cast<const void*>(m_IndexBuffer->GetData()) : nullptr;
}

// The stride is set even when there is nothing to return. The pointer stays valid until the
// geometry is released.
const Vector3* MeshResource::GetPositions(uint32_t& count, uint32_t& stride)
{
    stride = sizeof(Vector3);
    if (m_VertexBuffer == nullptr || m_Positions.empty())
    {
        count = 0;
        return nullptr;
    }
    count = static_cast<uint32_t>(m_Positions.size());
    return m_Positions.data();
}

// The result tells whether there was index data to test, not whether something was hit; a hit
// shows only as a smaller best.
bool MeshResource::_IntersectTriangles(const Vector3& start, const Vector3& end, uint32_t first, uint32_t count,
                                       float& best)
{
    bool is32Bit = false;
    uint32_t indexCount = 0;
    const void* indices = GetIndexData(is32Bit, indexCount);
    if (indices == nullptr)
        return false;
    IntersectTriangles(m_Positions.data(), static_cast<uint32_t>(m_Positions.size()), indices, is32Bit, indexCount,
                       first, count, start, end, best);
    return true;
}

// Tests the segment in the local space of the geometry rather than transforming the triangles.
// Affine transforms keep the fraction along a segment, so results from different pieces can be
// compared directly and also hold for the world segment. The output is left untouched on early
// returns, but a completed test without a hit writes kNoHit.
bool MeshResource::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                                float* fraction)
{
    // The resource box is a cheap first rejection. It is skipped with mesh matrices, since an
    // instance may move pieces outside that box.
    if (!m_MeshMatrices && !EntityResource::IntersectRay(instance, start, end, nullptr))
        return false;
    auto* meshInstance = dynamic_cast<MeshResourceInstance*>(instance);
    if (meshInstance == nullptr || m_VertexBuffer == nullptr || m_IndexBuffer == nullptr)
        return false;

    float best = kNoHit;
    if (!m_MeshMatrices)
    {
        // The qualified call uses the base class's matrix even if a derived class overrides the
        // method.
        Matrix4 inverse = meshInstance->EntityResourceInstance::GetWorldMatrix();
        if (!Matrix4Invert(inverse))
            return false;
        const Vector3 localStart = Matrix4TransformPoint(inverse, start);
        const Vector3 localEnd = Matrix4TransformPoint(inverse, end);
        // Sub-meshes lie one after another in the index data, so the sum starting at 0 covers all
        // of them.
        uint32_t total = 0;
        for (const SubMesh& s : m_SubMeshes)
            total += s.indexCount;
        if (!_IntersectTriangles(localStart, localEnd, 0, total, best))
            return false;
    }
    else
    {
        // Without its matrix array (not loaded yet) the instance has no defined piece
        // placement: no hit rather than a guess.
        const float* matrices = meshInstance->GetMeshMatrices();
        // The array must hold a matrix for each sub-mesh before the loop steps through it, 12
        // floats at a time.
        if (matrices == nullptr || meshInstance->GetMeshCount() < m_SubMeshes.size())
            return false;
        for (std::size_t i = 0; i < m_SubMeshes.size(); ++i)
        {
            Matrix4 m = FromMeshMatrix(matrices + i * 12);
            // Local piece matrices still need the instance's placement. With row vectors the piece
            // matrix comes first and the world matrix second.
            if (!meshInstance->HasWorldMeshMatrices())
                m = Matrix4Multiply(m, meshInstance->EntityResourceInstance::GetWorldMatrix());
            // A piece squashed to zero volume has no inverse; it is skipped so the others can
            // still be hit.
            if (!Matrix4Invert(m))
                continue;
            _IntersectTriangles(Matrix4TransformPoint(m, start), Matrix4TransformPoint(m, end),
                                m_SubMeshes[i].firstIndex, m_SubMeshes[i].indexCount, best);
        }
    }
    if (fraction != nullptr)
        *fraction = best;
    return best < kNoHit;
}

// --- MeshResourceInstance ------------------------------------------------------------------------

MeshResourceInstance::MeshResourceInstance() = default;

// A single override for the whole instance, unlike the resource's slots.
void MeshResourceInstance::Declare(const char* key)
{
    RenderableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Attr("Material", &MeshResourceInstance::m_Material, nullptr, &MeshResourceInstance::SetMaterialCB);
}

void MeshResourceInstance::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

// Null when there is no master of this type; callers have to check.
MeshResource* MeshResourceInstance::_Mesh() const
{
    return FastCast<MeshResource>(GetMaster());
}

// Gives each sub-mesh 12 floats: an identity rotation and a translation to the centre of its box.
// A box from (0, 0, 0) to (2, 4, 6) puts 1, 2, 3 at positions 3, 7 and 11.
void MeshResourceInstance::_ResetMeshMatrices()
{
    MeshResource* mesh = _Mesh();
    if (mesh == nullptr)
        return;
    const auto& subMeshes = mesh->GetSubMeshes();
    m_MeshMatrices.assign(subMeshes.size() * 12, 0.0f);
    for (std::size_t i = 0; i < subMeshes.size(); ++i)
    {
        float* m = m_MeshMatrices.data() + i * 12;
        const Vector3 centre = (subMeshes[i].boxMin + subMeshes[i].boxMax) * 0.5f;
        m[0] = m[5] = m[10] = 1.0f;
        m[3] = centre.x, m[7] = centre.y, m[11] = centre.z;
    }
}

// Matrices are rebuilt only from a loaded mesh, because their number follows its sub-mesh list.
// Clearing first drops leftovers when the mesh no longer uses matrices.
bool MeshResourceInstance::onLoad()
{
    MeshResource* mesh = _Mesh();
    if (mesh != nullptr && mesh->IsLoaded())
    {
        m_MeshMatrices.clear();
        if (mesh->HasMeshMatrices())
            _ResetMeshMatrices();
        m_MeshMatricesDirty = !m_MeshMatrices.empty();
    }
    return TransformableEntityResourceInstance::onLoad();
}

bool MeshResourceInstance::onUnload()
{
    m_MeshMatrices.clear();
    return TransformableEntityResourceInstance::onUnload();
}

// An inactive instance skips even the mask refresh and keeps its previous values.
void MeshResourceInstance::Update()
{
    if (!IsActive())
        return;
    TransformableEntityResourceInstance::Update();
    if (MeshResource* mesh = _Mesh())
    {
        m_RenderMask = static_cast<uint32_t>(mesh->Get("RenderMask").AsInt());
        m_LightMask = static_cast<uint32_t>(mesh->Get("LightMask").AsInt());
    }
}

// Starts each attachment with local matrices, so placements from an earlier owner do not carry
// over.
void MeshResourceInstance::onAttach(PluginNode* entity)
{
    SetWorldMeshMatrices(false);
    TransformableEntityResourceInstance::onAttach(entity);
}

// Resets the piece matrices and then takes the instance out of the scene.
void MeshResourceInstance::onDetach(PluginNode* entity)
{
    SetWorldMeshMatrices(false);
    SetActive(false);
}

void MeshResourceInstance::SetActive(bool active)
{
    _SetActiveInScene(active);
}

// Without a mesh the corners come from an all-zero box instead of stale values.
void MeshResourceInstance::UpdateWorldBounds()
{
    float box[6] = {};
    if (MeshResource* mesh = _Mesh())
        mesh->GetBoundingBox(box);
    _SetCorners(box);
}

// Zero until the instance is loaded, which makes the ray test reject an instance with sub-meshes
// that is not ready.
uint32_t MeshResourceInstance::GetMeshCount() const
{
    MeshResource* mesh = _Mesh();
    return IsLoaded() && mesh != nullptr ? static_cast<uint32_t>(mesh->GetSubMeshes().size()) : 0;
}

// Switches whether piece matrices are relative to the instance or already in world space. The
// switch resets them to their rest placement, because values from one space would be wrong in the
// other.
void MeshResourceInstance::SetWorldMeshMatrices(bool on)
{
    // Turning it on twice keeps the matrices set so far, whereas turning it off resets them each
    // time.
    if (m_WorldMeshMatrices && on)
        return;
    m_WorldMeshMatrices = on;
    if (IsLoaded() && !m_MeshMatrices.empty())
    {
        _ResetMeshMatrices();
        m_MeshMatricesDirty = true;
    }
}

// Accepted only in world mode; otherwise the call is dropped silently. An index past the
// sub-meshes is logged instead.
void MeshResourceInstance::SetMeshMatrix(const float matrix[12], uint32_t index)
{
    if (!IsLoaded() || !m_WorldMeshMatrices)
        return;
    MeshResource* mesh = _Mesh();
    if (mesh == nullptr || index >= mesh->GetSubMeshes().size())
    {
        KS_LOG(ERROR, Keystone::MeshResourceInstance::SetMeshMatrix, 114, "%s", "meshId > meshCount");
        return;
    }
    // The array is empty when the mesh does not use matrices, so its size needs its own check:
    // index 2 fills floats 24..35 and needs 36.
    if (index * 12 + 12 <= m_MeshMatrices.size())
    {
        std::memcpy(m_MeshMatrices.data() + index * 12, matrix, 12 * sizeof(float));
        m_MeshMatricesDirty = true;
    }
}

// Binds the shared buffers once, then goes through the merged draw list, so neighbouring
// sub-meshes with the same material are drawn together.
void MeshResourceInstance::Render()
{
    MeshResource* mesh = _Mesh();
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || mesh == nullptr || renderer == nullptr || mesh->GetVertexBuffer() == nullptr ||
        mesh->GetIndexBuffer() == nullptr)
        return;
    renderer->SetPrimitiveType(3);
    renderer->SetVertexBuffer(mesh->GetVertexBuffer(), 0);
    renderer->SetIndexBuffer(mesh->GetIndexBuffer());
    renderer->SetVertexType(static_cast<uint8_t>(mesh->GetVertexBuffer()->GetVertexType()), 0, 0);
    if (mesh->HasMeshMatrices())
    {
        // World-mode matrices already contain the full placement; the instance's own transform on
        // top would apply it twice.
        if (m_WorldMeshMatrices)
            renderer->SetMatrix(0, Matrix4::Identity());
        if (!m_MeshMatrices.empty())
        {
            renderer->SetShaderConstants(0, -3, m_MeshMatrices.data(),
                                         static_cast<uint32_t>(m_MeshMatrices.size() * sizeof(float)));
            m_MeshMatricesDirty = false;
        }
    }
    const auto& parts = mesh->GetDrawList();
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        // A part past the eight slots has no material of its own (reported once at load).
        ILoadable* material = m_Material != nullptr ? m_Material : mesh->GetMaterial(parts[i].materialIndex);
        if (material == nullptr)
            continue;
        // The number passed on is a position in the draw list, the same numbering DrawGeometry
        // expects, not a sub-mesh index.
        RenderPartWithMaterial(material, this, static_cast<int32_t>(i));
    }
}

// Only issues the draw call and depends on the buffers Render has bound. The sign test must come
// before the cast, which would turn a negative part into a huge index.
void MeshResourceInstance::DrawGeometry(int32_t part)
{
    MeshResource* mesh = _Mesh();
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || mesh == nullptr || renderer == nullptr || part < 0 ||
        static_cast<std::size_t>(part) >= mesh->GetDrawList().size())
        return;
    const SubMesh& s = mesh->GetDrawList()[static_cast<std::size_t>(part)];
    renderer->DrawIndexed(s.indexCount, s.firstIndex, 0);
}

// --- MeshResourceManager -------------------------------------------------------------------------

MeshResourceManager::MeshResourceManager()
{
    g_MeshResourceManager.store(this);
}

MeshResourceManager::~MeshResourceManager()
{
    // Clears the pointer only if it still refers to this manager, so a newer one stays registered.
    // A local copy is needed because a failed exchange writes the current value into it.
    MeshResourceManager* self = this;
    g_MeshResourceManager.compare_exchange_strong(self, nullptr);
}

// Creates resource and instance classes in pairs, since a resource names its instance class only
// by a string key.
void MeshResourceManager::onCreate()
{
    CreatePlugin<MeshPrimitive>(this);
    CreatePlugin<MeshPrimitiveInstance>(this);
    CreatePlugin<MeshResource>(this);
    CreatePlugin<MeshResourceInstance>(this);
    CreatePlugin<UserMesh>(this);
    CreatePlugin<UserMeshInstance>(this);
}

// Null before a manager is constructed and after the registered one is destroyed.
MeshResourceManager* MeshResourceManager::Get()
{
    return g_MeshResourceManager.load();
}

} // namespace Keystone
