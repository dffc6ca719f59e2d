// The game GUI's in-play screens at 1920 x 1080 on the headless GL device (llvmpipe through EGL),
// drawn through the engine's renderer by the GUI as the running game draws them: the network
// game's four player panels (the local one large, with its weapon cards, ammunition and
// grenades), the in-game overlay with eight damage marks and both tints (cold and low health), 20
// health bars over enemies, and in the second case the objectives panel, the minimap with its
// screen-edge indicators, a notice and the chat. Against each, the same vertices in the same
// batches (texts included) recorded from one drawing and sent straight to the immediate renderer,
// both sides in every iteration.
//
// Limits, each case on its own: the panels, overlay and bars at most 0.6 ms of processor time a
// frame, the whole HUD at most 1.0 ms; each within 2 times its straight batches.
#include "bench/support/BenchHUDScene.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/GUIRenderHook.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "game/actors/Character.h"
#include "game/actors/Player.h"
#include "game/flow/Game.h"
#include "game/frontend/GUIChat.h"
#include "game/frontend/GUIGameActorHealth.h"
#include "game/frontend/GUIInGame.h"
#include "engine/kernel/Format.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/frontend/GUIMinimap.h"
#include "game/frontend/GUINotice.h"
#include "game/frontend/GUIObjectives.h"
#include "game/frontend/GUIPlayer.h"
#include "game/frontend/GameGUI.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIRect.h"

using namespace Keystone;

namespace
{

constexpr int kHUDWidth = 1920;
constexpr int kHUDHeight = 1080;
constexpr int kDamageMarks = 8;
constexpr int kHealthBars = 20;
constexpr double kPanelsLimitMs = 0.6;
constexpr double kWholeLimitMs = 1.0;
constexpr double kHUDRatioLimit = 2.0;

// The device back end, handing each draw to the recorder before the device makes it.
class HUDBenchRendererDX : public DX9::RendererDX
{
    KS_PLUGIN_CLASS(HUDBenchRendererDX, "Renderer")

public:
    void Draw(uint32_t vertexCount, uint32_t startVertex) override
    {
        recorder.Note(*this, vertexCount);
        DX9::RendererDX::Draw(vertexCount, startVertex);
    }

    KeystoneBench::BenchDrawRecorder recorder;
};

// The GUI's pass of each frame the renderer draws: what the side being measured puts there.
std::function<void()> g_HUDPass;
void RunHUDPass()
{
    if (g_HUDPass)
        g_HUDPass();
}

class HUDWorld
{
public:
    explicit HUDWorld(bool whole)
        : m_Scene("hud",
                  [this](Plugins* root)
                  {
                      CreatePlugin<Renderer>(root);
                      m_Renderer = CreatePlugin<HUDBenchRendererDX>(root);
                      CreatePlugin<Resource>(root);
                      CreatePlugin<ResourceInstance>(root);
                      CreatePlugin<Input>(root);
                      m_GUI = CreatePlugin<GUI>(root);
                      CreatePlugin<TextureImage>(root);
                      CreatePlugin<ImageBlitter>(root);
                      CreatePlugin<ImageManager>(root);
                      TextureManager* textures = CreatePlugin<TextureManager>(root);
                      CreatePlugin<DX9::TextureDX>(textures);
                      CreatePlugin<DX9::DynamicTextureDX>(textures);
                      CreatePlugin<FontManager>(root);
                  })
    {
        // The HUD's images as the game ships them.
        namespace fs = std::filesystem;
        fs::copy(fs::path(KS_DATA_DIR) / "base" / "gui", fs::path(m_Scene.BaseFolder()) / "gui",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        m_Scene.SetNetworkGame(true);
        m_Scene.Build(kHUDWidth, kHUDHeight,
                      [this]
                      {
                          m_Renderer->SetAppliedWindowState(kHUDWidth, kHUDHeight, 0, false);
                          m_Renderer->SetVSync(false);
                          m_Renderer->CreateDevice();
                          m_Renderer->ProcessMainThreadCalls(true);
                      });
        if (!m_Renderer->IsDeviceReady())
        {
            m_Error = "no headless device";
            return;
        }
        Game* game = m_Scene.GetGame();
        m_GameGUI = game->GetGUI();
        // The world entered play without the state change's other steps (no level to load): the
        // game GUI hangs the in-play screens as that change has it do.
        if (m_GameGUI != nullptr && m_GameGUI->GetGameState() != Game::GS_GAME)
            m_GameGUI->OnGameStateChanged(Game::GS_GAME);
        if (m_GameGUI == nullptr || m_GameGUI->GetGameState() != Game::GS_GAME)
        {
            m_Error = "the game GUI is not showing the game's screens";
            return;
        }
        // The local player hurt and cold: both tints of the overlay show.
        if (Player* local = m_Scene.LocalPlayer())
        {
            local->SetHealth(15.0f, 100.0f);
            local->SetBodyHeat(40.0f);
        }
        // Health bars over the first 20 enemies, in rows across the screen.
        m_Bars = new GUIBase("Health bars");
        m_Bars->m_Size = Vector2{float(kHUDWidth), float(kHUDHeight)};
        m_GUI->GetRoot()->AddChild(m_Bars);
        for (int i = 0; i < kHealthBars; ++i)
        {
            auto* bar = new GUIGameActorHealth(m_Scene.Enemies()[std::size_t(i)], 128.0f, "");
            bar->m_Position = Vector2{300.0f + float(i % 5) * 280.0f, 300.0f + float(i / 5) * 120.0f};
            m_Bars->AddChild(bar);
            m_BarList.push_back(bar);
        }
        m_GameGUI->ShowNotice("Reach the gate before the storm", 1e6f, 0, false);
        if (GUIChat* chat = m_GameGUI->GetChat())
            for (const char* line : {"Player 2: left flank is clear", "Player 3: need ammo here",
                                     "Player 4: boss incoming", "Player 2: on my way"})
                chat->SubmitLine(line, false);
        if (!whole)
            for (GUIBase* screen : {static_cast<GUIBase*>(m_GameGUI->GetMinimap()),
                                    static_cast<GUIBase*>(m_GameGUI->GetObjectives()),
                                    static_cast<GUIBase*>(m_GameGUI->GetNotice()),
                                    static_cast<GUIBase*>(m_GameGUI->GetChat())})
                if (screen != nullptr)
                    screen->m_Visible = false;
        m_PreviousHook = GetGUIRenderHook();
        SetGUIRenderHook(&RunHUDPass);
        // Frames until the images, the fonts' glyph pages and the weapon cards' pictures are in.
        for (int frame = 0; frame < 400; ++frame)
        {
            Ours();
            Settle();
            if (frame > 60 && m_Scene.Loader()->IsLoadingFinished())
                break;
        }
        // The scene the limits are for: the objectives panel with its clock and four counter
        // rows, six markers on the minimap.
        if (whole)
        {
            const ObjectiveDisplayInfo info = GUIObjectives::Describe();
            int32_t markers = 0;
            if (ObjectiveSystem* objectives = ObjectiveSystem::Get())
                for (int32_t i = 0; i < objectives->GetActiveObjectiveCount(); ++i)
                    if (Objective* objective = objectives->GetActiveObjective(i))
                        markers += objective->GetMarkerCount();
            if (info.Timer <= -1.0f || info.RemainingByType.size() != 4 || !info.ShowCounters || markers != 6)
            {
                m_Error = Format("the HUD scene is not the one measured: timer %.1f, %d counter rows, %d markers",
                                 double(info.Timer), int(info.RemainingByType.size()), int(markers));
                return;
            }
        }
        // One drawing recorded for the straight side.
        m_Renderer->recorder.SetRecording(true);
        Ours();
        m_Renderer->recorder.SetRecording(false);
        m_Renderer->ProcessMainThreadCalls(true);
    }

    ~HUDWorld()
    {
        g_HUDPass = nullptr;
        if (m_PreviousHook != nullptr || GetGUIRenderHook() == &RunHUDPass)
            SetGUIRenderHook(m_PreviousHook);
    }

    const std::string& Error() const { return m_Error; }

    // Our side: one frame of the renderer whose GUI pass draws the HUD (the GUI's own pass with
    // the bars); the seconds of the pass, the draws it made.
    double Ours(int* draws = nullptr)
    {
        // The game's step before the draw: eight fresh marks (each lasts half a second), the
        // game GUI's and the GUI's layout.
        if (GUIInGame* overlay = m_GameGUI->GetInGame())
        {
            overlay->Reset();
            for (int i = 0; i < kDamageMarks; ++i)
                overlay->ShowDamageMark(float(i) * 0.785f, 0.5f);
        }
        m_GameGUI->Update();
        m_GUI->Update();
        double spent = 0.0;
        int made = 0;
        g_HUDPass = [&]
        {
            const int before = m_Renderer->recorder.Draws();
            const double start = KeystoneBench::ThreadSeconds();
            m_GUI->Render();
            spent = KeystoneBench::ThreadSeconds() - start;
            made = m_Renderer->recorder.Draws() - before;
        };
        m_Renderer->Update();
        g_HUDPass = nullptr;
        if (draws != nullptr)
            *draws = made;
        return spent;
    }

    // The straight side: the recorded batches with the GUI pass's render state.
    double Straight(int* draws = nullptr)
    {
        double spent = 0.0;
        int made = 0;
        g_HUDPass = [&]
        {
            const int before = m_Renderer->recorder.Draws();
            const double start = KeystoneBench::ThreadSeconds();
            m_Renderer->SetDepthWrite(true);
            m_Renderer->SetDepthFunc(CMP_ALWAYS);
            m_Renderer->SetBlendMode(kBlendBlend);
            m_Renderer->SetMatrix(0, Matrix4::Identity());
            m_Renderer->SetCullMode(0);
            m_Renderer->SetScreenSpace2D(true);
            m_Renderer->SetMultisample(false);
            m_Renderer->recorder.Replay(*m_Renderer);
            m_Renderer->SetMultisample(true);
            m_Renderer->SetScreenSpace2D(false);
            m_Renderer->SetDepthFunc(CMP_LESSEQUAL);
            spent = KeystoneBench::ThreadSeconds() - start;
            made = m_Renderer->recorder.Draws() - before;
        };
        m_Renderer->Update();
        g_HUDPass = nullptr;
        if (draws != nullptr)
            *draws = made;
        return spent;
    }

    // What the last drawing showed: panels drawn, weapon cards, marks left to draw, tints, bars.
    int PanelsDrawn() const
    {
        int drawn = 0;
        for (int i = 0; i < GameGUI::kPlayerHudCount; ++i)
            drawn += m_GameGUI->GetPlayerHud(i)->GetShown().drawn ? 1 : 0;
        return drawn;
    }
    int Cards() const
    {
        int cards = 0;
        for (int i = 0; i < GameGUI::kPlayerHudCount; ++i)
            cards += m_GameGUI->GetPlayerHud(i)->GetShown().cards;
        return cards;
    }
    float Frost() const { return m_GameGUI->GetInGame()->GetFrostAlpha(); }
    float Tint() const { return m_GameGUI->GetInGame()->GetTintAlpha(); }
    int Tints() const
    {
        const GUIInGame* overlay = m_GameGUI->GetInGame();
        return (overlay->GetFrostAlpha() > 0.0f ? 1 : 0) + (overlay->GetTintAlpha() > 0.0f ? 1 : 0);
    }
    int BarsDrawn() const
    {
        int drawn = 0;
        for (const GUIGameActorHealth* bar : m_BarList)
            drawn += bar->GetDrawnFraction() >= 0.0f ? 1 : 0;
        return drawn;
    }
    std::size_t RecordedVertices() const { return m_Renderer->recorder.Vertices(); }
    std::size_t RecordedBatches() const { return m_Renderer->recorder.Batches(); }
    uint64_t DeviceDraws() const { return m_Renderer->GetDeviceDrawCount(); }

private:
    // Runs what the loader and the device queued (images, glyph pages).
    void Settle()
    {
        if (FontManager* fonts = FontManager::Get())
            for (const char* name : FontManager::kBuiltinNames)
                if (Font* font = fonts->FindFont(name))
                {
                    font->LoadIfNeeded();
                    font->Touch();
                    font->Update();
                }
        m_Scene.Loader()->Update();
        if (ResourceManager* textures = TextureManager::Get())
            textures->Update();
        m_Renderer->ProcessMainThreadCalls(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    HUDBenchRendererDX* m_Renderer = nullptr;
    GUI* m_GUI = nullptr;
    KeystoneBench::BenchHUDScene m_Scene;
    GameGUI* m_GameGUI = nullptr;
    GUIBase* m_Bars = nullptr;
    std::vector<GUIGameActorHealth*> m_BarList;
    GUIRenderHook m_PreviousHook = nullptr;
    std::string m_Error;
};

void MeasureHUD(benchmark::State& state, bool whole)
{
    HUDWorld world(whole);
    if (!world.Error().empty())
    {
        state.SkipWithError(world.Error().c_str());
        return;
    }
    int ours = 0;
    int straight = 0;
    const uint64_t deviceBefore = world.DeviceDraws();
    KeystoneBench::MeasurePair(
        state, [&] { return world.Ours(&ours); }, [&] { return world.Straight(&straight); });
    state.counters[KeystoneBench::kOursWork] = double(ours);
    state.counters[KeystoneBench::kBaselineWork] = double(straight);
    state.counters["draws"] = double(ours);
    state.counters["device_draws"] = double(world.DeviceDraws() - deviceBefore) / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["vertices"] = double(world.RecordedVertices());
    state.counters["batches"] = double(world.RecordedBatches());
    state.counters["panels"] = double(world.PanelsDrawn());
    state.counters["cards"] = double(world.Cards());
    state.counters["tints"] = double(world.Tints());
    state.counters["bars"] = double(world.BarsDrawn());
    if (world.PanelsDrawn() != 4 || world.Tints() != 2 || world.BarsDrawn() != kHealthBars)
    {
        const std::string shown = "the HUD drew less than its scene: " + std::to_string(world.PanelsDrawn()) +
                                  " panels, " + std::to_string(world.Frost()) + " frost, " + std::to_string(world.Tint()) + " tint, " +
                                  std::to_string(world.BarsDrawn()) + " bars";
        state.SkipWithError(shown.c_str());
    }
}

void BM_HUDPanelsOverlayBars(benchmark::State& state)
{
    MeasureHUD(state, false);
}
void BM_HUDWhole(benchmark::State& state)
{
    MeasureHUD(state, true);
}

BENCHMARK(BM_HUDPanelsOverlayBars)->Unit(benchmark::kMicrosecond)->Repetitions(KeystoneBench::kMinRepetitions)->MinTime(0.2)->UseManualTime();
BENCHMARK(BM_HUDWhole)->Unit(benchmark::kMicrosecond)->Repetitions(KeystoneBench::kMinRepetitions)->MinTime(0.2)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    // The time limits read the median frame of each repetition (processor time of the drawing
    // thread), the median over the repetitions; the 95th percentile and the worst frame are in the
    // table beside it.
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"panels, overlay and bars / the same batches sent straight", "BM_HUDPanelsOverlayBars", "ratio",
                       kHUDRatioLimit},
                      {"the whole HUD / the same batches sent straight", "BM_HUDWhole", "ratio", kHUDRatioLimit},
                      {"4 panels, overlay (8 marks, 2 tints), 20 bars at 1920 x 1080, median frame",
                       "BM_HUDPanelsOverlayBars", "median_ms", kPanelsLimitMs, "ms"},
                      {"the whole HUD at 1920 x 1080, median frame", "BM_HUDWhole", "median_ms", kWholeLimitMs, "ms"}}});
}
