// The level objects' frame: 300 creatures and four players in play, no spawn due. One iteration
// steps 40 creature spawners (10 of them "NearPlayer", sweeping their creatures against the
// players), 20 area triggers (5 watching a spawner's 60 creatures, 15 the players), 5 condition
// and 5 timer triggers and 4 teleporters. Against it, a plain loop doing the same tests over
// flat arrays: timers, squared distances and points mapped into each object's frame.
//
// Also the spawn placement: GetSpawnPosition of a "Radial" spawner over open ground against the
// same Bullet rays cast alone.
//
// Limits: the frame within 3 times the plain loop and within 0.25 ms (95th percentile); placement within 1.2 times
// its rays.
#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/ai/AIManager.h"
#include "game/flow/Area.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/flow/LevelTriggers.h"
#include "game/flow/Teleporter.h"

using namespace Keystone;

namespace
{

// Dealt round robin to the first kWatchedSpawners spawners, so 300 / 5 gives each of them 60; the
// 60 quoted below follows from these two counts.
constexpr int kCreatures = 300;
constexpr int kPlayers = 4;
constexpr int kSpawners = 40;
// Must stay at least kWatchedSpawners, because the plain loop leaves a spawner beyond this count
// before it reaches the creature sweep. Spawners 5 to 9 are of this kind but hold no creatures.
constexpr int kNearPlayerSpawners = 10;
constexpr int kWatchedSpawners = 5; // each holds 60 creatures
constexpr int kAreaTriggers = 20;
constexpr int kTriggersOfEachKind = 5;
constexpr int kTeleporters = 4;
// The ray side lays these out as a 16 by 16 grid.
constexpr int kPlacements = 256;
constexpr double kFrameLimitMs = 0.25;

std::string Name(const char* pattern, int i)
{
    return Format(pattern, i);
}

// A fixed scatter over the ground, whole numbers from -100 to 99 on x and z. PlaceOf(1) is (-63,
// 0, -47). Both sides call it with the same indices, so they test the same points. It repeats
// every 200 indices: PlaceOf(500) and PlaceOf(900) are both the origin, so the first area and the
// first gate share a spot. A negative index would leave the range.
Vector3 PlaceOf(int i)
{
    return Vector3{float((i * 37) % 200) - 100.0f, 0.0f, float((i * 53) % 200) - 100.0f};
}

// The engine's side of the comparison. The constructor builds and configures everything once; Step
// then calls the level objects' updates directly, so the rest of the world's frame stays out of
// the measured time.
class LevelWorld
{
public:
    LevelWorld() : m_World("level")
    {
        m_Physics = m_World.AddPhysics();
        m_Game = m_World.AddGame();
        CreatePlugin<AIManager>(m_World.Root());
        CreatePlugin<Character>(m_World.Root());
        m_World.AddEffects();
        m_World.AddMap();
        PluginNode* scenes = Plugins::Get("SceneManager");
        CreatePlugin<CreatureSpawner>(scenes);
        CreatePlugin<AreaTrigger>(scenes);
        CreatePlugin<ConditionTrigger>(scenes);
        CreatePlugin<TimerTrigger>(scenes);
        CreatePlugin<Teleporter>(scenes);
        m_World.Start();
        m_World.EnterGame(1.0f / 60.0f);
        Scene* scene = m_World.MainScene();
        // One counter runs through all the loops and is raised before each use, so the first
        // spawner gets 1001 and no two objects share a NetworkID.
        int32_t id = 1000;
        for (int i = 0; i < kSpawners; ++i)
        {
            auto* s = Add<CreatureSpawner>("CreatureSpawner", Name("Spawner%i", i).c_str(), PlaceOf(i), ++id);
            // The first ten get 3, the \"NearPlayer\" kind, and the rest 0. Radial() relies on the
            // last spawner being one of the rest.
            s->Set("DistributionType", SValue::FromInt(i < kNearPlayerSpawners ? 3 : 0));
            // Places differ by at most 199 on each axis, about 281 in a straight line, so a radius
            // of 1000 covers every pair of creature and player.
            s->Set("NearPlayerKillRadius", SValue::FromFloat(1000.0f)); // nobody falls behind
            s->Set("TimerThreashold", SValue::FromFloat(1e6f));        // no spawn due
            s->Set("InitialState", SValue::FromBool(true));
            m_Spawners.push_back(s);
        }
        for (int i = 0; i < kPlayers; ++i)
        {
            // Players stand at indices 3, 10, 17 and 24. PlainLevel repeats this formula and the
            // creatures' i + 11; change them together or the two sides test different points.
            Character* p = AddCharacter(Name("Player%i", i).c_str(), 96, PlaceOf(i * 7 + 3), ++id);
            m_Game->GetPlayerSlot(i).character = p;
            m_Game->GetPlayerSlot(i).characterType = 96;
        }
        // Comes after the loop so that the count sees all four slots filled.
        m_Game->CountPlayers();
        for (int i = 0; i < kCreatures; ++i)
        {
            Character* c = AddCharacter(Name("C%i", i).c_str(), 5, PlaceOf(i + 11), ++id);
            // Creature 7 goes to spawner 2, since 7 % 5 is 2. The plain loop finds the same sets
            // by starting at the spawner's index and stepping by five.
            m_Spawners[static_cast<std::size_t>(i % kWatchedSpawners)]->AddCreature(c);
        }
        for (int i = 0; i < kAreaTriggers; ++i)
        {
            auto* t = Add<AreaTrigger>("AreaTrigger", Name("Area%i", i).c_str(), PlaceOf(i + 500), ++id);
            t->Set("Radius", SValue::FromFloat(20.0f));
            // The first five areas name the spawners that hold creatures; the other fifteen leave
            // the property unset and test the players.
            if (i < kWatchedSpawners)
                t->Set("Spawner", SValue::FromString(Name("Spawner%i", i).c_str()));
            t->Set("InitialState", SValue::FromBool(true));
            m_Areas.push_back(t);
        }
        for (int i = 0; i < kTriggersOfEachKind; ++i)
        {
            auto* c = Add<ConditionTrigger>("ConditionTrigger", Name("When%i", i).c_str(), Vector3{}, ++id);
            // The plain loop gives this trigger a timer step alone, with no counterpart for
            // evaluating a condition or running a script.
            c->Set("Condition", SValue::FromString("false"));
            c->Set("Script", SValue::FromString("x = 1"));
            c->Set("Frequency", SValue::FromFloat(1e6f));
            c->Set("InitialState", SValue::FromBool(true));
            m_Conditions.push_back(c);
            auto* t = Add<TimerTrigger>("TimerTrigger", Name("Tick%i", i).c_str(), Vector3{}, ++id);
            t->Set("InitialTimerThreshold", SValue::FromFloat(1e6f));
            t->Set("InitialState", SValue::FromBool(true));
            m_Timers.push_back(t);
        }
        for (int i = 0; i < kTeleporters; ++i)
        {
            auto* t = Add<Teleporter>("Teleporter", Name("Gate%i", i).c_str(), PlaceOf(i + 900), ++id);
            // The gates form a ring, 0 to 1 to 2 to 3 and back to 0. Gate0 names Gate1 before that
            // gate has been created, so the name cannot be resolved at this point.
            t->Set("Destination", SValue::FromString(Name("Gate%i", (i + 1) % kTeleporters).c_str()));
            t->Set("InitialState", SValue::FromBool(true));
            m_Teleporters.push_back(t);
        }
        (void)scene;
        // The restart comes last, once every object is configured and in the scene, so that
        // spawner and gate names given above refer to objects that exist.
        m_World.Scenes()->Update();
        for (GameActor* actor : Actors())
            actor->Restart();
    }

    // Gathers the level objects for the restart, leaving out players and creatures. It builds a
    // new vector on each call, which is why Step walks the typed lists instead.
    std::vector<GameActor*> Actors() const
    {
        std::vector<GameActor*> all(m_Spawners.begin(), m_Spawners.end());
        all.insert(all.end(), m_Areas.begin(), m_Areas.end());
        all.insert(all.end(), m_Conditions.begin(), m_Conditions.end());
        all.insert(all.end(), m_Timers.begin(), m_Timers.end());
        all.insert(all.end(), m_Teleporters.begin(), m_Teleporters.end());
        return all;
    }

    // One frame of every level object; the count of things found inside, so nothing is dropped.
    int Step()
    {
        // Spawners go first, so an area watching one of them looks at its creatures after this
        // frame's sweep.
        for (CreatureSpawner* s : m_Spawners)
            s->Update();
        int inside = 0;
        for (AreaTrigger* t : m_Areas)
        {
            t->onUpdate();
            inside += t->GetCreaturesWithin();
        }
        for (ConditionTrigger* c : m_Conditions)
            c->Update();
        for (TimerTrigger* t : m_Timers)
            t->Update();
        for (Teleporter* t : m_Teleporters)
            t->onUpdate();
        return inside;
    }

    // Guards against a fast but empty level: all 300 creatures must have been taken by spawners,
    // and the first spawner must be enabled. The frame benchmarks ask before their first Step.
    bool Ready() const
    {
        std::size_t held = 0;
        for (CreatureSpawner* s : m_Spawners)
            held += s->GetCreatures().size();
        return held == static_cast<std::size_t>(kCreatures) && m_Spawners.front()->IsEnabled();
    }

    // The last spawner has distribution 0 and lies outside the watched five, so the constructor
    // gives it no creatures.
    CreatureSpawner* Radial() const { return m_Spawners.back(); }
    PhysicManagerBullet* Physics() const { return m_Physics; }

private:
    // The cast is unchecked, so the key must name class T. Name, place and NetworkID are set
    // before the object enters the scene; other properties are set by the caller afterwards.
    template <class T>
    T* Add(const char* key, const char* name, const Vector3& pos, int32_t id)
    {
        auto* object = static_cast<T*>(CreateByClassKey(key));
        object->SetName(name);
        object->SetPosValue(pos);
        object->Set("NetworkID", SValue::FromInt(id));
        m_World.MainScene()->AddObject(object);
        return object;
    }

    Character* AddCharacter(const char* name, int32_t type, const Vector3& pos, int32_t id)
    {
        auto* c = Add<Character>("Character", name, pos, id);
        c->SetCreatureType(type);
        return c;
    }

    KeystoneBench::BenchGameWorld m_World;
    PhysicManagerBullet* m_Physics = nullptr;
    Game* m_Game = nullptr;
    std::vector<CreatureSpawner*> m_Spawners;
    std::vector<AreaTrigger*> m_Areas;
    std::vector<ConditionTrigger*> m_Conditions;
    std::vector<TimerTrigger*> m_Timers;
    std::vector<Teleporter*> m_Teleporters;
};

// The same tests over flat arrays.
struct PlainObject
{
    // Maps a world point into the object's frame, where its squared length is the squared distance
    // from the object.
    Matrix4 toLocal;
    // The square of the areas' Radius of 20, which spares a square root per test.
    float radiusSquared = 400.0f;
    // Counted in microseconds, while limit is in seconds.
    uint64_t timer = 0;
    float limit = 1e6f;
};

// The baseline. Its places, counts and limits must mirror LevelWorld's, or the ratio compares
// different work.
class PlainLevel
{
public:
    PlainLevel()
    {
        for (int i = 0; i < kPlayers; ++i)
            m_Players.push_back(PlaceOf(i * 7 + 3));
        for (int i = 0; i < kCreatures; ++i)
            m_Creatures.push_back(PlaceOf(i + 11));
        for (int i = 0; i < kSpawners; ++i)
            m_Spawners.push_back(Make(PlaceOf(i)));
        for (int i = 0; i < kAreaTriggers; ++i)
            m_Areas.push_back(Make(PlaceOf(i + 500)));
        for (int i = 0; i < kTeleporters; ++i)
            m_Teleporters.push_back(Make(PlaceOf(i + 900)));
    }

    int Step()
    {
        // One sixtieth of a second in whole microseconds.
        const uint64_t step = 16666;
        const float reach = 1000.0f * 1000.0f;
        int inside = 0;
        for (int s = 0; s < kSpawners; ++s)
        {
            PlainObject& o = m_Spawners[static_cast<std::size_t>(s)];
            o.timer += step;
            // At 16666 a step, a limit of 1e6 seconds takes about 60 million steps to reach, so
            // the comparison is paid for each frame while the reset stays out of a normal run.
            if (double(o.timer) * 1e-6 >= double(o.limit))
                o.timer = 0;
            if (s >= kNearPlayerSpawners)
                continue;
            // Spawner 2 visits creatures 2, 7, 12 up to 297, sixty in all. The test on s is
            // constant within the loop and makes it empty for spawners 5 to 9.
            for (std::size_t c = static_cast<std::size_t>(s); c < m_Creatures.size() && s < kWatchedSpawners;
                 c += kWatchedSpawners)
            {
                bool near = false;
                for (const Vector3& p : m_Players)
                {
                    const Vector3 d = m_Creatures[c] - p;
                    // Once one player is near, the product is skipped, but the loop still goes
                    // round the remaining players.
                    near = near || Dot(d, d) <= reach;
                }
                // Counts creatures out of everyone's reach, which is zero with these places;
                // adding it keeps the sweep's result in use.
                inside += near ? 0 : 1;
            }
        }
        for (int a = 0; a < kAreaTriggers; ++a)
        {
            const PlainObject& o = m_Areas[static_cast<std::size_t>(a)];
            if (a < kWatchedSpawners)
            {
                for (std::size_t c = static_cast<std::size_t>(a); c < m_Creatures.size(); c += kWatchedSpawners)
                {
                    const Vector3 l = Matrix4TransformPoint(o.toLocal, m_Creatures[c]);
                    // The comparison is strict: a point 12 along x and 16 along z from the centre
                    // gives 144 + 256 = 400 and counts as outside.
                    inside += o.radiusSquared > Dot(l, l) ? 1 : 0;
                }
                continue;
            }
            for (const Vector3& p : m_Players)
            {
                const Vector3 l = Matrix4TransformPoint(o.toLocal, p);
                inside += o.radiusSquared > Dot(l, l) ? 1 : 0;
            }
        }
        for (PlainObject& o : m_Triggers)
        {
            o.timer += step;
            if (double(o.timer) * 1e-6 >= double(o.limit))
                o.timer = 0;
        }
        for (const PlainObject& o : m_Teleporters)
            for (const Vector3& p : m_Players)
            {
                const Vector3 l = Matrix4TransformPoint(o.toLocal, p);
                // 2.25 is a radius of 1.5 squared. No player starts that close to a gate, so the
                // total comes from the areas alone.
                inside += 2.25f > Dot(l, l) ? 1 : 0;
            }
        return inside;
    }

private:
    static PlainObject Make(const Vector3& pos)
    {
        PlainObject o;
        // Composes the object's placement and inverts it in place, so the object's own position
        // maps to the origin. Unit scale keeps distances unchanged, which the squared radius tests
        // depend on.
        o.toLocal = ComposeTransform(Quaternion{}, Vector3{1.0f, 1.0f, 1.0f}, pos);
        Matrix4Invert(o.toLocal);
        return o;
    }

    std::vector<Vector3> m_Players;
    std::vector<Vector3> m_Creatures;
    std::vector<PlainObject> m_Spawners;
    std::vector<PlainObject> m_Areas;
    // Condition and timer triggers share one list of ten, since both are reduced to a timer and
    // need no place.
    std::vector<PlainObject> m_Triggers = std::vector<PlainObject>(2 * kTriggersOfEachKind);
    std::vector<PlainObject> m_Teleporters;
};

// The level frame against the plain loop, timed side by side in every iteration so that a
// neighbour's load (this machine's processors are shared) lands on both. Each side runs a batch
// of frames between two reads of the thread clock: a frame of the plain loop is a few
// microseconds, and the clock's own cost must not weigh on it.
constexpr int kFramesPerBatch = 32;

void BM_LevelFrameVsPlain(benchmark::State& state)
{
    LevelWorld world;
    // SkipWithError marks the run as failed but does not leave the function.
    if (!world.Ready())
        state.SkipWithError("the level did not stand");
    PlainLevel plain;
    int inside = 0, plainInside = 0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            // Both sides must run the same number of frames per batch, or the ratio of their times
            // is no longer a ratio per frame.
            for (int i = 0; i < kFramesPerBatch; ++i)
                inside = world.Step();
            benchmark::DoNotOptimize(inside);
        },
        [&]
        {
            for (int i = 0; i < kFramesPerBatch; ++i)
            {
                plainInside = plain.Step();
                // Consumed on every frame, because this Step is visible to the compiler, which
                // could otherwise drop or merge frames whose result is overwritten.
                benchmark::DoNotOptimize(plainInside);
            }
        });
    // The counts come from the last frame of the last batch, not a sum over the run.
    state.counters[KeystoneBench::kOursWork] = double(inside);
    state.counters[KeystoneBench::kBaselineWork] = double(plainInside);
}

// The frame timed one by one for its budget.
void BM_LevelFrameTimes(benchmark::State& state)
{
    LevelWorld world;
    if (!world.Ready())
        state.SkipWithError("the level did not stand");
    KeystoneBench::MeasureFrames(state, [&] { benchmark::DoNotOptimize(world.Step()); });
}

// Placement over open ground (one ray a candidate) against the same rays cast alone, timed side
// by side in every iteration: both are cheap, and a neighbour's load must land on both.
void BM_SpawnPlacementVsRays(benchmark::State& state)
{
    LevelWorld world;
    PhysicManagerBullet* physics = world.Physics();
    physics->SetEnabledCB(SValue::FromBool(true), 0);
    CreatureSpawner* spawner = world.Radial();
    spawner->Set("SpawnRadius", SValue::FromFloat(8.0f));
    const Vector3 home = spawner->GetPos();
    // A fixed seed starts the engine's random sequence at the same point in each run.
    SeedRandom(5);
    float sum = 0.0f;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            for (int i = 0; i < kPlacements; ++i)
                sum += spawner->GetSpawnPosition().x;
            benchmark::DoNotOptimize(sum);
        },
        [&]
        {
            for (int i = 0; i < kPlacements; ++i)
            {
                // Candidate 37 lies 2.5 along x (37 % 16 = 5) and 1.0 along z (37 / 16 = 2). The
                // grid reaches 7.5 from the spawner on each axis, close to its SpawnRadius of 8.
                const Vector3 c{home.x + float(i % 16) * 0.5f, 0.0f, home.z + float(i / 16) * 0.5f};
                PhysicManager::RaycastResult hit;
                physics->RaycastClosest(Vector3{c.x, 100.0f, c.z}, Vector3{c.x, -100.0f, c.z}, 1, 7, &hit,
                                        nullptr);
                // Either outcome feeds the sum, so the ray's result is used whether or not it
                // hits.
                sum += hit.hit ? 1.0f : c.x;
            }
            benchmark::DoNotOptimize(sum);
        });
    // One unit of work is one placement on our side and one ray on the other, 256 each per batch.
    state.counters[KeystoneBench::kOursWork] = double(kPlacements);
    state.counters[KeystoneBench::kBaselineWork] = double(kPlacements);
}

// Manual time makes the library report the times handed to it by the measuring helpers rather than
// its own clock around the loop.
BENCHMARK(BM_LevelFrameVsPlain)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_LevelFrameTimes)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_SpawnPlacementVsRays)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

// The limits are tied to benchmarks by name, so these strings must follow any renaming of the
// functions registered above. The first two are ratios, the last is in milliseconds.
int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"level frame / plain loop", "BM_LevelFrameVsPlain", "ratio", 3.0},
                      {"spawn placement / its rays alone", "BM_SpawnPlacementVsRays", "ratio", 1.2}},
         .frames = {{"level frame of 40 spawners, 20 areas, 10 triggers, 4 teleporters", "BM_LevelFrameTimes",
                     kFrameLimitMs}}});
}
