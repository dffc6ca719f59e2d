/*
 * Drives the kills, score and ultra charge of player slot 0 directly and reads the results back
 * from the slot, the billboards, a recording sound and the achievements. The slot counts as the
 * local player's because its hero carries the network ID given to the game. Combo timing comes
 * from a game clock the tests set by hand, and a combo is paid out only when EndKillCombo runs
 * after that clock has moved far enough. Billboards and achievements are reached through static
 * calls, so set-up clears what an earlier test left.
 */
#include <gtest/gtest.h>

#include "engine/audio/SoundManager.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Game.h"
#include "game/render/RendererTundra.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

// Kills, combos, score and ultra charge of the local player's slot, on a game clock the test
// moves.
class PlayerScoresTest : public GameSceneFixture
{
protected:
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        // The combo time and points factor are script globals, so the expected scores below follow
        // from the 3 seconds and the factor 10 set here.
        scripts->RunNow("KILL_COMBO_TIME = 3.0\nComboPointsFactor = 10\n"
                        "Billboards = { UltraAttackReady = 'READY' }\n"
                        "readyVoices = 0\n",
                        nullptr);
        hero = Make<Character>("Character", "Hero");
        // Must equal the first argument of SetLocalPlayer below; with another ID the slot would be
        // treated like the remote one, whose kills and points are ignored.
        hero->Set("NetworkID", SValue::FromInt(5));
        game->SetLocalPlayer(5, 0);
        slot().characterType = PlayerSlot::kFirstPlayer;
        slot().character = hero;
        AchievementsManager::Get().Reset();
        RendererTundra::ClearBillboards();
    }
    void TearDown() override
    {
        // The slots let go of their characters before the hero is deleted below, so none is left
        // pointing at a deleted object.
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i) = PlayerSlot();
        game->SetGameClock(0);
        game->SetDifficulty(Game::DIFF_NORMAL);
        game->SetGameMode(Game::GM_COOPERATIVE);
        RendererTundra::ClearBillboards();
        hero->Delete();
        GameSceneFixture::TearDown();
    }
    PlayerSlot& slot() { return game->GetPlayerSlot(0); }
    // The game clock counts microseconds: At(10.5) sets 10500000.
    void At(double seconds) { game->SetGameClock(static_cast<uint64_t>(seconds * 1e6)); }

    Character* hero = nullptr;
};

TEST_F(PlayerScoresTest, KillsHalfASecondApartMakeACombo)
{
    // The kills fall at 10.0, 10.5, 11.0, 11.5 and 12.0 s. EndKillCombo after each one must leave
    // the combo alone, as no time has passed since that kill.
    for (int i = 0; i < 5; ++i)
    {
        At(10.0 + 0.5 * i);
        slot().AddKill();
        slot().EndKillCombo();
    }
    EXPECT_EQ(slot().kills, 5);
    EXPECT_EQ(slot().killCombo, 4); // the first kill starts it
    EXPECT_EQ(slot().lastComboCount, 4);
    EXPECT_EQ(slot().firstKillClockUs, 10000000u);
    At(12.0 + 3.0);
    slot().EndKillCombo();
    EXPECT_EQ(slot().killCombo, 4); // exactly the combo time: still running
    At(12.0 + 3.01);
    slot().EndKillCombo();
    EXPECT_EQ(slot().killCombo, 0);
    EXPECT_EQ(slot().score, 160); // 4 x 4 x ComboPointsFactor
}

TEST_F(PlayerScoresTest, ARemotePlayersKillsAndPointsChangeNothingHere)
{
    Character* mate = Make<Character>("Character", "Mate");
    mate->Set("NetworkID", SValue::FromInt(6));
    PlayerSlot& remote = game->GetPlayerSlot(1);
    remote.characterType = PlayerSlot::kFirstPlayer + 1;
    // ID 6 differs from the local player's 5, which is what makes this slot remote.
    remote.character = mate;
    remote.AddKill();
    remote.AddScore(100);
    EXPECT_EQ(remote.kills, 0);
    EXPECT_EQ(remote.score, 0);
    // Cleared first so that the slot does not keep a pointer to the deleted character.
    remote.character = nullptr;
    mate->Delete();
}

TEST_F(PlayerScoresTest, PointsScaleWithTheDifficulty)
{
    const struct
    {
        int32_t difficulty;
        int64_t score;
    } cases[] = {{Game::DIFF_EASY, 80}, {Game::DIFF_NORMAL, 100}, {Game::DIFF_HARD, 150}, {Game::DIFF_INSANE, 300}};
    for (const auto& k : cases)
    {
        game->SetDifficulty(k.difficulty);
        // AddScore adds to what is there, so each case starts from 0 to show its own factor: 0.8,
        // 1, 1.5 and 3 times the 100 points.
        slot().score = 0;
        slot().AddScore(100);
        EXPECT_EQ(slot().score, k.score) << k.difficulty;
    }
}

TEST_F(PlayerScoresTest, TheUltraIsAnnouncedOnceWhenTheChargeFillsUp)
{
    hero->SetPosValue(Vector3{1.0f, 0.0f, 2.0f});
    slot().ultraCharge = 95.0f;
    // 95 + 10 would be 105; the charge is capped at 100, and crossing from below to full puts up
    // the announcement as two billboards placed relative to the hero.
    slot().AddUltraCharge(10.0f);
    EXPECT_EQ(slot().ultraCharge, 100.0f);
    const std::vector<RendererTundra::Billboard> shown = RendererTundra::GetBillboards();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "READY");
    EXPECT_EQ(shown[0].position, (Vector3{1.1f, 1.9f, 2.0f}));
    EXPECT_EQ(shown[1].position, (Vector3{1.0f, 2.0f, 2.0f}));
    EXPECT_FLOAT_EQ(shown[1].colour.z, 0.99f);
    EXPECT_FLOAT_EQ(shown[0].remaining, 0.3f);
    EXPECT_FLOAT_EQ(shown[0].size, 3.0f);
    // Already full: nothing more.
    slot().AddUltraCharge(10.0f);
    EXPECT_EQ(RendererTundra::GetBillboards().size(), 2u);
    EXPECT_EQ(slot().ultraCharge, 100.0f);
    // Charging below full shows nothing; an ultra spent takes it to 0 and no further.
    slot().ultraCharge = 20.0f;
    slot().AddUltraCharge(10.0f);
    EXPECT_EQ(slot().ultraCharge, 30.0f);
    EXPECT_EQ(RendererTundra::GetBillboards().size(), 2u);
    // 30 - 50 would be -20; the charge stops at 0.
    slot().AddUltraCharge(-50.0f);
    EXPECT_EQ(slot().ultraCharge, 0.0f);
}

// A sound that remembers where it was played.
class ChargeSoundRecorder : public Sound
{
    KS_PLUGIN_CLASS(ChargeSoundRecorder, "ChargeSoundRecorder")
    KS_PROTOTYPE(ChargeSoundRecorder)

public:
    // Records the position instead of playing anything, so the number of entries is the number of
    // plays.
    void Play3D(const Vector3& position, bool) override { plays.push_back(position); }
    std::vector<Vector3> plays;
};

// The same slot with the sound manager and the charge sound the game plays.
class PlayerChargeSoundTest : public PlayerScoresTest
{
protected:
    void CreateMorePlugins() override
    {
        // The order matters: the recorder is created under the sound manager, which must exist by
        // then.
        PlayerScoresTest::CreateMorePlugins();
        sounds = CreatePlugin<SoundManager>(root);
        CreatePlugin<ChargeSoundRecorder>(sounds);
    }
    SoundManager* sounds = nullptr;
};

TEST_F(PlayerChargeSoundTest, TheChargeSoundPlaysAtThePlayerOnlyWhileTheChargeStaysBelowFull)
{
    // Created under the charge sound's path before any charge is added, so the slot's play calls
    // land in this recorder.
    auto* charge = dynamic_cast<ChargeSoundRecorder*>(
        sounds->CreateResource("ChargeSoundRecorder", "audio/characters/players/all/ultra_charge.ogg"));
    ASSERT_NE(charge, nullptr);
    hero->SetPosValue(Vector3{4.0f, 0.0f, -2.0f});
    struct Case
    {
        float from;
        float added;
        size_t plays; // the charge sound's plays after the step, counted from the start
    };
    const Case cases[] = {
        {20.0f, 10.0f, 1},  // still charging: the sound
        {95.0f, 10.0f, 1},  // filling up: the ready announcement in its place
        {100.0f, 10.0f, 1}, // already full: nothing
        {0.0f, 99.5f, 2},   // just short of full: the sound
    };
    // One recorder serves all the cases, so the counts add up: 20 + 10 gives the first play, the
    // two full cases leave it at 1, and 0 + 99.5 gives the second.
    for (const Case& c : cases)
    {
        slot().ultraCharge = c.from;
        slot().AddUltraCharge(c.added);
        EXPECT_EQ(charge->plays.size(), c.plays) << c.from << " + " << c.added;
    }
    for (const Vector3& at : charge->plays)
        EXPECT_EQ(at, (Vector3{4.0f, 0.0f, -2.0f}));
}

TEST_F(PlayerScoresTest, ALongComboUnlocksEveryLowerAchievementButSurvivalsOnlyThere)
{
    // The combo is set directly with no kill recorded, so the latest kill time is still 0 and a
    // clock at 100 s is well past the 3 s limit.
    slot().killCombo = 65;
    At(100.0);
    slot().EndKillCombo();
    AchievementsManager& achievements = AchievementsManager::Get();
    EXPECT_TRUE(achievements.IsAchieved("Achievement/Combo_Enthusiast"));
    EXPECT_TRUE(achievements.IsAchieved("Achievement/Combo_Expert"));
    EXPECT_TRUE(achievements.IsAchieved("Achievement/Combo_Master"));
    EXPECT_FALSE(achievements.IsAchieved("Achievement/Survival/KillerInstinct"));
    game->SetGameMode(Game::GM_SURVIVAL);
    // The clock still reads 100 s, so this combo ends at once as well, now in survival mode.
    slot().killCombo = 80;
    slot().EndKillCombo();
    EXPECT_TRUE(achievements.IsAchieved("Achievement/Survival/KillerInstinct"));
}

TEST_F(PlayerScoresTest, AComboDoesNotCarryIntoTheNextMission)
{
    At(50.0);
    slot().AddKill();
    At(50.5);
    slot().AddKill();
    ASSERT_EQ(slot().killCombo, 1);
    // Play starts again: the clock is back at 0, behind the latest kill.
    At(0.0);
    // The latest kill, at 50.5 s, now lies ahead of the clock. The combo is dropped without pay:
    // ending normally, it would have scored 1 x 1 x 10.
    slot().EndKillCombo();
    EXPECT_EQ(slot().killCombo, 0);
    EXPECT_EQ(slot().score, 0);
    // A slot reset for a new mission starts from nothing.
    At(50.5);
    slot().AddKill();
    slot().ResetScores();
    EXPECT_EQ(slot().kills, 0);
    EXPECT_EQ(slot().killCombo, 0);
    EXPECT_EQ(slot().lastKillClockUs, 0u);
}

} // namespace Keystone::Test
