// One frame of 300 characters that walk and turn, each carrying two attached effects: the entity
// update, the character's per-frame step, Move and the effects following it. With the map and
// bodies, the demo level is loaded as the game loads it (its ".hmap" terrain and navigation
// grid), every character has its physics body, and the frame is the scene's update and then the
// physics world's step, in the game's order. Against the frame without map and bodies, a plain
// loop doing the same turn, move and world-matrix work over 300 transforms, the two timed one
// after the other in every iteration; both count the characters that moved.
//
// Limits: with a map and character bodies at most 1.5 ms a frame on one core (9 % of a 60 Hz
// frame) at the 95th percentile; without map and bodies within 10 times the plain loop.
#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/scene/Entity.h"
#include "engine/scene/EntityTemplate.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/ai/AIManager.h"
#include "game/combat/EffectEntity.h"
#include "game/map/Map.h"

using namespace Keystone;

namespace
{

constexpr int kCharacters = 300;
constexpr float kFrame = 1.0f / 60.0f;
constexpr double kFrameLimitMs = 1.5;

// A game scene: physics, game, network, AI, characters, effects and (optionally) a map.
class GameWorld
{
public:
    explicit GameWorld(bool withMapAndBodies) : m_World("game")
    {
        m_Loader = m_World.Loader();
        m_Physics = m_World.AddPhysics();
        m_World.AddGame();
        CreatePlugin<AIManager>(m_World.Root());
        CreatePlugin<Character>(m_World.Root());
        m_World.AddEffects();
        m_World.AddMap();
        m_World.Start();
        m_World.EnterGame(kFrame);
        m_Manager = m_World.Scenes();
        m_Scene = m_World.MainScene();
        m_Physics->SetEnabledCB(SValue::FromBool(withMapAndBodies), 0);
        if (withMapAndBodies)
        {
            m_Physics->CreateResource("PhysicCharacter", "Player");
            m_Map = m_World.LoadDemoLevel();
        }
        EntityTemplateManager* templates = m_World.Templates();
        Resource* glow = templates->CreateResource("EffectEntityTemplate", "Glow");
        Resource* trail = templates->CreateResource("EffectEntityTemplate", "Trail");
        for (int i = 0; i < kCharacters; ++i)
        {
            auto* c = static_cast<Character*>(CreateByClassKey("Character"));
            c->SetName(Format("C%d", i));
            // Type 22 takes no default body; type 5 walks with one where bodies exist.
            c->SetCreatureType(withMapAndBodies ? 5 : 22);
            c->SetPosValue(Vector3{float(i % 20) * 3.0f, 0.0f, float(i / 20) * 3.0f});
            m_Scene->AddObject(c);
            m_Characters.push_back(c);
        }
        Settle();
        for (Character* c : m_Characters)
            m_Starts.push_back(c->GetPos());
        for (Character* c : m_Characters)
        {
            for (Resource* effect : {glow, trail})
            {
                EffectEntity* fx = SpawnEffect(effect, "FX");
                fx->Start();
                c->AttachFX(Vector3{0.0f, 1.0f, 0.0f}, fx, nullptr, Quaternion{}, false);
            }
        }
        Settle();
    }

    ~GameWorld()
    {
        // Managers hand over the requests loader threads left them only in their update.
        Settle();
    }

    // The scene's update, then (with bodies) the physics world's step: the game's order.
    void Frame()
    {
        m_Manager->Update();
        if (m_Map != nullptr)
            m_Physics->Update();
    }

    // What the frame with the map stands on: the level's terrain and grid, and a body for
    // every character. Empty when all is there, else what is missing.
    std::string MissingLevel() const
    {
        if (m_Map == nullptr)
            return "the demo level's map did not load";
        if (m_Map->GetTerrain() == nullptr)
            return "the map has no terrain";
        if (!m_Map->IsNavGridLoaded())
            return "the map has no navigation grid";
        for (Character* c : m_Characters)
        {
            if (c->GetPhysicBody() == nullptr && c->GetPhysicBodyAux() == nullptr)
                return "a character has no physics body";
        }
        return {};
    }

    // Characters standing away from where they started.
    int CountMoved() const
    {
        int moved = 0;
        for (std::size_t i = 0; i < m_Characters.size(); ++i)
        {
            const Vector3 d = m_Characters[i]->GetPos() - m_Starts[i];
            moved += d.x * d.x + d.z * d.z > 1e-6f ? 1 : 0;
        }
        return moved;
    }

    // Frames until the loader threads have loaded the bodies and the managers took their
    // requests (bounded).
    void Settle()
    {
        for (int i = 0; i < 2000; ++i)
        {
            m_Loader->Update();
            m_Manager->Update();
            m_Physics->ResourceManager::Update();
            if (i > 2 && m_Loader->IsLoadingFinished() && m_Physics->GetDeferredRequestCount() == 0)
                break;
            std::this_thread::yield();
        }
    }

    // Every character walks and turns: the direction changes each frame.
    void Steer(int frame)
    {
        const float angle = float(frame) * 0.05f;
        for (std::size_t i = 0; i < m_Characters.size(); ++i)
        {
            CharacterActions& actions = m_Characters[i]->GetActions();
            const float a = angle + float(i);
            actions.moveDirection = Vector2{std::sin(a), std::cos(a)};
            actions.facing = Vector2{std::sin(a + 1.0f), std::cos(a + 1.0f)};
        }
    }

    std::size_t GetEffectCount()
    {
        std::size_t count = 0;
        for (Character* c : m_Characters)
            count += c->GetAttachedFXCount();
        return count;
    }

private:
    KeystoneBench::BenchGameWorld m_World;
    ResourceLoader* m_Loader = nullptr;
    SceneManager* m_Manager = nullptr;
    PhysicManagerBullet* m_Physics = nullptr;
    Scene* m_Scene = nullptr;
    Map* m_Map = nullptr;
    std::vector<Character*> m_Characters;
    std::vector<Vector3> m_Starts;
};

// The frame with the map and bodies, timed one by one for its budget.
void BM_CharactersWithMapAndBodies(benchmark::State& state)
{
    GameWorld world(true);
    const std::string missing = world.MissingLevel();
    if (world.GetEffectCount() != static_cast<std::size_t>(kCharacters * 2))
        state.SkipWithError("the effects did not attach");
    else if (!missing.empty())
        state.SkipWithError(missing.c_str());
    int frame = 0;
    KeystoneBench::FrameTimes frames;
    for (auto _ : state)
    {
        world.Steer(++frame);
        // The frame alone, in processor time of this thread.
        const double start = KeystoneBench::ThreadSeconds();
        world.Frame();
        const double spent = KeystoneBench::ThreadSeconds() - start;
        state.SetIterationTime(spent);
        frames.Add(spent);
    }
    frames.Report(state);
    state.counters[KeystoneBench::kWork] = double(world.CountMoved());
    state.SetItemsProcessed(state.iterations() * kCharacters);
}

// The same turn, move and world-matrix work over plain transforms.
struct PlainCharacter
{
    Vector3 pos;
    float yaw = 0.0f;
    Vector2 forward{0.0f, 1.0f};
    Matrix4 world;
    Vector3 corners[8];
    Vector3 effects[2];
};

// One frame of the plain loop over its items.
void PlainFrame(std::vector<PlainCharacter>& items, int frame)
{
    const float angle = float(frame) * 0.05f;
    for (int i = 0; i < kCharacters; ++i)
    {
        PlainCharacter& item = items[i];
        const float a = angle + float(i);
        const Vector2 facing{std::sin(a + 1.0f), std::cos(a + 1.0f)};
        const float cosine = std::clamp(facing.x * item.forward.x + facing.y * item.forward.y, -1.0f, 1.0f);
        const float step = std::min(4.0f * kFrame, std::acos(cosine));
        item.yaw += (facing.x * item.forward.y - facing.y * item.forward.x > 0.0f ? step : -step) * 57.29578f;
        const Quaternion rot = QuaternionFromEulerDegrees(item.yaw, 0.0f, 0.0f);
        item.forward = Vector2{2.0f * rot.w * rot.y, 1.0f - 2.0f * rot.y * rot.y};
        item.pos.x += std::sin(a) * 4.0f * kFrame;
        item.pos.z += std::cos(a) * 4.0f * kFrame;
        item.world = ComposeTransform(rot, Vector3{1, 1, 1}, item.pos);
        Vector3 local[8];
        ComputeBoxCorners(Vector3{-0.5f, 0.0f, -0.5f}, Vector3{0.5f, 1.8f, 0.5f}, local);
        for (int c = 0; c < 8; ++c)
            item.corners[c] = Matrix4TransformPoint(item.world, local[c]);
        for (Vector3& effect : item.effects)
            effect = Matrix4TransformPoint(item.world, Vector3{0.0f, 1.0f, 0.0f});
    }
    benchmark::DoNotOptimize(items.data());
}

// The frame without map and bodies against the plain loop, timed one after the other in every
// iteration so that a neighbour's load (this machine's processors are shared) lands on both.
// Each side runs kFramesPerBatch frames an iteration. Our frames are timed one by one, their
// steering (the requests of the frame, which the plain loop makes inside its own loop) left
// outside as the game makes it before the update; the plain loop's frames are a few tens of
// microseconds, so its batch runs between two reads of the thread clock, whose own cost (a
// system call) must not weigh on it.
constexpr int kFramesPerBatch = 8;

void BM_CharactersWithoutMapVsPlain(benchmark::State& state)
{
    GameWorld world(false);
    if (world.GetEffectCount() != static_cast<std::size_t>(kCharacters * 2))
        state.SkipWithError("the effects did not attach");
    std::vector<PlainCharacter> items(kCharacters);
    int frame = 0, plainFrame = 0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            double spent = 0.0;
            for (int i = 0; i < kFramesPerBatch; ++i)
            {
                world.Steer(++frame);
                const double start = KeystoneBench::ThreadSeconds();
                world.Frame();
                spent += KeystoneBench::ThreadSeconds() - start;
            }
            return spent;
        },
        [&]
        {
            for (int i = 0; i < kFramesPerBatch; ++i)
                PlainFrame(items, ++plainFrame);
        });
    int moved = 0;
    for (const PlainCharacter& item : items)
        moved += item.pos.x * item.pos.x + item.pos.z * item.pos.z > 1e-6f ? 1 : 0;
    state.counters[KeystoneBench::kOursWork] = double(world.CountMoved());
    state.counters[KeystoneBench::kBaselineWork] = double(moved);
    state.SetItemsProcessed(state.iterations() * kFramesPerBatch * kCharacters);
}

BENCHMARK(BM_CharactersWithMapAndBodies)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_CharactersWithoutMapVsPlain)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"300 characters without map and bodies / plain loop", "BM_CharactersWithoutMapVsPlain",
                       "ratio", 10.0}},
         .frames = {{"300 characters with map and bodies", "BM_CharactersWithMapAndBodies", kFrameLimitMs}}});
}
