#pragma once
// The HLSL compiler that stands in for the D3DX one: shader model 2 and 3 source, macros, an entry
// point and a profile ("vs_3_0", "ps_2_0", ...). The compiled code is SPIR-V; Device::Create*Shader
// turns it into a GL program stage. Thread-safe: compiles may run on several threads at once.
//
// Register rules of the compiled code (what Set*ShaderConstant* write to):
// - float globals with register(cN) live at register N of their stage; globals without a register
//   are packed after the previous one (read them back from `constants`);
// - int / int2..4 globals with register(iN) live in int register N, bool globals with register(bN)
//   in bool register N;
// - samplers with register(sN) use sampler N (the vertex stage's s0..s3 are kVertexSamplerBase + N).

#include "platform/gfx/GfxTypes.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Keystone::Gfx
{

struct ShaderMacro
{
    std::string name;
    std::string value; // empty means "1"
};

enum class RegisterSet : uint8_t
{
    Float,
    Int,
    Bool,
    Sampler,
};

struct ShaderConstant
{
    std::string name;
    RegisterSet set = RegisterSet::Float;
    uint32_t index = 0; // first register (or sampler number)
    uint32_t count = 1; // registers used
};

struct CompiledShader
{
    std::vector<uint32_t> code;            // SPIR-V words
    std::string messages;                  // errors (failed compile) or warnings, one per line
    std::vector<ShaderConstant> constants; // reflection of the stage's registers and samplers
};

// Returns Ok with code filled, or a failure with messages holding lines of the form
// "memory(LINE,COLUMN): error: TEXT", numbered as the source was given (a #line directive in the source
// renumbers them).
Result CompileShader(std::string_view source, std::span<const ShaderMacro> macros,
                     std::string_view entryPoint, std::string_view profile, CompiledShader& out);

} // namespace Keystone::Gfx
