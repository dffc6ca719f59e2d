// The AI state the host sends every half second: 200 controllers, each with a computed path, an
// actor target and a top behaviour of six replicated words, built into their records (the
// sender's work on the path task), then applied to the same controllers as a client applies
// them: positions, the idle paths' cells found unchanged (no search), targets looked up by
// network id, the behaviour's words read back. Against each step, a plain loop over the same
// fields in plain records, writing and reading the same byte layout, its actors found through a
// hash map; both timed one after the other in every iteration.
//
// Limits: each step within 2 times its plain loop; building at most 0.2 ms, applying 0.3 ms.
#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/ai/AIController.h"
#include "game/ai/AIManager.h"
#include "game/ai/AIState.h"
#include "game/ai/NavGrid.h"
#include "game/ai/behaviors/Behavior.h"
#include "game/flow/Game.h"

using namespace Keystone;

namespace
{

// The count fixes the layout on both sides: 20 columns by 10 rows, 3 units apart, so x runs from
// -30 to 27 and z from -15 to 12.
constexpr int kControllers = 200;
constexpr uint32_t kWords = 6;
// Spread over 200 controllers, 0.2 ms leaves 1 microsecond for each record built, and the 0.3 ms
// below leaves 1.5 for each one applied.
constexpr double kBuildLimitMs = 0.2;
constexpr double kApplyLimitMs = 0.3;

// A behaviour replicating six words every time it is asked (the most a record carries).
class SixWordBehavior : public IBehavior
{
public:
    explicit SixWordBehavior(AIController* owner) : IBehavior(owner, "Goto") {}
    // Appends without clearing, so whatever the caller already put in the vector stays in front of
    // the six words.
    void WriteState(std::vector<uint32_t>& out) override { out.insert(out.end(), words, words + kWords); }
    void ReadState(const std::vector<uint32_t>& in) override
    {
        // A shorter list leaves the old words whole instead of half overwritten; words past the
        // sixth are ignored.
        if (in.size() >= kWords)
            std::memcpy(words, in.data(), sizeof(words));
    }
    static IBehavior* Make(AIController* owner) { return new SixWordBehavior(owner); }
    uint32_t words[kWords] = {1, 2, 3, 4, 5, 6};
};

// Real controllers in a running game world. They are lent pointers to path records owned here, and
// the "Goto" factory is replaced for the object's lifetime; the destructor takes back both.
class StateWorld
{
public:
    StateWorld() : m_World("aistate")
    {
        PhysicManagerBullet* physics = m_World.AddPhysics();
        m_World.AddGame();
        CreatePlugin<AIManager>(m_World.Root());
        CreatePlugin<Character>(m_World.Root());
        m_World.AddEffects();
        m_World.AddMap();
        m_World.Start();
        physics->SetEnabledCB(SValue::FromBool(false), 0);
        m_World.EnterGame(0.0f);
        // The old factory is saved for the destructor, and the swap comes before the
        // PushBehavior("Goto") calls below, so that the name stands for the six-word behaviour by
        // then.
        m_OldFactory = GetBehaviorFactory("Goto");
        SetBehaviorFactory("Goto", &SixWordBehavior::Make);
        Scene* scene = m_World.MainScene();
        for (int i = 0; i < kControllers; ++i)
        {
            auto* c = static_cast<Character*>(CreateByClassKey("Character"));
            c->SetName(Format("W%d", i));
            c->SetCreatureType(5);
            c->SetPosValue(Vector3{float(i % 20) * 3.0f - 30.0f, 0.0f, float(i / 20) * 3.0f - 15.0f});
            scene->AddObject(c);
            m_Characters.push_back(c);
        }
        m_World.Scenes()->Update();
        // Sized once, before any address is taken: the controllers keep pointers to these
        // elements, and a later growth would move them.
        m_Paths.resize(m_Characters.size());
        for (std::size_t i = 0; i < m_Characters.size(); ++i)
        {
            AIController* controller = m_Characters[i]->GetAIController();
            // A character without a controller is passed over here, which leaves m_Controllers
            // short of 200 and makes Ready() return false.
            if (controller == nullptr)
                continue;
            PathRecord& path = m_Paths[i];
            path.finished = false;
            path.failed = false;
            path.length = 12.0f;
            path.start = m_Characters[i]->GetGroundPos();
            // The path is filled in by hand, not searched for. PlainState uses the same offsets of
            // +10 and -7 for its end cell, so both sides carry comparable cells.
            path.end = Vector2{path.start.x + 10.0f, path.start.y - 7.0f};
            controller->SetPath(&path);
            controller->PushBehavior("Goto");
            // Targets form a ring: character 0 aims at 1, and 199 wraps round to 0, so each one
            // has a target other than itself.
            controller->SetTargetActor(m_Characters[(i + 1) % m_Characters.size()], AITarget::KIND_ACTOR);
            m_Controllers.push_back(controller);
        }
    }
    ~StateWorld()
    {
        // Members are destroyed in reverse order, so m_Paths goes before m_World. Without this,
        // controllers still alive in the world would point at freed records.
        for (AIController* controller : m_Controllers)
            controller->SetPath(nullptr);
        // The factory is registered by name outside this object. Left in place, the next
        // StateWorld would save the six-word factory as the old one.
        SetBehaviorFactory("Goto", m_OldFactory);
    }

    bool Ready() const
    {
        if (m_Controllers.size() != static_cast<std::size_t>(kControllers))
            return false;
        // Targets travel as network ids, so a character without a positive id could not be found
        // again when the records are applied.
        for (Character* c : m_Characters)
            if (c->GetNetworkID() <= 0)
                return false;
        return true;
    }
    std::vector<uint8_t> Build() const { return AIState::Write(m_Controllers); }
    uint32_t Apply(const std::vector<uint8_t>& records) const
    {
        return AIState::Apply(records.data(), records.size(), 1000).applied;
    }
    // Path searches the application started (none: every path is the one held).
    bool PathsUntouched() const
    {
        for (const PathRecord& path : m_Paths)
            if (path.requestTime != 0)
                return false;
        return true;
    }

private:
    KeystoneBench::BenchGameWorld m_World;
    std::vector<Character*> m_Characters;
    std::vector<AIController*> m_Controllers;
    std::vector<PathRecord> m_Paths;
    BehaviorFactory m_OldFactory = nullptr;
};

// The plain side: the same fields in flat records, the same byte layout.
struct PlainRecord
{
    uint32_t id = 0;
    float x = 0.0f;
    float z = 0.0f;
    uint32_t flags = 0;
    uint32_t startCell = 0;
    uint32_t endCell = 0;
    uint32_t targetID = 0;
    int32_t behavior = 0;
    uint32_t words[kWords] = {};
};

// The map holds pointers into m_Records, so the vector must not grow after construction, and a
// copied PlainState would still point at the original's records.
class PlainState
{
public:
    PlainState()
    {
        for (int i = 0; i < kControllers; ++i)
        {
            PlainRecord r;
            // Ids run from 1 to 200, which leaves 0 free to mean no target in Apply.
            r.id = uint32_t(i + 1);
            r.x = float(i % 20) * 3.0f - 30.0f;
            r.z = float(i / 20) * 3.0f - 15.0f;
            r.flags = 1u | AIState::kTargetDataFlag | AIState::kPathFlag;
            r.startCell = uint32_t(NavGrid::CellIndexAt(r.x, r.z));
            r.endCell = uint32_t(NavGrid::CellIndexAt(r.x + 10.0f, r.z - 7.0f));
            r.targetID = uint32_t((i + 1) % kControllers + 1);
            r.behavior = 2;
            for (uint32_t w = 0; w < kWords; ++w)
                r.words[w] = w + 1;
            m_Records.push_back(r);
        }
        // A second loop, because push_back may move the records while the vector grows; addresses
        // are stable only once all 200 are in.
        for (PlainRecord& r : m_Records)
            m_ByID.emplace(r.id, &r);
    }

    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> out;
        // Two bytes of count, then 52 bytes a record (27 of fixed fields, 1 of word count, 24 of
        // words): 10,402 bytes for 200 records.
        Put(out, uint32_t(m_Records.size()), 2);
        for (const PlainRecord& r : m_Records)
        {
            Put(out, r.id, 4);
            // Two 12-bit coordinates share three bytes, x in the low half and z in the high: 0x123
            // and 0x456 become 0x456123. A quantised x above 0xFFF would spill into z.
            Put(out, AIState::Quantise(r.x) | (AIState::Quantise(r.z) << 12), 3);
            Put(out, r.flags, 4);
            Put(out, r.startCell, 4);
            Put(out, r.endCell, 4);
            Put(out, r.targetID, 4);
            Put(out, uint32_t(r.behavior), 4);
            Put(out, kWords, 1);
            // Words go out last first, 6 down to 1, and Apply fills its array from the end to
            // match. The test comes before the decrement, so the unsigned counter stops after
            // index 0.
            for (uint32_t w = kWords; w-- > 0;)
                Put(out, r.words[w], 4);
        }
        return out;
    }

    uint32_t Apply(const std::vector<uint8_t>& in)
    {
        std::size_t at = 0;
        const uint32_t count = Take(in, at, 2);
        uint32_t applied = 0;
        for (uint32_t i = 0; i < count && at < in.size(); ++i)
        {
            const uint32_t id = Take(in, at, 4);
            const uint32_t point = Take(in, at, 3);
            const uint32_t flags = Take(in, at, 4);
            const uint32_t start = Take(in, at, 4);
            const uint32_t end = Take(in, at, 4);
            const uint32_t target = Take(in, at, 4);
            const uint32_t behavior = Take(in, at, 4);
            const uint32_t wordCount = Take(in, at, 1);
            uint32_t words[kWords] = {};
            for (uint32_t w = 0; w < wordCount && w < kWords; ++w)
                words[wordCount - 1 - w] = Take(in, at, 4);
            // The lookup waits until the whole record has been read, so skipping an unknown id
            // leaves the cursor at the start of the next record.
            auto found = m_ByID.find(id);
            if (found == m_ByID.end())
                continue;
            PlainRecord& r = *found->second;
            r.x = AIState::Dequantise(point & 0xFFFu);
            r.z = AIState::Dequantise(point >> 12);
            r.flags = flags;
            // Stands for the idle path check: the bytes come from these same records, so the cells
            // match and nothing is stored.
            if (r.startCell != start || r.endCell != end)
            {
                r.startCell = start;
                r.endCell = end;
            }
            // A target missing from the map is stored as 0, an id no record has.
            r.targetID = m_ByID.count(target) != 0 ? target : 0;
            r.behavior = int32_t(behavior);
            std::memcpy(r.words, words, sizeof(words));
            ++applied;
        }
        return applied;
    }

private:
    static void Put(std::vector<uint8_t>& out, uint32_t value, int bytes)
    {
        // Lowest byte first, whatever the machine's byte order: a count of 200 in two bytes is C8
        // 00. Bits above the requested width are dropped.
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    static uint32_t Take(const std::vector<uint8_t>& in, std::size_t& at, int bytes)
    {
        uint32_t value = 0;
        // Reading stops at the end of the input, and bytes not read count as zero.
        for (int i = 0; i < bytes && at < in.size(); ++i)
            value |= uint32_t(in[at++]) << (8 * i);
        return value;
    }

    std::vector<PlainRecord> m_Records;
    std::unordered_map<uint32_t, PlainRecord*> m_ByID;
};

void BM_AIStateBuildVsPlain(benchmark::State& state)
{
    StateWorld world;
    if (!world.Ready())
        state.SkipWithError("the controllers did not stand up");
    const PlainState plain;
    std::size_t ours = 0, baseline = 0;
    // Each run overwrites the size, so the counters hold the bytes of one build, not a sum over
    // iterations. Both sides return a new vector, so both pay for its growth.
    KeystoneBench::MeasurePair(
        state, [&] { benchmark::DoNotOptimize(ours = world.Build().size()); },
        [&] { benchmark::DoNotOptimize(baseline = plain.Build().size()); });
    state.counters[KeystoneBench::kOursWork] = double(ours); // bytes written
    state.counters[KeystoneBench::kBaselineWork] = double(baseline);
}

void BM_AIStateApplyVsPlain(benchmark::State& state)
{
    StateWorld world;
    if (!world.Ready())
        state.SkipWithError("the controllers did not stand up");
    PlainState plain;
    // Both inputs are built once, outside the timing, and the same bytes are applied in every
    // iteration. They describe the state already held, which is why no path should need a search.
    const std::vector<uint8_t> ours = world.Build();
    const std::vector<uint8_t> plainBytes = plain.Build();
    uint32_t applied = 0, plainApplied = 0;
    KeystoneBench::MeasurePair(
        state, [&] { benchmark::DoNotOptimize(applied = world.Apply(ours)); },
        [&] { benchmark::DoNotOptimize(plainApplied = plain.Apply(plainBytes)); });
    // Checked after the timed runs: a search would add work the plain loop has no match for, so
    // the ratio would be meaningless.
    if (!world.PathsUntouched())
        state.SkipWithError("applying searched a path");
    state.counters[KeystoneBench::kOursWork] = double(applied); // records applied
    state.counters[KeystoneBench::kBaselineWork] = double(plainApplied);
}

// Each iteration runs both sides, so its wall time would mix them; manual time reports what the
// benchmark hands over instead.
BENCHMARK(BM_AIStateBuildVsPlain)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_AIStateApplyVsPlain)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    // The entries find their results by benchmark name, so renaming a function means changing the
    // strings here. Budgets are in milliseconds, although the benchmarks print microseconds.
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.budgets = {{"AI state of 200 controllers built", "BM_AIStateBuildVsPlain", kBuildLimitMs},
                     {"AI state of 200 controllers applied", "BM_AIStateApplyVsPlain", kApplyLimitMs}},
         .counters = {{"AI state built / plain loop", "BM_AIStateBuildVsPlain", "ratio", 2.0},
                      {"AI state applied / plain loop", "BM_AIStateApplyVsPlain", "ratio", 2.0}}});
}
