#define ENABLE_HLSL 1
#include "platform/gfx/ShaderCompiler.h"

#include "platform/gfx/detail/ShaderTranslate.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <cctype>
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

// Integer and bool registers: glslang has no home for register(iN) / register(bN) globals, so each such
// declaration is blanked out (keeping the line count) and its name becomes a macro reading the stage's
// int or bool register array, which are declared as constant buffers of their own.
std::string RewriteIntBoolRegisters(std::string& source)
{
    // Never destroyed, as above.
    static const std::regex& declRe = *new std::regex(
        R"((?:\buniform\s+)?\b(int|int1|int2|int3|int4|bool)\s+([A-Za-z_]\w*)\s*:\s*register\s*\(\s*([ibIB])\s*(\d+)\s*\)\s*;)");
    std::string defines;
    bool anyInt = false, anyBool = false;
    std::string result;
    auto begin = std::sregex_iterator(source.begin(), source.end(), declRe);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it)
    {
        const std::smatch& m = *it;
        std::string type = m[1].str();
        std::string name = m[2].str();
        char set = static_cast<char>(std::tolower(m[3].str()[0]));
        std::string reg = m[4].str();
        bool isBool = type == "bool";
        if (isBool != (set == 'b'))
            continue; // mismatched declarations are left for the compiler to report
        if (isBool)
        {
            anyBool = true;
            defines += "#define " + name + " (ks_b[" + reg + "].x != 0)\n";
        }
        else
        {
            anyInt = true;
            std::string swizzle = type == "int4"   ? ""
                                  : type == "int3" ? ".xyz"
                                  : type == "int2" ? ".xy"
                                                   : ".x";
            defines += "#define " + name + " (ks_i[" + reg + "]" + swizzle + ")\n";
        }
        result.append(source, last, m.position(0) - last);
        std::string blank = m.str(0);
        for (char& c : blank)
            if (c != '\n')
                c = ' ';
        result += blank;
        last = m.position(0) + m.length(0);
    }
    result.append(source, last, std::string::npos);
    source = std::move(result);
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
