#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "game/net/NetworkManager.h"
#include "game/net/OnlinePacketSink.h"
#include "platform/online/OnlineLog.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"
#include "tests/support/online/Pump.h"
#include "tests/support/online/TestClients.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;

TEST(OnlinePacketSink, SessionPacketsReachThePeersFromAnyThread)
{
    SetLogHandler([](const std::string&) {});
    TempFolder folder;
    auto host = StartTestClient(folder.Path(), {.id = 11, .name = "Host"});
    auto client = StartTestClient(folder.Path(), {.id = 12, .name = "Client"});
    host->GetNetworking()->AddKnownPeer(12, LoopbackAddress(*client));
    client->GetNetworking()->AddKnownPeer(11, LoopbackAddress(*host));
    client->GetNetworking()->AcceptP2PSessionWithUser(11);

    ScopedPluginTree tree;
    NetworkManager* network = tree.Create<NetworkManager>();
    OnlinePacketSink sink(*host->GetNetworking());
    sink.SetPeers({12});
    network->SetPacketSink(&sink);
    network->SetRole(NetworkRole::Host);
    network->SendPacket(std::vector<uint8_t>{22, 1, 2, 3});
    // The path-finding task's send, off the main thread.
    std::thread([&] { network->SendPacket(std::vector<uint8_t>{2, 9}); }).join();

    std::vector<std::vector<uint8_t>> got;
    ASSERT_TRUE(PumpUntil({host.get(), client.get()},
                          [&]
                          {
                              uint8_t buffer[64];
                              uint32_t size = 0;
                              UserId sender = 0;
                              while (client->GetNetworking()->ReadP2PPacket(buffer, sizeof(buffer), &size,
                                                                            &sender, 0))
                                  got.emplace_back(buffer, buffer + size);
                              return got.size() == 2;
                          }));
    EXPECT_EQ(got[0], (std::vector<uint8_t>{22, 1, 2, 3}));
    EXPECT_EQ(got[1], (std::vector<uint8_t>{2, 9}));
    network->SetPacketSink(nullptr);
    SetLogHandler(nullptr);
}

// The AI state leaves from the path task's thread while the main thread serves the online layer,
// sends its own packets and changes the peers and the sink: whatever the task sent while it could
// arrives whole, as packet 2, and nothing goes out once the sink is gone.
TEST(OnlinePacketSink, AIStateFromTheTaskThreadArrivesWhileTheMainThreadChangesTheSession)
{
    SetLogHandler([](const std::string&) {});
    TempFolder folder;
    auto host = StartTestClient(folder.Path(), {.id = 21, .name = "Host"});
    auto client = StartTestClient(folder.Path(), {.id = 22, .name = "Client"});
    host->GetNetworking()->AddKnownPeer(22, LoopbackAddress(*client));
    client->GetNetworking()->AddKnownPeer(21, LoopbackAddress(*host));
    client->GetNetworking()->AcceptP2PSessionWithUser(21);

    ScopedPluginTree tree;
    NetworkManager* network = tree.Create<NetworkManager>();
    OnlinePacketSink sink(*host->GetNetworking());
    sink.SetPeers({22});
    network->SetPacketSink(&sink);
    network->SetRole(NetworkRole::Host);

    const std::vector<uint8_t> records = {1, 0, 7, 0, 0, 0};
    std::atomic<int> sent{0};
    std::atomic<bool> done{false};
    std::thread task(
        [&]
        {
            // Until some went out: under load the whole loop can fall into rounds without a sink.
            for (int i = 0; i < 1000000 && sent.load() < 100; ++i)
            {
                if (network->CanSendAIState())
                {
                    network->SendAIState(records);
                    ++sent;
                }
            }
            done = true;
        });
    for (int round = 0; !done; ++round)
    {
        host->RunCallbacks();
        client->RunCallbacks();
        network->SendPacket(std::vector<uint8_t>{22, uint8_t(round)});
        sink.SetPeers(round % 2 == 0 ? std::vector<UserId>{22, 23} : std::vector<UserId>{22});
        network->SetPacketSink(round % 3 == 0 ? nullptr : &sink);
    }
    task.join();
    network->SetPacketSink(nullptr);
    network->SendAIState(records); // no sink: nothing
    ASSERT_GT(sent.load(), 0);

    int aiStates = 0;
    const std::vector<uint8_t> expected = {2, 1, 0, 7, 0, 0, 0};
    ASSERT_TRUE(PumpUntil({host.get(), client.get()},
                          [&]
                          {
                              uint8_t buffer[64];
                              uint32_t size = 0;
                              UserId sender = 0;
                              while (client->GetNetworking()->ReadP2PPacket(buffer, sizeof(buffer), &size,
                                                                            &sender, 0))
                              {
                                  if (buffer[0] != 2)
                                      continue; // the main thread's own
                                  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), expected);
                                  ++aiStates;
                              }
                              return aiStates >= 1;
                          }));
    EXPECT_LE(aiStates, sent.load());
    SetLogHandler(nullptr);
}

} // namespace
} // namespace Keystone::Test
