// Lobbies: creation and its failure, the list and its version, the command-line join, the host's
// description.
#include "tests/game/net/NetworkFixture.h"

#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

class LobbiesTest : public NetworkFixture
{
protected:
    // Reads through the manager's own client and its current lobby id, so it has something to read
    // only after Host() or a join has given the manager a lobby.
    std::string Data(const char* key)
    {
        return network->GetOnlineClient()->GetMatchmaking()->GetLobbyData(network->GetLobbyID(), key);
    }
};

TEST_F(LobbiesTest, TheHostsLobbyCarriesMapNameModeAndDescription)
{
    // The mode is set before Host(), so it is already in place when the lobby is made; "Self" is
    // the name the fixture gives the manager's client.
    game->SetGameMode(4);
    Host();
    EXPECT_EQ(Data("mode"), "4");
    EXPECT_EQ(Data("map"), "0");
    EXPECT_EQ(Data("name"), "Self");
    EXPECT_EQ(Data("dmode"), "Survival");
    EXPECT_EQ(Data("dcamp"), " - ");
    // "PlayNow" only on the create-game and mission-end pages.
    struct Case
    {
        int32_t menu;
        const char* avail;
    };
    for (const Case& k : {Case{GameGUI::MMS_CREATE_GAME, "PlayNow"}, Case{GameGUI::MMS_LOBBY, "Wait"},
                          Case{GameGUI::MMS_MISSION_END, "PlayNow"}, Case{GameGUI::MMS_MENU, "Wait"}})
    {
        // No frame runs here: the direct call to UpdateGameDescription is what rewrites "davail"
        // for the new page.
        GameGUI::SetMenuState(k.menu);
        network->UpdateGameDescription();
        EXPECT_EQ(Data("davail"), k.avail) << k.menu;
    }
}

TEST_F(LobbiesTest, AFailedCreationIsReportedAndTheHostStepsBack)
{
    directory.SetDown(true);
    GameGUI::SetMenuState(GameGUI::MMS_CREATE_GAME);
    // StartServer still returns true with the directory down, because the failure arrives in a
    // later frame; only then is the server role given up.
    ASSERT_TRUE(network->StartServer(false));
    ASSERT_TRUE(FramesUntil([&] { return !network->IsServer(); }));
    EXPECT_EQ(GameGUI::GetPopup(), "ConnectionFailed");
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_CREATE_GAME);
    EXPECT_EQ(network->GetLobbyID(), 0u);
}

TEST_F(LobbiesTest, AFailedEntryShowsConnectionFailed)
{
    // No lobby with this id was made in the directory. JoinLobby returns true since the request
    // goes out, and the refusal comes frames later as the popup; id 0 is turned down at once.
    network->StartClient(0x8000000000000123ull);
    ASSERT_TRUE(network->JoinLobby(0x8000000000000123ull));
    ASSERT_TRUE(FramesUntil([&] { return !GameGUI::GetPopup().empty(); }));
    EXPECT_EQ(GameGUI::GetPopup(), "ConnectionFailed");
    EXPECT_FALSE(network->IsConnecting());
    EXPECT_FALSE(network->JoinLobby(0));
}

TEST_F(LobbiesTest, TheListKeepsItsOrderAndCountsEveryResult)
{
    const Online::LobbyId a = PuppetLobby(501, {{"map", "0"}, {"mode", "0"}, {"name", "Ann\x01"}});
    const Online::LobbyId b = PuppetLobby(502, {{"map", "0"}, {"mode", "9"}, {"name", "Bob"}});
    // The version is read before the request: a change in it is the sign that the answer has
    // arrived, even when the list itself looks the same.
    int32_t version = network->GetLobbyListVersion();
    network->RequestLobbyList();
    ASSERT_TRUE(FramesUntil([&] { return network->GetLobbyListVersion() != version; }));
    ASSERT_EQ(network->GetLobbyList().size(), 2u);
    const auto& first = network->GetLobbyList()[0];
    const auto& second = network->GetLobbyList()[1];
    // Either lobby may come first, so the checks below pick their entry by id: when b leads,
    // aFirst is false and a's values are read from second.
    const bool aFirst = first.lobbyID == a;
    EXPECT_EQ((aFirst ? second : first).lobbyID, b);
    EXPECT_EQ((aFirst ? first : second).name, "Ann ") << "control characters blanked";
    EXPECT_EQ((aFirst ? second : first).mode, 0) << "an unknown mode reads 0";
    EXPECT_EQ((aFirst ? first : second).owner, 501u);

    // A changed map keeps the lobby's place; an unknown map reads 0.
    const Online::LobbyId firstID = first.lobbyID;
    // The change is made by the puppet that created the lobby: 501 for a, 502 for b. The new map
    // "3" is one the list is expected to read as 0.
    Puppet(firstID == a ? 501 : 502).GetMatchmaking()->SetLobbyData(firstID, "map", "3");
    version = network->GetLobbyListVersion();
    network->RequestLobbyList();
    ASSERT_TRUE(FramesUntil([&] { return network->GetLobbyListVersion() != version; }));
    ASSERT_EQ(network->GetLobbyList().size(), 2u);
    EXPECT_EQ(network->GetLobbyList()[0].lobbyID, firstID);
    EXPECT_EQ(network->GetLobbyList()[0].map, 0);

    // No lobbies: the list empties and the version still moves.
    Puppet(501).GetMatchmaking()->LeaveLobby(a);
    // Each puppet was alone in its lobby, so with both gone the directory has none to list. The
    // frame after this runs every machine once before the list is asked for.
    Puppet(502).GetMatchmaking()->LeaveLobby(b);
    Frame();
    version = network->GetLobbyListVersion();
    network->RequestLobbyList();
    ASSERT_TRUE(FramesUntil([&] { return network->GetLobbyListVersion() != version; }));
    EXPECT_TRUE(network->GetLobbyList().empty());
}

TEST_F(LobbiesTest, TheJoinPageRefreshesTheListEveryTwoSeconds)
{
    GameGUI::SetMenuState(GameGUI::MMS_JOIN_GAME);
    Frame();
    const int32_t version = network->GetLobbyListVersion();
    // The clock now stands 1.0 s after the page's first frame, short of the two seconds; the next
    // step brings it to 2.5 s. FramesUntil adds no time, so just one refresh falls due and the
    // version moves by exactly one.
    Frame(1.0);
    Frame();
    EXPECT_EQ(network->GetLobbyListVersion(), version);
    Frame(1.5);
    EXPECT_TRUE(FramesUntil([&] { return network->GetLobbyListVersion() == version + 1; }, 5));
}

TEST_F(LobbiesTest, TheCommandLineJoinsOnce)
{
    // The lobby is made before the menu's first frame.
    game->SetState(Game::GS_NONE);
    // PuppetLobby runs frames of the manager too. Outside the menu state they leave the command
    // line alone, which can only be written once the lobby id is known.
    const Online::LobbyId lobby = PuppetLobby(510, {});
    game->SetState(Game::GS_MENU);
    SetCommandLine("-window +connect_lobby " + std::to_string(lobby) + " -safe");
    LogCapture log;
    Frame();
    EXPECT_EQ(log.Count("checking for command line join..."), 1);
    // The connection request reaching puppet 510 shows that the id was picked out from between the
    // other switches and the lobby entered.
    ASSERT_TRUE(FramesUntil([&] { return HasPacket(Received(510), NetworkManager::PACKET_REQUEST_CONNECTION); }));
    network->Disconnect();
    GameGUI::ClosePopup();
    // The main page again: nothing more.
    network->CheckCommandLineJoin();
    // A second join would need frames to show itself, so a few are run before the checks.
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_FALSE(network->IsConnecting());
    EXPECT_EQ(log.Count("checking for command line join..."), 1);
}

TEST_F(LobbiesTest, ACommandLineWithoutALobbyIdJoinsNothing)
{
    // The switch comes last, with no id after it. SetUp left the game in the menu, so this frame
    // is the one that looks at the command line; a join attempted with a bad id would show a
    // popup.
    SetCommandLine("-safe +connect_lobby");
    Frame();
    EXPECT_EQ(GameGUI::GetPopup(), "");
    EXPECT_FALSE(game->IsNetworkGame());
}

} // namespace
} // namespace Keystone::Test
