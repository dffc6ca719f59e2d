// The game GUI over the demo mission as a designer's scripts drive it, inside the test's process on
// a copy of the shipped data: a line loads the mission, the level's script slows the game to half
// speed, pausing freezes the game clock and unpausing brings the half speed back, a creature's hit
// from behind the hero marks the bottom of the view, and a language switched by script gives the
// next loading screen its texts. Kept out of the thread-sanitizer run: the GL driver's own threads
// are not instrumented.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/kernel/Application.h"
#include "engine/script/ScriptManager.h"
#include "game/flow/Game.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GUILoading.h"
#include "game/frontend/GameGUI.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

class DemoGUIScenario : public DemoGameFixture
{
protected:
    DemoGUIScenario() : DemoGameFixture(4000) {} // every wait ends long before; a stuck one fails here
};

TEST_F(DemoGUIScenario, ScriptsSlowPauseHitAndSwitchTheLanguageOfTheNextLoadingScreen)
{
    // The Polish mission texts, the test's own.
    std::ofstream(folder.Path() / "base" / "loc" / "map_list_po.script")
        << "MapTexts = {\n  [1] = 'Dolina',\n  [2] = 'Dolina z woda w zakolu.',\n  [3] = 'Wytrwaj.',\n}\n";
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state)); // "gGame.Load('demo')", as the start script's line
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    ASSERT_NE(game->GetGUI(), nullptr);
    GUIInGame* overlay = game->GetGUI()->GetInGame();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return !game->IsPaused(); }));

    // The level's script: half speed. Paused, the game clock stands; unpaused, half speed again.
    scripts->RunNow("gApplication.SetTimeFactor(0.5)", nullptr);
    EXPECT_FLOAT_EQ(state.application->GetTimeFactor(), 0.5f);
    scripts->RunNow("gGame.Paused = true", nullptr);
    state.root->Update();
    const uint64_t frozen = game->GetGameClock();
    for (int i = 0; i < 30; ++i)
        state.root->Update();
    EXPECT_EQ(game->GetGameClock(), frozen);
    scripts->RunNow("gGame.Paused = false", nullptr);
    state.root->Update();
    EXPECT_FLOAT_EQ(state.application->GetTimeFactor(), 0.5f);
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetGameClock() > frozen; }));

    // A walker's claws from behind the hero (1 unit towards the camera, which looks along +z):
    // the damage mark turns to the bottom of the view.
    int frames = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frames % 30 == 0)
                                 scripts->RunNow("gGame.CharactersRunScript('if ScenarioHitter == nil and "
                                                 "this.GetSpawner() ~= nil and this.Health > 0 then "
                                                 "ScenarioHitter = this end')",
                                                 nullptr);
                             return scripts->Eval("ScenarioHitter ~= nil", nullptr).ToBool();
                         }));
    overlay->Reset();
    scripts->RunNow("local p = gGame.GetLocalPlayer().Pos\n"
                    "gShootManager.Explode(Vector3(p.x, p.y, p.z - 1), gWeaponManager.DemoClaws, ScenarioHitter)\n",
                    nullptr);
    ASSERT_FALSE(overlay->GetDamageIndicators().empty()) << "the hit left no mark";
    const float angle = overlay->GetDamageIndicators().back().angle;
    EXPECT_NEAR(std::fabs(std::remainder(angle, 2.0f * 3.14159265f)), 3.14159265f, 0.05f) << angle;

    // The language switched by script: the next loading screen has its texts.
    scripts->RunNow("gConfig.Language = 1", nullptr);
    // The new texts are read at the scripts' next run.
    ASSERT_TRUE(RunUntil(state, [&] { return scripts->Eval("gGame.GetLanguage()", nullptr).ToStdString() == "po"; }));
    state.root->Update();
    scripts->RunNow("gGame.Load('demo')", nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_LOADING; }));
    EXPECT_EQ(GUILoading::s_LoadingTitle, "Dolina z woda w zakolu.");
    EXPECT_EQ(GUILoading::s_LoadingText, "Wytrwaj.");
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_GAME; }));

    ResumeAndQuit(state);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
}

} // namespace
} // namespace Keystone::Test
