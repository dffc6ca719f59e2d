// The burn step of the map actors: 50 props standing on hot ground (their scan warms the cells
// around and queues their near burn points) and 200 idle ones on cold ground, each with a 4 x 4
// unit box and an 8-point burn path, on the 1024 x 1024 heat grid. Against the same heat scan
// written as a plain loop over plain arrays (matrix, box, points) on a grid of its own, both in
// the same iteration. Limits: the step <= 0.5 ms (of a 16.7 ms frame, one core) and <= 1.5x the
// plain loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/support/BenchProps.h"
#include "bench/support/BenchSupport.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/Material.h"
#include "engine/scene/Path.h"
#include "game/flow/Game.h"
#include "game/map/BurnGrid.h"
#include "game/map/MapActor.h"

using namespace Keystone;

namespace
{

constexpr int kBurning = 50;
constexpr int kIdle = 200;
constexpr float kMapSize = 256.0f;

struct PlainProp
{
    Matrix4 world;
    Vector3 boxMin;
    Vector3 boxMax;
    std::vector<Vector3> points;
    Matrix4 inverse;
    std::vector<int32_t> queued;
};

struct World
{
    Plugins* root = nullptr;
    std::vector<MapActor*> props;
    std::vector<PlainProp> plain;
    std::vector<uint8_t> plainGrid = std::vector<uint8_t>(BurnGrid::kSide * BurnGrid::kSide, 0);

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        auto* paths = CreatePlugin<PathManager>(root);
        auto* materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<Game>(root);
        CreatePlugin<MapActor>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        Game::SetFixedFrameSeconds(1.0f / 60.0f);
        BurnGrid::SetMapOverride(true, kMapSize, kMapSize);
        BurnGrid::Clear();
        const std::vector<Vector3> points = KeystoneBench::FenceBurnPoints();
        auto* path = dynamic_cast<Path*>(paths->CreateResource("Path", "Burn/Fence"));
        path->SetPoints(points);
        Resource* burned = materials->CreateResource("Material", "Burned");
        for (int i = 0; i < kBurning + kIdle; ++i)
        {
            // A row of fences 6 units apart over the map; the burning ones first.
            const Vector3 at{-120.0f + 6.0f * static_cast<float>(i % 40), 0.0f,
                             -120.0f + 6.0f * static_cast<float>(i / 40)};
            MapActor* prop = KeystoneBench::MakeFence(at, path, burned);
            prop->Entity::Update(); // its world matrix
            props.push_back(prop);
            PlainProp p;
            p.world = prop->GetWorldMatrix();
            p.inverse = p.world;
            Matrix4Invert(p.inverse);
            p.boxMin = {-2.0f, 0.0f, -2.0f};
            p.boxMax = {2.0f, 1.0f, 2.0f};
            p.points = points;
            plain.push_back(p);
            if (i < kBurning)
                Heat(at);
        }
    }

    // Hot ground under a burning prop, on both grids.
    void Heat(const Vector3& at)
    {
        uint8_t* cell = BurnGrid::GetBurnGridCell(at.x, at.z);
        if (cell != nullptr)
        {
            *cell = 125;
            plainGrid[static_cast<std::size_t>(cell - BurnGrid::CellForSize(-kMapSize * 0.5f - 0.5f,
                                                                            -kMapSize * 0.5f - 0.5f, kMapSize,
                                                                            kMapSize))] = 125;
        }
    }

    uint8_t* PlainCell(float x, float z)
    {
        const float row = (kMapSize + 1.0f) * 0.5f + z;
        const float column = (kMapSize + 1.0f) * 0.5f + x;
        if (!(row >= 0.0f && row < 1024.0f && column >= 0.0f && column < 1024.0f))
            return nullptr;
        return &plainGrid[static_cast<std::size_t>(static_cast<int>(row) * 1024 + static_cast<int>(column))];
    }

    // The heat scan as a plain loop: what the burn step does for a prop that is not burned out.
    void PlainStep()
    {
        for (PlainProp& p : plain)
        {
            for (float z = p.boxMin.z; z < p.boxMax.z; z += 1.0f)
                for (float x = p.boxMin.x; x < p.boxMax.x; x += 1.0f)
                {
                    const Vector3 w = Matrix4TransformPoint(p.world, {x, 0.0f, z});
                    uint8_t* cell = PlainCell(w.x, w.z);
                    if (cell == nullptr)
                        continue;
                    *cell |= 0x80;
                    if ((*cell & 0x7f) < 120)
                        continue;
                    for (int dz = -2; dz <= 2; ++dz)
                        for (int dx = -2; dx <= 2; ++dx)
                            if (uint8_t* near =
                                    PlainCell(w.x + static_cast<float>(dx), w.z + static_cast<float>(dz)))
                                if ((*near & 0x7f) < 120)
                                    *near = static_cast<uint8_t>(((*near & 0x7f) + 1) | 0x80);
                    const Vector3 local = Matrix4TransformPoint(p.inverse, {w.x, 0.0f, w.z});
                    for (std::size_t i = 0; i < p.points.size(); ++i)
                    {
                        const float ddx = p.points[i].x - local.x;
                        const float ddz = p.points[i].z - local.z;
                        if (ddx * ddx + ddz * ddz < 2.25f)
                            p.queued.push_back(static_cast<int32_t>(i));
                    }
                }
            p.queued.clear();
        }
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

void BurnStep(benchmark::State& state)
{
    World& world = TheWorld();
    auto ours = [&]
    {
        for (MapActor* prop : world.props)
            prop->_UpdateBurning();
    };
    auto baseline = [&] { world.PlainStep(); };
    KeystoneBench::MeasurePair(state, ours, baseline);
}

void BurnStepAlone(benchmark::State& state)
{
    World& world = TheWorld();
    KeystoneBench::MeasureFrames(state,
                                 [&]
                                 {
                                     for (MapActor* prop : world.props)
                                         prop->_UpdateBurning();
                                 });
}

BENCHMARK(BurnStep)->UseManualTime()->Repetitions(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BurnStepAlone)->UseManualTime()->Repetitions(7)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"burn step / plain heat scan", "BurnStep", "ratio", 1.5}},
         .frames = {{"burn step of 50 burning and 200 idle props", "BurnStepAlone", 0.5}}});
}
