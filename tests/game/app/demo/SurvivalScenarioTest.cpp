// The demo level played in survival inside the test's own process, through the whole engine the
// game starts: a designer's lines choose survival and load the level, its survival system plays
// the level's two waves (walkers, runners and a brute) from its two survival spawners, refilling
// the level's weapon box with each wave's weapons, while the hero's blows fell every wave
// creature, "Finalize" ends it and "gGame.EndGame()" brings the menu back. The best score goes
// to the statistics file in the user folder, and a second start of the game reads it back.
// Kept out of the thread-sanitizer run, as the demo's scenario: the GL driver's threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Plugins.h"
#include "engine/scene/Entity.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/app/EntryPoint.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Game.h"
#include "game/flow/SurvivalSystem.h"
#include "game/frontend/GameGUI.h"
#include "game/map/Pickup.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

namespace fs = std::filesystem;

// Every wait ends long before (the waves' start delays and the five seconds of the ending run on
// the frames' own time); a stuck one fails here.
constexpr int kSurvivalFrameLimit = 20000;
constexpr const char* kSurvivalBest = "Stat/Score/Survival/Swamp";

class SurvivalScenario : public DemoGameFixture
{
protected:
    SurvivalScenario() : DemoGameFixture(kSurvivalFrameLimit) {}

    // Starts the game up to its menu with the statistics read from the user folder.
    EngineState Start()
    {
        EngineState state = StartGame();
        state.application->SetFrameCapEnabled(false);
        Game* game = Game::Get();
        EXPECT_NE(game, nullptr);
        EXPECT_TRUE(RunUntil(state,
                             [&]
                             {
                                 return game != nullptr && !game->GetMapList().empty() &&
                                        AchievementsManager::Get().AreStatsReceived();
                             }));
        return state;
    }

    void Stop(EngineState& state)
    {
        Quit(state);
        ScopedPluginTree::ResetGlobals();
    }

    int32_t Best()
    {
        AchievementResource* best = AchievementsManager::Get().FindAchievement(kSurvivalBest);
        EXPECT_NE(best, nullptr) << "the shipped definitions keep the survival best";
        return best != nullptr ? best->GetIntStat() : -1;
    }

    // The hero's blows on every standing wave creature; answers how many fell, their types
    // into the set.
    static int FellWaveCreatures(Game& game, std::set<int32_t>& types)
    {
        Character* hero = game.GetPlayerSlot(0).character;
        if (hero == nullptr)
            return 0;
        std::vector<Character*> standing;
        {
            ScopedLock guard(game.GetActiveCharactersLock());
            for (Character* c : game.GetActiveCharactersLocked())
                if (!c->IsDead() && c->IsSurvivalCreature())
                    standing.push_back(c);
        }
        for (Character* c : standing)
            types.insert(c->GetCreatureType());
        for (Character* c : standing)
            c->ApplyDamage(0, 100000.0f, 0.0f, nullptr, hero->GetNetworkID(), false, false, false, 0.0f);
        return static_cast<int>(standing.size());
    }

    fs::path StatsFile() const
    {
        for (const auto& entry : fs::recursive_directory_iterator(folder.Path() / "xdg"))
            if (entry.path().filename().string().rfind("stats-", 0) == 0)
                return entry.path();
        return {};
    }

};

TEST_F(SurvivalScenario, TheDemoLevelPlaysItsWavesToTheEndAndTheBestScoreOutlivesARestart)
{
    LogCapture log;
    int64_t played = 0;
    {
        EngineState state = Start();
        Game* game = Game::Get();
        ScriptManager* scripts = ScriptManager::Get();
        ASSERT_NE(game, nullptr);
        ASSERT_NE(scripts, nullptr);
        EXPECT_EQ(Best(), 0) << "a first start has no best";

        // As a designer's lines start it: the survival mode on the demo level.
        scripts->RunNow("gGame.GameMode = 4 gGame.Load('demo')", nullptr);
        ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_GAME; }));
        ASSERT_TRUE(game->IsSurvivalMode());
        SurvivalSystem* survival = SurvivalSystem::Get();
        ASSERT_NE(survival, nullptr) << "the demo level carries its survival system";
        EXPECT_EQ(game->GetPlayerSlot(0).lives, 1);

        // Both waves come and fall (two walkers and a runner, then two walkers, a runner and a
        // brute); the ending's five seconds pass and the menu's mission-end page comes back. Each
        // wave's weapons fill the level's box, its four slots in turn (where the turn starts is
        // the system's rotation's own).
        int fallen = 0;
        std::set<int32_t> types;
        uint32_t wavesSeen = 0;
        int frames = 0;
        std::vector<std::vector<std::string>> boxes; // the box's weapons as each wave starts
        auto boxWeapons = [&]
        {
            std::vector<std::string> names;
            auto* box = dynamic_cast<Entity*>(scripts->Eval("gSceneManager.Find('DemoWeaponBox')", nullptr).AsObject());
            if (box == nullptr)
                return names;
            for (uint32_t j = 0; j < 4; ++j)
            {
                const int32_t w = box->Get("WeaponType", j).ToInt();
                names.push_back(w >= 0 && w < PickupeableActor::kWeaponKeyCount ? PickupeableActor::kWeaponKeys[w]
                                                                                : "?");
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        ASSERT_TRUE(RunUntil(state,
                             [&]
                             {
                                 if (game->GetState() == Game::GS_MENU)
                                     return true;
                                 if (survival->GetWaveCounter() > wavesSeen)
                                     boxes.push_back(boxWeapons());
                                 wavesSeen = std::max(wavesSeen, survival->GetWaveCounter());
                                 if (++frames % 10 == 0)
                                     fallen += FellWaveCreatures(*game, types);
                                 return false;
                             }))
            << "survival stuck in state " << survival->GetState();
        EXPECT_EQ(wavesSeen, 2u);
        EXPECT_EQ(fallen, 7);
        EXPECT_EQ(types, (std::set<int32_t>{5, 6, 9})) << "walkers, runners and brutes";
        const std::vector<std::vector<std::string>> armed = {{"AK47", "AK47", "Itaka", "Itaka"},
                                                             {"Flamethrower", "Flamethrower", "Itaka", "Itaka"}};
        EXPECT_EQ(boxes, armed);
        EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_MISSION_END);

        // The score the blows earned is the new best, stored in the user folder.
        played = game->GetPlayerSlot(0).score;
        EXPECT_GT(played, 0) << "the walkers are worth points";
        EXPECT_EQ(Best(), played);
        ASSERT_TRUE(RunUntil(state, [&] { return !AchievementsManager::Get().IsStoreRequested(); }));
        const fs::path file = StatsFile();
        ASSERT_FALSE(file.empty()) << "no statistics file";
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find(kSurvivalBest), std::string::npos) << text.str();
        Stop(state);
    }

    // A second start reads the best back before anything is played.
    {
        EngineState state = Start();
        EXPECT_EQ(Best(), played);
        Stop(state);
    }
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
}

} // namespace
} // namespace Keystone::Test
