/*
 * Checks the process-wide lists kept for a level: the game actors with their ids and places, the
 * volatile objects and the mesh projectiles. The tests register objects, look them up by id or
 * copy the lists, then unregister them and look again. The lists are static and outlive a test, so
 * the fixture clears the actors and projectiles before and after each one, and it creates its
 * classes before starting the tree. No network manager is created, so ids are only those the tests
 * set.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "game/map/Map.h"
#include "game/map/MapRegistry.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

namespace
{

// A projectile that has nothing but its id. The tests keep these on the stack, so the list must
// drop them before the test returns.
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
    // The registry is emptied before the actors are deleted, so it never holds a pointer to a dead
    // one.
    void TearDown() override
    {
        Map::ClearRegistry();
        ClearMeshProjectiles();
        for (GameActor* actor : actors)
            actor->Delete();
        PluginTreeFixture::TearDown();
    }
    // The id is set before the caller registers the actor, because registering is what files it
    // under that id. The fixture deletes the actor at the end.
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

// A packet's ids looked up together answer as one by one would, unknown ids and 0 with null.
TEST_F(MapRegistryTest, IdsLookedUpTogetherAnswerAsEachAlone)
{
    GameActor* crate = MakeActor("Crate", 5);
    GameActor* barrel = MakeActor("Barrel", 9);
    Map::RegisterGameActor(crate);
    Map::RegisterGameActor(barrel);
    // The 9 comes twice and the ids without an actor stand in between, so the answers must be
    // barrel, null, crate, null, barrel: one slot for each id asked, none skipped or merged.
    const int32_t ids[] = {9, 0, 5, 77, 9};
    GameActor* found[std::size(ids)] = {};
    Map::FindGameActors(ids, std::size(ids), found);
    for (std::size_t i = 0; i < std::size(ids); ++i)
        EXPECT_EQ(found[i], Map::FindGameActor(ids[i])) << ids[i];
    EXPECT_EQ(found[0], barrel);
    EXPECT_EQ(found[2], crate);
    Map::FindGameActors(ids, 0, nullptr); // nothing asked, nothing written
}

// The second registration takes id 5 over from the first actor. Unregistering the first may
// therefore drop the id only if it still leads to that actor, or b would become unreachable while
// still listed.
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

// Each listed actor's place stands beside it, index for index, and follows every move: the
// sweeps read positions from the places alone.
TEST_F(MapRegistryTest, PlacesAreListedBesideTheirActorsAndFollowThem)
{
    GameActor* a = MakeActor("A", 1);
    GameActor* b = MakeActor("B", 2);
    GameActor* c = MakeActor("C", 3);
    a->SetPosValue(Vector3{1.0f, 5.0f, 2.0f}); // before it registers
    for (GameActor* actor : {a, b, c})
        Map::RegisterGameActor(actor);
    Map::RegisterGameActor(a); // already listed
    std::vector<const ActorPlace*> places;
    // Refills places and returns their owners, so the indices used below are those of the latest
    // call.
    const auto listed = [&]
    {
        Map::CopyActorPlaces(places);
        std::vector<GameActor*> owners;
        for (const ActorPlace* place : places)
            owners.push_back(place->actor);
        return owners;
    };
    EXPECT_EQ(listed(), Map::CopyGameActors());
    EXPECT_EQ(places[0], a->GetPlace());
    EXPECT_EQ(places[0]->character, nullptr);
    EXPECT_EQ(a->AsCharacter(), nullptr);
    EXPECT_EQ(places[0]->x, 1.0f);
    EXPECT_EQ(places[0]->z, 2.0f);
    // Moved through the attribute and from code after registering.
    b->Set("Pos", SValue::FromVector3(Vector3{3.0f, 0.0f, -4.0f}));
    c->SetPosValue(Vector3{-7.5f, 1.0f, 0.25f});
    // The places were not copied again after the moves: the list holds pointers, and a move writes
    // into the actor's own place.
    EXPECT_EQ(places[1]->x, 3.0f);
    EXPECT_EQ(places[1]->z, -4.0f);
    EXPECT_EQ(places[2]->x, -7.5f);
    EXPECT_EQ(places[2]->z, 0.25f);
    // Leaving keeps the others' order; joining again appends.
    Map::UnregisterGameActor(b);
    EXPECT_EQ(listed(), (std::vector<GameActor*>{a, c}));
    Map::RegisterGameActor(b);
    EXPECT_EQ(listed(), (std::vector<GameActor*>{a, c, b}));
    // The place at index 2 is now b's, with the x it had before leaving.
    EXPECT_EQ(places[2]->x, 3.0f);
    Map::ClearRegistry();
    EXPECT_TRUE(listed().empty());
}

// Freed places are kept for reuse: the next request gets the same address back, with its actor and
// position reset. Freeing null in between changes nothing.
TEST_F(MapRegistryTest, AFreedPlaceComesBackClearedFirst)
{
    GameActor* a = MakeActor("A", 1);
    ActorPlace* place = NewActorPlace(a);
    EXPECT_EQ(place->actor, a);
    place->x = 4.0f;
    FreeActorPlace(place);
    FreeActorPlace(nullptr);
    ActorPlace* again = NewActorPlace(nullptr);
    EXPECT_EQ(again, place);
    EXPECT_EQ(again->actor, nullptr);
    EXPECT_EQ(again->x, 0.0f);
    FreeActorPlace(again);
}

// A second registration keeps the first position, and null is ignored, as is removing what is not
// listed.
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
    // The fixture does not clear this list, so the test empties it itself.
    UnregisterVolatileObject(a);
    UnregisterVolatileObject(c);
    EXPECT_TRUE(CopyVolatileObjects().empty());
}

// Two projectiles may share an id; the one listed first answers until it leaves, then the next.
// Game actors do the opposite, where the newer one wins. Registering the first again neither adds
// nor moves it, hence the count of 3.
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
