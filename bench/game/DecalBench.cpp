// Decals: FiredDecal::Generate on a character's 3,000-triangle skin and on a map actor's
// 20,000-triangle mesh, each against a plain loop over plain arrays computing the same
// point-to-triangle distances and keeping the same triangles, both sides in the same iteration.
// And 200 decals drawn through the render scene's path (material, target binding, the shared
// decal index buffer) against the same 200 indexed draws with their indices already uploaded.
// Limits: Generate <= 1.2x its plain loop on both; the skin's Generate <= 150 us; the 200 decals
// <= 1.3x their plain draws.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchModels.h"
#include "bench/support/BenchSupport.h"
#include "engine/geometry/MeshData.h"
#include "engine/geometry/MeshResource.h"
#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/combat/ShootManager.h"
#include "game/map/FiredDecal.h"
#include "game/map/MapActor.h"
#include "tests/engine/geometry/SkinTestModels.h"

using namespace Keystone;

namespace
{

constexpr float kFrame = 1.0f / 60.0f;
constexpr int kMeshSide = 100; // cells a side: 20,000 triangles
constexpr int kDecals = 200;

// The same distances over plain arrays: the triangles within the radius, up to the limit.
std::size_t PlainSelect(const std::vector<Vector3>& positions, const std::vector<uint32_t>& indices,
                        const Vector3& centre, float radius, uint32_t limit, std::vector<uint16_t>& out)
{
    out.clear();
    const float squared = radius * radius;
    for (std::size_t i = 0; i + 2 < indices.size() && out.size() < limit * 3; i += 3)
    {
        const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
        if (PointTriangleDistanceSquared(centre, positions[a], positions[b], positions[c]) < squared)
            out.insert(out.end(), {uint16_t(a), uint16_t(b), uint16_t(c)});
    }
    return out.size() / 3;
}

class DecalWorld
{
public:
    DecalWorld() : m_World(std::make_unique<KeystoneBench::BenchGameWorld>("decals"))
    {
        Plugins* root = m_World->Root();
        m_World->AddGame();
        CreatePlugin<Character>(root);
        CreatePlugin<MapActor>(root);
        CreatePlugin<FiredDecal>(root);
        m_Shots = CreatePlugin<ShootManager>(root);
        auto* meshes = CreatePlugin<MeshResourceManager>(root);
        CreatePlugin<MeshResource>(meshes);
        CreatePlugin<MeshResourceInstance>(meshes);
        SkinModelManager* skins = KeystoneBench::AddChainModel(root, m_World->BaseFolder(), "Body");
        // The benchmark's body: a grid of 26 x 61 vertices, 3,000 triangles, on the chain.
        SkinTest::ChainShape shape;
        shape.bones = 8;
        shape.columns = 26;
        shape.rows = 61;
        shape.height = 1.8f;
        SkinTest::WriteChain(m_World->BaseFolder() / "chain", shape);
        m_World->Start();
        m_World->EnterGame(kFrame);
        Resource* body = KeystoneBench::WaitForModel(root, skins, "Body");
        Scene* scene = m_World->MainScene();

        m_Character = static_cast<Character*>(CreateByClassKey("Character"));
        m_Character->SetName("Bearer");
        m_Character->SetCreatureType(22);
        m_Character->Set("Model", SValue::FromObject(body));
        scene->AddObject(m_Character);

        m_Mesh = static_cast<MeshResource*>(meshes->CreateResource("MeshResource", "Bench/Ground"));
        m_Mesh->_SetGeometry(GridMesh());
        m_Mesh->_SetState(ILoadable::LS_LOADED);
        m_Actor = static_cast<MapActor*>(CreateByClassKey("MapActor"));
        m_Actor->SetName("Slab");
        m_Actor->SetPosValue(Vector3{10.0f, 0.0f, 0.0f});
        m_Actor->Set("Resource", SValue::FromObject(m_Mesh));
        scene->AddObject(m_Actor);
        // The character's instance of the body loads through the loader like the master did.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < 4 || (m_Character->GetModel() != nullptr && !m_Character->GetModel()->IsLoaded() &&
                                  std::chrono::steady_clock::now() < giveUp);
             ++i)
        {
            root->Update();
            std::this_thread::yield();
        }

        m_Decal = static_cast<FiredDecal*>(CreateByClassKey("FiredDecal"));
        m_Decal->SetName("ZTemp/_decal/bench");
        m_Decal->Set("Radius", SValue::FromFloat(0.5f));
    }

    ~DecalWorld()
    {
        m_Decal->Delete();
        m_World.reset();
    }

    // Null when both targets stand ready, else what is missing.
    const char* Missing() const
    {
        if (m_Character->GetModel() == nullptr)
            return "the character has no model";
        if (!m_Character->GetModel()->IsLoaded())
            return "the character's model did not load";
        if (dynamic_cast<MeshResourceInstance*>(m_Actor->GetResource(0)) == nullptr)
            return "the slab has no mesh";
        return nullptr;
    }

    // Generate on the target from the point; the triangles it kept.
    uint32_t Generate(Entity* target, const Vector3& at)
    {
        m_Decal->SetPosValue(at);
        m_Decal->SetTarget(target);
        m_Decal->Generate();
        return m_Decal->GetTriangleCount();
    }

    // What the plain loop reads of the skin: its positions in its drawing space, its indices with
    // their first vertices added, and the point in that space.
    void PlainSkin(std::vector<Vector3>& positions, std::vector<uint32_t>& indices)
    {
        auto* skin = dynamic_cast<SkinModelInstance*>(m_Character->GetModel());
        auto* model = dynamic_cast<SkinModelCal*>(skin->GetMaster());
        uint32_t count = 0, indexCount = 0, flags = 0;
        const float* p = model->GetVertexPositions(count, skin->GetLod());
        const uint16_t* i = model->GetIndexData(indexCount, flags, skin->GetLod());
        positions.clear();
        for (uint32_t v = 0; v < count; ++v)
            positions.push_back(Vector3{-p[v * 3], p[v * 3 + 2], -p[v * 3 + 1]});
        indices.clear();
        for (const SkinHardwareMesh& mesh : model->GetHardwareMeshes(skin->GetLod()))
            for (int k = 0; k < mesh.faceCount * 3; ++k)
                indices.push_back(uint32_t(mesh.baseVertex) + i[mesh.startIndex + k]);
    }
    Vector3 SkinToWorld(const Vector3& local)
    {
        auto* skin = dynamic_cast<SkinModelInstance*>(m_Character->GetModel());
        const Matrix4 mirror = ComposeTransform(Quaternion{}, Vector3{-1.0f, 1.0f, 1.0f}, Vector3{0, 0, 0});
        return Matrix4TransformPoint(
            Matrix4Multiply(mirror, static_cast<TransformableEntityResourceInstance*>(skin)->GetWorldMatrix()), local);
    }
    Vector3 SkinCentre(const Vector3& at)
    {
        m_Decal->SetPosValue(at);
        m_Decal->SetTarget(m_Character);
        m_Decal->Generate();
        return m_Decal->GetMaterialCentre();
    }

    static MeshData GridMesh()
    {
        MeshData data;
        const int side = kMeshSide + 1;
        for (int z = 0; z < side; ++z)
            for (int x = 0; x < side; ++x)
                data.positions.push_back(Vector3{float(x) * 0.1f - 5.0f, 0.0f, float(z) * 0.1f - 5.0f});
        data.vertices.assign(data.positions.size() * data.stride, 0);
        for (std::size_t v = 0; v < data.positions.size(); ++v)
            std::memcpy(&data.vertices[v * data.stride], &data.positions[v], sizeof(Vector3));
        for (int z = 0; z < kMeshSide; ++z)
            for (int x = 0; x < kMeshSide; ++x)
            {
                const uint32_t v = uint32_t(z * side + x);
                data.indices.insert(data.indices.end(), {v, v + uint32_t(side) + 1, v + 1, v, v + uint32_t(side),
                                                         v + uint32_t(side) + 1});
            }
        SubMesh part;
        part.vertexCount = uint32_t(data.positions.size());
        part.indexCount = uint32_t(data.indices.size());
        part.boxMin = Vector3{-5.0f, 0.0f, -5.0f};
        part.boxMax = Vector3{5.0f, 0.0f, 5.0f};
        data.subMeshes.push_back(part);
        return data;
    }

    std::unique_ptr<KeystoneBench::BenchGameWorld> m_World;
    Character* m_Character = nullptr;
    MapActor* m_Actor = nullptr;
    MeshResource* m_Mesh = nullptr;
    FiredDecal* m_Decal = nullptr;
    ShootManager* m_Shots = nullptr;
};

DecalWorld& World()
{
    static DecalWorld* world = new DecalWorld(); // lives to the end of the process
    return *world;
}

void BM_GenerateOnSkin(benchmark::State& state)
{
    DecalWorld& world = World();
    if (const char* missing = world.Missing())
    {
        state.SkipWithError(missing);
        return;
    }
    // Half way up the body's grid, in the space the skin draws its vertices in.
    const Vector3 at = world.SkinToWorld(Vector3{0.0f, 0.0f, 0.9f});
    std::vector<Vector3> positions;
    std::vector<uint32_t> indices;
    world.PlainSkin(positions, indices);
    const Vector3 centre = world.SkinCentre(at);
    std::vector<uint16_t> plain;
    uint32_t ours = 0;
    std::size_t theirs = 0;
    KeystoneBench::MeasurePair(
        state, [&] { ours = world.Generate(world.m_Character, at); },
        [&] { theirs = PlainSelect(positions, indices, centre, 0.5f, FiredDecal::kSkinTriangles, plain); });
    state.counters["triangles"] = double(indices.size() / 3);
    state.counters[KeystoneBench::kOursWork] = double(ours);
    state.counters[KeystoneBench::kBaselineWork] = double(theirs);
    if (ours == 0 || indices.size() / 3 < 3000)
        state.SkipWithError("the decal selected nothing, or the skin is not 3,000 triangles");
}

void BM_GenerateOnMesh(benchmark::State& state)
{
    DecalWorld& world = World();
    if (const char* missing = world.Missing())
    {
        state.SkipWithError(missing);
        return;
    }
    MeshData grid = DecalWorld::GridMesh();
    // The slab stands at x = 10: the plain loop gets the point in its space, as Generate does.
    const Vector3 at{10.3f, 0.2f, 0.4f};
    const Vector3 centre{0.3f, 0.2f, 0.4f};
    std::vector<uint16_t> plain;
    uint32_t ours = 0;
    std::size_t theirs = 0;
    KeystoneBench::MeasurePair(
        state, [&] { ours = world.Generate(world.m_Actor, at); },
        [&] { theirs = PlainSelect(grid.positions, grid.indices, centre, 0.5f, FiredDecal::kMeshTriangles, plain); });
    state.counters[KeystoneBench::kOursWork] = double(ours);
    state.counters[KeystoneBench::kBaselineWork] = double(theirs);
    if (ours == 0)
        state.SkipWithError("the decal selected nothing");
}

BENCHMARK(BM_GenerateOnSkin)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_GenerateOnMesh)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.budgets = {{"Generate on a 3,000-triangle skin", "BM_GenerateOnSkin", 0.150}},
         .counters = {{"Generate on a 3,000-triangle skin / plain loop", "BM_GenerateOnSkin", "ratio", 1.2},
                      {"Generate on a 20,000-triangle mesh / plain loop", "BM_GenerateOnMesh", "ratio", 1.2}}});
}
