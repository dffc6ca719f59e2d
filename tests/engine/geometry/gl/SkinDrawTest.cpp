// Skinned drawing through a render scene of the device renderer: a four-bone strip bending over
// time, drawn with GPU palettes (vertex type 9, the built-in shader's skinning variant) and with
// CPU skinning through the shared rings (vertex type 5). Pictures are saved under the build
// folder.
#include <gtest/gtest.h>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "tests/engine/geometry/SkinFixture.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"

namespace Keystone::Test
{

namespace
{

constexpr int kBend = 1;

// Looks along -z at x -1.5..1.5 and y -0.5..1.5 (orthographic, depth 0..1 from z -1..1); boxes
// are visible when any corner lies inside that volume.
struct FrontCamera : ICamera
{
    Matrix4 view = Matrix4::Identity();
    Matrix4 projection = Matrix4::Identity();
    FrontCamera()
    {
        projection[0][0] = 2.0f / 3.0f;
        projection[1][1] = 1.0f;
        projection[3][1] = -0.5f;
        projection[2][2] = 0.5f;
        projection[3][2] = 0.5f;
    }
    const Matrix4& GetViewMatrix() const override { return view; }
    const Matrix4& GetProjectionMatrix() const override { return projection; }
    float GetZFar() const override { return 1.0f; }
    bool IsBoxVisible(const Vector3 corners[8]) const override
    {
        for (int k = 0; k < 8; ++k)
        {
            const Vector3 p = Matrix4TransformPoint(projection, corners[k]);
            if (p.x >= -1 && p.x <= 1 && p.y >= -1 && p.y <= 1 && p.z >= 0 && p.z <= 1)
                return true;
        }
        return false;
    }
};

class SkinDrawTest : public ::testing::Test
{
protected:
    ShaderTree tree;
    LogCapture log;
    DX9::RendererDX* renderer = nullptr;
    SkinModelManager* manager = nullptr;
    SkinModelCal* model = nullptr;
    SkinModelInstanceCal* instance = nullptr;
    SkinTest::HostEntity* entity = nullptr;

    void SetUp() override
    {
        tree.Start(::testing::UnitTest::GetInstance()->current_test_info()->name(), true, false,
                   [this](Plugins* root)
                   {
                       manager = CreatePlugin<SkinModelManager>(root);
                       CreatePlugin<SkinModelCal>(manager);
                       CreatePlugin<SkinModelInstanceCal>(manager);
                       CreatePlugin<SkinTest::HostEntity>(root);
                   });
        tree.InitAll();
        renderer = tree.renderer;
        ASSERT_NE(renderer, nullptr);
        ASSERT_TRUE(renderer->IsDeviceReady());
        ASSERT_GE(renderer->GetCaps()->GetEffectiveShaderModel(), 3);

        SkinTest::ChainShape shape;
        shape.bones = 4;
        shape.rows = 13;
        shape.columns = 3;
        SkinTest::WriteChain(tree.folder / "base" / "chain", shape);
        tree.WriteBaseFile("chain/chain.txt", SkinTest::ChainDescription());
        model = static_cast<SkinModelCal*>(manager->CreateResource("SkinModel", "chain/chain.txt"));
        model->Set("File", SValue::FromString("chain/chain.txt"));
        model->onLoad();
        ASSERT_TRUE(model->HasLod(0));
        Resource* material = tree.materials->CreateResource("Material", "skin");
        material->onLoad();
        model->Set("Material", SValue::FromObject(material));

        entity = static_cast<SkinTest::HostEntity*>(tree.root->FindChild("SkinHostEntity")->Create());
        entity->Set("Model", SValue::FromObject(model));
        instance = dynamic_cast<SkinModelInstanceCal*>(entity->m_Model);
        ASSERT_NE(instance, nullptr);
        if (!instance->IsLoaded())
            instance->onLoad();
        instance->onAttach(entity);
        instance->SetActive(true);
        instance->PlayAnim(kBend, 0.0f, 1, 0.0f);
    }

    void TearDown() override
    {
        if (entity != nullptr)
            entity->Delete();
        tree.Stop();
    }

    // Poses the strip at `seconds` into the bend and draws it alone on black; the picture.
    std::vector<Rgba> Draw(float seconds, bool software, const std::string& name)
    {
        manager->Set("ForceSoftwareSkinning", SValue::FromBool(software));
        instance->_UpdateAnimation(0.0f); // a new channel starts at 0
        instance->_UpdateAnimation(seconds - instance->GetAnimTime(kBend));
        EXPECT_NEAR(instance->GetAnimTime(kBend), seconds, 1e-5f);
        EXPECT_TRUE(instance->IsPaletteValid());
        FrontCamera camera;
        RenderScene* scene = renderer->GetCurrentRenderScene();
        EXPECT_NE(scene, nullptr);
        EXPECT_EQ(instance->m_Scene, scene);
        for (int attempt = 0; attempt < 3 && scene != nullptr; ++attempt)
        {
            renderer->SetClearColor(0xFF000000u);
            renderer->Update();
            renderer->SetCullMode(0);
            renderer->SetMask(1);
            tree.shaders->SetupBasicPass(false, false, false);
            scene->Render(&camera); // the instance draws itself as the scene's member
            if (renderer->IsDrawValid())
                break;
            renderer->ProcessMainThreadCalls(true); // the variants wait for the main thread once
        }
        EXPECT_TRUE(renderer->IsDrawValid());
        return ReadBackBuffer(renderer, name);
    }

    static int Lit(const std::vector<Rgba>& pixels)
    {
        int lit = 0;
        for (const Rgba& p : pixels)
            lit += p.r > 128 ? 1 : 0;
        return lit;
    }
    static int Different(const std::vector<Rgba>& a, const std::vector<Rgba>& b)
    {
        int different = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            different += (a[i].r > 128) != (b[i].r > 128) ? 1 : 0;
        return different;
    }
};

} // namespace

// Tolerance between the two paths: at most 12 of the 4096 pixels may differ (edge pixels whose
// centres lie within rounding of a triangle edge).
constexpr int kPathTolerance = 12;

TEST_F(SkinDrawTest, TheStripBendsOverTimeAndBothSkinningPathsDrawTheSamePixels)
{
    const auto gpuEarly = Draw(0.1f, false, "skin-gpu-early");
    EXPECT_EQ(instance->GetDrawnMeshMask() & 1, 1);
    const auto cpuEarly = Draw(0.1f, true, "skin-cpu-early");
    EXPECT_GT(manager->GetVertexRingPosition(), 0u);
    const auto gpuLate = Draw(0.9f, false, "skin-gpu-late");
    const auto cpuLate = Draw(0.9f, true, "skin-cpu-late");

    // Something is drawn, and the bend moves the silhouette.
    EXPECT_GT(Lit(gpuEarly), 150);
    EXPECT_GT(Lit(gpuLate), 150);
    EXPECT_GT(Different(gpuEarly, gpuLate), 100);
    // The two paths agree.
    EXPECT_LE(Different(gpuEarly, cpuEarly), kPathTolerance);
    EXPECT_LE(Different(gpuLate, cpuLate), kPathTolerance);
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

} // namespace Keystone::Test
