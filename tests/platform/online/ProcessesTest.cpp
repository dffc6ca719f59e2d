/*
 * Runs several online-peer programs on one machine and checks how their peer channels behave
 * together: a full exchange, a killed client, a false id and lobby calls without a directory. The
 * tests steer each program by lines written to it and judge it by the lines it prints and, in some
 * cases, its exit code. The host starts first because clients need its port for --connect. The
 * clients' ports then go back to the host with KNOW, and GO is sent once those addresses are
 * handed out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/online/PeerPrograms.h"
#include "tests/support/online/SilentPort.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;

// The host's user id; clients take the ids after it, from 3001 up.
constexpr UserId kProcessHostId = 3000;

// Processes of online-peer, each with its own profile folder.
class OnlineProcesses : public ::testing::Test
{
protected:
    // A port of 0 means the program gave no port in time. It is reported with EXPECT because
    // ASSERT returns without a value and so cannot be used in a function that returns one; a test
    // that cannot go on without the port has to stop by itself.
    std::unique_ptr<ChildProcess> Run(UserId id, std::vector<std::string> arguments, uint16_t* port)
    {
        auto process = m_Peers.Run(id, std::move(arguments), port);
        EXPECT_NE(*port, 0);
        return process;
    }

    static std::string Loopback(uint16_t port) { return PeerPrograms::Loopback(port); }

    // Owns the folder with the profiles of all runs. The process handles are locals of the test
    // bodies, so they are destroyed before this member is.
    PeerPrograms m_Peers;
};

// The parameter is the number of processes, with the host counted in.
class OnlineProcessCount : public OnlineProcesses, public ::testing::WithParamInterface<int>
{
};

// With 4 processes there are 3 clients, 3001 to 3003. The host is told to expect 3 others and each
// client 2, since a client's count leaves out the host it connects to. The test gives no client
// the address of another client.
TEST_P(OnlineProcessCount, EveryProcessReceivesAllInOrder)
{
    const int processes = GetParam();
    const int clientCount = processes - 1;
    uint16_t hostPort = 0;
    auto host = Run(kProcessHostId, {"--host", "--others", std::to_string(clientCount)}, &hostPort);
    ASSERT_NE(hostPort, 0);
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < clientCount; ++i)
    {
        const UserId id = kProcessHostId + 1 + static_cast<UserId>(i);
        uint16_t port = 0;
        clients.push_back(Run(id,
                              {"--connect", std::to_string(kProcessHostId) + "@" + Loopback(hostPort), "--others",
                               std::to_string(clientCount - 1)},
                              &port));
        ASSERT_NE(port, 0);
        // The host can be told only now, because the client's port is known only once it runs.
        host->WriteLine("KNOW " + std::to_string(id) + " " + Loopback(port));
    }
    // GO waits until every client runs and the host has been told of each, so none starts towards
    // a host that has no address for it.
    for (auto& client : clients)
        client->WriteLine("GO");
    std::string line;
    EXPECT_TRUE(host->WaitFor("DONE", line, 30000)) << line;
    // The clients are waited for in turn, so each wait has its own limit and the limits can add
    // up.
    for (auto& client : clients)
        EXPECT_TRUE(client->WaitFor("DONE", line, 30000)) << line;
    for (auto& client : clients)
    {
        client->WriteLine("QUIT");
        EXPECT_EQ(client->Wait(5000), 0);
    }
    // The host quits last, so no client loses it before its own exit code is checked.
    host->WriteLine("QUIT");
    EXPECT_EQ(host->Wait(5000), 0);
}

// These give one, two and three clients; from two on, the clients have each other to deal with as
// well as the host.
INSTANTIATE_TEST_SUITE_P(Processes, OnlineProcessCount, ::testing::Values(2, 3, 4));

TEST_F(OnlineProcesses, KilledClientRaisesConnectFailureOnTheHost)
{
    uint16_t hostPort = 0;
    auto host =
        Run(kProcessHostId, {"--host", "--others", "1", "--timeout", "5000", "--count", "10", "--voice", "0"},
            &hostPort);
    uint16_t port = 0;
    auto client = Run(
        kProcessHostId + 1,
        {"--connect", std::to_string(kProcessHostId) + "@" + Loopback(hostPort), "--count", "10", "--voice", "0"},
        &port);
    host->WriteLine("KNOW " + std::to_string(kProcessHostId + 1) + " " + Loopback(port));
    client->WriteLine("GO");
    std::string line;
    // The exchange has to be complete before the kill, so that the FAIL line tells of a lost
    // connection and not of one that was never made.
    ASSERT_TRUE(host->WaitFor("DONE", line, 10000));
    client->Kill();
    // Within ENet's time-out of 5 s, with room for its retry rounds.
    EXPECT_TRUE(host->WaitFor("FAIL " + std::to_string(kProcessHostId + 1), line, 12000)) << line;
}

// Three ids are in play: the host 3000, the honest client 3001 and another client 3002. A fourth
// process then also runs as 3001, and both 3000 and 3002 have to refuse it.
TEST_F(OnlineProcesses, ProcessLyingAboutItsIdIsRefusedByAll)
{
    const UserId honestId = kProcessHostId + 1;
    const UserId otherId = kProcessHostId + 2;
    uint16_t hostPort = 0;
    auto host = Run(kProcessHostId, {"--host", "--others", "2"}, &hostPort);
    const std::string hostAt = std::to_string(kProcessHostId) + "@" + Loopback(hostPort);
    uint16_t honestPort = 0;
    auto honest = Run(honestId, {"--connect", hostAt, "--others", "1"}, &honestPort);
    uint16_t otherPort = 0;
    auto other = Run(otherId, {"--connect", hostAt, "--others", "1"}, &otherPort);
    // Both peers know where the honest client is, and the host where the other one is.
    for (ChildProcess* peer : {host.get(), other.get()})
        peer->WriteLine("KNOW " + std::to_string(honestId) + " " + Loopback(honestPort));
    host->WriteLine("KNOW " + std::to_string(otherId) + " " + Loopback(otherPort));

    // Another process claims the honest client's id from its own address, to both of them.
    uint16_t liarPort = 0;
    // The run gets a new profile folder although the id is used twice, so the two processes with
    // id 3001 share no identity file. The liar's port is passed to nobody: the host and the other
    // client were given only the honest client's address for that id.
    auto liar = Run(honestId, {"--connect", hostAt}, &liarPort);
    liar->WriteLine("KNOW " + std::to_string(otherId) + " " + Loopback(otherPort));
    liar->WriteLine("SEND " + std::to_string(kProcessHostId));
    liar->WriteLine("SEND " + std::to_string(otherId));
    std::vector<std::string> lines;
    // Each call stops at the first FAIL line it meets, so two calls gather both refusals in the
    // same vector. They may come in either order, which is why the exact lines are searched for
    // afterwards. The limit holds for each line read, not for the whole call.
    ASSERT_TRUE(LinesUntil(*liar, "FAIL", lines, 10000));
    ASSERT_TRUE(LinesUntil(*liar, "FAIL", lines, 10000));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FAIL " + std::to_string(kProcessHostId)), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FAIL " + std::to_string(otherId)), lines.end());
    // Neither raised a request for it: a request would have come before the refusal did.
    for (ChildProcess* peer : {host.get(), other.get()})
    {
        // The echoed word marks a point in the peer's output: whatever it printed earlier is read
        // into `seen` first. The check fails on a REQUEST line from any id, so it has to come
        // before the honest clients get their GO.
        peer->WriteLine("ECHO refused");
        std::vector<std::string> seen;
        ASSERT_TRUE(LinesUntil(*peer, "refused", seen, 10000));
        for (const std::string& line : seen)
            EXPECT_NE(line.rfind("REQUEST", 0), 0u) << line;
    }

    // The honest clients still get through.
    honest->WriteLine("GO");
    other->WriteLine("GO");
    std::string line;
    EXPECT_TRUE(host->WaitFor("DONE", line, 20000)) << line;
    EXPECT_TRUE(honest->WaitFor("DONE", line, 20000)) << line;
    EXPECT_TRUE(other->WaitFor("DONE", line, 20000)) << line;
}

// Without a lobby directory the lobby calls answer failures and the peer channels carry on.
TEST_F(OnlineProcesses, WithoutADirectoryLobbyCallsFailAndPeersStillPlay)
{
    // Declared before the processes, so it outlives their handles and its address stays taken
    // while they run.
    SilentPort nowhere;
    uint16_t hostPort = 0;
    auto host = Run(kProcessHostId, {"--host", "--others", "1", "--lobby", nowhere.Address(), "--count", "100", "--voice", "10"},
                    &hostPort);
    uint16_t port = 0;
    auto client = Run(kProcessHostId + 1,
                      {"--connect", std::to_string(kProcessHostId) + "@" + Loopback(hostPort), "--lobby",
                       nowhere.Address(), "--count", "100", "--voice", "10"},
                      &port);
    host->WriteLine("KNOW " + std::to_string(kProcessHostId + 1) + " " + Loopback(port));
    // The lobby calls are sent before GO, so the exchange has to finish although they fail.
    host->WriteLine("CREATE friends");
    client->WriteLine("LIST map");
    client->WriteLine("GO");
    std::string line;
    EXPECT_TRUE(host->WaitFor("CREATED", line, 10000));
    // WaitFor matches only the start of the line; the whole answer is compared here.
    EXPECT_EQ(line, "CREATED 3 0"); // no directory, and no lobby entered
    EXPECT_TRUE(client->WaitFor("LIST", line, 10000));
    EXPECT_EQ(line, "LIST failed");
    EXPECT_TRUE(host->WaitFor("DONE", line, 20000)) << line;
    EXPECT_TRUE(client->WaitFor("DONE", line, 20000)) << line;
    for (ChildProcess* process : {client.get(), host.get()})
    {
        process->WriteLine("QUIT");
        EXPECT_EQ(process->Wait(5000), 0);
    }
}

} // namespace
} // namespace Keystone::Test
