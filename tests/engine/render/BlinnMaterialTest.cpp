/*
 * Checks how a Blinn material turns lights, maps and quality settings into shader flags,
 * constants, textures and render states. The light table tests call the assignment directly on
 * hand-built lights and compare the slots and flag bits it returns. The render tests choose shader
 * model, quality or colour write first, then call Render and read back what the renderer and the
 * two shaders recorded. The recorded values belong to the latest Render call, so every change of
 * settings needs a new one.
 */
#include <gtest/gtest.h>

#include <bitset>

#include "tests/engine/render/MaterialTestSupport.h"

namespace Keystone::Test
{
namespace
{

using BlinnMaterialTest = MaterialFixture;

// Bits({0, 3, 6, 9}) is 1 + 8 + 64 + 512 = 585. Repeated numbers change nothing because the bits
// are ORed, and an empty list gives 0. Numbers must stay below 64, since a longer shift is
// undefined.
constexpr uint64_t Bits(std::initializer_list<uint32_t> bits)
{
    uint64_t value = 0;
    for (uint32_t bit : bits)
        value |= uint64_t{1} << bit;
    return value;
}

std::vector<LightData> LightsOfType(int32_t type, int count)
{
    std::vector<LightData> lights(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        lights[static_cast<std::size_t>(i)].type = type;
        lights[static_cast<std::size_t>(i)].position[0] = static_cast<float>(i);
    }
    return lights;
}

// The result points at the caller's own lights, which is why tests can compare its entries with
// &lights[i]. Pass a named vector that outlives the result; a temporary would leave those pointers
// dangling.
BlinnLightAssignment Assign(const std::vector<LightData>& lights, uint8_t model = 3)
{
    std::vector<const LightData*> pointers;
    for (const LightData& light : lights)
        pointers.push_back(&light);
    BlinnLightAssignment out;
    BlinnMaterial::AssignLights(pointers.data(), pointers.size(), model, out);
    return out;
}

// Each main slot owns three flag bits, one per type: slot x 3, plus 0 for directional, 1 for point
// and 2 for spot. Directional lights in slots 0 to 3 therefore give bits 0, 3, 6 and 9.
TEST(BlinnLightTable, FiveDirectionalLightsFillTheFourMainSlotsAndDropTheFifth)
{
    const auto lights = LightsOfType(LIGHT_DIRECTIONAL, 5);
    const BlinnLightAssignment out = Assign(lights);
    EXPECT_EQ(out.mainCount, 4);
    EXPECT_EQ(out.fillCount, 0);
    EXPECT_EQ(out.vertexFlags, Bits({0, 3, 6, 9}));
    EXPECT_EQ(out.pixelFlags, Bits({0, 3, 6, 9}));
}

// Unlike a directional light, a point light that finds the main slots full moves on to a fill
// slot. It adds no flag bit there.
TEST(BlinnLightTable, FivePointLightsGiveFourMainLightsAndOneFillLight)
{
    const auto lights = LightsOfType(LIGHT_POINT, 5);
    const BlinnLightAssignment out = Assign(lights);
    EXPECT_EQ(out.mainCount, 4);
    EXPECT_EQ(out.vertexFlags, Bits({1, 4, 7, 10}));
    ASSERT_EQ(out.fillCount, 1);
    EXPECT_EQ(out.fill[0], &lights[4]);
}

// The overflow works the other way too: with the eight fill slots taken, the ninth light becomes
// main light 0 and is flagged as a point light, bit 0 x 3 + 1.
TEST(BlinnLightTable, NineFillLightsGiveEightFillSlotsAndAPointMainLight)
{
    const auto lights = LightsOfType(LIGHT_FILL, 9);
    const BlinnLightAssignment out = Assign(lights);
    EXPECT_EQ(out.fillCount, 8);
    ASSERT_EQ(out.mainCount, 1);
    EXPECT_EQ(out.main[0], &lights[8]);
    EXPECT_EQ(out.vertexFlags, Bits({1}));
}

TEST(BlinnLightTable, ModelTwoKeepsTheLightBitsInTheVertexStageOnly)
{
    const auto lights = LightsOfType(LIGHT_SPOT, 2);
    const BlinnLightAssignment out = Assign(lights, 2);
    EXPECT_EQ(out.vertexFlags, Bits({2, 5}));
    EXPECT_EQ(out.pixelFlags, 0u);
}

// The limit counts lights in list order, whatever their type: 4 directional and 8 fill lights make
// up the twelve.
TEST(BlinnLightTable, OnlyTheFirstTwelveLightsAreExamined)
{
    auto lights = LightsOfType(LIGHT_DIRECTIONAL, 4);
    const auto fills = LightsOfType(LIGHT_FILL, 10);
    lights.insert(lights.end(), fills.begin(), fills.end());
    const BlinnLightAssignment out = Assign(lights);
    EXPECT_EQ(out.mainCount, 4);
    EXPECT_EQ(out.fillCount, 8); // the 13th and 14th lights are never looked at
}

class BlinnRenderTest : public MaterialFixture
{
protected:
    BlinnMaterial* Material(const char* name = "blinn")
    {
        return MakeMaterial<BlinnMaterial>("BlinnMaterial", name);
    }
    uint64_t PixelFlags() { return ShaderNamed(ShaderManager::kBlinnPixelShader)->bound.materialDefines; }
    uint64_t VertexFlags() { return ShaderNamed(ShaderManager::kBlinnVertexShader)->bound.materialDefines; }
    // Sets every map at once, so that a clear flag comes from the model, quality or pass and not
    // from an unset map. Fog is on by default, and its bit would upset the exact flag comparisons.
    void WithAllMaps(BlinnMaterial* material)
    {
        material->Set("Albedo", SValue::FromObject(MakeTexture("albedo")));
        material->Set("NormalMap", SValue::FromObject(MakeTexture("normal")));
        material->Set("SpecularMap", SValue::FromObject(MakeTexture("specular")));
        material->Set("EmissiveMap", SValue::FromObject(MakeTexture("emissive")));
        material->Set("EnvironmentMap", SValue::FromObject(MakeTexture("environment")));
        material->Set("Parallax", SValue::FromFloat(0.05f));
        material->Set("Fog", SValue::FromBool(false));
    }
    BoxRenderable box;
};

TEST_F(BlinnRenderTest, UploadsTheMaterialBlockAndTheLightsAtTheirRegisters)
{
    lights->SetAmbient({0.1f, 0.2f, 0.3f});
    LightInstance* sun = AttachLight(LIGHT_DIRECTIONAL, {0, 10, 0});
    LightInstance* fill = AttachLight(LIGHT_FILL, {1, 0, 0});
    auto* material = Material();
    material->Set("Diffuse", SValue::FromVector4({0.5f, 0.5f, 0.5f, 1}));
    material->Set("UVScale", SValue::FromVector2({2, 3}));
    material->Render(nullptr, &box, 4);
    EXPECT_EQ(box.parts, (std::vector<int32_t>{4}));
    const auto* block = renderer->Find(kStagePixel, BlinnMaterial::kMaterialRegister);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->values.size(), 20u);
    EXPECT_EQ(block->values[0], 0.5f);
    const auto* uv = renderer->Find(kStageVertex, BlinnMaterial::kUVRegister);
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(uv->values, (std::vector<float>{0, 0, 2, 3}));
    const auto* main = renderer->Find(kStagePixel, BlinnMaterial::kAmbientRegister);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->values.size(), 16u); // ambient and one main light
    EXPECT_EQ((std::vector<float>(main->values.begin(), main->values.begin() + 4)),
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0}));
    // A main light adds 12 floats behind the 4 of the ambient, so its position starts at index 4
    // and y is at 5.
    EXPECT_EQ(main->values[5], 10.0f); // the sun's position y
    // Quality 2 on model 3: the fill light goes to the pixel stage.
    const auto* fillUpload = renderer->Find(kStagePixel, BlinnMaterial::kFillRegister);
    ASSERT_NE(fillUpload, nullptr);
    EXPECT_EQ(fillUpload->values[0], 1.0f);
    EXPECT_EQ(fillUpload->values[7], 20.0f); // range
    ASSERT_FALSE(renderer->ints.empty());
    EXPECT_EQ(renderer->ints.back().stage, kStagePixel);
    EXPECT_EQ(renderer->ints.back().values[0], 1.0f);
    EXPECT_EQ(VertexFlags(), Bits({0}));
    EXPECT_EQ(PixelFlags(), Bits({0, BlinnMaterial::kPixelFog}));
    EXPECT_NE(sun, fill);
}

// Having no lights is not the same as being unlit: the lit variant still runs, and the fill count
// is uploaded as 0 instead of being left out.
TEST_F(BlinnRenderTest, WithoutLightsOnlyTheAmbientAndAZeroFillCountAreSet)
{
    lights->SetAmbient({0.25f, 0.25f, 0.25f});
    auto* material = Material();
    material->Render(nullptr, &box, 0);
    const auto* ambient = renderer->Find(kStagePixel, BlinnMaterial::kAmbientRegister);
    ASSERT_NE(ambient, nullptr);
    EXPECT_EQ(ambient->values, (std::vector<float>{0.25f, 0.25f, 0.25f, 0}));
    ASSERT_EQ(renderer->ints.size(), 1u);
    EXPECT_EQ(renderer->ints[0].values[0], 0.0f);
    EXPECT_EQ(VertexFlags() & Bits({BlinnMaterial::kVertexNoLighting}), 0u);
}

// The light, ambient and material constants all move to the vertex stage. Of the five maps set,
// only albedo and specular reach the pixel flags.
TEST_F(BlinnRenderTest, ModelTwoLightsPerVertexAndNeverUsesTheModelThreeMaps)
{
    renderer->SetModel(2);
    AttachLight(LIGHT_POINT, {0, 2, 0});
    auto* material = Material();
    WithAllMaps(material);
    material->Render(nullptr, &box, 0);
    EXPECT_EQ(VertexFlags(), Bits({1}));
    EXPECT_EQ(PixelFlags(), Bits({BlinnMaterial::kPixelAlbedoMap, BlinnMaterial::kPixelSpecularMap}));
    EXPECT_NE(renderer->Find(kStageVertex, BlinnMaterial::kAmbientRegister), nullptr);
    EXPECT_EQ(renderer->Find(kStagePixel, BlinnMaterial::kAmbientRegister), nullptr);
    EXPECT_NE(renderer->Find(kStageVertex, BlinnMaterial::kMaterialRegister), nullptr);
    EXPECT_EQ(renderer->GetTexture(1), nullptr);
    EXPECT_NE(renderer->GetTexture(2), nullptr);
}

TEST_F(BlinnRenderTest, QualityDecidesNormalMappingAndParallax)
{
    auto* material = Material();
    WithAllMaps(material);
    struct Case
    {
        int32_t quality;
        bool normalMap;
        bool parallax;
    };
    for (const Case& c : {Case{2, true, true}, Case{1, false, true}, Case{0, false, false}})
    {
        // The same material is drawn at each level, so Render has to work out the flags anew and
        // cannot keep those of the first draw.
        shaders->SetQuality(c.quality);
        material->Render(nullptr, &box, 0);
        const uint64_t pixel = PixelFlags();
        EXPECT_EQ((pixel & Bits({BlinnMaterial::kPixelNormalMap})) != 0, c.normalMap) << c.quality;
        EXPECT_EQ((VertexFlags() & Bits({BlinnMaterial::kVertexNormalMap})) != 0, c.normalMap) << c.quality;
        EXPECT_EQ((pixel & Bits({BlinnMaterial::kPixelParallax})) != 0, c.parallax) << c.quality;
        EXPECT_NE(pixel & Bits({BlinnMaterial::kPixelEmissiveMap}), 0u);
        EXPECT_NE(pixel & Bits({BlinnMaterial::kPixelEnvironmentMap}), 0u);
        EXPECT_EQ(pixel & Bits({BlinnMaterial::kPixelEnvironmentCubeMap}), 0u);
    }
}

// The fill lights and their count have to change stage together. At quality 1 both go to the
// vertex stage; the upload test above shows both in the pixel stage at quality 2.
TEST_F(BlinnRenderTest, FillLightsMoveToTheVertexStageBelowHighQuality)
{
    shaders->SetQuality(1);
    AttachLight(LIGHT_FILL, {0, 1, 0});
    Material()->Render(nullptr, &box, 0);
    EXPECT_NE(renderer->Find(kStageVertex, BlinnMaterial::kFillRegister), nullptr);
    EXPECT_EQ(renderer->Find(kStagePixel, BlinnMaterial::kFillRegister), nullptr);
    ASSERT_FALSE(renderer->ints.empty());
    EXPECT_EQ(renderer->ints.back().stage, kStageVertex);
}

// Colour write 2 selects the shadow pass, which overrides the material: the attached light is not
// even selected, and the requested alpha blending gives way to replace.
TEST_F(BlinnRenderTest, ShadowPassIsUnlitBindsOnlyAnAlphaTestedAlbedoAndReplaces)
{
    AttachLight(LIGHT_DIRECTIONAL, {0, 10, 0});
    auto* material = Material();
    WithAllMaps(material);
    material->Set("AlphaBlend", SValue::FromBool(true));
    renderer->SetColorWrite(2);
    material->Render(nullptr, &box, 0);
    EXPECT_EQ(VertexFlags(), Bits({BlinnMaterial::kVertexNoLighting}));
    EXPECT_EQ(PixelFlags(), Bits({BlinnMaterial::kPixelNoLighting}));
    for (uint32_t unit = 0; unit < 6; ++unit)
        EXPECT_EQ(renderer->GetTexture(unit), nullptr) << unit;
    EXPECT_EQ(renderer->GetState().blendMode, kBlendReplace);
    EXPECT_EQ(lights->GetSelectedCount(), 0u);

    // Alpha testing is the one case here in which the shadow pass needs a texture, as the albedo's
    // alpha decides which pixels remain.
    material->Set("AlphaTest", SValue::FromBool(true));
    material->Render(nullptr, &box, 0);
    EXPECT_EQ(PixelFlags(), Bits({BlinnMaterial::kPixelNoLighting, BlinnMaterial::kPixelAlbedoMap,
                                  BlinnMaterial::kPixelAlphaTest}));
    EXPECT_NE(renderer->GetTexture(0), nullptr);
    EXPECT_EQ(renderer->GetTexture(1), nullptr);

    renderer->SetColorWrite(1);
    material->Render(nullptr, &box, 0);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendBlend);
}

TEST_F(BlinnRenderTest, LightingOffDrawsUnlit)
{
    AttachLight(LIGHT_POINT, {0, 1, 0});
    auto* material = Material();
    material->Set("Lighting", SValue::FromBool(false));
    material->Render(nullptr, &box, 0);
    EXPECT_EQ(VertexFlags(), Bits({BlinnMaterial::kVertexNoLighting}));
}

// Model 0 draws without the pixel shader. The lights go into the fixed-function slots, here in the
// order they were attached, and the part is still drawn.
TEST_F(BlinnRenderTest, FixedFunctionPathFillsTheLightSlots)
{
    renderer->SetModel(0);
    AttachLight(LIGHT_DIRECTIONAL, {0, 5, 0});
    AttachLight(LIGHT_POINT, {0, 1, 0});
    auto* material = Material();
    EXPECT_TRUE(material->isReady());
    material->Render(nullptr, &box, 0);
    const RendererFixedFunction& fixed = renderer->GetFixedFunction();
    EXPECT_TRUE(fixed.lighting);
    EXPECT_TRUE(fixed.lightSlotSet[0]);
    EXPECT_EQ(fixed.lightSlots[0].type, LIGHT_DIRECTIONAL);
    EXPECT_EQ(fixed.lightSlots[1].type, LIGHT_POINT);
    EXPECT_FALSE(fixed.lightSlotSet[2]);
    EXPECT_EQ(ShaderNamed(ShaderManager::kBlinnPixelShader)->binds, 0);
    EXPECT_EQ(box.parts.size(), 1u);
}

// The log texts are matched exactly, including the number in brackets, so a change to the messages
// that isReady writes has to be repeated here.
TEST_F(BlinnRenderTest, IsReadyReportsWhatIsMissing)
{
    auto* material = Material();
    material->onUnload();
    made.clear();
    // The state is set by hand because the material was just unloaded; isReady should meet a
    // missing buffer on a material that counts as loaded.
    material->_SetState(ILoadable::LS_LOADED);
    EXPECT_FALSE(material->isReady());
    EXPECT_TRUE(log.Contains("Keystone::BlinnMaterial::isReady(175)->ERROR: Constant buffer is NULL"));
    material->_SetState(ILoadable::LS_NONE);

    // The shader is removed before the second material is made and is not put back, so this part
    // has to come after the constant buffer check.
    shaders->RemoveResource(shaders->FindResource(ShaderManager::kBlinnPixelShader)->GetSerial());
    auto* noPixel = Material("noPixel");
    EXPECT_FALSE(noPixel->isReady());
    EXPECT_TRUE(log.Contains("Keystone::BlinnMaterial::isReady(169)->ERROR: Pixel Shader is NULL"));
    EXPECT_EQ(noPixel->Precompile(), 0);
}

} // namespace
} // namespace Keystone::Test
