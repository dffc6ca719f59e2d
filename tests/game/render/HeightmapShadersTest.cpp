/*
 * Compiles the terrain shaders for hand-picked feature masks and holds the result against the
 * constants in HeightmapMaterial. Both tests go through CompileVariant, which passes feature bits,
 * shader model, quality and pass on to CompileBaseShader. The first test asks only that compiling
 * succeeds. The second looks constants up by name in the compiled output and compares their
 * registers with the numbers the material uses, so moving a register on one side alone makes it
 * fail. No material object is created: names and numbers come from static members.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/render/Shader.h"
#include "engine/render/VertexFormats.h"
#include "game/render/HeightmapMaterial.h"
#include "tests/game/render/GameShaderSupport.h"

namespace Keystone::Test
{
namespace
{

using H = HeightmapMaterial;

// Compiles one variant of the terrain shader the way the shader manager does.
::testing::AssertionResult CompileVariant(const char* name, int32_t type, uint64_t features, uint8_t model,
                                          uint8_t quality, uint16_t pass, Gfx::CompiledShader& out)
{
    // A feature bit has meaning only with its own stage's name table, so kVertex bits must come
    // with SHADER_VERTEX and kPixel bits with SHADER_PIXEL. Any other type value would get the
    // pixel names.
    const char* const* names =
        type == Shader::SHADER_VERTEX ? H::GetVertexFeatureNames() : H::GetPixelFeatureNames();
    return CompileBaseShader(name, type, VE_POSITION | VE_NORMAL | VE_TANGENT | VE_UV0 | VE_UV1, names,
                             features, model, quality, pass, out);
}

// Searches by exact name and returns a pointer into shader.constants, valid only while that shader
// is alive and not compiled into again. Null means no such constant: the register tables below
// treat that as a failure, the light count check as success.
const Gfx::ShaderConstant* FindConstant(const Gfx::CompiledShader& shader, const std::string& name)
{
    for (const Gfx::ShaderConstant& constant : shader.constants)
        if (constant.name == name)
            return &constant;
    return nullptr;
}

TEST(HeightmapShaders, EveryFeatureTheMaterialSetsCompilesOnBothModels)
{
    const uint64_t vertexSets[] = {0, Bit(H::kVertexLight0Directional) | Bit(H::kVertexRim),
                                   Bit(H::kVertexLight0Directional) | Bit(H::kVertexShadowMap),
                                   Bit(H::kVertexNoLighting)};
    // The second mask turns on all four layers at once, in three forms: PixelLayer for 0 and 3,
    // PixelLayerN for 1, PixelLayerNC for 2.
    const uint64_t pixelSets[] = {
        0,
        Bit(H::kPixelLight0Directional) | Bit(H::PixelLayer(0)) | Bit(H::PixelLayerN(1)) |
            Bit(H::PixelLayerNC(2)) | Bit(H::PixelLayer(3)) | Bit(H::kPixelFog) | Bit(H::kPixelVerticalFog) |
            Bit(H::kPixelRim),
        Bit(H::kPixelLight0Directional) | Bit(H::PixelLayer(1)) | Bit(H::kPixelShadowMap) |
            Bit(H::kPixelShadowSplits),
        Bit(H::kPixelNoLighting) | Bit(H::PixelLayer(0)),
        Bit(H::PixelLayer(2)) | Bit(H::kPixelWalkableSlopes) | Bit(H::kPixelDraft) | Bit(H::kPixelWireframe)};
    for (uint8_t model : {uint8_t(2), uint8_t(3)})
    {
        // One output object serves all nine compiles of a model (four vertex masks, five pixel
        // masks), since only the success of each is checked.
        Gfx::CompiledShader compiled;
        for (uint64_t features : vertexSets)
            EXPECT_TRUE(
                CompileVariant(H::kVertexShaderName, Shader::SHADER_VERTEX, features, model, 0, 0, compiled));
        for (uint64_t features : pixelSets)
            EXPECT_TRUE(
                CompileVariant(H::kPixelShaderName, Shader::SHADER_PIXEL, features, model, 2, 0, compiled));
    }
    Gfx::CompiledShader depth;
    EXPECT_TRUE(
        CompileVariant(H::kPixelShaderName, Shader::SHADER_PIXEL, Bit(H::kPixelNoLighting), 3, 2, 2, depth));
}

TEST(HeightmapShaders, TheShadersReadTheRegistersTheMaterialWrites)
{
    Gfx::CompiledShader vertex;
    // Sun, rim and shadow map are on together because every row of the table below must be found
    // in this one shader. ASSERT ends the test on a failed compile, as the look-ups need its
    // output.
    ASSERT_TRUE(CompileVariant(
        H::kVertexShaderName, Shader::SHADER_VERTEX,
        Bit(H::kVertexLight0Directional) | Bit(H::kVertexRim) | Bit(H::kVertexShadowMap), 3, 0, 0, vertex));
    const struct
    {
        const char* name;
        int32_t reg;
    } vertexRegisters[] = {{"SunDirection", H::kVertexSunDirection},
                           {"ShadowMatrix0", H::kVertexShadowMatrix0},
                           {"ShadowMatrix1", H::kVertexShadowMatrix1},
                           {"LayerUV", H::kVertexUV},
                           {"RimOffsets", H::kVertexRimBlock},
                           {"RimLayers", H::kVertexRimBlock + 1},
                           {"HemiSky", H::kVertexHemisphereSky},
                           {"HemiGround", H::kVertexHemisphereGround},
                           {"Lights", H::kVertexLights}};
    for (const auto& r : vertexRegisters)
    {
        const Gfx::ShaderConstant* constant = FindConstant(vertex, r.name);
        ASSERT_NE(constant, nullptr) << r.name;
        EXPECT_EQ(constant->set, Gfx::RegisterSet::Float) << r.name;
        EXPECT_EQ(constant->index, static_cast<uint32_t>(r.reg)) << r.name;
    }
    // The light count lives in integer register 0, among no float register.
    EXPECT_EQ(FindConstant(vertex, "LightCount"), nullptr);

    Gfx::CompiledShader pixel;
    ASSERT_TRUE(CompileVariant(H::kPixelShaderName, Shader::SHADER_PIXEL,
                               Bit(H::kPixelLight0Directional) | Bit(H::PixelLayer(0)) |
                                   Bit(H::PixelLayerN(1)) | Bit(H::PixelLayerNC(2)) | Bit(H::PixelLayerN(3)) |
                                   Bit(H::kPixelRim) | Bit(H::kPixelShadowMap) | Bit(H::kPixelShadowSplits),
                               3, 2, 0, pixel));
    // Float registers and samplers are numbered apart, so a row needs its set as well as its
    // index. Offsets pick a neighbour: Normal1 is expected one sampler after kNormalUnit.
    const struct
    {
        const char* name;
        Gfx::RegisterSet set;
        uint32_t index;
    } pixelRegisters[] = {{"Diffuse", Gfx::RegisterSet::Float, H::kPixelDiffuse},
                          {"EmissiveAmbient", Gfx::RegisterSet::Float, H::kPixelEmissive},
                          {"BumpFactors", Gfx::RegisterSet::Float, H::kPixelBumpFactors},
                          {"SunColor", Gfx::RegisterSet::Float, H::kPixelSunColor},
                          {"RimOffsets", Gfx::RegisterSet::Float, H::kPixelRimBlock},
                          {"Splat", Gfx::RegisterSet::Sampler, H::kSplatUnit},
                          {"Albedo0", Gfx::RegisterSet::Sampler, H::kAlbedoUnit},
                          {"Normal1", Gfx::RegisterSet::Sampler, H::kNormalUnit + 1},
                          {"Shadow0", Gfx::RegisterSet::Sampler, H::kShadowUnit},
                          {"Shadow1", Gfx::RegisterSet::Sampler, H::kShadowUnit + 1}};
    for (const auto& r : pixelRegisters)
    {
        const Gfx::ShaderConstant* constant = FindConstant(pixel, r.name);
        ASSERT_NE(constant, nullptr) << r.name;
        EXPECT_EQ(constant->set, r.set) << r.name;
        EXPECT_EQ(constant->index, r.index) << r.name;
    }
}

} // namespace
} // namespace Keystone::Test
