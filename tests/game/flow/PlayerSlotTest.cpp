#include <gtest/gtest.h>

#include "game/flow/Game.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

// What a player slot does when its player dies and when a kill combo runs out, with the game
// scripts' answers.
class PlayerSlotTest : public GameSceneFixture
{
protected:
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        scripts->RunNow("gGameplay = {}\n"
                        "function gGameplay.RespawnTime(clock, lives, survival)\n"
                        "  asked = { clock, lives, survival }\n"
                        "  return clock + 5 + survival\n"
                        "end\n"
                        "KILL_COMBO_TIME = 2\n"
                        "ComboPointsFactor = 10\n",
                        nullptr);
    }
    void TearDown() override
    {
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i) = PlayerSlot();
        game->Set("GameType", SValue::FromInt(0));
        game->SetGameMode(Game::GM_COOPERATIVE);
        game->SetPlayersAtStart(1);
        game->SetGameClock(0);
        GameSceneFixture::TearDown();
    }
    SValue Eval(const char* text) { return scripts->Eval(text, nullptr); }
};

TEST_F(PlayerSlotTest, OfflineARespawnCostsALifeAndComesAtOnce)
{
    PlayerSlot& slot = game->GetPlayerSlot(0);
    slot.characterType = PlayerSlot::kFirstPlayer;
    slot.respawnTimeUs = 99;
    slot.ScheduleRespawn();
    EXPECT_EQ(slot.lives, 2);
    EXPECT_EQ(slot.respawnTimeUs, 0u);
    EXPECT_EQ(slot.character, nullptr);
    EXPECT_TRUE(Eval("asked == nil").ToBool()); // the scripts are not asked
}

TEST_F(PlayerSlotTest, ANetworkGameAsksTheScriptsForTheRespawnTime)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    game->SetPlayersAtStart(2);
    game->SetGameClock(10000000);
    PlayerSlot& slot = game->GetPlayerSlot(1);
    slot.characterType = PlayerSlot::kFirstPlayer;
    slot.ScheduleRespawn();
    EXPECT_EQ(slot.lives, 2);
    EXPECT_EQ(slot.respawnTimeUs, 15000000u);
    EXPECT_EQ(Eval("asked[2]").ToInt(), 2);
    EXPECT_EQ(Eval("asked[3]").ToInt(), 0);
    // A script answer in the past (or below zero) means at once.
    scripts->RunNow("function gGameplay.RespawnTime() return -3 end\n", nullptr);
    slot.ScheduleRespawn();
    EXPECT_EQ(slot.respawnTimeUs, 0u);
}

TEST_F(PlayerSlotTest, ALonePlayerInSurvivalHasNoLifeLeft)
{
    game->SetGameMode(Game::GM_SURVIVAL);
    PlayerSlot& slot = game->GetPlayerSlot(0);
    slot.characterType = PlayerSlot::kFirstPlayer;
    slot.ScheduleRespawn();
    EXPECT_EQ(slot.lives, 0);
}

TEST_F(PlayerSlotTest, AKillComboEndsOnceItsTimeIsOver)
{
    PlayerSlot& slot = game->GetPlayerSlot(0);
    slot.killCombo = 3;
    slot.lastKillClockUs = 1000000;
    game->SetGameClock(3000000); // 2 s after the kill: not over yet
    slot.EndKillCombo();
    EXPECT_EQ(slot.killCombo, 3);
    EXPECT_EQ(slot.score, 0);
    game->SetGameClock(3500000);
    slot.EndKillCombo();
    EXPECT_EQ(slot.killCombo, 0);
    EXPECT_EQ(slot.score, 90); // 3 x 3 x 10
    game->SetGameClock(10000000);
    slot.EndKillCombo(); // no combo: nothing
    EXPECT_EQ(slot.score, 90);
}

} // namespace Keystone::Test
