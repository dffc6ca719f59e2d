// The terrain: a 1024 x 1024 grid in blocks of 16 (4096 blocks) drawn on the device layer
// off-screen. A culled frame (the block culling against a view that holds a quarter of the
// terrain, then one draw per visible block) against drawing every block, both sides in the same
// iteration and wall time (the rasteriser works on threads of its own); the culling alone
// against its stated time. And height queries against a plain bilinear loop over the same
// array. Limits: culled frame <= 0.5x, culling <= 0.2 ms (95th percentile), queries <= 1.2x.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/BenchShaderPair.h"
#include "bench/support/BenchSupport.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "game/map/FiredHeightmap.h"
#include "platform/gfx/detail/DeviceGL.h"
#include "tests/engine/render/RendererTree.h"

using namespace Keystone;

namespace
{

constexpr uint32_t kSide = 1024;
constexpr uint32_t kBlock = 16;

const char* kShader = R"(
struct VSOut { float4 pos : POSITION; float4 c : COLOR0; };
VSOut VSMain(float3 pos : POSITION)
{
    VSOut o;
    o.pos = float4(pos.x / 512.0, pos.z / 512.0, 0.5, 1);
    o.c = float4(pos.y / 64.0 + 0.5, 0.5, 0.2, 1);
    return o;
}
float4 PSMain(float4 c : COLOR0) : COLOR { return c; }
)";

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rolling hills of the whole height range.
std::unique_ptr<TerrainGrid> MakeGrid()
{
    auto grid = std::make_unique<TerrainGrid>();
    grid->dimX = grid->dimZ = kSide;
    grid->blockSize = kBlock;
    grid->blocksX = grid->blocksZ = kSide / kBlock;
    grid->heights = SharedArrayCreate(std::size_t(kSide + 1) * (kSide + 1));
    for (uint32_t z = 0; z <= kSide; ++z)
        for (uint32_t x = 0; x <= kSide; ++x)
            grid->heights.data[std::size_t(z) * (kSide + 1) + x] =
                30.0f * std::sin(float(x) * 0.02f) * std::cos(float(z) * 0.015f);
    grid->weights.assign(std::size_t(kSide + 1) * (kSide + 1) * 4, 0.0f);
    FiredHeightmap::BuildRanges(*grid);
    return grid;
}

// The renderer on a headless 64 x 64 device with the terrain's buffers.
struct Scene
{
    Test::RendererTree tree;
    DX9::RendererDX* renderer = nullptr;
    FiredHeightmap* terrain = nullptr;
    std::unique_ptr<KeystoneBench::BenchShaderPair> shaders;

    Scene()
    {
        tree.Start(64, 64, false);
        renderer = tree.renderer;
        std::unique_ptr<TerrainGrid> grid = MakeGrid();
        const std::vector<TerrainVertex> vertices = FiredHeightmap::BuildVertices(*grid);
        const std::vector<uint32_t> indices = FiredHeightmap::BuildIndices(kSide, kSide, kBlock);
        grid->vertexBuffer = renderer->CreateVertexBuffer(
            uint32_t(vertices.size()), FiredHeightmap::TerrainVertexType(), 0, vertices.data());
        grid->indexBuffer = renderer->CreateIndexBuffer(uint32_t(indices.size()), CF_INDEX32, indices.data());
        renderer->ProcessMainThreadCalls(true);
        terrain = new FiredHeightmap(nullptr);
        terrain->SubmitGrid(std::move(grid));
        terrain->Update();
        shaders = std::make_unique<KeystoneBench::BenchShaderPair>(renderer, kShader);
    }

    void SetState()
    {
        shaders->Bind();
        renderer->SetVertexType(uint8_t(FiredHeightmap::TerrainVertexType()), 0, 0);
        renderer->SetPrimitiveType(3);
        renderer->SetVertexBuffer(terrain->GetGrid()->vertexBuffer, 0);
        renderer->SetIndexBuffer(terrain->GetGrid()->indexBuffer);
    }

    void DrawBlock(uint32_t block)
    {
        terrain->SetCurrentBlock(int32_t(block));
        terrain->DrawGeometry(1);
    }
};

Scene& GetScene()
{
    static Scene* scene = new Scene(); // lives to the end of the process
    return *scene;
}

// A view that holds the quarter x > 0, z > 0 of the terrain (every height).
const Vector4 kQuarterView[6] = {{1, 0, 0, 0},    {0, 0, 1, 0},    {0, 1, 0, 100},
                                 {0, -1, 0, 100}, {-1, 0, 0, 600}, {0, 0, -1, 600}};

void CulledAgainstEveryBlock(benchmark::State& state)
{
    Scene& scene = GetScene();
    const uint32_t blocks = scene.terrain->GetGrid()->BlockCount();
    uint32_t drawnCulled = 0;
    auto culled = [&]
    {
        scene.SetState();
        glFinish();
        const double start = WallSeconds();
        FiredHeightmap::CullBlocks(scene.terrain, kQuarterView);
        scene.terrain->CopyCullTable();
        drawnCulled = 0;
        for (uint32_t block = 0; block < blocks; ++block)
        {
            if (!scene.terrain->IsBlockVisible(block))
                continue;
            scene.DrawBlock(block);
            ++drawnCulled;
        }
        glFinish();
        return WallSeconds() - start;
    };
    auto every = [&]
    {
        scene.SetState();
        glFinish();
        const double start = WallSeconds();
        for (uint32_t block = 0; block < blocks; ++block)
            scene.DrawBlock(block);
        glFinish();
        return WallSeconds() - start;
    };
    KeystoneBench::MeasurePair(state, culled, every);
    state.counters["visible_blocks"] = double(drawnCulled);
    if (drawnCulled == 0 || drawnCulled > blocks / 3)
        state.SkipWithError("the view does not hold a quarter of the terrain");
}

void CullBlocksAlone(benchmark::State& state)
{
    Scene& scene = GetScene();
    KeystoneBench::MeasureFrames(state,
                                 [&]
                                 {
                                     FiredHeightmap::CullBlocks(scene.terrain, kQuarterView);
                                     scene.terrain->CopyCullTable();
                                     benchmark::DoNotOptimize(scene.terrain->IsBlockVisible(0));
                                 });
}

// Query points over the terrain and a little beyond it.
const std::vector<Vector2>& QueryPoints()
{
    static const std::vector<Vector2> points = []
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-530.0f, 530.0f);
        std::vector<Vector2> out(1 << 16);
        for (Vector2& p : out)
            p = Vector2{coordinate(random), coordinate(random)};
        return out;
    }();
    return points;
}

// The same bilinear height over a plain array of a side known at run time (as a terrain's is).
float PlainHeight(const float* heights, uint32_t side, float x, float z)
{
    const float fx = x + float(side >> 1);
    const float fz = z + float(side >> 1);
    const float cx = std::floor(fx);
    const float cz = std::floor(fz);
    if (!(cx >= 0.0f && cz >= 0.0f && cx < float(side) && cz < float(side)))
        return 0.0f;
    const float tx = fx - cx;
    const float tz = fz - cz;
    const float* row = heights + std::size_t(cz) * (side + 1) + std::size_t(cx);
    const float* next = row + side + 1;
    return (row[1] * tx + row[0] * (1.0f - tx)) * (1.0f - tz) + (next[1] * tx + next[0] * (1.0f - tx)) * tz;
}

void HeightQueries(benchmark::State& state)
{
    Scene& scene = GetScene();
    const std::vector<Vector2>& points = QueryPoints();
    // The terrain's own heights: both sides read the same bytes, so where the array's pages
    // happen to lie (huge pages or not, from one process to the next) weighs on both alike.
    const float* plain = scene.terrain->GetGrid()->heights.data;
    volatile uint32_t sideAtRunTime = kSide;
    const uint32_t side = sideAtRunTime;
    float sumOurs = 0.0f, sumPlain = 0.0f;
    auto ours = [&]
    {
        float sum = 0.0f;
        for (const Vector2& p : points)
            sum += scene.terrain->GetHeight(p.x, p.y);
        benchmark::DoNotOptimize(sum);
        sumOurs = sum;
    };
    auto baseline = [&]
    {
        float sum = 0.0f;
        for (const Vector2& p : points)
            sum += PlainHeight(plain, side, p.x, p.y);
        benchmark::DoNotOptimize(sum);
        sumPlain = sum;
    };
    KeystoneBench::MeasurePair(state, ours, baseline);
    if (sumOurs != sumPlain)
        state.SkipWithError("the two paths answered different heights");
}

BENCHMARK(CulledAgainstEveryBlock)
    ->UseManualTime()
    ->Repetitions(7)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CullBlocksAlone)->UseManualTime()->Repetitions(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(HeightQueries)->UseManualTime()->Repetitions(7)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"culled frame / every block", "CulledAgainstEveryBlock", "ratio", 0.5},
                      {"height queries / plain bilinear loop", "HeightQueries", "ratio", 1.2}},
         .frames = {{"block culling of 4096 blocks", "CullBlocksAlone", 0.2}}});
}
