// Beams, sprays and mesh projectiles against the physics work they stand on.
//
// Passes: one tick frame of the shoot manager with 512 continuous beams and 512 continuous
// sprays over 200 character bodies and 500 static boxes of the 2D world, against the same 3,072
// multi-hit and 1,024 closest-hit b2World::RayCast calls alone. Limit: within 1.5 times.
//
// Homing: one frame of 200 homing mesh projectiles of radius 0.3 among the 200 characters
// (circles in the 2D world, capsules in the 3D one, beside the walls' boxes in both), stepped in
// one projectile pass, against their two Bullet ray tests and one Box2D box query each, alone.
// Limit: within 1.2 times.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <box2d/box2d.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/Scriptable.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/render/Material.h"
#include "engine/scene/Entity.h"
#include "game/combat/MeshBullet.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"

using namespace Keystone;

namespace
{

// With kSprays this gives 1,024 source and target pairs. The bare-cast side fires one closest-hit
// and three multi-hit rays for each pair, so changing either count changes both sides of the
// comparison.
constexpr int kBeams = 512;
constexpr int kSprays = 512;
constexpr int kCharacters = 200;
constexpr int kWalls = 500;
constexpr int kProjectiles = 200;

// The tree, the 2D world's bodies (characters stand for entities: rays report them) and the
// beams' and sprays' end points.
struct World
{
    Plugins* root = nullptr;
    ShootManager* shots = nullptr;
    PhysicManagerBullet* physics = nullptr;
    Weapon* ray = nullptr;
    Weapon* flame = nullptr;
    Weapon* seeker = nullptr;
    std::vector<Entity*> characters;
    // Sprays hold addresses of elements here and in targets, so neither vector may grow or be
    // reassigned once Build has linked them.
    std::vector<Vector3> sources;
    std::vector<Vector3> targets;
    std::vector<MeshBullet*> projectiles;
    // The 3D world's counterparts: character capsules and wall boxes (kept for the process).
    btCapsuleShape capsule{0.5f, 1.0f};
    // Half extents of 0.5 make a cube one unit wide. This one shape serves every wall object and
    // must outlive them all.
    btBoxShape cube{btVector3(0.5f, 0.5f, 0.5f)};
    std::vector<btCollisionObject*> objects;

    // The order matters: the root is installed before any node is created, registration closes
    // once the classes are in place, the three lifecycle calls follow, and weapons are configured
    // before Build hands them to beams, sprays and projectiles.
    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        auto* materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        auto* weapons = CreatePlugin<WeaponManager>(root);
        shots = CreatePlugin<ShootManager>(root);
        CreatePlugin<PhysicManager>(root);
        physics = CreatePlugin<PhysicManagerBullet>(root);
        CreatePlugin<Entity>(root);
        CreatePlugin<MeshBullet>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        physics->SetEnabledCB(SValue::FromBool(true), 0);
        ray = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", "Ray"));
        ray->Set("WeaponType", SValue::FromString("Beam"));
        ray->Set("TriggerType", SValue::FromString("Continuos"));
        ray->Set("Range", SValue::FromFloat(30.0f));
        flame = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", "Flame"));
        flame->Set("WeaponType", SValue::FromString("Spray"));
        flame->Set("TriggerType", SValue::FromString("Continuos"));
        flame->Set("Dispersion", SValue::FromFloat(20.0f));
        seeker = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", "Seeker"));
        seeker->Set("WeaponType", SValue::FromString("Mesh"));
        seeker->Set("MeshRadius", SValue::FromFloat(0.3f));
        // Projectiles are launched once and the same list is stepped by every measured pass, so
        // the huge lifetime, zero acceleration and disabled death on collision go together: a
        // projectile that ended would shrink the work being timed.
        seeker->Set("MeshLifeTime", SValue::FromFloat(1.0e9f));
        seeker->Set("MeshAccel", SValue::FromVector3(Vector3{}));
        seeker->Set("MeshDieOnCollision", SValue::FromString("false"));
        seeker->Set("MeshImpactsResistance", SValue::FromInt(-1));
        Build();
    }

    void Add3D(btCollisionShape* shape, float x, float y, float z);

    void Build()
    {
        b2World* world2D = physics->GetWorld2D();
        // A fixed seed repeats the layout from run to run. Walls, characters, ray end points and
        // projectiles draw from the generator in that order, so one extra draw shifts everything
        // placed after it.
        SeedRandom(5);
        for (int i = 0; i < kWalls; ++i)
        {
            b2BodyDef def;
            def.position = b2Vec2(RandomSigned() * 100.0f, RandomSigned() * 100.0f);
            b2Body* body = world2D->CreateBody(&def);
            b2PolygonShape box;
            box.SetAsBox(0.5f, 0.5f);
            body->CreateFixture(&box, 0.0f);
            // The 2D world's y is the 3D world's z. A centre height of 0.5 puts the unit cube
            // between heights 0 and 1, with its base on the ground.
            Add3D(&cube, def.position.x, 0.5f, def.position.y);
        }
        PluginNode* entityClass = Plugins::Get(Entity::ClassKey);
        for (int i = 0; i < kCharacters; ++i)
        {
            auto* entity = dynamic_cast<Entity*>(entityClass->Create());
            const Vector3 at{RandomSigned() * 100.0f, 0.0f, RandomSigned() * 100.0f};
            entity->SetPosValue(at);
            characters.push_back(entity);
            b2BodyDef def;
            def.type = b2_kinematicBody;
            def.position = b2Vec2(at.x, at.z);
            // Wall bodies leave this at its default of zero, so a nonzero value in a ray's results
            // marks a character.
            def.userData.pointer = reinterpret_cast<uintptr_t>(entity);
            b2Body* body = world2D->CreateBody(&def);
            b2CircleShape circle;
            circle.m_radius = 0.5f;
            b2FixtureDef fixture;
            fixture.shape = &circle;
            // Walls keep Box2D's default category of 1, which lets a filter tell characters from
            // walls.
            fixture.filter.categoryBits = 2;
            body->CreateFixture(&fixture);
            // Radius 0.5 plus a 1.0 cylinder makes the capsule 2 units tall, so a centre at height
            // 1 spans 0 to 2.
            Add3D(&capsule, at.x, 1.0f, at.z);
        }
        // Bodies built here are static or kinematic with no velocity, so the step leaves them
        // where they were placed.
        world2D->Step(1.0f / 30.0f, 1, 1);
        // All end points are pushed before any beam or spray is added, because a later push could
        // reallocate the vectors and leave the sprays' pointers dangling.
        for (int i = 0; i < kBeams + kSprays; ++i)
        {
            const Vector3 from{RandomSigned() * 100.0f, 1.0f, RandomSigned() * 100.0f};
            const float angle = RandomUnit() * 6.2831853f;
            sources.push_back(from);
            targets.push_back(from + Vector3{std::cos(angle) * 20.0f, 0.0f, std::sin(angle) * 20.0f});
        }
        for (int i = 0; i < kBeams; ++i)
        {
            const std::size_t k = static_cast<std::size_t>(i);
            shots->AddBeam(targets[k], sources[k], ray, 0.0f);
        }
        for (int i = 0; i < kSprays; ++i)
        {
            // Beams use pairs 0 to 511, so the first spray takes pair 512 and the last 1023.
            const std::size_t k = static_cast<std::size_t>(kBeams + i);
            SprayRecord* spray = shots->AddSpray(flame);
            spray->source = &sources[k];
            spray->target = &targets[k];
        }
        PluginNode* projectileClass = Plugins::Get(MeshBullet::ClassKey);
        for (int i = 0; i < kProjectiles; ++i)
        {
            auto* projectile = dynamic_cast<MeshBullet*>(projectileClass->Create());
            const Vector3 from{RandomSigned() * 100.0f, 1.0f, RandomSigned() * 100.0f};
            projectile->SetPosValue(from);
            // With 200 of each, projectile i aims at character i. The modulo only matters if
            // projectiles outnumber characters: number 200 would then wrap to character 0.
            const Vector3 goal = characters[static_cast<std::size_t>(i) % characters.size()]->GetPos();
            // Launch speed is 8 units per second towards the character's ground position, while
            // the homing point set next is one unit higher, at the capsule's centre.
            projectile->Launch(seeker, 0.0f, Quaternion{}, Vector3Normalized(goal - from) * 8.0f);
            projectile->SetHoming(goal + Vector3{0.0f, 1.0f, 0.0f}, 0.2f);
            projectiles.push_back(projectile);
        }
    }
};

// Bullet takes ownership of neither shape nor object, so both must stay alive while the world
// refers to them. The transform is set before the object is added because Bullet computes its
// broadphase bounds at that moment. Group 1 is Bullet's default group and mask -1 accepts every
// group, so rays with default filters can hit it.
void World::Add3D(btCollisionShape* shape, float x, float y, float z)
{
    auto* object = new btCollisionObject();
    object->setCollisionShape(shape);
    btTransform place;
    place.setIdentity();
    place.setOrigin(btVector3(x, y, z));
    object->setWorldTransform(place);
    physics->GetWorld()->addCollisionObject(object, 1, -1);
    objects.push_back(object);
}

// Built on the first call, before that benchmark starts measuring, and then shared. State left by
// one benchmark, such as moved projectiles, carries over to the next.
World& TheWorld()
{
    static World world;
    return world;
}

class ClosestHit : public b2RayCastCallback
{
public:
    // Returning the fraction clips the ray there, so later reports can only be nearer and the last
    // one stored is the closest. If a fixture at 0.7 is reported first, one at 0.3 still replaces
    // it; in the other order, 0.7 is not reported. With no hit, the pointer stays null.
    float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float fraction) override
    {
        hit = fixture;
        return fraction;
    }
    b2Fixture* hit = nullptr;
};

class AllHits : public b2RayCastCallback
{
public:
    // Returning 1 continues at full length, so every fixture crossed is recorded, in no distance
    // order.
    float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float) override
    {
        ids.push_back(fixture->GetBody()->GetUserData().pointer);
        return 1.0f;
    }
    std::vector<uintptr_t> ids;
};

class BoxHits : public b2QueryCallback
{
public:
    // Returning true continues the query. Box2D compares against its enlarged tree bounds, so the
    // count is of candidates and can include fixtures just outside the box.
    bool ReportFixture(b2Fixture* fixture) override
    {
        found += fixture != nullptr ? 1 : 0;
        return true;
    }
    int found = 0;
};

void BM_BeamAndSprayPasses(benchmark::State& state)
{
    World& world = TheWorld();
    Game::SetFixedFrameSeconds(0.25f); // every update a damage tick
    b2World* world2D = world.physics->GetWorld2D();
    std::size_t seen = 0;
    KeystoneBench::MeasurePair(
        state, [&] { world.shots->Update(); },
        [&]
        {
            for (std::size_t k = 0; k < world.sources.size(); ++k)
            {
                const Vector3& a = world.sources[k];
                const Vector3& b = world.targets[k];
                const b2Vec2 from(a.x, a.z);
                const b2Vec2 to(b.x, b.z);
                // Perpendicular to the ray at a twentieth of its length. For a 20-unit ray along
                // x, (20, 0) gives (0, 1), so the outer casts run one unit to either side.
                const b2Vec2 side(-(b.z - a.z) * 0.05f, (b.x - a.x) * 0.05f);
                ClosestHit closest;
                world2D->RayCast(&closest, from, to);
                // One collector serves all three casts, so a body crossed by each of them is
                // counted three times.
                AllHits all;
                world2D->RayCast(&all, from, to);
                world2D->RayCast(&all, from - side, to - side);
                world2D->RayCast(&all, from + side, to + side);
                seen += all.ids.size() + (closest.hit != nullptr ? 1u : 0u);
            }
        });
    // Keeps the compiler from discarding the casts as unused work.
    benchmark::DoNotOptimize(seen);
}

void BM_HomingProjectiles(benchmark::State& state)
{
    World& world = TheWorld();
    Game::SetFixedFrameSeconds(1.0f / 60.0f);
    b2World* world2D = world.physics->GetWorld2D();
    btDiscreteDynamicsWorld* world3D = world.physics->GetWorld();
    // Must equal the fixed frame set above, so that the bare rays cover one frame of flight: at
    // speed 8, about 0.13 units.
    const float dt = 1.0f / 60.0f;
    int found = 0;
    KeystoneBench::MeasurePair(
        state, [&] { MeshBullet::UpdateFlights(world.projectiles); },
        [&]
        {
            for (MeshBullet* projectile : world.projectiles)
            {
                const Vector3& p = projectile->GetPos();
                const Vector3 q = p + projectile->GetVelocity() * dt;
                btCollisionWorld::ClosestRayResultCallback first(btVector3(p.x, p.y, p.z),
                                                                 btVector3(q.x, q.y, q.z));
                world3D->rayTest(first.m_rayFromWorld, first.m_rayToWorld, first);
                // A fresh callback is needed because the first keeps its closest fraction, which
                // would shorten a repeated ray.
                btCollisionWorld::ClosestRayResultCallback second(btVector3(p.x, p.y, p.z),
                                                                  btVector3(q.x, q.y, q.z));
                world3D->rayTest(second.m_rayFromWorld, second.m_rayToWorld, second);
                BoxHits box;
                b2AABB bounds;
                // The 0.3 half width matches the seeker's MeshRadius; change them together.
                bounds.lowerBound = b2Vec2(p.x - 0.3f, p.z - 0.3f);
                bounds.upperBound = b2Vec2(p.x + 0.3f, p.z + 0.3f);
                world2D->QueryAABB(&box, bounds);
                found += box.found + (first.hasHit() ? 1 : 0) + (second.hasHit() ? 1 : 0);
            }
        });
    benchmark::DoNotOptimize(found);
}

} // namespace

// Manual time means the library reports durations handed to it instead of its own clock, so the
// timing rests with MeasurePair.
BENCHMARK(BM_BeamAndSprayPasses)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomingProjectiles)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // The second string of each entry matches a benchmark function's name, so renaming a function
    // means changing it here too.
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {
             {"Beam and spray passes vs the same Box2D ray casts", "BM_BeamAndSprayPasses", "ratio", 1.5},
             {"200 homing projectiles vs their Bullet rays and Box2D queries", "BM_HomingProjectiles",
              "ratio", 1.2}}});
}
