// Decals: FiredDecal::Generate on a character's 3,000-triangle skin and on a map actor's
// 20,000-triangle mesh, each against a plain loop over plain arrays computing the same
// point-to-triangle distances and keeping the same triangles, both sides in the same iteration.
// And a frame of ground rectangles (4 selection circles, 30 rings of 10 x 10, 100 cached blood
// pools in two materials): queued with Create and drawn with RenderGroundMeshes, against a plain
// loop building the same grids through the immediate renderer. Limits: Generate <= 1.2x its plain
// loop on both; the skin's Generate <= 150 us; the ground frame <= 1.3x its plain loop and <= 0.5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchModels.h"
#include "bench/game/DecalBenchMesh.h"
#include "bench/support/BenchSupport.h"
#include "engine/geometry/MeshData.h"
#include "engine/geometry/MeshResource.h"
#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/combat/ShootManager.h"
#include "game/map/FiredDecal.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/render/RendererTundra.h"
#include "tests/engine/geometry/SkinTestModels.h"

using namespace Keystone;

namespace
{

constexpr float kFrame = 1.0f / 60.0f;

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
        CreatePlugin<ImmediateRenderer>(root);
        m_World->AddMap();
        Map::SetNavGridHooks({&NoNavGrid, &NoNavStep, &NoNavStep});
        // The benchmark's body: a grid of 26 x 61 vertices, 3,000 triangles, on the chain.
        SkinTest::ChainShape shape;
        shape.bones = 8;
        shape.columns = 26;
        shape.rows = 61;
        shape.height = 1.8f;
        SkinTest::WriteChain(m_World->BaseFolder() / "chain", shape);
        m_World->Start();
        m_World->EnterGame(kFrame);
        // Shaders: the skin is drawn by the device with its bone palette, as decals on it are.
        Renderer::Get()->GetCaps()->shaderModel = 3;
        Resource* body = KeystoneBench::WaitForModel(root, skins, "Body");
        Scene* scene = m_World->MainScene();

        m_Character = static_cast<Character*>(CreateByClassKey("Character"));
        m_Character->SetName("Bearer");
        m_Character->SetCreatureType(22);
        m_Character->Set("Model", SValue::FromObject(body));
        scene->AddObject(m_Character);

        m_Mesh = static_cast<MeshResource*>(meshes->CreateResource("MeshResource", "Bench/Ground"));
        m_Mesh->_SetGeometry(KeystoneBench::DecalSlabMesh());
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

        // The level actor, without terrain: the ground rectangles lie on height 0.
        m_Map = static_cast<Map*>(CreateByClassKey("Map"));
        m_Map->SetName("Level");
        scene->AddObject(m_Map);
        m_World->Scenes()->Update();
        auto* materials = dynamic_cast<ResourceManager*>(Plugins::Get(MaterialManager::ClassKey));
        for (const char* name : {"Ground/Circle", "Ground/Ring", "Ground/BloodA", "Ground/BloodB"})
        {
            Resource* material = materials->CreateResource("Material", name);
            material->onLoad();
            material->_SetState(ILoadable::LS_LOADED);
            m_Ground.push_back(material);
        }

        m_Decal = static_cast<FiredDecal*>(CreateByClassKey("FiredDecal"));
        m_Decal->SetName("ZTemp/_decal/bench");
        m_Decal->Set("Radius", SValue::FromFloat(0.5f));
    }

    ~DecalWorld()
    {
        m_Decal->Delete();
        m_World.reset();
        Map::SetNavGridHooks(Map::DefaultNavGridHooks());
    }

    static bool NoNavGrid(const char*) { return false; }
    static void NoNavStep() {}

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

    // What the plain loop reads of the skin: its positions in its drawing space (the buffer's,
    // moved by each vertex's first bone), its indices with their first vertices added.
    void PlainSkin(std::vector<Vector3>& positions, std::vector<uint32_t>& indices)
    {
        auto* skin = dynamic_cast<SkinModelInstanceCal*>(m_Character->GetModel());
        auto* model = dynamic_cast<SkinModelCal*>(skin->GetMaster());
        uint32_t count = 0, indexCount = 0, flags = 0, boneCount = 0;
        const float* p = model->GetVertexPositions(count, skin->GetLod());
        const uint8_t* bones = model->GetVertexBones(boneCount, skin->GetLod());
        const uint16_t* i = model->GetIndexData(indexCount, flags, skin->GetLod());
        positions.assign(count, Vector3{});
        indices.clear();
        const auto& meshes = model->GetHardwareMeshes(skin->GetLod());
        for (std::size_t m = 0; m < meshes.size(); ++m)
        {
            const SkinHardwareMesh& mesh = meshes[m];
            const float* palette = skin->GetPalette(int(m));
            for (uint32_t v = uint32_t(mesh.baseVertex);
                 v < uint32_t(mesh.baseVertex) + mesh.vertexCount && v < count; ++v)
            {
                const Vector3 b{-p[v * 3], p[v * 3 + 2], -p[v * 3 + 1]};
                const float* e = palette + bones[v] * 12;
                positions[v] = Vector3{e[0] * b.x + e[1] * b.y + e[2] * b.z + e[3],
                                       e[4] * b.x + e[5] * b.y + e[6] * b.z + e[7],
                                       e[8] * b.x + e[9] * b.y + e[10] * b.z + e[11]};
            }
            for (int k = 0; k < mesh.faceCount * 3; ++k)
                indices.push_back(uint32_t(mesh.baseVertex) + i[mesh.startIndex + k]);
        }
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


    std::unique_ptr<KeystoneBench::BenchGameWorld> m_World;
    Map* m_Map = nullptr;
    std::vector<Resource*> m_Ground; // circle, ring, two blood materials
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
    // Half way up the body's grid (its bones stand it up along y), in the space the skin draws
    // its vertices in.
    const Vector3 at = world.SkinToWorld(Vector3{0.0f, 0.9f, 0.0f});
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
    MeshData grid = KeystoneBench::DecalSlabMesh();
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

// One ground rectangle of the frame: where, which material, and a cache slot for the pools.
struct GroundRequest
{
    Vector2 minimum;
    Vector2 maximum;
    std::size_t material;
    bool cached;
};

std::vector<GroundRequest> GroundFrame()
{
    std::vector<GroundRequest> frame;
    for (int i = 0; i < 4; ++i) // selection circles under the players
        frame.push_back({{float(i) * 3.0f - 1.0f, -1.0f}, {float(i) * 3.0f + 1.0f, 1.0f}, 0, false});
    for (int i = 0; i < 30; ++i) // trigger rings
    {
        const float x = float(i % 6) * 12.0f - 30.0f, z = float(i / 6) * 12.0f + 5.0f;
        frame.push_back({{x, z}, {x + 10.0f, z + 10.0f}, 1, false});
    }
    for (int i = 0; i < 100; ++i) // blood pools, their grids kept
    {
        const float x = float(i % 10) * 2.0f - 10.0f, z = float(i / 10) * 2.0f - 30.0f;
        frame.push_back({{x, z}, {x + 1.5f, z + 1.5f}, 2 + std::size_t(i % 2), true});
    }
    return frame;
}

// The same grid as the queue lays on the ground: cells of a unit, every n/20 + 1 of them, on the
// terrain lifted by 0.02 a cell, each cell cut along the diagonal of its parity, the texture
// over the rectangle turned by the heading (none here).
void PlainGrid(ImmediateRenderer* immediate, const Vector2& minimum, const Vector2& maximum, float age)
{
    const int64_t x0 = int64_t(std::floor(minimum.x)), z0 = int64_t(std::floor(minimum.y));
    const int64_t nx = int64_t(std::ceil(maximum.x)) - x0, nz = int64_t(std::ceil(maximum.y)) - z0;
    const int64_t sx = nx / 20 + 1, sz = nz / 20 + 1;
    const float lift = float(sx * sz) * 0.02f;
    const float spanX = maximum.x - minimum.x, spanZ = maximum.y - minimum.y;
    const float cosA = std::cos(0.0f), sinA = std::sin(0.0f);
    const auto put = [&](int64_t ix, int64_t iz)
    {
        const float x = float(ix), z = float(iz);
        const float u = (x - minimum.x) / spanX - 0.5f, v = (z - minimum.y) / spanZ - 0.5f;
        immediate->Color(1.0f, 1.0f, 1.0f, 1.0f);
        immediate->TexCoord(0, cosA * u + sinA * v + 0.5f, cosA * v - sinA * u + 0.5f);
        immediate->TexCoord(1, age, 0.0f);
        immediate->Vertex3(x, Map::GetTerrainHeight(x, z) + lift, z);
    };
    for (int64_t r = 0; r < nz; r += sz)
        for (int64_t c = 0; c < nx; c += sx)
        {
            const int64_t x = x0 + c, z = z0 + r;
            if (((x + z) & 1) != 0)
            {
                put(x, z), put(x, z + sz), put(x + sx, z);
                put(x, z + sz), put(x + sx, z + sz), put(x + sx, z);
            }
            else
            {
                put(x, z), put(x + sx, z), put(x + sx, z + sz);
                put(x, z), put(x + sx, z + sz), put(x, z + sz);
            }
        }
}

void BM_GroundMeshes(benchmark::State& state)
{
    DecalWorld& world = World();
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr || Map::GetCurrentMap() == nullptr)
    {
        state.SkipWithError("no immediate renderer or no current map");
        return;
    }
    const std::vector<GroundRequest> frame = GroundFrame();
    std::vector<GroundMesh::MeshCache*> caches(frame.size(), nullptr);
    RendererTundra::SetStage(2, 0); // the "Transparent" layer draws them
    auto ours = [&]
    {
        for (std::size_t i = 0; i < frame.size(); ++i)
        {
            const GroundRequest& r = frame[i];
            GroundMesh::Create(r.minimum, r.maximum, world.m_Ground[r.material]->GetSerial(), 0.0f, 0.5f, nullptr,
                               r.cached ? &caches[i] : nullptr, Vector4{1.0f, 1.0f, 1.0f, 1.0f});
        }
        GroundMesh::RenderGroundMeshes();
        GroundMesh::ClearGroundMeshes();
    };
    auto plain = [&]
    {
        // One batch a material, as the queue draws them.
        for (std::size_t m = 0; m < world.m_Ground.size(); ++m)
        {
            immediate->Begin(PRIM_TRIANGLELIST);
            for (const GroundRequest& r : frame)
                if (r.material == m)
                    PlainGrid(immediate, r.minimum, r.maximum, 0.5f);
            immediate->End();
        }
    };
    KeystoneBench::MeasurePair(state, ours, plain);
    RendererTundra::SetStage(0, 0);
    for (GroundMesh::MeshCache* cache : caches)
        delete cache;
}

BENCHMARK(BM_GenerateOnSkin)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_GenerateOnMesh)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_GroundMeshes)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.budgets = {{"Generate on a 3,000-triangle skin", "BM_GenerateOnSkin", 0.150},
                     {"ground rectangles of a frame", "BM_GroundMeshes", 0.5}},
         .counters = {{"Generate on a 3,000-triangle skin / plain loop", "BM_GenerateOnSkin", "ratio", 1.2},
                      {"Generate on a 20,000-triangle mesh / plain loop", "BM_GenerateOnMesh", "ratio", 1.2},
                      {"ground rectangles of a frame / plain immediate loop", "BM_GroundMeshes", "ratio", 1.3}}});
}
