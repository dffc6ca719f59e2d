// The game's post-process chain alone: bloom (six passes), depth of field (quality 4) and colour
// correction over a 180 x 180 picture. On the headless device (llvmpipe sets up and bins every
// draw on the calling thread) it is shown beside the same number of bare target switches and
// clears; the limit reads the chain's own share: its main-thread processor time with the device
// calls recorded instead of executed, at most 0.3 ms (median).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/support/BenchSupport.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "game/flow/Config.h"
#include "game/render/FiredPostProcess.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/engine/render/lit/LitScene.h"

using namespace Keystone;
using namespace Keystone::Test;

namespace
{

constexpr const char* kTargets[] = {"PP/RT",     "PP/CC",         "PP/Bloom",      "PP/Blur0",
                                    "PP/Blur1",  "PP/ColorDepth", "PP/ColorDepth2", "PP/ColorDepth3"};

struct Chain
{
    LitScene scene;
    FiredPostProcess* post = nullptr;
    std::vector<RenderTexture*> targets;

    void Build()
    {
        scene.addPlugins = [](Plugins* root)
        {
            CreatePlugin<PostProcess>(root);
            CreatePlugin<FiredPostProcess>(root);
            CreatePlugin<Config>(root);
            PluginNode* textures = Plugins::Get(TextureManager::ClassKey);
            CreatePlugin<DX9::ColorTextureDX>(textures);
            CreatePlugin<DX9::DynamicTextureDX>(textures);
        };
        scene.Start(180);
        // The chain's shaders as the base folder ships them, in the scene's own base folder.
        const std::filesystem::path shaders = std::filesystem::current_path() / "base" / "shaders" / "PP";
        std::filesystem::create_directories(shaders);
        for (const char* name : {"HDR", "CC", "DOF", "AO", "Comparison"})
            std::filesystem::copy_file(std::string(KS_SOURCE_DIR) + "/data/base/shaders/PP/" + name + ".cgfx",
                                       shaders / (std::string(name) + ".cgfx"),
                                       std::filesystem::copy_options::overwrite_existing);
        for (const char* name : kTargets)
        {
            auto* target = scene.Make<DX9::RenderTextureDX>(scene.textures, "RenderTexture", name);
            target->Set("SizeType", SValue::FromInt(1));
            const bool half = std::string(name).find("Blur") != std::string::npos ||
                              std::string(name).find("ColorDepth2") != std::string::npos ||
                              std::string(name).find("ColorDepth3") != std::string::npos;
            target->Set("Width", SValue::FromFloat(half ? 0.5f : 1.0f));
            target->Set("Height", SValue::FromFloat(half ? 0.5f : 1.0f));
            target->Set("Format", SValue::FromInt(std::string(name).find("ColorDepth") != std::string::npos
                                                      ? RTF_Float_32
                                                      : RTF_Color));
            scene.Load(target);
            targets.push_back(target);
        }
        auto* depth = scene.Make<DX9::RenderTextureDX>(scene.textures, "RenderTexture", "PP/Depth");
        depth->Set("SizeType", SValue::FromInt(1));
        depth->Set("Format", SValue::FromInt(RTF_DepthStencil));
        scene.Load(depth);

        Config::Get()->Set("GfxQuality", SValue::FromInt(4));
        post = FiredPostProcess::Get();
        post->Set("EnableBloom", SValue::FromBool(true));
        post->Set("EnableColorCorrection", SValue::FromBool(true));
        post->Set("EnableDOF", SValue::FromBool(true));
        post->Set("BloomPasses", SValue::FromInt(6));
        // Warm-up frames load and compile what the chain draws with.
        for (int i = 0; i < 8; ++i)
        {
            scene.Frame(false);
            Run();
        }
    }

    void Run()
    {
        post->Resolve();
        post->Render();
        scene.renderer->ProcessMainThreadCalls(true);
    }

    // The passes' bare cost: each of the chain's targets made current and cleared, then the back
    // buffer, as often as the chain switches.
    void Plain()
    {
        Renderer* renderer = scene.renderer;
        for (int pass = 0; pass < 2; ++pass)
            for (RenderTexture* target : targets)
            {
                renderer->SetRenderTarget(target, 0, 0);
                renderer->ClearTarget(0);
            }
        renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
        renderer->ProcessMainThreadCalls(true);
    }
};

void PostChain(benchmark::State& state)
{
    Chain chain;
    chain.Build();
    for (auto _ : state)
        chain.Run();
    state.SetLabel("bloom 6 passes, depth of field, colour correction at 320 x 180");
    chain.scene.Stop();
}
BENCHMARK(PostChain)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(KeystoneBench::kMinRepetitions);

void PostChainRecorded(benchmark::State& state)
{
    UseRecordingDevice();
    {
        Chain chain;
        chain.Build();
        RecordingDevice* device = LastRecordingDevice();
        std::size_t draws = 0;
        for (auto _ : state)
        {
            // The record of calls is the device's memory: emptied between runs, outside the time.
            state.PauseTiming();
            device->calls.clear();
            state.ResumeTiming();
            chain.Run();
            draws = device->With("DrawPrimitive").size();
        }
        // A chain that skipped its passes would look fast: bloom, depth of field and the final
        // pass draw at least ten full-screen quads.
        if (draws < 10)
            state.SkipWithError("the chain drew fewer passes than bloom, depth of field and colour correction");
        state.counters["draws"] = double(draws);
        state.SetLabel("the same chain, device calls recorded: the chain's own main-thread time");
        chain.scene.Stop();
    }
    DX9::RendererDX::ResetDeviceFactory();
}
BENCHMARK(PostChainRecorded)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(KeystoneBench::kMinRepetitions);

void PlainTargetSwitches(benchmark::State& state)
{
    Chain chain;
    chain.Build();
    for (auto _ : state)
        chain.Plain();
    state.SetLabel("the same number of target switches and clears, no shaders");
    chain.scene.Stop();
}
BENCHMARK(PlainTargetSwitches)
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
