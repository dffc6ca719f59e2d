// The directory over ENet on 127.0.0.1: served in this process, then as the program
// embertide-lobbyd, killed and started again. Every wait is for an event, with a deadline.
#include "LobbyRecorder.h"

#include "platform/online/directory/DirectoryLobbyBackend.h"
#include "platform/online/directory/DirectoryServer.h"
#include "LobbyProgram.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>



namespace Keystone::Test
{

using namespace Online;
using namespace Online::Directory;

namespace
{

constexpr std::chrono::seconds kDeadline{15};

uint64_t SteadyMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

struct Client
{
    Client(uint16_t port, UserId id, std::vector<UserId> friends, const uint64_t& skew)
        : backend(MakeEnetTransport("127.0.0.1", port), [&skew] { return SteadyMs() + skew; },
                  [](const std::string&) {})
    {
        backend.Start(LobbyUser{id, "user" + std::to_string(id), uint16_t(7000 + id), std::move(friends)});
    }
    DirectoryLobbyBackend backend;
    LobbyRecorder events;
};

// Serves everything given until `done` holds or the deadline passes; the time waited is spent
// waiting for traffic (the server's 1 ms service, or the first client's socket), never asleep.
bool PumpUntil(const std::function<void()>& serve, std::vector<Client*> clients, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (serve)
            serve();
        else
            clients.front()->backend.WaitForTraffic(5);
        for (Client* client : clients)
            client->backend.Poll(client->events);
        if (done())
            return true;
    }
    return false;
}

// The lobby scenario shared by the in-process server and the program: a friends-only lobby with
// data, a friend who lists and joins it, a stranger who sees nothing, an invited second friend.
void PlayFriendsOnlyScenario(const std::function<void()>& serve, uint16_t port)
{
    const uint64_t skew = 0;
    Client host(port, 1, {2, 3}, skew), pal(port, 2, {1}, skew), invitee(port, 3, {1}, skew), stranger(port, 4, {}, skew);
    std::vector<Client*> all{&host, &pal, &invitee, &stranger};
    ASSERT_TRUE(PumpUntil(serve, all, [&] {
        return host.backend.IsSignedIn() && pal.backend.IsSignedIn() && invitee.backend.IsSignedIn() &&
               stranger.backend.IsSignedIn();
    }));

    host.backend.CreateLobby(LobbyType::FriendsOnly, 5);
    ASSERT_TRUE(PumpUntil(serve, all, [&] { return !host.events.entered.empty(); }));
    ASSERT_EQ(host.events.order, (std::vector<std::string>{"created", "entered"}));
    const LobbyId lobby = host.events.created[0].lobby;
    ASSERT_TRUE(host.backend.SetLobbyData(lobby, "name", "user1"));

    pal.backend.RequestLobbyList(1);
    stranger.backend.RequestLobbyList(2);
    ASSERT_TRUE(PumpUntil(serve, all, [&] { return !pal.events.lists.empty() && !stranger.events.lists.empty(); }));
    EXPECT_EQ(pal.events.lists[0].lobbies, std::vector<LobbyId>{lobby});
    EXPECT_EQ(pal.backend.GetLobbyData(lobby, "name"), "user1");
    EXPECT_TRUE(stranger.events.lists[0].lobbies.empty());

    pal.backend.JoinLobby(lobby);
    stranger.backend.JoinLobby(lobby);
    ASSERT_TRUE(PumpUntil(serve, all, [&] { return !pal.events.entered.empty() && !stranger.events.entered.empty(); }));
    EXPECT_EQ(pal.events.entered[0].response, LobbyEnterResponse::Success);
    EXPECT_EQ(stranger.events.entered[0].response, LobbyEnterResponse::NotAllowed);

    EXPECT_TRUE(host.backend.InviteUserToLobby(lobby, 3));
    ASSERT_TRUE(PumpUntil(serve, all, [&] { return !invitee.events.invited.empty(); }));
    EXPECT_EQ(invitee.events.invited[0].from, 1u);
    invitee.backend.JoinLobby(invitee.events.invited[0].lobby);
    ASSERT_TRUE(PumpUntil(serve, all, [&] {
        return !invitee.events.entered.empty() && host.backend.GetNumLobbyMembers(lobby) == 3;
    }));
    EXPECT_EQ(invitee.events.entered[0].response, LobbyEnterResponse::Success);

    // Every member finds the others where their peer channels are, as the service saw them.
    for (Client* member : {&host, &pal, &invitee})
    {
        const auto members = member->backend.GetLobbyMembers(lobby);
        ASSERT_EQ(members.size(), 3u);
        for (const LobbyMember& m : members)
        {
            EXPECT_EQ(m.host, "127.0.0.1");
            EXPECT_EQ(m.peerPort, 7000 + m.id);
        }
    }
    EXPECT_TRUE(stranger.backend.GetLobbyMembers(lobby).empty());
}

} // namespace

TEST(DirectoryEnet, FriendsOnlyLobbyInProcess)
{
    DirectoryServer server;
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
    ASSERT_NE(server.Port(), 0);
    PlayFriendsOnlyScenario([&] { server.Serve(1, SteadyMs()); }, server.Port());
}

TEST(DirectoryEnet, AMalformedMessageEndsTheConnection)
{
    DirectoryServer server;
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    auto raw = MakeEnetTransport("127.0.0.1", server.Port());
    ASSERT_TRUE(raw->Connect());
    bool connected = false, disconnected = false;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!disconnected && std::chrono::steady_clock::now() < deadline)
    {
        server.Serve(1, SteadyMs());
        TransportEvent event;
        while (raw->Poll(event))
        {
            if (event.kind == TransportEvent::Kind::Connected)
            {
                connected = true;
                const uint8_t garbage[] = {0x01, 0x02};
                raw->Send(garbage);
            }
            disconnected = disconnected || event.kind == TransportEvent::Kind::Disconnected;
        }
    }
    EXPECT_TRUE(connected);
    EXPECT_TRUE(disconnected);
    EXPECT_EQ(server.Service().ConnectionCount(), 0u);
}

TEST(DirectoryProgram, FriendsOnlyLobbyBetweenProcesses)
{
    LobbyProgram program;
    ASSERT_TRUE(program.Start(0));
    PlayFriendsOnlyScenario({}, program.Port());
}

TEST(DirectoryProgram, TheInviteCommandInvitesOnAMembersBehalf)
{
    LobbyProgram program;
    ASSERT_TRUE(program.Start(0));
    const uint64_t skew = 0;
    Client host(program.Port(), 1, {}, skew), pal(program.Port(), 2, {1}, skew), other(program.Port(), 3, {}, skew);
    const std::function<void()> serve;
    std::vector<Client*> all{&host, &pal, &other};
    ASSERT_TRUE(PumpUntil(serve, all, [&] {
        return host.backend.IsSignedIn() && pal.backend.IsSignedIn() && other.backend.IsSignedIn();
    }));
    host.backend.CreateLobby(LobbyType::Private, 5);
    ASSERT_TRUE(PumpUntil(serve, all, [&] { return !host.events.entered.empty(); }));
    const LobbyId lobby = host.events.created[0].lobby;
    // User 3 does not list user 1: refused; user 2 does.
    ASSERT_TRUE(program.Command("invite " + std::to_string(lobby) + " 1 3"));
    ASSERT_TRUE(program.Command("invite " + std::to_string(lobby) + " 1 2"));
    ASSERT_TRUE(PumpUntil(serve, all, [&] { return !pal.events.invited.empty(); }));
    EXPECT_EQ(pal.events.invited[0].lobby, lobby);
    EXPECT_EQ(pal.events.invited[0].from, 1u);
    pal.backend.JoinLobby(lobby);
    ASSERT_TRUE(PumpUntil(serve, all, [&] { return !pal.events.entered.empty(); }));
    EXPECT_EQ(pal.events.entered[0].response, LobbyEnterResponse::Success);
    EXPECT_TRUE(other.events.invited.empty());
}

TEST(DirectoryProgram, KilledDirectoryFailsRequestsThenServesAgain)
{
    LobbyProgram program;
    ASSERT_TRUE(program.Start(0));
    const uint16_t port = program.Port();
    uint64_t skew = 0;
    Client host(port, 1, {}, skew);
    const std::function<void()> serve; // the program serves
    ASSERT_TRUE(PumpUntil(serve, {&host}, [&] { return host.backend.IsSignedIn(); }));
    host.backend.CreateLobby(LobbyType::Public, 5);
    ASSERT_TRUE(PumpUntil(serve, {&host}, [&] { return !host.events.entered.empty(); }));

    program.Kill();
    // Asked while the loss is not known yet: answered with a failure once it is.
    host.backend.RequestLobbyList(5);
    ASSERT_TRUE(PumpUntil(serve, {&host}, [&] { return !host.events.lists.empty(); }));
    EXPECT_TRUE(host.events.lists[0].failed);
    EXPECT_FALSE(host.backend.IsSignedIn());
    host.backend.CreateLobby(LobbyType::Public, 5);
    ASSERT_TRUE(PumpUntil(serve, {&host}, [&] { return host.events.created.size() == 2; }));
    EXPECT_EQ(host.events.created[1].result, LobbyCreateResult::NoDirectory);

    ASSERT_TRUE(program.Start(port));
    skew += DirectoryLobbyBackend::kRetryMs; // the next attempt is due
    ASSERT_TRUE(PumpUntil(serve, {&host}, [&] { return host.backend.IsSignedIn(); }));
    host.backend.CreateLobby(LobbyType::Public, 5);
    ASSERT_TRUE(PumpUntil(serve, {&host}, [&] { return host.events.created.size() == 3; }));
    EXPECT_EQ(host.events.created[2].result, LobbyCreateResult::OK);
}

// A game's frame that stalls (a level loading) serves nothing: the directory link must outlast
// a stall the directory itself would forgive. ENet's clock is moved on by the stall at once, with
// a request out that the directory answered but this side has not read yet.
TEST(DirectoryProgram, AClientThatStalledForSecondsKeepsItsLinkAndLobby)
{
    LobbyProgram program;
    ASSERT_TRUE(program.Start(0));
    const uint64_t skew = 0;
    Client host(program.Port(), 1, {}, skew);
    const std::function<void()> serve; // the program serves
    ASSERT_TRUE(PumpUntil(serve, {&host}, [&] { return host.backend.IsSignedIn(); }));
    host.backend.CreateLobby(LobbyType::Public, 5);
    ASSERT_TRUE(PumpUntil(serve, {&host}, [&] { return !host.events.entered.empty(); }));
    const LobbyId lobby = host.events.created[0].lobby;

    for (const uint32_t stallMs : {kLinkTimeoutMinMs + 1000, kLinkTimeoutMaxMs - 2000})
    {
        const std::size_t lists = host.events.lists.size();
        host.backend.RequestLobbyList(10 + stallMs);
        enet_time_set(enet_time_get() + stallMs);
        ASSERT_TRUE(PumpUntil(serve, {&host}, [&] { return host.events.lists.size() > lists; })) << stallMs;
        EXPECT_FALSE(host.events.lists.back().failed) << stallMs;
        EXPECT_EQ(host.events.lists.back().lobbies, std::vector<LobbyId>{lobby}) << stallMs;
        EXPECT_TRUE(host.backend.IsSignedIn()) << stallMs;
    }
}

} // namespace Keystone::Test
