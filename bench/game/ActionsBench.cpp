// The character action state of 300 characters per frame (4 players, 6 bosses and 290
// creatures; each walking or standing, and shooting or swinging in turns): selection every think
// period (every frame for players), stepping, factor folding. The same state with every type on
// its default step (BM_ActionsState) against the same selection, mask, pool and factor work as a
// plain loop over flat arrays (directions normalised, steps through a table by type), the two
// timed one after the other in every iteration; the implementations' own calls into the
// animation system come on top of both and are in the frame budget of the full update. With the
// start scripts through Lua: the idle is not "Continuous", so it restarts at each selection with
// its two script calls (the action effect and the action's "Script"); the same 4 players and 6
// bosses, the other 290 of a player creature type (their idles run the scripts as the bosses'
// do). The melee sweep over 1000 registered actors against a plain loop doing the same cone,
// reach and side tests over the same actors, the two timed one after the other in every
// iteration too.
//
// Limits: the state within 2x the plain loop; the full update 0.5 ms a frame (3 % of 16.7 ms) on
// one core; with the Lua scripts 1 ms; the sweep within 2x its plain loop.
#include "bench/support/BenchEngine.h"
#include "bench/support/BenchModels.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/ResourceManager.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManager.h"
#include "engine/script/ScriptManagerLUA.h"
#include "game/actors/Character.h"
#include "game/combat/ActionData.h"
#include "game/combat/actions/ActionTables.h"
#include "game/combat/actions/Implementations.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

constexpr int kCharacters = 300;
constexpr int kSweepActors = 1000;
constexpr float kFrame = 1.0f / 60.0f;

// The characters' model: the tests' skinned chain with its two animations, loaded before the
// measure (characters take only skinned models, and the selection stops everything for a
// character without one), so the actions' animation calls play animations.
struct Def
{
    int32_t type;
    int32_t priority;
    uint64_t couples;
    float cooldown;
};

uint64_t Bits(std::initializer_list<int32_t> types)
{
    uint64_t mask = 0;
    for (int32_t t : types)
        mask |= uint64_t(1) << t;
    return mask;
}

// Idle, walk, shoot and swing: the idle goes with everything, the walk with the weapons.
const Def kDefs[] = {
    {ACTION_IDLE, 0, Bits({1, 6, 7}), 0.0f},
    {ACTION_MOVE, 2, Bits({0, 6, 7}), 0.0f},
    {ACTION_SHOOT, 5, Bits({0, 1}), 0.3f},
    {ACTION_MELEE, 4, Bits({0, 1}), 0.3f},
};

// A few frames of each: walk or stand, then shoot or swing.
void Steer(CharacterActions& actions, int frame, int i)
{
    const int phase = (frame / 20 + i) % 4;
    if ((phase & 1) != 0)
    {
        actions.moveDirection = Vector2{std::sin(float(frame) * 0.05f + float(i)), 0.7f};
        actions.Request(ACTION_MOVE);
    }
    else
    {
        actions.moveDirection = Vector2{};
    }
    if ((frame + i) % 15 == 0)
        actions.Request((phase & 2) != 0 ? ACTION_SHOOT : ACTION_MELEE);
}

class ActionsWorld
{
public:
    // defaultSteps: every type takes the default step alone (the state's own work, what the
    // plain loop does), instead of its implementation with its animation calls.
    explicit ActionsWorld(bool lua, bool defaultSteps = false)
    {
        if (defaultSteps)
        {
            for (int32_t t = 0; t < Actions::kActionTypeCount; ++t)
            {
                Actions::SetImplementation(1, t, &Actions::NoAction);
                Actions::SetImplementation(2, t, &Actions::NoAction);
            }
        }
        SetLogThreshold(kLogError);
        m_Engine = std::make_unique<KeystoneBench::BenchEngine>("actions");
        Plugins* root = m_Engine->Root();
        if (lua)
        {
            CreatePlugin<ScriptManager>(root);
            CreatePlugin<ScriptKernel>(root);
            m_Scripts = CreatePlugin<ScriptManagerLUA>(root);
        }
        m_Game = CreatePlugin<Game>(root);
        CreatePlugin<NetworkManager>(root);
        m_Actions = CreatePlugin<Actions::ActionsManager>(root);
        CreatePlugin<Character>(root);
        SkinModelManager* skins = KeystoneBench::AddChainModel(root, m_Engine->BaseFolder(), "Body");
        m_Engine->Start();
        Game::SetFixedFrameSeconds(kFrame);
        m_Game->SetState(Game::GS_GAME);
        m_Game->SetPaused(false); // the start left the menu paused
        Resource* body = KeystoneBench::WaitForModel(root, skins, "Body");
        m_Body = body;
        for (int32_t creature : {5, 28, 96})
        {
            m_Actions->RegisterModel(creature);
            for (const Def& def : kDefs)
            {
                Actions::ActionData* data = m_Actions->RegisterAction(def.type, creature);
                data->Set("Priority", SValue::FromInt(def.priority));
                data->Set("Cooldown", SValue::FromFloat(def.cooldown));
                data->SetCouplesFlags(uint32_t(def.couples >> 32), uint32_t(def.couples));
                data->SetParam(0, 0.2f);
                data->AddAnimation(def.type == ACTION_MOVE ? 1 : 0); // the model's "bend" and "lift"
                if (lua && def.type == ACTION_IDLE)
                    data->Set("Script", SValue::FromString("idles = idles + 1"));
            }
        }
        m_Actions->SortActions();
        m_Actions->Initialize();
        if (lua)
        {
            m_Scripts->RunNow("idles = 0\neffects = 0\n"
                              "function LoadCreatureModel(t, v) end\n"
                              "function LaunchActionFX(t, b, k, d) effects = effects + 1 end\n"
                              "function StopActionFX(t, k, f) end\n",
                              nullptr);
        }
        for (int i = 0; i < kCharacters; ++i)
        {
            auto* c = static_cast<Character*>(CreateByClassKey("Character"));
            c->SetName(Format("C%d", i));
            // With the scripts the creatures are of a player kind: their idles run the scripts
            // whether their model has loaded or not.
            const int32_t type = i < 4 ? 96 : i < 10 ? 28 : lua ? 96 : 5;
            c->SetCreatureType(type);
            c->Set("Model", SValue::FromObject(body));
            c->GetActions().SetOwner(c);
            m_Characters.push_back(c);
        }
    }

    ~ActionsWorld()
    {
        Actions::ResetImplementations();
        for (Character* c : m_Characters)
            c->Delete();
        Game::SetFixedFrameSeconds(0.0f);
        m_Engine.reset();
    }

    void Steer(int frame)
    {
        for (int i = 0; i < kCharacters; ++i)
            ::Steer(m_Characters[i]->GetActions(), frame, i);
    }

    void Frame(int frame)
    {
        Steer(frame);
        Update();
    }

    void Update()
    {
        // Walked as the scene walks its objects: the first line of the one four ahead asked for,
        // and the one two ahead asked for what its update reads.
        for (int i = 0; i < kCharacters; ++i)
        {
            if (i + 4 < kCharacters)
                __builtin_prefetch(m_Characters[i + 4]);
            if (i + 2 < kCharacters)
                m_Characters[i + 2]->PrefetchForUpdate();
            Character* c = m_Characters[i];
            c->GetActions().Update(kFrame, i < 4);
        }
    }

    int RunningCount() const
    {
        int count = 0;
        for (Character* c : m_Characters)
            count += std::popcount(c->GetActions().GetRunningMask());
        return count;
    }
    // The characters' model.
    Resource* GetBody() const { return m_Body; }
    // The fewer of the two script calls of the idle's start: its "Script" and its action effect.
    int ScriptCalls() const
    {
        if (m_Scripts == nullptr)
            return 0;
        return std::min(m_Scripts->Eval("idles", nullptr).ToInt(),
                        m_Scripts->Eval("effects", nullptr).ToInt());
    }

private:
    std::unique_ptr<KeystoneBench::BenchEngine> m_Engine;
    Game* m_Game = nullptr;
    Actions::ActionsManager* m_Actions = nullptr;
    ScriptManagerLUA* m_Scripts = nullptr;
    std::vector<Character*> m_Characters;
    Resource* m_Body = nullptr;
};

// Runs the frames before the measure: every character has selected, stepped and ended actions.
void WarmUp(ActionsWorld& world, int& frame)
{
    for (int i = 0; i < 60; ++i)
        world.Frame(++frame);
}

// One measured frame: the requests of the frame are made outside the measure, as the plain
// loop's are; the seconds of the update on the thread's clock.
double TimedFrame(ActionsWorld& world, int& frame)
{
    world.Steer(++frame);
    const double start = KeystoneBench::ThreadSeconds();
    world.Update();
    return KeystoneBench::ThreadSeconds() - start;
}

void RunActions(benchmark::State& state, bool lua)
{
    ActionsWorld world(lua);
    int frame = 0;
    WarmUp(world, frame);
    if (world.GetBody() == nullptr || !world.GetBody()->IsLoaded())
        state.SkipWithError("the characters' skinned model did not load");
    else if (world.RunningCount() == 0)
        state.SkipWithError("the characters run no actions");
    KeystoneBench::FrameTimes frames;
    for (auto _ : state)
    {
        const double spent = TimedFrame(world, frame);
        state.SetIterationTime(spent);
        frames.Add(spent);
    }
    frames.Report(state);
    if (lua && world.ScriptCalls() == 0)
        state.SkipWithError("the idle's two scripts did not both run");
    state.SetItemsProcessed(state.iterations() * kCharacters);
}

void BM_ActionsUpdate(benchmark::State& state)
{
    RunActions(state, false);
}

void BM_ActionsUpdateWithLua(benchmark::State& state)
{
    RunActions(state, true);
}

// ---------------------------------------------------------------------------------------
// The plain loop: the same selection, stepping and factor folding over flat arrays.

struct PlainEntry
{
    int32_t type = -1;
    int32_t state = 0;
    float elapsed = 0.0f;
};

struct PlainCharacter
{
    Vector2 move{0.0f, 0.0f};
    Vector2 facing{0.0f, -1.0f};
    PlainEntry entries[6];
    int32_t count = 0;
    uint64_t running = 0;
    uint64_t requests = 0;
    uint64_t cooldown = 0;
    uint64_t banned = 0;
    float think = 0.0f;
    float factors[3] = {1.0f, 1.0f, 1.0f};
};

struct PlainDef
{
    int32_t type;
    int32_t priority;
    uint64_t couples;
    float cooldown;
    float factors[3];
};

// The default state transitions, reached through a table by type as the action state reaches
// each type's step.
void PlainDefaultStep(PlainEntry& e, const PlainDef& def)
{
    if (e.state == 0)
    {
        e.elapsed = 0.0f;
        e.state = 20;
    }
    else if (e.state == 20)
    {
        e.elapsed = 0.0f;
        e.state = def.cooldown > 0.0f ? 50 : 40;
    }
    else if (e.state == 40)
        e.state = 60;
    else if (e.state == 50 && e.elapsed > def.cooldown)
        e.state = 60;
}

using PlainStepFunction = void (*)(PlainEntry& e, const PlainDef& def);
PlainStepFunction g_PlainSteps[64] = {};

// The move direction and facing, normalised every frame as the action state does.
void PlainNormalise(Vector2& v)
{
    const float lengthSquared = v.x * v.x + v.y * v.y;
    if (lengthSquared > 0.01f)
    {
        const float inverse = 1.0f / std::sqrt(lengthSquared);
        v.x *= inverse;
        v.y *= inverse;
    }
}

void PlainStep(PlainCharacter& c, const PlainDef* defs, float dt)
{
    c.factors[0] = c.factors[1] = c.factors[2] = 1.0f;
    c.running = c.cooldown = c.banned = 0;
    int32_t kept = 0;
    for (int32_t i = 0; i < c.count; ++i)
    {
        PlainEntry& e = c.entries[i];
        const PlainDef& def = defs[e.type == ACTION_IDLE    ? 0
                                   : e.type == ACTION_MOVE  ? 1
                                   : e.type == ACTION_SHOOT ? 2
                                                            : 3];
        e.elapsed += dt;
        if (e.state < 40 && e.type == ACTION_SHOOT)
            c.banned |= 0x60;
        else if (e.state < 40 && e.type == ACTION_MELEE)
            c.banned |= 0xa0;
        g_PlainSteps[e.type](e, def);
        const uint64_t b = uint64_t(1) << e.type;
        if (e.state >= 60)
            continue;
        if (e.state == 50)
            c.cooldown |= b;
        else
        {
            c.running |= b;
            c.factors[0] = std::min(c.factors[0], def.factors[0]);
            c.factors[1] *= def.factors[1];
            c.factors[2] *= def.factors[2];
        }
        c.entries[kept++] = e;
    }
    c.count = kept;
}

void PlainSelect(PlainCharacter& c, const PlainDef* sorted, int32_t defCount, float dt)
{
    uint64_t requests = (c.requests | 1) & ~c.banned;
    int32_t current = -1;
    int32_t best = -1;
    for (int32_t i = 0; i < c.count; ++i)
    {
        const PlainEntry& e = c.entries[i];
        if (e.state >= 40)
            continue;
        for (int32_t d = 0; d < defCount; ++d)
        {
            if (sorted[d].type == e.type && sorted[d].priority > best)
            {
                best = sorted[d].priority;
                current = e.type;
            }
        }
    }
    uint64_t admitted = 0;
    uint64_t claimed = 0;
    uint64_t considered = 0;
    for (int32_t d = 0; d < defCount; ++d)
    {
        const PlainDef& def = sorted[d];
        const uint64_t b = uint64_t(1) << def.type;
        if (claimed == 0)
        {
            considered |= b;
            if (def.type == current)
            {
                admitted |= def.couples | b;
                claimed = b;
                requests |= b;
            }
            else
            {
                if ((requests & b) == 0 || (c.cooldown & b) != 0)
                    continue;
                admitted |= def.couples | b;
                claimed = b;
            }
        }
        if (((requests | c.running) & b) != 0 && (admitted & b) != 0)
        {
            claimed |= b;
            admitted = (admitted & def.couples) | considered | b;
            considered |= b;
        }
    }
    const uint64_t running = c.running;
    for (int32_t t = 0; t < 64 && ((running | claimed) >> t) != 0; ++t)
    {
        const uint64_t b = uint64_t(1) << t;
        if ((running & b) != 0 && (admitted & b) == 0)
        {
            for (int32_t i = 0; i < c.count; ++i)
            {
                if (c.entries[i].type == t)
                {
                    c.entries[i].state = 40;
                    c.running &= ~b;
                    break;
                }
            }
        }
        else if ((running & b) == 0 && (admitted & b) != 0 && (requests & b) != 0 && (c.cooldown & b) == 0 &&
                 c.count < 6)
        {
            c.entries[c.count++] = PlainEntry{t, 0, 0.0f};
            c.running |= b;
        }
    }
    c.requests = 0;
    PlainStep(c, sorted, dt);
}

class PlainWorld
{
public:
    PlainWorld() : m_Items(kCharacters)
    {
        for (PlainStepFunction& step : g_PlainSteps)
            step = &PlainDefaultStep;
    }

    // The same requests as Steer makes on the action state.
    void Steer(int frame)
    {
        for (int i = 0; i < kCharacters; ++i)
        {
            PlainCharacter& c = m_Items[i];
            const int phase = (frame / 20 + i) % 4;
            if ((phase & 1) != 0)
            {
                c.move = Vector2{std::sin(float(frame) * 0.05f + float(i)), 0.7f};
                c.requests |= uint64_t(1) << ACTION_MOVE;
            }
            else
            {
                c.move = Vector2{};
            }
            if ((frame + i) % 15 == 0)
                c.requests |= uint64_t(1) << ((phase & 2) != 0 ? ACTION_SHOOT : ACTION_MELEE);
        }
    }

    void Update()
    {
        for (int i = 0; i < kCharacters; ++i)
        {
            PlainCharacter& c = m_Items[i];
            PlainNormalise(c.facing);
            PlainNormalise(c.move);
            c.think -= kFrame;
            if (c.think > 0.0f && c.count > 0)
            {
                PlainStep(c, kSorted, kFrame);
                continue;
            }
            c.think = i < 4 ? 0.0f : 0.125f;
            PlainSelect(c, kSorted, 4, kFrame);
        }
        benchmark::DoNotOptimize(m_Items.data());
    }

    // As TimedFrame.
    double TimedFrame(int& frame)
    {
        Steer(++frame);
        const double start = KeystoneBench::ThreadSeconds();
        Update();
        return KeystoneBench::ThreadSeconds() - start;
    }

private:
    static constexpr PlainDef kSorted[] = {
        {ACTION_SHOOT, 5, (1u << 0) | (1u << 1), 0.3f, {1.0f, 1.0f, 1.0f}},
        {ACTION_MELEE, 4, (1u << 0) | (1u << 1), 0.3f, {1.0f, 1.0f, 1.0f}},
        {ACTION_MOVE, 2, (1u << 0) | (1u << 6) | (1u << 7), 0.0f, {1.0f, 1.0f, 1.0f}},
        {ACTION_IDLE, 0, (1u << 1) | (1u << 6) | (1u << 7), 0.0f, {1.0f, 1.0f, 1.0f}},
    };
    std::vector<PlainCharacter> m_Items;
};

// The state alone (selection, masks, pools, default steps and factors) against the plain loop,
// the two timed one after the other in every iteration so that both see the same machine.
void BM_ActionsState(benchmark::State& state)
{
    ActionsWorld world(false, true);
    PlainWorld plain;
    int frame = 0;
    int plainFrame = 0;
    WarmUp(world, frame);
    for (int i = 0; i < 60; ++i)
        plain.TimedFrame(plainFrame);
    if (world.RunningCount() == 0)
        state.SkipWithError("the characters run no actions");
    KeystoneBench::MeasurePair(
        state, [&] { return TimedFrame(world, frame); }, [&] { return plain.TimedFrame(plainFrame); });
    state.SetItemsProcessed(state.iterations() * kCharacters);
}

// ---------------------------------------------------------------------------------------
// The melee sweep over 1000 actors.

class SweepWorld
{
public:
    SweepWorld()
    {
        SetLogThreshold(kLogError);
        m_Engine = std::make_unique<KeystoneBench::BenchEngine>("sweep");
        Plugins* root = m_Engine->Root();
        CreatePlugin<Game>(root);
        CreatePlugin<NetworkManager>(root);
        m_Actions = CreatePlugin<Actions::ActionsManager>(root);
        CreatePlugin<Character>(root);
        m_Engine->Start();
        Map::ClearRegistry();
        m_Actions->RegisterModel(5);
        Actions::ActionData* swing = m_Actions->RegisterAction(ACTION_MELEE, 5);
        swing->SetParam(0, 0.2f);
        swing->SetParam(2, 45.0f);
        m_Actions->SortActions();
        m_Actions->Initialize();
        m_Attacker = MakeCharacter(0, Vector3{}, 1);
        for (int i = 0; i < kSweepActors; ++i)
        {
            // Friends all around: every one is tested, none is hurt, so every iteration is alike.
            const float a = float(i) * 0.37f;
            const float r = 0.5f + float(i % 50) * 0.1f;
            targets.push_back(MakeCharacter(i + 2, Vector3{std::sin(a) * r, 0.0f, std::cos(a) * r}, 0));
        }
    }

    ~SweepWorld()
    {
        Map::ClearRegistry();
        for (Character* c : m_Characters)
            c->Delete();
        m_Engine.reset();
    }

    void Sweep()
    {
        ActionInstance instance;
        instance.data = m_Actions->GetActionAt(5, ACTION_MELEE);
        instance.state = 21;
        instance.elapsed = 1.0f;
        instance.duration = 0.5f;
        Actions::MeleeAction(m_Attacker->GetActions(), instance);
    }

    // The same actors the sweep tests, in registry order.
    std::vector<Character*> targets;

private:
    Character* MakeCharacter(int32_t id, const Vector3& pos, int32_t team)
    {
        auto* c = static_cast<Character*>(CreateByClassKey("Character"));
        c->SetCreatureType(5);
        c->SetPosValue(pos);
        c->Set("TeamID", SValue::FromInt(0));
        c->Set("NetworkID", SValue::FromInt(id + 1));
        c->GetActions().SetOwner(c);
        Map::RegisterGameActor(c);
        m_Characters.push_back(c);
        (void)team;
        return c;
    }

    std::unique_ptr<KeystoneBench::BenchEngine> m_Engine;
    Actions::ActionsManager* m_Actions = nullptr;
    Character* m_Attacker = nullptr;
    std::vector<Character*> m_Characters;
};

// The sweep against the plain loop, timed one after the other in every iteration so that a
// neighbour's load (this machine's processors are shared) lands on both. A sweep is a few
// microseconds: each side runs a batch of kSweepBatch sweeps between two reads of the thread
// clock, whose own cost (a system call) must not weigh on it. Each side counts the actors it
// went over.
constexpr int kSweepBatch = 20;

void BM_MeleeSweepVsPlain(benchmark::State& state)
{
    SweepWorld world;
    const float limit = std::tan(45.0f * 0.017453292f);
    // The attacker stands at the origin facing +z, 0.5 wide, with a reach of 2 (its defaults).
    const float own = 0.25f;
    const float meleeRange = 2.0f;
    double swept = 0.0, plainSwept = 0.0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            for (int n = 0; n < kSweepBatch; ++n)
                world.Sweep();
            swept += double(kSweepBatch) * double(world.targets.size());
        },
        [&]
        {
            for (int n = 0; n < kSweepBatch; ++n)
            {
                int struck = 0;
                for (const Character* victim : world.targets)
                {
                    // The same actors, read where they are kept, with the same tests in the same
                    // order: the cone, the reach, the side.
                    const Vector3& p = victim->GetPos();
                    const float forward = p.z;
                    const float lateral = p.x;
                    if (!(forward > 0.0f && std::fabs(lateral) < limit * forward))
                        continue;
                    const float theirs = victim->GetCharSize().x * 0.5f;
                    const float reach = std::max(theirs + own, theirs + meleeRange) + 0.2f;
                    if (!(p.x * p.x + p.z * p.z < reach * reach))
                        continue;
                    if (victim->IsDead() || victim->GetTeamID() == 0)
                        continue;
                    ++struck;
                }
                benchmark::DoNotOptimize(struck);
                plainSwept += double(world.targets.size());
            }
        });
    const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters[KeystoneBench::kOursWork] = swept / iterations;
    state.counters[KeystoneBench::kBaselineWork] = plainSwept / iterations;
    state.SetItemsProcessed(state.iterations() * kSweepBatch * kSweepActors);
}

// ---------------------------------------------------------------------------------------
// The 300 characters beside 100 burning or bleeding ones and 10 players carrying turrets, within
// the same budget.

class AfflictedWorld
{
public:
    AfflictedWorld() : m_World(false)
    {
        Actions::ActionsManager* manager = Actions::ActionsManager::Get();
        for (int32_t type : {ACTION_BLEEDING, ACTION_BODY_HEAT})
        {
            Actions::ActionData* data = manager->RegisterAction(type, 5);
            data->Set("Priority", SValue::FromInt(1));
            data->SetCouplesFlags(0, uint32_t(Bits({0, 1, 6, 7, 17, 18})));
            data->SetParam(0, 1e9f); // bleeds for ever
        }
        Actions::ActionData* carry = manager->RegisterAction(ACTION_CARRY, 96);
        carry->Set("Priority", SValue::FromInt(6));
        carry->SetCouplesFlags(0, uint32_t(Bits({0, 1, 7})));
        manager->SortActions();
        Resource* body = m_World.GetBody();
        for (int i = 0; i < 110; ++i)
        {
            auto* c = static_cast<Character*>(CreateByClassKey("Character"));
            c->SetName(Format("A%d", i));
            c->SetCreatureType(i < 100 ? 5 : 96);
            c->Set("Model", SValue::FromObject(body));
            c->Set("Health", SValue::FromFloat(1e9f));
            c->Set("BodyHeat", SValue::FromFloat(100.0f));
            c->Set("DamageTypeFactors", SValue::FromFloat(1.0f), 1);
            c->Set("DamageTypeFactors", SValue::FromFloat(1.0f), 5);
            c->ApplyCreatureValues();
            c->GetActions().SetOwner(c);
            if (i >= 100)
                c->GetActions().Run(ACTION_CARRY, 22, 1);
            else if (i % 2 == 0)
            {
                c->SetBodyHeat(190.0f); // burning, and staying so (no recovery)
                c->GetActions().Run(ACTION_BODY_HEAT, 0.001, 1);
            }
            else
            {
                ActionParam bleed;
                bleed.SetFloat(0, 0.001f);
                c->GetActions().Request(ACTION_BLEEDING, &bleed);
            }
            m_Extra.push_back(c);
        }
    }
    ~AfflictedWorld()
    {
        for (Character* c : m_Extra)
            c->Delete();
    }
    void Steer(int frame) { m_World.Steer(frame); }
    void Update()
    {
        m_World.Update();
        for (Character* c : m_Extra)
            c->GetActions().Update(kFrame, false);
    }
    int AfflictedCount() const
    {
        int count = 0;
        for (Character* c : m_Extra)
        {
            const CharacterActions& a = c->GetActions();
            const bool busy =
                a.IsRunning(ACTION_BODY_HEAT) || a.IsRunning(ACTION_BLEEDING) || a.IsRunning(ACTION_CARRY);
            count += busy ? 1 : 0;
        }
        return count;
    }

private:
    ActionsWorld m_World;
    std::vector<Character*> m_Extra;
};

void BM_ActionsUpdateAfflicted(benchmark::State& state)
{
    AfflictedWorld world;
    int frame = 0;
    for (int i = 0; i < 60; ++i)
    {
        world.Steer(++frame);
        world.Update();
    }
    if (world.AfflictedCount() < 110)
        state.SkipWithError(
            Format("%d of the 110 afflicted characters and carriers run", world.AfflictedCount()));
    KeystoneBench::FrameTimes frames;
    for (auto _ : state)
    {
        world.Steer(++frame);
        const double start = KeystoneBench::ThreadSeconds();
        world.Update();
        const double spent = KeystoneBench::ThreadSeconds() - start;
        state.SetIterationTime(spent);
        frames.Add(spent);
    }
    frames.Report(state);
    state.SetItemsProcessed(state.iterations() * (kCharacters + 110));
}

BENCHMARK(BM_ActionsUpdate)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_ActionsState)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_ActionsUpdateWithLua)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_MeleeSweepVsPlain)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_ActionsUpdateAfflicted)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"action state of 300 characters / plain loop, timed side by side", "BM_ActionsState",
                       "ratio", 2.0},
                      {"melee sweep over 1000 actors / plain loop", "BM_MeleeSweepVsPlain", "ratio", 2.0}},
         .frames = {{"action state of 300 characters", "BM_ActionsUpdate", 0.5},
                    {"action state of 300 characters with the idle scripts in Lua", "BM_ActionsUpdateWithLua", 1.0},
                    {"action state of 300 characters, 100 burning or bleeding and 10 carriers",
                     "BM_ActionsUpdateAfflicted", 0.5}}});
}
