/*
 * Turns a scene's heightmap file into a terrain cut into square blocks, draws its ground, water
 * and grass, and answers height, normal and block queries. A load builds a complete TerrainGrid
 * aside and parks it in m_Pending under the lock; Update then swaps it into m_Grid and makes the
 * physics body and textures from it. For drawing, CullBlocks fills one table shared by all
 * terrains, Render copies it into the per-block flags, and RenderWater and RenderGrass reuse those
 * flags, so they belong after Render. While a material draws, m_CurrentBlock tells DrawGeometry
 * and GetBoundingBox which block is meant.
 */
#include "game/map/FiredHeightmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/geometry/MeshResource.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicManager.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/image/PixelFormat.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/DynamicTextures.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "game/map/Map.h"
#include "game/render/FiredMaterial.h"
#include "game/render/GrassMaterial.h"

namespace Keystone
{

namespace
{

// The block size of the grid built or laid out last, 8 before any. A load stores it as soon as it
// starts building, so until Update takes that grid in it can differ from the blockSize of the
// terrain still being drawn.
std::atomic<uint32_t> g_TerrainBlockSize{8};

// The cull table: one row a block row, the visible flags of its blocks then their near flags.
// Sized from the block counts of the terrain it was filled for.
struct CullTable
{
    // Block row z starts at byte z * 2 * blocksX. With 16 blocks across, row 3 starts at byte 96:
    // its visible flags are 96 to 111 and its near flags 112 to 127.
    std::vector<uint8_t> rows;
    uint32_t blocksX = 0;
    uint32_t blocksZ = 0;
    // Set when the table is filled and cleared when CopyCullTable takes it. While it is set,
    // further CullBlocks calls change nothing, so the first camera to fill the table decides.
    bool ready = false;
};
CullTable g_CullTable; // main thread

Vector3 g_BoxCorners[8]; // the bounding box answered last (main thread)

// One grass instance buffer: records of four floats on the second stream.
RenderBuffer* CreateInstanceBuffer(const std::vector<Vector4>& blades)
{
    // A block without blades gets no buffer; RenderGrass tests for the null before it binds
    // anything.
    if (blades.empty())
        return nullptr;
    constexpr uint32_t kOneFloat4 = 2; // the secondary kind of one float4 a vertex
    // The renderer call takes the secondary kind as it is, while the direct constructor expects it
    // one byte up in the vertex type argument: 2 << 8 is 512.
    if (Renderer* renderer = Renderer::Get())
        return renderer->CreateSecondaryVertexBuffer(uint32_t(blades.size()), kOneFloat4, 0, blades.data());
    return new RenderBuffer(RenderBuffer::kVertexBuffer, uint32_t(blades.size()), kOneFloat4 << 8, 0,
                            blades.data());
}

// Four bytes of tag, then the width and the height as 32-bit numbers.
constexpr std::size_t kHmapHeader = 12;
constexpr std::size_t kHmapBytesPerVertex = 20; // one height and four weights

// Puts the number together from its low byte up, so neither the alignment of p nor the host's byte
// order matters: the bytes 01 01 00 00 give 257.
uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The bits of the corner number choose the sides: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5
// (binary 101) is therefore x1, y0, z1.
void FillCorners(Vector3 out[8], float x0, float y0, float z0, float x1, float y1, float z1)
{
    for (int k = 0; k < 8; ++k)
        out[k] = Vector3{(k & 1) != 0 ? x1 : x0, (k & 2) != 0 ? y1 : y0, (k & 4) != 0 ? z1 : z0};
}

// True when the box lies wholly behind one of the planes.
bool BoxOutside(const Vector4 planes[6], float x0, float y0, float z0, float x1, float y1, float z1)
{
    for (int i = 0; i < 6; ++i)
    {
        // The planes face inwards, so a negative result means behind. For the plane (1, 0, 0, -10)
        // and a box with x from 0 to 8, the furthest corner gives 8 - 10 = -2 and the box is out.
        // A box that just touches a plane gives 0 and stays.
        const Vector4& p = planes[i];
        // The corner furthest along the plane's normal decides: when even it is behind, all are.
        const float x = p.x >= 0.0f ? x1 : x0;
        const float y = p.y >= 0.0f ? y1 : y0;
        const float z = p.z >= 0.0f ? z1 : z0;
        if (p.x * x + p.y * y + p.z * z + p.w < 0.0f)
            return true;
    }
    // A box can miss the view near one of its corners without lying behind any single plane. Such
    // a box is kept, which costs a needless draw but drops nothing that can be seen.
    return false;
}

// Weights come from files: a NaN, or a blend that overflowed, has no byte and reads as none.
uint8_t ToByte(float value)
{
    const float scaled = std::nearbyint(value * 255.0f);
    // This has to come before the clamp: std::clamp passes a NaN through, and converting that to a
    // byte is undefined. Infinity also gives 0, while a large finite value is clamped to 255.
    if (!std::isfinite(scaled))
        return 0;
    return static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// The factor is not limited to 0..1, so weights outside that range extrapolate; BuildColors leaves
// it to ToByte to bring the result back into a byte.
float Lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TerrainGrid

TerrainGrid::~TerrainGrid()
{
    // The render buffers are plain pointers and the heights a shared array given up by an explicit
    // call. Doing both here lets the rest of the code drop a terrain just by resetting its
    // unique_ptr.
    ReleaseBuffers();
    SharedArrayRelease(heights);
}

// Takes z before x, the opposite of At. The normal comes from the height differences between the
// neighbours on either side, with 1 as its upward part: heights 0 on the left and 2 on the right
// give (-2, 1, 0), normalized to about (-0.89, 0.45, 0). Without heights, or outside the grid, it
// points straight up.
Vector3 TerrainGrid::VertexNormal(uint32_t z, uint32_t x, Vector4* tangent) const
{
    Vector3 n{0.0f, 1.0f, 0.0f};
    if (heights.data != nullptr && x <= dimX && z <= dimZ)
    {
        // On the border the vertex stands in for its missing neighbour, so the slope there covers
        // one cell and At is never asked for a vertex outside the grid.
        const uint32_t left = x > 0 ? x - 1 : 0;
        const uint32_t right = x < dimX ? x + 1 : x;
        const uint32_t previous = z > 0 ? z - 1 : 0;
        const uint32_t next = z < dimZ ? z + 1 : z;
        n = Vector3Normalized(Vector3{At(left, z) - At(right, z), 1.0f, At(x, previous) - At(x, next)});
    }
    // The normal turned a quarter in the xy plane: n.x * n.y - n.y * n.x is 0, so the two are
    // perpendicular. Flat ground gives (1, 0, 0, 1). Its length falls below 1 where the ground
    // slopes along z.
    if (tangent != nullptr)
        *tangent = Vector4{n.y, -n.x, 0.0f, 1.0f};
    return n;
}

// Can run twice on one grid, from ReleaseGrass and later from the destructor, so it relies on
// ReleaseRenderBuffer leaving the two blade pointers in a state that it accepts again.
void TerrainGrid::ReleaseGrassBuffers()
{
    for (RenderBuffer*& buffer : grassBuffers)
        ReleaseRenderBuffer(buffer);
    grassBuffers.clear();
    ReleaseRenderBuffer(bladeVertices);
    ReleaseRenderBuffer(bladeIndices);
}

void TerrainGrid::ReleaseBuffers()
{
    ReleaseGrassBuffers();
    ReleaseRenderBuffer(vertexBuffer);
    ReleaseRenderBuffer(indexBuffer);
}

// ---------------------------------------------------------------------------------------------
// Construction

FiredHeightmap::FiredHeightmap(Map* owner) : m_Owner(owner)
{
    m_RenderMask = 257; // "Default" and "Depth"
    m_LightMask = 1;
    m_SortKey = 50;
}

// The body built from the grid's heights goes before the grid does. Only m_Pending needs the lock,
// because it is the one grid that a load writes.
FiredHeightmap::~FiredHeightmap()
{
    _ReleaseTextures();
    _ReleasePhysics();
    m_Grid.reset();
    ScopedLock guard(*this);
    m_Pending.reset();
}

uint32_t FiredHeightmap::GetTerrainBlockSize()
{
    return g_TerrainBlockSize.load();
}

// Registered on first use and kept. The initialization of a local static is thread-safe in C++,
// which matters because both a load and the drawing code ask for the type.
uint32_t FiredHeightmap::TerrainVertexType()
{
    static const uint32_t type =
        VertexFormats::RegisterVertexType(VE_POSITION | VE_NORMAL | VE_TANGENT | VE_UV0 | VE_UV1);
    return type;
}

// ---------------------------------------------------------------------------------------------
// Building steps

uint32_t FiredHeightmap::TerrainSide(float size, uint32_t blockSize, bool lowMemory)
{
    // The side is the smallest power of two that holds the size, and at least one block: 300 with
    // blocks of 16 gives 512, 256 stays 256, and 10 gives 16. As valid block sizes are powers of
    // two as well, the side is always a whole number of blocks. The block size wins over the
    // low-memory cap, so blocks of 128 give a side of 128 there.
    const float cap = lowMemory ? 64.0f : 1024.0f;
    float capped = std::min(size, cap);
    // The comparison is negated so that a NaN, which fails every comparison, is caught too;
    // converting a NaN or a negative number to unsigned would be undefined.
    if (!(capped >= 0.0f))
        capped = 0.0f; // NaN and negatives
    const uint32_t n = static_cast<uint32_t>(capped);
    if (blockSize >= n)
        return blockSize;
    for (uint32_t side = 2; side <= 1024; side *= 2)
    {
        if (side >= n)
            return side;
    }
    return 2048;
}

// Rounds down to a power of two between 4 and 128: 20 becomes 16, 3 becomes 4 and 200 becomes 128.
// TerrainSide counts on this to return sides that blocks divide evenly.
uint32_t FiredHeightmap::ValidBlockSize(int32_t requested)
{
    const uint32_t clamped = static_cast<uint32_t>(std::clamp(requested, 4, 128));
    uint32_t power = 4;
    while (power * 2 <= clamped)
        power *= 2;
    return power;
}

// After the header come the heights of all vertices, then four weights for each vertex. A file of
// 257 x 257 vertices needs 12 + 66049 * 20 = 1320992 bytes; a longer one is accepted and its tail
// ignored. On failure, out stays 0 by 0, which PlaceHmap turns into flat ground.
bool FiredHeightmap::ReadHmap(const uint8_t* data, std::size_t length, const char* name, HmapContent& out)
{
    out = HmapContent();
    const char* file = name != nullptr ? name : "";
    if (data == nullptr || length == 0)
    {
        KS_LOG(WARNING, Keystone::FiredHeightmap::LoadHeightMap, 1890,
               "Terrain file %s is missing or empty: the terrain is flat", file);
        return false;
    }
    if (length < kHmapHeader || std::memcmp(data, "FH01", 4) != 0)
    {
        KS_LOG(WARNING, Keystone::FiredHeightmap::LoadHeightMap, 1895,
               "Terrain file %s is not a heightmap (no FH01 header): the terrain is flat", file);
        return false;
    }
    const uint32_t width = ReadU32(data + 4);
    const uint32_t height = ReadU32(data + 8);
    // Both sides are bounded before they are multiplied, so a damaged header cannot ask for a huge
    // allocation further down.
    if (width < kMinFileSide || height < kMinFileSide || width > kMaxFileSide || height > kMaxFileSide)
    {
        KS_LOG(WARNING, Keystone::FiredHeightmap::LoadHeightMap, 1901,
               "Terrain file %s has %i x %i vertices (2 to 2049 a side): the terrain is flat", file,
               int32_t(width), int32_t(height));
        return false;
    }
    const uint64_t vertices = uint64_t(width) * height;
    const uint64_t needed = kHmapHeader + vertices * kHmapBytesPerVertex;
    if (needed > length)
    {
        KS_LOG(WARNING, Keystone::FiredHeightmap::LoadHeightMap, 1907,
               "Terrain file %s is %llu bytes, %i x %i vertices need %llu: the terrain is flat", file,
               static_cast<unsigned long long>(length), int32_t(width), int32_t(height),
               static_cast<unsigned long long>(needed));
        return false;
    }
    // Nothing is written to out until the length has been checked, so a caller sees either a whole
    // heightmap or an empty one.
    out.width = width;
    out.height = height;
    out.heights.resize(vertices);
    out.weights.resize(vertices * 4);
    // The floats are copied byte for byte, which also copes with unaligned data. Unlike ReadU32
    // this takes the host's byte order, so the file has to hold floats in that order.
    std::memcpy(out.heights.data(), data + kHmapHeader, vertices * sizeof(float));
    std::memcpy(out.weights.data(), data + kHmapHeader + vertices * sizeof(float),
                vertices * 4 * sizeof(float));
    return true;
}

// Both outputs must have room for (dimX + 1) * (dimZ + 1) vertices. They are zeroed first, so
// whatever the file does not cover is ground at height 0 with no weights. A file of another size
// is centred and cropped, not resampled.
void FiredHeightmap::PlaceHmap(const HmapContent& file, uint32_t dimX, uint32_t dimZ, float* heights,
                               float* weights)
{
    const std::size_t vertices = std::size_t(dimX + 1) * (dimZ + 1);
    std::fill(heights, heights + vertices, 0.0f);
    std::fill(weights, weights + vertices * 4, 0.0f);
    if (file.width == 0 || file.height == 0)
        return;
    if (file.width == dimX + 1 && file.height == dimZ + 1)
    {
        std::copy(file.heights.begin(), file.heights.end(), heights);
        std::copy(file.weights.begin(), file.weights.end(), weights);
        return;
    }
    KS_LOG(WARNING, Keystone::FiredHeightmap::LoadHeightMap, 1913, "%s",
           "(Reescaling)->Heightmap size if different from file");
    // The offset that puts the file's middle vertex on the terrain's. For 512 cells and 257 file
    // vertices it is (512 - 257 + 1) / 2 = 128, so file vertex 128 lands on 256. For 64 cells it
    // is -96, which is why the sums are signed: vertex 128 lands on 32 and the outer ones are
    // skipped.
    const int64_t x0 = (int64_t(dimX) - int64_t(file.width) + 1) / 2;
    const int64_t z0 = (int64_t(dimZ) - int64_t(file.height) + 1) / 2;
    for (uint32_t j = 0; j < file.height; ++j)
    {
        const int64_t z = z0 + j;
        if (z < 0 || z > int64_t(dimZ))
            continue;
        for (uint32_t k = 0; k < file.width; ++k)
        {
            const int64_t x = x0 + k;
            if (x < 0 || x > int64_t(dimX))
                continue;
            const std::size_t from = std::size_t(j) * file.width + k;
            const std::size_t to = std::size_t(z) * (dimX + 1) + std::size_t(x);
            heights[to] = file.heights[from];
            std::copy_n(file.weights.begin() + std::ptrdiff_t(from * 4), 4, weights + to * 4);
        }
    }
}

// Besides building vertices it cleans the grid's own heights, replacing NaN with 0 and clamping
// the rest. It therefore has to run before the ranges, the grass and the physics body are made
// from those heights.
std::vector<TerrainVertex> FiredHeightmap::BuildVertices(TerrainGrid& grid)
{
    const uint32_t stride = grid.dimX + 1;
    const uint32_t halfX = stride / 2;
    const uint32_t halfZ = (grid.dimZ + 1) / 2;
    std::vector<TerrainVertex> vertices(std::size_t(stride) * (grid.dimZ + 1));
    for (uint32_t z = 0; z <= grid.dimZ; ++z)
    {
        for (uint32_t x = 0; x <= grid.dimX; ++x)
        {
            float& h = grid.heights.data[std::size_t(z) * stride + x];
            h = std::isnan(h) ? 0.0f : std::clamp(h, kMinHeight, kMaxHeight);
            TerrainVertex& v = vertices[std::size_t(z) * stride + x];
            // The terrain is centred on the origin: 256 cells have 257 vertices, halfX is 128, and
            // x runs from -128 to 128. The queries turn a position back into a cell with dimX >>
            // 1, which is the same 128.
            v.px = float(int32_t(x) - int32_t(halfX));
            v.py = h;
            v.pz = float(int32_t(z) - int32_t(halfZ));
            // The division is by the vertex count, so the last vertex of 257 gets 256 / 257 and
            // the coordinate stops short of 1.
            v.u0 = v.u1 = float(x) / float(stride);
            v.v0 = v.v1 = float(z) / float(grid.dimZ + 1);
        }
    }
    // A second pass, because a normal reads the heights of its neighbours, including those after
    // it. Done in the first loop, it would use values not yet clamped, or NaN.
    for (uint32_t z = 0; z <= grid.dimZ; ++z)
    {
        for (uint32_t x = 0; x <= grid.dimX; ++x)
        {
            TerrainVertex& v = vertices[std::size_t(z) * stride + x];
            Vector4 t;
            const Vector3 n = grid.VertexNormal(z, x, &t);
            v.nx = n.x;
            v.ny = n.y;
            v.nz = n.z;
            v.tx = t.x;
            v.ty = t.y;
            v.tz = t.z;
            v.tw = t.w;
        }
    }
    return vertices;
}

// Cells are written block by block, not row by row, so each block owns one unbroken run of
// blockSize * blockSize * 6 indices. DrawGeometry depends on that: with blocks of 16, block 3
// starts at 3 * 1536 = 4608.
std::vector<uint32_t> FiredHeightmap::BuildIndices(uint32_t dimX, uint32_t dimZ, uint32_t blockSize)
{
    std::vector<uint32_t> indices;
    if (blockSize == 0)
        return indices;
    const uint32_t blocksX = dimX / blockSize;
    const uint32_t blocksZ = dimZ / blockSize;
    indices.reserve(std::size_t(dimX) * dimZ * 6);
    for (uint32_t bz = 0; bz < blocksZ; ++bz)
        for (uint32_t bx = 0; bx < blocksX; ++bx)
            for (uint32_t lz = 0; lz < blockSize; ++lz)
                for (uint32_t lx = 0; lx < blockSize; ++lx)
                {
                    const uint32_t x = bx * blockSize + lx;
                    const uint32_t z = bz * blockSize + lz;
                    const uint32_t i0 = z * (dimX + 1) + x;
                    const uint32_t i1 = i0 + dimX + 1;
                    // The diagonal changes direction from cell to cell like a chessboard, so the
                    // ground shows no grain in one direction. Both patterns wind their triangles
                    // the same way round, which face culling needs.
                    if (((x + z) & 1u) != 0)
                        indices.insert(indices.end(), {i0, i1, i0 + 1, i1, i1 + 1, i0 + 1});
                    else
                        indices.insert(indices.end(), {i0, i1, i1 + 1, i1 + 1, i0 + 1, i0});
                }
    return indices;
}

void FiredHeightmap::BuildRanges(TerrainGrid& grid)
{
    grid.ranges.assign(grid.BlockCount(), Vector2{0.0f, 0.0f});
    const uint32_t bs = grid.blockSize;
    for (uint32_t bz = 0; bz < grid.blocksZ; ++bz)
        for (uint32_t bx = 0; bx < grid.blocksX; ++bx)
        {
            Vector2& range = grid.ranges[std::size_t(bz) * grid.blocksX + bx];
            for (uint32_t z = bz * bs; z < (bz + 1) * bs; ++z)
                for (uint32_t x = bx * bs; x < (bx + 1) * bs; ++x)
                {
                    const float h = grid.At(x, z);
                    // Every range starts as 0..0 and only grows, so it always contains height 0:
                    // vertices from 5 to 9 give 0..9, and from -3 to -1 give -3..0. The boxes used
                    // for culling and the water test inherit this.
                    range.x = std::min(range.x, h);
                    range.y = std::max(range.y, h);
                }
        }
}

// Needs four weights for every vertex. The image has one texel a cell, so the last row and column
// of vertices are left out, and the two strides differ: dimX + 1 when reading, dimX when writing.
void FiredHeightmap::BuildSplat(TerrainGrid& grid)
{
    grid.splat.assign(std::size_t(grid.dimX) * grid.dimZ * 4, 0);
    for (uint32_t z = 0; z < grid.dimZ; ++z)
        for (uint32_t x = 0; x < grid.dimX; ++x)
        {
            const float* w = &grid.weights[(std::size_t(z) * (grid.dimX + 1) + x) * 4];
            // The texture goes up as BGRA (as the colour texture does) and the shader reads layer k
            // from channel r, g, b, a: bytes in memory are w2, w1, w0, w3.
            uint8_t* pixel = &grid.splat[(std::size_t(z) * grid.dimX + x) * 4];
            pixel[0] = ToByte(w[2]);
            pixel[1] = ToByte(w[1]);
            pixel[2] = ToByte(w[0]);
            pixel[3] = ToByte(w[3]);
        }
}

void FiredHeightmap::BuildColors(TerrainGrid& grid, const Vector4 colors[4])
{
    grid.colors.assign(std::size_t(grid.dimX) * grid.dimZ * 4, 0);
    grid.layerMask.assign(grid.BlockCount(), 0u);
    // Without weights the image stays zero and the masks stay 0; Render draws a mask of 0 as 1.
    if (grid.weights.empty() || grid.blockSize == 0)
        return;
    for (uint32_t z = 0; z < grid.dimZ; ++z)
        for (uint32_t x = 0; x < grid.dimX; ++x)
        {
            const float* w = &grid.weights[(std::size_t(z) * (grid.dimX + 1) + x) * 4];
            // Layer 0 is the base, and layers 1 to 3 are laid over it in turn by their weights;
            // w[0] plays no part in the colour. With w[1] at 0.5 and the others 0 the result is
            // halfway between colours 0 and 1, while w[3] at 1 hides everything below it.
            const float r =
                Lerp(Lerp(Lerp(colors[0].x, colors[1].x, w[1]), colors[2].x, w[2]), colors[3].x, w[3]);
            const float g =
                Lerp(Lerp(Lerp(colors[0].y, colors[1].y, w[1]), colors[2].y, w[2]), colors[3].y, w[3]);
            const float b =
                Lerp(Lerp(Lerp(colors[0].z, colors[1].z, w[1]), colors[2].z, w[2]), colors[3].z, w[3]);
            uint8_t* pixel = &grid.colors[(std::size_t(z) * grid.dimX + x) * 4];
            pixel[0] = ToByte(b);
            pixel[1] = ToByte(g);
            pixel[2] = ToByte(r);
            pixel[3] = 255;
            // Bit k stands for layer k. Layer 0 also counts when the others do not add up to 1,
            // since the base then shows through: weights (0, 1, 0, 0) give 2, and (0, 0.5, 0, 0)
            // give 3. A cell without any weight gives 1.
            uint32_t bits = 0;
            if (w[0] > 0.05f || w[1] + w[2] + w[3] < 1.0f)
                bits |= 1u;
            if (w[1] > 0.05f)
                bits |= 2u;
            if (w[2] > 0.05f)
                bits |= 4u;
            if (w[3] > 0.05f)
                bits |= 8u;
            const uint32_t block = (z / grid.blockSize) * grid.blocksX + x / grid.blockSize;
            // Every cell adds its bits, so a block's mask names each layer that at least one of
            // its cells needs.
            if (block < grid.layerMask.size())
                grid.layerMask[block] |= bits;
        }
}

// Zero becomes 1 because BuildGrass divides by the density or by its negative.
int32_t FiredHeightmap::ClampGrassDensity(int32_t density)
{
    const int32_t clamped = std::clamp(density, -5, 5);
    return clamped == 0 ? 1 : clamped;
}

// A positive density is the number of blades per unit along each axis, a negative one the units
// between blades. With blocks of 16, density 2 gives 32 x 32 blades 0.5 apart and -3 gives 5 x 5
// blades 3 apart. A block of 4 at density -5 has no room for any and stays empty. The heights must
// be final, since each blade is set on the ground here.
void FiredHeightmap::BuildGrass(TerrainGrid& grid, int32_t density, uint32_t seed)
{
    density = ClampGrassDensity(density);
    grid.grassDensity = density;
    grid.grass.assign(grid.BlockCount(), {});
    const uint32_t bs = grid.blockSize;
    uint32_t n = 0;
    float spacing = 1.0f;
    if (density > 0)
    {
        n = uint32_t(density) * bs;
        spacing = 1.0f / float(density);
    }
    else
    {
        n = bs / uint32_t(-density);
        spacing = float(-density);
    }
    TerrainRandom random(seed);
    const float halfX = float(grid.dimX >> 1);
    const float halfZ = float(grid.dimZ >> 1);
    // The jitter may carry a blade past the terrain's edge, where there is no height and it would
    // float over the water: blades are held on the last cell.
    const float lastX = std::nextafter(float(grid.dimX), 0.0f) - halfX;
    const float lastZ = std::nextafter(float(grid.dimZ), 0.0f) - halfZ;
    for (uint32_t bz = 0; bz < grid.blocksZ; ++bz)
        for (uint32_t bx = 0; bx < grid.blocksX; ++bx)
        {
            std::vector<Vector4>& blades = grid.grass[std::size_t(bz) * grid.blocksX + bx];
            blades.reserve(std::size_t(n) * n);
            for (uint32_t r = 0; r < n; ++r)
                for (uint32_t c = 0; c < n; ++c)
                {
                    // Each offset runs from -1.00 to 0.98 in steps of 0.02. The x offset is drawn
                    // before the z offset; another order would place all the grass differently for
                    // the same seed.
                    const float jx = (float(random.Next() % 100) - 50.0f) * 0.02f;
                    const float jz = (float(random.Next() % 100) - 50.0f) * 0.02f;
                    const float x = std::clamp(float(c) * spacing + float(bx * bs) - halfX + jx, -halfX, lastX);
                    const float z = std::clamp(float(r) * spacing + float(bz * bs) - halfZ + jz, -halfZ, lastZ);
                    const float y = grid.Height(x, z);
                    const float cellX = std::floor(x + halfX);
                    const float cellZ = std::floor(z + halfZ);
                    float w = 1.0f;
                    // The fourth float is the upward part of the ground normal at the cell's lower
                    // corner: 1 on level ground, less on a slope.
                    if (cellX >= 0.0f && cellZ >= 0.0f && cellX < float(grid.dimX) &&
                        cellZ < float(grid.dimZ))
                        w = grid.VertexNormal(uint32_t(cellZ), uint32_t(cellX), nullptr).y;
                    blades.push_back(Vector4{x, y, z, w});
                }
        }
}

// Three quads of four vertices, two triangles each. Within a quad the first two vertices are the
// top corners and the last two the bottom ones, in the order that BladeVertexBytes writes them.
const uint16_t FiredHeightmap::kBladeIndices[kBladeIndexCount] = {0, 1, 2, 2, 1, 3,  4,  5, 6,
                                                                  6, 5, 7, 8, 9, 10, 10, 9, 11};

// Three upright quads, each crossing the middle, one along x and two along the diagonals, so a
// blade has some width from every side. They stand on y = 0 and reach 1, with v = 0 at the top.
// The 28-byte layout has to match the vertex type 3 with which the buffer is created.
std::vector<uint8_t> FiredHeightmap::BladeVertexBytes()
{
    struct BladeVertex
    {
        float x, y, z;
        uint32_t color;
        uint32_t secondColor;
        float u, v;
    };
    static_assert(sizeof(BladeVertex) == 28);
    const BladeVertex blade[12] = {
        {-0.5f, 1, 0, 0xFFFFFFFFu, 0, 0, 0},     {0.5f, 1, 0, 0xFFFFFFFFu, 0, 1, 0},
        {-0.5f, 0, 0, 0xFFFFFFFFu, 0, 0, 1},     {0.5f, 0, 0, 0xFFFFFFFFu, 0, 1, 1},
        {-0.5f, 1, -0.5f, 0xFFFFFFFFu, 0, 0, 0}, {0.5f, 1, 0.5f, 0xFFFFFFFFu, 0, 1, 0},
        {-0.5f, 0, -0.5f, 0xFFFFFFFFu, 0, 0, 1}, {0.5f, 0, 0.5f, 0xFFFFFFFFu, 0, 1, 1},
        {0.5f, 1, -0.5f, 0xFFFFFFFFu, 0, 0, 0},  {-0.5f, 1, 0.5f, 0xFFFFFFFFu, 0, 1, 0},
        {0.5f, 0, -0.5f, 0xFFFFFFFFu, 0, 0, 1},  {-0.5f, 0, 0.5f, 0xFFFFFFFFu, 0, 1, 1},
    };
    std::vector<uint8_t> bytes(sizeof(blade));
    std::memcpy(bytes.data(), blade, sizeof(blade));
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Loading

std::unique_ptr<TerrainGrid> FiredHeightmap::_Build()
{
    // Everything goes into a new grid and m_Grid is left alone, so the terrain in use can still be
    // drawn while this runs.
    const int32_t requestedBlock = m_Owner != nullptr ? m_Owner->GetBlockSize() : 16;
    const uint32_t blockSize = ValidBlockSize(requestedBlock);
    if (blockSize != uint32_t(requestedBlock))
        KS_LOG(INFO, Keystone::FiredHeightmap::onLoad, 1,
               "Block size %i does not divide the terrain: %u is used", requestedBlock, blockSize);
    g_TerrainBlockSize.store(blockSize);
    Application* application = Application::GetInstance();
    const bool lowMemory = application != nullptr && application->IsLowMemoryProfile();
    const Vector2 size = m_Owner != nullptr ? m_Owner->GetTerrainSize() : Vector2{256.0f, 256.0f};

    auto grid = std::make_unique<TerrainGrid>();
    grid->blockSize = blockSize;
    grid->dimX = TerrainSide(size.x, blockSize, lowMemory);
    grid->dimZ = TerrainSide(size.y, blockSize, lowMemory);
    grid->blocksX = grid->dimX / blockSize;
    grid->blocksZ = grid->dimZ / blockSize;
    const std::size_t vertices = std::size_t(grid->dimX + 1) * (grid->dimZ + 1);
    grid->heights = SharedArrayCreate(vertices);
    grid->weights.assign(vertices * 4, 0.0f);

    // The scene's file, through the compressed open.
    std::string sceneName;
    if (SceneManager* scenes = SceneManager::Get())
        if (Scene* scene = scenes->GetCurrentScene())
            sceneName = scene->GetSceneName();
    const std::string fileName = Format("scenes/%s.hmap", sceneName.c_str());
    HmapContent content;
    // If the file cannot be opened, content stays 0 by 0 and the ground comes out flat. Without a
    // file system ReadHmap is still called, with no data, for the sake of its warning.
    if (FileSystem* files = FileSystem::Get())
    {
        FilePtr file(files->OpenCompressed(fileName.c_str(), 0));
        if (file != nullptr)
            ReadHmap(file->GetData(), file->GetLength(), fileName.c_str(), content);
    }
    else
        ReadHmap(nullptr, 0, fileName.c_str(), content);
    PlaceHmap(content, grid->dimX, grid->dimZ, grid->heights.data, grid->weights.data());
    // Frees the file's copy of heights and weights before the vertex and index arrays are built,
    // which keeps the peak memory down.
    content = HmapContent();

    // BuildVertices has to come first among these steps, since it cleans the heights that
    // BuildRanges and BuildGrass read.
    const std::vector<TerrainVertex> vertexData = BuildVertices(*grid);
    const std::vector<uint32_t> indexData = BuildIndices(grid->dimX, grid->dimZ, blockSize);
    BuildRanges(*grid);
    BuildSplat(*grid);
    Vector4 colors[4];
    if (m_Owner != nullptr)
        m_Owner->GetLayerColors(colors);
    BuildColors(*grid, colors);
    const int32_t density = m_Owner != nullptr ? m_Owner->GetGrassDensity() : 1;
    // The seed depends on nothing but the layout, and RebuildGrass forms it in the same way. Keep
    // the two expressions equal, or the grass will move when it is rebuilt.
    BuildGrass(*grid, density, grid->dimX * 73856093u ^ grid->dimZ * 19349663u ^ blockSize * 83492791u);

    grid->vertexBuffer =
        CreateMeshVertexBuffer(uint32_t(vertexData.size()), TerrainVertexType(), 0, vertexData.data());
    // The indices need 32 bits: 257 x 257 vertices are 66049, more than 16 bits can number.
    grid->indexBuffer = CreateMeshIndexBuffer(uint32_t(indexData.size()), CF_INDEX32, indexData.data());
    const std::vector<uint8_t> blade = BladeVertexBytes();
    grid->bladeVertices = CreateMeshVertexBuffer(12, 3, 0, blade.data());
    grid->bladeIndices = CreateMeshIndexBuffer(kBladeIndexCount, 0, kBladeIndices);
    grid->grassBuffers.reserve(grid->grass.size());
    // Every block gets an entry, null when it has no blades, so grassBuffers and grass share the
    // block number as index.
    for (const std::vector<Vector4>& blades : grid->grass)
        grid->grassBuffers.push_back(CreateInstanceBuffer(blades));
    return grid;
}

bool FiredHeightmap::onLoad()
{
    // The slow work is done before the lock is taken, so Update never waits for a whole build.
    // Until Update has run, the terrain can count as loaded while m_Grid is still null or the old
    // one, which is why the drawing methods test both.
    std::unique_ptr<TerrainGrid> grid = _Build();
    {
        ScopedLock guard(*this);
        m_Pending = std::move(grid); // a load not taken in yet is replaced by the newer one
    }
    return ILoadable::onLoad();
}

// Installs a bare grid at once, without going through m_Pending: ranges of 0, only the first layer
// in each mask, and no weights, buffers, textures or physics body. blockSize must not be 0, as
// both sides are divided by it.
void FiredHeightmap::_SetLayout(uint32_t dimX, uint32_t dimZ, uint32_t blockSize)
{
    auto grid = std::make_unique<TerrainGrid>();
    grid->dimX = dimX;
    grid->dimZ = dimZ;
    grid->blockSize = blockSize;
    grid->blocksX = dimX / blockSize;
    grid->blocksZ = dimZ / blockSize;
    grid->heights = SharedArrayCreate(std::size_t(dimX + 1) * (dimZ + 1));
    grid->ranges.assign(grid->BlockCount(), Vector2{0.0f, 0.0f});
    grid->layerMask.assign(grid->BlockCount(), 1u);
    g_TerrainBlockSize.store(blockSize);
    m_Grid = std::move(grid);
    m_BlockVisible.assign(m_Grid->BlockCount(), false);
    m_BlockNear.assign(m_Grid->BlockCount(), false);
    m_CurrentBlock = -1;
}

// Takes ownership and replaces a grid still waiting; the next Update puts it to use.
void FiredHeightmap::SubmitGrid(std::unique_ptr<TerrainGrid> grid)
{
    ScopedLock guard(*this);
    m_Pending = std::move(grid);
}

bool FiredHeightmap::HasPendingTerrain()
{
    ScopedLock guard(*this);
    return m_Pending != nullptr;
}

void FiredHeightmap::_ApplyPending()
{
    std::unique_ptr<TerrainGrid> pending;
    {
        ScopedLock guard(*this);
        // The lock covers just the move, so a load that finishes meanwhile is not held up by the
        // physics and texture work below.
        pending = std::move(m_Pending);
    }
    if (pending == nullptr)
        return;
    // The old body goes first: it was made from the old grid's heights, and _BuildPhysics
    // overwrites m_PhysicsBody without releasing what was there.
    _ReleasePhysics();
    m_Grid = std::move(pending); // the old terrain goes here, on the main thread
    // The owner learns the size really used, such as 512 for a request of 300.
    if (m_Owner != nullptr)
        m_Owner->StoreTerrainSize(Vector2{float(m_Grid->dimX), float(m_Grid->dimZ)});
    m_ColorsDirty = false;
    m_BlockVisible.assign(m_Grid->BlockCount(), false);
    m_BlockNear.assign(m_Grid->BlockCount(), false);
    m_CurrentBlock = -1;
    _BuildPhysics();
    _MakeTextures();
    _UploadTextures(true);
    _UploadTextures(false);
    // The scene's grid places its objects on the new blocks.
    if (SceneManager* scenes = SceneManager::Get())
        if (Scene* scene = scenes->GetCurrentScene())
            if (SceneTree* tree = scene->GetSceneTree())
                tree->Rebuild();
}

// Does nothing once the splat texture exists, so a reload keeps both textures and just uploads new
// contents.
void FiredHeightmap::_MakeTextures()
{
    TextureManager* textures = TextureManager::Get();
    if (textures == nullptr || m_SplatTexture != nullptr)
        return;
    // The first number no texture of the manager uses yet names both.
    static uint32_t counter = 0;
    while (textures->FindResource(Format("FiredHeightmap/tMat_%i", int32_t(counter))) != nullptr)
        ++counter;
    const std::string splatName = Format("FiredHeightmap/tMat_%i", int32_t(counter));
    const std::string colorName = Format("FiredHeightmap/tMatColors_%i", int32_t(counter));
    for (auto [slot, name] : {std::pair{&m_SplatTexture, &splatName}, std::pair{&m_ColorTexture, &colorName}})
    {
        // The reference added to each texture here is the one that _ReleaseTextures gives back. If
        // a texture cannot be created its slot stays null, and the upload skips it.
        auto* texture =
            dynamic_cast<DynamicTexture*>(textures->CreateResource("DynamicTexture", name->c_str()));
        if (texture == nullptr)
            continue;
        texture->SetStoreable(false);
        if (texture->GetLoadingState() == LS_NONE)
            texture->RequestLoad();
        texture->SetIdleTime(0.0f);
        texture->SetKeepLoaded(true);
        texture->AddRef();
        *slot = texture;
    }
}

void FiredHeightmap::_UploadTextures(bool splat)
{
    DynamicTexture* texture = splat ? m_SplatTexture : m_ColorTexture;
    if (texture == nullptr || m_Grid == nullptr)
        return;
    const std::vector<uint8_t>& bytes = splat ? m_Grid->splat : m_Grid->colors;
    // Also catches a grid without images, as _SetLayout leaves it, and ensures that the copy below
    // reads exactly as many bytes as the image takes.
    if (bytes.size() != std::size_t(m_Grid->dimX) * m_Grid->dimZ * 4)
        return;
    TextureImagePtr image(TextureImage::New());
    if (!image->CreateForCopy(m_Grid->dimX, m_Grid->dimZ, 1, PF_BGRA, TT_2D, 1))
        return;
    std::memcpy(image->GetData(), bytes.data(), bytes.size());
    texture->SetSize(uint16_t(m_Grid->dimX), uint16_t(m_Grid->dimZ), 1);
    texture->SetImage(*image);
}

void FiredHeightmap::_ReleaseTextures()
{
    for (DynamicTexture** slot : {&m_SplatTexture, &m_ColorTexture})
    {
        DynamicTexture* texture = *slot;
        *slot = nullptr;
        if (texture == nullptr)
            continue;
        // Keeping it loaded is switched off before the unload is requested. Our own reference goes
        // last, so the object outlives the calls made on it here.
        texture->SetKeepLoaded(false);
        texture->RequestUnload();
        texture->Delete(); // asks its manager to remove it
        texture->Release();
    }
}

// The caller must have released any earlier body. The field has one sample per vertex, dimX + 1 by
// dimZ + 1, and the body sits at the origin because the terrain is centred there.
void FiredHeightmap::_BuildPhysics()
{
    PhysicManager* physics = PhysicManager::Get();
    PluginNode* prototype = Plugins::Get(ClassKeys::PhysicRigidBody);
    if (physics == nullptr || prototype == nullptr || m_Grid == nullptr)
        return;
    auto* body = dynamic_cast<PhysicRigidBody*>(prototype->Create());
    if (body == nullptr)
        return;
    Array2D field;
    field.width = int32_t(m_Grid->dimX + 1);
    field.length = int32_t(m_Grid->dimZ + 1);
    // These are the limits to which BuildVertices clamps, so no sample lies outside the range
    // announced to the physics.
    field.minHeight = kMinHeight;
    field.maxHeight = kMaxHeight;
    SharedArrayAssign(field.values, m_Grid->heights);
    body->SetKind(PhysicRigidBody::KIND_HEIGHTFIELD);
    body->SetHeightfield(&field);
    // The field is a local, so the body must hold whatever it needs of it by the time
    // SetHeightfield returns.
    Array2DClear(field);
    body->SetPosition(Vector3{});
    body->SetRotation(Quaternion{});
    body->SetCollisionGroup(kCollisionGroup);
    body->SetCollisionMask(kCollisionMask);
    physics->AddListener(body);
    m_PhysicsBody = body;
}

void FiredHeightmap::_ReleasePhysics()
{
    if (m_PhysicsBody == nullptr)
        return;
    // The manager forgets the body before it is deleted, so it is not left with a pointer to a
    // dead listener.
    if (PhysicManager* physics = PhysicManager::Get())
        physics->RemoveListener(m_PhysicsBody);
    m_PhysicsBody->Delete();
    m_PhysicsBody = nullptr;
    m_PhysicsActive = false;
}

bool FiredHeightmap::onUnload()
{
    {
        // A grid still waiting is dropped as well; otherwise the next Update would bring the
        // terrain back after the unload.
        ScopedLock guard(*this);
        m_Pending.reset();
    }
    _ReleaseTextures();
    _ReleasePhysics();
    m_Grid.reset();
    m_BlockVisible.clear();
    m_BlockNear.clear();
    m_CurrentBlock = -1;
    return ILoadable::onUnload();
}

void FiredHeightmap::Update()
{
    // Comes first so that the rest of the update works on the new grid and its textures.
    _ApplyPending();
    if (m_Grid == nullptr)
        return;
    // Both textures stay loaded while the terrain is.
    for (DynamicTexture* texture : {m_SplatTexture, m_ColorTexture})
    {
        if (texture == nullptr)
            continue;
        if (texture->GetLoadingState() == LS_NONE)
            texture->RequestLoad();
        texture->SetIdleTime(0.0f);
    }
    // Latched once the body reports itself enabled; only _ReleasePhysics clears it again.
    if (m_PhysicsBody != nullptr && !m_PhysicsActive && m_PhysicsBody->IsPhysicsEnabled())
        m_PhysicsActive = true;
    if (m_ColorsDirty)
        _RebuildColors();
}

void FiredHeightmap::_RebuildColors()
{
    // Cleared before the checks, so a missing grid or owner does not cause a new attempt at every
    // update. The splat image is left as it is, because it depends on the weights and not on the
    // colours.
    m_ColorsDirty = false;
    if (m_Grid == nullptr || m_Owner == nullptr)
        return;
    Vector4 colors[4];
    m_Owner->GetLayerColors(colors);
    BuildColors(*m_Grid, colors);
    _UploadTextures(false);
}

// ---------------------------------------------------------------------------------------------
// Queries

float FiredHeightmap::GetHeightWhenReady(float x, float z) const
{
    // Heights read as 0 while a load or unload is under way. LS_NONE is let through, so a grid
    // installed by _SetLayout can answer without any load.
    const LoadingState state = GetLoadingState();
    if (state != LS_NONE && state != LS_LOADED)
        return 0.0f;
    return GetHeight(x, z);
}

Vector3 FiredHeightmap::GetVertexNormal(uint32_t z, uint32_t x, Vector4* tangent) const
{
    if (m_Grid == nullptr)
    {
        if (tangent != nullptr)
            *tangent = Vector4{1.0f, 0.0f, 0.0f, 1.0f};
        return Vector3{0.0f, 1.0f, 0.0f};
    }
    return m_Grid->VertexNormal(z, x, tangent);
}

Vector3 FiredHeightmap::GetNormalAt(float x, float z) const
{
    if (m_Grid == nullptr)
        return Vector3{0.0f, 1.0f, 0.0f};
    // Uses the normal at the cell's lower corner, with no blending across the cell: on 256 cells x
    // = 3.7 gives floor(131.7) = 131. The far edge, x = 128, would be cell 256 and answers
    // straight up, as do NaN and positions outside.
    const float cx = std::floor(x + float(m_Grid->dimX >> 1));
    const float cz = std::floor(z + float(m_Grid->dimZ >> 1));
    if (!(cx >= 0.0f && cz >= 0.0f && cx < float(m_Grid->dimX) && cz < float(m_Grid->dimZ)))
        return Vector3{0.0f, 1.0f, 0.0f};
    return m_Grid->VertexNormal(uint32_t(cz), uint32_t(cx), nullptr);
}

int32_t FiredHeightmap::BlockIndexAt(float x, float z) const
{
    if (m_Grid == nullptr || m_Grid->blockSize == 0)
        return kNoBlock;
    // Floor, not a plain conversion, so that a position just outside, at -0.5 blocks, becomes -1
    // and is rejected instead of landing in block 0. With 256 cells in blocks of 16, x = 10 and z
    // = -120 give column 8, row 0 and index 8.
    const float bx = std::floor((x + float(m_Grid->dimX >> 1)) / float(m_Grid->blockSize));
    const float bz = std::floor((z + float(m_Grid->dimZ >> 1)) / float(m_Grid->blockSize));
    if (!(bx >= 0.0f && bz >= 0.0f && bx < float(m_Grid->blocksX) && bz < float(m_Grid->blocksZ)))
        return kNoBlock;
    return int32_t(bz) * int32_t(m_Grid->blocksX) + int32_t(bx);
}

// The maximum corner comes first. Both ends are included, so a maximum lying exactly on a border
// also brings in the block beyond it. Blocks are listed row by row in rising index order.
std::vector<int32_t> FiredHeightmap::BlocksInRect(const Vector3& maxCorner, const Vector3& minCorner) const
{
    std::vector<int32_t> blocks;
    if (m_Grid == nullptr || m_Grid->BlockCount() == 0)
        return blocks;
    const float bs = float(m_Grid->blockSize);
    const float halfX = float(m_Grid->dimX >> 1);
    const float halfZ = float(m_Grid->dimZ >> 1);
    const float lastX = float(m_Grid->blocksX - 1);
    const float lastZ = float(m_Grid->blocksZ - 1);
    const float x0 = std::floor((minCorner.x + halfX) / bs);
    const float x1 = std::floor((maxCorner.x + halfX) / bs);
    const float z0 = std::floor((minCorner.z + halfZ) / bs);
    const float z1 = std::floor((maxCorner.z + halfZ) / bs);
    // NaN fails every comparison below and gives no block.
    if (!(x1 >= 0.0f && z1 >= 0.0f && x0 <= lastX && z0 <= lastZ && x0 <= x1 && z0 <= z1))
        return blocks;
    // The limits are applied while the values are still floats, because converting a very large
    // one to int would be undefined. On 256 cells in blocks of 16, x from -200 to -100 gives
    // columns -5 to 1, cut to 0 to 1.
    const int32_t bx0 = int32_t(std::max(x0, 0.0f));
    const int32_t bx1 = int32_t(std::min(x1, lastX));
    const int32_t bz0 = int32_t(std::max(z0, 0.0f));
    const int32_t bz1 = int32_t(std::min(z1, lastZ));
    blocks.reserve(std::size_t(bx1 - bx0 + 1) * std::size_t(bz1 - bz0 + 1));
    for (int32_t bz = bz0; bz <= bz1; ++bz)
        for (int32_t bx = bx0; bx <= bx1; ++bx)
            blocks.push_back(bz * int32_t(m_Grid->blocksX) + bx);
    return blocks;
}

// ---------------------------------------------------------------------------------------------
// Culling

bool FiredHeightmap::IsCullTableReady()
{
    return g_CullTable.ready;
}

void FiredHeightmap::ResetCullTable()
{
    g_CullTable = CullTable();
}

namespace
{

// Fills the cull table for the grid; outside(x0, y0, z0, x1, y1, z1) tells a box the camera
// cannot see.
template <class Outside>
void FillCullTable(const TerrainGrid& grid, Outside outside)
{
    // Needs a range for every block; both CullBlocks overloads check that before calling.
    const uint32_t bx = grid.blocksX;
    g_CullTable.blocksX = bx;
    g_CullTable.blocksZ = grid.blocksZ;
    g_CullTable.rows.assign(std::size_t(bx) * 2 * grid.blocksZ, 0);
    const float bs = float(grid.blockSize);
    for (uint32_t z = 0; z < grid.blocksZ; ++z)
    {
        uint8_t* row = &g_CullTable.rows[std::size_t(z) * 2 * bx];
        const float z0 = float(z) * bs - float(grid.dimZ) * 0.5f;
        const float z1 = z0 + bs;
        for (uint32_t x = 0; x < bx; ++x)
        {
            const float x0 = -float(grid.dimX) * 0.5f + float(x) * bs;
            const float x1 = x0 + bs;
            const Vector2& range = grid.ranges[std::size_t(z) * bx + x];
            const bool visible = !outside(x0, range.x, z0, x1, range.y, z1);
            // A near block is one that would be seen if its box were a block wider on each side
            // and 8 higher. A visible block is near without a second test.
            const bool near =
                visible || !outside(x0 - bs, range.x, z0 - bs, x1 + bs, range.y + 8.0f, z1 + bs);
            row[x] = visible ? 1 : 0;
            row[bx + x] = near ? 1 : 0;
        }
    }
    g_CullTable.ready = true;
}

} // namespace

void FiredHeightmap::CullBlocks(FiredHeightmap* terrain)
{
    if (terrain == nullptr || !terrain->IsLoaded())
        return;
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    Entity* cameraEntity = scene != nullptr ? scene->GetCamera() : nullptr;
    // A Camera hands out its six planes, so the boxes can be tested here without a call to the
    // camera for each one.
    if (auto* camera = dynamic_cast<Camera*>(cameraEntity))
    {
        Vector4 planes[6];
        for (int i = 0; i < 6; ++i)
            planes[i] = camera->GetPlane(i);
        CullBlocks(terrain, planes);
        return;
    }
    // Any other scene camera answers for each box itself.
    auto* view = dynamic_cast<ISceneCamera*>(cameraEntity);
    const TerrainGrid* grid = terrain->m_Grid.get();
    // A missing camera ends here as well, since the cast of a null pointer is null.
    if (view == nullptr || g_CullTable.ready || grid == nullptr ||
        grid->ranges.size() != grid->BlockCount() || grid->BlockCount() == 0)
        return;
    FillCullTable(*grid,
                  [view](float x0, float y0, float z0, float x1, float y1, float z1)
                  {
                      Vector3 corners[8];
                      FillCorners(corners, x0, y0, z0, x1, y1, z1);
                      return !view->IsBoxVisible(corners);
                  });
}

// Takes planes whose normals point into the view. Unlike the other overload it does not ask
// whether the terrain is loaded, just whether it has a grid with ranges.
void FiredHeightmap::CullBlocks(FiredHeightmap* terrain, const Vector4 planes[6])
{
    if (terrain == nullptr || g_CullTable.ready)
        return;
    const TerrainGrid* grid = terrain->m_Grid.get();
    if (grid == nullptr || grid->ranges.size() != grid->BlockCount() || grid->BlockCount() == 0)
        return;
    FillCullTable(*grid, [planes](float x0, float y0, float z0, float x1, float y1, float z1)
                  { return BoxOutside(planes, x0, y0, z0, x1, y1, z1); });
}

void FiredHeightmap::CopyCullTable()
{
    const uint32_t count = m_Grid != nullptr ? m_Grid->BlockCount() : 0;
    m_BlockVisible.resize(count, false);
    m_BlockNear.resize(count, false);
    // When nobody has filled the table since the last copy, the flags from the previous one stay
    // in force.
    if (!g_CullTable.ready)
        return;
    // Cleared before the size check, so a table filled for a terrain with other block counts is
    // thrown away and the next CullBlocks can fill it afresh.
    g_CullTable.ready = false;
    if (m_Grid == nullptr || g_CullTable.blocksX != m_Grid->blocksX || g_CullTable.blocksZ != m_Grid->blocksZ)
        return; // filled for another terrain
    const uint32_t bx = m_Grid->blocksX;
    for (uint32_t z = 0; z < m_Grid->blocksZ; ++z)
    {
        const uint8_t* row = &g_CullTable.rows[std::size_t(z) * 2 * bx];
        for (uint32_t x = 0; x < bx; ++x)
        {
            m_BlockVisible[std::size_t(z) * bx + x] = row[x] != 0;
            m_BlockNear[std::size_t(z) * bx + x] = row[bx + x] != 0;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing

const Matrix4* FiredHeightmap::GetWorldMatrix(Matrix4& scratch)
{
    // The vertices are already stored in world coordinates around the origin.
    scratch = Matrix4::Identity();
    return &scratch;
}

bool FiredHeightmap::_BlockBox(uint32_t block, Vector3 corners[8]) const
{
    if (m_Grid == nullptr || m_Grid->blocksX == 0 || block >= m_Grid->BlockCount())
        return false;
    // With 16 x 16 blocks of 16 cells, block 18 is column 2, row 1, and its box starts at x = 32 -
    // 128 = -96 and z = 16 - 128 = -112.
    const uint32_t bx = block % m_Grid->blocksX;
    const uint32_t bz = block / m_Grid->blocksX;
    const float bs = float(m_Grid->blockSize);
    const float x0 = float(bx) * bs - float(m_Grid->dimX >> 1);
    const float z0 = float(bz) * bs - float(m_Grid->dimZ >> 1);
    Vector2 range{0.0f, 0.0f};
    if (block < m_Grid->ranges.size())
        range = m_Grid->ranges[block];
    FillCorners(corners, x0, range.x, z0, x0 + bs, range.y, z0 + bs);
    return true;
}

// Answers the box of the block being drawn, or that of the whole terrain between draws. The array
// is shared by all terrains and the next call overwrites it, so a caller that wants to keep the
// box must copy it.
const Vector3* FiredHeightmap::GetBoundingBox()
{
    if (m_CurrentBlock < 0 || !_BlockBox(uint32_t(m_CurrentBlock), g_BoxCorners))
    {
        const float hx = m_Grid != nullptr ? float(m_Grid->dimX) * 0.5f : 0.0f;
        const float hz = m_Grid != nullptr ? float(m_Grid->dimZ) * 0.5f : 0.0f;
        FillCorners(g_BoxCorners, -hx, kMinHeight, -hz, hx, kMaxHeight, hz);
    }
    return g_BoxCorners;
}

void FiredHeightmap::DrawGeometry(int32_t part)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || m_Grid == nullptr)
        return;
    // The sign of part tells the two uses apart: 0 or more is a block of ground or water, where
    // the value itself is not used, and a negative one carries a number of grass blades.
    if (part >= 0)
    {
        if (m_CurrentBlock < 0 || uint32_t(m_CurrentBlock) >= m_Grid->BlockCount())
            return;
        const uint32_t count = m_Grid->blockSize * m_Grid->blockSize * 6;
        renderer->DrawIndexed(count, uint32_t(m_CurrentBlock) * count, 0);
        return;
    }
    uint32_t indexCount = kBladeIndexCount;
    if (m_Owner != nullptr)
        if (const uint32_t meshCount = m_Owner->GetGrassMeshIndexCount(); meshCount > 0)
            indexCount = meshCount;
    // Undoes the coding of RenderGrass: 1024 blades arrive as -1025, and -(-1025 + 1) is 1024. The
    // extra 1 keeps even a count of 0 negative.
    renderer->DrawIndexedInstanced(uint32_t(-(part + 1)), indexCount, 0, 0);
}

// Puts the shared blade shape on stream 0 and the block's own blades on stream 1. It also leaves
// m_CurrentBlock set, which the caller has to reset when its loop ends.
void FiredHeightmap::BindGrassBlock(uint32_t block)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || m_Grid == nullptr || block >= m_Grid->grassBuffers.size())
        return;
    renderer->SetVertexBuffer(m_Grid->bladeVertices, 0);
    renderer->SetVertexBuffer(m_Grid->grassBuffers[block], 1);
    renderer->SetIndexBuffer(m_Grid->bladeIndices);
    m_CurrentBlock = int32_t(block);
}

void FiredHeightmap::Render()
{
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || m_Grid == nullptr || renderer == nullptr)
        return;
    renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    if (scene == nullptr || scene->GetCamera() == nullptr)
        return;
    // Has to come before the loop: it also sizes m_BlockVisible to the grid, so that indexing it
    // by block is valid.
    CopyCullTable();
    auto* material = m_Owner != nullptr ? m_Owner->GetTerrainMaterial() : nullptr;
    auto* instance = dynamic_cast<MaterialInstance*>(material);
    Material* master = instance != nullptr ? instance->GetMaterial() : nullptr;
    if (master == nullptr)
        return; // no material: the terrain is simply not drawn
    if (!master->SetupPass(instance))
        return;
    renderer->SetVertexBuffer(m_Grid->vertexBuffer, 0);
    renderer->SetIndexBuffer(m_Grid->indexBuffer);
    // The type is passed as one byte, so its registered number has to stay below 256.
    renderer->SetVertexType(uint8_t(TerrainVertexType()), 0, 0);
    renderer->SetPrimitiveType(3);
    const uint32_t count = m_Grid->BlockCount();
    for (uint32_t block = 0; block < count; ++block)
    {
        if (!m_BlockVisible[block])
            continue;
        m_CurrentBlock = int32_t(block);
        const uint32_t mask = block < m_Grid->layerMask.size() ? m_Grid->layerMask[block] : 0u;
        // The layer mask travels as the part number, and an empty mask becomes 1, the base layer
        // alone.
        instance->Render(this, mask != 0 ? int32_t(mask) : 1);
    }
    // Drops the texture matrices so that nothing set for the ground carries over into what is
    // drawn next.
    renderer->SetTextureMatrix(0, nullptr);
    renderer->SetTextureMatrix(1, nullptr);
    m_CurrentBlock = -1;
}

void FiredHeightmap::RenderWater()
{
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || m_Grid == nullptr || renderer == nullptr ||
        m_BlockVisible.size() != m_Grid->BlockCount())
        return;
    renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    if (scene == nullptr || scene->GetCamera() == nullptr || m_Owner == nullptr || !m_Owner->IsWaterEnabled())
        return;
    // Water has no mesh of its own: the ground's vertices and indices are drawn again with the
    // water material.
    renderer->SetVertexBuffer(m_Grid->vertexBuffer, 0);
    renderer->SetIndexBuffer(m_Grid->indexBuffer);
    renderer->SetVertexType(uint8_t(TerrainVertexType()), 0, 0);
    renderer->SetPrimitiveType(3);
    auto* instance = dynamic_cast<MaterialInstance*>(m_Owner->GetWaterMaterial());
    if (instance == nullptr)
    {
        KS_LOG(ERROR, Keystone::FiredHeightmap::RenderWater, 819, "%s", "Material is null");
        return;
    }
    Material* master = instance->GetMaterial();
    if (master == nullptr)
    {
        KS_LOG(ERROR, Keystone::FiredHeightmap::RenderWater, 821, "%s", "Material is null");
        return;
    }
    if (!FiredMaterial::IsWaterMaterial(master))
    {
        KS_LOG_BARE_WARNING("Rendering Water: Set Material %s IsWater flag to true",
                            master->GetName().c_str());
        return;
    }
    const float level = m_Owner->GetWaterLevel();
    const uint32_t count = m_Grid->BlockCount();
    for (uint32_t block = 0; block < count; ++block)
    {
        if (!m_BlockVisible[block])
            continue;
        // As the ranges always contain 0, the lowest value is at most 0. A level above 0 thus
        // draws water on every visible block, while a level of -2 draws it just where the ground
        // goes below -2.
        const float lowest = block < m_Grid->ranges.size() ? m_Grid->ranges[block].x : kMinHeight;
        if (!(level > lowest))
            continue;
        m_CurrentBlock = int32_t(block);
        instance->Render(this, 0);
    }
    m_CurrentBlock = -1;
}

void FiredHeightmap::RenderGrass()
{
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || m_Grid == nullptr || renderer == nullptr || m_Owner == nullptr ||
        m_BlockVisible.size() != m_Grid->BlockCount())
        return;
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    Entity* camera = scene != nullptr ? scene->GetCamera() : nullptr;
    if (camera == nullptr)
        return;
    auto* instance = dynamic_cast<MaterialInstance*>(m_Owner->GetGrassMaterial());
    Material* master = instance != nullptr ? instance->GetMaterial() : nullptr;
    if (master == nullptr)
        return;
    renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
    if (!master->SetupPass(instance))
        return;
    renderer->SetVertexType(GrassMaterial::kBladeVertexType, GrassMaterial::kInstanceKind, 0);
    renderer->SetPrimitiveType(3);
    // Blocks whose centre lies within the visibility distance of the camera (in the ground plane).
    const Vector3 eye = camera->GetPos();
    const float reach = m_Owner->GetGrassVisibility();
    const float bs = float(m_Grid->blockSize);
    const uint32_t count = m_Grid->BlockCount();
    for (uint32_t block = 0; block < count; ++block)
    {
        // The buffer list is tested before grass is indexed: after ReleaseGrass both are empty,
        // and this order is what keeps the access in range.
        if (!m_BlockVisible[block] || block >= m_Grid->grassBuffers.size() ||
            m_Grid->grassBuffers[block] == nullptr || m_Grid->grass[block].empty())
            continue;
        const float cx = (float(block % m_Grid->blocksX) + 0.5f) * bs - float(m_Grid->dimX) * 0.5f;
        const float cz = (float(block / m_Grid->blocksX) + 0.5f) * bs - float(m_Grid->dimZ) * 0.5f;
        const float dx = cx - eye.x;
        const float dz = cz - eye.z;
        // Compares squares to avoid a root. A centre 30 and 40 units away is 50 away, and with a
        // reach of 50 it is still drawn. The whole block appears or disappears at once.
        if (dx * dx + dz * dz > reach * reach)
            continue;
        BindGrassBlock(block);
        // The blade count is coded as a negative part for DrawGeometry: 25 blades become -26.
        instance->Render(this, -int32_t(m_Grid->grass[block].size()) - 1);
    }
    m_CurrentBlock = -1;
}

// Buffers and blade lists are emptied together, because RenderGrass takes an entry in one as proof
// of an entry in the other.
void FiredHeightmap::ReleaseGrass()
{
    if (m_Grid != nullptr)
    {
        m_Grid->ReleaseGrassBuffers();
        m_Grid->grass.clear();
    }
}

void FiredHeightmap::RebuildGrass()
{
    if (m_Grid == nullptr)
        return;
    // The old grass has to go first: the loop below appends, and it would otherwise add the new
    // buffers after the old ones, where the block numbers no longer match. Heights and blocks are
    // left alone, so just the density can have changed.
    ReleaseGrass();
    const int32_t density = m_Owner != nullptr ? m_Owner->GetGrassDensity() : 1;
    BuildGrass(*m_Grid, density,
               m_Grid->dimX * 73856093u ^ m_Grid->dimZ * 19349663u ^ m_Grid->blockSize * 83492791u);
    const std::vector<uint8_t> blade = BladeVertexBytes();
    m_Grid->bladeVertices = CreateMeshVertexBuffer(12, 3, 0, blade.data());
    m_Grid->bladeIndices = CreateMeshIndexBuffer(kBladeIndexCount, 0, kBladeIndices);
    for (const std::vector<Vector4>& blades : m_Grid->grass)
        m_Grid->grassBuffers.push_back(CreateInstanceBuffer(blades));
}

} // namespace Keystone
