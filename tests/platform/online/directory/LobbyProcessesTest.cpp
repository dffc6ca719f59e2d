// Game processes meeting through the lobby directory: the built embertide-lobbyd and four runs of
// online-peer (a host, two of its friends, a stranger), plus one claiming a friend's id. Every wait
// is for a line of a process, with a deadline.
#include "LobbyProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/online/PeerPrograms.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;

constexpr UserId kHost = 4000;
constexpr UserId kPal = 4001;    // lists the host; finds the lobby and joins it
constexpr UserId kInvited = 4002; // lists the host; is invited
constexpr UserId kStranger = 4003;
constexpr int kLineMs = 10000;
// Losing the directory takes ENet's time-out (5 s), signing in again the retry (5 s) more.
constexpr int kDirectoryMs = 20000;

std::string Id(uint64_t id)
{
    return std::to_string(id);
}

// The lobby id of a "CREATED 1 <lobby>" line; 0 otherwise.
LobbyId CreatedLobby(const std::string& line)
{
    const std::string prefix = "CREATED 1 ";
    return line.rfind(prefix, 0) == 0 ? std::stoull(line.substr(prefix.size())) : 0;
}

TEST(LobbyProcesses, FriendsMeetThroughTheDirectoryAndKeepPlayingWithoutIt)
{
    LobbyProgram directory;
    ASSERT_TRUE(directory.Start(0));
    const uint16_t lobbyPort = directory.Port();
    const std::string lobbyAt = "127.0.0.1:" + std::to_string(lobbyPort);
    PeerPrograms peers;
    uint16_t hostPort = 0;
    uint16_t palPort = 0;
    uint16_t invitedPort = 0;
    uint16_t strangerPort = 0;
    const std::vector<std::string> small = {"--lobby", lobbyAt, "--count", "200", "--voice", "20"};
    auto with = [&](std::vector<std::string> more)
    {
        more.insert(more.end(), small.begin(), small.end());
        return more;
    };
    auto host = peers.Run(kHost, with({"--host", "--others", "2"}), &hostPort, {kPal, kInvited});
    auto pal = peers.Run(kPal, with({"--others", "1"}), &palPort, {kHost});
    auto invited = peers.Run(kInvited, with({"--others", "1"}), &invitedPort, {kHost});
    auto stranger = peers.Run(kStranger, with({}), &strangerPort);
    std::string line;
    for (ChildProcess* process : {host.get(), pal.get(), invited.get(), stranger.get()})
        ASSERT_TRUE(process->WaitFor("SIGNEDIN", line, kLineMs));

    // A friends-only lobby with data.
    host->WriteLine("CREATE friends");
    ASSERT_TRUE(host->WaitFor("CREATED", line, kLineMs));
    const LobbyId lobby = CreatedLobby(line);
    ASSERT_NE(lobby, 0u) << line;
    ASSERT_TRUE(host->WaitFor("ENTERED", line, kLineMs));
    EXPECT_EQ(line, "ENTERED " + Id(lobby) + " 1");
    host->WriteLine("DATA " + Id(lobby) + " map tundra");
    ASSERT_TRUE(host->WaitFor("DATA", line, kLineMs));
    EXPECT_EQ(line, "DATA 1");

    // The friend lists it with its data and joins; the stranger neither sees nor joins it.
    pal->WriteLine("LIST map");
    ASSERT_TRUE(pal->WaitFor("LIST", line, kLineMs));
    EXPECT_EQ(line, "LIST 1 " + Id(lobby) + "/" + Id(kHost) + "/1/tundra");
    stranger->WriteLine("LIST map");
    ASSERT_TRUE(stranger->WaitFor("LIST", line, kLineMs));
    EXPECT_EQ(line, "LIST 0");
    pal->WriteLine("JOIN " + Id(lobby));
    ASSERT_TRUE(pal->WaitFor("ENTERED", line, kLineMs));
    EXPECT_EQ(line, "ENTERED " + Id(lobby) + " 1");
    stranger->WriteLine("JOIN " + Id(lobby));
    ASSERT_TRUE(stranger->WaitFor("ENTERED", line, kLineMs));
    EXPECT_EQ(line, "ENTERED " + Id(lobby) + " 3"); // not allowed

    // The host invites its second friend, whose process gets the join request and enters.
    host->WriteLine("INVITE " + Id(lobby) + " " + Id(kInvited));
    ASSERT_TRUE(host->WaitFor("INVITE", line, kLineMs));
    EXPECT_EQ(line, "INVITE 1");
    ASSERT_TRUE(invited->WaitFor("JOINREQUEST", line, kLineMs));
    EXPECT_EQ(line, "JOINREQUEST " + Id(lobby) + " " + Id(kHost));
    invited->WriteLine("JOIN " + Id(lobby));
    ASSERT_TRUE(invited->WaitFor("ENTERED", line, kLineMs));
    EXPECT_EQ(line, "ENTERED " + Id(lobby) + " 1");
    // Every member has the others' addresses from the directory.
    for (ChildProcess* member : {host.get(), pal.get(), invited.get()})
    {
        member->WriteLine("MEMBERS " + Id(lobby) + " 3");
        ASSERT_TRUE(member->WaitFor("MEMBERS", line, kLineMs));
    }

    // A process claiming the friend's id, from its own address, is refused by the members.
    uint16_t liarPort = 0;
    auto liar = peers.Run(kPal, {}, &liarPort);
    liar->WriteLine("KNOW " + Id(kHost) + " " + PeerPrograms::Loopback(hostPort));
    liar->WriteLine("KNOW " + Id(kInvited) + " " + PeerPrograms::Loopback(invitedPort));
    liar->WriteLine("SEND " + Id(kHost));
    liar->WriteLine("SEND " + Id(kInvited));
    std::vector<std::string> lines;
    ASSERT_TRUE(LinesUntil(*liar, "FAIL", lines, kLineMs));
    ASSERT_TRUE(LinesUntil(*liar, "FAIL", lines, kLineMs));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FAIL " + Id(kHost)), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FAIL " + Id(kInvited)), lines.end());
    for (ChildProcess* member : {host.get(), invited.get()})
    {
        member->WriteLine("ECHO refused");
        std::vector<std::string> seen;
        ASSERT_TRUE(LinesUntil(*member, "refused", seen, kLineMs));
        for (const std::string& seenLine : seen)
            EXPECT_NE(seenLine.rfind("REQUEST", 0), 0u) << seenLine;
    }

    // The members open their channels to the host by the directory's addresses: the id check
    // passes and the host is asked.
    for (ChildProcess* member : {pal.get(), invited.get()})
    {
        member->WriteLine("TARGET " + Id(kHost));
        member->WriteLine("SEND " + Id(kHost));
    }
    lines.clear();
    ASSERT_TRUE(LinesUntil(*host, "REQUEST", lines, kLineMs));
    ASSERT_TRUE(LinesUntil(*host, "REQUEST", lines, kLineMs));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "REQUEST " + Id(kPal)), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "REQUEST " + Id(kInvited)), lines.end());

    // Without the directory the channels carry on and the lobby calls fail with results.
    directory.Kill();
    pal->WriteLine("GO");
    invited->WriteLine("GO");
    for (ChildProcess* member : {host.get(), pal.get(), invited.get()})
        EXPECT_TRUE(member->WaitFor("DONE", line, kDirectoryMs)) << line;
    stranger->WriteLine("LIST map");
    ASSERT_TRUE(stranger->WaitFor("LIST", line, kDirectoryMs));
    EXPECT_EQ(line, "LIST failed");
    stranger->WriteLine("CREATE public");
    ASSERT_TRUE(stranger->WaitFor("CREATED", line, kLineMs));
    EXPECT_EQ(line, "CREATED 3 0");

    // Back at its address, it serves again.
    ASSERT_TRUE(directory.Start(lobbyPort));
    ASSERT_TRUE(stranger->WaitFor("SIGNEDIN", line, kDirectoryMs));
    stranger->WriteLine("CREATE public");
    ASSERT_TRUE(stranger->WaitFor("CREATED", line, kLineMs));
    EXPECT_NE(CreatedLobby(line), 0u) << line;
    for (ChildProcess* process : {host.get(), pal.get(), invited.get(), stranger.get(), liar.get()})
    {
        process->WriteLine("QUIT");
        EXPECT_EQ(process->Wait(5000), 0);
    }
}

// A game's main thread that stalls (a slow frame, a level loading) for longer than the directory
// waits on a silent link keeps its sign-in and its lobby: this directory counts a link lost after
// a second and a half of silence, and the client's main thread blocks for twice that and more.
TEST(LobbyProcesses, AClientWhoseMainThreadStallsKeepsItsSignInAndLobby)
{
    constexpr int kLinkTimeoutMs = 1500;
    LobbyProgram directory;
    ASSERT_TRUE(directory.Start(0, {"--link-timeout", std::to_string(kLinkTimeoutMs)}));
    PeerPrograms peers;
    uint16_t port = 0;
    auto host = peers.Run(kHost, {"--lobby", "127.0.0.1:" + std::to_string(directory.Port())}, &port, {}, true);
    std::vector<std::string> lines;
    ASSERT_TRUE(LinesUntil(*host, "SIGNEDIN", lines, kLineMs));
    host->WriteLine("CREATE public");
    ASSERT_TRUE(LinesUntil(*host, "ENTERED", lines, kLineMs));
    const auto created = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return CreatedLobby(l) != 0; });
    ASSERT_NE(created, lines.end());
    const LobbyId lobby = CreatedLobby(*created);

    host->WriteLine("STALL " + std::to_string(kLinkTimeoutMs * 2 + 500));
    ASSERT_TRUE(LinesUntil(*host, "STALLED", lines, kLineMs));
    // The directory still holds the member and its lobby...
    ASSERT_TRUE(directory.Command("list"));
    std::string line;
    for (bool more = true; more && line.find(" lobbies, ") == std::string::npos;)
        more = directory.ReadLine(line, kLineMs);
    EXPECT_EQ(line, "1 lobbies, 1 users signed in");
    // ...and answers the client at once, on the link it had: no loss, no new sign-in, nothing
    // logged.
    host->WriteLine("LIST none");
    ASSERT_TRUE(LinesUntil(*host, "LIST", lines, kLineMs));
    EXPECT_EQ(lines.back(), "LIST 1 " + Id(lobby) + "/" + Id(kHost) + "/1/");
    for (const std::string& seen : lines)
    {
        EXPECT_NE(seen, "SIGNEDOUT");
        EXPECT_EQ(seen.find("directory"), std::string::npos) << seen;
    }
    host->WriteLine("QUIT");
    EXPECT_EQ(host->Wait(5000), 0);
}

} // namespace
} // namespace Keystone::Test
