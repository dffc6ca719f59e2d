#include <gtest/gtest.h>

#include "game/map/Map.h"
#include "game/map/MapRegistry.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

namespace
{

class Projectile : public IMeshProjectile
{
public:
    explicit Projectile(int32_t id) : m_ID(id) {}
    int32_t GetProjectileID() const override { return m_ID; }
    void OnRemoteEnd() override {}
    void OnRemoteAttach(int32_t) override {}

private:
    int32_t m_ID;
};

} // namespace

class MapRegistryTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        Map::ClearRegistry();
        ClearMeshProjectiles();
        tree.Create<GameActor>();
        tree.Create<Map>();
        tree.Start();
    }
    void TearDown() override
    {
        Map::ClearRegistry();
        ClearMeshProjectiles();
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
    std::vector<GameActor*> actors;
};

TEST_F(MapRegistryTest, AnActorWithoutAnIdIsListedButFoundByNoId)
{
    // No network manager stands here to give it an id.
    GameActor* effect = MakeActor("Spark", 0);
    GameActor* crate = MakeActor("Crate", 5);
    EXPECT_TRUE(Map::RegisterGameActor(effect));
    EXPECT_TRUE(Map::RegisterGameActor(crate));
    EXPECT_EQ(Map::CopyGameActors(), (std::vector<GameActor*>{effect, crate}));
    EXPECT_EQ(Map::FindGameActor(0), nullptr);
    EXPECT_EQ(Map::FindGameActor(5), crate);
    Map::UnregisterGameActor(effect);
    EXPECT_EQ(Map::CopyGameActors(), (std::vector<GameActor*>{crate}));
}

TEST_F(MapRegistryTest, UnregisteringTheOlderOfTwoDuplicatesKeepsTheNewersId)
{
    GameActor* a = MakeActor("A", 5);
    GameActor* b = MakeActor("B", 5);
    Map::RegisterGameActor(a);
    Map::RegisterGameActor(b);
    Map::UnregisterGameActor(a);
    EXPECT_EQ(Map::FindGameActor(5), b);
    EXPECT_EQ(Map::CopyGameActors(), (std::vector<GameActor*>{b}));
}

TEST_F(MapRegistryTest, VolatileObjectsAreListedOnceInOrder)
{
    GameActor* a = MakeActor("A", 1);
    GameActor* b = MakeActor("B", 2);
    GameActor* c = MakeActor("C", 3);
    RegisterVolatileObject(a);
    RegisterVolatileObject(b);
    RegisterVolatileObject(a); // already there
    RegisterVolatileObject(c);
    RegisterVolatileObject(nullptr);
    EXPECT_EQ(CopyVolatileObjects(), (std::vector<PluginNode*>{a, b, c}));
    UnregisterVolatileObject(b);
    UnregisterVolatileObject(b); // not there any more
    EXPECT_EQ(CopyVolatileObjects(), (std::vector<PluginNode*>{a, c}));
    UnregisterVolatileObject(a);
    UnregisterVolatileObject(c);
    EXPECT_TRUE(CopyVolatileObjects().empty());
}

TEST_F(MapRegistryTest, MeshProjectilesAreFoundByTheirIdFirstListedFirst)
{
    Projectile first(64);
    Projectile twin(64);
    Projectile other(128);
    RegisterMeshProjectile(&first);
    RegisterMeshProjectile(&twin);
    RegisterMeshProjectile(&other);
    RegisterMeshProjectile(&first);
    EXPECT_EQ(GetMeshProjectileCount(), 3u);
    EXPECT_EQ(FindMeshProjectile(64), &first);
    EXPECT_EQ(FindMeshProjectile(128), &other);
    EXPECT_EQ(FindMeshProjectile(7), nullptr);
    UnregisterMeshProjectile(&first);
    EXPECT_EQ(FindMeshProjectile(64), &twin);
    ClearMeshProjectiles();
    EXPECT_EQ(FindMeshProjectile(128), nullptr);
}

} // namespace Keystone::Test
