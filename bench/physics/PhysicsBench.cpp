// The physics step of 1,000 dynamic boxes resting on and falling onto a static floor, run
// through the physics manager (body instances on actors in a scene, synchronised with their
// entities every frame) and built directly on Bullet and Box2D in the same program, with the
// same world settings, the same 1/30 s step and a shape of its own for every body. The two are
// stepped frame by frame side by side; limit: the manager within 1.15x of raw. Also 2D ray
// casts per second through the manager against the floor's footprint.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

#include <box2d/box2d.h>
#include <btBulletDynamicsCommon.h>

#include "bench/support/BenchEngine.h"
#include "bench/support/BenchSupport.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicBodyBullet.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/XML.h"
#include "engine/scene/Actor.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "tests/engine/resources/ResourceTestAccess.h"

using namespace Keystone;

namespace
{

constexpr int kSide = 10; // 10 x 10 x 10 boxes
constexpr float kSpacing = 1.5f;
constexpr int64_t kFrameUs = 33334;

Vector3 BoxPosition(int i)
{
    return Vector3{(i % kSide - kSide / 2) * kSpacing, 1.0f + (i / (kSide * kSide)) * kSpacing,
                   ((i / kSide) % kSide - kSide / 2) * kSpacing};
}

// The engine's tree with the scene and the physics manager, 1,000 crates and a floor.
class ManagerScene
{
    // First, so the tree stands before the members below take from it and goes after them.
    KeystoneBench::BenchEngine m_Engine{"physics"};

public:
    ManagerScene()
    {
        root = m_Engine.Root();
        ResourceLoader* loader = m_Engine.Loader();
        CreatePlugin<ScriptManager>(root);
        CreatePlugin<ScriptKernel>(root);
        CreatePlugin<ScriptManagerLUA>(root);
        CreatePlugin<Resource>(root);
        CreatePlugin<ResourceInstance>(root);
        CreatePlugin<EntityResource>(root);
        CreatePlugin<EntityResourceInstance>(root);
        scenes = CreatePlugin<SceneManager>(root);
        Scene* prototype = CreatePlugin<Scene>(root);
        CreatePlugin<Entity>(prototype);
        CreatePlugin<Actor>(prototype);
        CreatePlugin<SceneTree>(prototype);
        CreatePlugin<PhysicManager>(root);
        physics = CreatePlugin<PhysicManagerBullet>(root);
        m_Engine.Start(0);
        physics->SetFrameTimeSource([] { return kFrameUs; });
        Scene* scene = scenes->GetMainScene();

        auto* camera = dynamic_cast<Entity*>(CreateByClassKey("Entity")); // sees every box
        camera->SetName("Camera");
        scene->AddObject(camera);
        scene->SetActiveCamera(camera);
        auto* floor = dynamic_cast<PhysicBody*>(physics->CreateResource("PhysicBody", "Floor"));
        floor->Set("Mass", SValue::FromFloat(0.0f));
        auto* crate = dynamic_cast<PhysicBody*>(physics->CreateResource("PhysicBody", "Crate"));
        Add(scene, "Ground", Vector3{0, -0.5f, 0}, floor, Vector3{200, 1, 200});
        for (int i = 0; i < kSide * kSide * kSide; ++i)
            Add(scene, ("Crate" + std::to_string(i)).c_str(), BoxPosition(i), crate, Vector3{1, 1, 1});
        physics->Set("Enabled", SValue::FromBool(true));
        // The engine's frame has its loader threads load what the actors ask for; here the
        // loads run on this thread until the bodies' masters are loaded, as a running game has
        // them (an entity whose master still loads recomputes its box every frame).
        for (int round = 0; round < 100 && crate->GetLoadingState() != ILoadable::LS_LOADED; ++round)
        {
            scenes->Update();
            while (ResourceLoaderTestAccess::RunOneLoad(*loader, -1))
            {
            }
            loader->Update();
        }
        if (crate->GetLoadingState() != ILoadable::LS_LOADED)
        {
            std::fprintf(stderr, "the crates' body resource did not load\n");
            std::abort();
        }
    }

    void Frame()
    {
        scenes->Update();
        physics->Update();
    }

    Plugins* root = nullptr;
    SceneManager* scenes = nullptr;
    PhysicManagerBullet* physics = nullptr;

private:
    void Add(Scene* scene, const char* name, const Vector3& pos, PhysicBody* body, const Vector3& size)
    {
        auto* actor = dynamic_cast<Actor*>(CreateByClassKey("Actor"));
        actor->SetName(name);
        actor->SetPosValue(pos);
        actor->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
        actor->SetActiveValue(true);
        scene->AddObject(actor);
        actor->Set("Resource", SValue::FromObject(body), 0);
        actor->GetResource(0)->Set("Size", SValue::FromVector3(size));
    }
};

// The same worlds built directly: the settings of the manager, a floor with its footprint,
// 1,000 boxes, each with its own shape as the manager gives every body instance, whose
// transforms are read back every frame as the entities read theirs.
class RawScene
{
public:
    RawScene()
        : m_Dispatcher(&m_Configuration),
          m_Broadphase(btVector3(-10000, -10000, -10000), btVector3(10000, 10000, 10000), 16384),
          m_World(&m_Dispatcher, &m_Broadphase, &m_Solver, &m_Configuration), m_World2D(b2Vec2(0, 0))
    {
        m_World.getSolverInfo().m_numIterations = 4;
        m_World.setGravity(btVector3(0, -10, 0));
        m_World2D.SetAllowSleeping(false);
        Add(Vector3{200, 1, 200}, 0.0f, Vector3{0, -0.5f, 0});
        for (int i = 0; i < kSide * kSide * kSide; ++i)
            Add(Vector3{1, 1, 1}, 1.0f, BoxPosition(i));
        b2BodyDef definition;
        b2Body* footprint = m_World2D.CreateBody(&definition);
        b2PolygonShape shape;
        shape.SetAsBox(100, 100);
        footprint->CreateFixture(&shape, 0.0f);
        footprint->SetTransform(b2Vec2(0, 0), 0);
    }

    ~RawScene()
    {
        for (auto& body : m_Bodies)
            m_World.removeRigidBody(body.get());
    }

    void Frame()
    {
        const float time = kFrameUs * 0.000001f + m_Carry;
        m_World.stepSimulation(time, 1, PhysicManager::kStep);
        const StepPlan2D plan = PlanStep2D(time, PhysicManager::kMaxStepsMainThread);
        if (plan.fixedSteps == 0)
            m_World2D.Step(plan.shortStep, 1, 1);
        for (int i = 0; i < plan.fixedSteps; ++i)
            m_World2D.Step(PhysicManager::kStep, 1, 1);
        m_Carry = plan.carry;
        for (auto& body : m_Bodies)
        {
            if (body->getActivationState() == ACTIVE_TAG)
                m_Sum += body->getWorldTransform().getOrigin().y() + body->getWorldTransform().getRotation().w();
        }
        benchmark::DoNotOptimize(m_Sum);
    }

private:
    void Add(const Vector3& size, float mass, const Vector3& pos)
    {
        btCollisionShape* shape =
            m_Shapes.emplace_back(std::make_unique<btBoxShape>(btVector3(size.x / 2, size.y / 2, size.z / 2)))
                .get();
        btVector3 inertia(0, 0, 0);
        if (mass > 0.0f)
            shape->calculateLocalInertia(mass, inertia);
        auto body = std::make_unique<btRigidBody>(mass, nullptr, shape, inertia);
        body->setWorldTransform(btTransform(btQuaternion(0, 0, 0, 1), btVector3(pos.x, pos.y, pos.z)));
        m_World.addRigidBody(body.get(), 1, 255);
        m_Bodies.push_back(std::move(body));
    }

    btDefaultCollisionConfiguration m_Configuration;
    btCollisionDispatcher m_Dispatcher;
    btAxisSweep3 m_Broadphase;
    btSequentialImpulseConstraintSolver m_Solver;
    btDiscreteDynamicsWorld m_World;
    b2World m_World2D;
    std::vector<std::unique_ptr<btCollisionShape>> m_Shapes;
    std::vector<std::unique_ptr<btRigidBody>> m_Bodies;
    float m_Carry = 0.0f;
    double m_Sum = 0.0;
};

// Both run one untimed frame (in which the manager's actors join), then the same 60 frames.
constexpr int kFrames = 60;

// The manager against raw Bullet and Box2D: both worlds built fresh every iteration (outside the
// timing), then their kFrames frames interleaved, each frame of each timed on its own, so that a
// burst of load from a neighbour falls on both sides alike.
void ManagerAgainstRaw(benchmark::State& state)
{
    KeystoneBench::PairTotals totals;
    for (auto _ : state)
    {
        auto manager = std::make_unique<ManagerScene>();
        auto raw = std::make_unique<RawScene>();
        manager->Frame();
        raw->Frame();
        double managerSpent = 0.0, rawSpent = 0.0;
        for (int i = 0; i < kFrames; ++i)
        {
            const double start = KeystoneBench::ThreadSeconds();
            manager->Frame();
            const double middle = KeystoneBench::ThreadSeconds();
            raw->Frame();
            const double end = KeystoneBench::ThreadSeconds();
            managerSpent += middle - start;
            rawSpent += end - middle;
        }
        state.SetIterationTime(managerSpent);
        totals.Add(managerSpent, rawSpent);
    }
    totals.Report(state);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// The seconds of processor time kFrames frames of a fresh world take.
template <class World>
double TimeFrames()
{
    auto world = std::make_unique<World>();
    world->Frame();
    const double start = KeystoneBench::ThreadSeconds();
    for (int i = 0; i < kFrames; ++i)
        world->Frame();
    return KeystoneBench::ThreadSeconds() - start;
}

// The manager's scene with the worlds paused: what the 1,000 entities and their body
// instances cost per frame without any step (the part of the manager's frame that is not
// Bullet's), for reading beside the pair.
struct PausedScene : ManagerScene
{
    PausedScene() { physics->SetPaused(true); }
};

void ManagerPaused(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(TimeFrames<PausedScene>());
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void RayCasts2D(benchmark::State& state)
{
    ManagerScene scene;
    scene.Frame();
    int i = 0;
    for (auto _ : state)
    {
        const float x = static_cast<float>(i++ % 100);
        benchmark::DoNotOptimize(
            scene.physics->RaycastClosest2D({x - 150.0f, 3.0f}, {x + 50.0f, 3.0f}, 0xFFFF, 0xFFFF, nullptr, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(ManagerAgainstRaw)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(ManagerPaused)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(RayCasts2D)->Repetitions(KeystoneBench::kMinRepetitions);

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"1,000 boxes, 60 frames: manager / raw Bullet and Box2D", "ManagerAgainstRaw", "ratio",
                       1.15}}});
}
