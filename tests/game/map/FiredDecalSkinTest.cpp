// Decals on characters: the triangles of the skin a decal selects, taken in the space the skin
// draws its vertices in (each moved by its first bone's palette entry, then mirrored in x before
// its world matrix), the centre its material receives in that space, the selection limit of a
// skin, and a decal gone with its deleted character.
#include <gtest/gtest.h>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "game/actors/Character.h"
#include "game/map/FiredDecal.h"
#include "game/render/FiredMaterial.h"
#include "tests/engine/geometry/SkinTestModels.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{
namespace
{

class FiredDecalSkinTest : public FixedFrameGameFixture
{
protected:
    FiredDecalSkinTest() : FixedFrameGameFixture(0.1f) {}

    void WriteData() override
    {
        FixedFrameGameFixture::WriteData();
        // A body of 4 x 9 vertices over a chain of 4 bones, and a large one of 50 x 45 (4,312 triangles).
        SkinTest::ChainShape body;
        body.bones = 4;
        body.columns = 4;
        body.rows = 9;
        body.height = 1.6f;
        SkinTest::WriteChain(BasePath() / "body", body);
        WriteFile("body/body.txt", SkinTest::ChainDescription());
        SkinTest::ChainShape large = body;
        large.columns = 50;
        large.rows = 45;
        SkinTest::WriteChain(BasePath() / "large", large);
        WriteFile("large/large.txt", SkinTest::ChainDescription());
        WriteFile("resources/SkinModel.xml",
                  ObjectElement("SkinModel", "Body", "SkinModel", Att("File", "body/body.txt")) +
                      ObjectElement("SkinModel", "Large", "SkinModel", Att("File", "large/large.txt")));
    }

    void CreateMorePlugins() override
    {
        FixedFrameGameFixture::CreateMorePlugins();
        // Shaders, so skins are drawn by the device with their bone palettes, as decals on them are.
        CreatePlugin<Renderer>(root)->GetCaps()->shaderModel = 3;
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
        skins = CreatePlugin<SkinModelManager>(root);
        CreatePlugin<SkinModelCal>(skins);
        CreatePlugin<SkinModelInstanceCal>(skins);
        moreManagers.push_back(materials);
        moreManagers.push_back(skins);
        CreatePlugin<FiredDecal>(root);
    }

    void TearDown() override
    {
        for (FiredDecal* decal : held)
            decal->Release();
        FixedFrameGameFixture::TearDown();
    }

    // A character showing the model, its instance loaded.
    Character* Bearer(const char* name, int32_t id, const char* model, const Vector3& at)
    {
        Character* c = JoinCreature<Character>("Character", name, 22, id, at);
        Resource* master = skins->FindResource(model);
        EXPECT_NE(master, nullptr) << model;
        if (master != nullptr)
            master->RequestLoad();
        RunLoads();
        c->Set("Model", SValue::FromObject(master));
        for (int i = 0; i < 20 && (c->GetSkinModel() == nullptr || !c->GetSkinModel()->IsLoaded()); ++i)
        {
            RunLoads();
            Frame();
        }
        EXPECT_TRUE(c->GetSkinModel() != nullptr && c->GetSkinModel()->IsLoaded()) << model;
        return c;
    }

    // The world point of a point of the skin's drawing space.
    static Vector3 SkinToWorld(Character* c, const Vector3& local)
    {
        SkinModelInstance* skin = c->GetSkinModel();
        const Matrix4 mirror = ComposeTransform(Quaternion{}, Vector3{-1.0f, 1.0f, 1.0f}, Vector3{0, 0, 0});
        return Matrix4TransformPoint(
            Matrix4Multiply(mirror, static_cast<TransformableEntityResourceInstance*>(skin)->GetWorldMatrix()), local);
    }

    FiredDecal* Decal(Character* target, const Vector3& at, float radius, Resource* material)
    {
        auto* decal = Make<FiredDecal>("FiredDecal", "ZTemp/_decal/7_7");
        decal->Set("Radius", SValue::FromFloat(radius));
        decal->SetPosValue(at);
        decal->SetTimes(10.0f, 10.5f);
        decal->SetFollow(true);
        decal->SetTarget(target);
        decal->SetMaterial(material);
        decal->AddRef();
        held.push_back(decal);
        scene->AddObject(decal);
        Frame();
        return decal;
    }

    MaterialManager* materials = nullptr;
    SkinModelManager* skins = nullptr;
    std::vector<FiredDecal*> held;
};

TEST_F(FiredDecalSkinTest, AnArmMarkSelectsTheSkinsTrianglesNearItInItsDrawingSpace)
{
    Character* c = Bearer("Bearer", 30, "Body", Vector3{3, 0, 2});
    ASSERT_NE(c->GetSkinModel(), nullptr);
    Resource* scorch = materials->CreateResource("FiredMaterial", "FX/Blood");
    scorch->onLoad();
    // A third of the way up the grid, which its bones stand up along y, in the skin's drawing space.
    const Vector3 local{0.0f, 0.5f, 0.0f};
    FiredDecal* decal = Decal(c, SkinToWorld(c, local), 0.3f, scorch);
    ASSERT_EQ(decal->GetTargetSkin(), c->GetSkinModel());
    EXPECT_EQ(decal->GetTargetMesh(), nullptr);
    ASSERT_GT(decal->GetTriangleCount(), 0u);
    ASSERT_FALSE(decal->GetRuns().empty());
    EXPECT_GE(decal->GetRuns()[0].hardwareMesh, 0);
    // Every selected triangle lies within the radius of the point where the bones put it: the
    // buffer's own axes (the picking positions hold (x, y, z) as (-x, -z, y)) moved by the
    // vertex's first bone.
    auto* model = dynamic_cast<SkinModelCal*>(c->GetSkinModel()->GetMaster());
    auto* skin = dynamic_cast<SkinModelInstanceCal*>(c->GetSkinModel());
    ASSERT_TRUE(model != nullptr && skin != nullptr && skin->IsPaletteValid());
    uint32_t count = 0, boneCount = 0;
    const float* p = model->GetVertexPositions(count, 0);
    const uint8_t* bones = model->GetVertexBones(boneCount, 0);
    ASSERT_TRUE(p != nullptr && bones != nullptr);
    ASSERT_EQ(boneCount, count);
    const auto vertex = [&](int32_t mesh, uint32_t v)
    {
        const Vector3 bind{-p[v * 3], p[v * 3 + 2], -p[v * 3 + 1]};
        const float* e = skin->GetPalette(mesh) + bones[v] * 12;
        return Vector3{e[0] * bind.x + e[1] * bind.y + e[2] * bind.z + e[3],
                       e[4] * bind.x + e[5] * bind.y + e[6] * bind.z + e[7],
                       e[8] * bind.x + e[9] * bind.y + e[10] * bind.z + e[11]};
    };
    uint32_t checked = 0;
    for (const FiredDecal::Run& run : decal->GetRuns())
        for (uint32_t t = run.firstTriangle; t < run.firstTriangle + run.triangleCount; ++t, ++checked)
        {
            const auto& i = decal->GetIndices();
            const uint32_t base = uint32_t(run.baseVertex);
            const int32_t mesh = run.hardwareMesh;
            EXPECT_LT(PointTriangleDistanceSquared(local, vertex(mesh, base + i[t * 3]),
                                                   vertex(mesh, base + i[t * 3 + 1]),
                                                   vertex(mesh, base + i[t * 3 + 2])),
                      0.09f);
        }
    EXPECT_EQ(checked, decal->GetTriangleCount());
    EXPECT_LT(decal->GetTriangleCount(), 4u * 9u * 2u); // not the whole body
    // The material gets the centre in that space, flagged as on a model; it stays there as the
    // character walks on, the decal following.
    EXPECT_LT(Length(decal->GetMaterialCentre() - local), 1e-4f);
    c->SetPosValue(Vector3{6, 0, 2});
    Frame();
    Frame();
    EXPECT_LT(Length(decal->GetMaterialCentre() - local), 1e-4f);
    decal->Render();
    auto* sphere = dynamic_cast<FiredMaterialInstance*>(decal->GetMaterial());
    ASSERT_NE(sphere, nullptr);
    EXPECT_TRUE(sphere->IsModelDecal());
    EXPECT_LT(Length(sphere->GetDecalCentre() - local), 1e-4f);
    EXPECT_FLOAT_EQ(sphere->GetDecalRadius(), 0.3f);
    // The character deleted: the decal goes at its next update.
    scene->RemoveObject(c);
    Frame();
    Frame();
    EXPECT_FALSE(decal->IsInScene());
    EXPECT_EQ(decal->GetTargetSkin(), nullptr);
}

TEST_F(FiredDecalSkinTest, ASkinSelectionStopsAt4096Triangles)
{
    Character* c = Bearer("Giant", 31, "Large", Vector3{0, 0, 0});
    ASSERT_NE(c->GetSkinModel(), nullptr);
    Resource* blood = materials->CreateResource("Material", "FX/Pool");
    blood->onLoad();
    FiredDecal* decal = Decal(c, SkinToWorld(c, Vector3{0, 0.8f, 0}), 10.0f, blood);
    EXPECT_EQ(decal->GetTriangleCount(), FiredDecal::kSkinTriangles);
}

} // namespace
} // namespace Keystone::Test
