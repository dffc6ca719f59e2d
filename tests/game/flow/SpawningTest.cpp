// Party tracking, spawning of creatures, turrets and drops (with their packets 9 and 20) and the
// placement of spawned creatures.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <set>
#include <vector>

#include "game/net/ActorPackets.h"
#include "game/net/BitStream.h"
#include "tests/game/flow/LevelTestSupport.h"

namespace Keystone::Test
{

class SpawningTest : public LevelFixture
{
protected:
    CreatureSpawner* Spawner(const char* name, const Vector3& pos, int32_t distribution, int32_t networkID = 0)
    {
        auto* spawner = Place<CreatureSpawner>("CreatureSpawner", name, pos, networkID);
        spawner->Set("DistributionType", SValue::FromInt(distribution));
        return spawner;
    }
};

// --- Party tracking ----------------------------------------------------------------------------

TEST_F(SpawningTest, PartyFollowsTheLivingPlayersWeightedByTheCamera)
{
    auto* camera = Make<GameCamera>("GameCamera", "GameCam");
    game->SetGameCamera(camera);
    camera->SetPosValue(Vector3{0.0f, 0.0f, 0.0f}); // looking along +z
    Character* a = AddPlayer(0, Vector3{10.0f, 0.0f, 10.0f}, 501);
    game->UpdatePartyPosition();
    EXPECT_EQ(game->GetPartyPos(), a->GetPos());
    EXPECT_EQ(game->GetPartyCenter(), a->GetPos());
    EXPECT_FALSE(game->IsPositionKnown(1));

    // Equal weights (both 35 units short of the weightless distance): the midpoint.
    AddPlayer(1, Vector3{-10.0f, 0.0f, 10.0f}, 502);
    game->UpdatePartyPosition();
    EXPECT_NEAR(game->GetPartyPos().x, 0.0f, 1e-4f);
    EXPECT_NEAR(game->GetPartyCenter().z, 10.0f, 1e-4f);

    // Every player exactly 45 ahead weighs nothing: the centre stands in.
    a->SetPosValue(Vector3{4.0f, 0.0f, 45.0f});
    game->GetPlayerSlot(1).character->SetPosValue(Vector3{-4.0f, 0.0f, 45.0f});
    game->UpdatePartyPosition();
    EXPECT_TRUE(std::isfinite(game->GetPartyPos().x));
    EXPECT_EQ(game->GetPartyPos(), game->GetPartyCenter());

    // A player gone keeps a place beside the next living one.
    game->GetPlayerSlot(0).character = nullptr;
    game->UpdatePartyPosition();
    EXPECT_TRUE(game->IsPositionKnown(0));
    EXPECT_NEAR(game->GetLastKnownPosition(0).x, -4.0f + 0.05f, 1e-4f);
    EXPECT_NEAR(game->GetLastKnownPosition(0).z, 45.05f, 1e-4f);
    EXPECT_EQ(game->GetLastKnownPosition(2), Vector3{});

    game->ResetPartyTracking();
    EXPECT_EQ(game->GetPartyCenter(), Vector3{});
    EXPECT_FALSE(game->IsPositionKnown(0));
    game->SetGameCamera(nullptr);
    camera->Delete();
}

TEST_F(SpawningTest, CheckpointAttributeMovesThePartyToThatObject)
{
    auto* mark = Place<Area>("Area", "Start", Vector3{7.0f, 1.0f, -3.0f});
    game->Set("Checkpoint", SValue::FromInt(static_cast<int32_t>(mark->GetSerial())));
    EXPECT_EQ(game->GetPartyPos(), mark->GetPos());
    EXPECT_EQ(game->GetPreviousPartyCenter(), mark->GetPos());
    game->Set("Checkpoint", SValue::FromInt(999999)); // no such object: nothing moves
    EXPECT_EQ(game->GetPartyCenter(), mark->GetPos());
}

// --- Spawning ------------------------------------------------------------------------------------

TEST_F(SpawningTest, SpawnPutsTheCreatureOnTheGroundWithANewIdAndFacing)
{
    const uint32_t next = network->GetNextNetworkID();
    SValue result = scripts->Eval("gGame.Spawn('Zombie_Base', Vector3(4, 50, 2), 90)", nullptr);
    Character* c = dynamic_cast<Character*>(result.AsObject());
    ASSERT_NE(c, nullptr);
    Frame();
    EXPECT_EQ(c->GetPos().y, 0.0f); // no map: height 0
    EXPECT_EQ(c->GetCreatureType(), 5);
    EXPECT_EQ(c->GetPos().x, 4.0f);
    EXPECT_EQ(c->GetNetworkID(), static_cast<int32_t>(next));
    EXPECT_FALSE(c->IsSaveable());
    EXPECT_NEAR(c->GetYaw(), 90.0f, 1e-3f);
    EXPECT_EQ(std::string(c->GetName().c_str()).rfind("ZTemp/creature_", 0), 0u);
}

TEST_F(SpawningTest, TurretLinkGivesTeamAndTurretType)
{
    Character* c = game->SpawnCreature(Vector3{}, 0.0f, 22, 0, (3u << 16) | 2u);
    auto* turret = dynamic_cast<Turret*>(c);
    ASSERT_NE(turret, nullptr);
    EXPECT_EQ(turret->GetTeamID(), 2);
    EXPECT_EQ(turret->GetTurretType(), 3);
    EXPECT_EQ(std::string(turret->GetName().c_str()).rfind("ZTemp/turret_", 0), 0u);
}

TEST_F(SpawningTest, HostSendsSpawnsAndAClientMakesThemWithTheHostsIds)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetRole(NetworkRole::Host);
    network->SetRecording(true);
    auto* spawner = Spawner("Nest", Vector3{}, 0, 40);
    Character* host = game->SpawnCreature(Vector3{1.0f, 0.0f, 2.0f}, 30.0f, 5, 0, 40);
    PluginNode* drop = game->SpawnDropItem(Vector3{3.0f, 0.0f, 4.0f}, 0, 7, 2, 1);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(drop, nullptr);
    // The spawn packets among what the host sent (the pickup tells its own events too).
    std::vector<std::vector<uint8_t>> packets;
    for (const std::vector<uint8_t>& p : network->GetSentPackets())
        if (p[0] == NetworkManager::kPacketSpawnCreature || p[0] == NetworkManager::kPacketSpawnDrop)
            packets.push_back(p);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0][0], NetworkManager::kPacketSpawnCreature);
    EXPECT_EQ(packets[1][0], NetworkManager::kPacketSpawnDrop);
    EXPECT_FALSE(network->ReceiveSpawnPacket(packets[0].data(), packets[0].size())) << "the host makes its own";

    // The client: nothing of its own, the host's packets make the same objects.
    network->SetRole(NetworkRole::Client);
    EXPECT_EQ(game->SpawnCreature(Vector3{}, 0.0f, 5, 0, 0), nullptr);
    EXPECT_TRUE(scripts->Eval("gGame.SpawnDrop(Vector3(1, 0, 1))", nullptr).GetType() != VT_OBJECT);
    std::vector<uint8_t> creature = packets[0];
    creature[1] += 50; // another id than the host's copy here
    ASSERT_TRUE(network->ReceiveSpawnPacket(creature.data(), creature.size()));
    std::vector<uint8_t> dropped = packets[1];
    dropped[1] += 50;
    ASSERT_TRUE(network->ReceiveSpawnPacket(dropped.data(), dropped.size()));
    Frame();
    // The host's own call made an unlinked creature; the client links what the packet names.
    ASSERT_EQ(spawner->GetCreatures().size(), 1u);
    Character* copy = spawner->GetCreatures()[0];
    EXPECT_EQ(copy->GetNetworkID(), host->GetNetworkID() + 50);
    EXPECT_EQ(copy->GetSpawner(), spawner);
    EXPECT_EQ(copy->GetPos().x, 1.0f);
    EXPECT_EQ(copy->GetPos().z, 2.0f);

    // Cut short, a zero id, an unknown type: dropped whole.
    EXPECT_FALSE(network->ReceiveSpawnPacket(creature.data(), creature.size() - 1));
    std::vector<uint8_t> bad = creature;
    bad[1] = bad[2] = bad[3] = bad[4] = 0;
    EXPECT_FALSE(network->ReceiveSpawnPacket(bad.data(), bad.size()));
    std::vector<uint8_t> badDrop = packets[1];
    badDrop[5] = 99;
    EXPECT_FALSE(network->ReceiveSpawnPacket(badDrop.data(), badDrop.size()));
    game->Set("GameType", SValue::FromInt(0));
}

// The spawner's script (speed, turn rate, awareness and shoot range by network id, health by the
// spawner's factor) runs for the host's creature and for a client's copy made by the host's
// packet alike: the copy walks and turns at the original's pace, with its health scaled once.
TEST_F(SpawningTest, AClientsCopyOfASpawnersCreatureTakesTheSameValuesAsTheHosts)
{
    scripts->RunNow("function SetCreatureValues(t) Speed = 4 TurnRate = 3 Health = 50 "
                    "AwarenessRadius = 20 ShootRange = 10 end",
                    nullptr);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetRole(NetworkRole::Host);
    network->SetRecording(true);
    CreatureSpawner* spawner = Spawner("Nest", Vector3{}, 2, 40);
    spawner->Set("SpeedFactor", SValue::FromFloat(1.5f));
    spawner->Set("TurnRateFactor", SValue::FromFloat(0.5f));
    spawner->Set("HealthFactor", SValue::FromFloat(2.0f));
    struct Values
    {
        float speed, turnRate, health, awareness, shootRange;
    };
    const auto valuesOf = [](Character* c)
    {
        return Values{c->Get("Speed").ToFloat(), c->Get("TurnRate").ToFloat(), c->Get("Health").ToFloat(),
                      c->Get("AwarenessRadius").ToFloat(), c->Get("ShootRange").ToFloat()};
    };
    std::vector<std::vector<uint8_t>> packets;
    std::vector<Values> hosts;
    // Three in a row: one of each of the script's three paces.
    for (int i = 0; i < 3; ++i)
    {
        Character* original = spawner->SpawnAt(Vector3{float(i), 0.0f, 0.0f});
        ASSERT_NE(original, nullptr);
        Frame();
        hosts.push_back(valuesOf(original));
    }
    for (const std::vector<uint8_t>& p : network->GetSentPackets())
        if (p[0] == NetworkManager::kPacketSpawnCreature)
            packets.push_back(p);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_NE(hosts[0].speed, hosts[1].speed) << "the script varies the pace by network id";
    EXPECT_EQ(hosts[0].health, 100.0f);
    // The host's creatures leave; the client's copies come with the same ids.
    for (Character* c : std::vector<Character*>(spawner->GetCreatures()))
        scene->RemoveObject(c);
    Frame();
    Frame();
    ASSERT_TRUE(spawner->GetCreatures().empty());
    network->SetRole(NetworkRole::Client);
    for (const std::vector<uint8_t>& p : packets)
        ASSERT_TRUE(network->ReceiveSpawnPacket(p.data(), p.size()));
    Frame();
    ASSERT_EQ(spawner->GetCreatures().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        const Values copy = valuesOf(spawner->GetCreatures()[i]);
        EXPECT_EQ(copy.speed, hosts[i].speed) << i;
        EXPECT_EQ(copy.turnRate, hosts[i].turnRate) << i;
        EXPECT_EQ(copy.health, hosts[i].health) << i;
        EXPECT_EQ(copy.awareness, hosts[i].awareness) << i;
        EXPECT_EQ(copy.shootRange, hosts[i].shootRange) << i;
    }
    network->SetRole(NetworkRole::Offline);
    game->Set("GameType", SValue::FromInt(0));
}

// A client makes the host's creature when the spawn packet comes, and the creature joins play at
// the scene's next update; what the host sends about it next (its running actions, sent only when
// they change, and its place) may come in the same frame and still reaches it, so that the copy
// walks as the host's creature does from its first frame.
TEST_F(SpawningTest, WhatFollowsASpawnInTheSameFrameReachesTheNewCopy)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetRole(NetworkRole::Host);
    network->SetRecording(true);
    CreatureSpawner* spawner = Spawner("Nest", Vector3{}, 2, 40);
    Character* original = spawner->SpawnAt(Vector3{3.0f, 0.0f, 4.0f});
    ASSERT_NE(original, nullptr);
    const int32_t id = original->GetNetworkID();
    std::vector<uint8_t> spawn;
    for (const std::vector<uint8_t>& p : network->GetSentPackets())
        if (p[0] == NetworkManager::kPacketSpawnCreature)
            spawn = p;
    ASSERT_FALSE(spawn.empty());
    Frame();
    scene->RemoveObject(original);
    Frame();
    Frame();
    ASSERT_TRUE(spawner->GetCreatures().empty());

    network->SetRole(NetworkRole::Client);
    ActorPackets::ActorFlags walking;
    walking.characterID = static_cast<uint32_t>(id);
    walking.mask = 3; // standing and walking
    ActorPackets::CharacterInput place;
    place.characterID = static_cast<uint32_t>(id);
    place.x = 5.0f;
    place.z = 6.0f;
    const std::vector<uint8_t> flags = ActorPackets::WriteActorFlags(walking);
    const std::vector<uint8_t> input = ActorPackets::WriteCharacterInput(place);
    ASSERT_TRUE(network->ReceiveSpawnPacket(spawn.data(), spawn.size()));
    EXPECT_TRUE(ActorPackets::ReceiveActorFlags(flags.data(), flags.size()));
    EXPECT_TRUE(ActorPackets::ReceiveCharacterInput(input.data(), input.size()));
    Frame();
    ASSERT_EQ(spawner->GetCreatures().size(), 1u);
    Character* copy = spawner->GetCreatures()[0];
    EXPECT_EQ(copy->GetNetworkID(), id);
    EXPECT_EQ(copy->GetActions().GetReceivedRequestMask(), 3u) << "the walk the host's creature started";
    EXPECT_TRUE(copy->IsNetworkTargetValid());
    EXPECT_NEAR(copy->GetNetworkTarget().x, 5.0f, 0.25f);
    EXPECT_NEAR(copy->GetNetworkTarget().y, 6.0f, 0.25f);

    // An id that no spawn made names nothing, before its creature joins play or after.
    walking.characterID = static_cast<uint32_t>(id + 1000);
    const std::vector<uint8_t> stray = ActorPackets::WriteActorFlags(walking);
    EXPECT_FALSE(ActorPackets::ReceiveActorFlags(stray.data(), stray.size()));
    network->SetRole(NetworkRole::Offline);
    game->Set("GameType", SValue::FromInt(0));
}

TEST_F(SpawningTest, SpawnDropWithOnlyAPositionIsItemZeroOfOne)
{
    SValue result = scripts->Eval("gGame.SpawnDrop(Vector3(2, 0, 3))", nullptr);
    auto* pickup = dynamic_cast<PickupeableActor*>(result.AsObject());
    ASSERT_NE(pickup, nullptr);
    EXPECT_EQ(pickup->GetItemType(), 0);
    EXPECT_EQ(pickup->Get("Amount").ToInt(), 1);
    EXPECT_FALSE(pickup->Get("Saveable").ToBool());
    // By names: a grenade type read from the grenade list.
    result = scripts->Eval("gGame.SpawnDrop(Vector3(2, 0, 3), 'Grenade', 'Freeze/1_Throwable', 3)", nullptr);
    pickup = dynamic_cast<PickupeableActor*>(result.AsObject());
    ASSERT_NE(pickup, nullptr);
    EXPECT_EQ(pickup->GetItemType(), PickupeableActor::ITEM_GRENADE);
    EXPECT_EQ(pickup->Get("GrenadeType").ToInt(), 2);
    EXPECT_EQ(pickup->Get("Amount").ToInt(), 3);
}

// --- Placement -------------------------------------------------------------------------------------

TEST_F(SpawningTest, RadialCandidatesStayWithinTheRadius)
{
    auto* spawner = Spawner("Radial", Vector3{5.0f, 0.0f, -5.0f}, 0);
    spawner->Set("SpawnRadius", SValue::FromFloat(6.0f));
    for (int i = 0; i < 500; ++i)
    {
        const Vector3 p = spawner->GetSpawnPosition();
        const float dx = p.x - 5.0f;
        const float dz = p.z + 5.0f;
        ASSERT_LE(dx * dx + dz * dz, 36.0001f);
    }
}

TEST_F(SpawningTest, SquareCandidatesAreCellCentres)
{
    auto* spawner = Spawner("Square", Vector3{}, 1);
    spawner->Set("AreaSize", SValue::FromFloat(16.0f));
    spawner->Set("Granularity", SValue::FromFloat(16.0f));
    std::set<float> xs;
    for (int i = 0; i < 400; ++i)
    {
        const Vector3 p = spawner->GetSpawnPosition();
        xs.insert(p.x);
        EXPECT_TRUE(p.z == -1.5f || p.z == -0.5f || p.z == 0.5f || p.z == 1.5f) << p.z;
    }
    EXPECT_EQ(xs, (std::set<float>{-1.5f, -0.5f, 0.5f, 1.5f}));
    // Granularity 3 holds one cell: the spawner's own place, without a draw.
    spawner->Set("Granularity", SValue::FromFloat(3.0f));
    EXPECT_EQ(spawner->GetGranularity(), 1.0f);
    SeedRandom(9);
    const int32_t first = Random();
    SeedRandom(9);
    EXPECT_EQ(spawner->GetSpawnPosition(), spawner->GetPos());
    EXPECT_EQ(Random(), first);
}

TEST_F(SpawningTest, NearPlayerWithoutPlayersIsAroundThePreviousPartyCentre)
{
    auto* spawner = Spawner("Near", Vector3{100.0f, 0.0f, 100.0f}, 3);
    spawner->Set("NearPlayerKillRadius", SValue::FromFloat(10.0f));
    for (int i = 0; i < 100; ++i)
    {
        const Vector3 p = spawner->GetSpawnPosition();
        ASSERT_LE(std::fabs(p.x), 5.0001f);
        ASSERT_LE(std::fabs(p.z), 5.0001f);
    }
}

TEST_F(SpawningTest, InsideAClosedBoxEveryTryIsRefusedAndTheSpawnerPlaceIsTaken)
{
    // A box that is not the map (a level object's body) closes the spawner in: every ground ray
    // strikes its roof. Ten tries, two draws each, then the spawner's own place.
    auto* spawner = Spawner("Boxed", Vector3{20.0f, 0.0f, 20.0f}, 0);
    spawner->Set("SpawnRadius", SValue::FromFloat(4.0f));
    auto* crate = Place<GameActor>("GameActor", "Crate", Vector3{20.0f, 0.0f, 20.0f});
    btBoxShape shape(btVector3(10.0f, 10.0f, 10.0f));
    btCollisionObject box;
    box.setCollisionShape(&shape);
    box.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(20.0f, 0.0f, 20.0f)));
    box.setUserPointer(static_cast<Entity*>(crate));
    physics->SetEnabledCB(SValue::FromBool(true), 0);
    physics->Set("Enabled", SValue::FromBool(true));
    {
        ScopedLock guard(*physics);
        physics->GetWorld()->addCollisionObject(&box, -1, -1);
    }
    // The draws come from the spawner's own run of the generator, seeded here.
    RandomStream expected;
    expected.Seed(31);
    int32_t sequence[21];
    for (int32_t& value : sequence)
        value = expected.Next();
    spawner->GetPlacementRandom().Seed(31);
    EXPECT_EQ(spawner->GetSpawnPosition(), spawner->GetPos());
    EXPECT_EQ(spawner->GetPlacementRandom().Next(), sequence[20]) << "ten rays, each after its two draws";

    // Out of the box the first candidate stands.
    {
        ScopedLock guard(*physics);
        physics->GetWorld()->removeCollisionObject(&box);
    }
    spawner->GetPlacementRandom().Seed(31);
    const Vector3 open = spawner->GetSpawnPosition();
    EXPECT_NE(open, spawner->GetPos());
    EXPECT_EQ(spawner->GetPlacementRandom().Next(), sequence[2]);
    physics->SetEnabledCB(SValue::FromBool(false), 0);
}

} // namespace Keystone::Test
