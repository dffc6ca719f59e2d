/*
 * Drives the survival system through its waves in a small game scene: a test hands it a wave table
 * through its script call, steps its Update on a fixed frame time and checks the state, the
 * recorded spawns and what is left to spawn. Spawning goes through a replaceable function that
 * only notes the creature type, so waves run without living enemies. Setup gives the system a stub
 * wave script, which leaves it idle until a test loads a wave itself. A derived fixture adds
 * achievement definitions, and its last test swaps the stub for the real wave script and plays it
 * through to the kept score.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/actors/Player.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/SurvivalSystem.h"
#include "game/map/PickupsBox.h"
#include "tests/game/GameTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

constexpr float kWaveFrame = 1.0f / 60.0f;

// File-wide because the spawn hook is a plain function pointer and cannot carry the fixture; SetUp
// clears it, or a test would see the spawns of the one before it.
std::vector<int32_t> g_Spawned;

// The null answer means no creature comes to life, so the system has no enemy to wait for between
// batches.
Character* RecordSpawn(Entity*, float, int32_t type, int32_t)
{
    g_Spawned.push_back(type);
    return nullptr;
}

// The survival system in a game scene on fixed 1/60 s frames, with one wave spawner; spawns are
// recorded by creature type instead of made.
class SurvivalSystemTest : public FixedFrameGameFixture
{
protected:
    SurvivalSystemTest() : FixedFrameGameFixture(kWaveFrame) {}

    void CreateMorePlugins() override
    {
        FixedFrameGameFixture::CreateMorePlugins();
        CreatePlugin<SurvivalSystem>(root);
        CreatePlugin<Player>(root);
        CreatePlugin<PickupsBox>(root);
    }

    // The order matters: the script file must be there before AddObject, since the system runs it
    // on joining, and the spawner and the "Spawners" entry naming it are in place by then too.
    // Restart comes last and finds only the stub's empty functions, so no wave is loaded and the
    // system stays idle.
    void SetUp() override
    {
        FixedFrameGameFixture::SetUp();
        g_Spawned.clear();
        SurvivalSystem::SetSpawnFunction(&RecordSpawn);
        game->SetState(Game::GS_GAME);
        game->SetGameMode(Game::GM_SURVIVAL);
        // The level's waves: none; each test loads its own.
        WriteFile("scripts/survival_system.script",
                  "Survival = {} function Survival.Initialize(n) end function Survival.NextWave() end");
        Join<CreatureSpawner>("CreatureSpawner", "Wave1");
        survival = Make<SurvivalSystem>("SurvivalSystem", "Survival");
        survival->Set("Spawners", SValue::FromString("Wave1"), 0);
        scene->AddObject(survival);
        Frame();
        survival->Restart();
    }

    // The spawn function is set on the class, not on this test's object, so it would carry over
    // into later tests if it were not taken back. The slots are emptied while the scene still
    // stands, because a test may have left a character pointer in one.
    void TearDown() override
    {
        SurvivalSystem::SetSpawnFunction(nullptr);
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i) = PlayerSlot();
        game->SetGameMode(Game::GM_COOPERATIVE);
        FixedFrameGameFixture::TearDown();
    }

    // Runs LoadWave with the survival system as "this" and returns its answer, 1 for a wave taken
    // and 0 for one refused. The table is positional: start delay, title, creature types, amounts
    // matching those types, batch size, a further number, and the weapon names.
    int32_t Load(const std::string& table)
    {
        return scripts->Eval(("this.LoadWave(StructFromTable(" + table + "))").c_str(), survival).ToInt();
    }
    // Steps only the survival system, not the whole scene as Frame() does. The added 0.5 rounds to
    // the nearest count, so that a quotient just under a whole number loses no frame: 0.95 seconds
    // are 57 updates and 1.1 seconds are 66.
    void Frames(float seconds)
    {
        for (int i = 0; i < static_cast<int>(seconds / kWaveFrame + 0.5f); ++i)
            survival->Update();
    }
    // Fills the first slots and empties the rest, so a smaller count after a larger one leaves no
    // player behind. CountPlayers must follow, as the slots are written directly and the game's
    // own count would otherwise be stale.
    void SetPlayers(int32_t count)
    {
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i).characterType = i < count ? PlayerSlot::kFirstPlayer : PlayerSlot::kEmpty;
        game->CountPlayers();
    }

    SurvivalSystem* survival = nullptr;
};

// With 57 updates done, the one-second delay is still running and nothing may have spawned. The
// loop then allows up to ten more frames for rounding around the 60th and stops at the first
// spawn, before a second batch can be recorded. A batch of 4 over the types 5 and 6 gives 5, 6, 5,
// 6, which takes two from each amount: 5 becomes 3 and 3 becomes 1.
TEST_F(SurvivalSystemTest, AZeroStartDelayWaitsOneSecondThenBatchesFollowTheTypesInTurn)
{
    ASSERT_EQ(Load("{0, 'Wave', {5, 6}, {5, 3}, 4, 100, {}}"), 1);
    EXPECT_EQ(survival->GetState(), SurvivalSystem::STATE_START_DELAY);
    EXPECT_FLOAT_EQ(survival->GetStartDelay(), 1.0f);
    EXPECT_EQ(survival->GetTitle(), "Wave 1");
    Frames(0.95f);
    EXPECT_TRUE(g_Spawned.empty());
    // The first batch; with none of them alive (recorded, not made) the next follows at once.
    for (int frame = 0; frame < 10 && g_Spawned.empty(); ++frame)
        survival->Update();
    EXPECT_EQ(survival->GetState(), SurvivalSystem::STATE_RUNNING);
    EXPECT_EQ(g_Spawned, (std::vector<int32_t>{5, 6, 5, 6}));
    EXPECT_EQ(survival->GetRemaining(), (std::vector<int32_t>{3, 1}));
}

// With a factor of 0.5, an amount of 5 is still 5 for two players and becomes 10 for three, while
// -3 counts as 0 in both cases.
TEST_F(SurvivalSystemTest, AmountsGrowByTheMultiplayerFactorAndNegativeOnesCountAsNone)
{
    survival->Set("MultiplayerFactor", SValue::FromFloat(0.5f));
    for (const auto& [players, expected] : {std::pair{2, 5}, std::pair{3, 10}})
    {
        SetPlayers(players);
        ASSERT_EQ(Load("{1, 'W', {5, 6}, {5, -3}, 4, 1, {}}"), 1);
        EXPECT_EQ(survival->GetRemaining(), (std::vector<int32_t>{expected, 0})) << players;
    }
    // Negative amounts never loop: the batch spawns only what is left.
    SetPlayers(1);
    // The only type has a negative amount, so a batch of 4 has nothing to draw from. The 1.1
    // seconds carry the system past the start delay, to where a first batch would have come.
    ASSERT_EQ(Load("{0, 'W', {5}, {-2}, 4, 1, {}}"), 1);
    Frames(1.1f);
    EXPECT_TRUE(g_Spawned.empty());
}

// Two types with one amount cannot be paired, so the load answers 0 and the state stays idle
// instead of entering the start delay. The capture has to exist before the load, or the error line
// would be missed.
TEST_F(SurvivalSystemTest, MismatchedListsAreRefusedWithTheErrorLine)
{
    LogCapture log;
    EXPECT_EQ(Load("{0, 'W', {5, 6}, {5}, 4, 1, {}}"), 0);
    EXPECT_EQ(survival->GetState(), SurvivalSystem::STATE_IDLE);
    EXPECT_TRUE(log.Contains("ERROR: Survival loading error. Wave's creature types/amounts differ while trying "
                             "to load group 0 wave 0. Fix and restart"));
    EXPECT_EQ(Load("{0, 'W', {5}, {5}}"), 0); // fewer than seven elements
}

// A creature counts only while it is both marked as a survival creature and alive. Of four joined,
// three are marked, giving 3; one of those dies, giving 2; another loses its mark, giving 1. The
// fourth is never marked, so its death changes nothing.
TEST_F(SurvivalSystemTest, TheCountTakesTheLiveSurvivalCreaturesOnly)
{
    Character* creatures[4] = {};
    for (int32_t i = 0; i < 4; ++i)
        creatures[i] = JoinCreature("Character", ("C" + std::to_string(i)).c_str(), 5, 60 + i);
    EXPECT_EQ(survival->CountSurvivalEnemies(), 0);
    creatures[0]->SetSurvivalCreature(true);
    creatures[1]->SetSurvivalCreature(true);
    creatures[2]->SetSurvivalCreature(true);
    EXPECT_EQ(survival->CountSurvivalEnemies(), 3);
    // A dead survival creature no longer counts; a dead other one never did.
    creatures[1]->SetDeadFlag(true);
    creatures[3]->SetDeadFlag(true);
    EXPECT_EQ(survival->CountSurvivalEnemies(), 2);
    creatures[0]->SetSurvivalCreature(false);
    EXPECT_EQ(survival->CountSurvivalEnemies(), 1);
}

TEST_F(SurvivalSystemTest, FinalizeEndsTheSurvivalAndFiveSecondsLaterTheGame)
{
    // Fifty creatures in batches of 1 are far more than the few frames after the start delay can
    // spawn, so the wave is still running when Finalize is called.
    ASSERT_EQ(Load("{0, 'W', {5}, {50}, 1, 100, {}}"), 1);
    Frames(1.1f);
    ASSERT_EQ(survival->GetState(), SurvivalSystem::STATE_RUNNING);
    scripts->RunNow("this.Finalize(0)", survival);
    EXPECT_EQ(survival->GetState(), SurvivalSystem::STATE_ENDING);
    // The checks stand on both sides of the five seconds, at 4.9 and 5.1, so frame rounding cannot
    // tip either of them.
    Frames(4.9f);
    EXPECT_EQ(survival->GetState(), SurvivalSystem::STATE_ENDING);
    Frames(0.2f);
    EXPECT_EQ(survival->GetState(), SurvivalSystem::STATE_ENDED);
}

TEST_F(SurvivalSystemTest, ATimedSurvivalEndsAfterItsTimeLimit)
{
    game->SetGameMode(Game::GM_TIMED_SURVIVAL);
    survival->Set("TimeLimit", SValue::FromFloat(300.0f));
    // The amount keeps the wave from running out first: even at one spawn a frame, the 300.1
    // seconds played here are 18006 frames, far below 100000. Only the time limit can then bring
    // the ending.
    ASSERT_EQ(Load("{0, 'W', {5}, {100000}, 1, 1000, {}}"), 1);
    Frames(299.0f);
    EXPECT_NE(survival->GetState(), SurvivalSystem::STATE_ENDING);
    Frames(1.1f);
    EXPECT_EQ(survival->GetState(), SurvivalSystem::STATE_ENDING);
}

TEST_F(SurvivalSystemTest, WaveModifiersAndTheDamageFactor)
{
    survival->Set("WaveNumber", SValue::FromInt(3));
    survival->Set("HealthModifier", SValue::FromFloat(0.5f));
    survival->Set("DamageModifier", SValue::FromFloat(2.0f));
    ASSERT_EQ(Load("{0, 'W', {5}, {1}, 1, 1, {}}"), 1);
    EXPECT_FLOAT_EQ(game->GetSurvivalDamageFactor(), 2.0f);
    struct Case
    {
        int32_t id;
        float speedFactor;
    };
    for (const Case& c : {Case{7, 1.0f}, Case{8, 1.2f}, Case{6, 0.8f}})
    {
        auto* creature = JoinCreature("Character", ("C" + std::to_string(c.id)).c_str(), 5, c.id);
        creature->SetHealth(100.0f, 100.0f);
        creature->Set("Speed", SValue::FromFloat(1.0f));
        survival->ApplyWaveModifiers(creature);
        EXPECT_FLOAT_EQ(creature->GetHealth(), 250.0f) << c.id;
        EXPECT_NEAR(creature->Get("Speed").ToFloat(), c.speedFactor, 1e-5f) << c.id;
        EXPECT_FLOAT_EQ(creature->Get("AwarenessRadius").ToFloat(), 1000.0f);
    }
}

// The attacker is passed by network ID, and the same hit of 10 costs the player 20 in a survival
// and 10 in a cooperative game. The biter needs no survival mark for this. Loading the wave comes
// after setting the modifier.
TEST_F(SurvivalSystemTest, ACreaturesHitOnAPlayerIsScaledByTheWavesDamageModifier)
{
    auto* hero = JoinCreature<Player>("Player", "Hero", 96, 30);
    auto* biter = JoinCreature("Character", "Biter", 5, 31);
    game->GetPlayerSlot(0).character = hero;
    game->GetPlayerSlot(0).characterType = PlayerSlot::kFirstPlayer;
    game->CountPlayers();
    survival->Set("DamageModifier", SValue::FromFloat(2.0f));
    ASSERT_EQ(Load("{0, 'W', {5}, {1}, 1, 1, {}}"), 1);
    hero->SetHealth(100.0f, 100.0f);
    EXPECT_FLOAT_EQ(hero->ApplyDamage(0, 10.0f, 0.0f, nullptr, biter->GetNetworkID(), false, false, false, 0.0f),
                    20.0f);
    // Outside the survival modes the factor is not applied.
    game->SetGameMode(Game::GM_COOPERATIVE);
    EXPECT_FLOAT_EQ(hero->ApplyDamage(0, 10.0f, 0.0f, nullptr, biter->GetNetworkID(), false, false, false, 0.0f),
                    10.0f);
    game->GetPlayerSlot(0).character = nullptr;
}

TEST_F(SurvivalSystemTest, EachWaveFillsTheWeaponBoxesInTurnAndSwitchesThemOn)
{
    auto* crate = Join<PickupsBox>("PickupsBox", "Crate");
    // Switched off first, so that finding it enabled later shows the wave did it.
    crate->SetEnabledValue(false);
    survival->Set("Weapons", SValue::FromString("Crate"), 0);
    ASSERT_EQ(Load("{0, 'W', {5}, {1}, 1, 1, {'Flamethrower', '', 'AK47', '12'}}"), 1);
    // Reads back all four slots of the box, checking on the way that each was turned into a weapon
    // slot.
    const auto slots = [&]
    {
        std::vector<int32_t> weapons;
        for (uint32_t j = 0; j < 4; ++j)
        {
            EXPECT_EQ(crate->Get("ItemType", j).ToInt(), 7) << j; // "Weapon"
            weapons.push_back(crate->Get("WeaponType", j).ToInt());
        }
        return weapons;
    };
    // The non-empty names in turn: a weapon by its index in the players' table, a number as it is.
    const int32_t flamethrower = 4;
    const int32_t ak47 = 0;
    // The empty name is dropped, leaving three weapons for four slots, so the fourth slot wraps
    // round to the first weapon: 4, 0, 12, 4. The following wave begins at the second weapon and
    // wraps one slot earlier: 0, 12, 4, 0.
    EXPECT_EQ(slots(), (std::vector<int32_t>{flamethrower, ak47, 12, flamethrower}));
    EXPECT_TRUE(crate->IsEnabled());
    // The next wave starts one name further.
    ASSERT_EQ(Load("{0, 'W', {5}, {1}, 1, 1, {'Flamethrower', '', 'AK47', '12'}}"), 1);
    EXPECT_EQ(slots(), (std::vector<int32_t>{ak47, 12, flamethrower, ak47}));
    // A wave without weapons leaves the boxes as they are.
    ASSERT_EQ(Load("{0, 'W', {5}, {1}, 1, 1, {}}"), 1);
    EXPECT_EQ(slots(), (std::vector<int32_t>{ak47, 12, flamethrower, ak47}));
}

// Each system is restarted once untimed and once timed, and Initialize notes the name it is given.
// The one without a script name passes the scene's name, "swamp", both times; the other passes
// "marsh" from Script and then "bog" from ScriptIfTimed.
TEST_F(SurvivalSystemTest, WithoutAScriptNameTheWavesAreTheLevelsOwn)
{
    // A level whose survival system names no script: the waves see which level asks.
    scripts->RunNow("Survival = {} Asked = {} function Survival.Initialize(n) table.insert(Asked, n) end "
                    "function Survival.NextWave() end",
                    nullptr);
    WriteFile("scenes/swamp.scene",
              ObjectElement("SurvivalSystem", "SwampSurvival", "SurvivalSystem", Att("NetworkID", "77")) +
                  ObjectElement("SurvivalSystem", "NamedSurvival", "SurvivalSystem",
                                Att("NetworkID", "78") + Att("Script", "marsh") + Att("ScriptIfTimed", "bog")));
    LoadSceneFile("swamp.scene");
    for (const char* name : {"SwampSurvival", "NamedSurvival"})
    {
        auto* level = dynamic_cast<SurvivalSystem*>(scene->FindObject(name));
        ASSERT_NE(level, nullptr) << name;
        level->Restart();
        game->SetGameMode(Game::GM_TIMED_SURVIVAL);
        level->Restart();
        // Back to the untimed mode, or the second system's first restart would already be a timed
        // one.
        game->SetGameMode(Game::GM_SURVIVAL);
    }
    EXPECT_EQ(scripts->Eval("table.concat(Asked, ',')", nullptr).ToString(), "swamp,swamp,marsh,bog");
}

// With the achievements of a local survival defined.
class SurvivalAchievementsTest : public SurvivalSystemTest
{
protected:
    void WriteData() override
    {
        SurvivalSystemTest::WriteData();
        // TargetInt holds the waves wanted and TargetFlt the minutes; a zero for the minutes asks
        // for no playing time.
        const auto achievement = [](const char* name, const char* waves, const char* minutes)
        {
            return ObjectElement("AchievementResource", name, "AchievementResource",
                                 Att("Type", "0") + Att("DbKey", name) + Att("TargetInt", waves) +
                                     Att("TargetFlt", minutes));
        };
        WriteFile("resources/Achievements.xml",
                  achievement("Achievement/Survival/SP/Untouchable", "2", "0") +
                      achievement("Achievement/Survival/SP/AllByMyself", "3", "0") +
                      achievement("Achievement/Survival/SP/PrematureDeaths", "1", "10") +
                      achievement("Achievement/Survival/NinjaSquad", "1", "0") +
                      ObjectElement("AchievementResource", "Stat/Score/Survival/Swamp", "AchievementResource",
                                    Att("Type", "2") + Att("DbKey", "Stat/Score/Survival/Swamp")));
    }
    void CreateMorePlugins() override
    {
        SurvivalSystemTest::CreateMorePlugins();
        moreManagers.push_back(CreatePlugin<AchievementsManager>(root));
    }
    // An undefined name fails the test here as well as answering false, so an expectation of "not
    // done" cannot pass through a misspelt name.
    bool Done(const char* name)
    {
        AchievementResource* a = AchievementsManager::Get().FindAchievement(name);
        EXPECT_NE(a, nullptr) << name;
        return a != nullptr && a->IsCompleted();
    }

    // Declared before the variable that points at it, since members are built in order and the
    // path is needed then. Both are ready before SetUp runs, so user data looked up through
    // XDG_DATA_HOME lands in the temporary folder.
    TempFolder statsFolder;
    ScopedEnv xdg{"XDG_DATA_HOME", statsFolder.Path().c_str()};
};

// Each accepted load counts as a wave here, with no need to play it out. Untouchable wants two and
// comes with the second load, AllByMyself wants three and comes with the third.
TEST_F(SurvivalAchievementsTest, WavesSurvivedEarnTheLocalAchievementsAtTheirCounts)
{
    const char* wave = "{0, 'W', {5}, {1}, 1, 1, {}}";
    ASSERT_EQ(Load(wave), 1);
    EXPECT_FALSE(Done("Achievement/Survival/SP/Untouchable"));
    ASSERT_EQ(Load(wave), 1);
    EXPECT_TRUE(Done("Achievement/Survival/SP/Untouchable")) << "two waves without a hit on a player";
    EXPECT_FALSE(Done("Achievement/Survival/SP/AllByMyself"));
    ASSERT_EQ(Load(wave), 1);
    EXPECT_TRUE(Done("Achievement/Survival/SP/AllByMyself"));
    // Ten minutes of timed play are wanted besides the wave: an untimed survival never has them.
    EXPECT_FALSE(Done("Achievement/Survival/SP/PrematureDeaths"));
    // The network one is not for a local game.
    EXPECT_FALSE(Done("Achievement/Survival/NinjaSquad"));
}

TEST_F(SurvivalAchievementsTest, AHitOnAPlayerLosesUntouchable)
{
    // The damage is entered before the first wave. Three waves are more than Untouchable's two, so
    // only the hit can be what withholds it, while AllByMyself is still earned.
    AchievementsManager::Get().AddDamageToPlayers(5.0f);
    const char* wave = "{0, 'W', {5}, {1}, 1, 1, {}}";
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Load(wave), 1);
    EXPECT_FALSE(Done("Achievement/Survival/SP/Untouchable"));
    EXPECT_TRUE(Done("Achievement/Survival/SP/AllByMyself"));
}

TEST_F(SurvivalAchievementsTest, TheShippedWavesPlayToTheEndAndTheScoreIsKept)
{
    // The game's own wave file: two waves of the "default" level, then the end.
    std::ifstream in(std::string(KS_GAME_BASE_DIR) + "/scripts/survival_system.script");
    std::stringstream shipped;
    shipped << in.rdbuf();
    // A file that could not be opened leaves the stream empty, so this stops the test before the
    // stub's removal leaves nothing to run.
    ASSERT_FALSE(shipped.str().empty());
    // Run as the system's join runs the file (the fixture's stub was run then), out of any
    // object's context so that its globals are the game's.
    scripts->RunNow("Survival = nil", nullptr);
    scripts->RunNow(shipped.str().c_str(), nullptr);
    scripts->RunNow("gGame.SetMapList(StructFromTable({'swamp','S'}))", nullptr);
    game->SetCurrentMapIndex(0);
    game->SetLocalPlayer(1, 0);
    // Sets the slot's type and the player count but not its score, which is given separately
    // below.
    SetPlayers(1);
    game->GetPlayerSlot(0).score = 700;
    survival->Restart();
    // Nobody is left standing here (spawns are only recorded): each wave ends once spawned.
    for (int frame = 0; frame < 60 * 60 && survival->GetState() != SurvivalSystem::STATE_ENDING; ++frame)
        survival->Update();
    ASSERT_EQ(survival->GetState(), SurvivalSystem::STATE_ENDING);
    // Wave 1: six of type 5; wave 2: six of 5 and four of 6, in turn.
    const std::vector<int32_t> expected = {5, 5, 5, 5, 5, 5, 5, 6, 5, 6, 5, 6, 5, 6, 5, 5};
    EXPECT_EQ(g_Spawned, expected);
    // Wave numbers count from zero, so the second wave is number 1.
    EXPECT_EQ(static_cast<Entity*>(survival)->Get("WaveNumber").ToInt(), 1);
    Frames(5.1f);
    EXPECT_EQ(survival->GetState(), SurvivalSystem::STATE_ENDED);
    // Reaching STATE_ENDED only queues the script line; the mission end is not requested until the
    // scripts are updated.
    scripts->UpdateScripts(0.2f); // "gGame.EndGame()", queued
    EXPECT_TRUE(game->IsMissionEndRequested());
    game->EndMission(false);
    EXPECT_EQ(AchievementsManager::Get().FindAchievement("Stat/Score/Survival/Swamp")->GetIntStat(), 700);
}

} // namespace
} // namespace Keystone::Test
