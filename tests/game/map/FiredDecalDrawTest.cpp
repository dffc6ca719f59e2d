// Decals on meshes: the point-to-triangle distance, the triangles a decal selects on a crate, the
// selection limits, the nearest carrier found by the box query, and the drawing (the target's
// vertices, the selected indices through the shared decal index buffer, the opacity, the
// quality switch, a refused index upload) on a renderer that notes its draws.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <string>
#include <vector>

#include "engine/geometry/MeshResource.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "game/combat/ShootManager.h"
#include "game/flow/Config.h"
#include "game/map/FiredDecal.h"
#include "game/map/MapActor.h"
#include "game/render/FiredMaterial.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{
namespace
{

TEST(DecalDistanceTest, PointToTriangleTable)
{
    // A right-angled triangle in the plane y = 0 with its square corner at a, so expected values
    // can be worked out by hand. For (-2, 1, 1) the nearest point is (0, 0, 1) on edge ac: 4 + 1 =
    // 5. For (2, 0, 2) it is (1, 0, 1) on the long edge: 1 + 1 = 2.
    const Vector3 a{0, 0, 0}, b{2, 0, 0}, c{0, 0, 2};
    struct Case
    {
        const char* what;
        Vector3 p, a, b, c;
        float squared;
    };
    // The last three cases pass triangles without area. With c at (1, 0, 0) all corners lie on one
    // line, so (4, 0, 0) is measured to the end b and gives 4. With three equal corners (0, 3, 4)
    // gives 9 + 16 = 25. A division by the area would break on these.
    for (const Case& t : {
             Case{"above the inside", {0.5f, 3, 0.5f}, a, b, c, 9.0f},
             Case{"on the face", {0.5f, 0, 0.5f}, a, b, c, 0.0f},
             Case{"below the inside", {0.5f, -0.5f, 0.5f}, a, b, c, 0.25f},
             Case{"beside edge ab", {1, 0, -3}, a, b, c, 9.0f},
             Case{"beside edge ac", {-2, 1, 1}, a, b, c, 5.0f},
             Case{"beside the long edge", {2, 0, 2}, a, b, c, 2.0f},
             Case{"past corner a", {-1, 0, -1}, a, b, c, 2.0f},
             Case{"past corner b", {3, 0, -1}, a, b, c, 2.0f},
             Case{"past corner c", {0, 2, 4}, a, b, c, 8.0f},
             Case{"a segment", {1, 1, 0}, a, b, Vector3{1, 0, 0}, 1.0f},
             Case{"a segment, past its end", {4, 0, 0}, a, b, Vector3{1, 0, 0}, 4.0f},
             Case{"a point", {0, 3, 4}, a, a, a, 25.0f},
         })
    {
        EXPECT_NEAR(PointTriangleDistanceSquared(t.p, t.a, t.b, t.c), t.squared, 1e-5f) << t.what;
    }
}

// A memory index buffer whose writes can be refused (a device buffer that cannot be mapped).
class RefusingIndexBuffer : public RenderBuffer
{
public:
    using RenderBuffer::RenderBuffer;
    void* Map(uint32_t first, uint32_t last, int32_t flags) override
    {
        // A refusal returns null and leaves the stored data as it was; otherwise the base class
        // does the mapping.
        return refuse ? nullptr : RenderBuffer::Map(first, last, flags);
    }
    bool refuse = false;
};

// The renderer without a device, noting its indexed draws and what they were bound to.
class DecalRecordingRenderer : public Renderer
{
    KS_PLUGIN_CLASS(DecalRecordingRenderer, "Renderer")

public:
    // The bindings as they stood at the moment of the draw, since later draws may bind something
    // else. The buffers are only pointed to, not owned.
    struct Call
    {
        RenderBuffer* vertices;
        RenderBuffer* indices;
        uint32_t count;
        uint32_t start;
        int32_t baseVertex;
        Matrix4 world;
    };
    RenderBuffer* CreateIndexBuffer(uint32_t count, int32_t flags, const void* data) override
    {
        auto* buffer = new RefusingIndexBuffer(RenderBuffer::kIndexBuffer, count, 0, flags, data);
        buffer->Allocate(data);
        // Kept in order of creation. The tests take the front one to be the index buffer all
        // decals share, and refuse its mapping through this list.
        indexBuffers.push_back(buffer);
        return buffer;
    }
    void SetVertexBuffer(RenderBuffer* buffer, uint32_t) override { boundVertices = buffer; }
    void SetIndexBuffer(RenderBuffer* buffer) override { boundIndices = buffer; }
    void SetMatrix(int32_t type, const Matrix4& matrix) override
    {
        // Only matrix type 0 is remembered, and a draw records it as its world matrix.
        if (type == 0)
            world = matrix;
    }
    void DrawIndexed(uint32_t count, uint32_t start, int32_t baseVertex) override
    {
        calls.push_back({boundVertices, boundIndices, count, start, baseVertex, world});
    }
    std::vector<uint16_t> Indices(const Call& call) const
    {
        // Copies the range from start up to start + count, read as 16-bit indices. It reads what
        // the buffer holds now, not at the time of the draw, so it gives a draw's own indices only
        // while nothing has written over that range.
        const auto* all = reinterpret_cast<const uint16_t*>(call.indices->GetData());
        return {all + call.start, all + call.start + call.count};
    }
    RenderBuffer* boundVertices = nullptr;
    RenderBuffer* boundIndices = nullptr;
    Matrix4 world;
    std::vector<Call> calls;
    std::vector<RefusingIndexBuffer*> indexBuffers;
};

// The top of a 4 x 4 crate at height 1 in unit cells (each split along its diagonal), and its
// bottom at -1 as one quad.
std::string CrateObj()
{
    std::string obj = "o crate\nusemtl wood\n";
    // Writes 25 vertices row by row, x running fastest from -2 to 2, then z.
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i)
            obj += "v " + std::to_string(i - 2) + " 1 " + std::to_string(j - 2) + "\n";
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
        {
            // OBJ numbers vertices from 1. In a row of five, v + 1 is the next in x, v + 5 the
            // next in z and v + 6 the opposite corner. For i = 1, j = 2, v is 12 at (-1, 1, 0) and
            // v + 6 is 18 at (0, 1, 1); both triangles of the cell share that diagonal.
            const int v = j * 5 + i + 1;
            obj += "f " + std::to_string(v) + " " + std::to_string(v + 6) + " " + std::to_string(v + 1) + "\n";
            obj += "f " + std::to_string(v) + " " + std::to_string(v + 5) + " " + std::to_string(v + 6) + "\n";
        }
    // The bottom's corners follow the 25 of the top, hence 26 to 29.
    obj += "v -2 -1 -2\nv 2 -1 -2\nv 2 -1 2\nv -2 -1 2\nf 26 27 28\nf 26 28 29\n";
    return obj;
}

// count tiny triangles around the origin in each of `parts` objects.
std::string HeapObj(int parts, int count)
{
    std::string obj;
    // Runs on across the parts, because OBJ numbers vertices through the whole file and not per
    // object.
    int vertex = 1;
    for (int p = 0; p < parts; ++p)
    {
        obj += "o part" + std::to_string(p) + "\nusemtl m" + std::to_string(p) + "\n";
        for (int i = 0; i < count; ++i, vertex += 3)
        {
            // Each triangle lies 0.001 above the last, so even 800 of them stay below height 0.8.
            // All are far inside the radius of 5 used with them, and only a limit can end the
            // selection.
            const std::string y = std::to_string(0.001f * float(i));
            obj += "v 0 " + y + " 0\nv 0.1 " + y + " 0\nv 0 " + y + " 0.1\n";
            obj += "f " + std::to_string(vertex) + " " + std::to_string(vertex + 1) + " " + std::to_string(vertex + 2) + "\n";
        }
    }
    return obj;
}

class FiredDecalDrawTest : public FixedFrameGameFixture
{
protected:
    // Each frame lasts 0.1 seconds, so a decal with 10 seconds left can go through several frames
    // without nearing its end.
    FiredDecalDrawTest() : FixedFrameGameFixture(0.1f) {}

    void CreateMorePlugins() override
    {
        FixedFrameGameFixture::CreateMorePlugins();
        renderer = CreatePlugin<DecalRecordingRenderer>(root);
        // Each manager is created before the resource classes that are given it as their parent.
        meshes = CreatePlugin<MeshResourceManager>(root);
        CreatePlugin<MeshResource>(meshes);
        CreatePlugin<MeshResourceInstance>(meshes);
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
        shots = CreatePlugin<ShootManager>(root);
        // Another part of the set-up may already have made the Config, and a second one is not
        // wanted.
        if (Config::Get() == nullptr)
            CreatePlugin<Config>(root);
        CreatePlugin<FiredDecal>(root);
        CreatePlugin<MapActor>(root);
    }

    void SetUp() override
    {
        FixedFrameGameFixture::SetUp();
        renderScene = renderer->GetCurrentRenderScene();
        ASSERT_NE(renderScene, nullptr);
        blood = materials->CreateResource("Material", "FX/Blood");
        blood->onLoad();
    }

    void TearDown() override
    {
        // Quality is set on the Config and not on the test's own objects, so a test that lowered
        // it must not leave it so. This and the releases come before the base class takes the
        // plugins down.
        Config::Get()->SetGfxQuality(5);
        for (FiredDecal* decal : held)
            decal->Release();
        FixedFrameGameFixture::TearDown();
    }

    MeshResource* Mesh(const char* name, const std::string& obj, bool pieces = false)
    {
        WriteFile(name, obj);
        auto* mesh = static_cast<MeshResource*>(meshes->CreateResource("MeshResource", name));
        // Both properties are set before onLoad, so that loading sees them. Calling onLoad and
        // setting the state by hand makes the mesh usable at once, without waiting for a loader.
        mesh->Set("FileName", SValue::FromString(name));
        mesh->Set("MeshMatrices", SValue::FromBool(pieces));
        mesh->onLoad();
        mesh->_SetState(ILoadable::LS_LOADED);
        return mesh;
    }

    MapActor* Crate(const char* name, int32_t id, MeshResource* mesh, const char* slot = "Resource")
    {
        auto* crate = AddGameActor<MapActor>("MapActor", name, id);
        // The slot decides how the actor carries the mesh: "Resource" for a plain one,
        // "DestroyableMesh" for one drawn by pieces.
        crate->Set(slot, SValue::FromObject(mesh));
        Frame();
        return crate;
    }

    // A decal of the radius at the point, its life already past the fade-in, on the target (or
    // whatever the box query finds), joined to the scene for a frame.
    FiredDecal* Decal(const Vector3& at, float radius, Entity* target, Resource* material = nullptr)
    {
        auto* decal = Make<FiredDecal>("FiredDecal", "ZTemp/_decal/1_1");
        decal->Set("Radius", SValue::FromFloat(radius));
        decal->SetPosValue(at);
        decal->SetTimes(10.0f, 10.5f);
        decal->SetTarget(target);
        decal->SetMaterial(material != nullptr ? material : blood);
        // The extra reference keeps the decal readable after it leaves the scene, which several
        // tests check. TearDown gives it back through held, so every AddRef needs its entry there.
        decal->AddRef();
        held.push_back(decal);
        scene->AddObject(decal);
        Frame();
        return decal;
    }

    void Draw()
    {
        // Forgets the calls of the last draw, so each test sees only its own. No frame is run
        // here: the decals do not age by being drawn.
        renderer->calls.clear();
        renderer->SetMask(2);
        renderScene->Render(camera);
    }

    // The three positions of each selected triangle.
    std::vector<std::array<Vector3, 3>> Triangles(FiredDecal* decal, MeshResource* mesh)
    {
        uint32_t count = 0, stride = 0;
        const Vector3* positions = mesh->GetPositions(count, stride);
        std::vector<std::array<Vector3, 3>> out;
        const auto& indices = decal->GetIndices();
        // Three indices make a triangle, looked up directly in the mesh's positions. An incomplete
        // group at the end would be skipped.
        for (std::size_t i = 0; i + 2 < indices.size(); i += 3)
            out.push_back({positions[indices[i]], positions[indices[i + 1]], positions[indices[i + 2]]});
        return out;
    }

    // How many of the mesh's triangles come closer than the radius to the point (mesh space).
    static std::size_t Within(MeshResource* mesh, const Vector3& p, float radius)
    {
        // Counts by testing each triangle of the mesh, with none of the decal's own search
        // involved, so that the two results can be compared. The indices may be 16 or 32 bits
        // wide.
        uint32_t count = 0, stride = 0, indexCount = 0;
        bool is32 = false;
        const Vector3* positions = mesh->GetPositions(count, stride);
        const void* data = mesh->GetIndexData(is32, indexCount);
        std::size_t within = 0;
        for (uint32_t i = 0; i + 2 < indexCount; i += 3)
        {
            const auto at = [&](uint32_t k)
            { return positions[is32 ? static_cast<const uint32_t*>(data)[k] : static_cast<const uint16_t*>(data)[k]]; };
            // Strictly less: a triangle exactly at the radius does not count.
            within += PointTriangleDistanceSquared(p, at(i), at(i + 1), at(i + 2)) < radius * radius ? 1 : 0;
        }
        return within;
    }

    // Calls every box visible, so when a test finds no draw the cause is the decal and not
    // culling.
    struct WideCamera : ICamera
    {
        const Matrix4& GetViewMatrix() const override { return identity; }
        const Matrix4& GetProjectionMatrix() const override { return identity; }
        float GetZFar() const override { return 100.0f; }
        bool IsBoxVisible(const Vector3*) const override { return true; }
        Matrix4 identity = Matrix4::Identity();
    };

    DecalRecordingRenderer* renderer = nullptr;
    MeshResourceManager* meshes = nullptr;
    MaterialManager* materials = nullptr;
    ShootManager* shots = nullptr;
    RenderScene* renderScene = nullptr;
    Resource* blood = nullptr;
    std::vector<FiredDecal*> held;
    // Declared before camera, which takes its address.
    WideCamera wide;
    ICamera* camera = &wide;
};

TEST_F(FiredDecalDrawTest, ACrateTopHalfAUnitBelowSelectsTheCellsWithinTheRadius)
{
    MeshResource* mesh = Mesh("meshes/crate.obj", CrateObj());
    MapActor* crate = Crate("Crate", 3, mesh);
    FiredDecal* decal = Decal(Vector3{0, 1.5f, 0}, 1.0f, crate);
    ASSERT_EQ(decal->GetTarget(), crate);
    ASSERT_EQ(decal->GetTargetMesh(), crate->GetResource(0));
    // Half a unit above the face, radius 1: a triangle counts when it comes within sqrt(0.75) of
    // the point below: the six meeting at the centre and the two whose diagonals pass 0.71 from it.
    const auto triangles = Triangles(decal, mesh);
    // In squares, 0.25 for the height plus 0.5 for the diagonals is 0.75, below 1. The next
    // triangles begin a whole unit from the centre, at 1.25, and stay out.
    ASSERT_EQ(triangles.size(), 8u);
    int meeting = 0;
    for (const auto& t : triangles)
    {
        meeting += t[0] == (Vector3{0, 1, 0}) || t[1] == (Vector3{0, 1, 0}) || t[2] == (Vector3{0, 1, 0}) ? 1 : 0;
        EXPECT_FLOAT_EQ(t[0].y, 1.0f); // never the bottom
    }
    EXPECT_EQ(meeting, 6);
    EXPECT_EQ(triangles.size(), Within(mesh, Vector3{0, 1.5f, 0}, 1.0f));
    // The crate moved away before the decal came: the centre is taken in the crate's own space.
    crate->SetPosValue(Vector3{10, 0, 0});
    Frame();
    // Less the crate's position (10, 0, 0) this is (0.5, 1.5, 0.5) in mesh space, the point given
    // to Within below. A decal that skipped the conversion would find no triangle near x = 10.5.
    FiredDecal* moved = Decal(Vector3{10.5f, 1.5f, 0.5f}, 1.0f, crate);
    EXPECT_EQ(moved->GetTriangleCount(), Within(mesh, Vector3{0.5f, 1.5f, 0.5f}, 1.0f));
    EXPECT_GT(moved->GetTriangleCount(), 8u);
    // Drawn once, from the crate's vertices, through the decal index buffer with its own indices.
    Draw();
    // One call for each of the two decals, both of which are on this crate.
    ASSERT_EQ(renderer->calls.size(), 2u);
    for (const auto& call : renderer->calls)
    {
        EXPECT_EQ(call.vertices, mesh->GetVertexBuffer());
        EXPECT_EQ(call.indices, renderer->indexBuffers.front());
        EXPECT_EQ(call.baseVertex, 0);
    }
    EXPECT_EQ(renderer->calls[0].count + renderer->calls[1].count,
              3 * (decal->GetTriangleCount() + moved->GetTriangleCount()));
    // The order of the two draws is not relied on. The counts tell them apart: the first decal has
    // 8 triangles and the moved one more.
    const auto& drawn = renderer->calls[0].count == 3 * moved->GetTriangleCount() ? renderer->calls[0]
                                                                                  : renderer->calls[1];
    EXPECT_FLOAT_EQ(drawn.world[3][0], 10.0f); // the crate's world matrix
    EXPECT_EQ(renderer->Indices(drawn), moved->GetIndices());
}

TEST_F(FiredDecalDrawTest, SelectionsStopAtTheirLimits)
{
    // A plain mesh stops at 512 triangles, a destroyable one drawn by pieces at 2048.
    MapActor* plain = Crate("Plain", 4, Mesh("meshes/heap.obj", HeapObj(1, 600)));
    // The single part holds 600 triangles, all within reach, so exactly the limit must come back.
    EXPECT_EQ(Decal(Vector3{0, 0, 0}, 5.0f, plain)->GetTriangleCount(), FiredDecal::kMeshTriangles);
    // Three parts of 800 make 2400. Any two hold only 1600, so reaching 2048 takes triangles from
    // all three: the limit is for the decal as a whole, not per piece.
    MapActor* pieces = Crate("Pieces", 5, Mesh("meshes/pieces.obj", HeapObj(3, 800), true), "DestroyableMesh");
    FiredDecal* decal = Decal(pieces->GetPos(), 5.0f, pieces);
    EXPECT_EQ(decal->GetTriangleCount(), FiredDecal::kPieceMeshTriangles);
    EXPECT_NE(decal->GetTargetMesh(), nullptr);
}

TEST_F(FiredDecalDrawTest, OpacityIsTheLowerOfTheTargetsAlphaAndTheFade)
{
    MeshResource* mesh = Mesh("meshes/crate.obj", CrateObj());
    MapActor* crate = Crate("Crate", 3, mesh);
    Resource* wood = materials->CreateResource("Material", "Wood");
    wood->onLoad();
    crate->GetResource(0)->Set("Material", SValue::FromObject(wood));
    // Setting a material resource on the mesh instance gives back a material instance, and the
    // alpha is set on that.
    auto* woodInstance = dynamic_cast<MaterialInstance*>(crate->GetResource(0)->Get("Material").AsObject());
    ASSERT_NE(woodInstance, nullptr);
    woodInstance->SetAlpha(0.3f);
    FiredDecal* decal = Decal(Vector3{0, 1.5f, 0}, 1.0f, crate);
    auto* material = dynamic_cast<MaterialInstance*>(decal->GetMaterial());
    ASSERT_NE(material, nullptr);
    Draw();
    // With nearly ten seconds left the fade is still above 0.3, so the target's alpha decides.
    EXPECT_FLOAT_EQ(material->GetAlpha(), 0.3f);
    // Fading out below the target's alpha: the fade wins.
    decal->SetTimes(0.2f, 10.5f);
    Draw();
    EXPECT_FLOAT_EQ(material->GetAlpha(), 0.2f);
    EXPECT_EQ(renderer->calls.size(), 1u);
}

TEST_F(FiredDecalDrawTest, TheGameMaterialReceivesTheSphereOnAMesh)
{
    MapActor* crate = Crate("Crate", 3, Mesh("meshes/crate.obj", CrateObj()));
    Resource* fired = materials->CreateResource("FiredMaterial", "FX/Scorch");
    fired->onLoad();
    // Placed off the middle in x, so that the centre handed to the material cannot be mistaken for
    // the crate's own position.
    FiredDecal* decal = Decal(Vector3{0.25f, 1.5f, 0}, 1.0f, crate, fired);
    auto* sphere = dynamic_cast<FiredMaterialInstance*>(decal->GetMaterial());
    ASSERT_NE(sphere, nullptr);
    Draw();
    EXPECT_EQ(sphere->GetDecalCentre(), (Vector3{0.25f, 1.5f, 0}));
    EXPECT_FLOAT_EQ(sphere->GetDecalRadius(), 1.0f);
    EXPECT_FALSE(sphere->IsModelDecal());
}

TEST_F(FiredDecalDrawTest, NothingDrawnAtQualityZeroWhileTheDecalAges)
{
    MapActor* crate = Crate("Crate", 3, Mesh("meshes/crate.obj", CrateObj()));
    FiredDecal* decal = Decal(Vector3{0, 1.5f, 0}, 1.0f, crate);
    Config::Get()->SetGfxQuality(0);
    Draw();
    EXPECT_TRUE(renderer->calls.empty());
    // Only drawing stops at quality 0: the frame below must still shorten the life. Quality 1 then
    // brings the draw back at once, with the decal never made anew.
    const float before = decal->GetLifeLeft();
    Frame();
    EXPECT_LT(decal->GetLifeLeft(), before);
    Config::Get()->SetGfxQuality(1);
    Draw();
    EXPECT_EQ(renderer->calls.size(), 1u);
}

TEST_F(FiredDecalDrawTest, ARefusedIndexUploadSkipsTheDraw)
{
    MapActor* crate = Crate("Crate", 3, Mesh("meshes/crate.obj", CrateObj()));
    Decal(Vector3{0, 1.5f, 0}, 1.0f, crate);
    // Guards front() below, which must not be called on an empty list. It also shows that the
    // buffer exists before the first draw.
    ASSERT_FALSE(renderer->indexBuffers.empty());
    renderer->indexBuffers.front()->refuse = true;
    // Without its indices uploaded the decal must not draw, or it would use whatever the buffer
    // held. The second draw shows that a refusal is not remembered: the upload is tried again.
    Draw();
    EXPECT_TRUE(renderer->calls.empty());
    renderer->indexBuffers.front()->refuse = false;
    Draw();
    EXPECT_EQ(renderer->calls.size(), 1u);
}

TEST_F(FiredDecalDrawTest, MeshlessOrDeletedTargetsTakeTheDecalAway)
{
    // A map actor without a mesh cannot carry it: it leaves at once.
    MapActor* bare = AddGameActor<MapActor>("MapActor", "Bare", 6);
    FiredDecal* refused = Decal(Vector3{0, 0, 0}, 1.0f, bare);
    Frame();
    EXPECT_FALSE(refused->IsInScene());
    // A target deleted under it: gone at its next update, drawing nothing meanwhile.
    MapActor* crate = Crate("Crate", 3, Mesh("meshes/crate.obj", CrateObj()));
    FiredDecal* decal = Decal(Vector3{0, 1.5f, 0}, 1.0f, crate);
    ASSERT_TRUE(decal->IsInScene());
    // The actor leaves the scene before it is deleted. The two frames after give the decal an
    // update in which to notice the loss, clear its target and mesh, and leave too.
    scene->RemoveObject(crate);
    crate->Delete();
    Frame();
    Frame();
    EXPECT_FALSE(decal->IsInScene());
    EXPECT_EQ(decal->GetTarget(), nullptr);
    EXPECT_EQ(decal->GetTargetMesh(), nullptr);
    Draw();
    EXPECT_TRUE(renderer->calls.empty());
}

TEST_F(FiredDecalDrawTest, TheBoxQueryTakesTheNearestCarrierAndFollowsIt)
{
    StartPlay();
    Resource* body = physics->CreateResource("PhysicBody", "Physic/Crate");
    ASSERT_NE(body, nullptr);
    body->Set("Mass", SValue::FromFloat(0.0f));
    MeshResource* mesh = Mesh("meshes/crate.obj", CrateObj());
    // Unlike Crate, this gives the actor a physics body in slot 1, for the box query to find, and
    // the mesh in slot 0 only on request.
    const auto place = [&](const char* name, int32_t id, const Vector3& at, bool withMesh)
    {
        auto* actor = Make<MapActor>("MapActor", name);
        actor->Set("NetworkID", SValue::FromInt(id));
        actor->SetPosValue(at);
        if (withMesh)
            actor->Set("Resource", SValue::FromObject(mesh), 0);
        actor->Set("Resource", SValue::FromObject(body), 1);
        scene->AddObject(actor);
        Frame();
        return actor;
    };
    // The nearest has no mesh and is passed over; the far one lies outside the square.
    place("Bare", 7, Vector3{0.2f, 0, 0}, false);
    MapActor* crate = place("Crate", 8, Vector3{1, 0, 0}, true);
    place("Far", 9, Vector3{30, 0, 0}, true);
    // Checks the query by itself first, on a unit square around the crate, so a failure further
    // down points to the decal's choice and not to missing bodies.
    ASSERT_FALSE(physics->Query2D(Vector2{0.5f, -0.5f}, Vector2{1.5f, 0.5f}, 255, 255).empty());
    auto* decal = Make<FiredDecal>("FiredDecal", "ZTemp/_decal/2_2");
    // Radius 2 about x = 1 reaches from -1 to 3: the actors at 0.2 and 1 are within it, the one at
    // 30 is not. No target is set, which leaves the choice to the query.
    decal->Set("Radius", SValue::FromFloat(2.0f));
    decal->SetPosValue(Vector3{1, 1.5f, 0});
    decal->SetFollow(true);
    decal->SetTimes(10.0f, 10.5f);
    decal->AddRef();
    held.push_back(decal);
    scene->AddObject(decal);
    Frame();
    EXPECT_EQ(decal->GetTarget(), crate);
    EXPECT_GT(decal->GetTriangleCount(), 0u);
    // The decal sat at x = 1 on a crate at 1. The crate moves by 3, and the following decal must
    // arrive at 4 within one frame.
    crate->SetPosValue(Vector3{4, 0, 0});
    Frame();
    EXPECT_NEAR(decal->GetPos().x, 4.0f, 1e-4f);
    scene->RemoveObject(crate);
    Frame();
    Frame();
    EXPECT_FALSE(decal->IsInScene());
}

} // namespace
} // namespace Keystone::Test
