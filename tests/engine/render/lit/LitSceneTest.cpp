#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "engine/kernel/Random.h"
#include "engine/particles/ParticleManager.h"
#include "engine/particles/dx9/ShaderParticleDX.h"
#include "engine/render/ColorCorrection.h"
#include "engine/render/PostProcess.h"
#include "engine/scene/UserData.h"
#include "tests/engine/render/ColorCorrectionPass.h"
#include "tests/engine/render/lit/LitScene.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

class LitSceneTest : public ::testing::Test
{
protected:
    // The sparks: green, still particles in a cube of half size kSparksRange around kSparksCentre,
    // above the ground beside the big box, on a layer of their own (2) so the sun's shadow pass
    // (layer 1) leaves them out. Nothing else in the scene is pure green.
    static constexpr Vector3 kSparksCentre{-1.5f, 2.5f, 1.5f};
    static constexpr float kSparksRange = 0.6f;
    static constexpr float kSparksSize = 0.12f;
    static constexpr int32_t kSparksLayer = 2;

    void SetUp() override
    {
        SeedRandom(1);
        scene.addPlugins = [this](Plugins* root) {
            particles = CreatePlugin<ParticleManager>(root);
            CreatePlugin<DX9::ShaderParticleDX>(particles);
            CreatePlugin<DX9::ShaderParticleInstanceDX>(particles);
            CreatePlugin<PostProcess>(root);
            userData = CreatePlugin<UserDataManager>(root);
            CreatePlugin<ColorCorrection>(userData);
        };
        scene.Start();
        ASSERT_TRUE(scene.renderer->IsDeviceReady());
        ASSERT_GE(scene.renderer->GetCaps()->GetEffectiveShaderModel(), 3);
        // After the scene: the sparks' layer while they are shown, then, while the scene draws into
        // its target, the colour correction from there onto the back buffer.
        scene.afterScene.push_back([this] {
            if (!showSparks)
                return;
            scene.renderer->SetMask(kSparksLayer);
            scene.renderer->GetDefaultRenderScene()->Render(&scene.camera);
            scene.renderer->SetMask(1);
        });
        scene.afterScene.push_back([this] {
            if (scene.sceneTarget == nullptr)
                return;
            scene.renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
            scene.renderer->SetDepthTarget(Renderer::kBackBufferTarget, 0);
            correction->Draw(scene.sceneTarget);
        });
    }
    void TearDown() override { scene.Stop(); }

    void AddSparks()
    {
        auto* system = scene.Make<DX9::ShaderParticleDX>(particles, ShaderParticle::ClassKey, "sparks");
        system->Set("NumParticles", SValue::FromInt(300));
        system->Set("CreationRange", SValue::FromVector3({kSparksRange, kSparksRange, kSparksRange}));
        system->Set("Size", SValue::FromVector2({kSparksSize, kSparksSize}));
        system->Set("StartColor", SValue::FromVector4({0, 1, 0, 1}));
        system->Set("EndColor", SValue::FromVector4({0, 1, 0, 1}));
        system->Set("RenderMask", SValue::FromInt(kSparksLayer));
        scene.Load(system);
        auto* sparks = dynamic_cast<DX9::ShaderParticleInstanceDX*>(
            scene.Place(system, LitScene::Translation(kSparksCentre))->GetBody());
        ASSERT_NE(sparks, nullptr);
        sparks->SetTime(0.25f);
    }

    // A preset raising the contrast by half, the post-process pass built from its layers and the
    // target the scene is drawn into while the correction is on.
    void MakeColorCorrection()
    {
        auto* preset = scene.Make<ColorCorrection>(userData, ColorCorrection::ClassKey, "contrast");
        preset->Set("Enabled_0", SValue::FromBool(true));
        preset->Set("Opacity_0", SValue::FromFloat(1.0f));
        preset->Set("Contrast_0", SValue::FromFloat(1.5f));
        preset->Set("Gamma_0", SValue::FromFloat(1.0f));
        correction.emplace(scene.renderer, preset->GetLayers());
        sceneColour = scene.Make<DX9::RenderTextureDX>(scene.textures, "RenderTexture", "sceneColour");
        sceneColour->Set("Format", SValue::FromInt(RTF_Color));
        sceneColour->Set("Filtering", SValue::FromString("Point"));
        scene.Load(sceneColour);
        ASSERT_TRUE(sceneColour->IsReady());
    }

    void CorrectColours(bool on) { scene.sceneTarget = on ? sceneColour : nullptr; }

    // The pixel rectangle the sparks' cube covers (its corners grown by a particle and a margin).
    struct Rect
    {
        uint32_t left = ~0u, top = ~0u, right = 0, bottom = 0;
        bool Contains(uint32_t x, uint32_t y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    };
    Rect SparksRect(uint32_t margin) const
    {
        Rect rect;
        const float reach = kSparksRange + kSparksSize;
        for (int corner = 0; corner < 8; ++corner)
        {
            const Vector3 at{kSparksCentre.x + ((corner & 1) ? reach : -reach),
                             kSparksCentre.y + ((corner & 2) ? reach : -reach),
                             kSparksCentre.z + ((corner & 4) ? reach : -reach)};
            const auto [x, y] = scene.PixelOf(at);
            rect.left = std::min(rect.left, x), rect.right = std::max(rect.right, x);
            rect.top = std::min(rect.top, y), rect.bottom = std::max(rect.bottom, y);
        }
        rect.left -= std::min(rect.left, margin), rect.top -= std::min(rect.top, margin);
        rect.right += margin, rect.bottom += margin;
        return rect;
    }

    struct Count
    {
        int inside = 0;
        int outside = 0;
    };
    // Pixels that pass the test, inside and outside the rectangle.
    template <class Test>
    static Count CountPixels(const std::vector<Rgba>& pixels, const Rect& rect, Test test)
    {
        Count count;
        for (uint32_t y = 0; y < LitScene::kSize; ++y)
            for (uint32_t x = 0; x < LitScene::kSize; ++x)
                if (test(y * LitScene::kSize + x))
                    (rect.Contains(x, y) ? count.inside : count.outside) += 1;
        return count;
    }

    static int ChannelDistance(const Rgba& a, const Rgba& b)
    {
        return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }

    LogCapture log{LogCapture::Levels::AsSet};
    LitScene scene;
    ParticleManager* particles = nullptr;
    UserDataManager* userData = nullptr;
    bool showSparks = true;
    std::optional<ColorCorrectionPass> correction;
    DX9::RenderTextureDX* sceneColour = nullptr;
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

TEST_F(LitSceneTest, SparksAndColourCorrectionJoinTheLitShadowedFrame)
{
    AddSparks();
    MakeColorCorrection();
    const Rect sparksRect = SparksRect(2);
    const Vector3 top{0.3f, 2.0f, -0.3f};
    const Vector3 awayFromSun{1.0f, 1.2f, -0.3f};
    const Vector3 shadowed{1.6f, 0.0f, -0.5f};
    for (const Vector3& point : {top, awayFromSun, shadowed})
    {
        const auto [x, y] = scene.PixelOf(point);
        ASSERT_FALSE(sparksRect.Contains(x, y)) << x << ", " << y;
    }

    // The frame without the sparks and without correction, then with the sparks.
    showSparks = false;
    scene.WarmUp(true);
    scene.Frame(true);
    const auto plain = scene.ReadBack("lit-scene-fx-plain");
    showSparks = true;
    scene.WarmUp(true);
    scene.Frame(true);
    const auto sparks = scene.ReadBack("lit-scene-fx-sparks");
    const Rgba green{0, 255, 0, 255};
    // The sparks change the picture only inside their cube, and there only to their own colour.
    const Count changed = CountPixels(sparks, sparksRect, [&](std::size_t i) { return sparks[i] != plain[i]; });
    const Count sparkPixels = CountPixels(sparks, sparksRect, [&](std::size_t i) { return sparks[i] == green; });
    EXPECT_GE(sparkPixels.inside, 100);
    EXPECT_EQ(changed.outside, 0);
    EXPECT_EQ(sparkPixels.outside, 0);
    EXPECT_EQ(changed.inside, sparkPixels.inside);

    // The same frame drawn into the scene target and corrected onto the back buffer: every pixel
    // is the table's cell of its uncorrected colour.
    CorrectColours(true);
    scene.WarmUp(true);
    scene.Frame(true);
    const auto corrected = scene.ReadBack("lit-scene-fx-corrected");
    int exact = 0;
    int worst = 0;
    for (std::size_t i = 0; i < corrected.size(); ++i)
    {
        const int distance = ChannelDistance(corrected[i], correction->Map(sparks[i]));
        exact += distance <= 1 ? 1 : 0;
        worst = std::max(worst, distance);
    }
    EXPECT_GE(exact, int(corrected.size()) * 99 / 100);
    // A colour on a cell's edge may land in the next cell: one cell of contrast 1.5 apart.
    EXPECT_LE(worst, 13);
    for (const Vector3& point : {top, awayFromSun, shadowed})
        EXPECT_LE(ChannelDistance(scene.At(corrected, point), correction->Map(scene.At(sparks, point))), 1)
            << scene.At(corrected, point) << " " << scene.At(sparks, point);
    // The raised contrast shows: the sunlit top brighter, the side away from the sun darker.
    EXPECT_GT(LitScene::Brightness(scene.At(corrected, top)), LitScene::Brightness(scene.At(sparks, top)) + 20);
    EXPECT_LT(LitScene::Brightness(scene.At(corrected, awayFromSun)) + 20,
              LitScene::Brightness(scene.At(sparks, awayFromSun)));
    EXPECT_GT(LitScene::Brightness(scene.At(corrected, top)),
              LitScene::Brightness(scene.At(corrected, awayFromSun)) + 150);
    // The corrected sparks are still where they were, in their corrected colour.
    const Rgba correctedGreen = correction->Map(green);
    const Count correctedSparks =
        CountPixels(corrected, sparksRect, [&](std::size_t i) { return corrected[i] == correctedGreen; });
    EXPECT_EQ(correctedSparks.inside, sparkPixels.inside);
    EXPECT_EQ(correctedSparks.outside, 0);

    // With the sun's shadow off the shadowed ground is lit, corrected too.
    scene.WarmUp(false);
    scene.Frame(false);
    const auto unshadowed = scene.ReadBack("lit-scene-fx-corrected-shadow-off");
    EXPECT_LT(LitScene::Brightness(scene.At(corrected, shadowed)) + 150,
              LitScene::Brightness(scene.At(unshadowed, shadowed)))
        << scene.At(corrected, shadowed) << " " << scene.At(unshadowed, shadowed);
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

} // namespace
} // namespace Keystone::Test
