// Lights: the light selection of 1,000 renderables against 1,024 attached lights (one frame's
// worth of SelectLights calls, reported in microseconds a frame), and the frame time of the lit
// test scene on the headless device with and without the sun's shadow pass (one frame of each in
// every iteration, reported as a ratio).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "tests/engine/render/MaterialTestSupport.h"
#include "tests/engine/render/lit/LitScene.h"

using namespace Keystone;
using namespace Keystone::Test;

namespace
{

constexpr int kLights = 1024;
constexpr int kRenderables = 1000;

// 1,024 lights (a few directional, the rest point, spot and fill lights of range 20) and 1,000
// two-unit boxes, scattered over a 400 x 400 area.
class SelectionWorld
{
public:
    SelectionWorld()
    {
        m_Tree = std::make_unique<ScopedPluginTree>();
        m_Lights = m_Tree->Create<LightManager>();
        m_Tree->Create<SceneHost>();
        m_Tree->Start();
        std::mt19937 random(7);
        std::uniform_real_distribution<float> place(-200.0f, 200.0f);
        const char* const names[4] = {"directional", "point", "spot", "fill"};
        Light* masters[4] = {};
        for (int type = 0; type < 4; ++type)
        {
            masters[type] = dynamic_cast<Light*>(m_Lights->CreateResource("Light", names[type]));
            masters[type]->Set("Type", SValue::FromInt(type));
        }
        for (int i = 0; i < kLights; ++i)
        {
            const int type = i < 4 ? LIGHT_DIRECTIONAL : 1 + i % 3;
            auto* host = static_cast<SceneHost*>(m_Tree->Root()->FindChild("SceneHost")->Create());
            Matrix4SetTranslation(host->world, {place(random), place(random) * 0.05f, place(random)});
            host->Attach(masters[type]);
            m_Hosts.push_back(host);
        }
        for (int i = 0; i < kRenderables; ++i)
        {
            const Vector3 centre{place(random), 0.0f, place(random)};
            m_Boxes.push_back(std::make_unique<BoxRenderable>(centre - Vector3{1, 1, 1}, centre + Vector3{1, 1, 1}));
        }
    }
    ~SelectionWorld()
    {
        for (SceneHost* host : m_Hosts)
            host->Remove();
        m_Tree->Stop();
    }

    // One frame: every renderable asks for its lights; the number of lights handed out.
    std::size_t Frame()
    {
        std::size_t selected = 0;
        for (auto& box : m_Boxes)
        {
            m_Lights->SelectLights(box.get());
            selected += m_Lights->GetSelectedCount();
        }
        return selected;
    }

private:
    std::unique_ptr<ScopedPluginTree> m_Tree;
    LightManager* m_Lights = nullptr;
    std::vector<SceneHost*> m_Hosts;
    std::vector<std::unique_ptr<BoxRenderable>> m_Boxes;
};

void SelectLightsFor1000Renderables(benchmark::State& state)
{
    SelectionWorld world;
    std::size_t selected = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(selected = world.Frame());
    state.counters["lights_per_renderable"] = static_cast<double>(selected) / kRenderables;
    state.SetLabel("one frame of 1,000 selections against 1,024 lights");
}
BENCHMARK(SelectLightsFor1000Renderables)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The lit scene's frames with and without the shadow pass, one of each in every iteration (see
// MeasurePair), in the same scene: the shadow pass is decided frame by frame (a frame without it
// clears the sun's shadow), and both kinds of frame are warmed up first. Each frame is finished by
// reading the back buffer back, so that the device's work is inside the measurement; it is timed
// on the wall clock, since the device may work on threads of its own. Each side counts its frames.
void LitSceneFrameShadowsVsNone(benchmark::State& state)
{
    LitScene scene;
    scene.Start();
    scene.WarmUp(true);
    scene.WarmUp(false);
    Gfx::Device* device = scene.renderer->GetDevice();
    Gfx::Surface* back = scene.renderer->GetBackBufferSurface();
    const Gfx::SurfaceDesc desc = back->GetDesc();
    std::unique_ptr<Gfx::Surface> plain;
    device->CreateOffscreenPlainSurface(desc.width, desc.height, Gfx::Format::A8R8G8B8, plain);
    double shadowed = 0.0, unshadowed = 0.0;
    auto frame = [&](bool shadows, double& frames)
    {
        const auto start = std::chrono::steady_clock::now();
        scene.Frame(shadows);
        device->GetRenderTargetData(back, plain.get());
        frames += 1.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    KeystoneBench::MeasurePair(
        state, [&] { return frame(true, shadowed); }, [&] { return frame(false, unshadowed); });
    state.counters[KeystoneBench::kOursWork] = shadowed;
    state.counters[KeystoneBench::kBaselineWork] = unshadowed;
    scene.Stop();
}
BENCHMARK(LitSceneFrameShadowsVsNone)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.3)
    ->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"lit scene frame with the shadow pass against without it", "LitSceneFrameShadowsVsNone",
                       "ratio", 3.0}}});
}
