// The water and grass shaders of the base folder compile for every feature set their materials
// choose, with the vertex layouts they are drawn with, the way the shader manager builds them.
#include <gtest/gtest.h>

#include "engine/render/Shader.h"
#include "engine/render/VertexFormats.h"
#include "game/render/FiredMaterial.h"
#include "game/render/FiredPostProcess.h"
#include "game/render/GrassMaterial.h"
#include "tests/game/render/GameShaderSupport.h"

namespace Keystone::Test
{
namespace
{

using F = FiredMaterial;
using G = GrassMaterial;

// Holds one shader build apart from the shader model, which Compiles takes separately so that a
// row can be tried on both models. The tests fill it by position from braced lists, so the member
// order is part of its contract: two neighbouring integers swapped here could still compile.
struct Variant
{
    const char* name;
    int32_t type;
    uint16_t elements;
    const char* const* featureNames;
    uint64_t features;
};

::testing::AssertionResult Compiles(const Variant& v, uint8_t model)
{
    // The byte code is dropped at the end of the call. On a compile failure its messages have
    // already been copied into the assertion result. Quality 2 and pass flags 0 are fixed for
    // every variant tested here.
    Gfx::CompiledShader out;
    return CompileBaseShader(v.name, v.type, v.elements, v.featureNames, v.features, model, 2, 0, out);
}

TEST(GameShaders, TheWaterSurfaceCompilesForEveryFeatureSetItUses)
{
    // The same full layout goes to both stages. For a pixel shader CompileBaseShader masks it with
    // kPixelShaderElementMask, so the tables need no second layout.
    const uint16_t terrain = VE_POSITION | VE_NORMAL | VE_TANGENT | VE_UV0 | VE_UV1;
    // The closing 0 builds the vertex shader with no feature at all, not even the water one.
    const uint64_t vertexSets[] = {Bit(F::kVertexIsWater),
                                   Bit(F::kVertexIsWater) | Bit(F::kVertexLight0Directional),
                                   Bit(F::kVertexIsWater) | Bit(F::kVertexNoLighting), 0};
    // Each row carries the water bit. Fog, vertical fog, directional light and no lighting are
    // spread over the rows instead of being tried in every combination.
    const uint64_t pixelSets[] = {
        Bit(F::kPixelIsWater), Bit(F::kPixelIsWater) | Bit(F::kPixelLight0Directional) | Bit(F::kPixelFog),
        Bit(F::kPixelIsWater) | Bit(F::kPixelNoLighting) | Bit(F::kPixelVerticalFog)};
    // The model ends up in the profile name: 2 gives vs_2_0 and ps_2_0, 3 gives vs_3_0 and ps_3_0.
    for (uint8_t model : {uint8_t(2), uint8_t(3)})
    {
        for (uint64_t features : vertexSets)
            EXPECT_TRUE(Compiles(
                {F::kVertexShaderName, Shader::SHADER_VERTEX, terrain, F::GetVertexFeatureNames(), features},
                model));
        for (uint64_t features : pixelSets)
            EXPECT_TRUE(Compiles(
                {F::kPixelShaderName, Shader::SHADER_PIXEL, terrain, F::GetPixelFeatureNames(), features},
                model));
    }
}

TEST(GameShaders, TheGrassCompilesWithTheBladeAndInstanceLayout)
{
    // The last element is the instance data, which is not part of the blade's own vertex type.
    const uint16_t blade = VE_POSITION | VE_COLOR | VE_COLOR2 | VE_UV0 | VE_SECONDARY_1XFLOAT4;
    // Ties the hand-written mask to the real blade format. If the format changes, the test stops
    // here instead of compiling for a layout the blades no longer have.
    ASSERT_EQ(blade & ~VE_SECONDARY_1XFLOAT4, VertexFormats::GetVertexTypeFlags(G::kBladeVertexType));
    for (uint8_t model : {uint8_t(2), uint8_t(3)})
    {
        // The typed zero gives the braced list a single element type, which the loop needs to
        // deduce it.
        for (uint64_t features : {uint64_t{0}, Bit(G::kVertexShadowMap)})
            EXPECT_TRUE(Compiles(
                {G::kVertexShaderName, Shader::SHADER_VERTEX, blade, G::GetVertexFeatureNames(), features},
                model));
        for (uint64_t features :
             {uint64_t{0}, Bit(G::kPixelAlbedoMap) | Bit(G::kPixelFog) | Bit(G::kPixelVerticalFog),
              Bit(G::kPixelAlbedoMap) | Bit(G::kPixelShadowMap)})
            EXPECT_TRUE(Compiles(
                {G::kPixelShaderName, Shader::SHADER_PIXEL, blade, G::GetPixelFeatureNames(), features},
                model));
    }
}

} // namespace
// Sits outside the unnamed namespace but still reaches Variant and Compiles, because those names
// are visible throughout this source file.
TEST(GameShaders, ThePostProcessShadersCompileForEveryPassOfTheChain)
{
    using P = FiredPostProcess;
    const uint16_t quad = VE_POSITION | VE_COLOR | VE_COLOR2 | VE_UV0;
    // Feature values are bit positions, not masks. The one is widened to 64 bits before the shift,
    // so a high position does not overflow an int.
    const auto bit = [](P::Feature f) { return uint64_t(1) << f; };
    // The slash in a name leads into a subfolder of the shader folder, as the name is pasted into
    // the file path. All rows share one feature name table, so a bit means the same macro in every
    // shader.
    const Variant variants[] = {
        {"PP/HDR", Shader::SHADER_VERTEX, quad, P::kFeatureNames, 0},
        {"PP/HDR", Shader::SHADER_VERTEX, quad, P::kFeatureNames, bit(P::TEST)},
        {"PP/HDR", Shader::SHADER_PIXEL, quad, P::kFeatureNames, bit(P::THRESHOLD)},
        {"PP/HDR", Shader::SHADER_PIXEL, quad, P::kFeatureNames, bit(P::BLUR)},
        {"PP/HDR", Shader::SHADER_PIXEL, quad, P::kFeatureNames, bit(P::BLUR) | bit(P::FINAL_MIX)},
        {"PP/HDR", Shader::SHADER_PIXEL, quad, P::kFeatureNames, bit(P::TEST)},
        {"PP/CC", Shader::SHADER_PIXEL, quad, P::kFeatureNames, 0},
        {"PP/CC", Shader::SHADER_PIXEL, quad, P::kFeatureNames, bit(P::COLOR_CORRECTION)},
        {"PP/CC", Shader::SHADER_PIXEL, quad, P::kFeatureNames, bit(P::COLOR_CORRECTION) | bit(P::AMBIENT_OCCLUSION)},
        {"PP/DOF", Shader::SHADER_VERTEX, quad, P::kFeatureNames, 0},
        {"PP/DOF", Shader::SHADER_PIXEL, quad, P::kFeatureNames, bit(P::BLUR)},
        {"PP/DOF", Shader::SHADER_PIXEL, quad, P::kFeatureNames, bit(P::FINAL_MIX)},
        {"PP/AO", Shader::SHADER_VERTEX, quad, P::kFeatureNames, 0},
        {"PP/AO", Shader::SHADER_PIXEL, quad, P::kFeatureNames, 0},
        {"PP/Comparison", Shader::SHADER_VERTEX, quad, P::kFeatureNames, 0},
        {"PP/Comparison", Shader::SHADER_PIXEL, quad, P::kFeatureNames, 0},
    };
    // Sixteen rows on two models make 32 builds. EXPECT lets the loop go on, so one run lists
    // every variant that fails. The streamed text leaves the model out, but a compile failure
    // names it through its profile.
    for (uint8_t model : {uint8_t(2), uint8_t(3)})
        for (const Variant& v : variants)
            EXPECT_TRUE(Compiles(v, model)) << v.name << " " << v.type << " " << v.features;
}

} // namespace Keystone::Test
