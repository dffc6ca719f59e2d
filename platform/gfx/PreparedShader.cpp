/*
 * Turns a translated shader stage into bytes for a cache and back, and makes such stages from
 * SPIR-V. Writing appends the fields in a fixed order; reading takes them in the same order
 * through a bounds-checked cursor that keeps the first failure, so the writer and the reader must
 * change together. Both ways of making a form fill a fresh stage and hand it to the caller's
 * object only once it has fully succeeded, so a failure leaves that object empty.
 */
#include "platform/gfx/ShaderCompiler.h"

#include "platform/gfx/detail/ShaderTranslate.h"

#include <cstring>

namespace Keystone::Gfx
{

namespace
{

// Layout (little-endian): u32 magic "KSPS", u32 version, u8 stage (1 vertex, 0 pixel), the GLSL as
// a string, then counted lists: inputs (u8 usage, u8 usage index, u8 location), samplers (string
// uniform name, u8 sampler), constants (string name, u8 set, u16 first register, u16 count),
// varyings (strings). A string is a u32 length and its bytes; a count is a u32.
constexpr uint32_t kPreparedMagic = 0x5350534Bu;
// Far above any real stage: a length or count beyond these is damage, refused before allocating.
constexpr uint32_t kPreparedMaxGlsl = 4u << 20;
constexpr uint32_t kPreparedMaxName = 256;
constexpr uint32_t kPreparedMaxList = 1024;
// Exclusive, unlike the length and count limits above: location 15 passes and 16 is refused, while
// a list of exactly 1024 entries is accepted.
constexpr uint32_t kPreparedMaxLocation = 16;

// Shifts the value out lowest byte first, so the bytes do not depend on the host's byte order:
// 0x5350534B is written as 4B 53 50 53, which reads "KSPS".
void PreparedPutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PreparedPutString(std::vector<uint8_t>& out, const std::string& text)
{
    PreparedPutU32(out, static_cast<uint32_t>(text.size()));
    // One copy of the bytes: a stage's source runs to tens of kilobytes, and a cache holds every
    // variant's.
    const std::size_t at = out.size();
    // Grows the buffer first, which may move it, so the write position is kept as an offset and
    // the pointer is taken only afterwards.
    out.resize(at + text.size());
    if (!text.empty())
        std::memcpy(out.data() + at, text.data(), text.size());
}

// Reads the fields in order; the first short or bad field stops it with the reason kept.
class PreparedReader
{
public:
    // Keeps a view and no copy: the bytes must outlive the reader.
    explicit PreparedReader(std::span<const uint8_t> bytes) : m_Bytes(bytes) {}

    bool U8(uint8_t& value, const char* what)
    {
        if (!Need(1, what))
            return false;
        value = m_Bytes[m_At++];
        return true;
    }
    bool U16(uint16_t& value, const char* what)
    {
        if (!Need(2, what))
            return false;
        // Low byte first, as Serialize writes the register numbers: bytes 34 12 give 0x1234.
        value = static_cast<uint16_t>(m_Bytes[m_At] | (m_Bytes[m_At + 1] << 8));
        m_At += 2;
        return true;
    }
    bool U32(uint32_t& value, const char* what)
    {
        if (!Need(4, what))
            return false;
        // Each byte is widened to unsigned before its shift; a plain uint8_t would be promoted to
        // int, and a top byte of 0x80 or more would then be shifted into the sign bit.
        value = uint32_t(m_Bytes[m_At]) | (uint32_t(m_Bytes[m_At + 1]) << 8) | (uint32_t(m_Bytes[m_At + 2]) << 16) |
                (uint32_t(m_Bytes[m_At + 3]) << 24);
        m_At += 4;
        return true;
    }
    // Bounds the number of entries but does not compare it with the bytes left. A count of 1000 in
    // a short buffer passes here, and the caller's loop stops at the first entry that is cut
    // short.
    bool Count(uint32_t& value, const char* what)
    {
        if (!U32(value, what))
            return false;
        if (value > kPreparedMaxList)
            return Bad(std::string("too many ") + what);
        return true;
    }
    bool String(std::string& text, uint32_t limit, const char* what)
    {
        uint32_t length = 0;
        if (!U32(length, what))
            return false;
        // The limit is tested before the remaining size, so an absurd length is reported as too
        // long rather than as cut short. Either way the text is not allocated until both tests
        // pass.
        if (length > limit)
            return Bad(std::string(what) + " too long");
        if (!Need(length, what))
            return false;
        text.assign(reinterpret_cast<const char*>(m_Bytes.data() + m_At), length);
        m_At += length;
        // GL reads the texts up to their first zero byte: one inside would cut them short.
        if (text.find('\0') != std::string::npos)
            return Bad(std::string(what) + " holds a zero byte");
        return true;
    }
    // Returns false so that callers can refuse in one statement. Only the first reason is stored:
    // a later, more general one never replaces it.
    bool Bad(std::string reason)
    {
        if (m_Error.empty())
            m_Error = std::move(reason);
        return false;
    }
    bool AtEnd() const { return m_At == m_Bytes.size(); }
    const std::string& Error() const { return m_Error; }

private:
    // Compared with what remains, never added to the position first (no wrap).
    bool Need(std::size_t count, const char* what)
    {
        // The position moves only after a successful check, so it never passes the size and the
        // subtraction cannot wrap. With 10 bytes and the position at 8, a U32 needs 4 but 2
        // remain: it fails and the position stays at 8.
        if (count > m_Bytes.size() - m_At)
            return Bad(std::string("cut short in ") + what);
        return true;
    }

    std::span<const uint8_t> m_Bytes;
    std::size_t m_At = 0;
    std::string m_Error;
};

// Fills the stage while reading, so after a false return it may be half filled and must be thrown
// away, as ReadPreparedShader does.
bool ReadPreparedStage(PreparedReader& in, Detail::TranslatedStage& stage)
{
    uint32_t magic = 0;
    uint32_t version = 0;
    uint8_t vertex = 0;
    if (!in.U32(magic, "the header") || !in.U32(version, "the header"))
        return false;
    if (magic != kPreparedMagic)
        return in.Bad("not a prepared shader");
    // Checked before any later field, because another version may give the bytes that follow a
    // different meaning.
    if (version != kPreparedShaderVersion)
        return in.Bad("made by another version of the translation");
    // When the byte itself is missing, the reader has already recorded "cut short in the stage",
    // and Bad leaves that reason in place.
    if (!in.U8(vertex, "the stage") || vertex > 1)
        return in.Bad("bad stage");
    stage.vertex = vertex == 1;
    if (!in.String(stage.glsl, kPreparedMaxGlsl, "the GLSL"))
        return false;
    if (stage.glsl.empty())
        return in.Bad("no GLSL");
    uint32_t count = 0;
    if (!in.Count(count, "inputs"))
        return false;
    if (!stage.vertex && count != 0)
        return in.Bad("a pixel stage with vertex inputs");
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t usage = 0;
        Detail::StageInput input;
        if (!in.U8(usage, "an input") || !in.U8(input.usageIndex, "an input"))
            return false;
        uint8_t location = 0;
        if (!in.U8(location, "an input"))
            return false;
        // The raw usage is compared as a number before the cast, so no value above Sample becomes
        // a DeclUsage.
        if (usage > static_cast<uint8_t>(DeclUsage::Sample) || input.usageIndex > 15 ||
            location >= kPreparedMaxLocation)
            return in.Bad("an input out of range");
        input.usage = static_cast<DeclUsage>(usage);
        input.location = location;
        stage.inputs.push_back(input);
    }
    if (!in.Count(count, "samplers"))
        return false;
    // The device indexes its texture units by these numbers.
    const uint32_t samplerLimit = stage.vertex ? kMaxVertexSamplers : kMaxSamplers;
    for (uint32_t i = 0; i < count; ++i)
    {
        Detail::StageSampler sampler;
        uint8_t number = 0;
        if (!in.String(sampler.uniformName, kPreparedMaxName, "a sampler name") || !in.U8(number, "a sampler"))
            return false;
        if (number >= samplerLimit)
            return in.Bad("a sampler out of range");
        sampler.sampler = number;
        stage.samplers.push_back(std::move(sampler));
    }
    if (!in.Count(count, "constants"))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        ShaderConstant constant;
        uint8_t set = 0;
        uint16_t first = 0;
        uint16_t registers = 0;
        if (!in.String(constant.name, kPreparedMaxName, "a constant name") || !in.U8(set, "a constant") ||
            !in.U16(first, "a constant") || !in.U16(registers, "a constant"))
            return false;
        if (set > static_cast<uint8_t>(RegisterSet::Sampler))
            return in.Bad("a constant of an unknown kind");
        constant.set = static_cast<RegisterSet>(set);
        // Int and Bool registers share one limit; Float and Sampler each have their own.
        const uint32_t limit = constant.set == RegisterSet::Float
                                   ? kFloatRegisters
                                   : (constant.set == RegisterSet::Sampler ? kMaxSamplers : kIntRegisters);
        // The sum is the register after the last one used, so reaching the limit exactly is
        // allowed. It is taken in 32 bits: first 65535 with count 2 compares as 65537 instead of
        // wrapping to 1. An empty range is refused.
        if (registers == 0 || uint32_t(first) + registers > limit)
            return in.Bad("a constant out of range");
        constant.index = first;
        constant.count = registers;
        stage.constants.push_back(std::move(constant));
    }
    if (!in.Count(count, "varyings"))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        std::string varying;
        if (!in.String(varying, kPreparedMaxName, "a varying"))
            return false;
        stage.varyings.push_back(std::move(varying));
    }
    // Every list has been read by now, so leftover bytes mean the data does not match the layout,
    // even though each field passed.
    if (!in.AtEnd())
        return in.Bad("bytes after the end");
    return true;
}

} // namespace

// False for a pixel stage and for an empty form alike; IsEmpty tells them apart.
bool PreparedShader::IsVertex() const
{
    return m_Stage != nullptr && m_Stage->vertex;
}

// An empty form gives no bytes at all, which ReadPreparedShader refuses as cut short in the
// header.
std::vector<uint8_t> PreparedShader::Serialize() const
{
    std::vector<uint8_t> out;
    if (m_Stage == nullptr)
        return out;
    const Detail::TranslatedStage& stage = *m_Stage;
    // The extra 256 bytes are only a starting guess for everything besides the GLSL; the vector
    // still grows when the lists need more.
    out.reserve(stage.glsl.size() + 256);
    PreparedPutU32(out, kPreparedMagic);
    PreparedPutU32(out, kPreparedShaderVersion);
    out.push_back(stage.vertex ? 1 : 0);
    PreparedPutString(out, stage.glsl);
    PreparedPutU32(out, static_cast<uint32_t>(stage.inputs.size()));
    for (const Detail::StageInput& input : stage.inputs)
    {
        out.push_back(static_cast<uint8_t>(input.usage));
        out.push_back(input.usageIndex);
        out.push_back(static_cast<uint8_t>(input.location));
    }
    PreparedPutU32(out, static_cast<uint32_t>(stage.samplers.size()));
    for (const Detail::StageSampler& sampler : stage.samplers)
    {
        PreparedPutString(out, sampler.uniformName);
        out.push_back(static_cast<uint8_t>(sampler.sampler));
    }
    PreparedPutU32(out, static_cast<uint32_t>(stage.constants.size()));
    for (const ShaderConstant& constant : stage.constants)
    {
        PreparedPutString(out, constant.name);
        out.push_back(static_cast<uint8_t>(constant.set));
        // Index and count go out as two bytes each, low byte first, to match the reader's U16.
        out.push_back(static_cast<uint8_t>(constant.index));
        out.push_back(static_cast<uint8_t>(constant.index >> 8));
        out.push_back(static_cast<uint8_t>(constant.count));
        out.push_back(static_cast<uint8_t>(constant.count >> 8));
    }
    PreparedPutU32(out, static_cast<uint32_t>(stage.varyings.size()));
    for (const std::string& varying : stage.varyings)
        PreparedPutString(out, varying);
    return out;
}

// The error text is written only on failure and may be left null; on success the caller's string
// is untouched.
Result PrepareShader(std::span<const uint32_t> code, PreparedShader& out, std::string* error)
{
    out = PreparedShader();
    auto stage = std::make_shared<Detail::TranslatedStage>();
    std::string reason;
    if (!Detail::TranslateSpirv(code, *stage, reason))
    {
        if (error != nullptr)
            *error = reason;
        return Result::InvalidCall;
    }
    // The stage becomes const as it is handed over, so copies of the form can share it without one
    // changing it under another.
    out = PreparedShader(std::move(stage));
    return Result::Ok;
}

Result ReadPreparedShader(std::span<const uint8_t> bytes, PreparedShader& out, std::string* error)
{
    out = PreparedShader();
    auto stage = std::make_shared<Detail::TranslatedStage>();
    PreparedReader in(bytes);
    if (!ReadPreparedStage(in, *stage))
    {
        // Each refusal in the reader records a reason, so the fallback text serves only a path
        // that returns false without calling Bad.
        if (error != nullptr)
            *error = in.Error().empty() ? std::string("damaged") : in.Error();
        return Result::InvalidCall;
    }
    out = PreparedShader(std::move(stage));
    return Result::Ok;
}

} // namespace Keystone::Gfx
