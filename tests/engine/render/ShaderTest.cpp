/*
 * Checks how a shader turns a feature key into a compiled variant, from the key's comparison and
 * macro list through source loading and compiling to the cache file that stores the results. Most
 * tests start a small plugin tree, make a shader in it, request variants for a model and quality,
 * and then read the variant state and the captured log. Without job workers a request is complete
 * when the call returns; with them the test has to wait for the pending count to reach zero. A
 * variant that failed also counts as ready, so readiness alone does not prove that there is a
 * shader object. The last part covers constant buffers, materials and the parameter helpers, which
 * mark state dirty only when a value changes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "engine/kernel/Log.h"
#include "engine/render/Material.h"
#include "engine/render/RenderScene.h"
#include "engine/render/ShaderParams.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"

namespace Keystone::Test
{

namespace
{

using DX9::ShaderDX;

// Shader model first, then quality: model 3 at the highest quality, 2.
constexpr ShaderVariantKey kSM3High{3, 2};

const char* const kPixelText = "float4 main() : COLOR\n{\n    return float4(1, 0, 0, 1);\n}\n";

// Changes the global log threshold for one test and restores the old one even when an assertion
// leaves the test early. Needed where the expected line is logged at information level.
class LogLevelScope
{
public:
    explicit LogLevelScope(LogLevel level) : m_Previous(GetLogThreshold()) { SetLogThreshold(level); }
    ~LogLevelScope() { SetLogThreshold(m_Previous); }

private:
    LogLevel m_Previous;
};

// Gives each test its own tree and log capture. The tree is not started in SetUp, because some
// tests must choose job workers or change the log level first.
class ShaderFixture : public ::testing::Test
{
protected:
    ShaderTree tree;
    LogCapture log;

    // Passes the running test's name to the tree, which keeps one test's tree apart from
    // another's. Without jobs, variants compile inside the call that requests them.
    void StartTree(bool withJobs = false)
    {
        tree.Start(::testing::UnitTest::GetInstance()->current_test_info()->name(), false, withJobs);
    }
    void TearDown() override { tree.Stop(); }

    // Null text leaves the shader without a source, for tests that load a file, read from a cache
    // or want the compile to fail. The check is an EXPECT because a fatal ASSERT cannot be used in
    // a function that returns a value; callers get null on failure.
    ShaderDX* MakeShader(const char* name, int32_t type, const char* text)
    {
        auto* shader = dynamic_cast<ShaderDX*>(tree.shaders->CreateResource(Shader::ClassKey, name));
        EXPECT_NE(shader, nullptr);
        if (shader != nullptr)
        {
            shader->SetType(type);
            if (text != nullptr)
                shader->SetSource(text);
        }
        return shader;
    }
};

} // namespace

// --- Keys, macros and messages ---------------------------------------------------------------------

TEST(ShaderKeys, VariantTableIndexFollowsModelAndQuality)
{
    // Each model has three slots, one per quality: 2 * 3 + 2 = 8 and 3 * 3 + 1 = 10. A key far out
    // of range must still give an index inside the table.
    EXPECT_EQ(GetVariantTableIndex({2, 2}), 8);
    EXPECT_EQ(GetVariantTableIndex({3, 1}), 10);
    EXPECT_EQ(GetVariantTableIndex({0, 0}), 0);
    EXPECT_LT(GetVariantTableIndex({255, 255}), kShaderVariantTables);
}

TEST(ShaderKeys, ReservedBytesAreNotPartOfTheKey)
{
    ShaderFeatureKey a;
    a.vertexElements = 0x21;
    a.materialDefines = 5;
    ShaderFeatureKey b = a;
    b.reserved = 0xDEADBEEF;
    // Equality and ordering must agree that the two keys are the same. If only one of them ignored
    // the reserved bytes, a sorted container could hold the same variant twice.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
}

TEST(ShaderKeys, MacroOrderForModelTwoHighQuality)
{
    ShaderFeatureKey key;
    key.vertexElements = 0x1 | 0x20; // POSITION, UV0
    key.renderFlags = 4;             // DEPTH_AS_RED
    // Bits 0 and 1 select the first two names in the list. Each set bit picks the name at its own
    // position.
    key.materialDefines = 0x3;
    const char* const names[] = {"TEXTURE", "ALPHA_TEST", nullptr};
    // Model 2 yields _LQ here although the key asks for quality 2. The order is fixed: platform
    // and model, quality, semantic names, stage, vertex elements, material names and finally the
    // pass.
    const auto macros = ShaderDX::BuildMacros(key, names, {2, 2}, Shader::SHADER_PIXEL, false);
    std::vector<std::string> got;
    for (const auto& macro : macros)
        got.push_back(macro.name + (macro.value.empty() ? "" : "=" + macro.value));
    const std::vector<std::string> expected = {"_PC",      "_D3D",     "_SM2",       "_LQ",
                                               "_NO_HW_SHADOWMAPS",    "_DX9",       "INDICES=BLENDINDICES",
                                               "WEIGHTS=BLENDWEIGHT",  "_PIXEL_SHADER", "_POSITION",
                                               "_UV0",     "_TEXTURE", "_ALPHA_TEST", "_DEPTH_AS_RED"};
    EXPECT_EQ(got, expected);
}

TEST(ShaderKeys, MacroOrderForModelThreeMediumQuality)
{
    // An empty key with no name list is valid and leaves only the common macros and the stage.
    // Names alone are compared here, so INDICES and WEIGHTS appear without their values.
    const auto macros = ShaderDX::BuildMacros(ShaderFeatureKey{}, nullptr, {3, 1}, Shader::SHADER_VERTEX, true);
    std::vector<std::string> got;
    for (const auto& macro : macros)
        got.push_back(macro.name);
    const std::vector<std::string> expected = {"_PC",     "_D3D",    "_SM3",         "_MQ",
                                               "_DX9",    "INDICES", "WEIGHTS",      "_VERTEX_SHADER"};
    EXPECT_EQ(got, expected);
}

TEST(ShaderKeys, CompilerMessagesNameTheShaderAndTheLine)
{
    EXPECT_EQ(ShaderDX::FormatCompilerMessage("s", "memory(12,5): error: 'x' : undeclared identifier\n", true),
              "'s'(12): error: 'x' : undeclared identifier");
    EXPECT_EQ(ShaderDX::FormatCompilerMessage("s", "memory(3,1): warning: truncation", false),
              "'s'(3): warning: truncation");
    EXPECT_EQ(ShaderDX::FormatCompilerMessage("s", "no position here", true), "'s'(0): no position here");
    // A message of over 5000 characters has to come out shortened to about 2048, with a few
    // characters allowed for what surrounds the text.
    const std::string longText = "memory(1,1): error: " + std::string(5000, 'x');
    EXPECT_LE(ShaderDX::FormatCompilerMessage("s", longText, true).size(), 2048u + 8u);
}

// --- Variants --------------------------------------------------------------------------------------------

TEST_F(ShaderFixture, PixelKeysDifferingOnlyInUnseenElementsShareTheVariant)
{
    StartTree();
    ShaderDX* shader = MakeShader("p", Shader::SHADER_PIXEL, kPixelText);
    ShaderFeatureKey a;
    a.vertexElements = 0x1 | 0x4; // POSITION, TANGENT
    ShaderFeatureKey b = a;
    // Position, normal and UV0 make no difference to a pixel shader's variant. With those left
    // out, both keys hold only the tangent bit and so become the same key.
    b.vertexElements = 0x2 | 0x4 | 0x20; // NORMAL, TANGENT, UV0
    b.reserved = 77;
    EXPECT_TRUE(shader->RequestVariant(a, nullptr, &kSM3High));
    // False means that the variant already exists and nothing new was started. The lookup below
    // must reduce the key in the same way, or it would miss the shared entry.
    EXPECT_FALSE(shader->RequestVariant(b, nullptr, &kSM3High));
    EXPECT_EQ(shader->GetVariantCount(kSM3High), 1u);
    EXPECT_EQ(shader->GetVariant(nullptr, &kSM3High, a), shader->GetVariant(nullptr, &kSM3High, b));
    b.vertexElements = 0x10; // COLOR2 reaches a pixel shader
    EXPECT_TRUE(shader->RequestVariant(b, nullptr, &kSM3High));
    EXPECT_EQ(shader->GetVariantCount(kSM3High), 2u);
}

TEST_F(ShaderFixture, ShaderModelZeroAndMissingTextFailWithoutCompiling)
{
    StartTree();
    ShaderDX* shader = MakeShader("v", Shader::SHADER_VERTEX, nullptr);
    // Model 0 stands for no shader support, so there is nothing to compile for it. The request
    // must still end as ready, or a caller would wait for it without end.
    const ShaderVariantKey none{0, 2};
    shader->GetVariant(nullptr, &none, ShaderFeatureKey{});
    EXPECT_TRUE(shader->IsVariantReady(none, ShaderFeatureKey{}));
    shader->GetVariant(nullptr, &kSM3High, ShaderFeatureKey{});
    EXPECT_TRUE(shader->IsVariantReady(kSM3High, ShaderFeatureKey{}));
    // Ready only means that the attempt is over. Whether it produced a shader has to be asked
    // separately, as here, where there was no text to compile.
    EXPECT_FALSE(shader->HasVariantObject(kSM3High, ShaderFeatureKey{}));
}

TEST_F(ShaderFixture, MissingSourceFileIsLoggedOncePerVariantUntilRefresh)
{
    StartTree();
    ShaderDX* shader = MakeShader("f", Shader::SHADER_PIXEL, nullptr);
    Scriptable::SetAttribute(SValue::FromString("missing"), shader, "File", 0);
    ShaderFeatureKey first;
    ShaderFeatureKey second;
    second.materialDefines = 1;
    const char* const names[] = {"ONE", nullptr};
    // The File attribute is a bare name; the folder and the extension are added when the source is
    // loaded. The whole line is matched, including the number after Compile, so the expected text
    // depends on that number staying the same.
    const std::string line = "Keystone::DX9::ShaderDX::Compile(435)->ERROR: Shader not found shaders/missing.cgfx";
    shader->GetVariant(names, &kSM3High, first);
    // The failed variant is kept, so asking again neither retries the file nor logs again. A
    // different key is a variant of its own and logs its own line.
    shader->GetVariant(names, &kSM3High, first);
    EXPECT_EQ(log.Count(line), 1);
    EXPECT_TRUE(shader->IsVariantReady(kSM3High, first));
    shader->GetVariant(names, &kSM3High, second);
    EXPECT_EQ(log.Count(line), 2);
    // Refresh drops the variants together with their failures. The next request tries the file
    // again, which brings the count to three.
    shader->Refresh();
    EXPECT_EQ(shader->GetVariantCount(kSM3High), 0u);
    shader->GetVariant(names, &kSM3High, first);
    EXPECT_EQ(log.Count(line), 3);
}

TEST_F(ShaderFixture, SourceFileIsReadBehindThePreludeAndCompiles)
{
    StartTree();
    tree.WriteBaseFile("shaders/red.cgfx", kPixelText);
    ShaderDX* shader = MakeShader("red", Shader::SHADER_PIXEL, nullptr);
    Scriptable::SetAttribute(SValue::FromString("red"), shader, "File", 0);
    shader->GetVariant(nullptr, &kSM3High, ShaderFeatureKey{});
    EXPECT_TRUE(shader->IsVariantReady(kSM3High, ShaderFeatureKey{}));
    // strstr needs a valid string, so the test stops here if no source was loaded. The file's text
    // is searched for rather than compared whole, because the prelude stands in front of it.
    ASSERT_NE(shader->GetSourceText(), nullptr);
    EXPECT_NE(std::strstr(shader->GetSourceText(), "float4(1, 0, 0, 1)"), nullptr);
    EXPECT_FALSE(log.Contains("ERROR"));
}

TEST_F(ShaderFixture, SourceThatComesOutEmptyFailsTheVariantWithALogLine)
{
    StartTree();
    // The prelude is static and shared with other tests, so it is saved here and put back before
    // the final check.
    const std::string prelude = ShaderManager::GetPrelude();
    ShaderManager::SetPrelude("");
    // The length is given because the text begins with a zero byte. Built from a plain literal the
    // string would end there, and the file would lose its remaining three bytes.
    tree.WriteBaseFile("shaders/empty.cgfx", std::string("\0abc", 4));
    ShaderDX* shader = MakeShader("empty", Shader::SHADER_PIXEL, nullptr);
    Scriptable::SetAttribute(SValue::FromString("empty"), shader, "File", 0);
    shader->GetVariant(nullptr, &kSM3High, ShaderFeatureKey{});
    shader->GetVariant(nullptr, &kSM3High, ShaderFeatureKey{});
    EXPECT_TRUE(shader->IsVariantReady(kSM3High, ShaderFeatureKey{}));
    // Two requests give one line, because the failed variant is remembered. After Refresh the same
    // request fails afresh and logs a second one.
    EXPECT_EQ(log.Count("No source for shader empty"), 1);
    shader->Refresh(); // tries again
    shader->GetVariant(nullptr, &kSM3High, ShaderFeatureKey{});
    ShaderManager::SetPrelude(prelude);
    EXPECT_EQ(log.Count("No source for shader empty"), 2);
}

TEST_F(ShaderFixture, CompileErrorsAreReportedWithTheFileLine)
{
    StartTree();
    tree.InitAll(); // the prelude ends by numbering the file's own lines
    tree.WriteBaseFile("shaders/broken.cgfx", "float4 main() : COLOR\n{\n    return missing;\n}\n");
    ShaderDX* shader = MakeShader("broken", Shader::SHADER_PIXEL, nullptr);
    Scriptable::SetAttribute(SValue::FromString("broken"), shader, "File", 0);
    shader->GetVariant(nullptr, &kSM3High, ShaderFeatureKey{});
    EXPECT_TRUE(shader->IsVariantReady(kSM3High, ShaderFeatureKey{}));
    EXPECT_TRUE(log.Contains("Keystone::DX9::ShaderDX::Compile(489)->ERROR: 'broken'(3): error")) << ::testing::PrintToString(log.Lines());
}

TEST_F(ShaderFixture, DisabledCompilerStillCompilesAndLogsEachNewVariant)
{
    // The line about compiling is logged at information level, so the threshold is lowered before
    // anything is compiled.
    LogLevelScope level(kLogInfo);
    StartTree();
    Scriptable::SetAttribute(SValue::FromBool(true), tree.shaders, "DisableShaderCompiler", 0);
    ShaderDX* shader = MakeShader("d", Shader::SHADER_PIXEL, kPixelText);
    ShaderFeatureKey key;
    key.materialDefines = (uint64_t{7} << 32) | 5;
    const char* const names[] = {"A", "B", "C", nullptr};
    // Binary 101 selects A and C and leaves out B. The 5 also appears in the expected log line.
    key.materialDefines = 5;
    shader->GetVariant(names, &kSM3High, key);
    shader->GetVariant(names, &kSM3High, key);
    // The second request finds the variant already there, so one line is logged for two calls. The
    // variant is ready even with the attribute set.
    EXPECT_EQ(log.Count("Compiling shader d (5, 0)"), 1);
    EXPECT_TRUE(shader->IsVariantReady(kSM3High, key));
}

TEST_F(ShaderFixture, QualityIsClamped)
{
    StartTree();
    // Quality runs from 0 to 2: 5 becomes 2 and -1 becomes 0. The attribute reads back the clamped
    // value, not the one that was set.
    Scriptable::SetAttribute(SValue::FromInt(5), tree.shaders, "Quality", 0);
    EXPECT_EQ(tree.shaders->GetQuality(), 2);
    Scriptable::SetAttribute(SValue::FromInt(-1), tree.shaders, "Quality", 0);
    EXPECT_EQ(tree.shaders->GetQuality(), 0);
    EXPECT_EQ(Scriptable::GetAttribute(tree.shaders, "Quality", 0).ToInt(), 0);
}

TEST_F(ShaderFixture, SettingFileRefreshesAndSourceIsIgnoredWhileAFileIsSet)
{
    StartTree();
    ShaderDX* shader = MakeShader("s", Shader::SHADER_PIXEL, kPixelText);
    shader->GetVariant(nullptr, &kSM3High, ShaderFeatureKey{});
    EXPECT_EQ(shader->GetVariantCount(kSM3High), 1u);
    Scriptable::SetAttribute(SValue::FromString("other"), shader, "File", 0);
    // Variants built from the old text would be wrong for the new file, so setting the attribute
    // throws them away at once.
    EXPECT_EQ(shader->GetVariantCount(kSM3High), 0u);
    const char* before = shader->GetSourceText();
    shader->SetSource("float4 main() : COLOR { return 0; }");
    // This compares addresses, not text: SetSource must leave the stored source untouched while a
    // file name is set.
    EXPECT_EQ(shader->GetSourceText(), before);
}

// --- Job workers ---------------------------------------------------------------------------------------

TEST_F(ShaderFixture, VariantsCompileOnTheWorkers)
{
    StartTree(true);
    ShaderDX* shader = MakeShader("w", Shader::SHADER_PIXEL, kPixelText);
    const char* const names[] = {"A", "B", "C", nullptr};
    // Flags 0 to 7 cover each combination of the three names, which makes eight different variants
    // and so eight compiles.
    for (uint64_t flags = 0; flags < 8; ++flags)
    {
        ShaderFeatureKey key;
        key.materialDefines = flags;
        shader->GetVariant(names, &kSM3High, key);
    }
    // The workers finish in no fixed order, so the test waits for the global count before it looks
    // at any variant. The shader's own count is checked separately at the end.
    while (PendingShaderJobs().load() != 0)
        std::this_thread::yield();
    for (uint64_t flags = 0; flags < 8; ++flags)
    {
        ShaderFeatureKey key;
        key.materialDefines = flags;
        EXPECT_TRUE(shader->IsVariantReady(kSM3High, key)) << flags;
    }
    EXPECT_EQ(shader->GetPendingJobs(), 0);
}

TEST_F(ShaderFixture, AJobTheWorkersRefuseCompilesInPlaceAndReleasesItsCounts)
{
    StartTree(true);
    tree.jobs->Stop(); // stopping workers refuse new jobs
    ShaderDX* shader = MakeShader("r", Shader::SHADER_PIXEL, kPixelText);
    // No waiting loop follows, unlike in the test above: a refused job must be compiled on this
    // thread before the call returns. Both counts must come back to zero, the global one and the
    // shader's own.
    shader->GetVariant(nullptr, &kSM3High, ShaderFeatureKey{});
    EXPECT_TRUE(shader->IsVariantReady(kSM3High, ShaderFeatureKey{}));
    EXPECT_EQ(PendingShaderJobs().load(), 0);
    EXPECT_EQ(shader->GetPendingJobs(), 0);
    shader->ReleaseVariants(); // returns: nothing is left pending
    EXPECT_EQ(shader->GetVariantCount(kSM3High), 0u);
}

// --- Shader cache file -------------------------------------------------------------------------------

namespace
{

// Builds cache images by hand, lowest byte first, so that the reader is tested against bytes that
// the program's own writer did not make. Entries nest in groups and groups in records. Each level
// starts with a length that does not count itself, and the damage tests below work on those
// lengths.
struct CacheWriter
{
    std::vector<uint8_t> bytes;
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v)
    {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            U8(uint8_t(v >> (8 * i)));
    }
    void Text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    static std::vector<uint8_t> Entry(uint64_t flags, uint32_t codeWords)
    {
        CacheWriter w;
        // The length covers the 16 key bytes and the code but not its own four bytes. An entry
        // with two code words therefore stores 24 and takes up 28 bytes.
        w.U32(16 + codeWords * 4);
        w.U16(0);
        w.U16(0);
        // This word must not affect which variant the entry belongs to: a test below finds entry 1
        // with a key that sets only its material flags.
        w.U32(0xAAAAAAAA);
        w.U32(uint32_t(flags));
        w.U32(uint32_t(flags >> 32));
        for (uint32_t i = 0; i < codeWords; ++i)
            w.U32(0x07230203u + i);
        return w.bytes;
    }
    static std::vector<uint8_t> Group(uint8_t model, uint8_t quality, const std::vector<std::vector<uint8_t>>& entries)
    {
        CacheWriter w;
        w.U8(model);
        w.U8(quality);
        std::vector<uint8_t> body;
        for (const auto& e : entries)
            body.insert(body.end(), e.begin(), e.end());
        // Counts the entries only, not the model and quality bytes in front of it.
        w.U32(uint32_t(body.size()));
        w.bytes.insert(w.bytes.end(), body.begin(), body.end());
        return w.bytes;
    }
    void Record(const std::string& name, const std::vector<std::vector<uint8_t>>& groups)
    {
        std::vector<uint8_t> body;
        for (const auto& g : groups)
            body.insert(body.end(), g.begin(), g.end());
        // Counts the name length field, the name and the groups. For shader "a" in ValidCache the
        // entries take 28 + 32 + 20 + 24 = 104 bytes and the group adds 6, so the record stores 4
        // + 1 + 110 = 115.
        U32(uint32_t(4 + name.size() + body.size()));
        U32(uint32_t(name.size()));
        Text(name);
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
};

// Reads a stored length back, lowest byte first, so a test can find where the next record begins.
// The caller must make sure that four bytes are there.
uint32_t ReadU32ForTests(const std::vector<uint8_t>& bytes, std::size_t at)
{
    return uint32_t(bytes[at]) | (uint32_t(bytes[at + 1]) << 8) | (uint32_t(bytes[at + 2]) << 16) |
           (uint32_t(bytes[at + 3]) << 24);
}

// Shader "a": three entries with code and one without in (3, 2); an unknown shader; shader "b":
// one entry in (2, 0).
std::vector<uint8_t> ValidCache()
{
    CacheWriter w;
    w.U32(DX9::kShaderCacheMagic);
    w.U32(0);
    w.Record("a", {CacheWriter::Group(3, 2, {CacheWriter::Entry(0, 2), CacheWriter::Entry(1, 3),
                                              CacheWriter::Entry(2, 0), CacheWriter::Entry(3, 1)})});
    w.Record("unknown", {CacheWriter::Group(3, 2, {CacheWriter::Entry(0, 2)})});
    w.Record("b", {CacheWriter::Group(2, 0, {CacheWriter::Entry(9, 4)})});
    return w.bytes;
}

} // namespace

// Holds the two shaders that the image names. Any other name resolves to null, which is how the
// record called "unknown" is passed over.
class ShaderCacheFixture : public ShaderFixture
{
protected:
    ShaderDX* a = nullptr;
    ShaderDX* b = nullptr;

    void SetUp() override
    {
        StartTree();
        a = MakeShader("a", Shader::SHADER_PIXEL, kPixelText);
        b = MakeShader("b", Shader::SHADER_VERTEX, nullptr);
    }

    int32_t Read(const std::vector<uint8_t>& bytes, uint32_t version = 0)
    {
        // Both shaders are emptied first, so a read starts from nothing and the result does not
        // depend on the case before it.
        a->ReleaseVariants();
        b->ReleaseVariants();
        return DX9::ReadShaderCache(bytes.data(), bytes.size(), version, [this](std::string_view name) -> ShaderDX* {
            return name == "a" ? a : (name == "b" ? b : nullptr);
        });
    }
};

TEST_F(ShaderCacheFixture, ValidCacheQueuesEveryEntryWithCode)
{
    // Three entries with code from "a" and one from "b". The entry without code and the record for
    // an unknown shader add nothing, but the reader must still step over them to reach "b".
    EXPECT_EQ(Read(ValidCache()), 4);
    EXPECT_EQ(a->GetVariantCount({3, 2}), 3u); // the entry without code compiles on first use
    EXPECT_EQ(b->GetVariantCount({2, 0}), 1u);
    ShaderFeatureKey key;
    key.materialDefines = 1;
    EXPECT_TRUE(a->IsVariantReady({3, 2}, key));
}

TEST_F(ShaderCacheFixture, TruncatedOrCorruptCachesReadOnlyWhatIsWhole)
{
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint32_t version;
        int32_t expected;
    };
    const std::size_t firstRecord = 8;
    // The first record starts at 8 and stores 115, so the second starts at 8 + 4 + 115 = 127.
    const std::size_t secondRecord = firstRecord + 4 + ReadU32ForTests(ValidCache(), firstRecord);
    auto put = [](std::vector<uint8_t>& bytes, std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (8 * i));
    };
    const std::size_t firstGroup = firstRecord + 8 + 1;    // after recordSize, nameLength and "a"
    // Skips the group's model byte, quality byte and four-byte length, which puts the first entry
    // at offset 23.
    const std::size_t firstEntry = firstGroup + 6;
    // The expected counts show how far damage spreads. A bad header or a bad first record gives 0,
    // since nothing after it can be located. Damage in the second record keeps the 3 entries
    // already read. Damage inside the group of "a" gives 1, because the record size is still good
    // and leads on to "b". The wrapping values are chosen so that adding them to an offset in 32
    // bits would come out small and look valid: 12 + 0xFFFFFFF8 wraps to 4.
    const std::vector<Case> cases = {
        {"wrong magic", [&](auto& c) { put(c, 0, 0x12345678); }, 0, 0},
        {"other version", [](auto&) {}, 19, 0},
        {"name length 512 in the second record", [&](auto& c) { put(c, secondRecord + 4, 512); }, 0, 3},
        {"name length 0", [&](auto& c) { put(c, firstRecord + 4, 0); }, 0, 0},
        {"record smaller than its name", [&](auto& c) { put(c, firstRecord, 4); }, 0, 0},
        {"record size past the end", [&](auto& c) { put(c, firstRecord, 0xFFFFFFFF); }, 0, 0},
        {"record size wrapping", [&](auto& c) { put(c, firstRecord, 0xFFFFFFF8); }, 0, 0},
        {"group length past the record", [&](auto& c) { put(c, firstGroup + 2, 0x7FFFFFFF); }, 0, 1},
        {"entry length wrapping", [&](auto& c) { put(c, firstEntry, 0xFFFFFFF0); }, 0, 1},
        {"entry length below 16", [&](auto& c) { put(c, firstEntry, 8); }, 0, 1},
        {"entry length 0", [&](auto& c) { put(c, firstEntry, 0); }, 0, 1},
        {"code of a partial word", [&](auto& c) { put(c, firstEntry, 16 + 8 - 1); }, 0, 1},
        {"shader model out of range", [&](auto& c) { c[firstGroup] = 9; }, 0, 1},
    };
    for (const Case& c : cases)
    {
        // Each case damages its own fresh copy, so the rows do not affect one another.
        std::vector<uint8_t> bytes = ValidCache();
        c.damage(bytes);
        EXPECT_EQ(Read(bytes, c.version), c.expected) << c.what;
    }
    // Every truncation reads only whole records and entries, never past the buffer.
    const std::vector<uint8_t> valid = ValidCache();
    for (std::size_t length = 0; length <= valid.size(); ++length)
    {
        std::vector<uint8_t> cut(valid.begin(), valid.begin() + std::ptrdiff_t(length));
        // Asks for storage with no spare room, so that a read past the end would leave the
        // allocation instead of landing in unused capacity.
        cut.shrink_to_fit();
        const int32_t read = Read(cut);
        // Cutting even one byte breaks the last record, so the entry of "b" is lost and at most 3
        // remain.
        EXPECT_LE(read, length == valid.size() ? 4 : 3) << length;
    }
}

TEST_F(ShaderCacheFixture, SavedVariantsWithoutCodeAreWrittenAsEmptyEntries)
{
    a->GetVariant(nullptr, &kSM3High, ShaderFeatureKey{}); // no device: ready without code
    int32_t entries = 0;
    // Shader "b" has no variants and takes no space in the image: the size below has room for the
    // record of "a" alone.
    const std::vector<uint8_t> image = DX9::BuildShaderCache({a, b}, 0, &entries);
    EXPECT_EQ(entries, 1);
    // magic, version, recordSize, nameLength, "a", model, quality, groupLength, one 24-byte entry
    // (length, key, no code, no translated form)
    ASSERT_EQ(image.size(), 8u + 4 + 4 + 1 + 6 + 24);
    EXPECT_EQ(Read(image), 0); // the empty entry is skipped when read
}

TEST_F(ShaderCacheFixture, MissingCacheLoadsNothing)
{
    LogLevelScope level(kLogInfo);
    // A cache file that is not there counts as an empty one: the result is 0 and the summary line
    // is still logged.
    EXPECT_EQ(tree.shaders->LoadShaderCache(), 0);
    EXPECT_TRUE(log.Contains("Loaded 0 precompiled shaders"));
}

// --- Materials and constant buffers ------------------------------------------------------------------

namespace
{

// Tells apart the two ways a material can draw an object: through Render, which is counted, or one
// part at a time through DrawGeometry, which is noted by part number.
struct PartRecorder : IRenderable
{
    std::vector<int32_t> parts;
    int renders = 0;
    Matrix4 world;
    Vector3 box[8];
    const Matrix4* GetWorldMatrix(Matrix4&) override { return &world; }
    void Render() override { ++renders; }
    void DrawGeometry(int32_t part) override { parts.push_back(part); }
    const Vector3* GetBoundingBox() override { return box; }
};

} // namespace

TEST_F(ShaderFixture, ConstantBufferRoundsUpAndClampsUpdates)
{
    StartTree();
    ShaderConstantBuffer* buffer = ShaderConstantBuffer::New();
    ASSERT_NE(buffer, nullptr);
    // Sizes go up to the next multiple of 16, the size of one four-float register, so 76 becomes
    // 80.
    buffer->Allocate(76);
    EXPECT_EQ(buffer->GetByteSize(), 80u);
    std::vector<uint8_t> big(200, 0xAB);
    // Asks for 200 bytes in an 80-byte buffer. Only what fits may be copied, and the last byte,
    // 79, must still be reached.
    buffer->Update(big.data(), 200);
    const auto* data = static_cast<const uint8_t*>(buffer->GetData());
    EXPECT_EQ(data[79], 0xAB);
    std::vector<uint8_t> zeros(80, 0);
    // A size of 0 means the whole buffer rather than nothing. The pointer fetched before this call
    // must show the new bytes, so the update happens in place.
    buffer->Update(zeros.data(), 0);
    EXPECT_EQ(data[79], 0);
    buffer->ReleaseBuffer();
}

TEST_F(ShaderFixture, BaseMaterialDrawsEveryPartThroughItsInstance)
{
    StartTree();
    auto* material = dynamic_cast<Material*>(tree.materials->CreateResource(Material::ClassKey, "m"));
    ASSERT_NE(material, nullptr);
    auto* instance = dynamic_cast<MaterialInstance*>(material->GetInstance());
    ASSERT_NE(instance, nullptr);
    EXPECT_FLOAT_EQ(instance->GetAlpha(), 1.0f);
    PartRecorder renderable;
    // The second argument is the part number and must arrive at DrawGeometry unchanged. The
    // object's own Render must not be called at all.
    instance->Render(&renderable, 0);
    instance->Render(&renderable, 3);
    EXPECT_EQ(renderable.parts, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(renderable.renders, 0);
    instance->Delete();
}

// --- Shader parameters -----------------------------------------------------------------------------------

TEST(ShaderParamsTest, VariantEnumerationTables)
{
    struct Case
    {
        ShaderVariantSet start;
        uint64_t candidates, required, excluded;
        ShaderVariantSet expected;
    };
    const uint64_t all = ~uint64_t{0};
    // A candidate bit is added on its own even to an empty set, as the fourth row shows. A member
    // that is not zero is combined with it only if it shares a bit with the required mask and none
    // with the excluded one. Candidates build on each other: in the first row bit 0 gives {0, 1},
    // and bit 1 then adds 2 and 3.
    const std::vector<Case> cases = {
        {{0}, 0x3, all, 0, {0, 1, 2, 3}},
        {{0, 2}, 0x1, all, 0x2, {0, 1, 2}},
        {{0}, 0x0, all, 0, {0}},
        {{}, 0x1, all, 0, {1}},
        {{0, 4}, 0x1, 0x4, 0, {0, 1, 4, 5}},
        {{0, 4}, 0x1, 0x2, 0, {0, 1, 4}}, // the bit alone fails the requirement; 0 still takes it
    };
    for (const Case& c : cases)
    {
        ShaderVariantSet set = c.start;
        ShaderParams::EnumerateVariants(set, c.candidates, c.required, c.excluded);
        EXPECT_EQ(set, c.expected);
    }
}

TEST(ShaderParamsTest, FlagsSetAndClearBits)
{
    ShaderFeatureKey key;
    // Bit 40 lies in the upper half of the 64-bit field, so a shift done in 32 bits would lose it.
    SetShaderFlag(true, key, 40);
    EXPECT_TRUE(HasShaderFlag(key, 40));
    EXPECT_EQ(key.materialDefines, uint64_t{1} << 40);
    SetShaderFlag(false, key, 40);
    EXPECT_FALSE(HasShaderFlag(key, 40));
    // The field ends at bit 63, and shifting by 64 is undefined in C++. The index has to be
    // rejected before the shift, which leaves the key as it was.
    SetShaderFlag(true, key, 64); // no such bit
    EXPECT_EQ(key.materialDefines, 0u);
}

TEST(ShaderParamsTest, LightSlotsAreDirtyOnlyWhenSomethingChanged)
{
    RendererFixedFunction block;
    const float colour[3] = {1, 0.5f, 0};
    const float position[3] = {1, 2, 3};
    const float direction[3] = {0, -1, 0};
    ShaderParams::SetLight(colour, 2, block, 1, position, direction, 10, 0.5f);
    EXPECT_TRUE(block.lightSlotSet[2]);
    EXPECT_TRUE(block.lightSlotDirty[2]);
    block.lightSlotDirty[2] = false; // applied by the back end
    // Writing the same light again must not mark the slot, or the back end would send unchanged
    // lights each frame. Changing the range alone from 10 to 11 is enough to mark it.
    ShaderParams::SetLight(colour, 2, block, 1, position, direction, 10, 0.5f);
    EXPECT_FALSE(block.lightSlotDirty[2]);
    ShaderParams::SetLight(colour, 2, block, 1, position, direction, 11, 0.5f);
    EXPECT_TRUE(block.lightSlotDirty[2]);
    EXPECT_FLOAT_EQ(block.lightSlots[2].range, 11);
    block.lightSlotDirty[2] = false;
    // Slot 2 was in use, so clearing it is a change that the back end must apply. Slot 3 was not
    // set before and stays clean.
    ShaderParams::ClearLightsFrom(0, block); // not written this frame
    EXPECT_TRUE(block.lightSlotDirty[2]);
    EXPECT_FALSE(block.lightSlotSet[2]);
    EXPECT_FALSE(block.lightSlotDirty[3]);
}

TEST(ShaderParamsTest, MaterialColoursMarkTheBlockOnlyOnChange)
{
    RendererFixedFunction block;
    const float diffuse[4] = {1, 1, 1, 1};
    // The fourth specular component is the power, which the block keeps in a field of its own.
    const float specular[4] = {0.5f, 0.5f, 0.5f, 16};
    const float ambient[3] = {0.1f, 0.1f, 0.1f};
    ShaderParams::SetMaterialColors(diffuse, specular, block, ambient);
    EXPECT_TRUE(block.materialDirty);
    EXPECT_FLOAT_EQ(block.materialPower, 16);
    block.materialDirty = false;
    ShaderParams::SetMaterialColors(diffuse, specular, block, ambient);
    EXPECT_FALSE(block.materialDirty);
    // Only the red part of the ambient colour differs, and that must be enough to mark the whole
    // block. The flag is cleared by hand above, as the back end would after applying it.
    const float brighter[3] = {0.2f, 0.1f, 0.1f};
    ShaderParams::SetMaterialColors(diffuse, specular, block, brighter);
    EXPECT_TRUE(block.materialDirty);
    EXPECT_FLOAT_EQ(block.materialAmbient[0], 0.2f);
}

} // namespace Keystone::Test
