// The dispatch table and the star rule: who may send what to whom, what the host relays, what
// is counted.
#include "tests/game/net/NetworkFixture.h"

#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

class DispatchTest : public NetworkFixture
{
};

TEST_F(DispatchTest, IdsOutsideTheTableAreLoggedAndDropped)
{
    LogCapture log;
    for (uint8_t id : {12, 13, 28, 0xFF})
    {
        const uint8_t packet[] = {id, 1};
        EXPECT_FALSE(network->DispatchPacket(0x2a, packet, sizeof(packet)));
    }
    for (const char* id : {"[12]", "[13]", "[28]", "[-1]"})
        EXPECT_EQ(log.Count(std::string("Network: unhandled packet id ") + id + " from 2a"), 1) << id;
}

TEST_F(DispatchTest, ALoneHostCountsNothingAndAClientsBroadcastReachesItsHost)
{
    Host();
    const uint8_t chat[] = {0, 1, 2};
    network->SendPacket(chat, sizeof(chat), 0, true);
    EXPECT_EQ(network->GetPacketsSent(), 0u);

    network->Disconnect();
    ConnectTo(401, PuppetLobby(401, {}));
    ASSERT_TRUE(network->IsClientConnected());
    Received(401);
    const uint32_t sent = network->GetPacketsSent();
    network->SendPacket(chat, sizeof(chat), 999, true); // the peer names someone else
    Frame();
    EXPECT_EQ(network->GetPacketsSent(), sent + 1);
    EXPECT_TRUE(HasPacket(Received(401), 0));
    // Sends to this machine are suppressed.
    network->SendPacket(chat, sizeof(chat), kSelf, false);
    EXPECT_EQ(network->GetPacketsSent(), sent + 1);
}

// What the host does with each packet from its own client, a lobby member without a place, and a
// stranger; and what a client does with the same packets from its host and from anyone else.
TEST_F(DispatchTest, EachRoleTakesEachPacketOnlyFromWhomItMay)
{
    Host();
    Join(201); // own client, the sender
    Join(202); // own client, the witness of relays
    EnterLobby(203); // member, no place
    network->SetInGame(true);
    Received(201);
    Received(202);

    enum Outcome
    {
        DROPPED,
        APPLIED,
        RELAYED // applied here and passed to the other client
    };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        Online::UserId from;
        Outcome outcome;
    };
    const std::vector<uint8_t> chat = {NetworkManager::PACKET_CHAT, 0, 0, 0, 0};
    const std::vector<uint8_t> spawn = {9, 1, 0, 0, 0};
    const Case cases[] = {
        {"chat from a client", chat, 201, RELAYED},
        {"chat from a member", chat, 203, DROPPED},
        {"chat from a stranger", chat, 299, DROPPED},
        {"a host-only packet from a client", spawn, 201, DROPPED},
        {"CONNECTION_ACCEPTED from a client", {NetworkManager::PACKET_CONNECTION_ACCEPTED}, 201, DROPPED},
        {"REQUEST_CONNECTION from a stranger", {NetworkManager::PACKET_REQUEST_CONNECTION}, 299, DROPPED},
        {"PLAYER_INFO of its own", PlayerInfo(201, "Ann", 2, 98, 1, 0), 201, RELAYED},
        {"PLAYER_INFO of another", PlayerInfo(202, "Mallory", 2, 98, 1, 0), 201, DROPPED},
        {"PLAYER_INFO from a member", PlayerInfo(203, "Mallory", 2, 98, 1, 0), 203, DROPPED},
        {"DISCONNECT from a member", {NetworkManager::PACKET_DISCONNECT}, 203, DROPPED},
    };
    for (const Case& k : cases)
    {
        Send(k.from, k.bytes);
        Frame();
        const auto atWitness = Received(202);
        const auto atSender = Received(k.from);
        const bool relayed = HasPacket(atWitness, k.bytes[0]);
        EXPECT_EQ(relayed, k.outcome == RELAYED) << k.what;
        EXPECT_FALSE(HasPacket(atSender, k.bytes[0])) << k.what << ": never back to the sender";
    }
    EXPECT_EQ(network->GetTableBoard().size(), 3u);
    EXPECT_EQ(network->FindPlayer(201)->name, "Ann");
    EXPECT_EQ(network->FindPlayer(202)->name, "");
    EXPECT_EQ(network->FindPlayer(203), nullptr);
    EXPECT_TRUE(network->IsServer());
}

TEST_F(DispatchTest, AClientTakesPacketsFromItsHostOnly)
{
    const Online::LobbyId lobby = PuppetLobby(410, {});
    ConnectTo(410, lobby);
    ASSERT_TRUE(network->IsClientConnected());
    // Another member of the lobby speaks to the client directly.
    bool entered = false;
    Online::Client& member = Puppet(411);
    const auto callback = member.OnLobbyEnter([&](const Online::LobbyEnter&) { entered = true; });
    member.GetMatchmaking()->JoinLobby(lobby);
    ASSERT_TRUE(FramesUntil([&] { return entered; }));
    member.Unregister(callback);
    // A client's layer accepts no sessions but its host's; the table must hold even if one got
    // through.
    network->GetOnlineClient()->GetNetworking()->AcceptP2PSessionWithUser(411);
    LogCapture log;
    Send(411, PlayerInfo(411, "Mallory", 1, 97, 1, 0));
    Send(411, {NetworkManager::PACKET_CONNECTION_ACCEPTED});
    Send(411, {NetworkManager::PACKET_DISCONNECT});
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_TRUE(network->IsClientConnected());
    EXPECT_EQ(network->FindPlayer(411), nullptr);
    EXPECT_EQ(log.Count("dropped: not taken from this sender"), 3);
    // The same PLAYER_INFO from the host is applied; dropped ids are logged once per sender.
    Send(410, PlayerInfo(411, "Mallory", 1, 97, 1, 0));
    Send(411, PlayerInfo(411, "Mallory", 1, 97, 1, 0));
    Frame();
    EXPECT_NE(network->FindPlayer(411), nullptr);
    EXPECT_EQ(log.Count("dropped: not taken from this sender"), 3);
    // DISCONNECT from the host ends the session.
    Send(410, {NetworkManager::PACKET_DISCONNECT});
    Frame();
    EXPECT_FALSE(network->IsClientConnected());
    EXPECT_EQ(GameGUI::GetPopup(), "HostDisconnected");
}

TEST_F(DispatchTest, InGamePacketsWaitForTheMission)
{
    ConnectTo(420, PuppetLobby(420, {}));
    LogCapture log;
    // A notice from the host outside a mission: dropped unread (its reader would log a bad one).
    const std::vector<uint8_t> badNotice = {NetworkManager::PACKET_NOTICE, 0xFF};
    Send(420, badNotice);
    Frame();
    EXPECT_EQ(log.Count("Packet 16 dropped"), 0);
    network->SetInGame(true);
    Send(420, badNotice);
    Frame();
    EXPECT_EQ(log.Count("Packet 16 dropped"), 1);
}

} // namespace
} // namespace Keystone::Test
