#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/kernel/Application.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/ai/AIController.h"
#include "game/ai/AIManager.h"
#include "game/ai/behaviors/BehaviorFollowScript.h"
#include "game/app/EntryPoint.h"
#include "game/app/GameScripts.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

namespace
{

// The AI script language as the game ships it in its base folder.
std::string ShippedAIScripts()
{
    std::ifstream in(std::string(KS_TEST_DATA_DIR) + "/../../data/base/scripts/AI.lua");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole game started headless in a fresh folder whose base folder holds the given
// "scripts\AI.lua" (none when null); shut down at the end of the test.
class GameScriptsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ScopedPluginTree::ResetGlobals();
        ClearQuitSignal();
    }
    void TearDown() override
    {
        Stop();
        ClearQuitSignal();
        SetCommandLine("");
        ScopedPluginTree::ResetGlobals();
    }
    void Start(const TempFolder& folder, const char* aiScripts)
    {
        if (aiScripts != nullptr)
            folder.Write("base/scripts/AI.lua", aiScripts);
        state = StartEngine("-nosound");
        state.application->SetFrameCapEnabled(false);
        scripts = ScriptManager::Get();
        ASSERT_NE(scripts, nullptr);
    }
    // Ends the game started last (before its folder goes).
    void Stop()
    {
        if (state.root == nullptr)
            return;
        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
        state = EngineState();
    }
    bool IsFunction(const char* name)
    {
        return scripts->Eval((std::string("type(") + name + ") == 'function'").c_str(), nullptr).ToBool();
    }

    LogCapture log;
    EngineState state;
    ScriptManager* scripts = nullptr;
};

} // namespace

TEST_F(GameScriptsTest, TheStartedGameParsesAndRunsACreaturesAIScript)
{
    const std::string shipped = ShippedAIScripts();
    ASSERT_FALSE(shipped.empty());
    TempFolder folder;
    Start(folder, shipped.c_str());
    EXPECT_FALSE(log.Contains("Game script")) << "no missing or failed file";
    for (const char* name : {"AI.ParseScript", "AI.Process", "AI.LoadScript"})
        EXPECT_TRUE(IsFunction(name)) << name;

    // A creature given an AI script text: the text is parsed into instructions by the loaded
    // language, and a step hands the code the behaviour does not run itself to its handler.
    scripts->RunNow("handled = 0\n"
                    "AI.Handlers[41] = function(c) handled = handled + 1; return true end\n",
                    nullptr);
    AIManager* ai = AIManager::Get();
    ASSERT_NE(ai, nullptr);
    PluginNode* prototype = Plugins::Get("Character");
    ASSERT_NE(prototype, nullptr);
    auto* creature = dynamic_cast<Character*>(prototype->Create());
    ASSERT_NE(creature, nullptr);
    AIController* controller = ai->RegisterCharacter(creature);
    ASSERT_NE(controller, nullptr);
    const std::string text = "code 41\nsleep 1\n";
    ASSERT_TRUE(controller->PushBehavior("FollowScript", &text));
    auto* script = dynamic_cast<BehaviorFollowScript*>(controller->GetTopBehavior());
    ASSERT_NE(script, nullptr);
    ASSERT_EQ(script->instructions.size(), 2u);
    EXPECT_EQ(script->instructions[0].code, 41);
    EXPECT_EQ(script->instructions[1].code, BehaviorFollowScript::AIOP_SLEEP);
    controller->StepBehavior(script, 1.0f / 60.0f);
    EXPECT_EQ(scripts->Eval("handled", nullptr).ToInt(), 1);
    EXPECT_EQ(script->ip, 1u);

    controller->SetBehaviorByName(nullptr);
    ai->UnregisterCharacter(creature);
    creature->Delete();
    Stop();
}

// The game starts whatever becomes of its script files; each trouble is named in one line.
TEST_F(GameScriptsTest, AMissingOrBrokenFileIsNamedAndTheGameStillStarts)
{
    struct Case
    {
        const char* what;
        const char* content; // null: no file
        const char* line;    // the error line expected, null for none
        bool defined;        // whether "AI.ParseScript" exists afterwards
    };
    const Case cases[] = {
        {"no file", nullptr, "Game script missing or empty: scripts/AI.lua", false},
        {"empty file", "", "Game script missing or empty: scripts/AI.lua", false},
        {"does not compile", "AI = {}\nfunction AI.ParseScript(", "Game script failed: scripts/AI.lua",
         false},
        {"raises an error", "AI = {}\nfunction AI.ParseScript() end\nerror('broken')\n",
         "Game script failed: scripts/AI.lua", true},
        {"ends in a return and a comment", "AI = {}\nfunction AI.ParseScript() end\nreturn AI -- done",
         nullptr, true},
        {"returns false", "AI = {}\nfunction AI.ParseScript() end\nreturn false", nullptr, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        {
            TempFolder caseFolder;
            log.Clear();
            Start(caseFolder, k.content);
            EXPECT_TRUE(state.application->IsInitialised());
            if (k.line != nullptr)
                EXPECT_EQ(log.Count(k.line), 1);
            else
                EXPECT_FALSE(log.Contains("Game script"));
            EXPECT_EQ(IsFunction("AI.ParseScript"), k.defined);
            EXPECT_EQ(LoadGameScripts(scripts), k.line == nullptr ? 1u : 0u) << "run again by hand";
            Stop();
        }
        ScopedPluginTree::ResetGlobals();
        ClearQuitSignal();
    }
}

TEST_F(GameScriptsTest, WithoutAScriptManagerNothingRuns)
{
    LogCapture none;
    EXPECT_EQ(LoadGameScripts(nullptr), 0u);
    EXPECT_TRUE(none.Contains("No script manager: game script scripts/AI.lua not run"));
}

} // namespace Keystone::Test
