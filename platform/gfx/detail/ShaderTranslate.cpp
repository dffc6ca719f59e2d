/*
 * Turns SPIR-V vertex and pixel shaders into GLSL 3.30 for a renderer that addresses constants by
 * register. TranslateSpirv validates the words, renames constants, samplers, inputs and outputs
 * through SPIRV-Cross, has it generate the code and then edits the text: the shader's main becomes
 * ks_main, its interface variables become plain globals, and a new main copies between them and
 * vec4 variables named after the semantics. The helpers depend on the exact names and declaration
 * style of the generated code, so the renaming has to come before compile() and the text edits
 * after it.
 */
#include "platform/gfx/detail/ShaderTranslate.h"

#include <spirv-tools/libspirv.hpp>
#include <spirv_cross/spirv_glsl.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace Keystone::Gfx::Detail
{

// The stage prefix keeps the registers of the two stages apart, since uniforms in one linked
// program share their names. FixRegisterIndexing spells these array names out again, so a change
// here must be made there too.
const char* FloatRegisterName(bool vertex)
{
    return vertex ? "vs_c" : "ps_c";
}
const char* FloatRegisterBlockName(bool vertex)
{
    return vertex ? "ks_vs_registers" : "ks_ps_registers";
}
const char* IntRegisterName(bool vertex)
{
    return vertex ? "vs_i" : "ps_i";
}
const char* BoolRegisterName(bool vertex)
{
    return vertex ? "vs_b" : "ps_b";
}

namespace
{

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "TEXCOORD" -> ("TEXCOORD", 0), "COLOR1" -> ("COLOR", 1), "SV_Target2" -> ("COLOR", 2).
void SplitSemantic(const std::string& semantic, std::string& base, uint32_t& index)
{
    std::string s = Upper(semantic);
    // Trailing digits are the index and no digits means 0, so TEXCOORD and TEXCOORD0 come out the
    // same.
    size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
        --digits;
    base = s.substr(0, digits);
    index = digits < s.size() ? static_cast<uint32_t>(std::stoul(s.substr(digits))) : 0;
    // The system names are compared after the digits are gone, so SV_Target2 arrives here as
    // SV_TARGET with index 2.
    if (base == "SV_POSITION")
        base = "POSITION";
    else if (base == "SV_TARGET")
        base = "COLOR";
    else if (base == "SV_DEPTH")
        base = "DEPTH";
}

// One shader input or output on its way through TranslateSpirv: filled in before the code is
// generated, completed with its type by RewriteDeclaration, then used to write the new main.
struct Rewrite
{
    std::string bodyName;      // the name the translated code uses (a private global after the rewrite)
    // Stays empty for VPos and VFace, which read GL built-ins instead.
    std::string interfaceName; // the GL interface variable
    enum Kind
    {
        VertexInput,
        Varying, // vertex output or pixel input
        PixelOutput,
        VPos,
        VFace,
    } kind = Varying;
    // Tells the two uses of Varying apart: a vertex output is copied after ks_main, a pixel input
    // before it.
    bool output = false;
    uint32_t location = 0;
    std::string type; // GLSL type of the body variable, read from the generated declaration
};

// Splits a GLSL scalar or vector type into a kind letter and a component count, so ivec3 gives 'i'
// and 3. Other types, such as matrices, return false and leave base and n as they were.
bool TypeShape(const std::string& type, char& base, int& n)
{
    static const struct
    {
        const char* name;
        char base;
        int n;
    } table[] = {{"float", 'f', 1}, {"vec2", 'f', 2},  {"vec3", 'f', 3},  {"vec4", 'f', 4},
                 {"int", 'i', 1},   {"ivec2", 'i', 2}, {"ivec3", 'i', 3}, {"ivec4", 'i', 4},
                 {"uint", 'u', 1},  {"uvec2", 'u', 2}, {"uvec3", 'u', 3}, {"uvec4", 'u', 4},
                 {"bool", 'b', 1},  {"bvec2", 'b', 2}, {"bvec3", 'b', 3}, {"bvec4", 'b', 4}};
    for (const auto& e : table)
        if (type == e.name)
        {
            base = e.base;
            n = e.n;
            return true;
        }
    return false;
}

// n must lie in 0 to 4. Four components need no swizzle, so that entry is empty.
const char* Swizzle(int n)
{
    static const char* s[] = {"", ".x", ".xy", ".xyz", ""};
    return s[n];
}

// vec4 interface value -> body type.
std::string FromVec4(const std::string& type, const std::string& v)
{
    // From a_COLOR0 a vec2 takes "a_COLOR0.xy", an ivec2 "ivec2(a_COLOR0.xy)", a bool "(a_COLOR0.x
    // != 0.0)" and a bvec3 "notEqual(a_COLOR0.xyz, vec3(0.0))".
    char base = 'f';
    int n = 4;
    TypeShape(type, base, n);
    std::string part = v + Swizzle(n);
    if (base == 'f')
        return part;
    if (base == 'b')
        return n == 1 ? "(" + part + " != 0.0)" : "notEqual(" + part + ", vec" + std::to_string(n) + "(0.0))";
    return type + "(" + part + ")";
}

// body type -> vec4 interface value; missing components are 0 with w = 1.
std::string ToVec4(const std::string& type, const std::string& v)
{
    // A vec2 becomes "vec4(v, 0.0, 1.0)" and an int "vec4(float(v), 0.0, 0.0, 1.0)". GL fills
    // missing vertex attribute components with the same defaults.
    char base = 'f';
    int n = 4;
    TypeShape(type, base, n);
    std::string f;
    if (base == 'f')
        f = v;
    else if (base == 'b')
        f = n == 1 ? "(" + v + " ? 1.0 : 0.0)"
                   : (n == 1 ? "float" : "vec" + std::to_string(n)) + "(" + v + ")";
    else
        f = (n == 1 ? std::string("float") : "vec" + std::to_string(n)) + "(" + v + ")";
    switch (n)
    {
        case 1:
            return "vec4(" + f + ", 0.0, 0.0, 1.0)";
        case 2:
            return "vec4(" + f + ", 0.0, 1.0)";
        case 3:
            return "vec4(" + f + ", 1.0)";
        default:
            return f;
    }
}

// Finds the generated declaration of an interface variable, reads its type and turns it into a plain
// global of the same type.
bool RewriteDeclaration(std::string& glsl, Rewrite& r, std::string& error)
{
    // The leading space and the semicolon make the name match whole: " ks_in_COLOR1;" does not
    // match the declaration of ks_in_COLOR10. An array declaration ends in brackets, so it leads
    // to the not-found error.
    std::string suffix = " " + r.bodyName + ";";
    size_t pos = 0;
    while (pos < glsl.size())
    {
        size_t end = glsl.find('\n', pos);
        if (end == std::string::npos)
            end = glsl.size();
        std::string line = glsl.substr(pos, end - pos);
        // An interface declaration starts its line with a qualifier. Indented statements that end
        // in the same name fail this test.
        bool isInterface = line.rfind("in ", 0) == 0 || line.rfind("out ", 0) == 0 ||
                           line.rfind("layout(", 0) == 0 || line.rfind("flat ", 0) == 0 ||
                           line.rfind("noperspective ", 0) == 0 || line.rfind("centroid ", 0) == 0;
        if (isInterface && line.size() > suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        {
            std::string head = line.substr(0, line.size() - suffix.size());
            // The type is the last word before the name: "flat in int" gives int.
            size_t space = head.find_last_of(' ');
            r.type = space == std::string::npos ? head : head.substr(space + 1);
            char base;
            int n;
            if (!TypeShape(r.type, base, n))
            {
                error = "unsupported type '" + r.type + "' for shader input or output " + r.interfaceName;
                return false;
            }
            // Without its qualifiers the variable is a global that the new main can assign, which
            // GLSL forbids for an in variable.
            glsl.replace(pos, end - pos, r.type + " " + r.bodyName + ";");
            return true;
        }
        pos = end + 1;
    }
    error = "internal: declaration of " + r.bodyName + " not found";
    return false;
}

// Whether every basic type inside a constant (through structs and arrays) is the wanted one, and
// every struct member starts a register: a struct array then spans consecutive registers.
bool ConstantTypeIs(const spirv_cross::CompilerGLSL& compiler, const spirv_cross::SPIRType& type,
                    spirv_cross::SPIRType::BaseType wanted)
{
    if (type.basetype != spirv_cross::SPIRType::Struct)
        return type.basetype == wanted;
    for (uint32_t i = 0; i < type.member_types.size(); ++i)
    {
        // A register is 16 bytes. A member at offset 16 passes, while one at offset 20 would begin
        // inside a register and is refused.
        if (compiler.get_member_decoration(type.self, i, spv::DecorationOffset) % 16 != 0)
            return false;
        if (!ConstantTypeIs(compiler, compiler.get_type(type.member_types[i]), wanted))
            return false;
    }
    return true;
}

// The flattened float register array ("uniform vec4 vs_c[N];") moves into its uniform block, under
// the same name, so that the shader's code reads it unchanged.
bool MoveFloatRegistersToBlock(std::string& glsl, bool vertex, std::string& error)
{
    // This is how SPIRV-Cross writes a flattened block of floats, under the name TranslateSpirv
    // has set. The text has to match to the letter, or the array stays a plain uniform.
    const std::string key = std::string("uniform vec4 ") + FloatRegisterName(vertex) + "[";
    const size_t pos = glsl.find(key);
    if (pos == std::string::npos)
        return true; // no float register used
    const size_t end = glsl.find("];", pos);
    if (end == std::string::npos || (pos > 0 && glsl[pos - 1] != '\n'))
    {
        error = "internal: unexpected declaration of the float registers";
        return false;
    }
    // Eight is the length of "uniform ", and end + 2 takes in the closing "];".
    const std::string array = glsl.substr(pos + 8, end + 2 - (pos + 8)); // "vec4 vs_c[N];"
    // Under std140 a vec4 array has a stride of 16 bytes, so register 5 lies at byte 80. The block
    // has no instance name, which keeps the array visible as a global.
    glsl.replace(pos, end + 2 - pos,
                 std::string("layout(std140) uniform ") + FloatRegisterBlockName(vertex) + "\n{\n    " +
                     array + "\n};");
    return true;
}

// The flattened register arrays are indexed with int arithmetic, but an index computed from a
// float comes out as uint(...) mixed with int terms, which GLSL 330 does not convert implicitly:
// inside the brackets of a register array every uint is made an int.
void FixRegisterIndexing(std::string& glsl)
{
    for (const char* name : {"vs_c[", "ps_c[", "vs_i[", "ps_i[", "vs_b[", "ps_b["})
    {
        const std::string key = name;
        for (size_t pos = glsl.find(key); pos != std::string::npos; pos = glsl.find(key, pos + 1))
        {
            // Skips a longer identifier that ends in the same letters.
            if (pos > 0 && (std::isalnum(static_cast<unsigned char>(glsl[pos - 1])) || glsl[pos - 1] == '_'))
                continue;
            // Brackets are counted, since an index may hold another one: in "vs_c[vs_i[0].x + 2]"
            // the depth goes 1, 2, 1, 0, and the last bracket is the match.
            size_t open = pos + key.size() - 1;
            int depth = 0;
            size_t close = std::string::npos;
            for (size_t i = open; i < glsl.size(); ++i)
            {
                if (glsl[i] == '[')
                    ++depth;
                else if (glsl[i] == ']' && --depth == 0)
                {
                    close = i;
                    break;
                }
            }
            if (close == std::string::npos)
                break;
            std::string index = glsl.substr(open + 1, close - open - 1);
            std::string fixed;
            for (size_t i = 0; i < index.size(); ++i)
            {
                auto ident = [&](size_t at)
                { return std::isalnum(static_cast<unsigned char>(index[at])) || index[at] == '_'; };
                // "uint(x) + 12u" becomes "int(x) + 12". Skipping four characters here and one in
                // the loop moves past "uint(", and the argument is still scanned, so a nested cast
                // is changed as well.
                if (index.compare(i, 5, "uint(") == 0 && (i == 0 || !ident(i - 1)))
                {
                    fixed += "int(";
                    i += 4;
                    continue;
                }
                // An unsigned literal (12u) becomes a signed one.
                if (index[i] == 'u' && i > 0 && std::isdigit(static_cast<unsigned char>(index[i - 1])) &&
                    (i + 1 >= index.size() || !ident(i + 1)))
                {
                    // The digits have to be a number, not the tail of a name: in "x12u" the letter
                    // before them shows that the u belongs to the name.
                    size_t start = i;
                    while (start > 0 && std::isdigit(static_cast<unsigned char>(index[start - 1])))
                        --start;
                    if (start == 0 || !ident(start - 1))
                        continue;
                }
                fixed += index[i];
            }
            // The search goes on just after pos, so a register array nested in this index is
            // visited too, in its new text.
            glsl.replace(open + 1, close - open - 1, fixed);
        }
    }
}

} // namespace

// Case does not matter and a missing index counts as 0: "texcoord3" gives TexCoord and 3. usage
// and index are written on success alone.
bool ParseSemantic(const std::string& semantic, DeclUsage& usage, uint8_t& index)
{
    std::string base;
    uint32_t i = 0;
    SplitSemantic(semantic, base, i);
    static const struct
    {
        const char* name;
        DeclUsage usage;
    } table[] = {{"POSITION", DeclUsage::Position},
                 {"BLENDWEIGHT", DeclUsage::BlendWeight},
                 {"BLENDINDICES", DeclUsage::BlendIndices},
                 {"NORMAL", DeclUsage::Normal},
                 {"PSIZE", DeclUsage::PSize},
                 {"TEXCOORD", DeclUsage::TexCoord},
                 {"TANGENT", DeclUsage::Tangent},
                 {"BINORMAL", DeclUsage::Binormal},
                 {"TESSFACTOR", DeclUsage::TessFactor},
                 {"POSITIONT", DeclUsage::PositionT},
                 {"COLOR", DeclUsage::Color},
                 {"FOG", DeclUsage::Fog},
                 {"DEPTH", DeclUsage::Depth},
                 {"SAMPLE", DeclUsage::Sample}};
    // This limit also makes the cast to uint8_t below lossless.
    if (i > 15)
        return false;
    for (const auto& e : table)
        if (base == e.name)
        {
            usage = e.usage;
            index = static_cast<uint8_t>(i);
            return true;
        }
    return false;
}

// out is reset at the start and filled along the way, so after a false result it can hold part of
// the answer and must not be used.
bool TranslateSpirv(std::span<const uint32_t> spirv, TranslatedStage& out, std::string& error)
{
    out = TranslatedStage{};
    // A SPIR-V module starts with a header of five words, the first being this magic number. Words
    // in the opposite byte order fail the test.
    if (spirv.size() < 5 || spirv[0] != 0x07230203u)
    {
        error = "not SPIR-V code";
        return false;
    }
    {
        // Code may come from a shader cache on disk: SPIRV-Cross trusts its input, so the words are
        // validated first and damaged code is refused here.
        spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_0);
        std::string message;
        tools.SetMessageConsumer(
            [&message](spv_message_level_t, const char*, const spv_position_t&, const char* text)
            {
                if (message.empty())
                    message = text;
            });
        if (!tools.Validate(spirv.data(), spirv.size()))
        {
            error = "invalid shader code: " + (message.empty() ? std::string("validation failed") : message);
            return false;
        }
    }
    // SPIRV-Cross reports what it cannot handle by throwing, and std::stoul in SplitSemantic
    // throws on an index too large to hold. The handler at the end turns both into an error text.
    try
    {
        spirv_cross::CompilerGLSL compiler(spirv.data(), spirv.size());
        auto model = compiler.get_execution_model();
        if (model != spv::ExecutionModelVertex && model != spv::ExecutionModelFragment)
        {
            error = "only vertex and pixel shaders are supported";
            return false;
        }
        const bool vertex = model == spv::ExecutionModelVertex;
        out.vertex = vertex;
        spirv_cross::CompilerGLSL::Options options;
        options.version = 330;
        options.es = false;
        // Without this extension GLSL 3.30 has no layout(binding), so samplers get fixed names
        // below and their numbers are passed on in out.samplers.
        options.enable_420pack_extension = false;
        compiler.set_common_options(options);

        spirv_cross::ShaderResources res = compiler.get_shader_resources();
        if (!res.storage_buffers.empty() || !res.storage_images.empty() || !res.separate_images.empty() ||
            !res.separate_samplers.empty() || !res.push_constant_buffers.empty())
        {
            error = "the shader uses resources other than constants and samplers";
            return false;
        }

        // Constants: the float globals become one array of four-float registers per stage; the int
        // and bool registers made by the compiler's rewrite become arrays of their own.
        for (const spirv_cross::Resource& ub : res.uniform_buffers)
        {
            const spirv_cross::SPIRType& type = compiler.get_type(ub.base_type_id);
            std::string blockName = compiler.get_name(ub.base_type_id);
            if (blockName.empty())
                blockName = ub.name;
            RegisterSet set;
            const char* arrayName;
            if (blockName == "$Global")
            {
                set = RegisterSet::Float;
                arrayName = FloatRegisterName(vertex);
            }
            else if (blockName == "ks_IntRegisters")
            {
                set = RegisterSet::Int;
                arrayName = IntRegisterName(vertex);
            }
            else if (blockName == "ks_BoolRegisters")
            {
                set = RegisterSet::Bool;
                arrayName = BoolRegisterName(vertex);
            }
            else
            {
                error = "constant buffer '" + blockName + "' is not supported; use global constants";
                return false;
            }
            for (uint32_t i = 0; i < type.member_types.size(); ++i)
            {
                const spirv_cross::SPIRType& mt = compiler.get_type(type.member_types[i]);
                std::string memberName = compiler.get_member_name(ub.base_type_id, i);
                // The block for bool registers holds ints as well, hence Int for both.
                auto wanted =
                    set == RegisterSet::Float ? spirv_cross::SPIRType::Float : spirv_cross::SPIRType::Int;
                if (!ConstantTypeIs(compiler, mt, wanted))
                {
                    error =
                        "constant '" + memberName +
                        "' is not a float; int constants need register(iN) and bool constants register(bN)";
                    return false;
                }
                uint32_t offset = compiler.get_member_decoration(ub.base_type_id, i, spv::DecorationOffset);
                size_t size = compiler.get_declared_struct_member_size(type, i);
                if (offset % 16 != 0)
                {
                    error = "constant '" + memberName + "' does not start a register; give it a register(cN)";
                    return false;
                }
                // Rounds up to whole registers: a 64-byte matrix at offset 32 takes 4 of them,
                // from 2 to 5, and a lone 4-byte float takes (4 + 15) / 16 = 1.
                uint32_t count = static_cast<uint32_t>((size + 15) / 16);
                uint32_t limit = set == RegisterSet::Float ? kFloatRegisters : kIntRegisters;
                if (offset / 16 + count > limit)
                {
                    error = "constant '" + memberName + "' lies beyond the last register";
                    return false;
                }
                // Int and bool members are checked above but not listed in out.constants.
                if (set == RegisterSet::Float)
                    out.constants.push_back({memberName, set, offset / 16, count});
            }
            // A flattened block is written as one array named after the block's type, so the name
            // is set on the type. SPIRV-Cross can flatten a block only when its members share one
            // basic type, which the checks above have made sure of.
            compiler.set_name(ub.base_type_id, arrayName);
            compiler.flatten_buffer_block(ub.id);
        }

        for (const spirv_cross::Resource& s : res.sampled_images)
        {
            uint32_t binding = compiler.get_decoration(s.id, spv::DecorationBinding);
            uint32_t limit = vertex ? kMaxVertexSamplers : kMaxSamplers;
            if (binding >= limit)
            {
                error =
                    "sampler '" + s.name + "' uses s" + std::to_string(binding) + ", beyond the last sampler";
                return false;
            }
            for (const StageSampler& other : out.samplers)
                if (other.sampler == binding)
                {
                    error = "two samplers share s" + std::to_string(binding);
                    return false;
                }
            // s.name is a copy taken before the renaming, so the constant keeps its name from the
            // shader while the GLSL uniform becomes, for example, ks_ps_s3.
            out.constants.push_back({s.name, RegisterSet::Sampler, binding, 1});
            compiler.unset_decoration(s.id, spv::DecorationBinding);
            compiler.unset_decoration(s.id, spv::DecorationDescriptorSet);
            std::string uniform = std::string(vertex ? "ks_vs_s" : "ks_ps_s") + std::to_string(binding);
            compiler.set_name(s.id, uniform);
            out.samplers.push_back({uniform, binding});
        }

        std::vector<Rewrite> rewrites;
        std::vector<std::string> seen;
        // Uses the semantic stored in the module; when there is none, the variable's name stands
        // in for it.
        auto semanticOf = [&](const spirv_cross::Resource& r)
        {
            std::string sem = compiler.get_decoration_string(r.id, spv::DecorationUserSemantic);
            return sem.empty() ? r.name : sem;
        };
        uint32_t nextLocation = 0;
        for (const spirv_cross::Resource& r : res.stage_inputs)
        {
            std::string base;
            uint32_t index = 0;
            SplitSemantic(semanticOf(r), base, index);
            std::string sem = base + std::to_string(index);
            // TEXCOORD and TEXCOORD0 would end up as the same global, so the second is refused.
            if (std::find(seen.begin(), seen.end(), "in" + sem) != seen.end())
            {
                error = "two inputs share the semantic " + sem;
                return false;
            }
            seen.push_back("in" + sem);
            Rewrite w;
            w.bodyName = "ks_in_" + sem;
            if (vertex)
            {
                StageInput in;
                if (!ParseSemantic(sem, in.usage, in.usageIndex))
                {
                    error = "unknown vertex input semantic " + semanticOf(r);
                    return false;
                }
                // Locations count up from 0 in the order the inputs are listed, and out.inputs
                // records which usage got which. The last one allowed is 15.
                in.location = nextLocation++;
                if (in.location >= 16)
                {
                    error = "too many vertex inputs";
                    return false;
                }
                out.inputs.push_back(in);
                w.kind = Rewrite::VertexInput;
                w.interfaceName = "a_" + sem;
                w.location = in.location;
            }
            else if (base == "VPOS")
                w.kind = Rewrite::VPos;
            else if (base == "VFACE")
                w.kind = Rewrite::VFace;
            else
            {
                // Varyings link by name in GLSL 3.30. A vertex output with the same semantic gets
                // the same v_ name below, and both sides are vec4, so a float2 written by one
                // stage can be read as a float4 by the other.
                w.kind = Rewrite::Varying;
                w.interfaceName = "v_" + sem;
            }
            compiler.set_name(r.id, w.bodyName);
            compiler.unset_decoration(r.id, spv::DecorationLocation);
            rewrites.push_back(w);
        }
        for (const spirv_cross::Resource& r : res.stage_outputs)
        {
            std::string base;
            uint32_t index = 0;
            SplitSemantic(semanticOf(r), base, index);
            std::string sem = base + std::to_string(index);
            Rewrite w;
            w.output = true;
            w.bodyName = "ks_out_" + sem;
            if (vertex)
            {
                w.kind = Rewrite::Varying;
                w.interfaceName = "v_" + sem;
            }
            else
            {
                // SV_Target1 has been split into COLOR and 1, so it becomes o_COLOR1 at location
                // 1.
                if (base != "COLOR" || index >= kMaxRenderTargets)
                {
                    error = "unsupported pixel shader output " + semanticOf(r);
                    return false;
                }
                w.kind = Rewrite::PixelOutput;
                w.interfaceName = "o_" + sem;
                w.location = index;
            }
            compiler.set_name(r.id, w.bodyName);
            compiler.unset_decoration(r.id, spv::DecorationLocation);
            rewrites.push_back(w);
        }

        std::string glsl = compiler.compile();
        FixRegisterIndexing(glsl);
        if (!MoveFloatRegistersToBlock(glsl, vertex, error))
            return false;
        size_t mainPos = glsl.find("void main()");
        if (mainPos == std::string::npos)
        {
            error = "internal: no main in the generated code";
            return false;
        }
        // 11 is the length of "void main()". The generated body is otherwise kept and runs when
        // the new main calls it.
        glsl.replace(mainPos, 11, "void ks_main()");
        // Fills in w.type, which the conversions in the next loop need.
        for (Rewrite& w : rewrites)
            if (!RewriteDeclaration(glsl, w, error))
                return false;

        std::ostringstream decl, before, after;
        for (const Rewrite& w : rewrites)
        {
            switch (w.kind)
            {
                case Rewrite::VertexInput:
                    // A float3 position at location 0 yields "layout(location = 0) in vec4
                    // a_POSITION0;" and the copy "ks_in_POSITION0 = a_POSITION0.xyz;".
                    decl << "layout(location = " << w.location << ") in vec4 " << w.interfaceName << ";\n";
                    before << "    " << w.bodyName << " = " << FromVec4(w.type, w.interfaceName) << ";\n";
                    break;
                case Rewrite::Varying:
                    out.varyings.push_back(w.interfaceName);
                    decl << (w.output ? "out" : "in") << " vec4 " << w.interfaceName << ";\n";
                    if (w.output)
                        after << "    " << w.interfaceName << " = " << ToVec4(w.type, w.bodyName) << ";\n";
                    else
                        before << "    " << w.bodyName << " = " << FromVec4(w.type, w.interfaceName) << ";\n";
                    break;
                case Rewrite::PixelOutput:
                    decl << "layout(location = " << w.location << ") out vec4 " << w.interfaceName << ";\n";
                    // The interface variable is a full vec4, so a shader that outputs a single
                    // float x gives (x, 0, 0, 1).
                    after << "    " << w.interfaceName << " = " << ToVec4(w.type, w.bodyName) << ";\n";
                    break;
                case Rewrite::VPos:
                    // Pixel indices counted from the top-left, as D3D9's VPOS (integers, no +0.5).
                    before << "    " << w.bodyName << " = "
                           << FromVec4(w.type, "vec4(gl_FragCoord.xy - vec2(0.5), 0.0, 1.0)") << ";\n";
                    break;
                case Rewrite::VFace:
                    before << "    " << w.bodyName << " = "
                           << FromVec4(w.type, "vec4(gl_FrontFacing ? 1.0 : -1.0, 0.0, 0.0, 1.0)") << ";\n";
                    break;
            }
        }
        // The interface declarations can follow ks_main because the new main is the code that uses
        // them, and GLSL asks for a declaration before the use, not at the top.
        glsl += "\n" + decl.str() + "\nvoid main()\n{\n" + before.str() + "    ks_main();\n" + after.str();
        // Has to come after the call of ks_main, where the shader's own code sets gl_Position. For
        // w = 2, z = 0 becomes -2 and z = 2 becomes 2, the two ends of GL's clip range.
        if (vertex)
        {
            // The one place where D3D's conventions meet GL's. Rows of every target, texture and read-back
            // are stored top row first, as D3D addresses them; GL's window y grows with the row index, so
            // clip-space y is negated (D3D's y = +1 is row 0). D3D's clip depth runs 0..w, GL's -w..w, so
            // z is remapped and the window depth again equals D3D's z / w. Because of the y negation a
            // triangle that is clockwise on screen is counter-clockwise in GL's window space: the device
            // sets glFrontFace(GL_CCW) for D3D's clockwise front faces. Matrices are not touched: the
            // constant registers are copied as D3D receives them (a column_major float4x4 at cN takes its
            // columns from cN..cN+3, so row-vector code uploads the transpose, as on D3D).
            glsl += "    gl_Position.y = -gl_Position.y;\n"
                    "    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n";
        }
        glsl += "}\n";
        out.glsl = std::move(glsl);
        return true;
    }
    catch (const std::exception& e)
    {
        error = std::string("shader translation failed: ") + e.what();
        return false;
    }
}

} // namespace Keystone::Gfx::Detail
