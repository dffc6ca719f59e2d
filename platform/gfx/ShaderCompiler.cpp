#define ENABLE_HLSL 1
#include "platform/gfx/ShaderCompiler.h"

#include "platform/gfx/detail/ShaderTranslate.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>

namespace Keystone::Gfx
{
namespace
{

std::once_flag g_glslangInit;

void InitGlslang()
{
    std::call_once(g_glslangInit, [] { glslang::InitializeProcess(); });
}

bool ParseProfile(std::string_view profile, EShLanguage& stage, int& model)
{
    // vs_1_1, vs_2_0, vs_2_a, vs_3_0, ps_2_0, ps_2_a, ps_2_b, ps_3_0
    if (profile.size() != 6 || profile[2] != '_' || profile[4] != '_')
        return false;
    if (profile.substr(0, 2) == "vs")
        stage = EShLangVertex;
    else if (profile.substr(0, 2) == "ps")
        stage = EShLangFragment;
    else
        return false;
    model = profile[3] - '0';
    char minor = profile[5];
    if (model < 1 || model > 3)
        return false;
    if (stage == EShLangFragment && model < 2)
        return false;
    if (model == 1 && minor != '1')
        return false;
    if (model == 2 && minor != '0' && minor != 'a' && minor != 'b')
        return false;
    if (model == 3 && minor != '0')
        return false;
    return true;
}

// glslang reports "ERROR: memory:12: 'x' : undeclared identifier"; the renderer reads D3DX-style
// lines, "memory(12,1): error: 'x' : undeclared identifier". A parse error also names its column in a
// separate line, which is folded into the first error of that line.
std::string FormatMessages(const std::string& log)
{
    // Never destroyed: a job worker can still be compiling while the process exits and its
    // function statics are torn down.
    static const std::regex& lineRe = *new std::regex(R"(^(ERROR|WARNING): [^:]*:(\d+): (.*)$)");
    static const std::regex& columnRe = *new std::regex(R"(^[^(]*\((\d+)\): error at column (\d+), (.*)$)");
    std::istringstream in(log);
    std::string line;
    std::vector<std::string> lines;
    std::vector<int> lineNumbers;
    int columnLine = -1;
    std::string column = "1";
    while (std::getline(in, line))
    {
        std::smatch m;
        if (std::regex_match(line, m, lineRe))
        {
            std::string kind = m[1] == "ERROR" ? "error" : "warning";
            lines.push_back("memory(" + m[2].str() + ",%COL%): " + kind + ": " + m[3].str());
            lineNumbers.push_back(std::stoi(m[2].str()));
        }
        else if (std::regex_match(line, m, columnRe))
        {
            columnLine = std::stoi(m[1].str());
            column = m[2].str();
        }
    }
    std::string result;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        std::string text = lines[i];
        size_t at = text.find("%COL%");
        text.replace(at, 5, lineNumbers[i] == columnLine ? column : "1");
        result += text + "\n";
    }
    if (result.empty() && !log.empty())
        result = "memory(0,1): error: " + log;
    return result;
}

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// One `[uniform] <int|int1..4|bool> <name> : register(<i|b><n>);` declaration, found from the
// "register" word at its middle: read backwards to the declaration's start and forwards to its ';'.
// A scan rather than a regular expression: the standard library's matcher, run over every variant's
// whole source, was most of a shader's translation time.
struct RegisterDecl
{
    size_t begin = 0, end = 0; // [begin, end) of the whole declaration
    std::string type, name, reg;
    char set = 0;
};

bool ReadRegisterDecl(const std::string& s, size_t at, RegisterDecl& decl)
{
    // Backwards: spaces, ':', spaces, the name, at least one space, the type, [spaces "uniform"].
    size_t i = at;
    while (i > 0 && IsSpace(s[i - 1]))
        --i;
    if (i == 0 || s[i - 1] != ':')
        return false;
    --i;
    while (i > 0 && IsSpace(s[i - 1]))
        --i;
    const size_t nameEnd = i;
    while (i > 0 && IsWordChar(s[i - 1]))
        --i;
    if (i == nameEnd || std::isdigit(static_cast<unsigned char>(s[i])) != 0)
        return false;
    decl.name = s.substr(i, nameEnd - i);
    const size_t nameBegin = i;
    while (i > 0 && IsSpace(s[i - 1]))
        --i;
    if (i == nameBegin)
        return false;
    const size_t typeEnd = i;
    while (i > 0 && IsWordChar(s[i - 1]))
        --i;
    decl.type = s.substr(i, typeEnd - i);
    static const char* const kRegisterTypes[] = {"int", "int1", "int2", "int3", "int4", "bool"};
    if (std::find(std::begin(kRegisterTypes), std::end(kRegisterTypes), decl.type) == std::end(kRegisterTypes))
        return false;
    decl.begin = i;
    size_t j = i;
    while (j > 0 && IsSpace(s[j - 1]))
        --j;
    if (j < i && j >= 7 && s.compare(j - 7, 7, "uniform") == 0 && (j == 7 || !IsWordChar(s[j - 8])))
        decl.begin = j - 7;
    // Forwards: "register", spaces, '(', spaces, the set letter, spaces, digits, spaces, ')', spaces, ';'.
    size_t k = at + 8;
    auto skip = [&] {
        while (k < s.size() && IsSpace(s[k]))
            ++k;
    };
    skip();
    if (k >= s.size() || s[k] != '(')
        return false;
    ++k;
    skip();
    if (k >= s.size() || std::strchr("ibIB", s[k]) == nullptr)
        return false;
    decl.set = static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
    ++k;
    skip();
    const size_t digits = k;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])) != 0)
        ++k;
    if (k == digits)
        return false;
    decl.reg = s.substr(digits, k - digits);
    skip();
    if (k >= s.size() || s[k] != ')')
        return false;
    ++k;
    skip();
    if (k >= s.size() || s[k] != ';')
        return false;
    decl.end = k + 1;
    return true;
}

// Integer and bool registers: glslang has no home for register(iN) / register(bN) globals, so each such
// declaration is blanked out (keeping the line count) and its name becomes a macro reading the stage's
// int or bool register array, which are declared as constant buffers of their own.
std::string RewriteIntBoolRegisters(std::string& source)
{
    std::string defines;
    bool anyInt = false, anyBool = false;
    size_t last = 0;
    for (size_t at = source.find("register"); at != std::string::npos; at = source.find("register", at + 8))
    {
        if ((at > 0 && IsWordChar(source[at - 1])) || (at + 8 < source.size() && IsWordChar(source[at + 8])))
            continue;
        RegisterDecl decl;
        if (!ReadRegisterDecl(source, at, decl) || decl.begin < last)
            continue;
        const bool isBool = decl.type == "bool";
        if (isBool != (decl.set == 'b'))
            continue; // mismatched declarations are left for the compiler to report
        if (isBool)
        {
            anyBool = true;
            defines += "#define " + decl.name + " (ks_b[" + decl.reg + "].x != 0)\n";
        }
        else
        {
            anyInt = true;
            std::string swizzle = decl.type == "int4"   ? ""
                                  : decl.type == "int3" ? ".xyz"
                                  : decl.type == "int2" ? ".xy"
                                                        : ".x";
            defines += "#define " + decl.name + " (ks_i[" + decl.reg + "]" + swizzle + ")\n";
        }
        for (size_t i = decl.begin; i < decl.end; ++i)
            if (source[i] != '\n')
                source[i] = ' ';
        last = decl.end;
        at = decl.end - 8;
    }
    std::string blocks;
    if (anyInt)
        blocks += "cbuffer ks_IntRegisters { int4 ks_i[16]; };\n";
    if (anyBool)
        blocks += "cbuffer ks_BoolRegisters { int4 ks_b[16]; };\n";
    return blocks + defines;
}

void Blank(std::string& s, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < s.size(); ++i)
        if (s[i] != '\n')
            s[i] = ' ';
}

bool IsWordAt(const std::string& s, size_t pos, const std::string& word)
{
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    return s.compare(pos, word.size(), word) == 0 && (pos == 0 || !ident(s[pos - 1])) &&
           (pos + word.size() >= s.size() || !ident(s[pos + word.size()]));
}

// From the '{' at or after pos to its matching '}' (inclusive end), or npos.
size_t MatchingBrace(const std::string& s, size_t pos)
{
    size_t open = s.find('{', pos);
    if (open == std::string::npos)
        return std::string::npos;
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i)
    {
        if (s[i] == '{')
            ++depth;
        else if (s[i] == '}' && --depth == 0)
            return i + 1;
    }
    return std::string::npos;
}

// Effect-file syntax that a plain shader compile ignores: sampler_state initialisers and technique
// blocks. They are blanked out (keeping line numbers) because glslang rejects them.
void StripEffectSyntax(std::string& s)
{
    for (size_t pos = s.find("sampler_state"); pos != std::string::npos;
         pos = s.find("sampler_state", pos + 1))
    {
        if (!IsWordAt(s, pos, "sampler_state"))
            continue;
        size_t eq = s.find_last_not_of(" \t\r\n", pos == 0 ? 0 : pos - 1);
        size_t end = MatchingBrace(s, pos);
        if (eq == std::string::npos || s[eq] != '=' || end == std::string::npos)
            continue;
        Blank(s, eq, end);
    }
    for (const char* word : {"technique", "technique9", "technique10"})
        for (size_t pos = s.find(word); pos != std::string::npos; pos = s.find(word, pos + 1))
        {
            if (!IsWordAt(s, pos, word))
                continue;
            size_t end = MatchingBrace(s, pos);
            if (end != std::string::npos)
                Blank(s, pos, end);
        }
}

// HLSL intrinsics whose SPIR-V lowering means something else: fmod keeps the sign of its first
// operand (the lowering follows GLSL's mod), lit's specular term is pow(n.h, m) (the lowering gives
// n.h x m) and ldexp takes a float exponent (the lowering emits code that does not validate). Each
// is replaced by a definition of its own.
std::string IntrinsicDefinitions()
{
    std::string text;
    for (const char* type : {"float", "float2", "float3", "float4"})
    {
        const std::string t = type;
        text += t + " ks_fmod(" + t + " x, " + t + " y) { return x - y * trunc(x / y); }\n";
        text += t + " ks_ldexp(" + t + " x, " + t + " e) { return x * exp2(e); }\n";
    }
    for (const char* type : {"float", "float2", "float3", "float4"})
    {
        const std::string t = type;
        // GLSL 330 has no frexp: mantissa in [0.5, 1) with the sign of x, x = m * 2^e; 0 gives 0, 0.
        text += t + " ks_frexp(" + t + " x, out " + t +
                " e)\n{\n"
                "    " +
                t +
                " a = abs(x);\n"
                "    e = (a > 0.0) ? floor(log2(max(a, 1e-38))) + 1.0 : 0.0;\n"
                "    " +
                t +
                " m = x * exp2(-e);\n"
                "    " +
                t +
                " fix = (abs(m) >= 1.0) ? 1.0 : ((abs(m) < 0.5 && a > 0.0) ? -1.0 : 0.0);\n"
                "    e += fix;\n"
                "    return x * exp2(-e);\n}\n";
    }
    text += "float4 ks_lit(float nl, float nh, float m)\n"
            "{\n"
            "    float specular = (nl < 0.0 || nh < 0.0) ? 0.0 : pow(max(nh, 0.0), m);\n"
            "    return float4(1.0, max(nl, 0.0), specular, 1.0);\n"
            "}\n"
            "#define fmod ks_fmod\n#define ldexp ks_ldexp\n#define frexp ks_frexp\n#define lit ks_lit\n";
    return text;
}

// Parses GLSL 330 core with glslang's GLSL front end; the first error line on failure.
bool ValidateGlsl(const std::string& glsl, EShLanguage stage, std::string& error)
{
    glslang::TShader shader(stage);
    const char* text = glsl.c_str();
    int length = static_cast<int>(glsl.size());
    shader.setStringsWithLengths(&text, &length, 1);
    if (shader.parse(GetDefaultResources(), 330, ECoreProfile, false, false, EShMsgDefault))
        return true;
    std::istringstream log(shader.getInfoLog());
    std::string line;
    while (std::getline(log, line))
        if (line.rfind("ERROR:", 0) == 0)
        {
            error = line.substr(6);
            while (!error.empty() && error.front() == ' ')
                error.erase(error.begin());
            return false;
        }
    error = "GLSL check failed";
    return false;
}

} // namespace

Result CompileShader(std::string_view sourceView, std::span<const ShaderMacro> macros,
                     std::string_view entryPoint, std::string_view profile, CompiledShader& out)
{
    out = CompiledShader{};
    EShLanguage stage = EShLangVertex;
    int model = 0;
    if (!ParseProfile(profile, stage, model))
    {
        out.messages = "memory(0,1): error: unknown profile '" + std::string(profile) + "'\n";
        return Result::InvalidCall;
    }
    if (entryPoint.empty())
    {
        out.messages = "memory(0,1): error: no entry point\n";
        return Result::InvalidCall;
    }
    InitGlslang();

    std::string source(sourceView);
    StripEffectSyntax(source);
    // A returned or struct POSITION output is only turned into the clip position when it is spelled
    // SV_POSITION; vertex inputs named so stay ordinary inputs.
    std::string preamble = "#define POSITION SV_POSITION\n#define POSITION0 SV_POSITION\n";
    for (const ShaderMacro& m : macros)
    {
        if (m.name.empty())
            continue;
        preamble += "#define " + m.name + " " + (m.value.empty() ? std::string("1") : m.value) + "\n";
    }
    preamble += RewriteIntBoolRegisters(source);
    preamble += IntrinsicDefinitions();

    glslang::TShader shader(stage);
    const char* text = source.c_str();
    int length = static_cast<int>(source.size());
    const char* name = "memory";
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    shader.setPreamble(preamble.c_str());
    std::string entry(entryPoint);
    shader.setEntryPoint(entry.c_str());
    shader.setSourceEntryPoint(entry.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    shader.setAutoMapBindings(true);
    auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                             EShMsgHlslDX9Compatible | EShMsgHlslLegalization);
    if (!shader.parse(GetDefaultResources(), 100, false, messages))
    {
        out.messages = FormatMessages(shader.getInfoLog());
        return Result::Failed;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages) || !program.mapIO())
    {
        out.messages = FormatMessages(std::string(shader.getInfoLog()) + program.getInfoLog());
        if (out.messages.empty())
            out.messages = "memory(0,1): error: link failed\n";
        return Result::Failed;
    }
    glslang::SpvOptions options;
    options.disableOptimizer = false;
    options.validate = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(stage), out.code, &logger, &options);
    std::string warnings = FormatMessages(shader.getInfoLog());

    // Translate once here so that interface and register problems come back as compile errors with the
    // rest, rather than at Create*Shader time.
    Detail::TranslatedStage translated;
    std::string error;
    if (!Detail::TranslateSpirv(out.code, translated, error))
    {
        out.code.clear();
        out.messages = "memory(0,1): error: " + error + "\n";
        return Result::Failed;
    }
    // The generated GLSL is checked against GLSL 330 core here as well, so that an intrinsic the
    // target language lacks is an error of the compile, not of the device's shader creation.
    if (!ValidateGlsl(translated.glsl, stage, error))
    {
        out.code.clear();
        out.messages = "memory(0,1): error: the shader needs what GLSL 330 does not have: " + error + "\n";
        return Result::Failed;
    }
    out.constants = translated.constants;
    out.prepared = PreparedShader(std::make_shared<const Detail::TranslatedStage>(std::move(translated)));
    out.messages = warnings;
    return Result::Ok;
}

} // namespace Keystone::Gfx
