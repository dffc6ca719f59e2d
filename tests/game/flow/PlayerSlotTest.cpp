#include <gtest/gtest.h>

#include "engine/kernel/Random.h"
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

// A random choice resolves to a real character; on the network, never to one a player of the same
// side holds, and the local user's entry becomes the local choice.
TEST_F(PlayerSlotTest, RandomCharactersResolve)
{
    SeedRandom(7);
    game->SetLocalCharacterChoice(PlayerSlot::kRandom);
    game->ResolveRandomCharacters();
    EXPECT_GE(game->GetLocalCharacterChoice(), PlayerSlot::kFirstPlayer);
    EXPECT_LE(game->GetLocalCharacterChoice(), PlayerSlot::kLastPlayer);
    EXPECT_EQ(game->GetPlayerSlot(game->GetLocalPlayerSlot()).characterType,
              game->GetLocalCharacterChoice());

    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetRecording(true);
    network->SetLocalUserID(42);
    auto& board = network->GetTableBoard();
    board.clear();
    // Seven of the eight network characters are held on team 0; the eighth (103) only on team 1.
    auto entry = [](uint64_t id, int8_t character, int8_t team)
    {
        NetworkManager::TableBoardEntry e;
        e.steamID = id;
        e.character = character;
        e.team = team;
        return e;
    };
    for (int8_t c = 96; c < 103; ++c)
        board.push_back(entry(900u + static_cast<uint64_t>(c), c, 0));
    board.push_back(entry(901, 103, 1));
    board.push_back(entry(42, PlayerSlot::kRandom, 0));
    game->ResolveRandomCharacters();
    EXPECT_EQ(board.back().character, 103);
    EXPECT_EQ(game->GetLocalCharacterChoice(), 103);
    ASSERT_EQ(network->GetSentPlayerInfo().size(), 1u);
    EXPECT_EQ(network->GetSentPlayerInfo()[0].steamID, 42u);

    // Every character held on this side: a repeat rather than a choice left open.
    board.back().character = PlayerSlot::kRandom;
    board[7].team = 0;
    game->ResolveRandomCharacters();
    EXPECT_GE(board.back().character, 96);
    EXPECT_LE(board.back().character, 103);
    board.clear();
    network->SetRecording(false);
    network->SetLocalUserID(0);
}

} // namespace Keystone::Test
