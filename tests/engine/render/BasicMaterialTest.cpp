/*
 * Checks what a BasicMaterial hands to the renderer: the constant block, the texture, the shader
 * defines, the render states and its readiness. Most tests follow one path: make a material
 * through the fixture, set attributes by name, render a BoxRenderable, then read back what the
 * recording renderer and the named shaders kept. The box notes the part numbers it was asked to
 * draw, so an empty list means that the material drew nothing. Renderer settings and attributes
 * carry over from one Render to the next within a test, so the order of the Set calls and draws
 * matters.
 */
#include <gtest/gtest.h>

#include "tests/engine/render/MaterialTestSupport.h"

namespace Keystone::Test
{
namespace
{

using BasicMaterialTest = MaterialFixture;

TEST_F(BasicMaterialTest, DeclaresItsAttributesWithTheirDefaults)
{
    auto* material = MakeMaterial<BasicMaterial>("BasicMaterial", "plain");
    EXPECT_STREQ(material->GetDescription(), "BasicMaterialBase");
    // The eight floats are UV offset (0, 0), UV scale (1, 1) and diffuse (1, 1, 1, 1); at four
    // bytes each they fill the 32-byte buffer checked below.
    float block[8];
    material->GetConstantBlock(block);
    EXPECT_EQ((std::vector<float>(block, block + 8)), (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(material->Get("ZWrite").ToBool(), true);
    EXPECT_EQ(material->Get("AlphaTest").ToBool(), false);
    EXPECT_EQ(material->Get("BlendMode").ToInt(), 0);
    ASSERT_NE(material->GetConstantBuffer(), nullptr);
    EXPECT_EQ(material->GetConstantBuffer()->GetByteSize(), 32u);
}

TEST_F(BasicMaterialTest, ColourPassUploadsTheBlockAtC44AndBindsTheTexture)
{
    auto* material = MakeMaterial<BasicMaterial>("BasicMaterial", "tinted");
    material->Set("UVOffset", SValue::FromVector2({0.5f, 0.25f}));
    material->Set("UVScale", SValue::FromVector2({2, 4}));
    material->Set("Diffuse", SValue::FromVector4({0.1f, 0.2f, 0.3f, 0.4f}));
    material->Set("Texture", SValue::FromObject(MakeTexture("stone")));
    BoxRenderable box;
    material->Render(nullptr, &box, 3);
    EXPECT_EQ(box.parts, (std::vector<int32_t>{3}));
    // Looked up by stage and register, so a block sent to another register or to the pixel stage
    // would not be found here.
    const MaterialRecorder::Upload* upload = renderer->Find(kStageVertex, BasicMaterial::kConstantRegister);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->values, (std::vector<float>{0.5f, 0.25f, 2, 4, 0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_NE(renderer->GetTexture(0), nullptr);
    EXPECT_EQ(ShaderNamed(ShaderManager::kBasicPixelShader)->bound.materialDefines, BasicMaterial::kPixelTexture);
    // The UV transform travels in the constants alone: a changed offset and scale select no other
    // vertex shader variant.
    EXPECT_EQ(ShaderNamed(ShaderManager::kBasicVertexShader)->bound.materialDefines, 0u);
    // The upload clears the dirty flag, which the depth-only test expects to stay set.
    EXPECT_FALSE(material->AreConstantsDirty());
    EXPECT_EQ(renderer->GetState().depthFunc, CMP_LESSEQUAL);
    EXPECT_EQ(renderer->GetState().cullMode, 2);
}

TEST_F(BasicMaterialTest, DepthOnlyPassBindsNothingUploadsNothingAndSetsNoFog)
{
    auto* material = MakeMaterial<BasicMaterial>("BasicMaterial", "depth");
    material->Set("Texture", SValue::FromObject(MakeTexture("bark")));
    material->Set("Fog", SValue::FromBool(true));
    // Masks 0 and 2 both count as depth-only here, so a texture and fog set on the material must
    // leave no trace in the pixel defines.
    for (uint8_t colorWrite : {uint8_t(0), uint8_t(2)})
    {
        renderer->ClearRecords();
        renderer->SetColorWrite(colorWrite);
        BoxRenderable box;
        material->Render(nullptr, &box, 0);
        EXPECT_EQ(box.parts.size(), 1u);
        EXPECT_EQ(renderer->GetTexture(0), nullptr) << int(colorWrite);
        EXPECT_TRUE(renderer->floats.empty()) << int(colorWrite);
        EXPECT_EQ(ShaderNamed(ShaderManager::kBasicPixelShader)->bound.materialDefines, 0u) << int(colorWrite);
        // Skipping the upload must leave the constants marked as changed, or a later colour pass
        // would draw with old values.
        EXPECT_TRUE(material->AreConstantsDirty());
    }
}

// Alpha test is what brings the texture back into a pass with colour write 2; with the test off,
// the same pass binds none. Without a texture only the alpha test define is set.
TEST_F(BasicMaterialTest, AlphaTestDiscardsInTheShaderEvenWithoutATexture)
{
    auto* material = MakeMaterial<BasicMaterial>("BasicMaterial", "cutout");
    material->Set("AlphaTest", SValue::FromBool(true));
    BoxRenderable box;
    material->Render(nullptr, &box, 0);
    EXPECT_EQ(ShaderNamed(ShaderManager::kBasicPixelShader)->bound.materialDefines, BasicMaterial::kPixelAlphaTest);
    material->Set("Texture", SValue::FromObject(MakeTexture("leaves")));
    renderer->SetColorWrite(2); // the shadow pass samples the texture for the test
    material->Render(nullptr, &box, 0);
    EXPECT_EQ(ShaderNamed(ShaderManager::kBasicPixelShader)->bound.materialDefines,
              BasicMaterial::kPixelAlphaTest | BasicMaterial::kPixelTexture);
    EXPECT_EQ(renderer->GetState().alphaFunc, CMP_GREATER);
}

// The material's Fog stays on throughout. Turning off the renderer's FogEnabled drops just the
// plain fog define, so vertical fog is switched independently of it.
TEST_F(BasicMaterialTest, FogFlagsFollowTheRenderer)
{
    auto* material = MakeMaterial<BasicMaterial>("BasicMaterial", "misty");
    material->Set("Fog", SValue::FromBool(true));
    renderer->Set("VerticalFogEnabled", SValue::FromBool(true));
    BoxRenderable box;
    material->Render(nullptr, &box, 0);
    EXPECT_EQ(ShaderNamed(ShaderManager::kBasicPixelShader)->bound.materialDefines,
              BasicMaterial::kPixelFog | BasicMaterial::kPixelVerticalFog);
    renderer->Set("FogEnabled", SValue::FromBool(false));
    material->Render(nullptr, &box, 0);
    EXPECT_EQ(ShaderNamed(ShaderManager::kBasicPixelShader)->bound.materialDefines, BasicMaterial::kPixelVerticalFog);
}

TEST_F(BasicMaterialTest, FixedFunctionPathTakesTheUVTransformAsATextureMatrix)
{
    // Model 1 sends the material down the path without shaders, which the zero bind count at the
    // end confirms; the choice has to come before the material is made and drawn.
    renderer->SetModel(1);
    auto* material = MakeMaterial<BasicMaterial>("BasicMaterial", "old");
    EXPECT_TRUE(material->isReady());
    BoxRenderable box;
    material->Render(nullptr, &box, 0);
    EXPECT_FALSE(renderer->GetState().textureMatrixEnabled[0]);
    EXPECT_EQ(renderer->GetFixedFunction().stage0ColorOp, 1);
    material->Set("UVOffset", SValue::FromVector2({0.5f, 0}));
    material->Set("UVScale", SValue::FromVector2({2, 2}));
    material->Set("Texture", SValue::FromObject(MakeTexture("old")));
    material->Render(nullptr, &box, 0);
    ASSERT_TRUE(renderer->GetState().textureMatrixEnabled[0]);
    const Matrix4& m = renderer->GetState().textureMatrix[0];
    // Row 3 holds the translation, and the offset is scaled too: 0.5 * 2 = 1 in u and 0 * 2 = 0 in
    // v. A u of 0.25 thus becomes 0.25 * 2 + 1 = 1.5, the same as (0.25 + 0.5) * 2.
    EXPECT_EQ((std::vector<float>(m.m[3], m.m[3] + 4)), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ((std::vector<float>(m.m[0], m.m[0] + 4)), (std::vector<float>{2, 0, 0, 0}));
    EXPECT_EQ(renderer->GetFixedFunction().stage0ColorOp, 2);
    EXPECT_EQ(renderer->GetFixedFunction().stage0AlphaOp, 2);
    EXPECT_EQ(ShaderNamed(ShaderManager::kBasicPixelShader)->binds, 0);
    EXPECT_EQ(box.parts.size(), 2u);
}

TEST_F(BasicMaterialTest, IsReadyReportsWhatIsMissing)
{
    auto* unloaded = MakeMaterial<BasicMaterial>("BasicMaterial", "later", false);
    // A material that has not been loaded is simply not ready yet, which is no error, so the log
    // must stay empty.
    EXPECT_FALSE(unloaded->isReady());
    EXPECT_TRUE(log.Lines().empty());

    shaders->RemoveResource(shaders->FindResource(ShaderManager::kBasicPixelShader)->GetSerial());
    auto* noPixel = MakeMaterial<BasicMaterial>("BasicMaterial", "noPixel");
    EXPECT_FALSE(noPixel->isReady());
    EXPECT_TRUE(log.Contains("Keystone::BasicMaterial::isReady(83)->ERROR: Pixel Shader is NULL"));
    shaders->RemoveResource(shaders->FindResource(ShaderManager::kBasicVertexShader)->GetSerial());
    // Both shaders are gone by now, and the vertex shader must still be reported. Render then has
    // to give up before it reaches the box.
    auto* noShaders = MakeMaterial<BasicMaterial>("BasicMaterial", "noShaders");
    EXPECT_FALSE(noShaders->isReady());
    EXPECT_TRUE(log.Contains("Keystone::BasicMaterial::isReady(83)->ERROR: Vertex Shader is NULL"));
    BoxRenderable box;
    noShaders->Render(nullptr, &box, 0);
    EXPECT_TRUE(box.parts.empty());
}

TEST_F(BasicMaterialTest, IsReadyWithoutAConstantBufferLogsIt)
{
    auto* material = MakeMaterial<BasicMaterial>("BasicMaterial", "bufferless");
    material->onUnload();
    made.clear();
    // Forces the loaded state after the unload, so that isReady gets past its load check and, with
    // both shaders present, reaches the missing buffer.
    material->_SetState(ILoadable::LS_LOADED);
    EXPECT_FALSE(material->isReady());
    EXPECT_TRUE(log.Contains("Keystone::BasicMaterial::isReady(89)->ERROR: Constant buffer is NULL"));
    // Takes the forced state back, since the material's data was already unloaded above.
    material->_SetState(ILoadable::LS_NONE);
}

// The expected total is 120 vertex variants plus 384 pixel variants, 504 in all. The second call
// returns 0 because the count covers new requests only, not variants already asked for.
TEST_F(BasicMaterialTest, PrecompileRequestsEachDistinctVariantOnce)
{
    auto* material = MakeMaterial<BasicMaterial>("BasicMaterial", "warm");
    // Vertex: 3 passes x 4 tables x 2 flag values x 5 layouts. Pixel: 3 x 4 x 16, and the five
    // layouts give two pixel keys (with and without TANGENT).
    EXPECT_EQ(material->Precompile(), 3 * 4 * 2 * 5 + 3 * 4 * 16 * 2);
    EXPECT_EQ(material->Precompile(), 0);
}

} // namespace
} // namespace Keystone::Test
