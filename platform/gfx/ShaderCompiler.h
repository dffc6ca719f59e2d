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

#include <cstdint>
#include <memory>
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

namespace Detail
{
struct TranslatedStage;
}

// One stage in the form the device takes it: its GLSL and what the device must know of its
// interface (inputs, samplers, registers, varyings). Made from SPIR-V on the processor alone, so
// on any thread: a variant's translation runs on the job workers (CompileShader makes it beside
// the code), or is read back from a shader cache, and the main thread only hands it to the device.
// Immutable and shared: copies are cheap.
class PreparedShader
{
public:
    PreparedShader() = default;
    explicit PreparedShader(std::shared_ptr<const Detail::TranslatedStage> stage) : m_Stage(std::move(stage)) {}

    bool IsEmpty() const { return m_Stage == nullptr; }
    bool IsVertex() const;
    const std::shared_ptr<const Detail::TranslatedStage>& GetStage() const { return m_Stage; }
    // The bytes a shader cache keeps beside the code; ReadPreparedShader reads them back.
    std::vector<uint8_t> Serialize() const;

private:
    std::shared_ptr<const Detail::TranslatedStage> m_Stage;
};

// The form's version: raised whenever the translation's output changes, so that forms kept by an
// older build are translated again instead of drawn with stale GLSL.
constexpr uint32_t kPreparedShaderVersion = 1;

// Validates the SPIR-V (it may come from a cache on disk) and translates it. Thread-safe.
Result PrepareShader(std::span<const uint32_t> code, PreparedShader& out, std::string* error = nullptr);
// Reads what PreparedShader::Serialize wrote. The bytes come from outside: every length, count and
// number is checked against what remains and against the device's limits; damaged bytes or a form
// of another version fail with the reason in error.
Result ReadPreparedShader(std::span<const uint8_t> bytes, PreparedShader& out, std::string* error = nullptr);

struct CompiledShader
{
    std::vector<uint32_t> code;            // SPIR-V words
    std::string messages;                  // errors (failed compile) or warnings, one per line
    std::vector<ShaderConstant> constants; // reflection of the stage's registers and samplers
    PreparedShader prepared;               // the code translated for the device (on success)
};

// Returns Ok with code filled, or a failure with messages holding lines of the form
// "memory(LINE,COLUMN): error: TEXT", numbered as the source was given (a #line directive in the source
// renumbers them).
Result CompileShader(std::string_view source, std::span<const ShaderMacro> macros,
                     std::string_view entryPoint, std::string_view profile, CompiledShader& out);

} // namespace Keystone::Gfx
