// A colour-correction preset changed from a Lua script while the game draws: the current map's
// preset turns its hue when the script sets it, and the very next frame of the post-process
// chain shows it (the lookup volume is rebuilt before that chain run, not a frame later); with
// the chain's colour correction off the same script leaves the picture alone. The
// pictures are saved under the build folder (test-pictures/render/post_cc_script_*.png).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/ColorCorrection.h"
#include "engine/scene/UserData.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "game/map/Map.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/render/gl/PostChainScene.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kScriptPresetPictureSize = 128;

class ColorCorrectionScriptPictureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chain.addPlugins = [this](Plugins* root)
        {
            CreatePlugin<ScriptManager>(root);
            CreatePlugin<ScriptKernel>(root);
            scripts = CreatePlugin<ScriptManagerLUA>(root);
            userData = CreatePlugin<UserDataManager>(root);
            CreatePlugin<ColorCorrection>(userData);
            CreatePlugin<Map>(root);
        };
        chain.Start(std::string(KS_TEST_DATA_DIR) + "/../..", kScriptPresetPictureSize);
        chain.clearColor = 0xFFFFFFFFu;
        Config::Get()->Set("GfxQuality", SValue::FromInt(3)); // no depth of field
        chain.post->Set("EnableColorCorrection", SValue::FromBool(true));
        // The current map, with a preset that keeps every colour for now.
        map = static_cast<Map*>(Plugins::Get(Map::ClassKey)->Create());
        ASSERT_NE(map, nullptr);
        map->onAddToScene(nullptr);
        ASSERT_EQ(Map::GetCurrentMap(), map);
        preset = chain.scene.Make<ColorCorrection>(userData, ColorCorrection::ClassKey, "dusk");
        ASSERT_NE(preset, nullptr);
        map->Set("ColorCorrectionPreset", SValue::FromObject(preset));
    }

    void TearDown() override
    {
        if (map != nullptr)
        {
            map->onRemoveFromScene(nullptr);
            map->Delete();
        }
        chain.Stop();
    }

    // Orange pixels of the first picture (the lit box) and how many of them turned green in the
    // second.
    static std::pair<int, int> TurnedGreen(const std::vector<Rgba>& before, const std::vector<Rgba>& after)
    {
        int warm = 0;
        int turned = 0;
        for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
            if (before[i].r > before[i].g + 40 && before[i].g > before[i].b)
            {
                ++warm;
                turned += after[i].g > after[i].r + 20 ? 1 : 0;
            }
        return {warm, turned};
    }

    PostChainScene chain;
    ScriptManagerLUA* scripts = nullptr;
    UserDataManager* userData = nullptr;
    Map* map = nullptr;
    ColorCorrection* preset = nullptr;
};

} // namespace

TEST_F(ColorCorrectionScriptPictureTest, APresetSetFromLuaShowsInTheNextFrame)
{
    chain.WarmUp();
    const std::vector<Rgba> before = chain.scene.ReadBack("post_cc_script_before");
    const uint32_t builds = chain.post->GetColorCorrectionBuilds();

    // The designer's script turns the preset a third of the way round the hue circle.
    scripts->RunNow("local dusk = gUserDataManager.Find('dusk')\n"
                    "dusk.Enabled_0 = true\n"
                    "dusk.Opacity_0 = 1\n"
                    "dusk.Gamma_0 = 1\n"
                    "dusk.Hue_0 = 120\n",
                    nullptr);
    EXPECT_FLOAT_EQ(preset->GetLayer(0).hue, 120.0f) << "the script reached the preset";
    EXPECT_GT(chain.post->GetColorCorrectionBuilds(), builds) << "the volume was rebuilt for the next chain run";

    chain.Frame();
    const std::vector<Rgba> next = chain.scene.ReadBack("post_cc_script_next");
    const auto [warm, turned] = TurnedGreen(before, next);
    ASSERT_GT(warm, 20) << "the orange box is in the picture";
    EXPECT_GT(turned, warm * 9 / 10) << "the next frame shows the turned hue";
    // White stays white through the turned preset.
    int white = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].r == 255 && before[i].g == 255 && before[i].b == 255)
        {
            ++white;
            EXPECT_EQ(next[i], (Rgba{255, 255, 255, next[i].a})) << "pixel " << i;
        }
    EXPECT_GT(white, 100) << "the sky is in the picture";
}

// Without the chain's colour correction the same script changes nothing on screen.
TEST_F(ColorCorrectionScriptPictureTest, WithColourCorrectionOffTheScriptsPresetDoesNotShow)
{
    chain.post->Set("EnableColorCorrection", SValue::FromBool(false));
    chain.WarmUp();
    const std::vector<Rgba> before = chain.scene.ReadBack("post_cc_script_off_before");
    scripts->RunNow("local dusk = gUserDataManager.Find('dusk')\n"
                    "dusk.Enabled_0 = true\n"
                    "dusk.Opacity_0 = 1\n"
                    "dusk.Hue_0 = 120\n",
                    nullptr);
    chain.Frame();
    const auto [warm, turned] = TurnedGreen(before, chain.scene.ReadBack("post_cc_script_off_next"));
    ASSERT_GT(warm, 20);
    EXPECT_EQ(turned, 0);
}

} // namespace Keystone::Test
