#pragma once
// Internal: SPIR-V from CompileShader to GLSL 330 for one stage, with the interface renamed so that
// stages link by semantic and constants sit in per-stage register arrays.

#include "platform/gfx/GfxTypes.h"
#include "platform/gfx/ShaderCompiler.h"

#include <span>
#include <string>
#include <vector>

namespace Keystone::Gfx::Detail
{

struct StageInput
{
    DeclUsage usage = DeclUsage::Position;
    uint8_t usageIndex = 0;
    uint32_t location = 0;
};

struct StageSampler
{
    std::string uniformName;
    uint32_t sampler = 0; // stage-local sampler number
};

struct TranslatedStage
{
    bool vertex = true;
    std::string glsl;
    std::vector<StageInput> inputs; // vertex stage only
    std::vector<StageSampler> samplers;
    std::vector<ShaderConstant> constants;
    std::vector<std::string> varyings; // interface names of the vertex outputs or the pixel inputs
};

// Uniform names of the register arrays. The float registers sit in a uniform block of their own
// (std140, one vec4 a register), which the device feeds from one buffer per stage.
const char* FloatRegisterName(bool vertex);
const char* FloatRegisterBlockName(bool vertex);
const char* IntRegisterName(bool vertex);
const char* BoolRegisterName(bool vertex);

bool TranslateSpirv(std::span<const uint32_t> spirv, TranslatedStage& out, std::string& error);

// Parses a D3D vertex semantic such as "TEXCOORD3" or "COLOR"; false for names that are not vertex
// input usages.
bool ParseSemantic(const std::string& semantic, DeclUsage& usage, uint8_t& index);

} // namespace Keystone::Gfx::Detail
