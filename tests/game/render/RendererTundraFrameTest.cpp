// The game renderer on the recording device: what it sets up at start, the default frame's
// passes (layer, colour write, stencil) as a renderable of every layer sees them, the shared
// dynamic vertex buffer, the aspect setting, the shadow-camera fit, the shadow passes drawn for
// real and the post-process chain's switches.
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/render/HeightmapMaterial.h"
#include "tests/game/render/RendererTundraFixture.h"

namespace Keystone::Test
{

TEST_F(RendererTundraFrameTest, StartRegistersTheLayersCamerasAndPersistentColourTextures)
{
    const std::vector<std::string> layers = {"Default", "Transparent", "Shadowmap", "Additive", "Occluded",
                                             "Post-Additive", "Minimap", "Bloom", "Depth"};
    ASSERT_EQ(Renderer::GetRenderLayerCount(), int32_t(layers.size()));
    for (int32_t i = 0; i < Renderer::GetRenderLayerCount(); ++i)
        EXPECT_EQ(Renderer::GetRenderLayerName(i), layers[size_t(i)]);
    EXPECT_EQ(Attr(renderer, "RenderScript").ToString(), "Render/Default");
    EXPECT_EQ(renderer->GetShaderCacheVersion(), 20);

    // Two orthographic cameras of their own, apart from each other.
    Camera* nearSplit = renderer->GetActiveCamera(0);
    Camera* farSplit = renderer->GetActiveCamera(1);
    ASSERT_NE(nearSplit, nullptr);
    ASSERT_NE(farSplit, nullptr);
    EXPECT_NE(nearSplit, farSplit);
    EXPECT_EQ(renderer->GetActiveCamera(2), nullptr);
    for (Camera* shadow : {nearSplit, farSplit})
    {
        EXPECT_TRUE(shadow->IsOrthographic());
        EXPECT_EQ(shadow->GetZNear(), 1.0f);
        EXPECT_EQ(shadow->GetZFar(), 500.0f);
    }
    nearSplit->Update();
    farSplit->Update();
    EXPECT_FLOAT_EQ(nearSplit->GetProjectionMatrix().m[0][0], 2.0f / 64.0f);
    EXPECT_FLOAT_EQ(farSplit->GetProjectionMatrix().m[0][0], 2.0f / 256.0f);

    // The colour textures, kept loaded for good.
    const struct
    {
        const char* name;
        Vector4 colour;
    } colours[] = {{"_colorTex/black", {0, 0, 0, 1}}, {"_colorTex/white", {1, 1, 1, 1}},
                   {"_colorTex/normal", {0.5f, 0.5f, 1, 0}}};
    for (const auto& c : colours)
    {
        auto* texture = dynamic_cast<ColorTexture*>(textures->FindResource(c.name));
        ASSERT_NE(texture, nullptr) << c.name;
        EXPECT_EQ(texture->GetColor(), c.colour) << c.name;
        EXPECT_TRUE(texture->IsKeptLoaded()) << c.name;
        EXPECT_EQ(texture->GetIdleTime(), 0.0f) << c.name;
    }
    // The dynamic buffer of the particle layout, once the device stands.
    renderer->Update();
    ASSERT_NE(renderer->GetDynamicBuffer(), nullptr);
    EXPECT_EQ(renderer->GetDynamicBuffer()->GetCount(), 8192u);
}

TEST_F(RendererTundraFrameTest, TheAspectSettingSetsTheDisplayAspect)
{
    const struct
    {
        int32_t setting;
        bool fullscreen;
        float aspect;
    } cases[] = {{0, true, 320.0f / 180.0f}, {1, false, 1.3333334f}, {2, false, 1.7777778f},
                 {3, false, 1.6f},           {7, false, 1.6f}}; // 7 leaves what stood
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        config->Set("AspectRatio", SValue::FromInt(c.setting));
        renderer->SetAppliedWindowState(320, 180, 0, c.fullscreen);
        renderer->Update();
        EXPECT_FLOAT_EQ(Renderer::GetDisplayAspectRatio(), c.aspect);
        if (c.fullscreen)
        {
            EXPECT_FLOAT_EQ(renderer->GetDisplayAspectScale(), 1.0f); // the back buffer's own ratio
        }
    }
    renderer->SetAppliedWindowState(320, 180, 0, true);
    config->Set("AspectRatio", SValue::FromInt(1));
    renderer->Update();
    EXPECT_NEAR(renderer->GetDisplayAspectScale(), (320.0f / 180.0f) / 1.3333334f, 1e-5f);
}

TEST_F(RendererTundraFrameTest, DynamicVerticesAreHandedOutInBlocksAndWrap)
{
    uint32_t first = 99;
    // The first block of a frame starts the buffer anew.
    ASSERT_NE(renderer->AllocDynamicVertices(100, first), nullptr);
    renderer->GetDynamicBuffer()->Unmap();
    EXPECT_EQ(first, 0u);
    // The next fits behind it.
    ASSERT_NE(renderer->AllocDynamicVertices(8000, first), nullptr);
    renderer->GetDynamicBuffer()->Unmap();
    EXPECT_EQ(first, 100u);
    EXPECT_EQ(renderer->GetNextDynamicVertex(), 8100u);
    // One that does not fit restarts at vertex 0, within the frame.
    ASSERT_NE(renderer->AllocDynamicVertices(200, first), nullptr);
    renderer->GetDynamicBuffer()->Unmap();
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(renderer->GetNextDynamicVertex(), 200u);
    // More than the buffer holds gets none, and changes nothing.
    EXPECT_EQ(renderer->AllocDynamicVertices(8193, first), nullptr);
    EXPECT_EQ(renderer->GetNextDynamicVertex(), 200u);
    // A frame starts from vertex 0 again.
    renderer->Update();
    EXPECT_EQ(renderer->GetNextDynamicVertex(), 0u);
}

TEST_F(RendererTundraFrameTest, TheDefaultFrameDrawsEachLayerInItsPass)
{
    MakeChainTargets();
    config->Set("GfxQuality", SValue::FromInt(4));
    EXPECT_EQ(Frame(), (std::vector<Pass>{kDepthPass, kScenePass, kOccludedPass, kTransparentPass, kAdditivePass,
                                          kPostAdditivePass}));
    // At quality 3 the depth pass goes.
    config->Set("GfxQuality", SValue::FromInt(3));
    EXPECT_EQ(Frame(), (std::vector<Pass>{kScenePass, kOccludedPass, kTransparentPass, kAdditivePass,
                                          kPostAdditivePass}));
    // Bloom adds its source layer on black.
    post->Set("EnableBloom", SValue::FromBool(true));
    const std::vector<Pass> bloom = Frame();
    ASSERT_FALSE(bloom.empty());
    EXPECT_EQ(bloom.back(), kBloomPass);
    // Between frames no stage stands, and the shadow pass left the front faces as they were.
    EXPECT_EQ(RendererTundra::GetStageBits(), 0u);
    EXPECT_FALSE(Attr(renderer, "InvertFrontFace").ToBool());
}

TEST_F(RendererTundraFrameTest, WithoutTheDepthTargetsTheDepthPassIsLeftOut)
{
    config->Set("GfxQuality", SValue::FromInt(5));
    EXPECT_EQ(Frame(), (std::vector<Pass>{kScenePass, kOccludedPass, kTransparentPass, kAdditivePass,
                                          kPostAdditivePass}));
    // The chain's missing targets switch its effects off.
    post->Set("EnableBloom", SValue::FromBool(true));
    post->Set("EnableColorCorrection", SValue::FromBool(true));
    Frame();
    EXPECT_FALSE(post->IsBloomEnabled());
    EXPECT_FALSE(post->IsColorCorrectionEnabled());
}

TEST_F(RendererTundraFrameTest, TheStencilPresetsReachTheDeviceAsEightBits)
{
    renderer->SetSceneStencil();
    EXPECT_EQ(renderer->GetState().stencilRef, 296u);
    EXPECT_EQ(renderer->GetState().stencilFunc[1], 8);
    // Every surface that passes the depth test writes the stencil: 0 unless its material marks it.
    EXPECT_EQ(renderer->GetState().stencilPass[0], STENCILOP_ZERO);
    EXPECT_EQ(renderer->GetState().stencilDepthFail[0], STENCILOP_KEEP);
    renderer->SetOccludedStencil();
    EXPECT_EQ(renderer->GetState().stencilFunc[0], 5);
    EXPECT_EQ(renderer->GetState().stencilPass[0], 3);
    renderer->RestoreStencil();
    EXPECT_FALSE(renderer->GetState().stencilEnable);
}

TEST_F(RendererTundraFrameTest, ComparisonCopyTakesTheQualitySettings)
{
    post->Set("EnableBloom", SValue::FromBool(true));
    config->Set("EnableShadowSplits", SValue::FromBool(false));
    renderer->Set("CompEnableOutlines", SValue::FromBool(true));
    renderer->ComparisonCopy();
    EXPECT_TRUE(Attr(renderer, "CompEnableBloom").ToBool());
    EXPECT_FALSE(Attr(renderer, "CompEnableColorCorrection").ToBool());
    EXPECT_TRUE(Attr(renderer, "CompEnableShadows").ToBool());
    EXPECT_FALSE(Attr(renderer, "CompEnableShadowSplits").ToBool());
    EXPECT_TRUE(Attr(renderer, "CompEnableGrass").ToBool());
    EXPECT_TRUE(Attr(renderer, "CompEnableOutlines").ToBool()); // not touched
}

// --- Shadow cameras ---------------------------------------------------------------------------------

class ShadowFitTest : public RendererTundraFrameTest
{
protected:
    // The scene camera: 90 degrees, square, from the origin along +z, depth 1 to zFar.
    Camera* SceneCamera(float zFar)
    {
        Camera* camera = FindPlugin<Camera>();
        camera->Set("Fov", SValue::FromFloat(90.0f));
        camera->Set("Aspect", SValue::FromFloat(1.0f));
        camera->Set("zNear", SValue::FromFloat(1.0f));
        camera->Set("zFar", SValue::FromFloat(zFar));
        camera->Update();
        cameras.push_back(camera);
        return camera;
    }
    void TearDown() override
    {
        for (Camera* camera : cameras)
            camera->Delete();
        RendererTundraFrameTest::TearDown();
    }

    // The slice's eight points in the shadow camera's clip space lie within the picture, and
    // touch its sides in both axes.
    void ExpectFitted(const Camera& scene, const Camera& shadow, float from, float to)
    {
        Matrix4 inverseProjection = scene.GetProjectionMatrix();
        Matrix4 inverseView = scene.GetViewMatrix();
        ASSERT_TRUE(Matrix4Invert(inverseProjection));
        ASSERT_TRUE(Matrix4Invert(inverseView));
        float extent[2] = {0, 0};
        for (float x : {-1.0f, 1.0f})
            for (float y : {-1.0f, 1.0f})
            {
                const Vector3 n = Matrix4TransformPoint(inverseProjection, Vector3{x, y, 0.01f});
                const Vector3 f = Matrix4TransformPoint(inverseProjection, Vector3{x, y, 1.0f});
                for (float t : {from, to})
                {
                    const Vector3 world = Matrix4TransformPoint(inverseView, n + (f - n) * t);
                    const Vector3 clip = Matrix4TransformPoint(shadow.GetViewProjectionMatrix(), world);
                    EXPECT_LE(std::fabs(clip.x), 1.0001f) << world.x << ", " << world.z;
                    EXPECT_LE(std::fabs(clip.y), 1.0001f) << world.x << ", " << world.z;
                    extent[0] = std::max(extent[0], std::fabs(clip.x));
                    extent[1] = std::max(extent[1], std::fabs(clip.y));
                }
            }
        EXPECT_NEAR(extent[0], 1.0f, 1e-3f);
        EXPECT_NEAR(extent[1], 1.0f, 1e-3f);
    }

    std::vector<Camera*> cameras;
    // The sun straight down.
    Quaternion sun = QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f);
};

TEST_F(ShadowFitTest, TheSplitsCoverTheirSlicesOfTheView)
{
    Camera* scene = SceneCamera(100.0f);
    Camera* nearSplit = renderer->GetActiveCamera(0);
    Camera* farSplit = renderer->GetActiveCamera(1);
    RendererTundra::FitShadowCamera(*scene, *nearSplit, sun, 0.0f, 0.32f);
    RendererTundra::FitShadowCamera(*scene, *farSplit, sun, 0.24f, 0.96f);
    ExpectFitted(*scene, *nearSplit, 0.0f, 0.32f);
    ExpectFitted(*scene, *farSplit, 0.24f, 0.96f);
    // The far split's picture is the wider one.
    EXPECT_LT(farSplit->GetProjectionMatrix().m[0][0], nearSplit->GetProjectionMatrix().m[0][0]);
}

TEST_F(ShadowFitTest, ASliceThousandsOfUnitsWideIsFittedWhole)
{
    Camera* scene = SceneCamera(10000.0f);
    Camera* shadow = renderer->GetActiveCamera(1);
    RendererTundra::FitShadowCamera(*scene, *shadow, sun, 0.0f, 0.3f);
    ExpectFitted(*scene, *shadow, 0.0f, 0.3f);
}

TEST_F(ShadowFitTest, EachMissingPreconditionSkipsThePassSilently)
{
    // No shadow targets, no scene, no sun: nothing is drawn into the "Shadowmap" layer and the
    // materials get no maps.
    Frame();
    for (const Pass& pass : recorder.passes)
        EXPECT_NE(pass.mask, 4);
    config->Set("EnableShadowmaps", SValue::FromBool(false));
    MakeTarget("Shadowmap", 1);
    MakeTarget("ShadowmapLQ", 1);
    MakeTarget("ShadowmapColor");
    for (const Pass& pass : Frame())
        EXPECT_NE(pass.mask, 4);
}

// A scene with a sun and the scene camera, and the three shadow targets: the frame draws the
// shadow passes for real.
class ShadowPassTest : public ShadowFitTest
{
protected:
    void CreateMorePlugins() override
    {
        tree.Create<SceneManager>();
        Scene* scenePrototype = tree.Create<Scene>();
        CreatePlugin<Entity>(scenePrototype);
    }
    void SetUp() override
    {
        ShadowFitTest::SetUp();
        scene = SceneManager::Get()->GetCurrentScene();
        ASSERT_NE(scene, nullptr);
        sunLight = dynamic_cast<Entity*>(CreateByClassKey("Entity"));
        ASSERT_NE(sunLight, nullptr);
        sunLight->SetName("SunLight");
        sunLight->SetRotValue(sun);
        scene->AddObject(sunLight);
        sceneCamera = SceneCamera(100.0f);
        scene->SetActiveCamera(sceneCamera);
        // Two depth maps (the recording device offers no hardware shadow maps) and the colour target.
        for (const char* name : {"Shadowmap", "ShadowmapLQ", "ShadowmapColor"})
        {
            Resource* target = textures->CreateResource("RenderTexture", name);
            ASSERT_NE(target, nullptr) << name;
            target->Set("SizeType", SValue::FromInt(1)); // the back buffer's size
            target->Set("Width", SValue::FromFloat(1.0f));
            target->Set("Height", SValue::FromFloat(1.0f));
            const bool colour = std::string(name) == "ShadowmapColor";
            target->Set("Format", SValue::FromEnum(colour ? RTF_Color : RTF_DepthStencil));
            ASSERT_TRUE(target->onLoad()) << name; // no loader here: loaded at once
            renderer->ProcessMainThreadCalls(true);
        }
        for (int32_t i = 0; i < 2; ++i)
        {
            RenderTexture* map = renderer->GetShadowmapTarget(i);
            ASSERT_TRUE(map != nullptr && map->IsReady()) << i;
        }
    }
    void TearDown() override
    {
        if (scene != nullptr)
            scene->SetActiveCamera(nullptr);
        ShadowFitTest::TearDown();
        // The materials read the maps through process-wide inputs: the maps end with the
        // renderer, and so do the inputs (the next renderer, or the next case, would read freed maps).
        EXPECT_FALSE(HeightmapMaterial::GetShadowInputs().enabled);
        EXPECT_EQ(HeightmapMaterial::GetShadowInputs().maps[0], nullptr);
        EXPECT_EQ(HeightmapMaterial::GetShadowInputs().maps[1], nullptr);
    }
    // The passes drawn into the "Shadowmap" layer, with the depth target each drew into.
    std::vector<RenderTexture*> ShadowPasses(const std::vector<Pass>& passes)
    {
        std::vector<RenderTexture*> depths;
        for (std::size_t i = 0; i < passes.size(); ++i)
            if (passes[i].mask == 4)
            {
                EXPECT_TRUE(recorder.inverted[i]) << "front faces are inverted while the light draws";
                depths.push_back(recorder.depthTargets[i]);
            }
            else
                EXPECT_FALSE(recorder.inverted[i]) << "pass " << i;
        return depths;
    }

    Scene* scene = nullptr;
    Entity* sunLight = nullptr;
    Camera* sceneCamera = nullptr;
};

TEST_F(ShadowPassTest, BothSplitsAreDrawnWithTheFrontFacesInverted)
{
    const std::vector<RenderTexture*> depths = ShadowPasses(Frame());
    ASSERT_EQ(depths.size(), 2u);
    EXPECT_EQ(depths[0], renderer->GetShadowmapTarget(0));
    EXPECT_EQ(depths[1], renderer->GetShadowmapTarget(1));
    // Handed to the terrain and game materials until the renderer ends (see TearDown).
    EXPECT_EQ(HeightmapMaterial::GetShadowInputs().maps[1], renderer->GetShadowmapTarget(1));
    ExpectFitted(*sceneCamera, *renderer->GetActiveCamera(0), 0.0f, 0.32f);
    ExpectFitted(*sceneCamera, *renderer->GetActiveCamera(1), 0.24f, 0.96f);
    EXPECT_FALSE(Attr(renderer, "InvertFrontFace").ToBool());
}

TEST_F(ShadowPassTest, ShaderModelTwoDrawsOneSliceIntoTheLowQualityMapOnly)
{
    renderer->Set("MaxShaderModel", SValue::FromInt(2));
    const std::vector<RenderTexture*> depths = ShadowPasses(Frame());
    ASSERT_EQ(depths.size(), 1u);
    EXPECT_EQ(depths[0], renderer->GetShadowmapTarget(1));
    ExpectFitted(*sceneCamera, *renderer->GetActiveCamera(1), 0.0f, 0.64f);
    // Shadows off: no pass at all.
    config->Set("EnableShadowmaps", SValue::FromBool(false));
    EXPECT_TRUE(ShadowPasses(Frame()).empty());
}

// --- World GUI ------------------------------------------------------------------------------------

TEST_F(RendererTundraFrameTest, ADestroyedElementLeavesTheWorldGUI)
{
    auto element = std::make_unique<GUIBase>();
    GUIBase kept;
    RendererTundra::AddWorldGUI(Vector3{}, element.get());
    RendererTundra::AddWorldGUI(Vector3{}, &kept);
    RendererTundra::AddWorldGUI(Vector3{}, element.get());
    element.reset();
    ASSERT_EQ(RendererTundra::GetWorldGUI().size(), 1u);
    EXPECT_EQ(RendererTundra::GetWorldGUI()[0].element, &kept);
    RendererTundra::RemoveWorldGUI(&kept);
}

// --- Post-process -----------------------------------------------------------------------------------

TEST_F(RendererTundraFrameTest, BloomPassesAreClampedAtTheNextChainRun)
{
    MakeChainTargets();
    post->Set("EnableBloom", SValue::FromBool(true));
    for (const auto& [asked, kept] : {std::pair{2, 4}, std::pair{20, 8}, std::pair{6, 6}})
    {
        post->Set("BloomPasses", SValue::FromInt(asked));
        Frame();
        EXPECT_EQ(Attr(post, "BloomPasses").ToInt(), kept) << asked;
    }
}

TEST_F(RendererTundraFrameTest, TheFocalPlaneMovesTowardItsTargetAndStops)
{
    MakeChainTargets();
    MakeTarget("PP/ColorDepth2");
    MakeTarget("PP/ColorDepth3");
    post->Set("EnableDOF", SValue::FromBool(true));
    post->SetDOFFocalPlane(30.0f, 0.1f);
    post->Render();
    EXPECT_NEAR(post->GetDOFFocalPlane(), 17.4f, 1e-4f);
    float last = post->GetDOFFocalPlane();
    int runs = 1;
    while (runs < 200)
    {
        post->Render();
        ++runs;
        if (post->GetDOFFocalPlane() == last)
            break;
        last = post->GetDOFFocalPlane();
    }
    EXPECT_LT(runs, 200);
    EXPECT_LT(std::fabs(30.0f - post->GetDOFFocalPlane()), 0.5f);
    // One argument, or speed 0, sets it at once.
    post->SetDOFFocalPlane(10.0f, 0.0f);
    EXPECT_EQ(post->GetDOFFocalPlane(), 10.0f);
}

TEST_F(RendererTundraFrameTest, ThePresetsLookupKeepsWhiteAndIsRebuiltOnTheMainThread)
{
    const std::vector<uint8_t> table = post->GetColorCorrectionTable();
    ASSERT_EQ(table.size(), 32u * 32u * 32u * 4u);
    // The identity: the brightest cell is white.
    const std::size_t last = (std::size_t(31) * 32 * 32 + 31 * 32 + 31) * 4;
    EXPECT_EQ(table[last], 255);
    EXPECT_EQ(table[last + 1], 255);
    EXPECT_EQ(table[last + 2], 255);

    // A change from another thread only marks the volume; the chain's next run rebuilds it.
    const uint32_t builds = post->GetColorCorrectionBuilds();
    std::thread loader([this] { post->UpdateColorCorrection(); });
    loader.join();
    EXPECT_EQ(post->GetColorCorrectionBuilds(), builds);
    post->Render();
    EXPECT_EQ(post->GetColorCorrectionBuilds(), builds + 1);
}

} // namespace Keystone::Test
