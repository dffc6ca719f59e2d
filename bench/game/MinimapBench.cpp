// One frame of the minimap at 1920 x 1080 with its screen-edge indicators: the map picture, 60
// pickups, 40 survival enemies, four players and the six markers of the running objectives (the
// props to destroy or protect; the Kill's creatures are not out yet), then nine indicators over
// the screen (three teammates and the six props, these with health bars). Against it, the same vertices in the same batches sent straight to the
// immediate renderer (recorded from one drawing of the panel), on the API-free renderer.
//
// Limits: at most 1.0 ms of processor time a frame; within 2 times the straight batches; the
// icons in one draw and the indicators in three (a draw count per frame, checked as counters).
#include "bench/support/BenchHUDScene.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/Renderer.h"
#include "engine/render/texture/TextureResources.h"
#include "game/frontend/GUIMinimap.h"

using namespace Keystone;

namespace
{

constexpr double kFrameLimitMs = 1.0;
constexpr double kRatioLimit = 2.0;

// The API-free renderer, handing each draw to the recorder (the straight side replays what it
// noted of one drawing).
class MinimapBenchRenderer : public Renderer
{
    KS_PLUGIN_CLASS(MinimapBenchRenderer, "Renderer")

public:
    void Draw(uint32_t vertexCount, uint32_t) override { recorder.Note(*this, vertexCount); }

    KeystoneBench::BenchDrawRecorder recorder;
};

class MinimapWorld
{
public:
    MinimapWorld()
        : m_Scene("minimap",
                  [this](Plugins* root)
                  {
                      CreatePlugin<Renderer>(root);
                      m_Renderer = CreatePlugin<MinimapBenchRenderer>(root);
                      // Textures by name (the map's picture, the panel's frame and icons; their files
                      // are not there, so the quads go untextured, as on a device that has not loaded
                      // them yet).
                      CreatePlugin<Texture>(CreatePlugin<TextureManager>(root));
                  })
    {
        m_Scene.Build(1920, 1080);
        m_Screen = new GUIScreen("Screen");
        auto* area = new GUIBase("Game GUI");
        area->m_Size = Vector2{1920.0f, 1080.0f};
        m_Screen->AddChild(area);
        m_Panel = new GUIMinimap("Minimap");
        area->AddChild(m_Panel);
        m_Screen->Update();

        // One drawing recorded for the straight side.
        m_Renderer->recorder.SetRecording(true);
        m_Panel->Draw();
        m_Renderer->recorder.SetRecording(false);
    }

    ~MinimapWorld() { delete m_Screen; }

    // The panel's frame; the draws it made.
    int Frame()
    {
        const int before = m_Renderer->recorder.Draws();
        m_Panel->Draw();
        return m_Renderer->recorder.Draws() - before;
    }

    // The recorded batches sent straight to the immediate renderer; the draws made.
    int Straight()
    {
        const int before = m_Renderer->recorder.Draws();
        m_Renderer->recorder.Replay(*m_Renderer);
        return m_Renderer->recorder.Draws() - before;
    }

    std::size_t RecordedVertices() const { return m_Renderer->recorder.Vertices(); }
    std::size_t RecordedBatches() const { return m_Renderer->recorder.Batches(); }

private:
    MinimapBenchRenderer* m_Renderer = nullptr;
    KeystoneBench::BenchHUDScene m_Scene;
    GUIScreen* m_Screen = nullptr;
    GUIMinimap* m_Panel = nullptr;
};

void BM_MinimapFrame(benchmark::State& state)
{
    MinimapWorld world;
    int ours = 0;
    int straight = 0;
    KeystoneBench::MeasurePair(
        state, [&] { ours = world.Frame(); }, [&] { straight = world.Straight(); });
    state.counters[KeystoneBench::kOursWork] = double(ours);
    state.counters[KeystoneBench::kBaselineWork] = double(straight);
    state.counters["draws"] = double(ours);
    state.counters["vertices"] = double(world.RecordedVertices());
    state.counters["batches"] = double(world.RecordedBatches());
}

BENCHMARK(BM_MinimapFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    // Draws a frame: the map strip, the icons, the indicators' icons, arrows and bars, the frame.
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"minimap and indicators / the same batches sent straight", "BM_MinimapFrame", "ratio",
                       kRatioLimit},
                      {"draws a frame (strip, icons, 3 indicator batches, frame)", "BM_MinimapFrame", "draws", 6.0,
                       "draws"}},
         .frames = {{"minimap and 9 indicators at 1920 x 1080", "BM_MinimapFrame", kFrameLimitMs}}});
}
