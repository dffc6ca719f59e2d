/*
 * Checks colour-correction presets from their script attributes to the bytes of the lookup table,
 * together with the HSL helpers and the full-screen quad of the post-process chain. The fixture
 * starts a plugin tree with a renderer that records draws and a chain that counts rebuild
 * requests, then creates one preset in it. Most table tests set attributes by name, build a new
 * table from the preset's layers and compare single cells. The expected bytes are fractions times
 * 255, truncated and not rounded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/ColorCorrection.h"
#include "engine/render/PostProcess.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/render/Material.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{
namespace
{

// A chain that counts the rebuilds the presets ask for.
class CountingPostProcess : public PostProcess
{
    KS_PLUGIN_CLASS(CountingPostProcess, "PostProcess")

public:
    // Tests flip this flag by hand, because a preset's setters ask for a rebuild only when the
    // chain reports itself initialised.
    bool IsInitialized() const override { return initialized; }
    void UpdateColorCorrection() override { ++rebuilds; }

    bool initialized = false;
    int rebuilds = 0;
};

// Records what the quad draw asks of the renderer.
class QuadRecordingRenderer : public Renderer
{
    KS_PLUGIN_CLASS(QuadRecordingRenderer, "Renderer")

public:
    // The stream number is used as an index without a check, so only streams 0 and 1 fit the array
    // below.
    void SetVertexBuffer(RenderBuffer* buffer, uint32_t stream) override { streams[stream] = buffer; }
    void Draw(uint32_t vertexCount, uint32_t startVertex) override { draws.push_back({vertexCount, startVertex}); }

    RenderBuffer* streams[2] = {};
    std::vector<std::pair<uint32_t, uint32_t>> draws;
};

// The objects are held as plain pointers that the fixture never deletes. The preset is created
// last, after the tree has started, and the tree is stopped before the base class tears down.
class ColorCorrectionTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        renderer = tree.Create<QuadRecordingRenderer>();
        chain = tree.Create<CountingPostProcess>();
        // Any lifecycle resource manager can hold the presets (the game files them under its
        // user-data manager).
        manager = tree.Create<MaterialManager>();
        CreatePlugin<ColorCorrection>(manager);
        tree.Start();
        // The cast gives null if creation fails or yields another class. The fatal check then
        // keeps the test body from running with a null preset.
        preset = dynamic_cast<ColorCorrection*>(manager->CreateResource("ColorCorrection", "Preset"));
        ASSERT_NE(preset, nullptr);
    }

    void TearDown() override
    {
        tree.Stop();
        PluginTreeFixture::TearDown();
    }

    // Cell (x, y, z) of the table as red, green, blue, alpha.
    static std::vector<int> Cell(const std::vector<uint8_t>& table, uint32_t x, uint32_t y, uint32_t z)
    {
        // Red runs along x, green along y and blue along z, with four bytes per cell stored as
        // blue, green, red, alpha. Cell (8, 16, 31) starts at ((31 x 32 + 16) x 32 + 8) x 4 =
        // 129056. The return line swaps the bytes into reading order.
        const uint8_t* cell = table.data() + ((z * 32 + y) * 32 + x) * 4;
        return {cell[2], cell[1], cell[0], cell[3]};
    }

    // Builds from the layers as they are now, so a table taken before a Set does not show the
    // change.
    std::vector<uint8_t> Table() const
    {
        std::vector<uint8_t> table(32 * 32 * 32 * 4);
        BuildColorCorrectionTable(preset->GetLayers(), table.data());
        return table;
    }

    QuadRecordingRenderer* renderer = nullptr;
    CountingPostProcess* chain = nullptr;
    MaterialManager* manager = nullptr;
    ColorCorrection* preset = nullptr;
};

TEST_F(ColorCorrectionTest, AFreshPresetHasTheBloomDefaultsAndFourDisabledLayers)
{
    EXPECT_FLOAT_EQ(preset->Get("BloomFullscreenFactor").ToFloat(), 0.25f);
    EXPECT_FLOAT_EQ(preset->Get("BloomIntensity").ToFloat(), 1.0f);
    EXPECT_FLOAT_EQ(preset->Get("BloomSize").ToFloat(), 1.5f);
    EXPECT_FLOAT_EQ(preset->Get("BloomThreshold").ToFloat(), 0.95f);
    for (int layer = 0; layer < 4; ++layer)
    {
        const std::string n = std::to_string(layer);
        SCOPED_TRACE("layer " + n);
        EXPECT_FALSE(preset->Get(("Enabled_" + n).c_str()).ToBool());
        EXPECT_FALSE(preset->Get(("Colorize_" + n).c_str()).ToBool());
        EXPECT_FLOAT_EQ(preset->Get(("Opacity_" + n).c_str()).ToFloat(), 0.0f);
        EXPECT_FLOAT_EQ(preset->Get(("Contrast_" + n).c_str()).ToFloat(), 1.0f);
        EXPECT_FLOAT_EQ(preset->Get(("Brightness_" + n).c_str()).ToFloat(), 0.0f);
        // Only the first layer's gamma starts at 0.
        EXPECT_FLOAT_EQ(preset->Get(("Gamma_" + n).c_str()).ToFloat(), layer == 0 ? 0.0f : 1.0f);
        EXPECT_FLOAT_EQ(preset->Get(("Hue_" + n).c_str()).ToFloat(), 0.0f);
        EXPECT_FLOAT_EQ(preset->Get(("Sat_" + n).c_str()).ToFloat(), 0.0f);
        EXPECT_FLOAT_EQ(preset->Get(("Lum_" + n).c_str()).ToFloat(), 0.0f);
    }
}

TEST_F(ColorCorrectionTest, TheAttributesKeepTheirDeclarationOrderWithGroupHeadings)
{
    std::vector<std::string> names;
    for (const auto* attribute : Scriptable::GetAttributeTable(preset->ObjectClassIndex()))
        names.push_back(attribute->name);
    const auto at = [&](const std::string& name) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<int>(i);
        return -1;
    };
    // A heading takes a place in the table like an attribute does. Each layer is a heading
    // followed by nine attributes, Enabled to Lum, hence the distance of 9. A missing name gives
    // -1.
    ASSERT_GE(at("Bloom"), 0);
    EXPECT_EQ(at("BloomFullscreenFactor"), at("Bloom") + 1);
    EXPECT_EQ(at("BloomThreshold"), at("Bloom") + 4);
    EXPECT_EQ(at("Layer_0"), at("BloomThreshold") + 1);
    EXPECT_EQ(at("Lum_0"), at("Layer_0") + 9);
    EXPECT_EQ(at("Layer_3"), at("Lum_2") + 1);
    EXPECT_EQ(at("Lum_3"), at("Layer_3") + 9);
}

TEST_F(ColorCorrectionTest, ASetterStoresTheValueAndRebuildsOnlyOnceTheChainIsInitialised)
{
    preset->Set("BloomIntensity", SValue::FromFloat(2.5f));
    EXPECT_FLOAT_EQ(preset->GetBloomIntensity(), 2.5f);
    EXPECT_EQ(chain->rebuilds, 0);

    chain->initialized = true;
    preset->Set("BloomIntensity", SValue::FromFloat(3.0f));
    EXPECT_FLOAT_EQ(preset->GetBloomIntensity(), 3.0f);
    EXPECT_EQ(chain->rebuilds, 1);
    preset->Set("Sat_2", SValue::FromFloat(0.5f));
    preset->Set("Enabled_3", SValue::FromBool(true));
    EXPECT_FLOAT_EQ(preset->GetLayer(2).saturation, 0.5f);
    EXPECT_TRUE(preset->GetLayer(3).enabled);
    EXPECT_EQ(chain->rebuilds, 3);
}

TEST_F(ColorCorrectionTest, WithoutEnabledLayersEveryCellHoldsItsOwnLookupColour)
{
    const std::vector<uint8_t> table = Table();
    EXPECT_EQ(Cell(table, 0, 0, 0), (std::vector<int>{0, 0, 0, 255}));
    // (8/31, 16/31, 31/31) x 255, truncated: the brightest cell is white.
    EXPECT_EQ(Cell(table, 8, 16, 31), (std::vector<int>{65, 131, 255, 255}));
}

TEST_F(ColorCorrectionTest, EnablingLayerZeroAloneKeepsItsGammaAtZero)
{
    preset->Set("Enabled_0", SValue::FromBool(true));
    EXPECT_FLOAT_EQ(preset->GetLayer(0).gamma, 0.0f);
    // Opacity 0: the layer's result carries no weight.
    EXPECT_EQ(Cell(Table(), 8, 16, 31), (std::vector<int>{65, 131, 255, 255}));
    // Full opacity with gamma 0: every channel becomes 1.
    preset->Set("Opacity_0", SValue::FromFloat(1.0f));
    const std::vector<uint8_t> table = Table();
    // Black turns white as well, because 0 to the power 0 counts as 1.
    EXPECT_EQ(Cell(table, 0, 0, 0), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(Cell(table, 8, 16, 31), (std::vector<int>{255, 255, 255, 255}));
}

struct LayerCase
{
    const char* name;
    std::vector<std::pair<const char*, float>> attributes; // on layer 1
    uint32_t x, y, z;
    std::vector<int> expected;
};

TEST_F(ColorCorrectionTest, LayerValuesGiveTheTabledCells)
{
    // A layer's result is not clamped before the opacity mixes it in. In the last case blue 24/31
    // = 0.774 is contrasted to 1.048, and halfway between them is 0.911, which gives 232. Clamping
    // to 1 first would give 226.
    const std::vector<LayerCase> cases = {
        // (t - 0.5) x 2 + 0.5: 8/31 goes near 0, 16/31 a little above a half, 24/31 reaches 1.
        {"contrast", {{"Contrast_1", 2.0f}}, 8, 16, 24, {4, 135, 255, 255}},
        // Brightness is added before the contrast.
        {"brightness", {{"Brightness_1", 0.25f}}, 8, 16, 24, {129, 195, 255, 255}},
        // Squared: 16/31 gives 0.266.
        {"gamma", {{"Gamma_1", 2.0f}}, 16, 16, 16, {67, 67, 67, 255}},
        // Grey 0.11 r + 0.61 g + 0.31 b of 16/31 in every channel.
        {"colorize", {{"Colorize_1", 1.0f}}, 16, 16, 16, {135, 135, 135, 255}},
        // Red turned by 120 degrees becomes green of the same lightness.
        {"hue", {{"Hue_1", 120.0f}}, 31, 0, 0, {0, 255, 0, 255}},
        // Lightness up by a quarter: grey 16/31 becomes 0.766.
        {"lightness", {{"Lum_1", 0.25f}}, 16, 16, 16, {195, 195, 195, 255}},
        // Half opacity: halfway between the colour and the layer's result.
        {"opacity", {{"Contrast_1", 2.0f}, {"Opacity_1", 0.5f}}, 8, 16, 24, {34, 133, 232, 255}},
    };
    for (const LayerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Puts the attributes back to their defaults, so that no case inherits values from the one
        // before. With Contrast_1 still at 2, the brightness case would give red 131 instead of
        // 129.
        preset->Declare(preset->GetClassKey(preset->ObjectClassIndex()));
        preset->Set("Enabled_1", SValue::FromBool(true));
        // Opacity starts at 0, which would hide the layer. It is set before the case's own
        // attributes so that the opacity case can still lower it.
        preset->Set("Opacity_1", SValue::FromFloat(1.0f));
        for (const auto& [name, value] : c.attributes)
        {
            // Tests for the prefix: the case table holds only floats, but Colorize is a boolean
            // attribute.
            if (std::string(name).rfind("Colorize", 0) == 0)
                preset->Set(name, SValue::FromBool(value != 0.0f));
            else
                preset->Set(name, SValue::FromFloat(value));
        }
        EXPECT_EQ(Cell(Table(), c.x, c.y, c.z), c.expected);
    }
}

// The same two adjustments are applied in both orders, and the differing results, 131 and 67, show
// that layer 2 works on the output of layer 1.
TEST_F(ColorCorrectionTest, LayersApplyInOrder)
{
    preset->Set("Enabled_1", SValue::FromBool(true));
    preset->Set("Opacity_1", SValue::FromFloat(1.0f));
    preset->Set("Brightness_1", SValue::FromFloat(0.25f));
    preset->Set("Enabled_2", SValue::FromBool(true));
    preset->Set("Opacity_2", SValue::FromFloat(1.0f));
    preset->Set("Contrast_2", SValue::FromFloat(2.0f));
    // 8/31 brightened to 0.508, which the contrast moves only a little.
    EXPECT_EQ(Cell(Table(), 8, 8, 8), (std::vector<int>{131, 131, 131, 255}));
    // The other way round: 8/31 contrasted to 0.016, then brightened to 0.266.
    preset->Set("Brightness_1", SValue::FromFloat(0.0f));
    preset->Set("Contrast_1", SValue::FromFloat(2.0f));
    // Contrast 1 is neutral, as is brightness 0, so each layer is left with a single adjustment.
    preset->Set("Contrast_2", SValue::FromFloat(1.0f));
    preset->Set("Brightness_2", SValue::FromFloat(0.25f));
    EXPECT_EQ(Cell(Table(), 8, 8, 8), (std::vector<int>{67, 67, 67, 255}));
}

// The list includes a colour with a negative hue, so HslToRgb has to accept what RgbToHsl returns
// for it.
TEST(ColorCorrectionMathTest, HslRoundTripsAndFollowsTheHueConvention)
{
    const double colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2, 0.4, 0.6}, {1, 0, 0.5}, {0.9, 0.9, 0.1}};
    for (const auto& rgb : colours)
    {
        double hsl[3];
        double back[3];
        RgbToHsl(rgb, hsl);
        HslToRgb(hsl, back);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[k], rgb[k], 1e-9);
    }
    double hsl[3];
    const double magenta[3] = {1, 0, 0.5};
    RgbToHsl(magenta, hsl);
    // Red is the largest channel, so the hue is 60 x (green - blue) / (max - min) = 60 x (0 - 0.5)
    // / 1 = -30, not 330.
    EXPECT_NEAR(hsl[0], -30.0, 1e-9); // the remainder keeps its sign
    const double grey[3] = {0.3, 0.3, 0.3};
    RgbToHsl(grey, hsl);
    // Grey has no spread between its channels, so there is nothing to divide by, and hue and
    // saturation are exactly 0.
    EXPECT_EQ(hsl[0], 0.0);
    EXPECT_EQ(hsl[1], 0.0);
    EXPECT_DOUBLE_EQ(hsl[2], 0.3);
    const double outside[3] = {2.0, -1.0, 0.5}; // channels are clamped first
    RgbToHsl(outside, hsl);
    EXPECT_NEAR(hsl[0], -30.0, 1e-9);
}

TEST_F(ColorCorrectionTest, TheQuadCoversTheViewportWithTheTopLeftUVOrigin)
{
    for (const PostProcess::QuadVertex& v : PostProcess::kQuad)
    {
        EXPECT_FLOAT_EQ(v.z, 0.5f);
        EXPECT_EQ(v.color, 0xFFFFFFFFu);
        EXPECT_EQ(v.secondaryColor, 0u);
        // Clip x -1..1 maps to u 0..1; clip y 1 (the top) to v 0.
        EXPECT_FLOAT_EQ(v.u, (v.x + 1) / 2);
        EXPECT_FLOAT_EQ(v.v, (1 - v.y) / 2);
    }
    ASSERT_NE(chain->GetQuad(), nullptr);
    EXPECT_EQ(chain->GetQuad()->GetCount(), 6u);
    EXPECT_EQ(chain->GetQuad()->GetVertexType(), 3u);
}

TEST_F(ColorCorrectionTest, DrawSetsOnlyTheQuadStatesAndDrawsSixVertices)
{
    // Both values are set beforehand so that a Draw that touched them would show. Callers choose
    // depth write and blending themselves before they draw the quad.
    renderer->SetDepthWrite(true);
    renderer->SetBlendMode(kBlendAdd);
    Scriptable::CallFunction(chain, "Draw");
    EXPECT_EQ(renderer->GetState().depthFunc, CMP_ALWAYS);
    EXPECT_EQ(renderer->GetState().primitiveType, PRIM_TRIANGLELIST);
    EXPECT_EQ(renderer->GetState().vertexType, 3u);
    EXPECT_EQ(renderer->streams[0], chain->GetQuad());
    ASSERT_EQ(renderer->draws.size(), 1u);
    EXPECT_EQ(renderer->draws[0], std::make_pair(6u, 0u));
    // The caller's states stay.
    EXPECT_TRUE(renderer->GetState().depthWrite);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendAdd);
    EXPECT_EQ(PostProcess::Get(), chain);
}

// After the quad is released, a Draw call has to return without drawing instead of using the
// missing buffer.
TEST_F(ColorCorrectionTest, TheQuadGoesAtPreUninit)
{
    ASSERT_NE(chain->GetQuad(), nullptr);
    chain->onPreUninit();
    EXPECT_EQ(chain->GetQuad(), nullptr);
    Scriptable::CallFunction(chain, "Draw");
    EXPECT_TRUE(renderer->draws.empty());
}

} // namespace
} // namespace Keystone::Test
