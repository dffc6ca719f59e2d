// The demo mission inside the test's own process, on a copy of the shipped data, through the
// whole engine the game starts (its plugin set, the game renderer on the headless GL device):
// a designer's script line loads the mission, a frame of play is read back and saved,
// the player's Escape pauses, and the mission is won back to the menu by script kills. Beside
// it, the game's first frame at the menu (read back and saved), and a second game over the same
// user folder that finds the score and the settings the first one left. Kept out of the
// thread-sanitizer run: the GL driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"
#include "engine/physics/PhysicCharacter.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/scene/Camera.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "ui/vector/Containers.h"

namespace Keystone::Test
{
namespace
{

constexpr int kFrameLimit = 3000; // every wait below ends long before; a stuck one fails here

class DemoScenario : public DemoGameFixture
{
protected:
    DemoScenario() : DemoGameFixture(kFrameLimit) {}

    void PressKey(int32_t key) { SendKey(key, Platform::WindowEventType::KeyDown); }
    void ReleaseKey(int32_t key) { SendKey(key, Platform::WindowEventType::KeyUp); }
    void SendKey(int32_t key, Platform::WindowEventType type)
    {
        Input* input = Input::GetInstance();
        ASSERT_NE(input, nullptr);
        Platform::WindowEvent event;
        event.type = type;
        event.key = key;
        InputTestAccess::WindowHook(*input, event);
    }
};

TEST_F(DemoScenario, AScriptLoadsTheDemoThePlayerPausesAndKillsWinItBackToTheMenu)
{
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state));
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(renderer, nullptr);

    // As the designer's line loaded it: the hero in slot 0 with three lives, its model and pistol.
    PlayerSlot& slot = game->GetPlayerSlot(0);
    ASSERT_NE(slot.character, nullptr);
    EXPECT_EQ(slot.lives, 3);
    EXPECT_EQ(slot.character->GetCreatureType(), 96);
    EXPECT_NE(slot.character->Get("Model").AsObject(), nullptr);

    // Play through the game renderer: once the level's shaders are built (in the background, so
    // the first frames of play may draw nothing) the lit terrain fills the picture.
    std::vector<Rgba> pixels;
    auto lit = [&]
    {
        int count = 0;
        for (const Rgba& p : pixels)
            count += int(p.r) + int(p.g) + int(p.b) > 60 ? 1 : 0;
        return count;
    };
    int frame = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frame % 20 != 0)
                                 return false;
                             pixels = ReadBackBuffer(renderer, "demo/game-frame");
                             return lit() > int(pixels.size()) * 3 / 4;
                         }))
        << "the terrain stays dark or missing";
    const Gfx::SurfaceDesc desc = renderer->GetBackBufferSurface()->GetDesc();
    ASSERT_EQ(pixels.size(), size_t(desc.width) * desc.height);
    EXPECT_EQ(slot.character->Get("Health").ToFloat(), 200.0f);
    ASSERT_NE(game->GetGameCamera(), nullptr);

    // The following camera keeps the hero in the picture it drew: the middle of the hero's body
    // projects well inside it (the view once drifted 30 units along the hero's facing, following
    // the weapon's far aim point in place of the cursor's point on the ground).
    const Camera& camera = *game->GetGameCamera();
    const Vector3 feet = slot.character->GetPos();
    const Vector3 ndc =
        Matrix4TransformPoint(camera.GetViewProjectionMatrix(), Vector3{feet.x, feet.y + 1.0f, feet.z});
    EXPECT_LT(std::fabs(ndc.x), 0.8f) << "the hero is off the picture's side";
    EXPECT_LT(std::fabs(ndc.y), 0.8f) << "the hero is off the picture's top or bottom";
    EXPECT_GT(ndc.z, 0.0f);
    EXPECT_LT(ndc.z, 1.0f);

    // The arrow key bound to walking forwards (on any keyboard layout) walks the hero while held.
    ASSERT_TRUE(RunUntil(state, [&] { return !game->IsPaused(); }));
    const Vector3 before = slot.character->GetPos();
    PressKey(0x26);
    for (int held = 0; held < 30; ++held)
        state.root->Update();
    ReleaseKey(0x26);
    const Vector3 walked = slot.character->GetPos();
    const float dx = walked.x - before.x;
    const float dz = walked.z - before.z;
    EXPECT_GT(dx * dx + dz * dz, 0.5f * 0.5f) << "the hero stayed at " << before.x << ", " << before.z;
    state.root->Update();

    // Escape pauses the mission; the pause screen's "continue" takes it back.
    PressKey(0x1B);
    state.root->Update();
    ReleaseKey(0x1B);
    EXPECT_TRUE(game->IsPaused());
    game->SetPausedValue(false);

    // Script kills of every spawned creature (six walkers, six runners) finish both spawners and
    // complete the Kill objective. The Hold objective follows: it wakes the brutes' spawner (what
    // comes falls to the same kills) and the hero, back at the start, stands in its ring (the hold
    // shortened to two seconds here); the mission ends on the menu's mission-end page, the game
    // clock back at 0. Each creature wears its type's values as it falls.
    scripts->RunNow("DemoKills = 0 gSceneManager.Find('DemoHold').StayTime = 2", nullptr);
    std::map<int32_t, int> felledByType;
    std::map<int32_t, int> felledAtKillDone;
    int killsAtKillDone = -1;
    bool held = false;
    bool brutesWoken = false;
    int frames = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (game->GetState() == Game::GS_GAME)
                             {
                                 if (killsAtKillDone < 0 &&
                                     scripts->Eval("gSceneManager.Find('DemoKill').Completed", nullptr).ToBool())
                                 {
                                     killsAtKillDone = scripts->Eval("DemoKills", nullptr).ToInt();
                                     felledAtKillDone = felledByType;
                                     // Back to where the hero started, inside the ring (the walk
                                     // above went as far as the frames' length took it).
                                     Character* hero = slot.character;
                                     if (hero != nullptr)
                                     {
                                         hero->SetPosValue(before);
                                         if (auto* body = dynamic_cast<PhysicCharacterInstance*>(hero->GetPhysicBody()))
                                             body->SetPosition2D(Vector2{before.x, before.z});
                                     }
                                 }
                                 held = held || scripts->Eval("gSceneManager.Find('DemoHold').Completed", nullptr).ToBool();
                                 brutesWoken = brutesWoken ||
                                               scripts->Eval("gSceneManager.Find('DemoHold').Enabled and "
                                                             "gSceneManager.Find('DemoSpawnerC').Enabled",
                                                             nullptr)
                                                   .ToBool();
                             }
                             if (++frames % 30 == 0)
                             {
                                 {
                                     ScopedLock guard(game->GetActiveCharactersLock());
                                     for (Character* c : game->GetActiveCharactersLocked())
                                     {
                                         if (c->GetSpawner() == nullptr || c->IsDead() ||
                                             c->Get("Health").ToFloat() <= 0.0f)
                                             continue;
                                         const int32_t type = c->GetCreatureType();
                                         ++felledByType[type];
                                         // The type's pace, as the spawner's waves scale it (0.8 to 1.2).
                                         const float base = type == 6 ? 5.5f : type == 9 ? 1.8f : 2.5f;
                                         const float pace = c->Get("Speed").ToFloat() / base;
                                         EXPECT_GE(pace, 0.79f) << type;
                                         EXPECT_LE(pace, 1.21f) << type;
                                         EXPECT_NE(c->Get("Model").AsObject(), nullptr) << type;
                                     }
                                 }
                                 scripts->RunNow("gGame.CharactersRunScript('if this.GetSpawner() ~= nil and "
                                                 "this.Health > 0 then DemoKills = DemoKills + 1 this.Kill() end')",
                                                 nullptr);
                             }
                             return game->GetState() == Game::GS_MENU;
                         }));
    EXPECT_EQ(killsAtKillDone, 12);
    EXPECT_EQ(felledAtKillDone, (std::map<int32_t, int>{{5, 6}, {6, 6}}));
    EXPECT_TRUE(held);
    EXPECT_TRUE(brutesWoken) << "the Hold objective did not wake the brutes' spawner";
    EXPECT_LE(felledByType[9], 4);
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_MISSION_END);
    EXPECT_EQ(game->GetGameClock(), 0u);

    Quit(state);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
}

// The main page's colours (gui/flash/mainmenu.json): a button's face, the focused button's face
// and the white of the labels centred on them.
constexpr Rgba kMenuButtonFace{0x34, 0x58, 0x7f, 0xff};
constexpr Rgba kMenuButtonOver{0xe8, 0x9a, 0x28, 0xff};

bool MenuFrameNear(const Rgba& a, const Rgba& b, int tolerance)
{
    return std::abs(int(a.r) - int(b.r)) <= tolerance && std::abs(int(a.g) - int(b.g)) <= tolerance &&
           std::abs(int(a.b) - int(b.b)) <= tolerance;
}

// A button's face, or its white label drawn over it: the face, the white or a blend of the two (the
// label's smoothed edges), so that the label's letters count as the face they cover.
bool MenuFaceOrLabel(const Rgba& p)
{
    float t[3];
    const int channel[3] = {p.r, p.g, p.b};
    const int face[3] = {kMenuButtonFace.r, kMenuButtonFace.g, kMenuButtonFace.b};
    for (int c = 0; c < 3; ++c)
        t[c] = float(channel[c] - face[c]) / float(255 - face[c]);
    const float low = std::min({t[0], t[1], t[2]});
    const float high = std::max({t[0], t[1], t[2]});
    return low >= -0.05f && high <= 1.05f && high - low <= 0.08f;
}

TEST_F(DemoScenario, TheMenuClearsItsFirstFrameThenShowsTheMainPage)
{
    LogCapture log;
    EngineState state = StartEngine("-nosound");
    state.application->SetFrameCapEnabled(false);
    Game* game = Game::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(game, nullptr);
    ASSERT_NE(renderer, nullptr);
    // The game comes up at the menu: its first frame is a menu frame, the clear colour alone
    // (the page's shader variants are still being built in the background).
    ASSERT_EQ(game->GetState(), Game::GS_MENU);
    state.root->Update();
    ASSERT_EQ(game->GetState(), Game::GS_MENU);
    const std::vector<Rgba> first = ReadBackBuffer(renderer, "demo/menu-first-frame");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(std::count(first.begin(), first.end(), first[0]), std::ptrdiff_t(first.size()));

    // Then the main page fills the screen (its buttons, at least three quarters of their five
    // faces of 300 x 44 authored pixels with the labels over them, wherever the opening has brought
    // them; the focused one shows another face).
    std::vector<Rgba> pixels;
    float scale = 0.0f;
    Gfx::SurfaceDesc desc{};
    int frame = 0;
    auto faces = [&]
    {
        int count = 0;
        for (const Rgba& p : pixels)
            count += MenuFaceOrLabel(p) ? 1 : 0;
        return count;
    };
    const bool shown = RunUntil(state,
                                [&]
                                {
                                    if (++frame % 5 != 0)
                                        return false;
                                    pixels = ReadBackBuffer(renderer, "demo/menu-page");
                                    desc = renderer->GetBackBufferSurface()->GetDesc();
                                    scale = std::min(float(desc.width) / 1280.0f, float(desc.height) / 720.0f);
                                    return faces() > int(5 * 300 * 44 * 3 / 4 * scale * scale);
                                });
    ASSERT_TRUE(shown) << "the main page's buttons are missing: " << faces() << " face pixels";
    EXPECT_EQ(game->GetState(), Game::GS_MENU);
    // Two seconds on the page has opened: its buttons stand in their column.
    for (int settle = 0; settle < 120; ++settle)
        state.root->Update();
    pixels = ReadBackBuffer(renderer, "demo/menu-page");
    desc = renderer->GetBackBufferSurface()->GetDesc();
    ASSERT_EQ(pixels.size(), size_t(desc.width) * desc.height);

    // The page is authored at 1280 x 720 and drawn scaled to fit, centred.
    const float left = (float(desc.width) - 1280.0f * scale) * 0.5f;
    const float top = (float(desc.height) - 720.0f * scale) * 0.5f;
    auto at = [&](float x, float y)
    {
        const auto px = std::clamp(int(left + x * scale), 0, int(desc.width) - 1);
        const auto py = std::clamp(int(top + y * scale), 0, int(desc.height) - 1);
        return pixels[size_t(py) * desc.width + size_t(px)];
    };
    // Outside the page's panel (460 x 420 from (410, 260)) the menu's background shows: its
    // night sky above its sea, neither of them a button.
    EXPECT_NE(at(40.0f, 40.0f), at(40.0f, 680.0f));
    EXPECT_FALSE(MenuFrameNear(at(40.0f, 40.0f), kMenuButtonFace, 10)) << at(40.0f, 40.0f);
    EXPECT_FALSE(MenuFrameNear(at(1240.0f, 680.0f), kMenuButtonFace, 10)) << at(1240.0f, 680.0f);
    // The five buttons are centred at x 640, y 300 to 540, 60 apart; their labels are centred on
    // them, so the faces show bare at their left ends. The focused one ("PLAY_ONLINE" when the
    // online service runs, else "PLAY_OFFLINE") has the highlighted face, the last the plain one.
    GUIMainMenu* menu = game->GetGUI() != nullptr ? game->GetGUI()->GetMainMenu() : nullptr;
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->GetFocus(), nullptr);
    const float focusY = menu->GetFocus() == menu->GetTopPanel()->FindChild("PLAY_ONLINE") ? 300.0f : 360.0f;
    EXPECT_TRUE(MenuFrameNear(at(510.0f, focusY), kMenuButtonOver, 10)) << at(510.0f, focusY);
    EXPECT_TRUE(MenuFrameNear(at(510.0f, 540.0f), kMenuButtonFace, 10)) << at(510.0f, 540.0f);

    Quit(state);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
}

TEST_F(DemoScenario, ASecondGameFindsTheScoreAndSettingsTheFirstLeft)
{
    // The first game: a score recorded, settings changed at the menu and saved (as the options
    // page saves them), a linked script value among them; then it quits.
    {
        EngineState state = StartGame("-nosound");
        state.application->SetFrameCapEnabled(false);
        Game* game = Game::Get();
        ScriptManager* scripts = ScriptManager::Get();
        ASSERT_NE(game, nullptr);
        ASSERT_NE(scripts, nullptr);
        ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
        EXPECT_EQ(game->GetUserScore(), 0);
        game->SetUserScore(4321);
        scripts->RunNow("gConfig.GfxQuality = 2\n"
                        "gConfig.EnableGrass = false\n"
                        "gConfig.Language = 0\n"
                        "DemoMusicVolume = 0.25\n"
                        "gConfig.Link('DemoMusicVolume')\n"
                        "gConfig.Save()\n",
                        nullptr);
        Quit(state);
    }
    ScopedPluginTree::ResetGlobals();

    // The second game over the same user folder reads them back as it starts.
    LogCapture log;
    EngineState state = StartGame("-nosound");
    state.application->SetFrameCapEnabled(false);
    Game* game = Game::Get();
    Config* config = Config::Get();
    ScriptManager* scripts = ScriptManager::Get();
    ASSERT_NE(game, nullptr);
    ASSERT_NE(config, nullptr);
    ASSERT_NE(scripts, nullptr);
    EXPECT_EQ(game->GetUserScore(), 4321);
    EXPECT_EQ(config->GetGfxQuality(), 2);
    EXPECT_FALSE(config->GetEnableGrass());
    EXPECT_EQ(config->GetLanguage(), int32_t(Config::LANGUAGE_ENGLISH));
    ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
    EXPECT_EQ(scripts->Eval("DemoMusicVolume", nullptr).ToFloat(), 0.25f);
    EXPECT_EQ(scripts->Eval("gGame.GetLanguage()", nullptr).ToStdString(), "en");

    Quit(state);
    for (const std::string& line : log.Lines())
    {
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
        EXPECT_EQ(line.find("Cannot read userdata"), std::string::npos) << line;
    }
}

} // namespace
} // namespace Keystone::Test
