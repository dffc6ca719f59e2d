#include <gtest/gtest.h>

#include "game/map/Map.h"
#include "game/net/NetworkManager.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

class MapTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        Map::ClearRegistry();
        network = tree.Create<NetworkManager>();
        tree.Create<GameActor>();
        tree.Create<Map>();
        tree.Start();
    }
    void TearDown() override
    {
        Map::ClearRegistry();
        for (GameActor* actor : actors)
            actor->Delete();
        PluginTreeFixture::TearDown();
    }
    GameActor* MakeActor(const char* name, int32_t id)
    {
        auto* actor = dynamic_cast<GameActor*>(CreateByClassKey("GameActor"));
        actor->SetName(name);
        actor->SetNetworkID(id);
        actors.push_back(actor);
        return actor;
    }

    NetworkManager* network = nullptr;
    std::vector<GameActor*> actors;
};

TEST_F(MapTest, ADuplicatedIdIsLoggedAndBothStayListed)
{
    LogCapture log;
    GameActor* first = MakeActor("Barrel", 4);
    GameActor* second = MakeActor("Crate", 4);
    EXPECT_TRUE(Map::RegisterGameActor(first));
    EXPECT_TRUE(Map::RegisterGameActor(first)); // the same actor again changes nothing
    EXPECT_FALSE(Map::RegisterGameActor(second));
    EXPECT_TRUE(log.Contains("Keystone::Map::RegisterGameActor(1236)->FATAL ERROR: Duplicated network id 4 (Barrel - Crate)"));
    // The newer actor wins the id; the older one is still listed (restarted and stopped with the rest).
    EXPECT_EQ(Map::CopyGameActors(), (std::vector<GameActor*>{first, second}));
    EXPECT_EQ(Map::FindGameActor(4), second);
}

TEST_F(MapTest, ActorsWithoutAnIdTakeTheNextOne)
{
    network->SetNextNetworkID(10);
    GameActor* actor = MakeActor("Crate", 0);
    EXPECT_TRUE(Map::RegisterGameActor(actor));
    EXPECT_EQ(actor->GetNetworkID(), 10);
    EXPECT_EQ(network->GetNextNetworkID(), 11u);
}

TEST_F(MapTest, UnregisteringFreesTheIdEvenAfterTheActorChangedIt)
{
    GameActor* actor = MakeActor("Crate", 3);
    Map::RegisterGameActor(actor);
    actor->SetNetworkID(8);
    Map::UnregisterGameActor(actor);
    EXPECT_TRUE(Map::CopyGameActors().empty());
    EXPECT_EQ(Map::FindGameActor(3), nullptr);
    GameActor* other = MakeActor("Barrel", 3);
    EXPECT_TRUE(Map::RegisterGameActor(other));
}

TEST_F(MapTest, ActorsJoinTheMapsRegistryThroughTheirInterface)
{
    EXPECT_NE(IGameActorRegistry::Get(), nullptr); // installed by the map's class
    GameActor* actor = MakeActor("Crate", 2);
    EXPECT_TRUE(IGameActorRegistry::Get()->RegisterGameActor(actor));
    EXPECT_EQ(Map::FindGameActor(2), actor);
    IGameActorRegistry::Get()->UnregisterGameActor(actor);
    EXPECT_EQ(Map::FindGameActor(2), nullptr);
}

} // namespace Keystone::Test
