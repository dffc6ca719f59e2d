// Keystone::FiredHeightmap: the terrain of a level. A square-celled height grid centred on the
// world origin, one world unit a cell, read from the scene's ".hmap" file on a resource-loader
// thread and turned into one vertex buffer and one index buffer ordered block by block, a splat
// image of four layer weights, a colour image blended from the terrain material's layer colours,
// a layer mask and a height range per block, a physics height field, grass instances per block,
// and the height and normal queries of movement, shots and effects.
//
// Loading: onLoad builds a complete new terrain (TerrainGrid) aside from the one in use and
// hands it over under the terrain's lock; the main thread swaps it in at its next Update. So the
// main thread's readers (queries, culling, drawing) never see a terrain half replaced, and read
// without taking a lock.
//
// The ".hmap" file (stored in the compressed-file form): "FH01", int32 W, int32 H (vertices along
// x and z), W x H float32 heights row by row, then W x H records of four float32 layer weights.
// A file that does not hold what its header says is refused with a warning naming it, and the
// terrain is flat.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/render/RenderScene.h"
#include "engine/resources/Loadable.h"
#include "engine/scene/SharedArray.h"

namespace Keystone
{

class Map;
class RenderBuffer;
class PhysicRigidBody;
class DynamicTexture;

// One terrain vertex as the terrain's vertex format lays it out (56 bytes).
struct TerrainVertex
{
    float px, py, pz;     // position
    float nx, ny, nz;     // normal
    float u0, v0;         // UV0
    float u1, v1;         // UV1 (the same)
    float tx, ty, tz, tw; // tangent
};
static_assert(sizeof(TerrainVertex) == 56);

// What a checked ".hmap" file holds.
struct HmapContent
{
    uint32_t width = 0;         // vertices along x
    uint32_t height = 0;        // vertices along z
    std::vector<float> heights; // width x height
    std::vector<float> weights; // 4 per vertex
};

// The jitter sequence of the grass: its own, seeded per terrain, so that a terrain load never
// moves the gameplay's random sequence and the same terrain always grows the same grass.
class TerrainRandom
{
public:
    explicit TerrainRandom(uint32_t seed) : m_State(seed != 0 ? seed : 0x9E3779B9u) {}
    // 0 to 32767, like the C library's generator.
    uint32_t Next()
    {
        m_State ^= m_State << 13;
        m_State ^= m_State >> 17;
        m_State ^= m_State << 5;
        return (m_State >> 8) & 0x7FFFu;
    }

private:
    uint32_t m_State;
};

// One complete terrain: everything a load builds. Main-thread readers use the one in use only.
struct TerrainGrid
{
    TerrainGrid() = default;
    ~TerrainGrid();
    TerrainGrid(const TerrainGrid&) = delete;
    TerrainGrid& operator=(const TerrainGrid&) = delete;

    uint32_t dimX = 0; // cells along x
    uint32_t dimZ = 0;
    uint32_t blockSize = 8;
    uint32_t blocksX = 0;
    uint32_t blocksZ = 0;
    SharedArray heights;                     // (dimX + 1) x (dimZ + 1), row-major by z
    std::vector<float> weights;              // 4 per vertex, same order
    std::vector<Vector2> ranges;             // per block (min, max), row-major by block
    std::vector<uint32_t> layerMask;         // per block, bits 0 to 3
    std::vector<uint8_t> splat;              // dimX x dimZ x 4 bytes
    std::vector<uint8_t> colors;             // dimX x dimZ x 4 bytes (blue, green, red, 255)
    std::vector<std::vector<Vector4>> grass; // per block: blade records (x, y, z, w)
    int32_t grassDensity = 1;
    RenderBuffer* vertexBuffer = nullptr;
    RenderBuffer* indexBuffer = nullptr;
    RenderBuffer* bladeVertices = nullptr;
    RenderBuffer* bladeIndices = nullptr;
    std::vector<RenderBuffer*> grassBuffers; // per block

    uint32_t Stride() const { return dimX + 1; }
    uint32_t BlockCount() const { return blocksX * blocksZ; }
    float At(uint32_t x, uint32_t z) const { return heights.data[std::size_t(z) * (dimX + 1) + x]; }
    // Bilinear height; 0 outside the grid.
    float Height(float x, float z) const
    {
        const float fx = x + float(dimX >> 1);
        const float fz = z + float(dimZ >> 1);
        const float flx = std::floor(fx);
        const float flz = std::floor(fz);
        if (!(flx >= 0.0f && flz >= 0.0f && flx < float(dimX) && flz < float(dimZ)))
            return 0.0f;
        const uint32_t cx = uint32_t(flx);
        const uint32_t cz = uint32_t(flz);
        const float tx = fx - flx;
        const float tz = fz - flz;
        const float* row = heights.data + std::size_t(cz) * (dimX + 1) + cx;
        const float* next = row + dimX + 1;
        return (row[1] * tx + row[0] * (1.0f - tx)) * (1.0f - tz) +
               (next[1] * tx + next[0] * (1.0f - tx)) * tz;
    }
    Vector3 VertexNormal(uint32_t z, uint32_t x, Vector4* tangent) const;
    void ReleaseBuffers();
    void ReleaseGrassBuffers();
};

class FiredHeightmap : public ILoadable, public IRenderable, public ICriticalSection
{
    KS_PLUGIN_CLASS(FiredHeightmap, "FiredHeightmap")

public:
    // The largest and smallest file sides (vertices) the reader accepts.
    static constexpr uint32_t kMaxFileSide = 2049;
    static constexpr uint32_t kMinFileSide = 2;
    static constexpr float kMinHeight = -32.0f;
    static constexpr float kMaxHeight = 32.0f;
    static constexpr int32_t kNoBlock = -1;
    // Collision group and mask of the height field (ground; what may stand on it).
    static constexpr int32_t kCollisionGroup = 129;
    static constexpr int32_t kCollisionMask = 122;
    static constexpr uint32_t kBladeIndexCount = 18;

    explicit FiredHeightmap(Map* owner = nullptr);
    ~FiredHeightmap() override;

    const char* GetDescription() const override { return "FiredHeightmap"; }
    int32_t GetPluginKind() const override { return kPluginKindPassive; }

    // --- Loading -------------------------------------------------------------------------------
    // Loader thread: builds the new terrain aside and hands it over (see the top of the file).
    bool onLoad() override;
    bool onUnload() override;
    // Main thread, every frame: swaps in a finished load, keeps the physics state, rebuilds the
    // colours when the material's colours changed.
    void Update() override;
    // Main thread: whether a finished load waits for the next Update.
    bool HasPendingTerrain();
    // Hands over a terrain built elsewhere (tools, benchmarks) as a finished load does: the next
    // Update takes it in.
    void SubmitGrid(std::unique_ptr<TerrainGrid> grid);

    // --- Building steps (also what the tests and the tools check) ------------------------------
    // One side of the grid (cells) from the map's "Size" component: capped at 1024 (64 with the
    // low-memory profile), then the block size when that is larger, else the smallest power of
    // two from 2 that holds it.
    static uint32_t TerrainSide(float size, uint32_t blockSize, bool lowMemory);
    // A block size the grid divides into: clamped to [4, 128] and rounded down to a power of two.
    static uint32_t ValidBlockSize(int32_t requested);
    // Reads inflated ".hmap" bytes. False with a warning naming the file when the magic, the
    // sides (2 to 2049) or the length do not hold; `out` is then empty.
    static bool ReadHmap(const uint8_t* data, std::size_t length, const char* name, HmapContent& out);
    // Copies a file onto a grid of (dimX + 1) x (dimZ + 1) vertices: as it is when the sides
    // match, else centred (with the rescaling warning), the rest left at 0.
    static void PlaceHmap(const HmapContent& file, uint32_t dimX, uint32_t dimZ, float* heights,
                          float* weights);
    // Clamps the heights to [-32, 32] in place and builds the vertices.
    static std::vector<TerrainVertex> BuildVertices(TerrainGrid& grid);
    // DimX x DimZ x 6 indices grouped by block, cells of a block row by row, the diagonal
    // alternating like a checkerboard.
    static std::vector<uint32_t> BuildIndices(uint32_t dimX, uint32_t dimZ, uint32_t blockSize);
    // The block height ranges (every range contains 0).
    static void BuildRanges(TerrainGrid& grid);
    static void BuildSplat(TerrainGrid& grid);
    // The colour image and the block layer masks from the four layer colours.
    static void BuildColors(TerrainGrid& grid, const Vector4 colors[4]);
    // The grass records of every block for the density (clamped to [-5, 5], 0 read as 1).
    static int32_t ClampGrassDensity(int32_t density);
    static void BuildGrass(TerrainGrid& grid, int32_t density, uint32_t seed);
    // The built-in blade: 12 vertices of vertex type 3 (28 bytes) and 18 indices.
    static std::vector<uint8_t> BladeVertexBytes();
    static const uint16_t kBladeIndices[kBladeIndexCount];

    // --- Queries (main thread) -------------------------------------------------------------------
    float GetHeight(float x, float z) const { return m_Grid != nullptr ? m_Grid->Height(x, z) : 0.0f; }
    // The same, 0 unless the terrain is loaded or unloaded (not while a load runs).
    float GetHeightWhenReady(float x, float z) const;
    Vector3 GetVertexNormal(uint32_t z, uint32_t x, Vector4* tangent) const;
    Vector3 GetNormalAt(float x, float z) const;
    // The block under (x, z), kNoBlock off the terrain.
    int32_t BlockIndexAt(float x, float z) const;
    // The blocks a rectangle covers, clamped to the terrain; empty when it lies off the terrain.
    std::vector<int32_t> BlocksInRect(const Vector3& maxCorner, const Vector3& minCorner) const;
    const TerrainGrid* GetGrid() const { return m_Grid.get(); }
    uint32_t GetDimX() const { return m_Grid != nullptr ? m_Grid->dimX : 0; }
    uint32_t GetDimZ() const { return m_Grid != nullptr ? m_Grid->dimZ : 0; }
    uint32_t GetBlocksX() const { return m_Grid != nullptr ? m_Grid->blocksX : 0; }
    uint32_t GetBlocksZ() const { return m_Grid != nullptr ? m_Grid->blocksZ : 0; }
    uint32_t GetBlockSize() const { return m_Grid != nullptr ? m_Grid->blockSize : 0; }
    bool IsBlockVisible(uint32_t block) const
    {
        return block < m_BlockVisible.size() && m_BlockVisible[block];
    }
    bool IsBlockNear(uint32_t block) const { return block < m_BlockNear.size() && m_BlockNear[block]; }
    const std::vector<bool>& GetBlockVisible() const { return m_BlockVisible; }
    bool IsPhysicsActive() const { return m_PhysicsActive; }
    // The splat texture (four layer weights) and the colour texture of the terrain in use:
    // "FiredHeightmap/tMat_%i" and "FiredHeightmap/tMatColors_%i"; null without a texture
    // manager or before the first load.
    DynamicTexture* GetSplatTexture() const { return m_SplatTexture; }
    DynamicTexture* GetColorTexture() const { return m_ColorTexture; }
    PhysicRigidBody* GetPhysicsBody() const { return m_PhysicsBody; }
    Map* GetOwnerMap() const { return m_Owner; }
    void MarkColorsDirty() { m_ColorsDirty = true; }
    bool AreColorsDirty() const { return m_ColorsDirty; }

    // The block size the last load started with (process-wide: one terrain at a time).
    static uint32_t GetTerrainBlockSize();

    // --- Culling and drawing ------------------------------------------------------------------------
    // The game renderer, once a frame: tests every block against the current scene camera's
    // frustum into the cull table (nothing without a loaded terrain or a camera, or while the
    // previous table was not copied yet).
    static void CullBlocks(FiredHeightmap* terrain);
    // The same with given planes (a, b, c, d: inside when a x + b y + c z + d > 0).
    static void CullBlocks(FiredHeightmap* terrain, const Vector4 planes[6]);
    static bool IsCullTableReady();
    // Copies a filled cull table into the visibility bits (the terrain's Render does it first).
    void CopyCullTable();
    // Drops the cull table (tests; a new level).
    static void ResetCullTable();

    // IRenderable: the identity, the visible blocks with the map's material, one part a block.
    const Matrix4* GetWorldMatrix(Matrix4& scratch) override;
    void Render() override;
    // part >= 0: the current block's indices; part < 0: grass, -part - 1 instances.
    void DrawGeometry(int32_t part) override;
    const Vector3* GetBoundingBox() override;
    void RenderWater();
    // The grass pass (the map draws it in stage 2): the map's grass material sets its pass up once, then each
    // visible block within the map's "GrassVisibility" of the camera that holds blades binds its instances
    // (BindGrassBlock) and draws them through the negative part. Nothing without a loaded
    // terrain, a camera or a grass material that is ready.
    void RenderGrass();
    // Main thread: builds the grass of the terrain in use for the map's "GrassDensity".
    void RebuildGrass();
    void ReleaseGrass();
    int32_t GetCurrentBlock() const { return m_CurrentBlock; }
    void SetCurrentBlock(int32_t block) { m_CurrentBlock = block; }
    const std::vector<bool>& GetBlockNear() const { return m_BlockNear; }

    // Tests: a flat terrain of dimX x dimZ cells in blocks of blockSize cells (a power of two
    // dividing both) taken in at once, without geometry, textures or physics; the near bits.
    void _SetLayout(uint32_t dimX, uint32_t dimZ, uint32_t blockSize);
    std::vector<bool>& _GetBlockNear() { return m_BlockNear; }
    // Draws the grass of one block (the grass material's pass binds the blades through it).
    void BindGrassBlock(uint32_t block);

    // Nested render objects (layer "Transparent"), created and deleted with the terrain.
    class GrassRenderer : public IRenderable
    {
    public:
        explicit GrassRenderer(FiredHeightmap* terrain) : m_Terrain(terrain)
        {
            m_RenderMask = 2;
            m_SortKey = 10;
        }
        const Matrix4* GetWorldMatrix(Matrix4& scratch) override
        {
            return m_Terrain->GetWorldMatrix(scratch);
        }
        void Render() override {}
        void DrawGeometry(int32_t) override {}
        const Vector3* GetBoundingBox() override { return m_Terrain->GetBoundingBox(); }

    private:
        FiredHeightmap* m_Terrain;
    };
    class WaterRenderer : public IRenderable
    {
    public:
        explicit WaterRenderer(FiredHeightmap* terrain) : m_Terrain(terrain)
        {
            m_RenderMask = 2;
            m_SortKey = 10;
        }
        const Matrix4* GetWorldMatrix(Matrix4& scratch) override
        {
            return m_Terrain->GetWorldMatrix(scratch);
        }
        void Render() override { m_Terrain->RenderWater(); }
        void DrawGeometry(int32_t) override {}
        const Vector3* GetBoundingBox() override { return m_Terrain->GetBoundingBox(); }

    private:
        FiredHeightmap* m_Terrain;
    };
    GrassRenderer& GetGrassRenderer() { return m_GrassRenderer; }
    WaterRenderer& GetWaterRenderer() { return m_WaterRenderer; }

    // The terrain vertex format (position, normal, tangent, UV0, UV1).
    static uint32_t TerrainVertexType();

private:
    // Builds a whole terrain from the owner's settings and the scene's file.
    std::unique_ptr<TerrainGrid> _Build();
    void _ApplyPending();
    void _BuildPhysics();
    void _ReleasePhysics();
    void _RebuildColors();
    void _MakeTextures();
    void _UploadTextures(bool splat);
    void _ReleaseTextures();
    bool _BlockBox(uint32_t block, Vector3 corners[8]) const;

    Map* m_Owner = nullptr;
    std::unique_ptr<TerrainGrid> m_Grid;    // main thread
    std::unique_ptr<TerrainGrid> m_Pending; // under the lock
    int32_t m_CurrentBlock = -1;
    bool m_ColorsDirty = false;
    bool m_PhysicsActive = false;
    PhysicRigidBody* m_PhysicsBody = nullptr;
    DynamicTexture* m_SplatTexture = nullptr; // one reference held, kept loaded
    DynamicTexture* m_ColorTexture = nullptr;
    std::vector<bool> m_BlockVisible;
    std::vector<bool> m_BlockNear;
    Vector3 m_Corners[8];
    GrassRenderer m_GrassRenderer{this};
    WaterRenderer m_WaterRenderer{this};
};

} // namespace Keystone
