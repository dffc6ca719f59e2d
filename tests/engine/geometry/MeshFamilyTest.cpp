/*
 * Checks what the mesh resources hand to the renderer, using one that records draws instead of
 * making them. The tests create or load a resource, set materials, render an instance and compare
 * the recorded index ranges. Primitives, user meshes and models differ in where their geometry
 * comes from and in when they draw, and the tests follow those differences. The second half goes
 * through the full path instead: a model is defined in a resource file, placed by a scene file and
 * drawn through its instance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/geometry/MeshPrimitive.h"
#include "engine/geometry/Model.h"
#include "engine/geometry/UserMesh.h"
#include "engine/render/RenderScene.h"
#include "engine/resources/Loadable.h"
#include "tests/engine/geometry/MeshTestSupport.h"
#include "tests/engine/scene/SceneTestSupport.h"

using namespace Keystone;
using MeshTest::MeshResourceTest;

namespace
{

class MeshFamilyTest : public MeshResourceTest
{
protected:
    void CreateMorePlugins() override { models = tree.Create<ModelManager>(); }
    void SetUp() override
    {
        MeshResourceTest::SetUp();
        models->onInit();
    }
    void TearDown() override
    {
        // The model manager is shut down before the base teardown, the reverse of the order in
        // SetUp.
        models->onPreUninit();
        models->onUninit();
        MeshResourceTest::TearDown();
    }
    // Any loadable stands in for a material in a slot: the draw only asks whether one is there.
    ILoadable* Material()
    {
        // Made on first use and then shared, so all the slots of a test can point at one resource.
        if (m_Stand == nullptr)
            m_Stand = static_cast<MeshResource*>(meshes->CreateResource("MeshResource", "stand-in material"));
        return m_Stand;
    }
    ModelManager* models = nullptr;

private:
    MeshResource* m_Stand = nullptr;
};

// Each material gets its own red value, so no two of the ten have the same content.
std::string TenMaterials()
{
    std::string mtl;
    for (int i = 0; i < 10; ++i)
        mtl += "newmtl m" + std::to_string(i) + "\nKd " + std::to_string(i * 0.1f) + " 0 0\n";
    return mtl;
}

} // namespace

TEST_F(MeshFamilyTest, PartsDrawWithTheirSlotsAndPartsPastEightAreSkipped)
{
    // Ten objects on ten different materials: some material indices lie past the eight slots.
    Write("meshes/parts.mtl", TenMaterials());
    std::string obj = "mtllib parts.mtl\n";
    for (int i = 0; i < 10; ++i)
    {
        const std::string z = std::to_string(i);
        // Negative indices count back from the latest vertex, so the same face line picks each
        // object's own three vertices.
        obj += "o p" + z + "\nv 0 0 " + z + "\nv 1 0 " + z + "\nv 0 1 " + z + "\nusemtl m" + z + "\nf -3 -2 -1\n";
    }
    Write("meshes/parts.obj", obj);
    MeshResource* mesh = Load("meshes/parts.obj");
    const auto& parts = mesh->GetDrawList();
    ASSERT_EQ(parts.size(), 10u);
    // Taken from the draw list itself, so the test does not assume which material received which
    // index.
    std::vector<uint32_t> drawable;
    for (const SubMesh& part : parts)
        if (part.materialIndex < kMeshMaterialSlots)
            drawable.push_back(part.firstIndex);
    // Without a part past the slots the comparison below would pass and prove nothing.
    ASSERT_LT(drawable.size(), parts.size()) << "some part must use a material past the slots";
    // Fill every slot, so only the parts past the slots lack a material.
    for (uint32_t i = 0; i < kMeshMaterialSlots; ++i)
        mesh->Set("Material", SValue::FromObject(Material()), i);
    MeshResourceInstance* instance = Instance(mesh);
    renderer->draws.clear();
    instance->Render();
    ASSERT_EQ(renderer->draws.size(), drawable.size());
    // The draws must come in the order of the draw list, with the skipped parts simply left out.
    for (std::size_t i = 0; i < drawable.size(); ++i)
        EXPECT_EQ(renderer->draws[i].startIndex, drawable[i]);

    // The instance's own material draws every part, whatever its index.
    instance->Set("Material", SValue::FromObject(Material()));
    renderer->draws.clear();
    instance->Render();
    EXPECT_EQ(renderer->draws.size(), 10u);
}

TEST_F(MeshFamilyTest, PrimitiveBuildsOnePartAndClampsTesselation)
{
    auto* primitive = static_cast<MeshPrimitive*>(meshes->CreateResource("MeshPrimitive", "ball"));
    primitive->Set("Tesselation", SValue::FromInt(1));
    // The value is held between 2 and 16: 1 is raised and 40 is cut.
    EXPECT_EQ(primitive->GetTesselation(), 2);
    primitive->Set("Tesselation", SValue::FromInt(40));
    EXPECT_EQ(primitive->GetTesselation(), 16);
    float box[6];
    primitive->GetBoundingBox(box);
    EXPECT_EQ(box[3], 0.0f) << "no box until Shape or Size is set";
    primitive->Set("Size", SValue::FromVector3({2, 4, 6}));
    // The box is half the size to each side, the three minimums first: 2 gives -1 in x, and 6
    // gives 3 in z.
    primitive->GetBoundingBox(box);
    EXPECT_EQ(box[0], -1.0f);
    EXPECT_EQ(box[5], 3.0f);
    primitive->Set("Shape", SValue::FromString("Sphere"));
    EXPECT_EQ(primitive->GetShape(), int32_t(MeshPrimitive::Sphere));
    primitive->onLoad();
    ASSERT_NE(primitive->GetIndexBuffer(), nullptr);
    // The count is 8 x 4^5 = 8192 triangles, because each level splits a triangle into four and
    // tesselation 16 is held to the fifth level.
    EXPECT_EQ(primitive->GetIndexBuffer()->GetCount(), 8192u * 3u); // five levels at most
    ASSERT_EQ(primitive->GetDrawList().size(), 1u);
    uint32_t count = 7, stride = 0;
    // A primitive hands out no positions, so a caller has to expect null here.
    EXPECT_EQ(primitive->GetPositions(count, stride), nullptr);

    auto* instance = static_cast<MeshPrimitiveInstance*>(primitive->GetInstance());
    instance->onLoad();
    instance->Render();
    EXPECT_TRUE(renderer->draws.empty()) << "no material";
    primitive->Set("Material", SValue::FromObject(Material()));
    // The material is looked up at draw time, so setting it after the load is enough.
    instance->Render();
    ASSERT_EQ(renderer->draws.size(), 1u);
    EXPECT_EQ(renderer->draws[0].indexCount, 8192u * 3u);
}

TEST_F(MeshFamilyTest, UnknownShapeLoadsWithoutBuffers)
{
    auto* primitive = static_cast<MeshPrimitive*>(meshes->CreateResource("MeshPrimitive", "odd"));
    // 12 is no known shape. The resource still counts as loaded, so the missing buffer is what
    // tells that there is nothing to draw.
    primitive->Set("Shape", SValue::FromInt(12));
    primitive->onLoad();
    EXPECT_TRUE(primitive->IsLoaded());
    EXPECT_EQ(primitive->GetVertexBuffer(), nullptr);
}

TEST_F(MeshFamilyTest, UserMeshCallsItsHooksAndDrawsWhatTheyLeft)
{
    auto* user = static_cast<UserMesh*>(meshes->CreateResource("UserMesh", "owned"));
    std::string calls;
    // The load hook reads this by reference, so changing it between two loads changes what the
    // next one supplies. It starts at 0 to show that buffers alone do not cause a draw.
    int triangles = 0;
    user->SetHooks(
        [&](UserMesh& mesh)
        {
            calls += "load ";
            const float vertices[3 * 8] = {};
            const uint16_t indices[3] = {0, 1, 2};
            mesh.SetGeometry(CreateMeshVertexBuffer(3, 5, 0, vertices), CreateMeshIndexBuffer(3, 0, indices),
                             triangles);
        },
        [&](UserMesh& mesh)
        {
            calls += "unload ";
            // The unload hook gives the geometry back, so the second load starts from an empty
            // mesh.
            mesh.ReleaseGeometry();
        });
    user->Set("Material", SValue::FromObject(Material()));
    user->onLoad();
    auto* instance = static_cast<UserMeshInstance*>(user->GetInstance());
    instance->onLoad();
    instance->Render();
    EXPECT_TRUE(renderer->draws.empty()) << "no triangles, no draw";
    user->onUnload();
    triangles = 1;
    user->onLoad();
    // The instance is not loaded again; it draws what the mesh holds at this moment.
    instance->Render();
    ASSERT_EQ(renderer->draws.size(), 1u);
    EXPECT_EQ(renderer->draws[0].indexCount, 3u);
    EXPECT_EQ(calls, "load unload load ");
    float box[6];
    user->GetBoundingBox(box);
    // All six values are 1 although the vertices are all 0, so the box is not worked out from the
    // geometry.
    for (float v : box)
        EXPECT_EQ(v, 1.0f);
    // The mesh outlives this function, and a later unload would otherwise call a hook whose
    // references are gone.
    user->SetHooks({}, {}); // the hooks hold this test's locals
}

TEST_F(MeshFamilyTest, ModelDrawsItsPartsOnlyWhenAskedAndReloadReleasesThem)
{
    auto* model = static_cast<Model*>(models->CreateResource("Model", "parts"));
    model->onLoad();
    const float vertices[3 * 12] = {};
    const uint16_t indices[3] = {0, 1, 2};
    model->AddPart({CreateMeshVertexBuffer(3, 8, 0, vertices), CreateMeshIndexBuffer(3, 0, indices), 1});
    // A part without an index buffer is accepted but must not reach the renderer, so just one draw
    // is expected below.
    model->AddPart({CreateMeshVertexBuffer(3, 8, 0, vertices), nullptr, 1});
    auto* instance = static_cast<ModelInstance*>(model->GetInstance());
    instance->onLoad();
    // Render records nothing for a model; its parts are drawn only through DrawGeometry.
    instance->Render();
    EXPECT_TRUE(renderer->draws.empty());
    instance->DrawGeometry(0);
    ASSERT_EQ(renderer->draws.size(), 1u);
    EXPECT_EQ(renderer->draws[0].indexCount, 3u);

    model->Set("Reload", SValue::FromBool(true));
    // The reload is carried out in the update and not when the attribute is set. It drops the
    // parts added by hand and clears its own flag, so it runs once for each request.
    model->Update();
    EXPECT_TRUE(model->GetParts().empty());
    EXPECT_FALSE(model->Get("Reload").AsBool());
}

namespace
{

using namespace Keystone::Test;

// A model defined in its section and placed by a scene file; the code that owns the model puts
// its parts in.
class ModelDefinitionTest : public SceneFixture
{
protected:
    void WriteData() override
    {
        WriteFile("resources/Model.xml",
                  ObjectElement("Model", "hull", "Model", Att("File", "models/hull.bin")));
        WriteFile("scenes/dock.scene",
                  PlacedActor("Hull", "(0,0,5)", "hull", "ModelInstance", "ModelManager"));
    }
    void CreateMorePlugins() override
    {
        renderer = CreatePlugin<MeshTest::RecordingRenderer>(root);
        models = CreatePlugin<ModelManager>(root);
        // There is no SetUp or TearDown here; the manager is handed to the base fixture through
        // this list.
        moreManagers = {models};
    }

    MeshTest::RecordingRenderer* renderer = nullptr;
    ModelManager* models = nullptr;
    // As a member it listens from the fixture's construction, so messages from the start-up are
    // also in the log that the test checks at its end.
    LogCapture log;
};

} // namespace

TEST_F(ModelDefinitionTest, AModelDefinedInItsSectionIsPlacedByASceneFileAndDraws)
{
    // No scene has been loaded yet, so the model found here can only come from its definition
    // file.
    auto* hull = dynamic_cast<Model*>(models->FindResource("hull"));
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->Get("File").ToString(), "models/hull.bin");

    LoadSceneFile("dock.scene");
    auto* instance = PlacedInstance<ModelInstance>("Hull");
    ASSERT_NE(instance, nullptr);
    // The placed instance must refer to the very resource found above and not to a second one of
    // the same name.
    EXPECT_EQ(instance->GetMaster(), hull);
    EXPECT_EQ(instance->GetOwner(), scene->FindObject("Hull"));
    // The test writes no models/hull.bin, so the model counts as loaded without its file's
    // content.
    EXPECT_TRUE(hull->IsLoaded());
    EXPECT_TRUE(instance->IsLoaded());
    EXPECT_TRUE(instance->IsActive());
    EXPECT_EQ(renderer->GetDefaultRenderScene()->GetObjectCount(), 1u);
    const float vertices[3 * 12] = {};
    const uint16_t indices[3] = {0, 1, 2};
    // The part is added after the scene has placed the instance, and still draws, because the
    // instance goes to the model's parts when it draws.
    hull->AddPart({CreateMeshVertexBuffer(3, 8, 0, vertices), CreateMeshIndexBuffer(3, 0, indices), 1});
    renderer->draws.clear();
    instance->DrawGeometry(0);
    ASSERT_EQ(renderer->draws.size(), 1u);
    EXPECT_EQ(renderer->draws[0].indexCount, 3u);
    ExpectNoLoadErrors(log);
}
