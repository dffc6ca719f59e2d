/*
 * Checks what the grass material sends to a recording device: textures, render states, light
 * constants and shader feature bits. Each test makes a material, calls SetupPass and then Render
 * on the fixture's box. It then reads the bound shader keys, the uploads or the parts the box was
 * asked to draw. The fixture starts with fog off, so a test that wants fog turns it on itself.
 */
#include "tests/game/render/GameMaterialFixture.h"

namespace Keystone::Test
{
namespace
{

using G = GrassMaterial;

class GrassMaterialTest : public GameMaterialFixture
{
protected:
    RecordingShader* Vertex() { return ShaderNamed(G::kVertexShaderName); }
    RecordingShader* Pixel() { return ShaderNamed(G::kPixelShaderName); }
};

TEST_F(GrassMaterialTest, ThePassBindsTheAlbedoAndTheBladeStatesAndTheDrawItsFeatures)
{
    auto* grass = MakeMaterial<GrassMaterial>("GrassMaterial", "Grass");
    FakeTexture* blades = MakeTexture("blades");
    grass->Set("Albedo", SValue::FromObject(blades));
    // Both stages are filled beforehand to tell two rules apart: the pass leaves stage 0 alone but
    // clears a leftover on stage 5.
    renderer->SetTexture(0, MakeTexture("kept"));
    renderer->SetTexture(5, MakeTexture("stale"));
    ASSERT_TRUE(grass->SetupPass(nullptr));
    EXPECT_NE(renderer->GetTexture(0), nullptr); // stage 0 keeps its texture
    EXPECT_EQ(renderer->GetTexture(G::kAlbedoUnit), static_cast<BaseTexture*>(blades));
    EXPECT_EQ(renderer->GetTexture(5), nullptr);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendReplace);
    EXPECT_EQ(renderer->GetState().depthFunc, CMP_LESSEQUAL);
    EXPECT_TRUE(renderer->GetState().depthWrite);
    EXPECT_EQ(renderer->GetState().cullMode, 2); // counter-clockwise, as the renderer numbers it;

    // The part number must reach the renderable unchanged, negative values included.
    grass->Render(nullptr, &box, -65);
    EXPECT_EQ(box.parts, (std::vector<int32_t>{-65}));
    // Compares the whole key, so an extra bit such as fog would fail here too.
    EXPECT_EQ(Pixel()->bound.materialDefines, Bit(G::kPixelAlbedoMap));
    EXPECT_EQ(Vertex()->bound.materialDefines, 0u);
    EXPECT_EQ(Vertex()->names, G::GetVertexFeatureNames());
    EXPECT_EQ(std::string(G::GetPixelFeatureNames()[1]), "FOG");
}

TEST_F(GrassMaterialTest, WithoutAnAlbedoTheMapFeatureIsOffAndItsStageEmpty)
{
    auto* grass = MakeMaterial<GrassMaterial>("GrassMaterial", "Bare");
    // The false makes a texture that is not ready yet. It is bound, yet has to count as no albedo.
    grass->Set("Albedo", SValue::FromObject(MakeTexture("loading", false)));
    ASSERT_TRUE(grass->SetupPass(nullptr));
    EXPECT_EQ(renderer->GetTexture(G::kAlbedoUnit), nullptr);
    grass->Render(nullptr, &box, -2);
    // The bit and the empty stage go together: with the bit left on, the shader would sample a
    // stage that holds nothing.
    EXPECT_EQ(Pixel()->bound.materialDefines & Bit(G::kPixelAlbedoMap), 0u);
}

TEST_F(GrassMaterialTest, VerticalFogNeedsAQualityAboveZero)
{
    auto* grass = MakeMaterial<GrassMaterial>("GrassMaterial", "Foggy");
    renderer->Set("FogEnabled", SValue::FromBool(true));
    renderer->Set("VerticalFogEnabled", SValue::FromBool(true));
    // Both fog switches stay on for both rows, so the quality alone accounts for the vertical fog
    // bit.
    const struct
    {
        int32_t quality;
        uint64_t features;
    } cases[] = {{0, Bit(G::kPixelFog)}, {2, Bit(G::kPixelFog) | Bit(G::kPixelVerticalFog)}};
    for (const auto& c : cases)
    {
        shaders->Set("Quality", SValue::FromInt(c.quality));
        ASSERT_TRUE(grass->SetupPass(nullptr));
        grass->Render(nullptr, &box, -2);
        EXPECT_EQ(Pixel()->bound.materialDefines, c.features) << c.quality;
    }
}

TEST_F(GrassMaterialTest, OnlyPointLightsReachTheBladesAtMostThirtyTwo)
{
    auto* grass = MakeMaterial<GrassMaterial>("GrassMaterial", "Lit");
    AttachLight(LIGHT_DIRECTIONAL, {0, 50, 0});
    // Forty lights within 0.39 units, each with a range of 1000, so distance rules none out and
    // the limit of 32 has to do it.
    for (int i = 0; i < 40; ++i)
        AttachLight(LIGHT_POINT, {float(i) * 0.01f, 0, 0});
    ASSERT_TRUE(grass->SetupPass(nullptr));
    grass->Render(nullptr, &box, -2);
    // The light count travels in integer register 0 of the vertex stage.
    const MaterialRecorder::Upload* count = renderer->FindInt(kStageVertex, 0);
    ASSERT_NE(count, nullptr);
    EXPECT_LE(count->values[0], 32.0f);
    EXPECT_GT(count->values[0], 0.0f);
    const MaterialRecorder::Upload* records = renderer->Find(kStageVertex, G::kVertexLights);
    ASSERT_NE(records, nullptr);
    // One light takes 12 floats, or three registers, so a full set of 32 is 384 floats.
    EXPECT_EQ(records->values.size(), std::size_t(count->values[0]) * 12);
    // Float 1 of a record is the light's y. The directional light was placed at y 50 and the point
    // lights at y 0, so a 50 would give it away.
    for (std::size_t i = 0; i + 11 < records->values.size(); i += 12)
        EXPECT_NE(records->values[i + 1], 50.0f); // no directional record among them
}

TEST_F(GrassMaterialTest, AMaterialNotLoadedDrawsNothing)
{
    auto* grass = MakeMaterial<GrassMaterial>("GrassMaterial", "Unloaded", false);
    EXPECT_FALSE(grass->SetupPass(nullptr));
    // Render is called although SetupPass refused, as it has to hold back by itself.
    grass->Render(nullptr, &box, -2);
    EXPECT_TRUE(box.parts.empty());
}

} // namespace
} // namespace Keystone::Test
