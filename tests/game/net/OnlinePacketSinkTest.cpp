#include <gtest/gtest.h>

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

} // namespace
} // namespace Keystone::Test
