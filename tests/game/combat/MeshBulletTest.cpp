#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "engine/kernel/Application.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"
#include "tests/engine/physics/PhysicsTestSupport.h"
#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{

// Mesh projectiles in a game scene with physics on: characters stand in the 2D world.
class MeshBulletTest : public ShotWorldFixture
{
protected:
    // Launched from `from` toward `to` and joined to the scene.
    MeshBullet* Launch(Weapon* weapon, const Vector3& from, const Vector3& to, PluginNode* owner = nullptr,
                       int32_t networkID = 64)
    {
        MeshBullet* bullet = shots->LaunchMeshBullet(from, weapon, to);
        if (bullet != nullptr)
            MeshBullet::SetOwner(owner, bullet, networkID);
        Frame();
        return bullet;
    }

    bool InScene(MeshBullet* bullet) { return bullet != nullptr && bullet->IsInScene() && !bullet->IsDead(); }
};

TEST_F(MeshBulletTest, LaunchWithoutATemplateGivesNothing)
{
    Weapon* weapon = MakeWeapon("Empty");
    EXPECT_EQ(shots->LaunchMeshBullet(Vector3{}, weapon, Vector3{0, 0, 5}), nullptr);
}

TEST_F(MeshBulletTest, LaunchSetsYawVelocityAndTheWeaponsValues)
{
    Weapon* weapon = MeshWeapon("Spear");
    weapon->Set("MeshImpactsResistance", SValue::FromInt(3));
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{5, 1, 0});
    ASSERT_NE(bullet, nullptr);
    EXPECT_TRUE(bullet->IsInScene());
    EXPECT_TRUE(bullet->IsVolatile());
    EXPECT_NEAR(bullet->GetLaunchYaw(), 90.0f, 1e-4f); // along +x
    EXPECT_NEAR(bullet->GetVelocity().x, 10.0f, 1e-4f);
    EXPECT_NEAR(bullet->GetVelocity().z, 0.0f, 1e-4f);
    EXPECT_EQ(bullet->GetImpactsLeft(), 3);
    EXPECT_EQ(bullet->GetWeapon(), weapon);
    EXPECT_EQ(FindMeshProjectile(64), bullet);
}

TEST_F(MeshBulletTest, AParabolicThrowLandsAtItsDistance)
{
    Weapon* weapon = MeshWeapon("Grenade");
    weapon->Set("MeshVelocityType", SValue::FromString("Parabolic"));
    weapon->Set("MeshSpeed", SValue::FromVector3(Vector3{0, 2, 8}));
    weapon->Set("MeshAccel", SValue::FromVector3(Vector3{0, -9.8f, 0}));
    MeshBullet* bullet = shots->LaunchMeshBullet(Vector3{}, weapon, Vector3{0, 0, 20});
    ASSERT_NE(bullet, nullptr);
    const float up = std::sqrt(2.0f * 2.0f * 9.8f);
    const float flight = 2.0f * up / 9.8f;
    EXPECT_NEAR(bullet->GetVelocity().y, up, 1e-3f);
    EXPECT_NEAR(bullet->GetVelocity().z * flight, 8.0f, 1e-3f);
}

TEST_F(MeshBulletTest, ResistanceOneDiesOnTheFirstCharacterAndStopsAtAWall)
{
    Weapon* weapon = MeshWeapon("Knife");
    weapon->Set("MeshDieOnCollision", SValue::FromString("false"));
    Character* enemy = Body("Enemy", 5, 20, 1, Vector3{0, 0, 5});
    MeshBullet* first = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5});
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->OnCollision(enemy, enemy->GetPos(), Vector3{0, 0, -1}));

    MeshBullet* second = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5});
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->OnCollision(nullptr, second->GetPos(), Vector3{0, 0, -1}));
    EXPECT_TRUE(second->IsStuck());
    EXPECT_EQ(second->GetVelocity(), (Vector3{}));
    // Offline this machine announces it: kind 1, stopped in place (actor 0).
    ASSERT_FALSE(network->GetSentPackets().empty());
    EXPECT_EQ(network->GetSentPackets().back(), MeshBullet::EncodePacket(MeshBullet::kStuck, 64, 0));
    const std::vector<uint8_t> expected{22, 1, 64, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(network->GetSentPackets().back(), expected);
    const Vector3 at = second->GetPos();
    Frame();
    EXPECT_EQ(second->GetPos(), at); // it flies no more
}

TEST_F(MeshBulletTest, NegativeResistanceBouncesAtHalfSpeed)
{
    Weapon* weapon = MeshWeapon("Ball");
    weapon->Set("MeshImpactsResistance", SValue::FromInt(-1));
    weapon->Set("MeshDieOnCollision", SValue::FromString("false"));
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5});
    ASSERT_NE(bullet, nullptr);
    EXPECT_FALSE(bullet->OnCollision(nullptr, bullet->GetPos(), Vector3{0, 0, -1}));
    EXPECT_NEAR(bullet->GetVelocity().z, -5.0f, 1e-4f);
    EXPECT_FALSE(bullet->OnCollision(nullptr, bullet->GetPos(), Vector3{0, 0, 1}));
    EXPECT_NEAR(bullet->GetVelocity().z, 2.5f, 1e-4f);
    EXPECT_FALSE(bullet->IsStuck());
}

TEST_F(MeshBulletTest, HomingEndsForGoodWithinTheRadius)
{
    Weapon* weapon = MeshWeapon("Seeker");
    weapon->Set("MeshVelocityType", SValue::FromString("Target"));
    weapon->Set("MeshRadius", SValue::FromFloat(0.5f));
    weapon->Set("MeshOrientSpeed", SValue::FromFloat(0.2f));
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{3, 1, 4});
    ASSERT_NE(bullet, nullptr);
    EXPECT_FLOAT_EQ(bullet->GetHomingFactor(), 0.2f);
    int frames = 0;
    while (bullet->GetHomingFactor() > 0.0f && frames < 120 && InScene(bullet))
    {
        Frame();
        ++frames;
    }
    ASSERT_EQ(bullet->GetHomingFactor(), 0.0f);
    const Vector3 left = bullet->GetHomingTarget() - bullet->GetPos();
    // Stopped the frame it came within R (or right before moving past).
    EXPECT_LT(LengthSquared(left), 0.25f + LengthSquared(bullet->GetVelocity()) / 3600.0f + 0.3f);
    const Vector3 velocity = bullet->GetVelocity();
    Frame();
    EXPECT_EQ(bullet->GetVelocity(), velocity); // no more turning
}

TEST_F(MeshBulletTest, AZeroVelocityStaysFinite)
{
    Weapon* weapon = MeshWeapon("Mine");
    weapon->Set("MeshAccel", SValue::FromVector3(Vector3{0, 0, 4}));
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5});
    ASSERT_NE(bullet, nullptr);
    bullet->SetVelocity(Vector3{});
    Frame();
    EXPECT_TRUE(std::isfinite(bullet->GetPos().x));
    EXPECT_TRUE(std::isfinite(bullet->GetVelocity().x));
    EXPECT_EQ(bullet->GetVelocity(), (Vector3{}));
}

TEST_F(MeshBulletTest, TheRadiusTestSparesOwnerTouchedAndRepeatCharacters)
{
    Weapon* weapon = MeshWeapon("Blade");
    weapon->Set("MeshRadius", SValue::FromFloat(0.6f));
    weapon->Set("MeshDieOnCollision", SValue::FromString("false"));
    weapon->Set("MeshImpactsResistance", SValue::FromInt(5));
    weapon->Set("MeshSpeed", SValue::FromVector3(Vector3{0, 0, 3}));
    Character* owner = Body("Owner", 96, 10, 0, Vector3{0, 0, 0});
    Character* overlap = Body("Overlap", 5, 20, 1, Vector3{0.3f, 0, 0});
    Character* target = Body("Target", 5, 21, 1, Vector3{0, 0, 3});
    // Bodies two units tall: the projectile flies at their height.
    for (Character* character : {owner, overlap, target})
    {
        character->SetBoundingBoxTypeValue(Entity::BOUNDINGBOX_MANUAL);
        character->SetBoundingBoxPoint(SValue::FromVector3(Vector3{-0.5f, 0, -0.5f}), 0);
        character->SetBoundingBoxPoint(SValue::FromVector3(Vector3{0.5f, 2, 0.5f}), 1);
    }
    const float health = target->Get("Health").ToFloat();
    const float overlapHealth = overlap->Get("Health").ToFloat();
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 8}, owner);
    ASSERT_NE(bullet, nullptr);
    ASSERT_EQ(bullet->GetOwner(), owner);
    for (int i = 0; i < 150 && InScene(bullet); ++i)
        Frame();
    EXPECT_FLOAT_EQ(owner->GetHealth(), 100.0f);
    EXPECT_FLOAT_EQ(overlap->Get("Health").ToFloat(), overlapHealth);
    EXPECT_FLOAT_EQ(target->Get("Health").ToFloat(), health - 10.0f); // struck once
}

TEST_F(MeshBulletTest, ACrowdTooLargeForOneQueryBufferIsStruckOnceEach)
{
    Weapon* weapon = MeshWeapon("Scythe");
    weapon->Set("MeshRadius", SValue::FromFloat(0.6f));
    weapon->Set("MeshDieOnCollision", SValue::FromString("false"));
    weapon->Set("MeshImpactsResistance", SValue::FromInt(100));
    weapon->Set("MeshSpeed", SValue::FromVector3(Vector3{0, 0, 3}));
    // Forty characters packed round one spot of the flight: more than the projectile's box
    // query keeps in its own buffer at once.
    std::vector<Character*> crowd;
    std::vector<float> health;
    for (int i = 0; i < 40; ++i)
    {
        const float angle = 0.157f * static_cast<float>(i);
        const std::string name = "Crowd" + std::to_string(i);
        Character* character = Body(name.c_str(), 5, 20 + i, 1,
                                    Vector3{0.05f * std::cos(angle), 0, 3 + 0.05f * std::sin(angle)});
        character->SetBoundingBoxTypeValue(Entity::BOUNDINGBOX_MANUAL);
        character->SetBoundingBoxPoint(SValue::FromVector3(Vector3{-0.5f, 0, -0.5f}), 0);
        character->SetBoundingBoxPoint(SValue::FromVector3(Vector3{0.5f, 2, 0.5f}), 1);
        crowd.push_back(character);
        health.push_back(character->Get("Health").ToFloat());
    }
    Character* thrower = Body("Thrower", 96, 10, 0, Vector3{0, 0, -2});
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 8}, thrower);
    ASSERT_NE(bullet, nullptr);
    for (int i = 0; i < 150 && InScene(bullet); ++i)
        Frame();
    for (std::size_t i = 0; i < crowd.size(); ++i)
        EXPECT_FLOAT_EQ(crowd[i]->Get("Health").ToFloat(), health[i] - 10.0f) << crowd[i]->GetName().c_str();
}

TEST_F(MeshBulletTest, AnOwnerGoneFromTheSceneReadsAsNone)
{
    Weapon* weapon = MeshWeapon("Dart");
    Character* owner = Body("Thrower", 96, 10, 0, Vector3{5, 0, 5});
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5}, owner);
    ASSERT_NE(bullet, nullptr);
    EXPECT_EQ(bullet->GetOwnerNetworkID(), 10);
    scene->RemoveObject(owner);
    Frame();
    EXPECT_EQ(bullet->GetOwner(), nullptr);
    Frame(); // still flies without touching the owner
    EXPECT_TRUE(InScene(bullet));
}

TEST_F(MeshBulletTest, AuthorityFollowsTheSessionAndTheSlot)
{
    Weapon* weapon = MeshWeapon("Axe");
    struct Case
    {
        bool server, connected;
        int32_t localSlot;
        uint32_t id;
        bool decides, announces;
    };
    const Case cases[] = {
        {false, false, 0, 8u << 27, true, true},         // offline
        {false, true, 2, (2u << 27) | 64, true, true},   // a client, its own slot
        {false, true, 2, (8u << 27) | 64, false, false}, // a client, nobody's projectile
        {true, true, 0, (8u << 27) | 64, true, true},    // the host, nobody's projectile
        {false, true, 2, (3u << 27) | 64, false, false}, // another player's
        {false, true, 2, 0, true, false},                // id 0
    };
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5});
    ASSERT_NE(bullet, nullptr);
    for (const Case& c : cases)
    {
        network->SetSession(c.server, c.connected);
        game->SetLocalPlayer(0, c.localSlot);
        MeshBullet::SetOwner(nullptr, bullet, static_cast<int32_t>(c.id));
        EXPECT_EQ(bullet->DecidesCollisions(), c.decides) << c.id;
        EXPECT_EQ(bullet->Announces(), c.announces) << c.id;
    }
    game->SetLocalPlayer(0, -1);
}

TEST_F(MeshBulletTest, AReceivedKindZeroEndsItAtItsNextTest)
{
    Weapon* weapon = MeshWeapon("Bolt");
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5}, nullptr, 128);
    ASSERT_NE(bullet, nullptr);
    const std::vector<uint8_t> died = MeshBullet::EncodePacket(MeshBullet::kDied, 128, 0);
    EXPECT_TRUE(network->ReceiveDestroyMeshBullet(died.data(), died.size()));
    EXPECT_TRUE(bullet->IsEndNow());
    Frame();
    EXPECT_EQ(FindMeshProjectile(128), nullptr);
}

TEST_F(MeshBulletTest, AReceivedKindOneStopsItAtItsNextUpdate)
{
    Weapon* weapon = MeshWeapon("Hook");
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5}, nullptr, 192);
    ASSERT_NE(bullet, nullptr);
    const std::vector<uint8_t> stuck = MeshBullet::EncodePacket(MeshBullet::kStuck, 192, 0);
    EXPECT_TRUE(network->ReceiveDestroyMeshBullet(stuck.data(), stuck.size()));
    EXPECT_TRUE(bullet->IsPendingAttach());
    Frame();
    EXPECT_TRUE(bullet->IsStuck());
    EXPECT_FALSE(bullet->IsPendingAttach());
}

TEST_F(MeshBulletTest, BrokenPacketsAreDropped)
{
    Weapon* weapon = MeshWeapon("Pin");
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5}, nullptr, 256);
    ASSERT_NE(bullet, nullptr);
    const std::vector<std::vector<uint8_t>> broken = {
        {},                        // nothing
        {22, 0, 0, 1},             // short
        {22, 7, 0, 1, 0, 0},       // unknown kind
        {22, 1, 0, 1, 0, 0, 5},    // kind 1 without its actor id
        {22, 0, 0x40, 0x01, 0, 0}, // an id nobody has
    };
    for (const std::vector<uint8_t>& packet : broken)
        EXPECT_FALSE(network->ReceiveDestroyMeshBullet(packet.data(), packet.size()));
    EXPECT_FALSE(bullet->IsEndNow());
    EXPECT_FALSE(bullet->IsPendingAttach());
}

TEST_F(MeshBulletTest, DyingWithoutDieOnLifeEndsLeavesNoSubWeapon)
{
    Weapon* weapon = MeshWeapon("Flare");
    Weapon* blast = MakeWeapon("Blast");
    blast->Set("WeaponType", SValue::FromString("Explosion"));
    weapon->Set("SubWeapon", SValue::FromObject(blast));
    weapon->Set("MeshLifeTime", SValue::FromFloat(0.1f));
    weapon->Set("MeshDieOnLifeEnds", SValue::FromBool(false));
    auto* counter = AddGameActor<HitCounter>("HitCounter", "Counter", 30);
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5});
    ASSERT_NE(bullet, nullptr);
    for (int i = 0; i < 12; ++i)
        Frame();
    EXPECT_EQ(FindMeshProjectile(64), nullptr);
    EXPECT_TRUE(counter->kinds.empty()); // no explosion
    network->SetRecording(true);

    weapon->Set("MeshDieOnLifeEnds", SValue::FromBool(true));
    MeshBullet* second = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5}, nullptr, 320);
    ASSERT_NE(second, nullptr);
    for (int i = 0; i < 12; ++i)
        Frame();
    EXPECT_EQ(FindMeshProjectile(320), nullptr);
    ASSERT_EQ(counter->kinds.size(), 1u); // the sub-weapon's explosion
    EXPECT_EQ(counter->kinds[0], HIT_EXPLOSION);
    ASSERT_FALSE(network->GetSentPackets().empty());
    EXPECT_EQ(network->GetSentPackets().back(), MeshBullet::EncodePacket(MeshBullet::kDied, 320, 0));
}

TEST_F(MeshBulletTest, ABounceTurnsAboutTheSurfaceNormal)
{
    // A wall of the 3D world facing -z, standing for a game actor; the projectile comes in at 45
    // degrees and bounces off it, keeping its sideways motion.
    auto* wallActor = AddGameActor<HitCounter>("HitCounter", "Slab", 40);
    btBoxShape slab(btVector3(5.0f, 5.0f, 0.5f));
    btCollisionObject wall;
    PlaceCollisionObject(wall, slab, btVector3(0.0f, 1.0f, 3.0f));
    wall.setUserPointer(wallActor);
    physics->GetWorld()->addCollisionObject(&wall, 1, -1);
    Weapon* weapon = MeshWeapon("Pebble");
    weapon->Set("MeshImpactsResistance", SValue::FromInt(-1));
    weapon->Set("MeshDieOnCollision", SValue::FromString("false"));
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5});
    ASSERT_NE(bullet, nullptr);
    bullet->SetVelocity(Vector3{6, 0, 6});
    for (int frame = 0; frame < 60 && bullet->GetVelocity().z > 0.0f; ++frame)
        Frame();
    physics->GetWorld()->removeCollisionObject(&wall);
    EXPECT_EQ(wallActor->kinds, (std::vector<int32_t>{HIT_MESH}));
    const Vector3 v = bullet->GetVelocity();
    EXPECT_NEAR(v.x, 3.0f, 1e-3f); // half speed, mirrored in z only
    EXPECT_NEAR(v.z, -3.0f, 1e-3f);
    EXPECT_TRUE(InScene(bullet));
}

// The projectile pass: each projectile's step as its own update makes it, the physics lock let
// go for whatever a hit sets off. Two twin groups fly the same flights, one stepped by the pass,
// the other projectile by projectile; they bounce off a wall standing for a game actor, whose
// hits check that no lock is held for them: this thread holds none and another thread can take
// it at once (game code in a hit may wait for such a thread).
TEST_F(MeshBulletTest, ThePassStepsEachProjectileAsItsOwnUpdateAndHitsRunWithoutThePhysicsLock)
{
    auto* wallActor = AddGameActor<HitCounter>("HitCounter", "Slab", 40);
    int lockedHits = 0;
    wallActor->whenHit = [&]
    {
        std::atomic<bool> taken{false};
        std::thread other(
            [&]
            {
                ScopedLock guard(*physics, kTryToLock);
                taken = guard.OwnsLock();
            });
        other.join();
        if (physics->IsLockedByCurrentThread() || !taken)
            ++lockedHits;
    };
    btBoxShape slab(btVector3(20.0f, 5.0f, 0.5f));
    btCollisionObject wall;
    PlaceCollisionObject(wall, slab, btVector3(0.0f, 1.0f, 3.0f));
    wall.setUserPointer(wallActor);
    physics->GetWorld()->addCollisionObject(&wall, 1, -1);
    physics->GetWorld()->updateAabbs(); // no world step runs here to enter it
    Weapon* weapon = MeshWeapon("Pebble");
    weapon->Set("MeshImpactsResistance", SValue::FromInt(-1));
    weapon->Set("MeshDieOnCollision", SValue::FromString("false"));
    // Toward the wall, away from it, along it, and one that homes on a point past it.
    const Vector3 starts[] = {{-6, 1, 0}, {-2, 1, 0}, {2, 1, 0}, {6, 1, 0}};
    const Vector3 velocities[] = {{3, 0, 6}, {0, 0, -5}, {4, 0, 0.5f}, {0, 0, 4}};
    std::vector<MeshBullet*> passed;
    std::vector<MeshBullet*> alone;
    for (std::vector<MeshBullet*>* group : {&passed, &alone})
    {
        for (std::size_t i = 0; i < 4; ++i)
        {
            MeshBullet* bullet = shots->LaunchMeshBullet(starts[i], weapon, starts[i] + Vector3{0, 0, 5});
            ASSERT_NE(bullet, nullptr);
            group->push_back(bullet);
        }
    }
    Frame(); // all join the scene and take their first step together
    for (std::vector<MeshBullet*>* group : {&passed, &alone})
    {
        for (std::size_t i = 0; i < 4; ++i)
        {
            (*group)[i]->SetPosValue(starts[i]);
            (*group)[i]->SetVelocity(velocities[i]);
        }
        (*group)[3]->SetHoming(Vector3{9, 1, 8}, 0.2f);
    }
    for (int frame = 0; frame < 60; ++frame)
    {
        MeshBullet::UpdateFlights(passed);
        for (MeshBullet* bullet : alone)
            bullet->onUpdate();
    }
    physics->GetWorld()->removeCollisionObject(&wall);
    // Each group struck the wall at least once (the first projectile bounces off it).
    EXPECT_GE(wallActor->kinds.size(), 2u);
    EXPECT_EQ(wallActor->kinds.size() % 2, 0u);
    EXPECT_EQ(lockedHits, 0);
    for (std::size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(passed[i]->GetPos(), alone[i]->GetPos());
        EXPECT_EQ(passed[i]->GetVelocity(), alone[i]->GetVelocity());
        EXPECT_EQ(passed[i]->GetAge(), alone[i]->GetAge());
        EXPECT_EQ(passed[i]->GetHomingFactor(), alone[i]->GetHomingFactor());
        EXPECT_EQ(passed[i]->IsDead(), alone[i]->IsDead());
    }
    EXPECT_LT(passed[0]->GetVelocity().z, 0.0f); // bounced
    EXPECT_EQ(physics->GetLockCount(), 0);
}

// A hit in the middle of a pass kills a character: the projectiles after it in the pass still
// take their step, and those ahead of it fly on unchanged.
TEST_F(MeshBulletTest, AKillInThePassLeavesTheOthersFlying)
{
    Weapon* weapon = MeshWeapon("Harpoon", 1000.0f);
    weapon->Set("MeshRadius", SValue::FromFloat(0.6f));
    weapon->Set("MeshDieOnCollision", SValue::FromString("false"));
    weapon->Set("MeshImpactsResistance", SValue::FromInt(5));
    Character* target = Body("Target", 5, 21, 1, Vector3{0, 0, 3});
    target->SetBoundingBoxTypeValue(Entity::BOUNDINGBOX_MANUAL);
    target->SetBoundingBoxPoint(SValue::FromVector3(Vector3{-0.5f, 0, -0.5f}), 0);
    target->SetBoundingBoxPoint(SValue::FromVector3(Vector3{0.5f, 2, 0.5f}), 1);
    Character* thrower = Body("Thrower", 96, 10, 0, Vector3{0, 0, -4});
    const Vector3 starts[] = {{8, 1, 0}, {0, 1, 0}, {-8, 1, 0}};
    std::vector<MeshBullet*> bullets;
    for (const Vector3& start : starts)
    {
        MeshBullet* bullet = shots->LaunchMeshBullet(start, weapon, start + Vector3{0, 0, 5});
        ASSERT_NE(bullet, nullptr);
        MeshBullet::SetOwner(thrower, bullet, 64 + static_cast<int32_t>(bullets.size()));
        bullets.push_back(bullet);
    }
    Frame();
    for (std::size_t i = 0; i < bullets.size(); ++i)
    {
        bullets[i]->SetPosValue(starts[i]);
        bullets[i]->SetVelocity(Vector3{0, 0, 3});
    }
    int frames = 0;
    for (; frames < 120 && !target->IsDead(); ++frames)
        MeshBullet::UpdateFlights(bullets);
    ASSERT_TRUE(target->IsDead()) << "health " << target->GetHealth();
    EXPECT_LT(frames, 120);
    for (std::size_t i : {0u, 2u})
    {
        SCOPED_TRACE(i);
        EXPECT_FALSE(bullets[i]->IsDead());
        EXPECT_NEAR(bullets[i]->GetPos().z, 3.0f * static_cast<float>(frames) / 60.0f, 1e-3f);
        EXPECT_EQ(bullets[i]->GetVelocity(), (Vector3{0, 0, 3}));
    }
    // The killer took its step in the frame of the kill and goes on with the next pass.
    const Vector3 at = bullets[1]->GetPos();
    MeshBullet::UpdateFlights(bullets);
    EXPECT_NE(bullets[1]->GetPos(), at);
    EXPECT_EQ(physics->GetLockCount(), 0);
}

// In the scene, the first projectile a frame updates steps all of them in one pass: each still
// takes exactly one step a frame, an inactive one none, and a projectile stepped outside a
// frame is not mistaken for one the pass stepped.
TEST_F(MeshBulletTest, EachFrameStepsEveryActiveProjectileOnce)
{
    Weapon* weapon = MeshWeapon("Dart");
    const Vector3 starts[] = {{-4, 1, 0}, {0, 1, 0}, {4, 1, 0}};
    std::vector<MeshBullet*> bullets;
    for (const Vector3& start : starts)
    {
        MeshBullet* bullet = shots->LaunchMeshBullet(start, weapon, start + Vector3{0, 0, 5});
        ASSERT_NE(bullet, nullptr);
        bullets.push_back(bullet);
    }
    Frame();
    for (std::size_t i = 0; i < bullets.size(); ++i)
    {
        bullets[i]->SetPosValue(starts[i]);
        bullets[i]->SetVelocity(Vector3{0, 0, 3});
    }
    bullets[2]->SetActiveValue(false);
    const float age = bullets[0]->GetAge();
    for (int frame = 0; frame < 10; ++frame)
        Frame();
    for (std::size_t i : {0u, 1u})
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(bullets[i]->GetPos().z, 0.5f, 1e-4f); // ten steps of 3/60
        EXPECT_NEAR(bullets[i]->GetAge(), age + 10.0f / 60.0f, 1e-5f);
    }
    EXPECT_EQ(bullets[2]->GetPos(), starts[2]);
    bullets[0]->onUpdate();
    EXPECT_NEAR(bullets[0]->GetPos().z, 0.55f, 1e-4f);
    bullets[2]->SetActiveValue(true);
    Frame();
    EXPECT_NEAR(bullets[2]->GetPos().z, 0.05f, 1e-4f);
    EXPECT_NEAR(bullets[1]->GetPos().z, 0.55f, 1e-4f);
}

// The packet's layout is what peers read: the id, the kind, then little-endian words, the actor
// id with kind 1 only (whatever actor a kind 0 packet is given).
TEST(MeshBulletPacketTest, TheBytesOfEachKindStayPut)
{
    struct Case
    {
        uint8_t kind;
        uint32_t projectileID;
        uint32_t actorID;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {MeshBullet::kDied, 0x12345678u, 0xAABBCCDDu, {22, 0, 0x78, 0x56, 0x34, 0x12}},
        {MeshBullet::kStuck,
         0x12345678u,
         0xAABBCCDDu,
         {22, 1, 0x78, 0x56, 0x34, 0x12, 0xDD, 0xCC, 0xBB, 0xAA}},
        {MeshBullet::kStuck, 0xF8000001u, 0u, {22, 1, 0x01, 0x00, 0x00, 0xF8, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeshBullet::EncodePacket(c.kind, c.projectileID, c.actorID), c.bytes)
            << unsigned(c.kind) << " " << c.projectileID;
}

// At 10 frames a second on the application's own clock (no fixed step) a projectile flies by
// real time: the character step's limit of a thirtieth of a second is not its.
class SlowFrameMeshBulletTest : public MeshBulletTest
{
protected:
    struct Counter
    {
        int64_t ticks = 0;
        static int64_t Read(void* self) { return static_cast<Counter*>(self)->ticks; }
    };

    void CreateMorePlugins() override
    {
        MeshBulletTest::CreateMorePlugins();
        application = CreatePlugin<Application>(root);
        application->SetClock({&Counter::Read, &counter, 1000000});
    }

    void SlowFrames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            counter.ticks += 100000;
            application->GetTimer()->Update();
            Frame();
        }
    }

    Counter counter;
    Application* application = nullptr;
};

TEST_F(SlowFrameMeshBulletTest, AProjectileFliesByRealTimeWhileTheCharacterStepStaysLimited)
{
    MeshBullet* bullet = shots->LaunchMeshBullet(Vector3{0, 1, 0}, MeshWeapon("Spear"), Vector3{5, 1, 0});
    ASSERT_NE(bullet, nullptr);
    MeshBullet::SetOwner(nullptr, bullet, 64);
    Game::SetFixedFrameSeconds(0.0f);
    SlowFrames(1); // joins the scene
    ASSERT_TRUE(InScene(bullet));
    ASSERT_FLOAT_EQ(Game::GetFrameSeconds(), 0.1f);
    EXPECT_FLOAT_EQ(Game::GetCharacterStepSeconds(), Game::kMaxFrameSeconds);
    const float startX = bullet->GetPos().x;
    SlowFrames(5); // half a second at 10 units a second
    ASSERT_TRUE(InScene(bullet));
    EXPECT_NEAR(bullet->GetPos().x - startX, 5.0f, 1e-3f);
}

} // namespace Keystone::Test
