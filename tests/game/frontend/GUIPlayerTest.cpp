// The player panels: who is shown where (local game, network table), the waiting player, the
// bars and frame column, the lives text or respawn count-down, the survival ranking, and the
// ammunition counters' arithmetic. Read through what each draw showed.
#include <gtest/gtest.h>

#include <string>

#include "ui/gui/GUIRect.h"
#include "game/actors/Player.h"
#include "game/frontend/GUIPlayer.h"
#include "game/frontend/GameGUI.h"
#include "game/net/NetworkManager.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{
namespace
{

class GUIPlayerTest : public ActorsSceneFixture
{
protected:
    GUIPlayerTest() : ActorsSceneFixture(ActorsSceneNeeds{.players = true}) {}

    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        scripts->RunNow("function SetCreatureValues(i) end\n", nullptr);
        hero = JoinCreature<Player>("Player", "Hero", 96, 20);
        hero->SetHealth(100.0f, 100.0f);
        PlayerSlot& slot = game->GetPlayerSlot(0);
        slot.character = hero;
        slot.characterType = 96;
        slot.lives = 3;
        game->CountPlayers();
        game->SetState(Game::GS_GAME);
    }

    void TearDown() override
    {
        network->GetTableBoard().clear();
        game->Set("GameType", SValue::FromInt(0));
        game->Set("GameMode", SValue::FromInt(Game::GM_COOPERATIVE));
        ActorsSceneFixture::TearDown();
    }

    GUIPlayer& Hud(int32_t index) { return *game->GetGUI()->GetPlayerHud(index); }
    const GUIPlayer::Shown& Draw(int32_t index)
    {
        Hud(index).Draw();
        return Hud(index).GetShown();
    }

    // A network game of the entries (id, ready); the local user is id 1.
    void NetworkTable(std::initializer_list<std::pair<uint64_t, bool>> entries)
    {
        game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
        network->SetLocalUserID(1);
        network->GetTableBoard().clear();
        for (const auto& [id, ready] : entries)
        {
            NetworkManager::TableBoardEntry entry;
            entry.steamID = id;
            entry.state = ready ? 2 : 1;
            entry.name = "Player " + std::to_string(id);
            network->GetTableBoard().push_back(entry);
        }
    }

    Player* hero = nullptr;
};

TEST_F(GUIPlayerTest, ALocalGameDrawsPanelZeroOnlyWithTheLocalLayout)
{
    EXPECT_TRUE(Draw(0).drawn);
    EXPECT_TRUE(Draw(0).local);
    for (int32_t i = 1; i < 4; ++i)
        EXPECT_FALSE(Draw(i).drawn) << i;
    const GUIPlayer::Layout layout = GUIPlayer::GetLayout(true, 0);
    EXPECT_EQ(Hud(0).m_Position, layout.position);
    EXPECT_EQ(Hud(0).m_Size, (Vector2{224, 128}));
    // Outside play nothing draws.
    game->SetState(Game::GS_MENU);
    EXPECT_FALSE(Draw(0).drawn);
}

// The first frame of play draws the panel where the layout puts it (the lower left corner of the
// screen), not at the screen's origin where an element stands before its first layout pass.
TEST_F(GUIPlayerTest, TheFirstDrawPlacesThePanelWhereItsLayoutPutsIt)
{
    auto* screen = new GUIRect("First panel's screen");
    screen->Update();
    screen->m_ClientRect = GUIArea{0.0f, 0.0f, 1280.0f, 720.0f};
    auto* panel = new GUIPlayer(0, "First panel");
    screen->AddChild(panel);
    panel->Draw();
    ASSERT_TRUE(panel->GetShown().drawn);
    const Vector2 drawnAt = panel->m_WorldPos;
    panel->Update(); // the next frame's layout pass
    EXPECT_EQ(drawnAt, panel->m_WorldPos);
    const GUIPlayer::Layout layout = GUIPlayer::GetLayout(true, 0);
    EXPECT_EQ(drawnAt, (Vector2{layout.position.x, 720.0f + layout.position.y - layout.size.y}));
    delete panel;
    delete screen;
}

TEST_F(GUIPlayerTest, ANetworkGameShowsOneEntryAPanelTheLocalOneLarge)
{
    NetworkTable({{7, true}, {1, true}});
    game->GetPlayerSlot(0).ownerId = 1;
    PlayerSlot& mate = game->GetPlayerSlot(1);
    mate.characterType = 97;
    mate.ownerId = 7;
    mate.lives = 3;
    game->CountPlayers();
    const GUIPlayer::Shown first = Draw(0);
    EXPECT_TRUE(first.drawn);
    EXPECT_FALSE(first.local);
    EXPECT_EQ(Hud(0).m_Position, (Vector2{112.0f, -16.0f}));
    EXPECT_EQ(first.nameText, "Player 7"); // no font here to cut it by
    const GUIPlayer::Shown second = Draw(1);
    EXPECT_TRUE(second.drawn);
    EXPECT_TRUE(second.local); // the local user's entry, whatever its index
    EXPECT_EQ(Hud(1).m_Position, (Vector2{20.0f, -10.0f}));
    EXPECT_FALSE(Draw(2).drawn);
    EXPECT_FALSE(Draw(3).drawn);
}

TEST_F(GUIPlayerTest, AJoinedPlayerNotReadyIsWaiting)
{
    NetworkTable({{1, true}, {9, false}});
    game->GetPlayerSlot(0).ownerId = 1;
    const GUIPlayer::Shown shown = Draw(1);
    EXPECT_TRUE(shown.drawn); // no slot yet, but waiting
    EXPECT_TRUE(shown.waiting);
    EXPECT_FALSE(shown.inPlay);
    EXPECT_EQ(shown.portraitV, 0.0f);
    // An entry without a slot that is ready shows nothing.
    network->GetTableBoard()[1].state = 2;
    EXPECT_FALSE(Draw(1).drawn);
}

TEST_F(GUIPlayerTest, BarsAndTheFrameColumnFollowHealthAndUltra)
{
    struct Case
    {
        float health;
        float ultra;
        float bar;
        float frameU;
    };
    const Case cases[] = {
        {150.0f, 99.9f, 1.0f, 0.0f},  // health above the maximum: full; ultra not ready
        {-5.0f, 100.0f, 0.0f, 0.8f},  // below zero: empty; ultra ready: the last column
        {50.0f, 50.0f, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.health);
        hero->SetHealth(c.health, 100.0f);
        game->GetPlayerSlot(0).ultraCharge = c.ultra;
        const GUIPlayer::Shown shown = Draw(0);
        EXPECT_FLOAT_EQ(shown.health, c.bar);
        EXPECT_FLOAT_EQ(shown.ultra, c.ultra * 0.01f);
        EXPECT_FLOAT_EQ(shown.frameU, c.frameU);
        EXPECT_EQ(shown.flashFrame >= 0, c.ultra >= 100.0f);
    }
    // Character 101: frame column 0.8 (ids from 100 on).
    game->GetPlayerSlot(0).characterType = 101;
    game->GetPlayerSlot(0).ultraCharge = 0.0f;
    EXPECT_FLOAT_EQ(Draw(0).frameU, 0.8f);
}

TEST_F(GUIPlayerTest, TheFlashingStripRunsThirtyTwoFramesASecondAndWraps)
{
    EXPECT_EQ(GUIPlayer::FlashFrame(0.0), 0);
    EXPECT_EQ(GUIPlayer::FlashFrame(1.0 / 32.0 + 1e-9), 1);
    EXPECT_EQ(GUIPlayer::FlashFrame(15.5 / 32.0), 15);
    EXPECT_EQ(GUIPlayer::FlashFrame(16.5 / 32.0), 0);
}

TEST_F(GUIPlayerTest, LivesShowTheRestTheSurvivalDashOrTheRespawnCountDown)
{
    EXPECT_EQ(Draw(0).livesText, "2"); // campaign alone with 3 lives
    game->Set("GameMode", SValue::FromInt(Game::GM_SURVIVAL));
    EXPECT_EQ(Draw(0).livesText, "-");
    game->Set("GameMode", SValue::FromInt(Game::GM_COOPERATIVE));
    // A network game of two: a dead player waits 4.4 s.
    NetworkTable({{1, true}, {7, true}});
    PlayerSlot& slot = game->GetPlayerSlot(0);
    slot.ownerId = 1;
    PlayerSlot& mate = game->GetPlayerSlot(1);
    mate.characterType = 97;
    mate.ownerId = 7;
    game->CountPlayers();
    ASSERT_EQ(game->GetPlayerCount(), 2);
    game->SetGameClock(1000000);
    slot.respawnTimeUs = 1000000 + 4400000;
    slot.character = nullptr;
    GUIPlayer::Shown shown = Draw(0);
    EXPECT_EQ(shown.livesText, "4");
    EXPECT_FALSE(shown.inPlay);
    EXPECT_EQ(shown.portraitV, 0.5f); // the lower row while waiting to respawn
    game->SetGameClock(1000000 + 4400000);
    shown = Draw(0);
    EXPECT_TRUE(shown.inPlay);
    EXPECT_EQ(shown.portraitV, 0.0f);
    slot.character = hero;
}

TEST_F(GUIPlayerTest, SurvivalRankingMarksEveryBestScoreYellow)
{
    game->Set("GameMode", SValue::FromInt(Game::GM_SURVIVAL));
    NetworkTable({{1, true}, {7, true}});
    PlayerSlot& slot = game->GetPlayerSlot(0);
    slot.ownerId = 1;
    slot.score = 500;
    PlayerSlot& mate = game->GetPlayerSlot(1);
    mate.characterType = 97;
    mate.ownerId = 7;
    mate.score = 500;
    game->CountPlayers();
    const Vector4 yellow{1, 1, 0, 1};
    EXPECT_EQ(Draw(0).rankText, "500");
    EXPECT_EQ(Draw(0).rankColour, yellow);
    EXPECT_EQ(Draw(1).rankColour, yellow); // a tie: both best
    mate.score = 501;
    EXPECT_EQ(Draw(0).rankColour, (Vector4{1, 1, 1, 1}));
}

TEST_F(GUIPlayerTest, SpareClipsCountWholeClipsBeyondTheLoadedOne)
{
    EXPECT_EQ(GUIPlayer::SpareClips(60, 30, 30), 2);
    EXPECT_EQ(GUIPlayer::SpareClips(0, 30, 30), 0);
    EXPECT_EQ(GUIPlayer::SpareClips(5, 1, 0), 5); // no clip size: one a clip
}

} // namespace
} // namespace Keystone::Test
