#include <gtest/gtest.h>

#include "tests/engine/render/lit/LitScene.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

class LitSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scene.Start();
        ASSERT_TRUE(scene.renderer->IsDeviceReady());
        ASSERT_GE(scene.renderer->GetCaps()->GetEffectiveShaderModel(), 3);
        // Passes that draw after the scene join here: particles as renderables of the scene's own
        // layers, colour correction as a post-process over the back buffer.
    }
    void TearDown() override { scene.Stop(); }

    LogCapture log{LogCapture::Levels::AsSet};
    LitScene scene;
};

TEST_F(LitSceneTest, SunLitSidesAreBrighterThanTheSideAwayFromIt)
{
    scene.WarmUp(true);
    scene.Frame(true);
    const auto pixels = scene.ReadBack("lit-scene-shadowed");
    // The big box spans -1..1 in x and z, 0..2 in y.
    const Rgba top = scene.At(pixels, {0.3f, 2.0f, -0.3f});
    const Rgba awayFromSun = scene.At(pixels, {1.0f, 1.2f, -0.3f});
    const Rgba lampSide = scene.At(pixels, {-0.3f, 1.0f, -1.0f});
    EXPECT_GT(LitScene::Brightness(top), LitScene::Brightness(awayFromSun) + 150) << top << " " << awayFromSun;
    // The point light reaches the front face, not the face turned from both lights.
    EXPECT_GT(LitScene::Brightness(lampSide), LitScene::Brightness(awayFromSun) + 30) << lampSide << " " << awayFromSun;
    // The lamp is orange: red above blue where it lights.
    EXPECT_GT(lampSide.r, lampSide.b);
    // The unlit box shows its texture times its colour whatever the lights.
    const Rgba unlit = scene.At(pixels, {2.5f, 1.0f, -3.5f});
    EXPECT_GT(unlit.r, unlit.b + 40) << unlit;
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

TEST_F(LitSceneTest, TheBoxShadowsTheGroundOnlyWithTheSunsShadowOn)
{
    const Vector3 shadowed{1.6f, 0.0f, -0.5f};
    const Vector3 open{-2.0f, 0.0f, -1.5f};
    scene.WarmUp(false);
    scene.Frame(false);
    const auto withoutShadow = scene.ReadBack("lit-scene-shadow-off");
    scene.WarmUp(true);
    scene.Frame(true);
    const auto withShadow = scene.ReadBack("lit-scene-shadow-on");
    const Rgba off = scene.At(withoutShadow, shadowed);
    const Rgba on = scene.At(withShadow, shadowed);
    EXPECT_LT(LitScene::Brightness(on) + 150, LitScene::Brightness(off)) << on << " " << off;
    // Ground the box does not cover looks the same either way.
    EXPECT_NEAR(LitScene::Brightness(scene.At(withShadow, open)), LitScene::Brightness(scene.At(withoutShadow, open)), 6);
    EXPECT_TRUE(scene.sun->IsShadowDrawn());
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

} // namespace
} // namespace Keystone::Test
