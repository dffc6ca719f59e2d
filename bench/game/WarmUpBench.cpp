// The shader warm-up of the demo level's materials (the terrain, water and grass its map names),
// on the headless device through EGL: every variant each material lists compiled by the job
// workers and built on the main thread, timed in wall time from the first request until nothing
// is pending. Counts of materials, listed variants and compiles are printed.
// - Cold (no variant in memory, no cache): four workers against one, both in every iteration; the
//   four at least 3x faster (ratio at most 0.34).
// - From the cache the last run wrote: the cache file read back, its variants built, and the
//   warm-up asked again, which must queue no compile; at most 100 ms.
// - Then a flight of 300 frames over the level: no frame may find a variant missing (a draw
//   without its variant creates one and queues its compile, and the part is skipped).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "engine/kernel/JobManager.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "game/flow/Config.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/render/gl/GameLevelFixture.h"
#include "bench/game/BenchToolTerrain.h"

using namespace Keystone;
using namespace Keystone::Test;

namespace
{

constexpr uint16_t kWarmSide = 180;
constexpr uint32_t kWarmCells = 64;
constexpr int kWarmFlightFrames = 300;
// The main thread's rest while no build is queued: short beside a compile (milliseconds).
constexpr int kWarmIdleMicroseconds = 200;
const char* const kWarmMaterials[] = {"Fired/Terrain", "Fired/Water", "Fired/Grass"};

double WarmWallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The demo level's map with its three materials over a tool-made terrain of hills and a valley
// under the water line, and the game camera above it.
class WarmLevel : public GameLevelFixture
{
public:
    WarmLevel() : GameLevelFixture(std::filesystem::path(KS_SOURCE_DIR) / "data" / "base") {}
    void TestBody() override {}

    std::string Build()
    {
        SetUp();
        if (scene == nullptr || renderer == nullptr)
            return "the game's plugin tree did not start";
        shaders = dynamic_cast<DX9::ShaderManagerDX*>(Plugins::Get(ShaderManager::ClassKey));
        if (shaders == nullptr)
            return "no device shader manager";
        // The cache goes where the next start reads it from.
        shaders->SetCacheWritePath((BasePath() / DX9::ShaderManagerDX::kCacheWriteFile).string());
        renderer->SetAppliedWindowState(kWarmSide, kWarmSide, 0, false);
        renderer->SetVSync(false);
        renderer->CreateDevice();
        renderer->ProcessMainThreadCalls(true);
        if (!renderer->IsDeviceReady())
            return "no headless device";
        config->Set("GfxQuality", SValue::FromInt(4));
        config->Set("EnableShadowmaps", SValue::FromBool(true));
        config->Set("EnableShadowSplits", SValue::FromBool(true));
        return BuildTerrain();
    }

    void Finish() { TearDown(); }

    // The settings the renderer reads ("GfxQuality", the shadow maps).
    void CreateMorePlugins() override
    {
        GameLevelFixture::CreateMorePlugins();
        config = CreatePlugin<Config>(root);
    }

    // Every variant in memory dropped (each shader waits for its pending jobs first).
    void DropVariants()
    {
        for (DX9::ShaderDX* shader : Shaders())
            shader->ReleaseVariants();
    }

    // Runs every material's warm-up and waits until every compile and build has finished; the
    // wall seconds. compiles: the requests that queued a compile.
    double WarmUp(int32_t& compiles)
    {
        const double start = WarmWallSeconds();
        compiles = 0;
        for (Material* material : levelMaterials)
            compiles += material->Precompile();
        DrainShaderJobs();
        return WarmWallSeconds() - start;
    }

    // Cold: no variant in memory; a manager of that many workers serves the compiles.
    double ColdWarmUp(uint32_t workers)
    {
        DropVariants();
        JobManager jobs(workers);
        int32_t compiles = 0;
        const double processor = KeystoneBench::ProcessSeconds();
        const double spent = WarmUp(compiles);
        lastColdCompiles = compiles;
        // The processor time beside the wall time: on a shared machine the workers get fewer
        // cores than they are, and the ratio is read with that.
        const double cores = (KeystoneBench::ProcessSeconds() - processor) / std::max(spent, 1e-9);
        std::fprintf(stderr, "Cold warm-up, %u workers: %zu materials, %d compiles, %.3f s, %.2f cores busy\n",
                     workers, levelMaterials.size(), compiles, spent, cores);
        return spent;
    }

    // From the cache file: read back and built, then the warm-up asked again.
    double CachedWarmUp(int32_t& compiles)
    {
        const double start = WarmWallSeconds();
        loadedFromCache = shaders->LoadShaderCache();
        DrainShaderJobs();
        int32_t queued = 0;
        WarmUp(queued);
        compiles = queued;
        return WarmWallSeconds() - start;
    }

    // Variants in memory over every shader and table.
    std::size_t VariantCount()
    {
        std::size_t count = 0;
        for (std::size_t each : VariantCounts())
            count += each;
        return count;
    }

    // Variants in memory of each shader, in the manager's order.
    std::vector<std::size_t> VariantCounts()
    {
        std::vector<std::size_t> counts;
        for (DX9::ShaderDX* shader : Shaders())
        {
            std::size_t count = 0;
            for (uint8_t model = 0; model < 4; ++model)
                for (uint8_t quality = 0; quality < 3; ++quality)
                    count += shader->GetVariantCount({model, quality});
            counts.push_back(count);
        }
        return counts;
    }

    // One frame of the flight: the camera a step further round the level, then the game's frame.
    // Answers whether a draw found its variant missing (created and queued for compiling).
    bool FlightFrame(int frame)
    {
        const float angle = float(frame) * 0.02f;
        camera->SetPosValue(Vector3{24.0f * std::cos(angle), 18.0f, 24.0f * std::sin(angle)});
        camera->Update();
        const std::vector<std::size_t> before = VariantCounts();
        renderer->Update();
        const std::vector<std::size_t> after = VariantCounts();
        bool missing = PendingShaderJobs().load() != 0;
        // Which shader the frame had to make a variant of: the warm-up's list lacks it.
        const std::vector<DX9::ShaderDX*> all = Shaders();
        for (std::size_t i = 0; i < after.size() && i < before.size() && i < all.size(); ++i)
            if (after[i] != before[i])
            {
                missing = true;
                std::fprintf(stderr, "Flight frame %d: a variant of %s missing\n", frame,
                             all[i]->GetName().c_str());
            }
        RunLoads();
        renderer->ProcessMainThreadCalls(true);
        Frame();
        return missing;
    }

    std::vector<Material*> levelMaterials;
    Config* config = nullptr;
    DX9::ShaderManagerDX* shaders = nullptr;
    GameCamera* camera = nullptr;
    int32_t lastColdCompiles = 0;
    int32_t loadedFromCache = 0;

private:
    std::vector<DX9::ShaderDX*> Shaders()
    {
        std::vector<DX9::ShaderDX*> list;
        for (std::size_t i = 0; i < shaders->GetResourceCount(); ++i)
            if (auto* shader = dynamic_cast<DX9::ShaderDX*>(shaders->GetResourceAt(i)))
                list.push_back(shader);
        return list;
    }

    // The main thread runs the builds as they arrive and otherwise rests, as the game's paced
    // frames do: spinning on the queue would take the processor time the workers compile with
    // (the process's threads share one scheduling group).
    void DrainShaderJobs()
    {
        while (PendingShaderJobs().load() != 0)
            if (renderer->ProcessMainThreadCalls(true) == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(kWarmIdleMicroseconds));
    }

    std::string BuildTerrain()
    {
        constexpr uint32_t side = kWarmCells + 1;
        constexpr float low = -8.0f;
        constexpr float high = 8.0f;
        const std::string error = Keystone::Bench::RunToolTerrain(BasePath(), "warm", side, low, high, [](float x, float z) { return 6.0f * std::sin(x * 0.15f) * std::cos(z * 0.12f); });
        if (!error.empty())
            return error;
        if (!scene->Save("warm"))
            return "the scene file was not saved";

        camera = Make<GameCamera>("GameCamera", "GameCam");
        PlacePictureCamera(camera, scene, game, 40.0f, Vector3{0.0f, 18.0f, -24.0f});

        map = Make<Map>("Map", "Level");
        map->Set("Size", SValue::FromVector2({float(kWarmCells), float(kWarmCells)}));
        map->Set("BlockSize", SValue::FromInt(16));
        for (auto [slot, name] : {std::pair{"Material", kWarmMaterials[0]}, std::pair{"WaterMaterial", kWarmMaterials[1]},
                                  std::pair{"GrassMaterial", kWarmMaterials[2]}})
        {
            Resource* material = Definition(name);
            if (material == nullptr)
                return std::string("no definition of ") + name;
            map->Set(slot, SValue::FromObject(material));
            levelMaterials.push_back(dynamic_cast<Material*>(material));
        }
        map->Set("EnableWater", SValue::FromBool(true));
        map->Set("WaterLevel", SValue::FromFloat(-3.0f));
        map->Set("GrassDensity", SValue::FromInt(2));
        map->Set("LightAngle", SValue::FromVector2({0.3f, 0.6f}));
        scene->AddObject(map);
        Settle();
        camera->Update();
        if (map->GetTerrain() == nullptr || !map->GetTerrain()->IsLoaded())
            return "the tool's terrain did not load";
        for (Material* material : levelMaterials)
            if (material == nullptr || !material->IsLoaded())
                return "a level material did not load";
        return {};
    }
};

WarmLevel* g_WarmLevel = nullptr;
std::string g_WarmError;

WarmLevel* Level(benchmark::State& state)
{
    if (g_WarmLevel == nullptr && g_WarmError.empty())
    {
        g_WarmLevel = new WarmLevel();
        g_WarmError = g_WarmLevel->Build();
    }
    if (!g_WarmError.empty())
    {
        state.SkipWithError(g_WarmError.c_str());
        return nullptr;
    }
    return g_WarmLevel;
}

void ColdWarmUp(benchmark::State& state)
{
    WarmLevel* level = Level(state);
    if (level == nullptr)
        return;
    KeystoneBench::MeasurePair(
        state, [level] { return level->ColdWarmUp(4); }, [level] { return level->ColdWarmUp(1); });
    state.counters["compiles"] = double(level->lastColdCompiles);
    state.counters["variants"] = double(level->VariantCount());
    state.SetLabel("demo level's materials, 4 workers against 1");
}
BENCHMARK(ColdWarmUp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(
    KeystoneBench::kMinRepetitions);

void CachedWarmUp(benchmark::State& state)
{
    WarmLevel* level = Level(state);
    if (level == nullptr)
        return;
    // The cache as a run leaves it: every variant of a full cold warm-up, written at its end.
    level->ColdWarmUp(4);
    level->shaders->SaveShaderCache();
    int32_t compiles = 0;
    for (auto _ : state)
    {
        level->DropVariants();
        state.SetIterationTime(level->CachedWarmUp(compiles));
        if (compiles != 0)
            state.SkipWithError(("compiles queued from the cache: " + std::to_string(compiles)).c_str());
    }
    state.counters["from_cache"] = double(level->loadedFromCache);
    state.counters["compiles"] = double(compiles);
    state.SetLabel("demo level's materials from the cache file");
}
BENCHMARK(CachedWarmUp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(
    KeystoneBench::kMinRepetitions);

// Not timed: the flight after the warm-up, failing the program when a frame misses a variant.
int FlyOverTheLevel()
{
    if (g_WarmLevel == nullptr || !g_WarmError.empty())
        return 0;
    WarmLevel& level = *g_WarmLevel;
    JobManager jobs;
    level.DropVariants();
    int32_t compiles = 0;
    level.WarmUp(compiles);
    int missing = 0;
    for (int frame = 0; frame < kWarmFlightFrames; ++frame)
        missing += level.FlightFrame(frame) ? 1 : 0;
    std::printf("Warm-up: %zu materials, %d compiles listed, %zu variants; flight of %d frames, %d with a missing "
                "variant (limit 0): %s\n",
                level.levelMaterials.size(), compiles, level.VariantCount(), kWarmFlightFrames, missing,
                missing == 0 ? "ok" : "MISSED");
    return missing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int status = KeystoneBench::RunAndReport(
        argc, argv,
        {.budgets = {{"Warm-up of the demo level's materials from the cache file", "CachedWarmUp", 100.0}},
         .counters = {{"Cold warm-up of the demo level's materials, 4 workers against 1", "ColdWarmUp", "ratio",
                       1.0 / 3.0}}});
    const int flight = FlyOverTheLevel();
    if (g_WarmLevel != nullptr)
        g_WarmLevel->Finish();
    delete g_WarmLevel;
    DX9::RendererDX::ResetDeviceFactory();
    return status != 0 ? status : flight;
}
