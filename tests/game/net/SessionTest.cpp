// The session: hosting, the handshake, the player table and PLAYER_INFO, pings, lag, time-outs and
// departures, with the manager as host or client and puppets as the other machines.
#include <algorithm>

#include "platform/audio/CaptureDevice.h"
#include "tests/game/net/NetworkFixture.h"

#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

class SessionTest : public NetworkFixture
{
};

TEST_F(SessionTest, OfflineStartServerBuildsTheTableAndAsksNoLobby)
{
    network->StopOnline();
    ASSERT_TRUE(network->StartServer(true));
    EXPECT_TRUE(network->IsServer());
    EXPECT_EQ(network->GetRole(), NetworkRole::Host);
    ASSERT_EQ(network->GetTableBoard().size(), 1u);
    const auto& host = network->GetTableBoard()[0];
    EXPECT_EQ(host.state, 2);
    EXPECT_EQ(host.character, 105);
    EXPECT_EQ(host.team, 1);
    EXPECT_EQ(host.ping, -1);
    EXPECT_EQ(directory.LobbyCount(), 0u);
    EXPECT_TRUE(game->IsNetworkGame());
    network->Disconnect();
    EXPECT_EQ(network->GetRole(), NetworkRole::Offline);
    EXPECT_TRUE(network->GetTableBoard().empty());
}

TEST_F(SessionTest, TheHostTakesThreeClientsAndRefusesTheFourth)
{
    Host();
    for (Online::UserId id : {201, 202, 203})
        Join(id);
    ASSERT_EQ(network->GetTableBoard().size(), 4u);
    EXPECT_EQ(network->GetTableBoard()[0].steamID, kSelf); // the local player first
    // Each client was accepted and told every player the host knew then.
    const auto first = Received(201);
    EXPECT_TRUE(HasPacket(first, NetworkManager::PACKET_CONNECTION_ACCEPTED));
    EXPECT_TRUE(HasPacket(first, NetworkManager::PACKET_PLAYER_INFO));

    // A full host does not take the fifth member's session: nothing it sends is read.
    LogCapture log;
    EnterLobby(204);
    Send(204, {NetworkManager::PACKET_REQUEST_CONNECTION});
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(network->GetTableBoard().size(), 4u);
    EXPECT_FALSE(HasPacket(Received(204), NetworkManager::PACKET_CONNECTION_ACCEPTED));
    // Had the session been taken, the request is refused all the same.
    network->GetOnlineClient()->GetNetworking()->AcceptP2PSessionWithUser(204);
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_TRUE(log.Contains("rejected"));
    EXPECT_EQ(network->GetTableBoard().size(), 4u);
    EXPECT_FALSE(HasPacket(Received(204), NetworkManager::PACKET_CONNECTION_ACCEPTED));
}

// The ids of the PLAYER_INFO packets among `packets` (the id's u64 follows the packet id).
std::vector<uint64_t> PlayerInfoIds(const std::vector<std::vector<uint8_t>>& packets)
{
    std::vector<uint64_t> ids;
    for (const auto& packet : packets)
    {
        if (packet.size() < 9 || packet[0] != NetworkManager::PACKET_PLAYER_INFO)
            continue;
        uint64_t id = 0;
        for (int i = 7; i >= 0; --i)
            id = (id << 8) | packet[1 + i];
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The host knows only the id of a client it just accepted: that entry takes no character (none
// or random, which every reader takes) and is sent to nobody until the client described itself,
// which would otherwise overwrite the client's own entry with a blank one.
TEST_F(SessionTest, TheHostSendsOnlyEntriesItWasToldOf)
{
    Host();
    Join(201);
    ASSERT_NE(network->FindPlayer(201), nullptr);
    EXPECT_EQ(network->FindPlayer(201)->character, 105);
    EXPECT_EQ(PlayerInfoIds(Received(201)), std::vector<uint64_t>{kSelf});

    Join(202);
    EXPECT_EQ(PlayerInfoIds(Received(202)), std::vector<uint64_t>{kSelf}) << "201 said nothing yet";
    EXPECT_EQ(PlayerInfoIds(Received(201)), std::vector<uint64_t>{kSelf}) << "nor did 202";

    Send(201, PlayerInfo(201, "Ann", 1, 105, 1, 0));
    Frame();
    Join(203);
    EXPECT_EQ(PlayerInfoIds(Received(203)), (std::vector<uint64_t>{kSelf, 201}));
    EXPECT_EQ(network->FindPlayer(203)->character, 105);
}

// The lobby list said the lobby is full: the join ends at once, logged, with ConnectionFailed.
TEST_F(SessionTest, JoiningAFullLobbyLogsAndShowsConnectionFailed)
{
    const Online::LobbyId lobby = PuppetLobby(380, {{"mode", "0"}, {"map", "0"}});
    for (Online::UserId member : {381, 382, 383})
    {
        Online::Client& puppet = Puppet(member);
        puppet.GetMatchmaking()->JoinLobby(lobby);
        ASSERT_TRUE(FramesUntil([&] { return puppet.GetMatchmaking()->GetNumLobbyMembers(lobby) > 0; }));
    }
    network->RequestLobbyList();
    ASSERT_TRUE(FramesUntil([&] { return !network->GetLobbyList().empty(); }));
    ASSERT_EQ(network->GetOnlineClient()->GetMatchmaking()->GetNumLobbyMembers(lobby), 4);
    LogCapture log;
    GameGUI::ClosePopup();
    network->JoinGame(lobby);
    EXPECT_EQ(GameGUI::GetPopup(), "ConnectionFailed");
    EXPECT_TRUE(log.Contains("full"));
    EXPECT_FALSE(network->IsConnecting());
    EXPECT_EQ(network->GetLobbyID(), 0u);
}

TEST_F(SessionTest, AJoiningClientTakesItsTeamFromTheLobbysMode)
{
    struct Case
    {
        const char* mode;
        int team;
    };
    Online::UserId host = 301;
    for (const Case& k : {Case{"0", 1}, Case{"1", 3}, Case{"4", 1}})
    {
        const Online::LobbyId lobby = PuppetLobby(host, {{"mode", k.mode}, {"map", "0"}});
        ConnectTo(host, lobby);
        ASSERT_TRUE(network->IsClientConnected()) << k.mode;
        const NetworkManager::TableBoardEntry* local = network->GetLocalPlayer();
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->team, k.team) << k.mode;
        EXPECT_EQ(local->state, 1);
        EXPECT_EQ(game->GetGameMode(), std::atoi(k.mode));
        EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_LOBBY);
        // The host heard the local player's info.
        FramesUntil([&] { return HasPacket(Received(host), NetworkManager::PACKET_PLAYER_INFO); });
        network->Disconnect();
        ++host;
    }
}

TEST_F(SessionTest, UntrustedLobbyDataEndsTheJoin)
{
    for (const char* data : {"mode=9", "mode=-1", "map=7", "mode=x"})
    {
        const std::string text = data;
        const std::string key = text.substr(0, text.find('='));
        const std::string value = text.substr(text.find('=') + 1);
        std::map<std::string, std::string> lobbyData = {{"mode", "0"}, {"map", "0"}};
        lobbyData[key] = value;
        static Online::UserId next = 310;
        const Online::UserId host = next++;
        const Online::LobbyId lobby = PuppetLobby(host, lobbyData);
        GameGUI::ClosePopup();
        ConnectTo(host, lobby);
        EXPECT_FALSE(network->IsClientConnected()) << data;
        EXPECT_EQ(GameGUI::GetPopup(), "ConnectionFailed") << data;
        network->Disconnect();
    }
}

TEST_F(SessionTest, ASecondConnectionAcceptedDisconnects)
{
    ConnectTo(320, PuppetLobby(320, {}));
    ASSERT_TRUE(network->IsClientConnected());
    Send(320, {NetworkManager::PACKET_CONNECTION_ACCEPTED});
    Frame();
    EXPECT_FALSE(network->IsClientConnected());
    EXPECT_TRUE(network->GetTableBoard().empty());
}

TEST_F(SessionTest, PingsMeasureTheAnswerAndTheLagFollowsOverFourSeconds)
{
    Host();
    Join(201);
    Received(201);
    Frame(2.1); // the ping interval passes: PING goes out
    ASSERT_TRUE(HasPacket(Received(201), NetworkManager::PACKET_PING));
    Frame(0.1);
    Send(201, {NetworkManager::PACKET_PONG});
    Frame();
    EXPECT_EQ(network->FindPlayer(201)->ping, 100);
    EXPECT_EQ(network->FindPlayer(201)->pingTimer, -1.0f);
    // A PONG nobody asked for changes nothing.
    Send(201, {NetworkManager::PACKET_PONG});
    Frame();
    EXPECT_EQ(network->FindPlayer(201)->ping, 100);

    // The statistics second takes the mean ping into the four-second history.
    std::vector<int> lags;
    for (int second = 0; second < 4; ++second)
    {
        Frame(1.01);
        lags.push_back(network->GetLag());
    }
    EXPECT_EQ(lags, (std::vector<int>{25, 50, 75, 100}));
    // A PING is answered with a PONG; it is not counted as a packet.
    const uint32_t received = network->GetPacketsReceived();
    Send(201, {NetworkManager::PACKET_PING});
    Frame();
    EXPECT_TRUE(HasPacket(Received(201), NetworkManager::PACKET_PONG));
    EXPECT_EQ(network->GetPacketsReceived(), received);
}

TEST_F(SessionTest, ASilentHostIsLeftAfterThirtySeconds)
{
    ConnectTo(330, PuppetLobby(330, {}));
    ASSERT_TRUE(network->IsClientConnected());
    Frame(2.1);
    ASSERT_TRUE(HasPacket(Received(330), NetworkManager::PACKET_PING));
    for (int i = 0; i < 29; ++i)
        Frame(1.0);
    EXPECT_TRUE(network->IsClientConnected());
    Frame(1.5);
    EXPECT_FALSE(network->IsClientConnected());
    EXPECT_EQ(GameGUI::GetPopup(), "HostDisconnected");
    // It was on the lobby page: back to the join page.
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_JOIN_GAME);
}

TEST_F(SessionTest, AClientLeavingIsRemovedAndTheOthersAreTold)
{
    Host();
    Join(201);
    Join(202);
    Received(202);
    Send(201, {NetworkManager::PACKET_DISCONNECT});
    Frame();
    EXPECT_EQ(network->FindPlayer(201), nullptr);
    ASSERT_EQ(network->GetTableBoard().size(), 2u);
    // Game event 6 with the player's id reaches the other client.
    const auto packets = Received(202);
    bool told = false;
    for (const auto& packet : packets)
    {
        if (packet.size() == 10 && packet[0] == NetworkManager::PACKET_GAME_EVENT && packet[1] == 6 && packet[2] == 201)
            told = true;
    }
    EXPECT_TRUE(told);
}

TEST_F(SessionTest, AClientRemovesThePlayerTheHostSaysLeft)
{
    ConnectTo(340, PuppetLobby(340, {}));
    Send(340, PlayerInfo(341, "Other", 1, 97, 2, 0));
    Frame();
    ASSERT_NE(network->FindPlayer(341), nullptr);
    TestStream event;
    event.WriteU8(NetworkManager::PACKET_GAME_EVENT);
    event.WriteU8(6);
    event.WriteU64(341);
    Send(340, event.GetBytes());
    Frame();
    EXPECT_EQ(network->FindPlayer(341), nullptr);
    EXPECT_NE(network->FindPlayer(340), nullptr);
}

TEST_F(SessionTest, PlayerInfoOutOfRangeIsDroppedAndNeverAFifthEntry)
{
    Host();
    Join(201);
    Join(202);
    Join(203);
    Received(202);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> cut = PlayerInfo(201, "Ann", 1, 97, 1, 0);
    cut.resize(12);
    const Case cases[] = {
        {"character 95", PlayerInfo(201, "Ann", 1, 95, 1, 0)},
        {"character 106", PlayerInfo(201, "Ann", 1, 106, 1, 0)},
        {"state 5", PlayerInfo(201, "Ann", 5, 97, 1, 0)},
        {"team 5", PlayerInfo(201, "Ann", 1, 97, 5, 0)},
        {"variant 3", PlayerInfo(201, "Ann", 1, 97, 1, 3)},
        {"name of 33 bytes", PlayerInfo(201, std::string(33, 'a'), 1, 97, 1, 0)},
        {"control character", PlayerInfo(201, "A\nn", 1, 97, 1, 0)},
        {"cut short", cut},
        {"another's entry", PlayerInfo(202, "Bob", 1, 97, 1, 0)},
        {"a fifth entry", PlayerInfo(299, "Eve", 1, 97, 1, 0)},
    };
    for (const Case& k : cases)
        Send(201, k.bytes);
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(network->GetTableBoard().size(), 4u);
    EXPECT_EQ(network->FindPlayer(201)->character, 105); // as the host made it: none or random
    EXPECT_EQ(network->FindPlayer(202)->name, "");
    EXPECT_FALSE(HasPacket(Received(202), NetworkManager::PACKET_PLAYER_INFO)) << "nothing relayed";

    // A client's own entry is applied and relayed to the others, not back to it.
    Received(201);
    Send(201, PlayerInfo(201, "Ann", 2, 97, 1, 0));
    Frame();
    EXPECT_EQ(network->FindPlayer(201)->name, "Ann");
    EXPECT_EQ(network->FindPlayer(201)->state, 2);
    EXPECT_TRUE(HasPacket(Received(202), NetworkManager::PACKET_PLAYER_INFO));
    EXPECT_FALSE(HasPacket(Received(201), NetworkManager::PACKET_PLAYER_INFO));
}

TEST_F(SessionTest, PlayerInfoNamingTheLocalPlayerSetsItsCharacter)
{
    ConnectTo(350, PuppetLobby(350, {}));
    Send(350, PlayerInfo(kSelf, "Self", 2, 99, 1, 0));
    Frame();
    EXPECT_EQ(network->GetLocalPlayer()->character, 99);
    EXPECT_EQ(game->GetLocalCharacterChoice(), 99);
    // Never a fifth entry, whoever says so.
    for (Online::UserId other : {351, 352, 353})
        Send(350, PlayerInfo(other, "X", 1, 97, 1, 0));
    Frame();
    EXPECT_EQ(network->GetTableBoard().size(), 4u);
    EXPECT_EQ(network->FindPlayer(353), nullptr);
}

TEST_F(SessionTest, CancellingTheJoinLeavesAndTellsTheHost)
{
    const Online::LobbyId lobby = PuppetLobby(360, {});
    network->JoinGame(lobby);
    EXPECT_EQ(GameGUI::GetPopup(), "JoiningGame");
    ASSERT_TRUE(GameGUI::PopupHasCancel());
    ASSERT_TRUE(FramesUntil([&] { return network->IsConnecting(); }));
    LogCapture log;
    GameGUI::PressPopupButton();
    EXPECT_TRUE(log.Contains("Join CANCELLED"));
    EXPECT_FALSE(network->IsConnecting());
    EXPECT_EQ(network->GetLobbyID(), 0u);
    EXPECT_EQ(GameGUI::GetPopup(), "");
}

TEST_F(SessionTest, NoAcceptanceWithinThirtySecondsFailsTheJoin)
{
    const Online::LobbyId lobby = PuppetLobby(370, {});
    network->StartClient(lobby);
    ASSERT_TRUE(network->JoinLobby(lobby));
    ASSERT_TRUE(FramesUntil([&] { return network->IsConnecting(); }));
    for (int i = 0; i < 31; ++i)
        Frame(1.0);
    EXPECT_FALSE(network->IsConnecting());
    EXPECT_EQ(GameGUI::GetPopup(), "ConnectionFailed");
}

// Push-to-talk opens the microphone only in a network game: held in a game alone it records
// nothing, and it records once this game hosts.
TEST_F(SessionTest, PushToTalkOpensTheMicrophoneOnlyInANetworkGame)
{
    int opened = 0;
    Platform::Audio::CaptureDevice::SetOpenOverride(
        [&](int) -> std::unique_ptr<Platform::Audio::CaptureDevice>
        {
            ++opened;
            return nullptr;
        });
    network->SetScriptTalk(true);
    for (int i = 0; i < 3; ++i)
        Frame(0.1);
    EXPECT_EQ(opened, 0) << "nobody to hear";
    Host();
    Frame(0.1);
    EXPECT_EQ(opened, 1);
    network->SetScriptTalk(false);
    Frame(0.1);
    Platform::Audio::CaptureDevice::SetOpenOverride(nullptr);
}

} // namespace
} // namespace Keystone::Test
