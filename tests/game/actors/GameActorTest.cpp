/*
 * Checks how giving an actor a network id moves the network manager's next free id, and what a
 * fresh actor reports about itself. The fixture starts a small plugin tree with both classes, and
 * the actors it makes are deleted before that tree is torn down.
 */
#include <gtest/gtest.h>

#include "engine/resources/Loadable.h"
#include "game/actors/GameActor.h"
#include "game/net/NetworkManager.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

class GameActorTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        network = tree.Create<NetworkManager>();
        tree.Create<GameActor>();
        tree.Start();
    }
    void TearDown() override
    {
        for (GameActor* actor : actors)
            actor->Delete();
        PluginTreeFixture::TearDown();
    }
    GameActor* MakeActor()
    {
        actors.push_back(dynamic_cast<GameActor*>(CreateByClassKey("GameActor")));
        return actors.back();
    }

    NetworkManager* network = nullptr;
    // Each actor from MakeActor() is listed here so that TearDown() can delete it.
    std::vector<GameActor*> actors;
};

TEST_F(GameActorTest, AnIdRaisesTheNextIdAboveItAndNeverLowersIt)
{
    struct Case
    {
        uint32_t nextBefore;
        int32_t id;
        uint32_t nextAfter;
    };
    // The next id becomes id + 1 when that is larger as an unsigned number. For 7 that gives 8,
    // above 3; for -5 it gives -4, which reads as 0xFFFFFFFC and so lies above 4.
    const Case cases[] = {
        {5, 0, 5},                   // no id: unchanged
        {3, 7, 8},                   // above: one past it
        {9, 2, 9},                   // below: unchanged
        {9, 8, 9},                   // just below: id + 1 is not larger
        {4, -5, 0xFFFFFFFCu},        // compared as unsigned numbers
        {4, -1, 4},                  // id + 1 wraps to 0: not larger
    };
    GameActor* actor = MakeActor();
    ASSERT_NE(actor, nullptr);
    for (const Case& c : cases)
    {
        // Set anew for each case, so one actor can serve them all without a case depending on the
        // one before.
        network->SetNextNetworkID(c.nextBefore);
        actor->Set("NetworkID", SValue::FromInt(c.id));
        // The actor keeps the id it was given even where the counter stays put.
        EXPECT_EQ(actor->GetNetworkID(), c.id);
        EXPECT_EQ(network->GetNextNetworkID(), c.nextAfter) << "id " << c.id;
    }
    // Any value is read as an integer.
    network->SetNextNetworkID(1);
    actor->Set("NetworkID", SValue::FromFloat(6.0f));
    EXPECT_EQ(actor->GetNetworkID(), 6);
    EXPECT_EQ(network->GetNextNetworkID(), 7u);
}

TEST_F(GameActorTest, ActorsCarryTheGameActorKindAndStartWithoutAnId)
{
    GameActor* actor = MakeActor();
    EXPECT_NE(actor->GetKindFlags() & KIND_GAME_ACTOR, 0u);
    EXPECT_NE(actor->GetKindFlags() & KIND_ENTITY, 0u);
    EXPECT_EQ(actor->GetNetworkID(), 0);
    EXPECT_STREQ(actor->GetDescription(), "GameActor");
}

} // namespace Keystone::Test
