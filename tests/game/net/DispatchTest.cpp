// The dispatch table and the star rule: who may send what to whom, what the host relays, what
// is counted.
#include "tests/game/net/NetworkFixture.h"

#include "game/net/VoiceChat.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestStream.h"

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
    TestStream line;
    line.WriteU8(NetworkManager::PACKET_CHAT);
    line.WriteString("Ann: hi");
    const std::vector<uint8_t> chat = line.GetBytes();
    const std::vector<uint8_t> spawn = {9, 1, 0, 0, 0};
    const Case cases[] = {
        {"chat from a member", chat, 203, DROPPED},
        {"chat from a stranger", chat, 299, DROPPED},
        {"a host-only packet from a client", spawn, 201, DROPPED},
        {"CONNECTION_ACCEPTED from a client", {NetworkManager::PACKET_CONNECTION_ACCEPTED}, 201, DROPPED},
        {"REQUEST_CONNECTION from a stranger", {NetworkManager::PACKET_REQUEST_CONNECTION}, 299, DROPPED},
        {"PLAYER_INFO of its own", PlayerInfo(201, "Ann", 2, 98, 1, 0), 201, RELAYED},
        {"chat from a client", chat, 201, RELAYED}, // in its own name, once it gave it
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

// In a running mission, another member of the lobby forges its host's word to a client directly:
// a won end, a player removed, a player slot, a creature, a new mission, the AI's state, an
// objective list, and voice. The client's own layer accepts no session but its host's; even
// through one let in, each is dropped and logged, nothing is passed on and nothing changes.
TEST_F(DispatchTest, AClientInAMissionDropsItsHostsPacketsFromAnyoneElse)
{
    const Online::LobbyId lobby = PuppetLobby(430, {});
    ConnectTo(430, lobby);
    ASSERT_TRUE(network->IsClientConnected());
    Send(430, PlayerInfo(430, "Host", 3, 96, 1, 0));
    Send(430, PlayerInfo(431, "Bob", 3, 98, 1, 0));
    Frame();
    ASSERT_EQ(network->GetTableBoard().size(), 3u);
    network->SetInGame(true);
    bool entered = false;
    Online::Client& forger = Puppet(432);
    const auto callback = forger.OnLobbyEnter([&](const Online::LobbyEnter&) { entered = true; });
    forger.GetMatchmaking()->JoinLobby(lobby);
    ASSERT_TRUE(FramesUntil([&] { return entered; }));
    forger.Unregister(callback);
    network->GetOnlineClient()->GetNetworking()->AcceptP2PSessionWithUser(432);
    Received(430);

    const auto event = [](uint8_t code, uint64_t argument)
    {
        TestStream s;
        s.WriteU8(NetworkManager::PACKET_GAME_EVENT);
        s.WriteU8(code);
        s.WriteU64(argument);
        return s.GetBytes();
    };
    TestStream slot;
    slot.WriteU8(NetworkManager::PACKET_PLAYER_SLOT);
    slot.WriteU32(900);
    slot.WriteU64(432);
    for (uint8_t field : {97, 1, 0})
        slot.WriteU8(field);
    for (int i = 0; i < 3; ++i)
        slot.WriteFloat(0.0f);
    slot.WriteU32(3);
    slot.WriteU32(3);
    TestStream spawn;
    spawn.WriteU8(9); // SPAWN_CREATURE
    for (uint32_t field : {901u, 1u, 5u, 0u, 0u, 0u, 0u})
        spawn.WriteU32(field);
    TestStream init;
    init.WriteU8(NetworkManager::PACKET_INIT_GAME);
    init.WriteU32(0);
    init.WriteU32(0);
    init.WriteString("demo");
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"the mission won", event(7, 1)},
        {"the host removed", event(6, 430)},
        {"a player slot", slot.GetBytes()},
        {"a creature", spawn.GetBytes()},
        {"a new mission", init.GetBytes()},
        {"the AI's state", {NetworkManager::PACKET_AI_STATE, 0, 0}},
        {"an objective list", {NetworkManager::PACKET_OBJECTIVE_LIST, 0, 0, 0, 0}},
    };
    LogCapture log;
    const uint32_t sent = network->GetPacketsSent();
    for (const Case& k : cases)
    {
        Send(432, k.bytes);
        Frame();
        EXPECT_EQ(log.Count("Network: packet " + std::to_string(int(k.bytes[0])) +
                            " from 1b0 dropped: not taken from this sender"),
                  1)
            << k.what;
    }
    // Voice of its own on the voice channel, which only the host's relay brings to a client.
    std::vector<uint8_t> voice = {0xBE, 2, 0, 0, 0, 1, 0, 0, 0xB0, 1, 0, 0, 0, 0, 0, 0};
    voice.resize(voice.size() + 256, 0);
    forger.GetNetworking()->SendP2PPacket(kSelf, voice.data(), static_cast<uint32_t>(voice.size()), true, 1);
    Frame();
    EXPECT_EQ(log.Count("Voice packet from 1b0 dropped: voice reaches a client from its host only"), 1);
    EXPECT_FALSE(network->GetVoiceChat().IsSpeaking(432));

    EXPECT_EQ(network->GetPacketsSent(), sent) << "a client passes nothing on";
    EXPECT_TRUE(Received(430).empty());
    EXPECT_TRUE(Received(431).empty());
    EXPECT_TRUE(network->IsClientConnected());
    EXPECT_TRUE(network->IsInGame());
    EXPECT_EQ(network->GetTableBoard().size(), 3u);
    EXPECT_NE(network->FindPlayer(430), nullptr);
    EXPECT_EQ(network->FindPlayer(432), nullptr);
    EXPECT_FALSE(game->IsMissionEndRequested());
    EXPECT_EQ(game->GetState(), Game::GS_MENU);
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        EXPECT_FALSE(game->GetPlayerSlot(i).IsOccupied()) << i;
}

// A sender whose packets keep being refused is written once, then once every ten seconds with the
// count of the refusals in between, whether or not another comes to carry it.
TEST_F(DispatchTest, ARefusedSendersRepeatsAreCountedInALineEveryTenSeconds)
{
    Host();
    EnterLobby(203); // a member without a place: nothing of it is taken
    LogCapture log;
    const std::string refused = "packet 0 from cb dropped: not taken from this sender";
    const std::vector<uint8_t> chat = {NetworkManager::PACKET_CHAT, 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i)
    {
        Send(203, chat);
        Frame();
    }
    EXPECT_EQ(log.Count(refused), 1);
    Frame(9.9);
    EXPECT_EQ(log.Count("more times"), 0);
    Frame(0.2);
    EXPECT_EQ(
        log.Count("packet 0 from cb dropped 4 more times since the last line: not taken from this sender"),
        1);
    // Nothing more came: nothing more is written, and the next refusal ten seconds on is written
    // at once.
    Frame(10.0);
    EXPECT_EQ(log.Count("more times"), 1);
    Send(203, chat);
    Frame();
    EXPECT_EQ(log.Count(refused), 2);
    EXPECT_EQ(log.Count(refused + " ("), 0);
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
