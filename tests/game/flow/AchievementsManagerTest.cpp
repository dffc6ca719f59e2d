/*
 * Runs the achievements manager against the statistics service, with definitions written to a
 * resource file and a private user folder for the saved values. Game events change values in the
 * manager's resources first; a store request then waits for a frame, which hands the changed
 * values to the service. Tests therefore read the manager's side straight after an event and the
 * service's side after ServiceFrame. Leaderboard scores take a shorter path and can be read back
 * without a frame. The later tests restart or stop the service to show what survives and what
 * still works without it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/flow/AchievementsManager.h"
#include "platform/online/Stats.h"
#include "tests/game/GameTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"

namespace Keystone::Test
{
namespace
{

// The key in the service equals the resource's name, so a test can use one name to ask either
// side. Types 2 and 3 are used for whole and fractional values, 4 for a rate with a denominator, 1
// for a goal with a target and 0 for plain achievements.
std::string Stat(const std::string& name, int32_t type, const std::string& more = "")
{
    return ObjectElement("AchievementResource", name, "AchievementResource",
                         Att("Type", std::to_string(type)) + Att("DbKey", name) + more);
}

std::string Board(const std::string& name)
{
    return ObjectElement("LeaderboardResource", name, "LeaderboardResource", Att("DBName", name));
}

// The user folder of the statistics service, outside the fixture's working folder.
struct UserFolder
{
    UserFolder()
    {
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for the tests within one process.
        path = std::filesystem::temp_directory_path() /
               ("ks-achievements-" + std::to_string(::getpid()) + "-" + std::to_string(++s_Count));
        std::filesystem::create_directories(path);
    }
    ~UserFolder()
    {
        std::error_code ignored;
        // The overload with an error code does not throw when the removal fails, which matters in
        // a destructor.
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
    static inline int s_Count = 0;
};

class AchievementsManagerTest : public GameSceneFixture
{
protected:
    void WriteData() override
    {
        std::string xml;
        for (const char* name : {"Stat/Progress/Campaign", "Stat/Score/Mission_1", "Stat/Score/Mission_7",
                                 "Stat/Score/Mission_9", "Stat/Kill/Zombie_Base", "Stat/Burn/Zombie_Base",
                                 "Stat/Kill/Zombies", "Stat/KillsMelee/Zombies", "Stat/Kill/Martians",
                                 "Stat/Kill/Zombie_Chicken", "Stat/Kill/Zombie_Astronaut", "Stat/Kill/Trap",
                                 "Stat/Reloads", "Stat/Score/Survival/Swamp"})
            xml += Stat(name, 2);
        xml += Stat("Stat/HpHealed", 3) + Stat("Stat/Score/Campaign", 3);
        // The rate is the value over this denominator: 8 becomes 2.
        xml += Stat("Stat/Accuracy", 4, Att("Denominator", "4"));
        for (const char* name : {"Achievement/Earths_Hero", "Achievement/Harvester", "Achievement/Gravedigger",
                                 "Achievement/Astronaut", "Achievement/WTF", "Achievement/Immortal"})
            xml += Stat(name, 0, Att("DisplayName", "Shown") + Att("Description", "Told"));
        xml += Stat("Stat/Reloads100", 1, Att("TargetInt", "100"));
        xml += Board("Leaderboards/Score/Mars/2") + Board("Leaderboards/Score/Farm/0");
        xml += Board("Leaderboards/Survival/swamp");
        WriteFile("resources/Achievements.xml", xml);
    }

    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        achievements = CreatePlugin<AchievementsManager>(root);
        moreManagers.push_back(achievements);
    }

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        // Nine maps, three to an episode: episode 2, mission 2 is index 2 x 3 + 2 = 8, the last of
        // them.
        scripts->RunNow("gGame.SetMapList(StructFromTable({'a','C','b','C','c','C','d','C','e','C','f','C','g','C','h',"
                        "'C','i','C'}))",
                        nullptr);
        ServiceFrame(); // the values arrive, the boards are found
    }

    void TearDown() override
    {
        // Scores and character types set by a test live in the game's player slots, so they are
        // emptied while the game is still there to be used.
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i) = PlayerSlot();
        GameSceneFixture::TearDown();
    }

    // The network manager's frame (the service's callbacks), then the managers'.
    void ServiceFrame()
    {
        // The first update delivers what the service has ready, the frame lets the managers act on
        // it and send their requests, and the second update delivers the answers. One call is thus
        // enough for a store or a board search to complete.
        network->Update();
        Frame();
        network->Update();
    }

    AchievementResource* Find(const char* name) { return achievements->FindAchievement(name); }
    Online::UserStats* Service() { return network->GetUserStats(); }
    // Reads the service's copy, not the manager's, so it sees a change only once it has been
    // stored. The -1 makes a failed read stand out from a real zero.
    int32_t StoredInt(const char* name)
    {
        int32_t value = -1;
        EXPECT_TRUE(Service()->GetStat(name, &value)) << name;
        return value;
    }
    void SetLocalScore(int64_t score, int32_t character = PlayerSlot::kFirstPlayer)
    {
        game->SetLocalPlayer(1, 0);
        game->GetPlayerSlot(0).characterType = character;
        game->GetPlayerSlot(0).score = score;
        // The count is taken after the slot is filled, so that it reflects this player.
        game->CountPlayers();
    }

    // The order of these two members matters: the variable takes its value from the folder's path,
    // so the folder is made first. Both exist before SetUp starts the service, and on the way out
    // the variable is restored before the folder is removed.
    UserFolder folder;
    ScopedEnv xdg{"XDG_DATA_HOME", folder.path.c_str()};
    AchievementsManager* achievements = nullptr;
};

TEST_F(AchievementsManagerTest, StartsTheServiceReceivesTheValuesAndFindsTheBoards)
{
    EXPECT_EQ(&AchievementsManager::Get(), achievements);
    ASSERT_TRUE(network->IsSteamReady());
    EXPECT_TRUE(achievements->AreStatsReceived());
    EXPECT_EQ(achievements->GetGameId(), NetworkManager::kAppID);
    auto* board = dynamic_cast<LeaderboardResource*>(achievements->FindResource("Leaderboards/Score/Mars/2"));
    ASSERT_NE(board, nullptr);
    EXPECT_NE(board->GetHandle(), 0u);
    EXPECT_FALSE(board->IsSearchPending());
    // Display texts come back from the service, as our definitions gave them.
    EXPECT_STREQ(Find("Achievement/Immortal")->Get("DisplayName").ToString().c_str(), "Shown");
}

TEST_F(AchievementsManagerTest, TheNinthMissionWithTheOthersDoneIsEarthsHero)
{
    SetLocalScore(1200);
    // 0xFF is 255, bits 0 to 7, for the first eight missions. Ending the ninth adds bit 8, worth
    // 256, which gives the 511 expected below.
    achievements->SetStat("Stat/Progress/Campaign", 0xFF);
    game->SetCurrentMapIndex(8);
    achievements->OnCampaignMissionEnd(true, 2, 2);
    EXPECT_EQ(achievements->GetStat("Stat/Progress/Campaign"), 511);
    EXPECT_EQ(achievements->GetStat("Stat/Score/Mission_9"), 1200); // kind x 3 + number + 1
    EXPECT_EQ(achievements->GetStat("Stat/Score/Mission_1"), 0);
    for (const char* name : {"Achievement/Earths_Hero", "Achievement/Harvester", "Achievement/Gravedigger",
                             "Achievement/Astronaut", "Achievement/Immortal"})
        EXPECT_TRUE(Find(name)->IsCompleted()) << name;
    EXPECT_FLOAT_EQ(Find("Stat/Score/Campaign")->GetFltStat(), 1200.0f);
    EXPECT_TRUE(achievements->IsStoreRequested());

    // The first mission of the third episode keeps a score of its own (not the first episode's).
    SetLocalScore(300);
    // The current map index is still 8, so the score can reach Mission_7 only through the
    // arguments: 2 x 3 + 0 + 1 = 7. The campaign total adds up over missions, 1200 + 300 = 1500.
    achievements->OnCampaignMissionEnd(true, 2, 0);
    EXPECT_EQ(achievements->GetStat("Stat/Score/Mission_7"), 300);
    EXPECT_EQ(achievements->GetStat("Stat/Score/Mission_1"), 0);
    EXPECT_FLOAT_EQ(Find("Stat/Score/Campaign")->GetFltStat(), 1500.0f);

    ServiceFrame(); // stored
    EXPECT_EQ(StoredInt("Stat/Progress/Campaign"), 511);
    bool achieved = false;
    EXPECT_TRUE(Service()->GetAchievement("Achievement/Earths_Hero", &achieved));
    EXPECT_TRUE(achieved);
}

TEST_F(AchievementsManagerTest, KillsCountByTypeKindAndBurning)
{
    struct Case
    {
        int32_t type;
        int32_t kind;
        bool burn;
    };
    // Four kills of type 5 with different kinds, two of them flagged as burning, then one kill
    // each of three other types.
    for (const Case& c : {Case{5, 0, true}, Case{5, 3, true}, Case{5, 7, false}, Case{5, 8, false},
                          Case{17, 0, false}, Case{21, 0, false}, Case{36, 0, false}})
        achievements->RecordKill(c.type, c.kind, c.burn);
    EXPECT_EQ(achievements->GetStat("Stat/Burn/Zombie_Base"), 1); // burning by fire only
    // Of the four kills of type 5, the one counted as burning is left out here, which leaves 3;
    // the group statistic below still counts all four.
    EXPECT_EQ(achievements->GetStat("Stat/Kill/Zombie_Base"), 3);
    EXPECT_EQ(achievements->GetStat("Stat/Kill/Zombies"), 4);
    EXPECT_EQ(achievements->GetStat("Stat/KillsMelee/Zombies"), 2);
    EXPECT_EQ(achievements->GetStat("Stat/Kill/Martians"), 1);
    EXPECT_EQ(achievements->GetStat("Stat/Kill/Trap"), 1); // unlisted type: its own statistic only
    // Each call leaves its own entry, even the four that share a type.
    EXPECT_EQ(achievements->GetKills().size(), 7u);
}

TEST_F(AchievementsManagerTest, IntFloatAndRateStatisticsAreStored)
{
    Find("Stat/Reloads")->SetIntStat(4);
    achievements->AddHpHealed(12.5f);
    Find("Stat/Accuracy")->SetFltStat(8.0f);
    // The script call only raises the request; the values reach the service in the frame that
    // follows, which also takes the request down.
    scripts->RunNow("gAchievementsManager.StoreStats()", nullptr);
    EXPECT_TRUE(achievements->IsStoreRequested());
    ServiceFrame();
    EXPECT_FALSE(achievements->IsStoreRequested());
    EXPECT_EQ(StoredInt("Stat/Reloads"), 4);
    float value = 0.0f;
    // The type of the pointer selects the read, so fractional statistics need a float here, not
    // StoredInt.
    EXPECT_TRUE(Service()->GetStat("Stat/HpHealed", &value));
    EXPECT_FLOAT_EQ(value, 12.5f);
    EXPECT_TRUE(Service()->GetStat("Stat/Accuracy", &value));
    EXPECT_FLOAT_EQ(value, 2.0f); // 8 over 4
    EXPECT_FLOAT_EQ(Find("Stat/Accuracy")->GetAverage(), 2.0f);
}

TEST_F(AchievementsManagerTest, AnEqualWriteKeepsAPendingChange)
{
    AchievementResource* reloads = Find("Stat/Reloads");
    reloads->SetIntStat(5);
    // The second write changes nothing, but it must not clear the mark left by the first: without
    // the mark the 5 would not be sent.
    reloads->SetIntStat(5);
    EXPECT_TRUE(reloads->IsChanged());
    AchievementResource* target = Find("Stat/Reloads100");
    target->SetIntStat(100); // reaches its target
    EXPECT_TRUE(target->IsCompleted());
    achievements->RequestStore();
    ServiceFrame();
    EXPECT_EQ(StoredInt("Stat/Reloads"), 5);
}

TEST_F(AchievementsManagerTest, ThreeArmiesMakeWtf)
{
    Find("Stat/Kill/Zombie_Chicken")->SetIntStat(723);
    Find("Stat/Kill/Zombie_Base")->SetIntStat(821);
    Find("Stat/Kill/Zombie_Astronaut")->SetIntStat(393); // not above 393
    achievements->RequestStore();
    // The request has to be made anew for the second round, because a frame uses it up. Between
    // the two rounds only the last count changes, from 393 to 394, so that single kill decides the
    // outcome.
    ServiceFrame();
    EXPECT_FALSE(Find("Achievement/WTF")->IsCompleted());
    Find("Stat/Kill/Zombie_Astronaut")->SetIntStat(394);
    achievements->RequestStore();
    ServiceFrame();
    EXPECT_TRUE(Find("Achievement/WTF")->IsCompleted());
    bool achieved = false;
    EXPECT_TRUE(Service()->GetAchievement("Achievement/WTF", &achieved));
    EXPECT_TRUE(achieved);
}

TEST_F(AchievementsManagerTest, ALostMissionUploadsAndTheBoardKeepsTheBest)
{
    game->SetCurrentMapIndex(0);
    SetLocalScore(900);
    // A loss leaves the progress bits alone but still sends the score to the board of episode 0,
    // mission 0. No frame is run before the board is read: the upload happens within the call.
    achievements->OnCampaignMissionEnd(false, 0, 0);
    EXPECT_EQ(achievements->GetStat("Stat/Progress/Campaign"), 0);
    EXPECT_TRUE(achievements->IsStoreRequested());
    auto* board = dynamic_cast<LeaderboardResource*>(achievements->FindResource("Leaderboards/Score/Farm/0"));
    int32_t kept = 0;
    ASSERT_TRUE(Service()->GetLeaderboardScore(board->GetHandle(), &kept));
    EXPECT_EQ(kept, 900);
    // A win with a lower score uploads as well, and the board holds on to 900.
    SetLocalScore(500);
    achievements->OnCampaignMissionEnd(true, 0, 0);
    ASSERT_TRUE(Service()->GetLeaderboardScore(board->GetHandle(), &kept));
    EXPECT_EQ(kept, 900); // higher is better
}

TEST_F(AchievementsManagerTest, ValuesPersistAcrossStartsOfTheService)
{
    Find("Stat/Reloads")->SetIntStat(9);
    achievements->UnlockAchievement("Achievement/Immortal");
    achievements->RequestStore();
    ServiceFrame();
    // The next run: the values come back from the file into the resources.
    network->StopUserStats();
    // Wiped only after the service has stopped, so these writes cannot reach the saved file. The 9
    // and the unlocked achievement seen below can then come only from what was stored before.
    Find("Stat/Reloads")->SetIntStat(0);
    Find("Achievement/Immortal")->SetCompleted(false);
    // Repeats the manager's start-up step, which brings the service back; the frame after it
    // receives the saved values.
    achievements->onAllPluginsInit();
    ServiceFrame();
    EXPECT_EQ(Find("Stat/Reloads")->GetIntStat(), 9);
    EXPECT_TRUE(Find("Achievement/Immortal")->IsCompleted());
    // A value received from the service is not a change of our own, so it does not wait to be sent
    // back.
    EXPECT_FALSE(Find("Stat/Reloads")->IsChanged());
    // A second start of a running service keeps the first.
    Online::UserStats* first = Service();
    network->StartUserStats(Online::StatsOptions());
    EXPECT_EQ(Service(), first);
}

TEST_F(AchievementsManagerTest, WithoutTheServiceValuesStillChangeAndStoresWait)
{
    network->StopUserStats();
    EXPECT_FALSE(network->IsSteamReady());
    // Counting needs only the manager, so game code can go on recording while the service is down.
    achievements->IncrementStat("Stat/Reloads");
    EXPECT_EQ(achievements->GetStat("Stat/Reloads"), 1);
    EXPECT_FALSE(achievements->IncrementStat("Stat/NotDefined"));
    // The false above says that no definition exists, yet the count is still kept under that name
    // and can be read back.
    EXPECT_EQ(achievements->GetStat("Stat/NotDefined"), 1);
    // Unlocking, unlike counting, has nothing to fall back on: a null or undefined name is
    // refused.
    EXPECT_FALSE(achievements->UnlockAchievement(nullptr));
    EXPECT_FALSE(achievements->UnlockAchievement("Achievement/NotDefined"));
    achievements->RequestStore();
    Frame();
    EXPECT_FALSE(achievements->IsStoreRequested()); // received before: taken, nothing to send to
}

TEST_F(AchievementsManagerTest, ASurvivalsEndKeepsTheBestScoreStoresItAndUploadsToItsBoard)
{
    // The map is called swamp in lower case. The board uses that name as it is, while the
    // statistic has it with a capital, as Swamp.
    scripts->RunNow("gGame.SetMapList(StructFromTable({'swamp','S'}))", nullptr);
    game->SetGameMode(Game::GM_SURVIVAL);
    game->SetCurrentMapIndex(0);
    auto* board = dynamic_cast<LeaderboardResource*>(achievements->FindResource("Leaderboards/Survival/swamp"));
    ASSERT_NE(board, nullptr);
    ASSERT_NE(board->GetHandle(), 0u);
    struct Case
    {
        int64_t score;
        int32_t best;
    };
    // A lower score later keeps the best, in the statistic and on the board.
    for (const Case c : {Case{1200, 1200}, Case{800, 1200}, Case{1500, 1500}})
    {
        // 800 after 1200 leaves 1200 in place, and 1500 then replaces it. The order of the cases
        // matters, since each builds on the best of those before.
        SetLocalScore(c.score);
        achievements->OnSurvivalEnd();
        EXPECT_TRUE(achievements->IsStoreRequested());
        EXPECT_EQ(Find("Stat/Score/Survival/Swamp")->GetIntStat(), c.best) << c.score;
        int32_t kept = 0;
        // The board already has the score here, before any frame, whereas the statistic reaches
        // the service only with the ServiceFrame below.
        ASSERT_TRUE(Service()->GetLeaderboardScore(board->GetHandle(), &kept));
        EXPECT_EQ(kept, c.best) << c.score;
        ServiceFrame(); // the store goes out at the next update
        EXPECT_EQ(StoredInt("Stat/Score/Survival/Swamp"), c.best) << c.score;
    }
    game->SetGameMode(Game::GM_COOPERATIVE);
}

} // namespace
} // namespace Keystone::Test
