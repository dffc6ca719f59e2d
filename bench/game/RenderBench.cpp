// The game's post-process chain alone: bloom (six passes), depth of field (quality 4) and colour
// correction over a 180 x 180 picture, its main-thread processor time with the device calls
// recorded instead of executed (the chain's own share of the frame), beside a plain loop making
// the same number of full-screen passes (target, texture, quad) with no shaders or settings.
// Limit: the chain takes at most 0.3 ms (median).
#include <benchmark/benchmark.h>

#include "bench/support/BenchSupport.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/game/render/gl/PostChainScene.h"

using namespace Keystone;
using namespace Keystone::Test;

namespace
{

// The chain's draw count on the recording device, as the chain side measured it (the plain side
// runs after it and makes as many).
std::size_t g_ChainDraws = 15;

struct Chain
{
    PostChainScene chain;
    LitScene& scene = chain.scene;
    FiredPostProcess* post = nullptr;

    void Build()
    {
        chain.Start(KS_SOURCE_DIR, 180);
        post = chain.post;
        Config::Get()->Set("GfxQuality", SValue::FromInt(4));
        post->Set("EnableBloom", SValue::FromBool(true));
        post->Set("EnableColorCorrection", SValue::FromBool(true));
        post->Set("EnableDOF", SValue::FromBool(true));
        post->Set("BloomPasses", SValue::FromInt(6));
        // Warm-up frames load and compile what the chain draws with.
        chain.WarmUp();
    }

    void Run() { chain.RunChain(); }

    // The passes' bare cost: as many full-screen quads as the chain drew, each into one of its
    // targets reading another, then the last into the back buffer.
    void Plain(std::size_t passes)
    {
        Renderer* renderer = scene.renderer;
        const std::vector<RenderTexture*>& targets = chain.targets;
        for (std::size_t i = 0; i + 1 < passes; ++i)
        {
            renderer->SetRenderTarget(targets[i % targets.size()], 0, 0);
            renderer->SetTexture(0, targets[(i + 1) % targets.size()]);
            post->DrawQuad();
        }
        renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
        post->DrawQuad();
        renderer->ProcessMainThreadCalls(true);
    }
};

// One side on the recording device: each run's calls emptied outside the time, the side's draws
// of its last run returned.
template <class Side>
std::size_t MeasureRecorded(benchmark::State& state, const char* label, Side side)
{
    std::size_t draws = 0;
    UseRecordingDevice();
    {
        Chain chain;
        chain.Build();
        RecordingDevice* device = LastRecordingDevice();
        for (auto _ : state)
        {
            // The record of calls is the device's memory: emptied between runs, outside the time.
            state.PauseTiming();
            device->calls.clear();
            state.ResumeTiming();
            side(chain);
        }
        draws = device->With("DrawPrimitive").size();
        state.counters["draws"] = double(draws);
        state.SetLabel(label);
        chain.chain.Stop();
    }
    DX9::RendererDX::ResetDeviceFactory();
    return draws;
}

void PostChainRecorded(benchmark::State& state)
{
    const std::size_t draws = MeasureRecorded(state, "bloom 6 passes, depth of field, colour correction",
                                              [](Chain& chain) { chain.Run(); });
    // A chain that skipped its passes would look fast: bloom, depth of field and the final pass
    // draw at least ten full-screen quads.
    if (draws < 10)
        state.SkipWithError("the chain drew fewer passes than bloom, depth of field and colour correction");
    g_ChainDraws = draws;
}
BENCHMARK(PostChainRecorded)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(KeystoneBench::kMinRepetitions);

void PlainPassesRecorded(benchmark::State& state)
{
    MeasureRecorded(state, "the same number of full-screen passes, no shaders or settings",
                    [](Chain& chain) { chain.Plain(g_ChainDraws); });
}
BENCHMARK(PlainPassesRecorded)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.budgets = {{"the post-process chain, main-thread processor time", "PostChainRecorded", 0.3}}});
}
