#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/kernel/Application.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"
#include "engine/script/ScriptManager.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

// The whole game started on the shipped start script and language texts: it reaches the menu
// with the mission list and the rules of play in place, and no script fails on the way.
TEST(GameStartTest, TheShippedScriptsBringTheGameToTheMenu)
{
    namespace fs = std::filesystem;
    ScopedPluginTree::ResetGlobals();
    TempFolder start;
    ScopedEnv xdg("XDG_DATA_HOME", (start.Path() / "xdg").c_str());
    const fs::path shipped = fs::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base";
    for (const char* file : {"resources/Script.xml", "scripts/start.lua", "loc/texts_en.script",
                             "loc/objectives_en.script", "loc/menu_en.script", "loc/map_list_en.script",
                             "scripts/creatures.lua"})
        WriteAll(start.Path() / "base" / file, ReadAll(shipped / file));
    LogCapture log;
    {
        EngineState state = StartEngine("-nosound");
        state.application->SetFrameCapEnabled(false);
        Game* game = Game::Get();
        ASSERT_NE(game, nullptr);
        EXPECT_EQ(game->GetState(), Game::GS_MENU);
        EXPECT_NE(Config::Get(), nullptr);
        EXPECT_TRUE(Config::Get()->GetUsePrecache());
        for (int frame = 0; frame < 30 && game->GetMapList().empty(); ++frame)
            state.root->Update();
        // The demo as the co-operative mission, then as the survival and timed survival map.
        ASSERT_EQ(game->GetMapList().size(), 2u);
        EXPECT_EQ(game->GetMapList()[0].name, "demo");
        EXPECT_EQ(game->GetMapList()[0].modeMask, 0x01u);
        EXPECT_EQ(game->GetMapList()[0].kind, 0);
        EXPECT_EQ(game->GetMapList()[1].name, "demo");
        EXPECT_EQ(game->GetMapList()[1].modeMask, 0x30u);
        ScriptManager* scripts = ScriptManager::Get();
        EXPECT_EQ(scripts->Eval("KILL_COMBO_TIME", nullptr).ToInt(), 2);
        EXPECT_EQ(scripts->Eval("ComboPointsFactor", nullptr).ToInt(), 10);
        EXPECT_EQ(scripts->Eval("gGameplay.RespawnTime(3, 2, 0)", nullptr).ToInt(), 8);
        EXPECT_EQ(scripts->Eval("MapTexts[2]", nullptr).ToStdString(), "A valley with water in its fold.");
        // The campaign's ending takes its title and text from the last two entries: they follow
        // every mission's three, so no mission's lines show as the ending.
        const int32_t texts = scripts->Eval("#MapTexts", nullptr).ToInt();
        EXPECT_EQ(texts, 3 * static_cast<int32_t>(game->GetMapList().size()) + 2);
        EXPECT_FALSE(scripts->Eval("MapTexts[#MapTexts - 1]", nullptr).ToStdString().empty());
        EXPECT_FALSE(scripts->Eval("MapTexts[#MapTexts]", nullptr).ToStdString().empty());
        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
    }
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("Lua"), std::string::npos) << line;
    EXPECT_TRUE(fs::exists(start.Path() / "xdg" / "Ytx" / "userdata.txt"));
    ScopedPluginTree::ResetGlobals();
}

} // namespace Keystone::Test
