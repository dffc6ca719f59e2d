/*
 * Checks a map's terrain from its file to its draw calls. The first tests call the static building
 * steps directly: side and block sizes, index order, and the reader that refuses broken files. The
 * fixture tests write a height file, load it through LoadTerrain and examine the grid, its
 * lookups, its physics body and the swap after a reload. The drawing tests depend on an order of
 * calls: CullBlocks fills a table, Render copies it into the terrain, and RenderWater and
 * RenderGrass pick their blocks from that copy, recorded by test materials and the renderer's call
 * list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/kernel/Random.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/render/RenderBuffer.h"
#include "tests/game/map/TerrainTestSupport.h"

namespace Keystone::Test
{

// ---------------------------------------------------------------------------------------------
// Building steps

TEST(FiredHeightmapSizes, TheSideIsAPowerOfTwoOrTheBlockSize)
{
    struct Case
    {
        float size;
        uint32_t blockSize;
        bool lowMemory;
        uint32_t side;
    };
    // The side is the size rounded up to a power of two, at most 1024 and at least the block size:
    // 300 gives 512, 5000 gives 1024, and 8 with blocks of 16 gives 16. The low memory profile
    // brings 256 down to 64, and a negative or NaN size ends at the block size.
    const Case cases[] = {
        {256, 16, false, 256},  {100, 16, false, 128},
        {300, 16, false, 512},  {8, 16, false, 16},
        {256, 16, true, 64},    {5000, 16, false, 1024},
        {1024, 4, false, 1024}, {32, 128, false, 128},
        {-7, 16, false, 16},    {std::numeric_limits<float>::quiet_NaN(), 8, false, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FiredHeightmap::TerrainSide(c.size, c.blockSize, c.lowMemory), c.side) << c.size;
}

TEST(FiredHeightmapSizes, BlockSizesAreClampedAndRoundedDownToAPowerOfTwo)
{
    // Requests are held to 4..128, then rounded down: 500 gives 128, 24 gives 16 and -3 gives 4. A
    // power of two divides a terrain side evenly, as the side is one too and is not smaller than
    // the block.
    const std::pair<int32_t, uint32_t> cases[] = {{1, 4},   {500, 128}, {12, 8},  {24, 16},
                                                  {16, 16}, {-3, 4},    {127, 64}};
    for (const auto& [requested, used] : cases)
        EXPECT_EQ(FiredHeightmap::ValidBlockSize(requested), used) << requested;
}

TEST(FiredHeightmapIndices, BlocksAreContiguousAndTheDiagonalAlternates)
{
    const std::vector<uint32_t> indices = FiredHeightmap::BuildIndices(256, 256, 16);
    ASSERT_EQ(indices.size(), 393216u);
    // Cell (0, 0) is even, cell (1, 0) odd.
    EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.begin() + 6),
              (std::vector<uint32_t>{0, 257, 258, 258, 1, 0}));
    // Vertices are numbered z * 257 + x. The even cell is split from vertex 0 to 258, the odd one
    // across the other way, from 258 to 2. The winding is the same in all four triangles and has
    // to stay so, or some would face down.
    EXPECT_EQ(std::vector<uint32_t>(indices.begin() + 6, indices.begin() + 12),
              (std::vector<uint32_t>{1, 258, 2, 258, 259, 2}));
    // Block 1 (bx 1, bz 0) starts with cell (16, 0), which is even.
    const std::size_t second = 16 * 16 * 6;
    EXPECT_EQ(indices[second], 16u);
    EXPECT_EQ(indices[second + 2], 16u + 258u);
    // Every index of block b names a vertex inside the block's columns and rows.
    for (uint32_t block = 0; block < 256; ++block)
    {
        const uint32_t bx = block % 16;
        const uint32_t bz = block / 16;
        // A block is drawn as one run of 16 * 16 * 6 = 1,536 indices, so a stray index would draw
        // another block's cell. The upper limit is inclusive because neighbours share edge
        // vertices: block 0 uses columns 0 to 16.
        for (std::size_t i = block * second; i < (block + 1) * second; ++i)
        {
            const uint32_t x = indices[i] % 257;
            const uint32_t z = indices[i] / 257;
            ASSERT_TRUE(x >= bx * 16 && x <= bx * 16 + 16 && z >= bz * 16 && z <= bz * 16 + 16) << block;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The file reader

TEST(FiredHeightmapReader, BrokenFilesAreRefusedWithAWarningNamingTheFile)
{
    // A file is a 12-byte header (magic, width and height, four bytes each) and then 20 bytes a
    // vertex, a height and four weights. This one has 12 + 6 * 20 = 132 bytes.
    const std::vector<uint8_t> good =
        HmapBytes(3, 2, [](uint32_t x, uint32_t z) { return float(x + 10 * z); });
    auto patched = [&](std::size_t offset, std::vector<uint8_t> bytes)
    {
        std::vector<uint8_t> copy = good;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + std::ptrdiff_t(offset));
        return copy;
    };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // A side may have 2 to 2049 vertices. Bytes 02 08 make 2050, refused for its width; 01 08
    // twice make 2049 x 2049, which passes that check and fails on the length, 2049 * 2049 * 20 +
    // 12 = 83,968,032.
    const Case cases[] = {
        {"empty", {}, "is missing or empty"},
        {"magic", patched(0, {'F', 'H', '0', '2'}), "is not a heightmap"},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 8), "is not a heightmap"},
        {"one column", patched(4, {1, 0, 0, 0}), "has 1 x 2 vertices"},
        {"too wide", patched(4, {0x02, 0x08, 0, 0}), "has 2050 x 2 vertices"},
        {"negative", patched(8, {0xFF, 0xFF, 0xFF, 0xFF}), "has 3 x -1 vertices"},
        {"largest sides, few bytes", patched(4, {0x01, 0x08, 0, 0, 0x01, 0x08, 0, 0}), "need 83968032"},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), "need 132"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        HmapContent content;
        EXPECT_FALSE(FiredHeightmap::ReadHmap(c.bytes.data(), c.bytes.size(), "scenes/bad.hmap", content))
            << c.what;
        EXPECT_EQ(content.width, 0u) << c.what;
        EXPECT_TRUE(content.heights.empty()) << c.what;
        EXPECT_TRUE(log.Contains("->Warning: Terrain file scenes/bad.hmap")) << c.what;
        EXPECT_TRUE(log.Contains(c.message)) << c.what;
    }
    HmapContent content;
    ASSERT_TRUE(FiredHeightmap::ReadHmap(good.data(), good.size(), "scenes/good.hmap", content));
    EXPECT_EQ(content.width, 3u);
    EXPECT_EQ(content.height, 2u);
    EXPECT_EQ(content.heights, (std::vector<float>{0, 1, 2, 10, 11, 12}));
    // Weights come four to a vertex, so entry 4 is the first weight of vertex 1.
    EXPECT_EQ(content.weights[4], 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Loading a level's terrain

class FiredHeightmapTest : public TerrainFixture
{
};

// A side of 256 cells has 257 vertices and 256 / 16 = 16 blocks. The terrain is centred on the
// origin, so x and z run from -128 to 128.
TEST_F(FiredHeightmapTest, A256TerrainWithBlocksOf16)
{
    WriteHmap(HmapBytes(257, 257, [](uint32_t x, uint32_t z) { return float(x % 7) - float(z % 5); }));
    Map* map = LoadTerrain({256, 256}, 16);
    FiredHeightmap* terrain = map->GetTerrain();
    ASSERT_NE(terrain->GetGrid(), nullptr);
    EXPECT_TRUE(terrain->IsLoaded());
    EXPECT_EQ(terrain->GetDimX(), 256u);
    EXPECT_EQ(terrain->GetBlocksX(), 16u);
    EXPECT_EQ(terrain->GetBlocksZ(), 16u);
    EXPECT_EQ(map->GetTerrainSize(), (Vector2{256, 256}));
    const TerrainGrid& grid = *terrain->GetGrid();
    EXPECT_EQ(grid.heights.size, 257u * 257u);
    ASSERT_NE(grid.vertexBuffer, nullptr);
    EXPECT_EQ(grid.vertexBuffer->GetCount(), 257u * 257u);
    EXPECT_EQ(grid.vertexBuffer->GetStride(), 56u);
    EXPECT_EQ(grid.indexBuffer->GetCount(), 393216u);
    // The vertices of the grid that was loaded.
    TerrainGrid copy;
    copy.dimX = copy.dimZ = 256;
    copy.heights = SharedArrayCreate(257 * 257);
    std::copy(grid.heights.data, grid.heights.data + 257 * 257, copy.heights.data);
    const std::vector<TerrainVertex> vertices = FiredHeightmap::BuildVertices(copy);
    ASSERT_EQ(vertices.size(), 257u * 257u);
    EXPECT_EQ(vertices[0].px, -128.0f);
    EXPECT_EQ(vertices[0].pz, -128.0f);
    EXPECT_EQ(vertices[0].py, grid.At(0, 0));
    EXPECT_EQ(vertices[257 * 257 - 1].px, 128.0f);
    EXPECT_FLOAT_EQ(vertices[1].u0, 1.0f / 257.0f);
    EXPECT_EQ(vertices[1].u1, vertices[1].u0);
    EXPECT_EQ(vertices[1].tw, 1.0f);
    // Heights at the corners and off the grid.
    EXPECT_EQ(terrain->GetHeight(-128.0f, -128.0f), grid.At(0, 0));
    EXPECT_EQ(terrain->GetHeight(128.0f, 0.0f), 0.0f); // cx = 256 = DimX: outside
    EXPECT_EQ(terrain->GetHeight(-128.5f, 0.0f), 0.0f);
    // World x -127.5 is grid x 0.5, so the height is the mean of columns 0 and 1: (0 + 1) / 2 =
    // 0.5.
    EXPECT_FLOAT_EQ(terrain->GetHeight(-127.5f, -128.0f), 0.5f * (grid.At(0, 0) + grid.At(1, 0)));
    EXPECT_EQ(Map::GetTerrainHeight(0.0f, 0.0f), 0.0f); // this map is not the active one
}

TEST_F(FiredHeightmapTest, OtherSizesAndTheLowMemoryProfile)
{
    Map* map = LoadTerrain({100, 300}, 16);
    EXPECT_EQ(map->GetTerrainSize(), (Vector2{128, 512}));
    EXPECT_EQ(map->GetTerrain()->GetBlocksZ(), 32u);
    // "Size" is never below 32 through its setter; the block size wins over a smaller side.
    Map* small = LoadTerrain({32, 32}, 64);
    EXPECT_EQ(small->GetTerrainSize(), (Vector2{64, 64}));
    EXPECT_EQ(small->GetTerrain()->GetBlocksX(), 1u);
}

// The 129 vertices of the file are not stretched over the 257 of the grid. They start at (257 -
// 129) / 2 = 64 and end at 192, and the margin keeps height 0 and no weight.
TEST_F(FiredHeightmapTest, ASmallerFileIsCentredWithTheWarning)
{
    WriteHmap(HmapBytes(
        129, 129, [](uint32_t, uint32_t) { return 3.0f; },
        [](uint32_t, uint32_t) {
            return Vector4{0, 0, 1, 0};
        }));
    LogCapture log;
    Map* map = LoadTerrain({256, 256}, 16);
    EXPECT_TRUE(log.Contains("Keystone::FiredHeightmap::LoadHeightMap(1913)->Warning: "
                             "(Reescaling)->Heightmap size if different from file"));
    const TerrainGrid& grid = *map->GetTerrain()->GetGrid();
    for (uint32_t z : {0u, 63u, 64u, 128u, 192u, 193u, 256u})
        for (uint32_t x : {0u, 63u, 64u, 128u, 192u, 193u, 256u})
        {
            const bool inside = x >= 64 && x <= 192 && z >= 64 && z <= 192;
            EXPECT_EQ(grid.At(x, z), inside ? 3.0f : 0.0f) << x << ", " << z;
            EXPECT_EQ(grid.weights[(z * 257 + x) * 4 + 2], inside ? 1.0f : 0.0f);
        }
}

TEST_F(FiredHeightmapTest, AMissingFileGivesAFlatTerrainWithAWarning)
{
    // The height file is looked up under the scene's name, so saving under a name that has no
    // .hmap makes it missing. The load still succeeds, with a flat grid and a range for each of
    // its 4 x 4 blocks.
    ASSERT_TRUE(scene->Save("nofile"));
    LogCapture log;
    Map* map = LoadTerrain({64, 64}, 16);
    EXPECT_TRUE(log.Contains("Terrain file scenes/nofile.hmap is missing or empty: the terrain is flat"));
    EXPECT_EQ(map->GetTerrain()->GetHeight(3.0f, 4.0f), 0.0f);
    EXPECT_EQ(map->GetTerrain()->GetGrid()->ranges.size(), 16u);
}

TEST_F(FiredHeightmapTest, HeightsAreClampedAndBlockRangesContainZero)
{
    WriteHmap(HmapBytes(65, 65,
                        [](uint32_t x, uint32_t z)
                        {
                            if (x < 16 && z < 16)
                                return 5.0f; // block 0 holds only 5s
                            return x == 40 && z == 40 ? 100.0f : -2.0f;
                        }));
    Map* map = LoadTerrain({64, 64}, 16);
    const TerrainGrid& grid = *map->GetTerrain()->GetGrid();
    // A range is widened to take in 0, so 5s alone give (0, 5). Vertex column 16, at -2, counts
    // for block 1 and does not lower this minimum.
    EXPECT_EQ(grid.ranges[0], (Vector2{0, 5}));
    EXPECT_EQ(grid.At(40, 40), 32.0f); // clamped in the height array itself
    // Block (2, 2) covers cells 32 to 47 and so holds the clamped peak at (40, 40); its other
    // heights are -2.
    EXPECT_EQ(grid.ranges[2 * 4 + 2], (Vector2{-2, 32}));
    EXPECT_EQ(grid.ranges[3], (Vector2{-2, 0}));
}

namespace
{

// A grid of blocks of 16 one row high, its weights from a file of the function's weights, and the
// four layer colours the colour tests blend.
void MakeWeightGrid(TerrainGrid& grid, uint32_t blocks, const WeightFunction& weightAt)
{
    // The sides count cells while the arrays count vertices, hence the + 1 and the 17 below. The
    // block fields are filled by hand because no terrain load runs here.
    grid.dimX = 16 * blocks;
    grid.dimZ = 16;
    grid.blockSize = 16;
    grid.blocksX = blocks;
    grid.blocksZ = 1;
    HmapContent content;
    const std::vector<uint8_t> bytes = HmapBytes(grid.dimX + 1, 17, nullptr, weightAt);
    EXPECT_TRUE(FiredHeightmap::ReadHmap(bytes.data(), bytes.size(), "w", content));
    grid.heights = SharedArrayCreate(std::size_t(grid.dimX + 1) * 17);
    grid.weights.resize(std::size_t(grid.dimX + 1) * 17 * 4);
    // The file has exactly the grid's vertices, so column x of weightAt becomes column x of the
    // grid. Both arrays must have their full size before this call, which writes through bare
    // pointers.
    FiredHeightmap::PlaceHmap(content, grid.dimX, 16, grid.heights.data, grid.weights.data());
}
const Vector4 kLayerColours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0.2f, 0.4f, 0.8f, 1}};

} // namespace

TEST_F(FiredHeightmapTest, WeightsGiveColoursAndLayerBits)
{
    // Block 0 holds weights (0, 0, 0, 0), block 1 (0, 1, 0, 0), block 2 (0.5, 0, 0, 0.5).
    TerrainGrid grid;
    MakeWeightGrid(grid, 3,
                   [](uint32_t x, uint32_t)
                   {
                       if (x < 16)
                           return Vector4{0, 0, 0, 0};
                       if (x < 32)
                           return Vector4{0, 1, 0, 0};
                       return Vector4{0.5f, 0, 0, 0.5f};
                   });
    FiredHeightmap::BuildColors(grid, kLayerColours);
    // Bit n stands for layer n, so layers 0 and 3 give 1 | 8 = 9. A block without any weight falls
    // back to layer 0. Column 16 belongs to block 1 and adds nothing to the mask of block 0.
    EXPECT_EQ(grid.layerMask, (std::vector<uint32_t>{1u, 2u, 1u | 8u}));
    auto pixel = [&](uint32_t x)
    { return std::vector<uint8_t>(grid.colors.begin() + x * 4, grid.colors.begin() + x * 4 + 4); };
    EXPECT_EQ(pixel(0), (std::vector<uint8_t>{0, 0, 255, 255}));     // C0 red, stored blue first
    EXPECT_EQ(pixel(20), (std::vector<uint8_t>{0, 255, 0, 255}));    // C1 green
    // (1, 0, 0) and (0.2, 0.4, 0.8) average to (0.6, 0.2, 0.4); times 255 that is 153, 51, 102,
    // stored as blue, green, red.
    EXPECT_EQ(pixel(40), (std::vector<uint8_t>{102, 51, 153, 255})); // halfway from C0 to C3
    // The splat texture is BGRA like the colour texture: layer 0 is its red byte, the third.
    FiredHeightmap::BuildSplat(grid);
    EXPECT_EQ(std::vector<uint8_t>(grid.splat.begin() + 20 * 4, grid.splat.begin() + 21 * 4),
              (std::vector<uint8_t>{0, 255, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(grid.splat.begin() + 40 * 4, grid.splat.begin() + 41 * 4),
              (std::vector<uint8_t>{0, 0, 128, 128}));
}

TEST_F(FiredHeightmapTest, WeightsWithoutAByteGiveNone)
{
    // A NaN weight, and finite weights whose colour blend overflows, come from a damaged file.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Converting a NaN or an out of range float to a byte is undefined in C++, so such values have
    // to be caught before the conversion.
    const float big = std::numeric_limits<float>::max();
    const Vector4 weights[2] = {{nan, nan, nan, nan}, {0.0f, big, big, 1.0f}};
    TerrainGrid grid;
    MakeWeightGrid(grid, 2, [&](uint32_t x, uint32_t) { return weights[x < 16 ? 0 : 1]; });
    FiredHeightmap::BuildColors(grid, kLayerColours);
    FiredHeightmap::BuildSplat(grid);
    auto bytesAt = [](const std::vector<uint8_t>& image, uint32_t x)
    { return std::vector<uint8_t>(image.begin() + x * 4, image.begin() + x * 4 + 4); };
    EXPECT_EQ(bytesAt(grid.splat, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(bytesAt(grid.colors, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
    // Weights too large for a byte read as none; the blend they give overflows to no colour.
    EXPECT_EQ(bytesAt(grid.splat, 20), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(bytesAt(grid.colors, 20), (std::vector<uint8_t>{0, 0, 0, 255}));
}

TEST_F(FiredHeightmapTest, BlockLookupsStayOnTheTerrain)
{
    Map* map = LoadTerrain({64, 64}, 16);
    FiredHeightmap* terrain = map->GetTerrain();
    EXPECT_EQ(terrain->BlockIndexAt(-32.0f, -32.0f), 0);
    EXPECT_EQ(terrain->BlockIndexAt(31.9f, 31.9f), 15);
    EXPECT_EQ(terrain->BlockIndexAt(0.0f, -20.0f), 2);
    // Past the left, back, right or front edge: no block (never a negative or a wrapped index).
    for (const Vector2& p : {Vector2{-33, 0}, Vector2{0, -40}, Vector2{32, 0}, Vector2{0, 500}})
        EXPECT_EQ(terrain->BlockIndexAt(p.x, p.y), FiredHeightmap::kNoBlock) << p.x << ", " << p.y;
    // The first argument is the upper corner, the second the lower one, and both are cut to the
    // terrain. Here x and z reach up to -17, grid position 15, which leaves block 0 alone.
    EXPECT_EQ(terrain->BlocksInRect({-17, 0, -17}, {-100, 0, -100}), (std::vector<int32_t>{0}));
    EXPECT_EQ(terrain->BlocksInRect({100, 0, -20}, {10, 0, -100}), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(terrain->BlocksInRect({1000, 0, 1000}, {-1000, 0, -1000}).size(), 16u);
    EXPECT_TRUE(terrain->BlocksInRect({-40, 0, 0}, {-100, 0, -100}).empty());
    EXPECT_TRUE(terrain->BlocksInRect({0, 0, 0}, {20, 0, 20}).empty()); // corners swapped
}

TEST_F(FiredHeightmapTest, NormalsFollowTheSlope)
{
    WriteHmap(HmapBytes(65, 65, [](uint32_t x, uint32_t) { return float(x) * 0.5f; }));
    Map* map = LoadTerrain({64, 64}, 16);
    FiredHeightmap* terrain = map->GetTerrain();
    // Heights rise by 0.5 a column, so the neighbours on either side differ by 1. Set against an
    // upward part of 1, that gives (-1, 1, 0), scaled to length 1.
    const Vector3 n = terrain->GetNormalAt(0.0f, 0.0f);
    EXPECT_NEAR(n.x, -1.0f / std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(n.y, 1.0f / std::sqrt(2.0f), 1e-5f);
    EXPECT_EQ(terrain->GetNormalAt(100.0f, 0.0f), (Vector3{0, 1, 0}));
    // At the edge the slope is taken one-sided (half the rise over the same run).
    Vector4 tangent;
    const Vector3 edge = terrain->GetVertexNormal(0, 0, &tangent);
    // Vertex 0 has no left neighbour, so a rise of 0.5 remains and the vector is (-0.5, 1, 0), of
    // length sqrt(1.25).
    EXPECT_NEAR(edge.x, -0.5f / std::sqrt(1.25f), 1e-5f);
    EXPECT_EQ(tangent.x, edge.y);
    EXPECT_EQ(tangent.y, -edge.x);
    EXPECT_EQ(tangent.w, 1.0f);
}

TEST_F(FiredHeightmapTest, ARayOnTheHeightFieldMeetsGetHeight)
{
    // The height is a function of x plus a function of z, which keeps the four corners of a cell
    // in one plane. Whichever diagonal splits a cell, the ray and GetHeight can then agree between
    // vertices.
    WriteHmap(HmapBytes(
        65, 65, [](uint32_t x, uint32_t z) { return std::sin(float(x) * 0.2f) * 4.0f + float(z) * 0.1f; }));
    physics->Set("Enabled", SValue::FromBool(true));
    Map* map = LoadTerrain({64, 64}, 16);
    FiredHeightmap* terrain = map->GetTerrain();
    PhysicRigidBody* body = terrain->GetPhysicsBody();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetKind(), PhysicRigidBody::KIND_HEIGHTFIELD);
    EXPECT_EQ(body->GetCollisionGroup(), 129);
    EXPECT_EQ(body->GetCollisionMask(), 122);
    EXPECT_EQ(body->GetHeightfield().width, 65);
    terrain->Update();
    EXPECT_TRUE(terrain->IsPhysicsActive());
    for (const Vector2& p : {Vector2{0, 0}, Vector2{10, -7}, Vector2{-20.5f, 13.25f}})
    {
        PhysicManager::RaycastResult hit;
        // The ray's 2 is a bit of the body's mask 122, and its 128 a bit of the body's group 129.
        // The ray drops straight down, with p.y as world z.
        physics->RaycastClosest({p.x, 100, p.y}, {p.x, -100, p.y}, 2, 128, &hit, nullptr);
        ASSERT_TRUE(hit.hit) << p.x;
        EXPECT_NEAR(hit.point.y, terrain->GetHeight(p.x, p.y), 1e-3f) << p.x << ", " << p.y;
    }
}

TEST_F(FiredHeightmapTest, ALoadIsTakenInOnlyByTheMainThreadsUpdate)
{
    WriteHmap(HmapBytes(65, 65, [](uint32_t, uint32_t) { return 1.0f; }));
    Map* map = LoadTerrain({64, 64}, 16);
    FiredHeightmap* terrain = map->GetTerrain();
    // Kept for comparing addresses before the swap; do not read through it after Update(), which
    // puts another grid in its place.
    const TerrainGrid* first = terrain->GetGrid();
    WriteHmap(HmapBytes(65, 65, [](uint32_t, uint32_t) { return 2.0f; }));
    map->Set("BlockSize", SValue::FromInt(32));
    ASSERT_TRUE(terrain->onLoad()); // as a loader thread runs it
    // Readers keep the terrain in use, whole, until the swap.
    EXPECT_TRUE(terrain->HasPendingTerrain());
    EXPECT_EQ(terrain->GetGrid(), first);
    EXPECT_EQ(terrain->GetBlockSize(), 16u);
    EXPECT_EQ(terrain->GetHeight(0.5f, 0.5f), 1.0f);
    // The swap happens here. Block size and heights change together, so a reader does not meet the
    // new blocks with the old heights.
    terrain->Update();
    EXPECT_FALSE(terrain->HasPendingTerrain());
    EXPECT_EQ(terrain->GetBlockSize(), 32u);
    EXPECT_EQ(terrain->GetHeight(0.5f, 0.5f), 2.0f);
}

// ---------------------------------------------------------------------------------------------
// Culling, water and grass

TEST_F(FiredHeightmapTest, ABlockBehindAPlaneIsCulledAndItsNeighboursStayNear)
{
    Map* map = LoadTerrain({64, 64}, 16);
    FiredHeightmap* terrain = map->GetTerrain();
    AddCamera();
    Frame();
    // Five planes that see everything, and one keeping x > 1 (blocks 0 and 1 of each row lie
    // at x < 0, block 2 straddles x = 1, block 3 lies beyond).
    Vector4 planes[6] = {{0, 1, 0, 1000},  {0, -1, 0, 1000}, {0, 0, 1, 1000},
                         {0, 0, -1, 1000}, {-1, 0, 0, 1000}, {1, 0, 0, -1}};
    // A plane (a, b, c, d) keeps the points where a * x + b * y + c * z + d is positive, so (1, 0,
    // 0, -1) keeps x > 1. The result waits in a static table until Render() copies it into the
    // terrain.
    FiredHeightmap::CullBlocks(terrain, planes);
    EXPECT_TRUE(FiredHeightmap::IsCullTableReady());
    map->GetTerrain()->Render(); // copies the table (draws nothing without a material)
    EXPECT_FALSE(FiredHeightmap::IsCullTableReady());
    for (uint32_t bz = 0; bz < 4; ++bz)
    {
        EXPECT_FALSE(terrain->IsBlockVisible(bz * 4 + 0));
        // The near test grows a box by one block. Block 0, from -32 to -16, then ends at 0, short
        // of 1; block 1 then ends at 16 and passes.
        EXPECT_FALSE(terrain->IsBlockNear(bz * 4 + 0)); // two blocks away
        EXPECT_FALSE(terrain->IsBlockVisible(bz * 4 + 1));
        EXPECT_TRUE(terrain->IsBlockNear(bz * 4 + 1)); // its grown box reaches x > 1
        EXPECT_TRUE(terrain->IsBlockVisible(bz * 4 + 2));
        EXPECT_TRUE(terrain->IsBlockVisible(bz * 4 + 3));
    }
    // The table is filled once between two copies.
    FiredHeightmap::CullBlocks(terrain, planes);
    // With no direction and a distance of -1, these planes reject every point. Block 3 is still
    // visible afterwards because the second fill is ignored while the first waits to be copied.
    Vector4 none[6] = {{0, 0, 0, -1}, {0, 0, 0, -1}, {0, 0, 0, -1},
                       {0, 0, 0, -1}, {0, 0, 0, -1}, {0, 0, 0, -1}};
    FiredHeightmap::CullBlocks(terrain, none);
    terrain->Render();
    EXPECT_TRUE(terrain->IsBlockVisible(3));
}

TEST_F(FiredHeightmapTest, TheTableHoldsTwoHundredAndFiftySixBlocksASide)
{
    // Density -4 sets blades 4 apart, a single one in each block of 4, which keeps the grass of
    // 65,536 blocks small.
    Map* map = LoadTerrain({1024, 1024}, 4, -4);
    FiredHeightmap* terrain = map->GetTerrain();
    ASSERT_EQ(terrain->GetBlocksX(), 256u);
    AddCamera();
    Frame();
    Vector4 planes[6] = {{0, 1, 0, 1000},  {0, -1, 0, 1000}, {0, 0, 1, 1000},
                         {0, 0, -1, 1000}, {-1, 0, 0, 1000}, {1, 0, 0, -500}};
    FiredHeightmap::CullBlocks(terrain, planes);
    terrain->Render();
    // Block column bx starts at -512 + 4 * bx, so 200 starts at 288 and 255 at 508, past the plane
    // at x = 500. In the last row, a table with a wrong row width would give another block's flag.
    EXPECT_FALSE(terrain->IsBlockVisible(255 * 256 + 200)); // x from 288 to 292
    EXPECT_TRUE(terrain->IsBlockVisible(255 * 256 + 255));  // the last block of the last row
    EXPECT_FALSE(terrain->IsBlockVisible(255 * 256 + 251)); // x 492 to 496
    EXPECT_TRUE(terrain->IsBlockNear(255 * 256 + 251));     // grown to 500
    EXPECT_FALSE(terrain->IsBlockNear(255 * 256 + 250));
}

TEST_F(FiredHeightmapTest, WaterIsDrawnOnVisibleBlocksBelowTheWaterLevel)
{
    // In each block row: block 0 dips to -3, block 1 to -0.5, blocks 2 and 3 stay at 0 and above.
    WriteHmap(HmapBytes(65, 33,
                        [](uint32_t x, uint32_t)
                        {
                            if (x < 16)
                                return -3.0f;
                            return x < 32 ? -0.5f : 1.0f;
                        }));
    Map* map = LoadTerrain({64, 32}, 16);
    FiredHeightmap* terrain = map->GetTerrain();
    AddCamera();
    Frame();
    Vector4 all[6] = {{0, 1, 0, 1000},  {0, -1, 0, 1000}, {0, 0, 1, 1000},
                      {0, 0, -1, 1000}, {-1, 0, 0, 1000}, {1, 0, 0, 1000}};
    FiredHeightmap::CullBlocks(terrain, all);
    // RenderWater draws visible blocks, so the table must be filled and copied first. These planes
    // let every block through, which leaves the water level alone to choose.
    terrain->Render();

    map->Set("EnableWater", SValue::FromBool(true));
    {
        LogCapture log;
        terrain->RenderWater();
        EXPECT_TRUE(log.Contains("Keystone::FiredHeightmap::RenderWater(819)->ERROR: Material is null"));
    }
    Resource* plain = materials->CreateResource("Material", "PlainWater");
    map->Set("WaterMaterial", SValue::FromObject(plain));
    {
        LogCapture log;
        terrain->RenderWater();
        EXPECT_TRUE(log.Contains("Warning: Rendering Water: Set Material PlainWater IsWater flag to true"));
    }
    auto* water =
        dynamic_cast<RecordingWaterMaterial*>(materials->CreateResource("RecordingWaterMaterial", "Water"));
    ASSERT_NE(water, nullptr);
    water->Set("IsWater", SValue::FromBool(true));
    map->Set("WaterMaterial", SValue::FromObject(water));
    struct Case
    {
        float level;
        std::vector<int32_t> blocks;
    };
    // A block is drawn when its lowest height is below the level. At -1 that holds for the blocks
    // at -3, which are 0 and, a row further, 4; at -0.2 the blocks at -0.5 join them. Level 0.5
    // also takes the ranges starting at 0, and -5 lies below everything.
    const Case cases[] = {
        {-1.0f, {0, 4}}, {-0.2f, {0, 1, 4, 5}}, {0.5f, {0, 1, 2, 3, 4, 5, 6, 7}}, {-5.0f, {}}};
    for (const Case& c : cases)
    {
        water->draws.clear();
        map->Set("WaterLevel", SValue::FromFloat(c.level));
        terrain->RenderWater();
        std::vector<int32_t> blocks;
        for (const auto& draw : water->draws)
        {
            EXPECT_EQ(draw.part, 0);
            blocks.push_back(draw.block);
        }
        EXPECT_EQ(blocks, c.blocks) << c.level;
        // The current block must be back at -1 after drawing, or GetBoundingBox would answer for a
        // single block instead of the whole terrain.
        EXPECT_EQ(terrain->GetCurrentBlock(), -1);
    }
    map->Set("EnableWater", SValue::FromBool(false));
    water->draws.clear();
    terrain->RenderWater();
    EXPECT_TRUE(water->draws.empty());
}

TEST_F(FiredHeightmapTest, GrassDensitiesLayBladesPerBlock)
{
    // No vertex is at height 0: a blade standing off the terrain would show it.
    WriteHmap(HmapBytes(33, 33, [](uint32_t x, uint32_t) { return 2.0f + float(x) * 0.25f; }));
    struct Case
    {
        int32_t density;
        int32_t stored;
        std::size_t perSide;
        float spacing;
    };
    // A positive density counts blades per unit, a negative one units per blade, held to -5..5
    // with 0 read as 1. Across a block of 16, density 5 lays 16 / 0.2 = 80 a side, and -5 lays 3,
    // the whole steps of 5 that fit.
    const Case cases[] = {
        {2, 2, 32, 0.5f}, {-2, -2, 8, 2.0f}, {0, 1, 16, 1.0f}, {9, 5, 80, 0.2f}, {-9, -5, 3, 5.0f}};
    Map* map = LoadTerrain({32, 32}, 16);
    FiredHeightmap* terrain = map->GetTerrain();
    for (const Case& c : cases)
    {
        map->Set("GrassDensity", SValue::FromInt(c.density));
        EXPECT_EQ(map->GetGrassDensity(), c.stored) << c.density;
        // Setting the density rebuilds the grass at once, without an Update(), so the grid is
        // fetched again after each change.
        const TerrainGrid& grid = *terrain->GetGrid();
        ASSERT_EQ(grid.grass.size(), 4u);
        ASSERT_EQ(grid.grass[3].size(), c.perSide * c.perSide) << c.density;
        ASSERT_EQ(grid.grassBuffers.size(), 4u);
        ASSERT_NE(grid.grassBuffers[3], nullptr);
        EXPECT_EQ(grid.grassBuffers[3]->GetStride(), 16u); // one (x, y, z, w) record a blade
        EXPECT_EQ(grid.grassBuffers[3]->GetCount(), c.perSide * c.perSide);
        // Block 3 starts at (0, 0); blade (row 1, column 2) sits within its jitter of its spot.
        const Vector4& blade = grid.grass[3][c.perSide + 2];
        EXPECT_NEAR(blade.x, 2.0f * c.spacing, 1.0f + 1e-5f);
        EXPECT_NEAR(blade.z, c.spacing, 1.0f + 1e-5f);
        EXPECT_FLOAT_EQ(blade.y, terrain->GetHeight(blade.x, blade.z));
        EXPECT_NEAR(blade.w, terrain->GetNormalAt(blade.x, blade.z).y, 1e-6f);
        // The jitter never carries a blade past the edge: every one stands on the terrain.
        std::size_t off = 0;
        // The upper bounds are strict because the far edge, 16, already counts as outside:
        // GetHeight gives 0 there.
        for (const std::vector<Vector4>& blades : grid.grass)
            for (const Vector4& b : blades)
                if (!(b.x >= -16.0f && b.x < 16.0f && b.z >= -16.0f && b.z < 16.0f && b.y >= 2.0f))
                    ++off;
        EXPECT_EQ(off, 0u) << c.density;
    }
}

TEST_F(FiredHeightmapTest, BlocksAndGrassAreDrawnFromTheirRanges)
{
    Map* map = LoadTerrain({64, 32}, 16, -2);
    FiredHeightmap* terrain = map->GetTerrain();
    renderer->calls.clear();
    // A block: its own range of the index buffer.
    terrain->SetCurrentBlock(5);
    terrain->DrawGeometry(3);
    // Grass through a negative part: -part - 1 instances of the built-in blade.
    terrain->BindGrassBlock(2);
    EXPECT_EQ(terrain->GetCurrentBlock(), 2);
    // -(-65) - 1 = 64 instances. The extra 1 keeps a count of zero, part -1, distinct from part 0.
    terrain->DrawGeometry(-65);
    ASSERT_EQ(renderer->calls.size(), 2u);
    EXPECT_EQ(renderer->calls[0].instances, 0u);
    EXPECT_EQ(renderer->calls[0].indexCount, 16u * 16u * 6u);
    EXPECT_EQ(renderer->calls[0].startIndex, 5u * 16u * 16u * 6u);
    EXPECT_EQ(renderer->calls[1].instances, 64u); // 8 x 8 blades at density -2
    EXPECT_EQ(renderer->calls[1].indexCount, 18u);
    EXPECT_EQ(terrain->GetGrid()->grass[2].size(), 64u);
    // The box of the current block, and of the whole terrain without one.
    terrain->SetCurrentBlock(5);
    const Vector3* box = terrain->GetBoundingBox();
    EXPECT_EQ(box[0], (Vector3{-16, 0, 0})); // block (1, 1) of 4 x 2, flat
    EXPECT_EQ(box[7], (Vector3{0, 0, 16}));
    terrain->SetCurrentBlock(-1);
    box = terrain->GetBoundingBox();
    // Without a current block the box spans -32 to 32 in height, not the flat range of this
    // terrain; 32 is also where loaded heights are clamped.
    EXPECT_EQ(box[0], (Vector3{-32, -32, -16}));
    EXPECT_EQ(box[7], (Vector3{32, 32, 16}));
}

TEST_F(FiredHeightmapTest, GrassIsDrawnOnVisibleBlocksWithinSightOfTheCamera)
{
    // 4 x 2 blocks of 16 at density -2: 64 blades a block.
    Map* map = LoadTerrain({64, 32}, 16, -2);
    FiredHeightmap* terrain = map->GetTerrain();
    TestCamera* camera = AddCamera();
    camera->SetPosValue(Vector3{-24.0f, 10.0f, -8.0f}); // over the centre of block 0
    Frame();
    // Every block visible but the last column (x > 16).
    Vector4 planes[6] = {{0, 1, 0, 1000},  {0, -1, 0, 1000}, {0, 0, 1, 1000},
                         {0, 0, -1, 1000}, {-1, 0, 0, 15},   {1, 0, 0, 1000}};
    // (-1, 0, 0, 15) keeps x < 15, and the last column starts at 16. RenderGrass begins with the
    // visible blocks and then drops those too far from the camera.
    FiredHeightmap::CullBlocks(terrain, planes);
    terrain->Render();

    // No grass material: nothing drawn.
    renderer->calls.clear();
    terrain->RenderGrass();
    EXPECT_TRUE(renderer->calls.empty());

    auto* grass =
        dynamic_cast<RecordingGrassMaterial*>(materials->CreateResource("RecordingGrassMaterial", "Grass"));
    ASSERT_NE(grass, nullptr);
    map->Set("GrassMaterial", SValue::FromObject(grass));
    struct Case
    {
        float visibility;
        std::vector<int32_t> blocks;
    };
    // Block centres lie 0, 16, 32 (and 16, 22.6, 35.8 a row further) from the camera.
    const Case cases[] = {{96.0f, {0, 1, 2, 4, 5, 6}}, {20.0f, {0, 1, 4}}, {10.0f, {0}}};
    // At visibility 20, blocks 1 and 4, 16 away, are drawn, but block 5 at 22.6 is not. Blocks 3
    // and 7 are absent even at 96 because they were culled.
    for (const Case& c : cases)
    {
        grass->draws.clear();
        renderer->calls.clear();
        map->Set("GrassVisibility", SValue::FromFloat(c.visibility));
        terrain->RenderGrass();
        std::vector<int32_t> blocks;
        for (const auto& draw : grass->draws)
        {
            EXPECT_EQ(draw.part, -65) << c.visibility; // 64 instances
            blocks.push_back(draw.block);
        }
        EXPECT_EQ(blocks, c.blocks) << c.visibility;
        ASSERT_EQ(renderer->calls.size(), c.blocks.size());
        for (const auto& call : renderer->calls)
        {
            EXPECT_EQ(call.instances, 64u);
            EXPECT_EQ(call.indexCount, 18u);
        }
        EXPECT_EQ(terrain->GetCurrentBlock(), -1);
    }
    // A material that cannot set its pass up draws nothing.
    grass->ready = false;
    grass->draws.clear();
    // The visibility is still 10 from the last case, at which block 0 would be drawn, so the empty
    // list is due to the material alone.
    terrain->RenderGrass();
    EXPECT_TRUE(grass->draws.empty());
}

TEST_F(FiredHeightmapTest, GrassHasItsOwnSequence)
{
    Map* map = LoadTerrain({32, 32}, 16, 2);
    // A copy, not a reference, because RebuildGrass() replaces the blades it is compared with.
    const std::vector<Vector4> first = map->GetTerrain()->GetGrid()->grass[1];
    // The gameplay's sequence is left where it was, and the same terrain grows the same grass.
    SeedRandom(1234);
    const int32_t expected = Random();
    SeedRandom(1234);
    map->GetTerrain()->RebuildGrass();
    // Had the rebuild drawn from the gameplay generator, this would be a later number of the
    // sequence, not the first after the seed.
    EXPECT_EQ(Random(), expected);
    const std::vector<Vector4>& again = map->GetTerrain()->GetGrid()->grass[1];
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(again[i], first[i]);
    // Jitter spreads the blades within +-1 of their spots.
    float spread = 0.0f;
    // Block 1 starts at x = 0 with 32 blades a row, 0.5 apart, so blade i stands at (i % 32) * 0.5
    // before its jitter: blade 33 is in column 1, at 0.5.
    for (std::size_t i = 0; i < first.size(); ++i)
        spread = std::max(spread, std::fabs(first[i].x - (float(i % 32) * 0.5f + 16.0f - 16.0f)));
    // The lower bound notices jitter that has gone missing, the upper one jitter beyond its limit
    // of 1.
    EXPECT_GT(spread, 0.1f);
    EXPECT_LE(spread, 1.0f);
}

} // namespace Keystone::Test
