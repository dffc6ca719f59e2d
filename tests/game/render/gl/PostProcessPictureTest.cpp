// The game's post-process chain over the lit scene on the headless GL device (llvmpipe through
// EGL), its pictures saved under the build folder (test-pictures/render/post_*.png): bloom
// carries light past the edges of bright surfaces into the dark around them; the identity colour
// correction keeps the picture and its white at 255; the current map's preset turns the hue and
// keeps white at 255.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/render/ColorCorrection.h"
#include "engine/scene/UserData.h"
#include "game/map/Map.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/render/gl/PostChainScene.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kPostPictureSize = 128;

class PostProcessPictureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chain.addPlugins = [this](Plugins* root)
        {
            userData = CreatePlugin<UserDataManager>(root);
            CreatePlugin<ColorCorrection>(userData);
            CreatePlugin<Map>(root);
        };
        chain.Start(std::string(KS_TEST_DATA_DIR) + "/../..", kPostPictureSize);
        post = chain.post;
        Config::Get()->Set("GfxQuality", SValue::FromInt(3)); // no depth of field
    }
    void TearDown() override { chain.Stop(); }

    // A picture after warm-up frames with the chain as set.
    std::vector<Rgba> Picture(const std::string& name)
    {
        chain.WarmUp();
        return chain.scene.ReadBack(name);
    }

    PostChainScene chain;
    FiredPostProcess* post = nullptr;
    UserDataManager* userData = nullptr;
};

} // namespace

TEST_F(PostProcessPictureTest, TheIdentityColourCorrectionKeepsThePictureAndItsWhite)
{
    chain.clearColor = 0xFFFFFFFFu;
    post->Set("EnableColorCorrection", SValue::FromBool(false));
    const std::vector<Rgba> plain = Picture("post_cc_off");
    post->Set("EnableColorCorrection", SValue::FromBool(true));
    ASSERT_TRUE(post->IsColorCorrectionEnabled());
    const std::vector<Rgba> corrected = Picture("post_cc_identity");
    ASSERT_EQ(plain.size(), corrected.size());
    int white = 0;
    int worst = 0;
    for (std::size_t i = 0; i < plain.size(); ++i)
    {
        const Rgba& a = plain[i];
        const Rgba& b = corrected[i];
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        if (a.r == 255 && a.g == 255 && a.b == 255)
        {
            ++white;
            EXPECT_EQ(b, (Rgba{255, 255, 255, b.a})) << "pixel " << i;
        }
    }
    EXPECT_GT(white, 100) << "the sky is in the picture";
    // The volume's cells are sampled at their centres: every colour comes back within a step.
    EXPECT_LE(worst, 3);
}

TEST_F(PostProcessPictureTest, ThePresetsHueShiftTurnsColoursAndKeepsWhite)
{
    chain.clearColor = 0xFFFFFFFFu;
    post->Set("EnableColorCorrection", SValue::FromBool(true));
    const std::vector<Rgba> plain = Picture("post_cc_hue_none");
    auto* map = static_cast<Map*>(Plugins::Get(Map::ClassKey)->Create());
    ASSERT_NE(map, nullptr);
    map->onAddToScene(nullptr);
    ASSERT_EQ(Map::GetCurrentMap(), map);
    auto* preset = chain.scene.Make<ColorCorrection>(userData, ColorCorrection::ClassKey, "hue");
    ASSERT_NE(preset, nullptr);
    preset->Set("Enabled_0", SValue::FromBool(true));
    preset->Set("Opacity_0", SValue::FromFloat(1.0f));
    preset->Set("Gamma_0", SValue::FromFloat(1.0f));
    preset->Set("Hue_0", SValue::FromFloat(120.0f));
    map->Set("ColorCorrectionPreset", SValue::FromObject(preset));
    const std::vector<Rgba> shifted = Picture("post_cc_hue_shift");
    map->onRemoveFromScene(nullptr);
    map->Delete();
    ASSERT_EQ(plain.size(), shifted.size());
    int white = 0;
    int warm = 0;
    int turned = 0;
    for (std::size_t i = 0; i < plain.size(); ++i)
    {
        const Rgba& a = plain[i];
        const Rgba& b = shifted[i];
        if (a.r == 255 && a.g == 255 && a.b == 255)
        {
            ++white;
            EXPECT_EQ(b, (Rgba{255, 255, 255, b.a})) << "pixel " << i;
        }
        // The orange box: red well above green; a third of the way round, green leads.
        if (a.r > a.g + 40 && a.g > a.b)
        {
            ++warm;
            turned += b.g > b.r + 20 ? 1 : 0;
        }
    }
    EXPECT_GT(white, 100) << "the sky is in the picture";
    ASSERT_GT(warm, 20) << "the orange box is in the picture";
    EXPECT_GT(turned, warm * 9 / 10);
}

TEST_F(PostProcessPictureTest, BloomCarriesLightPastTheEdgesOfBrightSurfaces)
{
    chain.clearColor = 0xFF000000u;
    post->Set("BloomThreshold", SValue::FromFloat(0.5f));
    post->Set("EnableBloom", SValue::FromBool(false));
    const std::vector<Rgba> plain = Picture("post_bloom_off");
    post->Set("EnableBloom", SValue::FromBool(true));
    const std::vector<Rgba> bloom = Picture("post_bloom_on");
    ASSERT_TRUE(post->IsBloomEnabled());

    // The dark pixels within a few pixels of a bright one, against those far from any.
    auto nearBright = [&](int x, int y, int reach)
    {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
            {
                const int nx = x + dx;
                const int ny = y + dy;
                if (nx >= 0 && ny >= 0 && nx < kPostPictureSize && ny < kPostPictureSize && Brightness(plain[std::size_t(ny * kPostPictureSize + nx)]) > 450)
                    return true;
            }
        return false;
    };
    long nearGain = 0;
    int nearCount = 0;
    long farGain = 0;
    int farCount = 0;
    for (int y = 0; y < kPostPictureSize; ++y)
        for (int x = 0; x < kPostPictureSize; ++x)
        {
            const std::size_t i = std::size_t(y * kPostPictureSize + x);
            if (Brightness(plain[i]) > 30)
                continue;
            const int gain = Brightness(bloom[i]) - Brightness(plain[i]);
            if (nearBright(x, y, 3))
                nearGain += gain, ++nearCount;
            else if (!nearBright(x, y, 24))
                farGain += gain, ++farCount;
        }
    ASSERT_GT(nearCount, 20) << "dark pixels beside bright surfaces";
    const double nearMean = double(nearGain) / nearCount;
    EXPECT_GT(nearMean, 15.0) << "the glow reaches past the edge";
    // The whole picture takes a share of the glow; next to the edge it is strongest.
    if (farCount > 0)
    {
        EXPECT_LT(double(farGain) / farCount, nearMean) << "and fades with distance";
    }
}

} // namespace Keystone::Test
