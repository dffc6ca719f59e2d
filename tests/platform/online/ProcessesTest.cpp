#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/online/ProfileFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;

constexpr UserId kHostId = 3000;
constexpr int kStartMs = 10000;

// Processes of online-peer, each with its own profile folder.
class OnlineProcesses : public ::testing::Test
{
protected:
    std::unique_ptr<ChildProcess> Run(UserId id, std::vector<std::string> arguments, uint16_t* port)
    {
        const std::filesystem::path folder = m_Folder.Path() / ("p" + std::to_string(m_Runs++));
        WriteAll(folder / "online" / "identity.txt", FormatIdentity({id, "P" + std::to_string(id)}));
        arguments.insert(arguments.begin(), {"--folder", folder.string(), "--id", std::to_string(id)});
        auto process = std::make_unique<ChildProcess>(KS_ONLINE_PEER, arguments);
        std::string line;
        EXPECT_TRUE(process->WaitFor("PORT ", line, kStartMs));
        *port = line.size() > 5 ? static_cast<uint16_t>(std::stoul(line.substr(5))) : 0;
        return process;
    }

    static std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    TempFolder m_Folder;
    int m_Runs = 0;
};

class OnlineProcessCount : public OnlineProcesses, public ::testing::WithParamInterface<int>
{
};

TEST_P(OnlineProcessCount, EveryProcessReceivesAllInOrder)
{
    const int processes = GetParam();
    const int clientCount = processes - 1;
    uint16_t hostPort = 0;
    auto host = Run(kHostId, {"--host", "--others", std::to_string(clientCount)}, &hostPort);
    ASSERT_NE(hostPort, 0);
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < clientCount; ++i)
    {
        const UserId id = kHostId + 1 + static_cast<UserId>(i);
        uint16_t port = 0;
        clients.push_back(Run(id,
                              {"--connect", std::to_string(kHostId) + "@" + Loopback(hostPort), "--others",
                               std::to_string(clientCount - 1)},
                              &port));
        ASSERT_NE(port, 0);
        host->WriteLine("KNOW " + std::to_string(id) + " " + Loopback(port));
    }
    for (auto& client : clients)
        client->WriteLine("GO");
    std::string line;
    EXPECT_TRUE(host->WaitFor("DONE", line, 30000)) << line;
    for (auto& client : clients)
        EXPECT_TRUE(client->WaitFor("DONE", line, 30000)) << line;
    for (auto& client : clients)
    {
        client->WriteLine("QUIT");
        EXPECT_EQ(client->Wait(5000), 0);
    }
    host->WriteLine("QUIT");
    EXPECT_EQ(host->Wait(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Processes, OnlineProcessCount, ::testing::Values(2, 3, 4));

TEST_F(OnlineProcesses, KilledClientRaisesConnectFailureOnTheHost)
{
    uint16_t hostPort = 0;
    auto host =
        Run(kHostId, {"--host", "--others", "1", "--timeout", "5000", "--count", "10", "--voice", "0"},
            &hostPort);
    uint16_t port = 0;
    auto client = Run(
        kHostId + 1,
        {"--connect", std::to_string(kHostId) + "@" + Loopback(hostPort), "--count", "10", "--voice", "0"},
        &port);
    host->WriteLine("KNOW " + std::to_string(kHostId + 1) + " " + Loopback(port));
    client->WriteLine("GO");
    std::string line;
    ASSERT_TRUE(host->WaitFor("DONE", line, 10000));
    client->Kill();
    // Within ENet's time-out of 5 s, with room for its retry rounds.
    EXPECT_TRUE(host->WaitFor("FAIL " + std::to_string(kHostId + 1), line, 12000)) << line;
}

TEST_F(OnlineProcesses, ProcessLyingAboutItsIdIsRefused)
{
    uint16_t hostPort = 0;
    auto host = Run(kHostId, {"--host", "--others", "1"}, &hostPort);
    uint16_t honestPort = 0;
    auto honest =
        Run(kHostId + 1, {"--connect", std::to_string(kHostId) + "@" + Loopback(hostPort)}, &honestPort);
    host->WriteLine("KNOW " + std::to_string(kHostId + 1) + " " + Loopback(honestPort));
    // Another process claims the honest client's id from its own address.
    uint16_t liarPort = 0;
    auto liar =
        Run(kHostId + 1, {"--connect", std::to_string(kHostId) + "@" + Loopback(hostPort)}, &liarPort);
    liar->WriteLine("GO");
    std::string line;
    EXPECT_TRUE(liar->WaitFor("FAIL " + std::to_string(kHostId), line, 10000)) << line;
    // The honest one still gets through; the liar raised no request on the host.
    honest->WriteLine("GO");
    bool done = false;
    while (!done && host->ReadLine(line, 20000))
    {
        EXPECT_NE(line.rfind("REQUEST", 0), 0u) << line;
        done = line == "DONE";
    }
    EXPECT_TRUE(done);
}

} // namespace
} // namespace Keystone::Test
