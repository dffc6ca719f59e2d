/*
 * Checks, on a manager that is never taken online, how the two flags given to SetSession decide
 * authority, and that sending character messages without a session leaves the network ids
 * untouched.
 */
#include <gtest/gtest.h>

#include "game/net/NetworkManager.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

class NetworkManagerTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        network = tree.Create<NetworkManager>();
        tree.Start();
    }
    NetworkManager* network = nullptr;
};

TEST_F(NetworkManagerTest, AuthorityBelongsToTheHostOrToAMachineWithoutASession)
{
    struct Case
    {
        bool server;
        bool connected;
        bool authority;
    };
    // Only a connected machine that is not the server, {false, true}, lacks authority; a server
    // has it even before it is connected.
    const Case cases[] = {
        {false, false, true}, {true, true, true}, {false, true, false}, {true, false, true}};
    for (const Case& k : cases)
    {
        network->SetSession(k.server, k.connected);
        EXPECT_EQ(NetworkManager::HasAuthority(), k.authority) << k.server << k.connected;
    }
    // Without a session the characters' messages go nowhere and change nothing.
    network->SetSession(false, false);
    // An id drawn by any of the three sends would show as a difference in the comparison below.
    const uint32_t next = network->GetNextNetworkID();
    network->SendDamage(3, 1, 0.5f, 7, 10.0f, 90.0f);
    network->SendBloodFX(3, 0.5f, 7, 10.0f, 90.0f);
    network->SendBodyHeat(3, 40.0f);
    EXPECT_EQ(network->GetNextNetworkID(), next);
}

} // namespace Keystone::Test
