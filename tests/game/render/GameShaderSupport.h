// The base folder's shaders compiled the way the shader manager builds a variant: the built-in
// prelude and the shader text, the macros of the feature key, the profile of the shader model.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/render/Shader.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "platform/gfx/ShaderCompiler.h"
#include "tests/game/render/FeatureBits.h"

namespace Keystone::Test
{

inline std::string ReadBaseShader(const char* name)
{
    std::ifstream in(std::string(KS_TEST_DATA_DIR) + "/../../data/base/shaders/" + name + ".cgfx",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One variant of the shader: drawn with the vertex elements (a pixel shader sees its share of
// them), in the pass, with the features named by the table.
inline ::testing::AssertionResult CompileBaseShader(const char* name, int32_t type, uint16_t elements,
                                                    const char* const* featureNames, uint64_t features,
                                                    uint8_t model, uint8_t quality, uint16_t pass,
                                                    Gfx::CompiledShader& out)
{
    const std::string text = ReadBaseShader(name);
    if (text.empty())
        return ::testing::AssertionFailure() << "no text for " << name;
    ShaderFeatureKey key;
    key.vertexElements = elements;
    if (type == Shader::SHADER_PIXEL)
        key.vertexElements &= kPixelShaderElementMask;
    key.renderFlags = pass;
    key.materialDefines = features;
    const std::vector<Gfx::ShaderMacro> macros =
        DX9::ShaderDX::BuildMacros(key, featureNames, ShaderVariantKey{model, quality}, type, false);
    const std::string profile =
        std::string(type == Shader::SHADER_VERTEX ? "vs_" : "ps_") + std::to_string(model) + "_0";
    if (Gfx::CompileShader(DX9::ShaderManagerDX::GetBuiltinPrelude() + text, macros, "main", profile, out) !=
        Gfx::Result::Ok)
        return ::testing::AssertionFailure() << name << " " << profile << " features " << features << ":\n"
                                             << out.messages;
    return ::testing::AssertionSuccess();
}

} // namespace Keystone::Test
