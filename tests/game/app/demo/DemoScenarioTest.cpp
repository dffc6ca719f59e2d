// The demo mission inside the test's own process, on a copy of the shipped data, through the
// whole engine the game starts (its plugin set, the game renderer on the headless GL device):
// a designer's script line loads the mission, a frame of play is read back and saved,
// the player's Escape pauses, and the mission is won back to the menu by script kills. Kept out
// of the thread-sanitizer run: the GL driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/scene/Camera.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

constexpr int kFrameLimit = 3000; // every wait below ends long before; a stuck one fails here

class DemoScenario : public DemoGameFixture
{
protected:
    DemoScenario() : DemoGameFixture(kFrameLimit) {}

    void PressKey(int32_t key)
    {
        Input* input = Input::GetInstance();
        ASSERT_NE(input, nullptr);
        Platform::WindowEvent event;
        event.type = Platform::WindowEventType::KeyDown;
        event.key = key;
        InputTestAccess::WindowHook(*input, event);
    }
};

TEST_F(DemoScenario, AScriptLoadsTheDemoThePlayerPausesAndKillsWinItBackToTheMenu)
{
    LogCapture log;
    EngineState state = StartEngine("-nosound");
    state.application->SetFrameCapEnabled(false);
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(game, nullptr);
    ASSERT_NE(scripts, nullptr);
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
    EXPECT_EQ(game->GetState(), Game::GS_MENU);

    // As a designer's line loads it: the hero in slot 0 with three lives, its model and pistol.
    scripts->RunNow("gGame.Load('demo')", nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_GAME; }));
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

    // Escape pauses the mission; the pause screen's "continue" takes it back.
    ASSERT_TRUE(RunUntil(state, [&] { return !game->IsPaused(); }));
    PressKey(0x1B);
    state.root->Update();
    EXPECT_TRUE(game->IsPaused());
    game->SetPausedValue(false);

    // Script kills of every spawned walker finish both spawners and win the Kill objective: the
    // mission ends on the menu's mission-end page, the game clock back at 0.
    scripts->RunNow("DemoKills = 0", nullptr);
    int frames = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frames % 30 == 0)
                                 scripts->RunNow("gGame.CharactersRunScript('if this.GetSpawner() ~= nil and "
                                                 "this.Health > 0 then DemoKills = DemoKills + 1 this.Kill() end')",
                                                 nullptr);
                             return game->GetState() == Game::GS_MENU;
                         }));
    EXPECT_EQ(scripts->Eval("DemoKills", nullptr).ToInt(), 12);
    EXPECT_EQ(GameGUI::Get().GetMenuState(), GameGUI::MMS_MISSION_END);
    EXPECT_EQ(game->GetGameClock(), 0u);

    state.application->RequestQuit();
    RunMainLoop(state.root, state.application);
    ShutdownEngine(state.root, false);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
}

} // namespace
} // namespace Keystone::Test
