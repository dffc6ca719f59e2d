// One AI frame of 300 creatures with mixed behaviours: wanderers, melee creatures chasing along
// grid paths (running, evading), ranged creatures, kamikazes, ground holders and creatures
// running AI scripts, around four players who walk in circles. The frame is the AI manager's
// update as the game runs it: every controller stepped, think passes every half second, path
// searches as the budget grants them (inline: no renderer) at 30 a second, as a fight asks
// them. Between the AI frames, untimed, the world goes on as the game's frame does: the scene
// (the creatures' actions and moves, on their skinned models) and the physics step, so the
// creatures walk where their controllers send them and strike the players they reach. Beside
// it, a plain loop that steers the same 300 creatures at their nearest player with no
// behaviours at all.
//
// The program fails when no creature moved during the measure, or none attacked (a swing or a
// shot running in some measured frame).
//
// Limits, from what the frame costs with the creatures moving and fighting (a median of
// 0.03-0.05 ms and a 95th percentile of 0.09-0.14 ms on a loaded 8-core machine; the think
// passes and path searches make the worst frames): the median frame at most 0.15 ms and the
// 95th percentile at most 0.4 ms on one core, about three times each.
// The ratio to the plain loop is printed for reading, without a limit: the frame does far more
// than the loop.
#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchModels.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/scene/Entity.h"
#include "engine/scene/EntityTemplate.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "game/actors/Character.h"
#include "game/ai/AIManager.h"
#include "game/ai/NavGrid.h"
#include "game/combat/ActionData.h"
#include "game/combat/EffectEntity.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

constexpr float kFrame = 1.0f / 60.0f;
constexpr double kAIFrameMedianMs = 0.15;
constexpr double kAIFrameP95Ms = 0.4;
constexpr float kPathsPerSecond = 30.0f;
constexpr int kCreatures = 300;
constexpr int kPlayers = 4;

std::string ReadAIScripts()
{
    std::ifstream in(KS_DATA_DIR "/base/scripts/AI.lua");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A grid with walls the chasers path around.
void BuildGrid()
{
    NavGrid::SetScale(1.0f);
    NavGrid::Clear();
    uint8_t* cells = NavGrid::Cells();
    for (int32_t x = 236; x <= 276; x += 8)
        for (int32_t z = 220; z <= 290; ++z)
            cells[z * NavGrid::kSide + x] = z % 23 == 0 ? 0 : 0x80;
}

class AIWorld
{
public:
    AIWorld() : m_World(std::make_unique<KeystoneBench::BenchGameWorld>("ai"))
    {
        Plugins* root = m_World->Root();
        m_Physics = m_World->AddPhysics();
        CreatePlugin<ScriptManagerLUA>(root);
        CreatePlugin<ScriptKernel>(root);
        m_Game = m_World->AddGame();
        m_AI = CreatePlugin<AIManager>(root);
        auto* actions = CreatePlugin<Actions::ActionsManager>(root);
        CreatePlugin<Character>(root);
        SkinModelManager* skins = KeystoneBench::AddChainModel(root, m_World->BaseFolder(), "Body");
        m_World->AddEffects();
        m_World->AddMap();
        m_World->Start();
        m_Manager = m_World->Scenes();
        m_Physics->SetEnabledCB(SValue::FromBool(true), 0);
        m_Body = KeystoneBench::WaitForModel(root, skins, "Body");
        RegisterActions(actions);
        ScriptManager::Get()->RunNow(ReadAIScripts().c_str(), nullptr);
        // The game scripts' creature set-up is not part of this frame.
        ScriptManager::Get()->RunNow("function LoadCreatureModel() end\nfunction SetCreatureValues() end\n"
                                     "function LaunchActionFX() end\nfunction StopActionFX() end",
                                     nullptr);
        m_World->EnterGame(kFrame);
        BuildGrid();
        m_AI->Set("PathUpdatesPerSecond", SValue::FromFloat(kPathsPerSecond));
        m_AI->SetEnabled(true);
        Scene* scene = m_World->MainScene();
        for (int i = 0; i < kPlayers; ++i)
        {
            Character* hero = Add(scene, Format("Hero%d", i), 96 + i, 1);
            m_Game->GetPlayerSlot(i).character = hero;
            m_Players.push_back(hero);
        }
        Place(0.0f);
        SeedRandom(5);
        // Wanderers, melee running, melee evading, ranged, kamikaze, hold ground; every sixth runs a script.
        const int32_t aiTypes[] = {12, 3, 4, 6, 13, 14};
        for (int i = 0; i < kCreatures; ++i)
        {
            Character* c = Add(scene, Format("C%d", i), 5, 0);
            c->Set("NetworkID", SValue::FromInt(1000 + i));
            c->Set("AwarenessRadius", SValue::FromFloat(40.0f));
            c->SetPosValue(
                Vector3{float(Random() % 800) * 0.1f - 40.0f, 0.0f, float(Random() % 800) * 0.1f - 40.0f});
            m_Creatures.push_back(c);
        }
        m_Manager->Update(); // they join: each gets its controller
        for (int i = 0; i < kCreatures; ++i)
        {
            Character* c = m_Creatures[static_cast<std::size_t>(i)];
            if (i % 6 == 5)
            {
                const std::string script =
                    "target closest enemy\n"
                    "while True\n"
                    "  push FollowTarget(2, 6, 3, 1) until Done\n"
                    "  push AttackTarget(6, 1, 2, 30) until Done or TimeRunningIs(2, 99)\n"
                    "  sleep 0.5\n"
                    "end\n";
                c->GetAIController()->PushBehavior("FollowScript", &script);
            }
            else
            {
                c->Set("AIType", SValue::FromInt(aiTypes[i % 6]));
            }
        }
        m_Manager->Update();
    }
    ~AIWorld()
    {
        m_World.reset();
        NavGrid::Clear();
    }

    // The players walk a circle of 20 units around the centre.
    void Place(float t)
    {
        for (int i = 0; i < kPlayers; ++i)
        {
            const float a = t * 0.3f + float(i) * 1.5707964f;
            m_Players[static_cast<std::size_t>(i)]->SetPosValue(
                Vector3{20.0f * std::sin(a), 0.0f, 20.0f * std::cos(a)});
        }
    }
    // The AI frame; answers its seconds. The rest of the game's frame (the scene and the
    // physics step) follows untimed.
    double Frame(int frame)
    {
        Place(float(frame) * kFrame);
        const double start = KeystoneBench::ThreadSeconds();
        m_AI->Update();
        const double spent = KeystoneBench::ThreadSeconds() - start;
        m_Manager->Update();
        m_Physics->Update();
        int attacking = 0;
        for (Character* c : m_Creatures)
        {
            const CharacterActions& actions = c->GetActions();
            attacking += actions.IsRunning(ACTION_MELEE) || actions.IsRunning(ACTION_SHOOT) ? 1 : 0;
        }
        m_MostAttacking = std::max(m_MostAttacking, attacking);
        return spent;
    }
    // The most creatures striking (a swing or a shot running) at once in a frame so far.
    int GetMostAttacking() const { return m_MostAttacking; }
    void ResetMostAttacking() { m_MostAttacking = 0; }
    // Creatures standing away from where they stood at the last call.
    int CountMoved()
    {
        int moved = 0;
        m_Places.resize(m_Creatures.size());
        for (std::size_t i = 0; i < m_Creatures.size(); ++i)
        {
            const Vector3 d = m_Creatures[i]->GetPos() - m_Places[i];
            moved += d.x * d.x + d.z * d.z > 1e-4f ? 1 : 0;
            m_Places[i] = m_Creatures[i]->GetPos();
        }
        return moved;
    }
    bool IsModelLoaded() const { return m_Body != nullptr; }
    // The plain loop: every creature steers at its nearest player.
    void Baseline()
    {
        for (Character* c : m_Creatures)
        {
            const Vector2 p = c->GetGroundPos();
            Vector2 best;
            float bestD2 = 1e30f;
            for (Character* hero : m_Players)
            {
                const Vector2 d = hero->GetGroundPos() - p;
                const float d2 = d.x * d.x + d.y * d.y;
                if (d2 < bestD2)
                {
                    bestD2 = d2;
                    best = d;
                }
            }
            CharacterActions& actions = c->GetActions();
            actions.moveDirection = best;
            actions.facing = best;
            if (bestD2 < 4.0f)
                actions.Request(ACTION_MELEE);
            else
                actions.Request(ACTION_MOVE);
        }
    }
    int CountPushed() const
    {
        int n = 0;
        for (Character* c : m_Creatures)
            n += c->GetAIController() != nullptr && c->GetAIController()->GetStackSize() > 1 ? 1 : 0;
        return n;
    }
    AIManager* GetAI() const { return m_AI; }

private:
    // Idle, walk, shoot and swing for the creatures and the players, as the definitions give a
    // creature type its actions.
    static void RegisterActions(Actions::ActionsManager* actions)
    {
        struct Def
        {
            int32_t type;
            int32_t priority;
            uint32_t couples;
            float cooldown;
        };
        const auto bits = [](std::initializer_list<int32_t> types)
        {
            uint32_t mask = 0;
            for (int32_t t : types)
                mask |= 1u << t;
            return mask;
        };
        const Def defs[] = {
            {ACTION_IDLE, 0, bits({1, 6, 7}), 0.0f},
            {ACTION_MOVE, 2, bits({0, 6, 7}), 0.0f},
            {ACTION_SHOOT, 5, bits({0, 1}), 0.5f},
            {ACTION_MELEE, 4, bits({0, 1}), 0.5f},
        };
        for (int32_t creature : {5, 96, 97, 98, 99})
        {
            actions->RegisterModel(creature);
            for (const Def& def : defs)
            {
                Actions::ActionData* data = actions->RegisterAction(def.type, creature);
                data->Set("Priority", SValue::FromInt(def.priority));
                data->Set("Cooldown", SValue::FromFloat(def.cooldown));
                data->SetCouplesFlags(0, def.couples);
                data->SetParam(0, 0.3f);
                data->AddAnimation(def.type == ACTION_MOVE ? 1 : 0); // the model's "bend" and "lift"
            }
        }
        actions->SortActions();
        actions->Initialize();
    }

    Character* Add(Scene* scene, const std::string& name, int32_t type, int32_t team)
    {
        auto* c = static_cast<Character*>(CreateByClassKey("Character"));
        c->SetName(name.c_str());
        c->SetCreatureType(type);
        c->Set("TeamID", SValue::FromInt(team));
        c->Set("Model", SValue::FromObject(m_Body));
        scene->AddObject(c);
        return c;
    }

    std::unique_ptr<KeystoneBench::BenchGameWorld> m_World;
    PhysicManagerBullet* m_Physics = nullptr;
    Resource* m_Body = nullptr;
    int m_MostAttacking = 0;
    std::vector<Vector3> m_Places;
    SceneManager* m_Manager = nullptr;
    Game* m_Game = nullptr;
    AIManager* m_AI = nullptr;
    std::vector<Character*> m_Players;
    std::vector<Character*> m_Creatures;
};

void BM_AIFrameMixed(benchmark::State& state)
{
    AIWorld world;
    if (!world.IsModelLoaded())
        state.SkipWithError("the creatures' skinned model did not load");
    int frame = 0;
    for (int i = 0; i < 300; ++i) // five seconds of play first: targets chosen, creatures closing in
        world.Frame(++frame);
    world.ResetMostAttacking();
    world.CountMoved();
    KeystoneBench::MeasurePair(
        state, [&] { return world.Frame(++frame); }, [&] { world.Baseline(); });
    const int moved = world.CountMoved();
    const int striking = world.GetMostAttacking();
    state.counters["pushed"] = double(world.CountPushed());
    state.counters["striking"] = double(striking);
    state.counters["moved"] = double(moved);
    if (moved == 0)
        state.SkipWithError("no creature moved");
    else if (striking == 0)
        state.SkipWithError("no creature attacked");
}

BENCHMARK(BM_AIFrameMixed)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.frames = {{"AI frame: 300 creatures, mixed behaviours, thinks and path budget", "BM_AIFrameMixed",
                     kAIFrameP95Ms, kAIFrameMedianMs}}});
}
