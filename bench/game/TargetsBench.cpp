// Target searches over 300 active characters: every character asks once per iteration for the
// eight nearest in its 45-degree cone (FindTargetsInCone) and for its aim target
// (FindAimTarget), under the game's list lock. Against it, a plain loop doing the same cone test
// and nearest-first insertion over 300 plain positions, the two timed one after the other in
// every iteration. Both count the targets they found: our side must find as many as the plain
// loop.
//
// Limits: within 4 times the plain loop; 300 searches within 1 ms (an iteration makes 300 of
// each kind: 2 ms, at the 95th percentile of the iterations).
#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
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
#include "game/flow/Game.h"

using namespace Keystone;

namespace
{

constexpr int kCharacters = 300;
constexpr int kCapacity = 8;
constexpr float kRadius = 30.0f;
constexpr double kSearchLimitMs = 2.0; // 600 searches

// Where each character stands and looks (the same for both sides).
struct Placement
{
    Vector2 pos;
    Vector2 facing;
    int32_t type = 5;
};

std::vector<Placement> Placements()
{
    SeedRandom(3);
    std::vector<Placement> placements(kCharacters);
    for (int i = 0; i < kCharacters; ++i)
    {
        Placement& p = placements[static_cast<std::size_t>(i)];
        p.pos = Vector2{float(Random() % 1000) * 0.1f, float(Random() % 1000) * 0.1f};
        const float a = float(Random() % 628) * 0.01f;
        p.facing = Vector2{std::sin(a), std::cos(a)};
        p.type = i % 10 == 0 ? 96 + (i / 10) % 4 : 5;
    }
    return placements;
}

class TargetWorld
{
public:
    TargetWorld() : m_World("targets")
    {
        PhysicManagerBullet* physics = m_World.AddPhysics();
        m_Game = m_World.AddGame();
        CreatePlugin<AIManager>(m_World.Root());
        CreatePlugin<Character>(m_World.Root());
        m_World.AddEffects();
        m_World.AddMap();
        m_World.Start();
        physics->SetEnabledCB(SValue::FromBool(false), 0);
        m_World.EnterGame(0.0f); // frames as the clock gives them
        Scene* scene = m_World.MainScene();
        for (const Placement& p : Placements())
        {
            auto* c = static_cast<Character*>(CreateByClassKey("Character"));
            c->SetName(Format("C%zu", m_Characters.size()));
            c->SetCreatureType(p.type);
            c->Set("TeamID", SValue::FromInt(p.type >= 96 ? 1 : 0));
            c->SetPosValue(Vector3{p.pos.x, 0.0f, p.pos.y});
            c->SetYaw(std::atan2(p.facing.x, p.facing.y) * 57.29578f);
            scene->AddObject(c);
            m_Characters.push_back(c);
        }
        m_World.Scenes()->Update();
    }

    std::size_t GetActiveCount() { return m_Game->CopyActiveCharacters().size(); }

    // One search of each kind from every character; the found counts, so nothing is dropped.
    int SearchAll()
    {
        int found = 0;
        Character* targets[kCapacity];
        for (Character* c : m_Characters)
        {
            const Vector2 origin{c->GetPos().x, c->GetPos().z};
            found +=
                Character::FindTargetsInCone(c, targets, kCapacity, -1, origin, c->GetForward(), kRadius);
            found += Character::FindAimTarget(c, c->GetForward().x, c->GetForward().y) != nullptr ? 1 : 0;
        }
        return found;
    }

private:
    KeystoneBench::BenchGameWorld m_World;
    Game* m_Game = nullptr;
    std::vector<Character*> m_Characters;
};

// The searches timed one by one for their budget.
void BM_CharacterSearches(benchmark::State& state)
{
    TargetWorld world;
    if (world.GetActiveCount() != static_cast<std::size_t>(kCharacters))
        state.SkipWithError("the characters did not join the game");
    int found = 0;
    KeystoneBench::MeasureFrames(state, [&] { benchmark::DoNotOptimize(found = world.SearchAll()); });
    if (found == 0)
        state.SkipWithError("the searches found nothing");
    state.counters[KeystoneBench::kWork] = double(found); // targets found by one iteration
    state.SetItemsProcessed(state.iterations() * kCharacters);
}

// The same cone test and nearest-first insertion over plain positions.
struct PlainCandidate
{
    Vector2 pos;
    int32_t team = 0;
    int32_t type = 5;
    float health = 100.0f;
};

int PlainCone(const std::vector<PlainCandidate>& all, const PlainCandidate& searcher, const Vector2& facing,
              const PlainCandidate** out)
{
    float distances[kCapacity];
    int count = 0;
    for (const PlainCandidate& candidate : all)
    {
        if (!(candidate.health > 0.0f) || candidate.team == searcher.team)
            continue;
        const Vector2 e{candidate.pos.x - searcher.pos.x, candidate.pos.y - searcher.pos.y};
        const float d = e.x * e.x + e.y * e.y;
        if (d > kRadius * kRadius)
            continue;
        const float t = facing.x * e.x + facing.y * e.y;
        if (!(t > 0.0f) || std::fabs((e.x * facing.y - e.y * facing.x) / t) >= 1.0f)
            continue;
        int at = count;
        while (at > 0 && distances[at - 1] > d)
            --at;
        if (at >= kCapacity)
            continue;
        for (int i = count < kCapacity ? count : kCapacity - 1; i > at; --i)
        {
            out[i] = out[i - 1];
            distances[i] = distances[i - 1];
        }
        out[at] = &candidate;
        distances[at] = d;
        if (count < kCapacity)
            ++count;
    }
    return count;
}

const PlainCandidate* PlainAim(const std::vector<PlainCandidate>& all, const PlainCandidate& searcher,
                               const Vector2& facing)
{
    const float tangent = std::tan(15.0f * 0.017453292f);
    const PlainCandidate* best = nullptr;
    float bestDistance = 400.0f;
    for (const PlainCandidate& candidate : all)
    {
        if (&candidate == &searcher || (candidate.type >= 96) == (searcher.type >= 96))
            continue;
        const Vector2 e{candidate.pos.x - searcher.pos.x, candidate.pos.y - searcher.pos.y};
        const float d = e.x * e.x + e.y * e.y;
        if (d > bestDistance || (best != nullptr && !(d < bestDistance)))
            continue;
        const float t = facing.x * e.x + facing.y * e.y;
        if (!(t > 0.0f) || std::fabs((e.x * facing.y - e.y * facing.x) / t) >= tangent)
            continue;
        best = &candidate;
        bestDistance = d;
    }
    return best;
}

// The plain side: the same characters' placements as flat candidates.
class PlainWorld
{
public:
    PlainWorld() : m_Placements(Placements()), m_All(m_Placements.size())
    {
        for (std::size_t i = 0; i < m_Placements.size(); ++i)
        {
            m_All[i].pos = m_Placements[i].pos;
            m_All[i].type = m_Placements[i].type;
            m_All[i].team = m_Placements[i].type >= 96 ? 1 : 0;
        }
    }

    int SearchAll() const
    {
        const PlainCandidate* out[kCapacity];
        int found = 0;
        for (std::size_t i = 0; i < m_All.size(); ++i)
        {
            found += PlainCone(m_All, m_All[i], m_Placements[i].facing, out);
            found += PlainAim(m_All, m_All[i], m_Placements[i].facing) != nullptr ? 1 : 0;
        }
        return found;
    }

private:
    std::vector<Placement> m_Placements;
    std::vector<PlainCandidate> m_All;
};

// The searches against the plain loop, timed one after the other in every iteration so that a
// neighbour's load (this machine's processors are shared) lands on both. A side is hundreds of
// microseconds, so one pass of each sits between two reads of the thread clock.
void BM_SearchesVsPlain(benchmark::State& state)
{
    TargetWorld world;
    if (world.GetActiveCount() != static_cast<std::size_t>(kCharacters))
        state.SkipWithError("the characters did not join the game");
    const PlainWorld plain;
    int found = 0, plainFound = 0;
    KeystoneBench::MeasurePair(
        state, [&] { benchmark::DoNotOptimize(found = world.SearchAll()); },
        [&] { benchmark::DoNotOptimize(plainFound = plain.SearchAll()); });
    if (found == 0)
        state.SkipWithError("the searches found nothing");
    state.counters[KeystoneBench::kOursWork] = double(found); // targets found by one pass
    state.counters[KeystoneBench::kBaselineWork] = double(plainFound);
    state.SetItemsProcessed(state.iterations() * kCharacters);
}

BENCHMARK(BM_CharacterSearches)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_SearchesVsPlain)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"300 cone and aim searches / plain loop", "BM_SearchesVsPlain", "ratio", 4.0}},
         .frames = {{"300 cone and 300 aim searches", "BM_CharacterSearches", kSearchLimitMs}}});
}
