// Decals drawn on the device layer (the headless GL device, off-screen): 200 decals on a slab's
// 20,000-triangle mesh, each drawn the way the render scene draws it (its material, the slab's
// vertices bound, its indices copied into the shared decal index buffer, one indexed draw),
// against the same 200 indexed draws from one index buffer filled beforehand, both sides in the
// same iteration and in wall time (the rasteriser works on threads of its own). Limit: <= 1.3x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/game/DecalBenchMesh.h"
#include "bench/support/BenchShaderPair.h"
#include "bench/support/BenchSupport.h"
#include "engine/geometry/MeshData.h"
#include "engine/geometry/MeshResource.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "game/combat/ShootManager.h"
#include "game/flow/Game.h"
#include "game/map/FiredDecal.h"
#include "game/map/MapActor.h"
#include "platform/gfx/detail/DeviceGL.h"
#include "tests/engine/render/RendererTree.h"

using namespace Keystone;

namespace
{

constexpr int kDecals = 200;

// Places the slab straight from its model coordinates: x and z divided by 6 take the slab's -5 to
// 5 to about -0.83 to 0.83, so every decal lands inside the target. No matrix is read, and the
// depth is the same for each vertex.
const char* kShader = R"(
struct VSOut { float4 pos : POSITION; float4 c : COLOR0; };
VSOut VSMain(float3 pos : POSITION)
{
    VSOut o;
    o.pos = float4(pos.x / 6.0, pos.z / 6.0, 0.5, 1);
    o.c = float4(0.6, 0.1, 0.1, 1);
    return o;
}
float4 PSMain(float4 c : COLOR0) : COLOR { return c; }
)";

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}


// The device, the slab, its 200 decals and the baseline's index buffer.
struct DrawWorld
{
    Test::RendererTree tree;
    DX9::RendererDX* renderer = nullptr;
    MeshResource* mesh = nullptr;
    MapActor* slab = nullptr;
    std::vector<FiredDecal*> decals;
    RenderBuffer* prefilled = nullptr;
    // Runs parallel to decals: starts[i] is the place in prefilled where the indices of decals[i]
    // begin.
    std::vector<uint32_t> starts;
    std::unique_ptr<KeystoneBench::BenchShaderPair> shaders;
    uint32_t indexTotal = 0;

    DrawWorld()
    {
        MeshResourceManager* meshes = nullptr;
        MaterialManager* materials = nullptr;
        // Captures the two local pointers by reference, so it may run only while this constructor
        // does. They are still null until tree.Start has run it, which is why the resources are
        // created after that call.
        tree.addPlugins = [&](Plugins* root)
        {
            CreatePlugin<Game>(root);
            CreatePlugin<ShootManager>(root);
            CreatePlugin<MapActor>(root);
            CreatePlugin<FiredDecal>(root);
            meshes = CreatePlugin<MeshResourceManager>(root);
            CreatePlugin<MeshResource>(meshes);
            CreatePlugin<MeshResourceInstance>(meshes);
            materials = CreatePlugin<MaterialManager>(root);
            CreatePlugin<Material>(materials);
        };
        tree.Start(64, 64, false);
        renderer = tree.renderer;
        mesh = static_cast<MeshResource*>(meshes->CreateResource("MeshResource", "Bench/Slab"));
        mesh->_SetGeometry(KeystoneBench::DecalSlabMesh());
        mesh->_SetState(ILoadable::LS_LOADED);
        Resource* blood = materials->CreateResource("Material", "Bench/Blood");
        blood->onLoad();
        slab = static_cast<MapActor*>(CreateByClassKey("MapActor"));
        slab->SetName("Slab");
        slab->Set("Resource", SValue::FromObject(mesh));
        // A fixed seed, so each run marks the same spots and the index counts stay comparable
        // between runs.
        std::mt19937 random(11);
        // With a radius of 0.3 a decal reaches at most 4.3 from the middle, short of the slab's
        // edge at 5, so none is cut off there.
        std::uniform_real_distribution<float> place(-4.0f, 4.0f);
        std::vector<uint16_t> all;
        for (int i = 0; i < kDecals; ++i)
        {
            auto* decal = static_cast<FiredDecal*>(CreateByClassKey("FiredDecal"));
            decal->Set("Radius", SValue::FromFloat(0.3f));
            decal->SetPosValue(Vector3{place(random), 0.1f, place(random)});
            decal->SetTimes(10.0f, 10.5f);
            decal->SetMaterial(blood);
            // Generate takes no arguments: radius, position and target have to be set before it.
            decal->SetTarget(slab);
            decal->Generate();
            // Taken before the append: if the first two decals had 150 and 120 indices, the starts
            // would be 0, 150 and 270.
            starts.push_back(uint32_t(all.size()));
            all.insert(all.end(), decal->GetIndices().begin(), decal->GetIndices().end());
            decals.push_back(decal);
        }
        indexTotal = uint32_t(all.size());
        prefilled = renderer->CreateIndexBuffer(uint32_t(all.size()), 0, all.data());
        renderer->ProcessMainThreadCalls(true);
        shaders = std::make_unique<KeystoneBench::BenchShaderPair>(renderer, kShader);
    }

    // Both sides call this before their clock starts, so binding the shaders counts for neither.
    void SetState() { shaders->Bind(); }
};

DrawWorld& World()
{
    static DrawWorld* world = new DrawWorld(); // lives to the end of the process
    return *world;
}

void BM_DecalsDrawn(benchmark::State& state)
{
    DrawWorld& world = World();
    uint32_t drawnIndices = 0;
    for (FiredDecal* decal : world.decals)
        drawnIndices += decal->GetTriangleCount() * 3;
    // The plain side draws ranges of prefilled by the decals' current triangle counts, so these
    // must still add up to what was copied into it.
    if (drawnIndices == 0 || drawnIndices != world.indexTotal)
    {
        state.SkipWithError("the decals selected nothing");
        return;
    }
    // Once, untimed: every decal's indices go through the shared buffer (a refused upload would
    // skip its draw and look fast).
    ShootManager* shots = ShootManager::Get();
    uint32_t uploaded = 0;
    world.SetState();
    for (FiredDecal* decal : world.decals)
    {
        const uint32_t before = shots->GetDecalWritePosition();
        const uint32_t count = decal->GetTriangleCount() * 3;
        decal->Render();
        const uint32_t after = shots->GetDecalWritePosition();
        // An upload counts if the write position moved on by count, or if the indices did not fit
        // behind the old position and went to the start. With room for 1,000, a position of 950
        // and 90 indices, the new position is 90. A refused upload leaves the position alone and
        // adds 0.
        uploaded += after == before + count || (after == count && before + count > ShootManager::kDecalIndexCount)
                        ? count
                        : 0;
    }
    state.counters[KeystoneBench::kOursWork] = double(uploaded);
    state.counters[KeystoneBench::kBaselineWork] = double(drawnIndices);
    auto ours = [&]
    {
        world.SetState();
        // Waits for work still pending from before, which would otherwise be charged to this side.
        glFinish();
        const double start = WallSeconds();
        for (FiredDecal* decal : world.decals)
            decal->Render();
        // The draws may still be running when Render returns; the time is complete only after this
        // wait.
        glFinish();
        return WallSeconds() - start;
    };
    auto plain = [&]
    {
        world.SetState();
        glFinish();
        const double start = WallSeconds();
        RenderBuffer* vertices = world.mesh->GetVertexBuffer();
        // Bound once for all the draws, so the ratio shows what the decals' own material, binding
        // and index copying add.
        world.renderer->SetPrimitiveType(3);
        world.renderer->SetVertexBuffer(vertices, 0);
        world.renderer->SetVertexType(uint8_t(vertices->GetVertexType()), 0, 0);
        world.renderer->SetIndexBuffer(world.prefilled);
        for (std::size_t i = 0; i < world.decals.size(); ++i)
        {
            // The shader does not read this matrix; it adds the cost of the call to each draw but
            // leaves the picture unchanged.
            world.renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
            world.renderer->DrawIndexed(world.decals[i]->GetTriangleCount() * 3, world.starts[i], 0);
        }
        glFinish();
        return WallSeconds() - start;
    };
    KeystoneBench::MeasurePair(state, ours, plain);
    state.counters["indices"] = double(drawnIndices);
}

BENCHMARK(BM_DecalsDrawn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

// The limit finds its figure by benchmark and counter name, so renaming BM_DecalsDrawn means
// changing the string here too.
int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv, {.counters = {{"200 decals drawn / the same indexed draws", "BM_DecalsDrawn", "ratio", 1.3}}});
}
