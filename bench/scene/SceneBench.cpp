// Scene update of 10,000 entities whose transforms all changed, against the same matrix and
// corner work done in a plain loop over an array (one frame of each in every iteration); and the
// asynchronous load of a scene file of 2,000 objects (objects per second), with the loader
// threads running.
#include "bench/support/BenchEngine.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/XML.h"
#include "engine/scene/Actor.h"
#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"

using namespace Keystone;

namespace
{

constexpr int kEntities = 10000;
constexpr int kFileObjects = 2000;

class BenchCamera : public Entity, public ISceneCamera
{
    KS_PLUGIN_CLASS(BenchCamera, "BenchCamera")
    KS_PROTOTYPE(BenchCamera)

public:
    // Reads a corner instead of returning a constant. It holds for a box whose first corner has an
    // x above -1e30; a NaN there would hide the box.
    bool IsBoxVisible(const Vector3 corners[8]) override { return corners[0].x > -1e30f; }
    void SetCameraActive(bool) override {}
};

// A tree with the scene manager, its scene and a loader, in a base folder of its own.
class SceneWorld
{
public:
    // The order matters: plugin classes are created under the root and the prototype scene before
    // Start, which closes registration and runs the init callbacks, and the main scene is asked
    // for only once the tree is running. The camera's key string has to match the one in
    // KS_PLUGIN_CLASS.
    SceneWorld() : m_Engine("scene")
    {
        SetLogThreshold(kLogError);
        std::filesystem::create_directories(m_Engine.BaseFolder() / "scenes");
        m_Loader = m_Engine.Loader();
        m_Manager = CreatePlugin<SceneManager>(m_Engine.Root());
        Scene* prototype = CreatePlugin<Scene>(m_Engine.Root());
        CreatePlugin<Entity>(prototype);
        CreatePlugin<Actor>(prototype);
        CreatePlugin<SceneTree>(prototype);
        CreatePlugin<BenchCamera>(prototype);
        m_Engine.Start();
        m_Scene = m_Manager->GetMainScene();
        auto* camera = static_cast<Entity*>(CreateByClassKey("BenchCamera"));
        m_Scene->AddObject(camera);
        m_Scene->SetActiveCamera(camera);
    }

    Scene* GetScene() const { return m_Scene; }

    // The loader goes first, so whatever its update completes is already there when the scene
    // manager updates in the same frame.
    void Frame()
    {
        m_Loader->Update();
        m_Manager->Update();
    }

    // Object 3 becomes an Actor named A3 at (3,0,-3), on a line of its own with no root element
    // around the list. The rotation is the same for all and of unit length (0.25 + 0.75 = 1). The
    // stream closes on return, so the file is complete before a load opens it.
    void WriteSceneFile(const char* name, int objects)
    {
        std::ofstream out(m_Engine.BaseFolder() / "scenes" / name);
        for (int i = 0; i < objects; ++i)
        {
            out << "<Actor><Att Name=\"Name\" Val=\"A" << i << "\"/><Att Name=\"TypeName\" Val=\"Actor\"/>"
                << "<Att Name=\"Pos\" Val=\"(" << i << ",0," << -i
                << ")\"/><Att Name=\"Rot\" Val=\"(0,0.5,0,0.8660254)\"/>"
                << "<Att Name=\"ActivationType\" Val=\"1\"/></Actor>\n";
        }
    }

private:
    KeystoneBench::BenchEngine m_Engine;
    ResourceLoader* m_Loader = nullptr;
    SceneManager* m_Manager = nullptr;
    Scene* m_Scene = nullptr;
};

// What the scene update does to each entity's transform, over a plain array.
struct PlainTransform
{
    Vector3 pos;
    Quaternion rot;
    Vector3 scale{1, 1, 1};
    Vector3 box[2];
    Matrix4 world;
    Vector3 corners[8];
};

// The scene update against the plain loop, one frame each in every iteration (see MeasurePair).
// Each side counts the transforms it moved.
void BM_SceneUpdateVsPlainLoop(benchmark::State& state)
{
    SceneWorld world;
    std::vector<Entity*> entities;
    for (int i = 0; i < kEntities; ++i)
    {
        auto* entity = static_cast<Entity*>(CreateByClassKey("Entity"));
        char name[16];
        std::snprintf(name, sizeof(name), "E%d", i);
        entity->SetName(name);
        // The counter below adds kEntities per frame without asking the scene what it updated, so
        // each entity has to take part in the update for the two sides to compare.
        entity->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
        world.GetScene()->AddObject(entity);
        entities.push_back(entity);
    }
    world.Frame();
    std::vector<PlainTransform> items(kEntities);
    // Each side turns its own angle, so both go through the same poses (1, 2, 3 degrees and on) in
    // whatever order MeasurePair calls them.
    float sceneAngle = 0.0f, plainAngle = 0.0f;
    double moved = 0.0, plainMoved = 0.0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            sceneAngle += 1.0f;
            const Quaternion rot = QuaternionFromEulerDegrees(sceneAngle, 0.0f, 0.0f);
            for (int i = 0; i < kEntities; ++i)
            {
                // Position and rotation both differ from the last frame's: entity 5 goes to
                // (5,1,0) in the first frame and (5,2,0) in the second. No transform can be taken
                // as unchanged.
                entities[i]->SetPosValue(Vector3{static_cast<float>(i), sceneAngle, 0.0f});
                entities[i]->SetRotValue(rot);
            }
            // Calls the scene directly instead of Frame, which keeps the loader's and the scene
            // manager's own work out of the timing.
            world.GetScene()->Update();
            moved += kEntities;
        },
        [&]
        {
            plainAngle += 1.0f;
            const Quaternion rot = QuaternionFromEulerDegrees(plainAngle, 0.0f, 0.0f);
            for (int i = 0; i < kEntities; ++i)
            {
                PlainTransform& item = items[i];
                item.pos = Vector3{static_cast<float>(i), plainAngle, 0.0f};
                item.rot = rot;
                item.world = ComposeTransform(item.rot, item.scale, item.pos);
                Vector3 local[8];
                ComputeBoxCorners(item.box[0], item.box[1], local);
                for (int c = 0; c < 8; ++c)
                    item.corners[c] = Matrix4TransformPoint(item.world, local[c]);
            }
            // Nothing else reads the results; without this the compiler could drop the work that
            // makes them.
            benchmark::DoNotOptimize(items.data());
            plainMoved += kEntities;
        });
    state.counters[KeystoneBench::kOursWork] = moved;
    state.counters[KeystoneBench::kBaselineWork] = plainMoved;
    // Counts one side only: an iteration runs two frames but adds 10,000 items.
    state.SetItemsProcessed(state.iterations() * kEntities);
}

void BM_AsyncSceneLoad(benchmark::State& state)
{
    SceneWorld world;
    world.WriteSceneFile("bench.scene", kFileObjects);
    for (auto _ : state)
    {
        // Load only starts the work here; the frames below carry it on until the scene reports
        // that it is no longer loading.
        world.GetScene()->Load("bench.scene", false);
        while (world.GetScene()->IsLoading())
        {
            world.Frame();
            std::this_thread::yield();
        }
        world.Frame(); // the last objects join
        // The check is kept out of the timing. It asks for exactly 2,000, so objects left from the
        // iteration before would fail it as well as missing ones.
        state.PauseTiming();
        if (world.GetScene()->GetObjects().size() != static_cast<std::size_t>(kFileObjects))
            state.SkipWithError("not every object joined");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFileObjects);
}

BENCHMARK(BM_SceneUpdateVsPlainLoop)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Repetitions(KeystoneBench::kMinRepetitions);
// The loader threads do the reading: wall time, and the objects per second it gives.
BENCHMARK(BM_AsyncSceneLoad)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // The benchmark is looked up by its function name as text, and the label spells out kEntities,
    // so a change to either has to be repeated here.
    return KeystoneBench::RunAndReport(argc, argv,
                                       {.counters = {
                                            {"Scene update of 10000 dirty entities / plain loop",
                                             "BM_SceneUpdateVsPlainLoop", "ratio", 2.0},
                                        }});
}
