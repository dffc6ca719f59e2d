#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/kernel/CommandLine.h"
#include "game/flow/Config.h"
#include "game/net/NetworkManager.h"
#include "game/net/OnlinePacketSink.h"
#include "platform/online/Client.h"
#include "platform/online/directory/DirectoryServer.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/online/SilentPort.h"
#include "tests/support/online/TestClients.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;

uint64_t SteadyMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// A network manager in a tree of its own, its profile in a folder of the test's, a lobby
// directory served in this process.
class NetworkManagerOnlineTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Directory.Start("127.0.0.1", 0));
        config = tree.Create<Config>();
        network = tree.Create<NetworkManager>();
        tree.Start();
        config->Set("NetworkAddress", SValue::FromString("127.0.0.1:0"));
    }

    void TearDown() override
    {
        NetworkManager::SetOnlineAtStart(false);
        SetCommandLine("");
        Sweep();
    }

    std::string DirectoryAddress() const { return "127.0.0.1:" + std::to_string(m_Directory.Port()); }

    // Frames of the manager, the directory served between them, until `done` or 5 s.
    bool FramesUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            m_Directory.Serve(1, SteadyMs());
            insideUpdate = true;
            network->Update();
            insideUpdate = false;
            if (done())
                return true;
        }
        return false;
    }

    TempFolder m_Home;
    ScopedEnv m_Xdg{"XDG_DATA_HOME", m_Home.Path().c_str()};
    ScopedEnv m_Lobby{"EMBERTIDE_LOBBY", nullptr};
    Directory::DirectoryServer m_Directory;
    Config* config = nullptr;
    NetworkManager* network = nullptr;
    bool insideUpdate = false;
};

TEST_F(NetworkManagerOnlineTest, TreesStayOfflineUnlessTheGameAsks)
{
    EXPECT_FALSE(NetworkManager::GetOnlineAtStart());
    EXPECT_EQ(network->GetOnlineClient(), nullptr);
    EXPECT_EQ(network->GetPacketSink(), nullptr);
    // Frames without a client change nothing.
    network->Update();
    NetworkManager::SetOnlineAtStart(true);
    network->onAllPluginsInit();
    EXPECT_NE(network->GetOnlineClient(), nullptr);
}

TEST_F(NetworkManagerOnlineTest, StartsTheProfilesClientAndRunsItsCallbacksInTheFrame)
{
    ScopedEnv lobby("EMBERTIDE_LOBBY", DirectoryAddress().c_str());
    ASSERT_TRUE(network->StartOnline());
    Client* client = network->GetOnlineClient();
    ASSERT_NE(client, nullptr);
    // The identity made in the user folder, the peer channels where the setting says.
    EXPECT_TRUE(std::filesystem::exists(m_Home.Path() / "Ytx" / "online" / "identity.txt"));
    EXPECT_NE(client->GetUser()->GetSteamID(), 0u);
    ASSERT_NE(client->GetNetworking(), nullptr);
    EXPECT_NE(client->GetNetworking()->GetPort(), 0);
    // The peer channels carry the session's packets.
    ASSERT_NE(network->GetOnlineSink(), nullptr);
    EXPECT_EQ(network->GetPacketSink(), network->GetOnlineSink());

    // Signed in to the directory of the variable; a lobby created answers inside the frame.
    bool created = false;
    bool entered = false;
    client->OnLobbyCreated(
        [&](const LobbyCreated& result)
        {
            EXPECT_TRUE(insideUpdate);
            EXPECT_EQ(result.result, LobbyCreateResult::OK);
            created = true;
        });
    client->OnLobbyEnter(
        [&](const LobbyEnter& result)
        {
            EXPECT_TRUE(insideUpdate);
            EXPECT_EQ(result.response, LobbyEnterResponse::Success);
            entered = true;
        });
    ASSERT_TRUE(FramesUntil([&] { return m_Directory.Service().SignedInCount() == 1; }));
    client->GetMatchmaking()->CreateLobby(LobbyType::FriendsOnly, 5);
    ASSERT_TRUE(FramesUntil([&] { return created && entered; }));

    network->StopOnline();
    EXPECT_EQ(network->GetOnlineClient(), nullptr);
    EXPECT_EQ(network->GetPacketSink(), nullptr);
}

TEST_F(NetworkManagerOnlineTest, WithoutADirectoryRequestsFailAndTheGamePlaysOn)
{
    // The command line's directory wins over the variable's (which answers).
    SilentPort silent;
    ScopedEnv lobby("EMBERTIDE_LOBBY", DirectoryAddress().c_str());
    SetCommandLine("-safe -lobby " + silent.Address());
    ASSERT_TRUE(network->StartOnline());
    Client* client = network->GetOnlineClient();
    ASSERT_NE(client, nullptr);
    // The game plays offline meanwhile; requests answer failures, never silence.
    std::vector<LobbyCreateResult> results;
    client->OnLobbyCreated([&](const LobbyCreated& result) { results.push_back(result.result); });
    bool listFailed = false;
    client->GetMatchmaking()->CreateLobby(LobbyType::Public, 5);
    client->SetLobbyListResult(client->GetMatchmaking()->RequestLobbyList(),
                               [&](const LobbyMatchList&, bool ioFailure) { listFailed = ioFailure; });
    ASSERT_TRUE(FramesUntil([&] { return !results.empty() && listFailed; }));
    EXPECT_EQ(results[0], LobbyCreateResult::NoDirectory);
    EXPECT_EQ(m_Directory.Service().ConnectionCount(), 0u);
    // The manager knows where it looked, and says once that nobody answers there, however often
    // its lists are asked for.
    EXPECT_EQ(network->GetLobbyDirectory(), silent.Address());
    {
        LogCapture log;
        // Each list is answered (a failure) at the frame after it was asked for.
        for (int i = 0; i < 3; ++i)
        {
            network->RequestLobbyList();
            for (int frame = 0; frame < 3; ++frame)
                network->Update();
        }
        EXPECT_TRUE(network->IsLobbyDirectoryMissing());
        EXPECT_EQ(log.Count("the lobby list could not be read"), 1);
        EXPECT_EQ(log.Count("no lobby directory answers at " + silent.Address()), 1);
    }
    // Leaving and shutting down do not wait on the missing directory.
    const auto before = std::chrono::steady_clock::now();
    network->Disconnect();
    network->StopOnline();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST_F(NetworkManagerOnlineTest, AnUnusableNetworkAddressLeavesTheRestOnline)
{
    config->Set("NetworkAddress", SValue::FromString("not an address"));
    ASSERT_TRUE(network->StartOnline());
    Client* client = network->GetOnlineClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetNetworking(), nullptr);
    EXPECT_EQ(network->GetPacketSink(), nullptr);
    EXPECT_NE(client->GetUser(), nullptr);
}

TEST_F(NetworkManagerOnlineTest, EveryWaitingPacketIsReadAndDispatchedInTheFrame)
{
    ASSERT_TRUE(network->StartOnline());
    Client* client = network->GetOnlineClient();
    ASSERT_NE(client->GetNetworking(), nullptr);
    const UserId self = client->GetUser()->GetSteamID();
    auto peer = StartTestClient(m_Home.Path() / "peer", {.id = 77, .name = "Peer"});
    client->GetNetworking()->AddKnownPeer(77, LoopbackAddress(*peer));
    client->GetNetworking()->AcceptP2PSessionWithUser(77);
    peer->GetNetworking()->AddKnownPeer(self, "127.0.0.1:" + std::to_string(client->GetNetworking()->GetPort()));

    LogCapture log;
    // Ids outside the game's table (as signed bytes: 12, 13, 28, -1), a short gameplay effect
    // and a projectile's end from a peer that is no player.
    const std::vector<std::vector<uint8_t>> packets = {{12}, {13, 1}, {28}, {0xFF}, {21, 1}, {22, 0, 1, 0, 0, 0}};
    for (const auto& packet : packets)
        peer->GetNetworking()->SendP2PPacket(self, packet.data(), uint32_t(packet.size()), true, 0);
    ASSERT_TRUE(FramesUntil(
        [&]
        {
            peer->RunCallbacks();
            uint32_t size = 0;
            return log.Contains("Network: packet 22 from 4d dropped") &&
                   !client->GetNetworking()->IsP2PPacketAvailable(&size, 0);
        }));
    char from[32];
    std::snprintf(from, sizeof from, "from %llx", static_cast<unsigned long long>(77));
    for (const char* id : {"[12]", "[13]", "[28]", "[-1]"})
        EXPECT_EQ(log.Count(std::string("Network: unhandled packet id ") + id + " " + from), 1) << id;
    // An offline machine takes game packets from nobody: each dropped before its reader.
    for (const char* id : {"21", "22"})
        EXPECT_EQ(log.Count(std::string("Network: packet ") + id + " from 4d dropped: not taken from this sender"), 1)
            << id;
    // No bytes, no packet.
    EXPECT_FALSE(network->DispatchPacket(77, nullptr, 0));
}

} // namespace
} // namespace Keystone::Test
