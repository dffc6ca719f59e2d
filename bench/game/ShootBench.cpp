// The shoot manager's two hot paths.
//
// Claims: AddBullet with a bullet case and a trail from 1, 2 and 4 threads at once, three weapons
// in turn, against the same records written into rings of the same sizes under one std::mutex,
// each slot holding a counted reference to its weapon (the manager's runs of slots hold one per
// weapon among their bullets). Both sides draw their random numbers alike (one block of the
// shared generator per claim), so the figures compare the claiming, not the generator; both
// count the claims they made. Limits: at 4 threads at least
// 1.5 times the baseline's throughput; at 1 thread no slower than it. Both limits time the two
// sides side by side in every iteration (their order alternating); 2 threads are shown alone.
//
// Flight: one Update with 4,096 live bullets (refilled as they die) over 1,000 static bodies and
// 200 character circles in the 2D world, against a plain loop of the same 4,096 closest-hit
// b2World::RayCast calls. Limit: within 1.5 times the plain loop.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/Scriptable.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/render/Material.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"

using namespace Keystone;

namespace
{

constexpr int kClaimsPerThread = 20000;

// Three guns: the ring's size is no multiple of three, so a claimed slot held another gun's
// bullet and its weapon reference changes hands (four would find the same gun in every slot).
constexpr int kWeapons = 3;

// The tree the paths run in: materials, weapons and the shoot manager.
struct World
{
    Plugins* root = nullptr;
    ShootManager* shots = nullptr;
    PhysicManagerBullet* physics = nullptr;
    Weapon* weapons[kWeapons] = {};
    Weapon* rifle = nullptr;

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        auto* materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        auto* weaponManager = CreatePlugin<WeaponManager>(root);
        shots = CreatePlugin<ShootManager>(root);
        CreatePlugin<PhysicManager>(root);
        physics = CreatePlugin<PhysicManagerBullet>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        physics->SetEnabledCB(SValue::FromBool(true), 0);
        Game::SetFixedFrameSeconds(1.0f / 60.0f);
        rifle = dynamic_cast<Weapon*>(weaponManager->CreateResource("Weapon", "Rifle"));
        Resource* trail = materials->CreateResource("Material", "Trail");
        for (int w = 0; w < kWeapons; ++w)
        {
            Weapon* weapon =
                dynamic_cast<Weapon*>(weaponManager->CreateResource("Weapon", Format("Gun%d", w)));
            weapon->Set("BulletTrailMaterial", SValue::FromObject(trail));
            weapon->Set("BulletTrailLifeTime", SValue::FromFloat(0.5f + 0.1f * float(w)));
            weapon->Set("Dispersion", SValue::FromFloat(3.0f + float(w)));
            weapons[w] = weapon;
        }
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

// The weapon of a thread's i-th claim: the guns in turn, each thread starting at its own.
Weapon* WeaponOf(World& world, int thread, int i)
{
    return world.weapons[(thread + i) % kWeapons];
}

// One thread's claims run on the calling thread, so that its figure is that thread's CPU time,
// which a busy machine's preemptions do not inflate.
template <class Work>
void RunThreads(int threads, Work work)
{
    if (threads == 1)
    {
        work(0);
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work, t);
    for (std::thread& thread : pool)
        thread.join();
}

// One thread's claims through the shoot manager: how many it made.
int64_t ClaimThroughManager(World& world, int t)
{
    const Vector3 origin{static_cast<float>(t), 1.0f, 0.0f};
    const Vector3 to{static_cast<float>(t), 1.0f, 10.0f};
    int64_t made = 0;
    for (int i = 0; i < kClaimsPerThread; ++i)
        made += world.shots->AddBullet(WeaponOf(world, t, i), origin, to, 1.0f, &origin) != nullptr ? 1 : 0;
    return made;
}

void AddBullets(benchmark::State& state, int threads)
{
    World& world = TheWorld();
    std::atomic<int64_t> claimed{0};
    for (auto _ : state)
    {
        claimed = 0;
        RunThreads(threads, [&](int t) { claimed += ClaimThroughManager(world, t); });
    }
    state.counters[KeystoneBench::kWork] = double(claimed.load());
    state.SetItemsProcessed(state.iterations() * threads * kClaimsPerThread);
}

// The baseline's rings: the same three records in rings of the shoot manager's sizes, each slot
// holding a counted reference to its weapon, under one mutex.
struct MutexRings
{
    std::mutex mutex;
    BulletRecord bullets[ShootManager::kBulletCount];
    BulletCaseRecord cases[ShootManager::kCaseCount];
    TrailRecord trails[ShootManager::kTrailCount];
    uint32_t next = 0;

    ~MutexRings()
    {
        for (BulletRecord& bullet : bullets)
            Hold(bullet.weapon, nullptr);
    }
    static void Hold(Weapon*& slot, Weapon* weapon)
    {
        if (slot == weapon)
            return;
        if (weapon != nullptr)
            weapon->AddRef();
        Weapon* old = slot;
        slot = weapon;
        if (old != nullptr)
            PluginNode::ReleaseNode(old);
    }
};

// One thread's claims into the baseline's rings: how many it made.
int64_t ClaimUnderMutex(World& world, MutexRings& rings, int t)
{
    const Vector3 origin{static_cast<float>(t), 1.0f, 0.0f};
    const Vector3 to{static_cast<float>(t), 1.0f, 10.0f};
    int64_t made = 0;
    for (int i = 0; i < kClaimsPerThread; ++i)
    {
        Weapon* weapon = WeaponOf(world, t, i);
        BulletRecord bullet;
        BulletCaseRecord shell;
        TrailRecord trail;
        // The same records as AddBullet writes, with the same draws: one
        // block of the shared generator (case, then dispersion) per claim.
        int32_t draws[6];
        RandomBlock(draws, 6);
        const auto unit = [&draws](int i)
        { return static_cast<float>((draws[i] * draws[i + 1]) % 10000) * 0.0001f; };
        bullet.materialID = Weapon::MaterialIDOf(weapon->m_BulletMaterial);
        bullet.position = origin;
        bullet.speed = weapon->m_BulletSpeed;
        bullet.direction = Vector3Normalized(to - origin);
        bullet.owner = -1;
        shell.lifeLeft = 5.0f;
        shell.position = origin;
        shell.yaw = std::atan2(bullet.direction.x, bullet.direction.z);
        shell.shell = static_cast<uint8_t>(weapon->m_Shell);
        const float u = 1.0f + 0.5f * unit(0);
        const float rise = 3.0f + unit(2);
        shell.velocity = Vector3{0.5f * u * bullet.direction.z, rise, -0.5f * u * bullet.direction.x};
        float angle = std::atan2(bullet.direction.z, bullet.direction.x);
        if (angle < 0.0f)
            angle += 6.2831853f;
        angle += (unit(4) * 2.0f - 1.0f) * 0.5f * weapon->m_Dispersion * 0.017453292f;
        bullet.direction.x = std::cos(angle);
        bullet.direction.z = std::sin(angle);
        bullet.hitConsumed = 0;
        bullet.lifeLeft = weapon->m_Range > 0.0f && weapon->m_BulletSpeed > 0.0f
                              ? weapon->m_Range / weapon->m_BulletSpeed
                              : 1.0f;
        bullet.hits = 0;
        trail.head = origin;
        trail.tail = origin;
        trail.totalLife = weapon->m_BulletTrailLifeTime;
        trail.lifeLeft = weapon->m_BulletTrailLifeTime;
        trail.width = weapon->m_BulletTrailSize;
        trail.materialID = Weapon::MaterialIDOf(weapon->m_BulletTrailMaterial);
        std::lock_guard<std::mutex> guard(rings.mutex);
        const uint32_t slot = rings.next++ & (ShootManager::kBulletCount - 1);
        BulletRecord& kept = rings.bullets[slot];
        Weapon* held = kept.weapon;
        kept = bullet;
        kept.weapon = held;
        MutexRings::Hold(kept.weapon, weapon);
        rings.cases[slot & (ShootManager::kCaseCount - 1)] = shell;
        rings.trails[slot & (ShootManager::kTrailCount - 1)] = trail;
        ++made;
    }
    return made;
}

void MutexVector(benchmark::State& state, int threads)
{
    World& world = TheWorld();
    auto rings = std::make_unique<MutexRings>();
    std::atomic<int64_t> claimed{0};
    for (auto _ : state)
    {
        claimed = 0;
        RunThreads(threads, [&](int t) { claimed += ClaimUnderMutex(world, *rings, t); });
        benchmark::DoNotOptimize(rings->bullets);
    }
    state.counters[KeystoneBench::kWork] = double(claimed.load());
    state.SetItemsProcessed(state.iterations() * threads * kClaimsPerThread);
}

// One thread: both sides on the calling thread, timed side by side in every iteration (their
// processor time), so that a neighbour's load lands on both.
void BM_AddBulletVsMutex1(benchmark::State& state)
{
    World& world = TheWorld();
    auto rings = std::make_unique<MutexRings>();
    int64_t ours = 0;
    int64_t baseline = 0;
    KeystoneBench::MeasurePair(
        state, [&] { ours = ClaimThroughManager(world, 0); },
        [&]
        {
            baseline = ClaimUnderMutex(world, *rings, 0);
            benchmark::DoNotOptimize(rings->bullets);
        });
    state.counters[KeystoneBench::kOursWork] = double(ours);
    state.counters[KeystoneBench::kBaselineWork] = double(baseline);
    state.SetItemsProcessed(state.iterations() * kClaimsPerThread);
}

// One function per thread count: the report keys its figures by function name.
void BM_AddBullet2(benchmark::State& state)
{
    AddBullets(state, 2);
}
// Four threads: both sides in every iteration, their order alternating, each timed on the wall
// clock from the threads' start to the last one's end.
void BM_AddBulletVsMutex4(benchmark::State& state)
{
    constexpr int kThreads = 4;
    World& world = TheWorld();
    auto rings = std::make_unique<MutexRings>();
    std::atomic<int64_t> ours{0};
    std::atomic<int64_t> baseline{0};
    const auto timed = [](auto&& work)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto runOurs = [&]
    {
        ours = 0;
        RunThreads(kThreads, [&](int t) { ours += ClaimThroughManager(world, t); });
    };
    const auto runBaseline = [&]
    {
        baseline = 0;
        RunThreads(kThreads, [&](int t) { baseline += ClaimUnderMutex(world, *rings, t); });
        benchmark::DoNotOptimize(rings->bullets);
    };
    // Each side answers its own wall-clock seconds: the threads' work is not the calling thread's.
    KeystoneBench::MeasurePair(
        state, [&] { return timed(runOurs); }, [&] { return timed(runBaseline); });
    state.counters[KeystoneBench::kOursWork] = double(ours.load());
    state.counters[KeystoneBench::kBaselineWork] = double(baseline.load());
    state.SetItemsProcessed(state.iterations() * kThreads * kClaimsPerThread);
}
void BM_MutexVector2(benchmark::State& state)
{
    MutexVector(state, 2);
}

// --- Flight -------------------------------------------------------------------------------

constexpr int kBullets = 4096;

// 1,000 static boxes and 200 character circles in the physics manager's 2D world, and the
// segments the plain loop casts: bullets of the same speed and frame over the same ground.
struct Flight
{
    std::vector<b2Vec2> from;
    std::vector<b2Vec2> to;

    Flight()
    {
        World& world = TheWorld();
        b2World* world2D = world.physics->GetWorld2D();
        SeedRandom(3);
        for (int i = 0; i < 1000; ++i)
        {
            b2BodyDef def;
            def.position = b2Vec2(RandomSigned() * 100.0f, RandomSigned() * 100.0f);
            b2Body* body = world2D->CreateBody(&def);
            b2PolygonShape box;
            box.SetAsBox(0.5f, 0.5f);
            body->CreateFixture(&box, 0.0f);
        }
        for (int i = 0; i < 200; ++i)
        {
            b2BodyDef def;
            def.type = b2_kinematicBody;
            def.position = b2Vec2(RandomSigned() * 100.0f, RandomSigned() * 100.0f);
            b2Body* body = world2D->CreateBody(&def);
            b2CircleShape circle;
            circle.m_radius = 0.5f;
            body->CreateFixture(&circle, 0.0f);
        }
        world2D->Step(1.0f / 30.0f, 1, 1);
        const float step = world.rifle->m_BulletSpeed / 60.0f + world.rifle->m_BulletSize.y;
        for (int i = 0; i < kBullets; ++i)
        {
            const b2Vec2 start(RandomSigned() * 100.0f, RandomSigned() * 100.0f);
            const float angle = RandomUnit() * 6.2831853f;
            from.push_back(start);
            to.push_back(start + b2Vec2(std::cos(angle) * step, std::sin(angle) * step));
        }
    }
};

Flight& TheFlight()
{
    static Flight flight;
    return flight;
}

class ClosestHit : public b2RayCastCallback
{
public:
    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2&, float fraction) override
    {
        hit = fixture;
        where = point;
        return fraction;
    }
    b2Fixture* hit = nullptr;
    b2Vec2 where;
};

// Fills the bullet ring up again with bullets over the ground (the dead ones' places).
void Refill(World& world, Flight& flight, int& next)
{
    int live = 0;
    for (uint32_t slot = 0; slot < ShootManager::kBulletCount; ++slot)
        live += world.shots->IsBulletLive(slot) ? 1 : 0;
    for (int i = live; i < kBullets; ++i)
    {
        const b2Vec2 a = flight.from[static_cast<std::size_t>(next)];
        const b2Vec2 b = flight.to[static_cast<std::size_t>(next)];
        world.shots->AddBullet(world.rifle, Vector3{a.x, 1.0f, a.y}, Vector3{b.x, 1.0f, b.y}, 1.0f, nullptr);
        next = (next + 1) % kBullets;
    }
}

void BM_UpdateVsPlainRayCasts(benchmark::State& state)
{
    World& world = TheWorld();
    Flight& flight = TheFlight();
    b2World* world2D = world.physics->GetWorld2D();
    int next = 0;
    int hits = 0;
    world.shots->ClearAll();
    Refill(world, flight, next);
    KeystoneBench::MeasurePair(
        state,
        [&]() -> double
        {
            Refill(world, flight, next); // untimed: the bullets the last frame lost
            const double start = KeystoneBench::ThreadSeconds();
            world.shots->Update();
            return KeystoneBench::ThreadSeconds() - start;
        },
        [&]
        {
            for (int i = 0; i < kBullets; ++i)
            {
                ClosestHit callback;
                world2D->RayCast(&callback, flight.from[static_cast<std::size_t>(i)],
                                 flight.to[static_cast<std::size_t>(i)]);
                hits += callback.hit != nullptr ? 1 : 0;
            }
        });
    benchmark::DoNotOptimize(hits);
}

} // namespace

BENCHMARK(BM_AddBulletVsMutex1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddBullet2)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddBulletVsMutex4)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexVector2)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateVsPlainRayCasts)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {
             {"AddBullet at 4 threads vs mutex + vector (time, at most 1/1.5)", "BM_AddBulletVsMutex4",
              "ratio", 1.0 / 1.5},
             {"AddBullet at 1 thread vs mutex + vector (time)", "BM_AddBulletVsMutex1", "ratio", 1.0},
             {"Update of 4,096 bullets vs 4,096 plain ray casts", "BM_UpdateVsPlainRayCasts", "ratio",
              1.5}}});
}
