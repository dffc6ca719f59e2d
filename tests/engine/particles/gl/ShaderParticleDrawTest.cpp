// Shader particles drawn on the headless device: every particle of a system lands inside the box
// its creation range spans around the instance, and nothing is drawn outside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/Random.h"
#include "engine/particles/ParticleManager.h"
#include "engine/particles/dx9/ShaderParticleDX.h"
#include "engine/render/Material.h"
#include "tests/engine/render/RenderTestSupport.h"

namespace Keystone::Test
{
namespace
{

using DX9::ShaderParticleDX;
using DX9::ShaderParticleInstanceDX;

class ShaderParticleDrawTest : public ::testing::Test
{
protected:
    static constexpr uint32_t kSize = 64;
    // The orthographic camera sees x and y in -4..4 (8 pixels a unit) and z in 0..20.
    static constexpr float kHalfView = 4.0f;

    void SetUp() override
    {
        SeedRandom(1);
        tree.addPlugins = [this](Plugins* root) {
            CreatePlugin<ShaderConstantBuffer>(root);
            particles = CreatePlugin<ParticleManager>(root);
            CreatePlugin<ShaderParticleDX>(particles);
            CreatePlugin<ShaderParticleInstanceDX>(particles);
        };
        tree.Start(kSize, kSize, false);
        renderer = tree.renderer;
        renderer->ProcessMainThreadCalls(true);
        ASSERT_TRUE(renderer->IsDeviceReady());
    }

    void TearDown() override { tree.Stop(); }

    // A loaded red system of the given particle count around (0, 0, 0) with the creation range.
    ShaderParticleInstanceDX* MakeSystem(int32_t count, const Vector3& range, float size)
    {
        auto* system = dynamic_cast<ShaderParticleDX*>(particles->CreateResource(ShaderParticle::ClassKey, "Sparks"));
        EXPECT_NE(system, nullptr);
        system->Set("NumParticles", SValue::FromInt(count));
        system->Set("CreationRange", SValue::FromVector3(range));
        system->Set("Size", SValue::FromVector2({size, size}));
        system->Set("StartColor", SValue::FromVector4({1, 0, 0, 1}));
        system->Set("EndColor", SValue::FromVector4({1, 0, 0, 1}));
        EXPECT_TRUE(system->onLoad());
        auto* instance = dynamic_cast<ShaderParticleInstanceDX*>(system->GetInstance());
        EXPECT_NE(instance, nullptr);
        instance->onLoad();
        return instance;
    }

    // Draws the instance at the world position with the camera above, the second time after the
    // variants' builds ran, and reads the picture back.
    std::vector<Rgba> Draw(ShaderParticleInstanceDX* instance, const Vector3& position, const std::string& picture)
    {
        renderer->SetClearColor(0xFF000000u);
        renderer->Update();
        Matrix4 projection;
        projection[0][0] = 1.0f / kHalfView;
        projection[1][1] = 1.0f / kHalfView;
        projection[2][2] = 1.0f / 20.0f;
        Matrix4 world;
        Matrix4SetTranslation(world, position);
        renderer->SetMatrix(MATRIX_VIEW, Matrix4::Identity());
        renderer->SetMatrix(MATRIX_PROJECTION, projection);
        renderer->SetMatrix(MATRIX_WORLD, world);
        instance->Render(); // the variants are compiled now; their builds wait for the main thread
        renderer->ProcessMainThreadCalls(true);
        instance->Render();
        EXPECT_TRUE(renderer->IsDrawValid());
        return ReadBackBuffer(renderer, picture);
    }

    // Pixel column or row of a world coordinate.
    static int PixelX(float x) { return static_cast<int>((x / kHalfView + 1.0f) * 0.5f * kSize); }
    static int PixelY(float y) { return static_cast<int>((1.0f - y / kHalfView) * 0.5f * kSize); }

    struct Count
    {
        int inside = 0;
        int outside = 0;
    };
    // Lit pixels inside and outside the world box (x0..x1, y0..y1) grown by the margin in pixels.
    static Count CountLit(const std::vector<Rgba>& pixels, float x0, float y0, float x1, float y1, int margin)
    {
        Count count;
        const int left = PixelX(x0) - margin, right = PixelX(x1) + margin;
        const int top = PixelY(y1) - margin, bottom = PixelY(y0) + margin;
        for (int y = 0; y < int(kSize); ++y)
            for (int x = 0; x < int(kSize); ++x)
            {
                const Rgba p = pixels[y * kSize + x];
                if (p.r == 0 && p.g == 0 && p.b == 0)
                    continue;
                const bool in = x >= left && x <= right && y >= top && y <= bottom;
                (in ? count.inside : count.outside) += 1;
                if (in)
                {
                    EXPECT_EQ(p, (Rgba{255, 0, 0, 255})) << "at " << x << ", " << y;
                }
            }
        return count;
    }

    RendererTree tree;
    DX9::RendererDX* renderer = nullptr;
    ParticleManager* particles = nullptr;
    LogCapture log{LogCapture::Levels::AsSet};
};

TEST_F(ShaderParticleDrawTest, AFewHundredParticlesStayInsideTheirBox)
{
    ShaderParticleInstanceDX* instance = MakeSystem(300, {1, 1, 1}, 0.1f);
    instance->SetTime(0.25f);
    const std::vector<Rgba> pixels = Draw(instance, {1.5f, 1, 5}, "shader-particles-in-a-box");
    // The box: x 0.5..2.5, y 0..2; the quads reach 0.1 further.
    const Count count = CountLit(pixels, 0.5f, 0.0f, 2.5f, 2.0f, 2);
    EXPECT_GE(count.inside, 100);
    EXPECT_EQ(count.outside, 0);
    // The particles spread over the box, not onto one spot: every quarter of it holds some.
    const Count lowerLeft = CountLit(pixels, 0.5f, 0.0f, 1.5f, 1.0f, 0);
    const Count upperRight = CountLit(pixels, 1.5f, 1.0f, 2.5f, 2.0f, 0);
    EXPECT_GT(lowerLeft.inside, 10);
    EXPECT_GT(upperRight.inside, 10);
    const float* time = renderer->GetConstantCache(kStageVertex, 23);
    EXPECT_EQ(time[3], 0.25f);
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

TEST_F(ShaderParticleDrawTest, BillboardsAroundTheVerticalAxisStayInsideTheirBox)
{
    ShaderParticleInstanceDX* instance = MakeSystem(300, {1, 1, 1}, 0.1f);
    dynamic_cast<ShaderParticle*>(instance->GetMaster())->Set("BillboardY", SValue::FromBool(true));
    const std::vector<Rgba> pixels = Draw(instance, {-2, -1.5f, 5}, "shader-particles-billboard-y");
    const Count count = CountLit(pixels, -3.0f, -2.5f, -1.0f, -0.5f, 2);
    EXPECT_GE(count.inside, 100);
    EXPECT_EQ(count.outside, 0);
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

TEST_F(ShaderParticleDrawTest, WithoutRandomisersEveryParticleFollowsTheSamePath)
{
    // No creation range and no speed spread: each particle rises straight up from the origin at
    // one unit a second, shifted in time by its own hash, so together they draw one column.
    ShaderParticleInstanceDX* instance = MakeSystem(300, {0, 0, 0}, 0.1f);
    auto* system = dynamic_cast<ShaderParticle*>(instance->GetMaster());
    system->Set("Speed", SValue::FromVector3({0, 1, 0}));
    system->Set("LifeTime", SValue::FromVector2({2, 2}));
    const std::vector<Rgba> pixels = Draw(instance, {-1, -2, 5}, "shader-particles-one-path");
    const Count count = CountLit(pixels, -1.0f, -2.0f, -1.0f, 0.0f, 2);
    EXPECT_GE(count.inside, 20);
    EXPECT_EQ(count.outside, 0);
    // The column is filled along its length: the particles' ages differ.
    const Count lowerHalf = CountLit(pixels, -1.0f, -2.0f, -1.0f, -1.0f, 1);
    const Count upperHalf = CountLit(pixels, -1.0f, -1.0f, -1.0f, 0.0f, 1);
    EXPECT_GT(lowerHalf.inside, 5);
    EXPECT_GT(upperHalf.inside, 5);
}

TEST_F(ShaderParticleDrawTest, TheLargestSystemDrawsWithinTheSharedBuffers)
{
    ShaderParticleInstanceDX* instance = MakeSystem(200000, {0.5f, 0.5f, 0.5f}, 0.02f);
    ASSERT_EQ(dynamic_cast<ShaderParticle*>(instance->GetMaster())->GetNumParticles(), 131072);
    const std::vector<Rgba> pixels = Draw(instance, {0, 0, 5}, "shader-particles-largest-system");
    const Count count = CountLit(pixels, -0.5f, -0.5f, 0.5f, 0.5f, 2);
    // 131,072 particles fill their box.
    EXPECT_GE(count.inside, 60);
    EXPECT_EQ(count.outside, 0);
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

} // namespace
} // namespace Keystone::Test
