// The mission-end page: won or lost, the next mission (none after the campaigns' last, the ending
// after the mode's last), the same again, a client's lone way out, the survival winners and the
// chat box kept away while the page opens.

#include <gtest/gtest.h>

#include "tests/game/frontend/menu/SetUpPagesSupport.h"
#include "tests/support/TestStream.h"

namespace Keystone::Test
{
namespace
{

std::vector<uint8_t> EndPlayerInfo(uint64_t id, const std::string& name, uint8_t character, bool inMission)
{
    TestStream s;
    s.WriteU8(NetworkManager::PACKET_PLAYER_INFO);
    s.WriteU64(id);
    s.WriteString(name);
    s.WriteU8(inMission ? 4 : 1);
    s.WriteU8(character);
    s.WriteU8(1);
    s.WriteU8(0);
    s.WriteFloat(0.0f);
    s.WriteBit(inMission);
    return s.GetBytes();
}

// The host's game event 7 with each player's numbers after its argument.
std::vector<uint8_t> EndWithResults(const std::vector<NetworkManager::MissionResult>& results)
{
    TestStream s;
    s.WriteU8(NetworkManager::PACKET_GAME_EVENT);
    s.WriteU8(NetworkManager::GAME_EVENT_MISSION_END);
    s.WriteU64(1);
    s.WriteU8(static_cast<uint8_t>(results.size()));
    for (const NetworkManager::MissionResult& result : results)
    {
        s.WriteU64(result.player);
        s.WriteU32(result.score);
        s.WriteU32(result.kills);
    }
    return s.GetBytes();
}

class MissionEndPageTest : public SetUpPagesFixture
{
protected:
    // The objective system's mission-won flag, as a client takes it from its host.
    void WinMission()
    {
        network->SetSession(false, true);
        objectives->OnObjectiveEvent(ObjectiveSystem::kEventWon);
        network->SetSession(false, false);
        ASSERT_TRUE(objectives->IsWon());
    }
};

TEST_F(MissionEndPageTest, ALostCampaignMissionHasNoNextWhileSurvivalIsAlwaysComplete)
{
    Open(MMS_MISSION_END, Game::GM_COOPERATIVE);
    EXPECT_EQ(Text(End("MISSION_COMPLETE")), "MissionFailed");
    EXPECT_EQ(ButtonState(End("RESTART_MISSION")), kDisabled);
    EXPECT_TRUE(Visible(End("RESTART_MISSION")));
    EXPECT_TRUE(Visible(End("BACK_TO_LOBBY")));
    EXPECT_EQ(Text(End("PLAYER1_NAME_TXT")), "Tester");
    game->GetPlayerSlot(0).score = 1234;
    game->GetPlayerSlot(0).kills = 7;
    Frame();
    EXPECT_EQ(Text(End("P1_SCORE")), "1234");
    EXPECT_EQ(Text(End("P1_KILLS")), "7");
    EXPECT_EQ(Text(End("PLAYER2_NAME_TXT")), "");
    // "Restart" plays the same mission again.
    Press(kKeyUp);
    EXPECT_EQ(menu->GetFocus(), End("BACK_TO_LOBBY"));
    Press(kKeyUp); // the next mission is out of reach
    EXPECT_EQ(menu->GetFocus(), End("BACK_TO_LOBBY"));
    PadPress(kPadA);
    EXPECT_EQ(menu->GetRequestedState(), MMS_START_GAME);
    EXPECT_EQ(game->GetCurrentMapIndex(), 0u);

    Open(MMS_MISSION_END, Game::GM_SURVIVAL);
    EXPECT_EQ(Text(End("MISSION_COMPLETE")), "MissionComplete");
    EXPECT_EQ(ButtonState(End("RESTART_MISSION")), kDisabled);
    EXPECT_EQ(menu->GetFocus(), End("MAIN_MENU"));
    PadPress(kPadA);
    EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
}

TEST_F(MissionEndPageTest, AWonMissionGoesOnUntilTheLastOfTheCampaignsAndTheModesLastEnds)
{
    WinMission();
    Open(MMS_MISSION_END, Game::GM_COOPERATIVE);
    EXPECT_EQ(Text(End("MISSION_COMPLETE")), "MissionComplete");
    EXPECT_NE(ButtonState(End("RESTART_MISSION")), kDisabled);
    Press(kKeyUp);
    Press(kKeyUp);
    ASSERT_EQ(menu->GetFocus(), End("RESTART_MISSION"));
    PadPress(kPadA);
    EXPECT_EQ(menu->GetRequestedState(), MMS_START_GAME);
    EXPECT_EQ(game->GetCurrentMapIndex(), 1u);

    // The third mission of the third campaign has no next one.
    game->SetCurrentMapIndex(8);
    EnterState(MMS_MISSION_END);
    EXPECT_EQ(ButtonState(End("RESTART_MISSION")), kDisabled);

    // A mode whose list ends before the campaigns do: the last one won shows the ending.
    scripts->RunNow("gGame.SetMapList(StructFromTable({ 'farm1', 'C', 'farm2', 'C' }))", nullptr);
    game->SetCurrentMapIndex(1);
    EnterState(MMS_MISSION_END);
    Press(kKeyUp);
    Press(kKeyUp);
    ASSERT_EQ(menu->GetFocus(), End("RESTART_MISSION"));
    PadPress(kPadA);
    EXPECT_EQ(menu->GetRequestedState(), MMS_ENDING);
}

TEST_F(MissionEndPageTest, AClientSeesOnlyTheMainMenuButtonWhichLeavesTheGame)
{
    GoOnline();
    Open(MMS_MENU, Game::GM_COOPERATIVE);
    const Online::LobbyId lobby = PuppetLobby(300, {{"map", "0"}, {"mode", "0"}});
    ASSERT_NO_FATAL_FAILURE(ConnectTo(300, lobby));
    EnterState(MMS_MISSION_END);
    EXPECT_FALSE(Visible(End("RESTART_MISSION")));
    EXPECT_FALSE(Visible(End("BACK_TO_LOBBY")));
    Press(kKeyUp);
    EXPECT_EQ(menu->GetFocus(), End("MAIN_MENU"));
    PadPress(kPadA);
    EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
    EXPECT_FALSE(network->IsConnected());
}

TEST_F(MissionEndPageTest, SurvivalMarksEveryTopScorerOnlyWhenTheScoresDiffer)
{
    Open(MMS_MISSION_END, Game::GM_SURVIVAL, true);
    for (uint64_t id : {201u, 202u, 203u})
    {
        NetworkManager::TableBoardEntry entry;
        entry.name = "P" + std::to_string(id);
        entry.steamID = id;
        entry.inMission = true;
        entry.character = 96;
        ASSERT_TRUE(network->AddPlayer(entry));
    }
    struct Case
    {
        int64_t scores[3];
        std::vector<bool> winners;
    };
    for (const Case& c : {Case{{50, 50, 50}, {false, false, false}}, Case{{50, 80, 80}, {false, true, true}},
                          Case{{0, 0, 0}, {false, false, false}}, Case{{10, 5, 0}, {true, false, false}}})
    {
        for (int i = 0; i < 3; ++i)
        {
            game->GetPlayerSlot(i).ownerId = 201u + static_cast<uint64_t>(i);
            game->GetPlayerSlot(i).score = c.scores[i];
        }
        Frame();
        EXPECT_EQ(menu->GetWinnerMarks(), c.winners) << c.scores[0] << " " << c.scores[1] << " " << c.scores[2];
    }
    // The table's names and, for members in the mission, their slots' numbers.
    EXPECT_EQ(Text(End("PLAYER1_NAME_TXT")), network->GetTableBoard()[0].name);
    EXPECT_EQ(Text(End("P1_SCORE")), std::to_string(game->FindPlayerSlotByNetID(network->GetTableBoard()[0].steamID)->score));
}

// A game that joined while the mission ran waited on its lobby page: it has no player slots. The
// host's mission end, through the receive path, takes it to the mission-end page with the numbers
// the host counted for every player who played; its own row has a name and no numbers.
TEST_F(MissionEndPageTest, AGameThatWaitedInTheLobbyShowsWhatThePlayersScored)
{
    GoOnline();
    Open(MMS_MENU, Game::GM_COOPERATIVE, true);
    const Online::LobbyId lobby = PuppetLobby(300, {{"map", "0"}, {"mode", "0"}});
    ASSERT_NO_FATAL_FAILURE(ConnectTo(300, lobby));
    Send(300, EndPlayerInfo(300, "Hostess", 96, true));
    Send(300, EndPlayerInfo(301, "Ann", 97, true));
    ASSERT_TRUE(NetFramesUntil([&] { return network->GetTableBoard().size() == 3; }));
    EnterState(MMS_LOBBY);
    GameGUI::SetMenuState(GameGUI::MMS_LOBBY);
    Send(300, EndWithResults({{300, 1234567, 89}, {301, 4321, 12}}));
    ASSERT_TRUE(NetFramesUntil([&] { return GameGUI::GetMenuState() == GameGUI::MMS_MISSION_END; }));
    EnterState(MMS_MISSION_END);
    // Its own entry first, then the players of the mission by id.
    EXPECT_EQ(Text(End("PLAYER1_NAME_TXT")), "Self");
    EXPECT_EQ(Text(End("P1_SCORE")), "");
    EXPECT_EQ(Text(End("PLAYER2_NAME_TXT")), "Hostess");
    EXPECT_EQ(Text(End("P2_SCORE")), "1234567");
    EXPECT_EQ(Text(End("P2_KILLS")), "89");
    EXPECT_EQ(Text(End("PLAYER3_NAME_TXT")), "Ann");
    EXPECT_EQ(Text(End("P3_SCORE")), "4321");
    EXPECT_EQ(Text(End("P3_KILLS")), "12");
}

TEST_F(MissionEndPageTest, TheChatBoxWaitsForThePageToOpen)
{
    Open(MMS_LOBBY, Game::GM_COOPERATIVE);
    menu->SetState(MMS_MISSION_END);
    for (int i = 0; i < 200 && menu->GetCurrentState() != MMS_MISSION_END; ++i)
        Frame();
    for (const char c : std::string("hello"))
        menu->OnInput(GUIBase::GUI_CHAR, static_cast<uint8_t>(c), 0);
    menu->OnInput(GUIBase::GUI_KEY_DOWN, kKeyReturn, 0);
    ASSERT_EQ(menu->GetMissionEndPage()->GetState(), GUIMainMenu::PAGE_OPENING);
    Frame();
    EXPECT_EQ(Text(End("CHAT_TXT_DESC")), "");
    Frames(40);
    EXPECT_EQ(Text(End("CHAT_TXT_DESC")), "Tester: hello\n");
}

} // namespace
} // namespace Keystone::Test
