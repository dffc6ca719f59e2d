/*
 * Exercises the client's peer-to-peer calls over a network in memory, where delivery and failure
 * advance with RunCallbacks and no test has to wait on a clock. Ann sends and Bob receives; the
 * fixture records the session requests Bob gets and the connection failures Ann gets. The tests
 * step each client by hand, so the number and order of the RunCallbacks calls are part of what
 * they check.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "tests/support/TempFolder.h"
#include "tests/support/online/MemoryPeers.h"
#include "tests/support/online/TestClients.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;

// The client's face over the peer channels in memory, as the multiplayer unit tests use it.
class OnlineMemoryPeers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetLogHandler([](const std::string&) {});
        m_Ann = Start(1, "Ann");
        m_Bob = Start(2, "Bob");
        m_Bob->OnP2PSessionRequest([this](const P2PSessionRequest& r) { m_Requests.push_back(r.remote); });
        m_Ann->OnP2PSessionConnectFail([this](const P2PSessionConnectFail& f)
                                       { m_AnnFailures.push_back(f.remote); });
    }
    void TearDown() override { SetLogHandler(nullptr); }

    std::unique_ptr<Client> Start(UserId id, const std::string& name)
    {
        TestClientOptions options;
        options.id = id;
        options.name = name;
        // Factories from the one network put the clients within reach of each other by id alone,
        // with no addresses to exchange.
        options.transport = m_Network.MakeFactory();
        return StartTestClient(m_Folder.Path(), std::move(options));
    }

    std::vector<std::vector<uint8_t>> ReadAll(Client& client, int channel)
    {
        std::vector<std::vector<uint8_t>> packets;
        uint32_t size = 0;
        while (client.GetNetworking()->IsP2PPacketAvailable(&size, channel))
        {
            // Sized from the waiting packet, as ReadP2PPacket drops a packet that does not fit its
            // buffer.
            std::vector<uint8_t> bytes(size);
            UserId sender = 0;
            if (!client.GetNetworking()->ReadP2PPacket(bytes.data(), size, &size, &sender, channel))
                break;
            packets.push_back(bytes);
        }
        return packets;
    }

    void Send(uint8_t value, int channel)
    {
        ASSERT_TRUE(m_Ann->GetNetworking()->SendP2PPacket(2, &value, 1, true, channel));
    }

    TempFolder m_Folder;
    MemoryPeerNetwork m_Network;
    std::unique_ptr<Client> m_Ann;
    std::unique_ptr<Client> m_Bob;
    std::vector<UserId> m_Requests;
    std::vector<UserId> m_AnnFailures;
};

TEST_F(OnlineMemoryPeers, InOrderPerChannelAtRunCallbacksOnly)
{
    // Accepted before anything is sent, so a single RunCallbacks is enough to make the packets
    // readable.
    m_Bob->GetNetworking()->AcceptP2PSessionWithUser(1);
    for (uint8_t i = 0; i < 10; ++i)
        Send(i, i % 2);
    EXPECT_FALSE(m_Bob->GetNetworking()->IsP2PPacketAvailable(nullptr, 0));
    m_Bob->RunCallbacks();
    EXPECT_EQ(ReadAll(*m_Bob, 0), (std::vector<std::vector<uint8_t>>{{0}, {2}, {4}, {6}, {8}}));
    EXPECT_EQ(ReadAll(*m_Bob, 1), (std::vector<std::vector<uint8_t>>{{1}, {3}, {5}, {7}, {9}}));
    EXPECT_STREQ(m_Bob->GetFriends()->GetFriendPersonaName(1), "Ann");
}

TEST_F(OnlineMemoryPeers, RequestOnceHeldUntilAcceptedDroppedOnClose)
{
    Send(1, 0);
    Send(2, 0);
    m_Bob->RunCallbacks();
    m_Bob->RunCallbacks();
    // Two packets and two rounds of callbacks still raise one request.
    EXPECT_EQ(m_Requests, std::vector<UserId>{1});
    EXPECT_FALSE(m_Bob->GetNetworking()->IsP2PPacketAvailable(nullptr, 0));
    m_Bob->GetNetworking()->AcceptP2PSessionWithUser(1);
    // Acceptance releases both held packets at once, with no RunCallbacks in between.
    EXPECT_EQ(ReadAll(*m_Bob, 0).size(), 2u);
    Send(3, 0);
    m_Bob->RunCallbacks();
    // The third packet was delivered to an accepted session but not read; closing discards it as
    // well.
    m_Bob->GetNetworking()->CloseP2PSessionWithUser(1);
    EXPECT_FALSE(m_Bob->GetNetworking()->IsP2PPacketAvailable(nullptr, 0));
    // Ann learns of the close as a connection failure, at her own RunCallbacks.
    m_Ann->RunCallbacks();
    EXPECT_EQ(m_AnnFailures, std::vector<UserId>{2});
}

TEST_F(OnlineMemoryPeers, SmallCapacityDropsThePacket)
{
    m_Bob->GetNetworking()->AcceptP2PSessionWithUser(1);
    const std::vector<uint8_t> big(40, 1);
    m_Ann->GetNetworking()->SendP2PPacket(2, big.data(), 40, true, 0);
    m_Bob->RunCallbacks();
    uint8_t buffer[8] = {};
    uint32_t size = 0;
    UserId sender = 0;
    // The 40 bytes do not fit into 8: the read fails and the packet is gone, so a second try with
    // a larger buffer would find nothing.
    EXPECT_FALSE(m_Bob->GetNetworking()->ReadP2PPacket(buffer, sizeof(buffer), &size, &sender, 0));
    EXPECT_FALSE(m_Bob->GetNetworking()->IsP2PPacketAvailable(nullptr, 0));
}

TEST_F(OnlineMemoryPeers, ScriptedFailureAndDelay)
{
    m_Network.FailConnectsTo(2);
    Send(1, 0);
    // The failure is already certain after the send but is reported only at Ann's RunCallbacks.
    EXPECT_TRUE(m_AnnFailures.empty());
    m_Ann->RunCallbacks();
    EXPECT_EQ(m_AnnFailures, std::vector<UserId>{2});

    auto cy = Start(3, "Cy");
    cy->GetNetworking()->AcceptP2PSessionWithUser(1);
    // With a delay of 2 the packet is still absent after two of the receiver's RunCallbacks and
    // there after the third.
    m_Network.SetDelay(2);
    const uint8_t byte = 7;
    m_Ann->GetNetworking()->SendP2PPacket(3, &byte, 1, true, 0);
    cy->RunCallbacks();
    cy->RunCallbacks();
    EXPECT_FALSE(cy->GetNetworking()->IsP2PPacketAvailable(nullptr, 0));
    cy->RunCallbacks();
    EXPECT_TRUE(cy->GetNetworking()->IsP2PPacketAvailable(nullptr, 0));
}

} // namespace
} // namespace Keystone::Test
