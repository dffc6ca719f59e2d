#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/ShaderParams.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/ShaderMaterialDX.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"

namespace Keystone::Test
{

namespace
{

using DX9::ShaderDX;

// A 4 x 1 texture: two red texels, then two blue ones, sampled without filtering.
struct StripeTexture : BaseTexture
{
    std::unique_ptr<Gfx::Texture> texture;
    DeviceTextureRecord record;

    explicit StripeTexture(Gfx::Device* device)
    {
        EXPECT_EQ(device->CreateTexture(4, 1, 1, 0, Gfx::Format::A8R8G8B8, texture), Gfx::Result::Ok);
        Gfx::LockedRect locked;
        EXPECT_EQ(texture->LockRect(0, locked, nullptr, 0), Gfx::Result::Ok);
        const uint32_t texels[4] = {0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu};
        std::memcpy(locked.bits, texels, sizeof texels);
        texture->UnlockRect(0);
        record.baseTexture = texture.get();
        m_Width = 4;
        m_Height = 1;
        m_Ready = true;
        SetFilteringLevel(0);
    }
    DeviceTextureRecord* GetDeviceTexture() override { return &record; }
};

struct QuadRenderable : IRenderable
{
    Matrix4 world;
    Vector3 box[8];
    int renders = 0;
    std::vector<int32_t> parts;
    const Matrix4* GetWorldMatrix(Matrix4&) override { return &world; }
    void Render() override { ++renders; }
    void DrawGeometry(int32_t part) override
    {
        parts.push_back(part);
        ImmediateRenderer* im = ImmediateRenderer::Get();
        im->Begin(PRIM_TRIANGLESTRIP);
        im->Color(1, 1, 1, 1);
        im->TexCoord0(0, 0);
        im->Vertex3(16, 16, 0.5f);
        im->TexCoord0(1, 0);
        im->Vertex3(48, 16, 0.5f);
        im->TexCoord0(0, 1);
        im->Vertex3(16, 48, 0.5f);
        im->TexCoord0(1, 1);
        im->Vertex3(48, 48, 0.5f);
        im->End();
    }
    const Vector3* GetBoundingBox() override { return box; }
};

// Where the one entry of a cache image of one shader lies (the layout with translated forms).
struct CachedEntryLayout
{
    std::size_t entryAt = 0; // the entry's length field
    std::size_t codeAt = 0;
    std::size_t codeBytes = 0;
    std::size_t formBytes = 0;

    static uint32_t U32(const std::vector<uint8_t>& image, std::size_t at)
    {
        return uint32_t(image[at]) | (uint32_t(image[at + 1]) << 8) | (uint32_t(image[at + 2]) << 16) |
               (uint32_t(image[at + 3]) << 24);
    }
    static void Put(std::vector<uint8_t>& image, std::size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            image[at + i] = uint8_t(value >> (8 * i));
    }

    explicit CachedEntryLayout(const std::vector<uint8_t>& image)
    {
        EXPECT_EQ(U32(image, 0), DX9::kShaderCacheMagicPrepared);
        const std::size_t nameLength = U32(image, 12);
        entryAt = 8 + 8 + nameLength + 6;
        codeAt = entryAt + 4 + 20;
        codeBytes = U32(image, codeAt - 4);
        formBytes = U32(image, entryAt) - 20 - codeBytes;
        EXPECT_EQ(codeAt + codeBytes + formBytes, image.size());
    }

    // The same image with the entry's form left empty (every length field shortened with it).
    std::vector<uint8_t> WithoutForm(std::vector<uint8_t> image) const
    {
        image.resize(image.size() - formBytes);
        for (std::size_t at : {std::size_t(8), std::size_t(entryAt - 4), entryAt})
            Put(image, at, U32(image, at) - uint32_t(formBytes));
        return image;
    }

    // The image in the older layout without forms (magic 0xABCDEF01, no code length).
    std::vector<uint8_t> OldLayout(std::vector<uint8_t> image) const
    {
        image = WithoutForm(image);
        image.erase(image.begin() + std::ptrdiff_t(codeAt - 4), image.begin() + std::ptrdiff_t(codeAt));
        Put(image, 0, DX9::kShaderCacheMagic);
        for (std::size_t at : {std::size_t(8), std::size_t(entryAt - 4), entryAt})
            Put(image, at, U32(image, at) - 4);
        return image;
    }
};

// A clock that advances a fixed step each time it is read (the main-thread queue's budget).
struct BudgetStepClock
{
    int64_t now = 0;
    int64_t step = 0;
    static int64_t Read(void* context)
    {
        auto* self = static_cast<BudgetStepClock*>(context);
        self->now += self->step;
        return self->now;
    }
    Timer::Clock Get() { return {&BudgetStepClock::Read, this, 1000000}; }
};

class ShaderDXFixture : public ::testing::Test
{
protected:
    ShaderTree tree;
    LogCapture log;
    DX9::RendererDX* renderer = nullptr;
    QuadRenderable quad;
    // A clock a case may give the main-thread queue: a member, as the queue reads it until the
    // tree stops in TearDown.
    BudgetStepClock budgetClock;

    void Start(bool withJobs = false)
    {
        tree.Start(::testing::UnitTest::GetInstance()->current_test_info()->name(), true, withJobs);
        tree.InitAll();
        renderer = tree.renderer;
        ASSERT_NE(renderer, nullptr);
        ASSERT_TRUE(renderer->IsDeviceReady());
        ASSERT_GE(renderer->GetCaps()->GetEffectiveShaderModel(), 3);
    }
    void TearDown() override { tree.Stop(); }

    ShaderDX* Builtin(const char* name)
    {
        return dynamic_cast<ShaderDX*>(tree.shaders->FindResource(name));
    }

    // The cache image of one built variant of the shader (no feature set), in its table key.
    std::vector<uint8_t> OneVariantCache(ShaderDX* shader, const ShaderVariantKey& key)
    {
        shader->RequestVariant(ShaderFeatureKey{}, GetBasicMaterialPixelDefineNames(), &key);
        renderer->ProcessMainThreadCalls(true);
        int32_t entries = 0;
        std::vector<uint8_t> image = DX9::BuildShaderCache({shader}, 0, &entries);
        EXPECT_EQ(entries, 1);
        return image;
    }

    // Starts a frame in screen space on black.
    void Frame()
    {
        renderer->SetClearColor(0xFF000000u);
        renderer->Update();
        renderer->SetScreenSpace2D(true);
    }
};

} // namespace

TEST_F(ShaderDXFixture, BuiltinShadersExistWithTheirStages)
{
    Start();
    struct Case
    {
        const char* name;
        int32_t type;
    };
    for (const Case& c : {Case{"internal/basicVS", 0}, Case{"internal/basicPS", 1}, Case{"internal/blinnVS", 0},
                          Case{"internal/blinnPS", 1}, Case{"dummyVS", 0}})
    {
        ShaderDX* shader = Builtin(c.name);
        ASSERT_NE(shader, nullptr) << c.name;
        EXPECT_EQ(shader->GetType(), c.type) << c.name;
        ASSERT_NE(shader->GetSourceText(), nullptr) << c.name;
        EXPECT_NE(std::strstr(shader->GetSourceText(), "struct VertexInput"), nullptr) << c.name;
    }
    EXPECT_STREQ(tree.shaders->GetDescription(), "ShaderManagerDX");
    EXPECT_STREQ(Builtin("internal/basicVS")->GetDescription(), "ShaderDX");
}

TEST_F(ShaderDXFixture, BasicPassDrawsATexturedQuadOnceTheVariantIsBuilt)
{
    Start();
    StripeTexture texture(renderer->GetDevice());
    Frame();
    renderer->SetTexture(0, &texture);
    tree.shaders->SetupBasicPass(true, false, false);
    quad.DrawGeometry(0); // skipped: the variants are compiled, their builds wait for the main thread
    EXPECT_FALSE(renderer->IsDrawValid());
    renderer->ProcessMainThreadCalls(true);
    quad.DrawGeometry(0);
    EXPECT_TRUE(renderer->IsDrawValid());
    const auto pixels = ReadBackBuffer(renderer, "shader-basic-pass-textured-quad");
    auto at = [&](uint32_t x, uint32_t y) { return pixels[y * 64 + x]; };
    EXPECT_EQ(at(20, 30), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(44, 30), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(at(10, 30), (Rgba{0, 0, 0, 255}));
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
    // The basic constants went to c44-c45.
    const float* uv = renderer->GetConstantCache(kStageVertex, 44);
    const float* colour = renderer->GetConstantCache(kStageVertex, 45);
    EXPECT_EQ((std::vector<float>(uv, uv + 4)), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ((std::vector<float>(colour, colour + 4)), (std::vector<float>{1, 1, 1, 1}));
}

TEST_F(ShaderDXFixture, WorkersCompileWhileTheDeviceThreadDraws)
{
    Start(true);
    StripeTexture texture(renderer->GetDevice());
    int frames = 0;
    bool drawn = false;
    while (!drawn && frames < 100000)
    {
        Frame();
        renderer->SetTexture(0, &texture);
        tree.shaders->SetupBasicPass(true, false, false);
        quad.DrawGeometry(0);
        drawn = renderer->IsDrawValid();
        ++frames;
        std::this_thread::yield();
    }
    ASSERT_TRUE(drawn);
    const auto pixels = ReadBackBuffer(renderer, "shader-basic-pass-from-workers");
    EXPECT_EQ(pixels[30 * 64 + 20], (Rgba{255, 0, 0, 255}));
}

TEST_F(ShaderDXFixture, EveryBuiltinVariantTheMaterialsRequestCompilesAndLinks)
{
    Start();
    const uint16_t immediate = VertexFormats::GetVertexTypeFlags(4);
    const char* const* basicVS = GetBasicMaterialVertexDefineNames();
    const char* const* basicPS = GetBasicMaterialPixelDefineNames();
    const char* const* blinnVS = GetBlinnMaterialVertexDefineNames();
    const char* const* blinnPS = GetBlinnMaterialPixelDefineNames();
    struct Pair
    {
        const char* vs;
        const char* ps;
        const char* const* vsNames;
        const char* const* psNames;
        uint64_t vsFlags;
        uint64_t psFlags;
    };
    std::vector<Pair> pairs;
    for (uint64_t ps = 0; ps < 16; ++ps)
        for (uint64_t vs = 0; vs < 2; ++vs)
            pairs.push_back({"internal/basicVS", "internal/basicPS", basicVS, basicPS, vs, ps});
    const uint64_t maps = (1u << 13) | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17) | (1u << 19);
    const uint64_t blinnCases[][2] = {
        {1u << 12, 1u << 12},                                       // unlit
        {1u << 12, (1u << 12) | (1u << 13) | (1u << 20)},           // unlit, albedo, alpha test (shadow pass)
        {1u << 0, 1u << 0},                                         // one directional light
        {1u << 1, (1u << 1) | (1u << 21) | (1u << 22)},             // one point light, both fogs
        {1u << 2, 1u << 2},                                         // one spot light
        {(1u << 0) | (1u << 3) | (1u << 6) | (1u << 9), (1u << 0) | (1u << 3) | (1u << 6) | (1u << 9)},
        {(1u << 0) | (1u << 4) | (1u << 8) | (1u << 10) | (1u << 13), (1u << 0) | (1u << 4) | (1u << 8) | (1u << 10) | maps},
        {1u << 0, (1u << 0) | (1u << 13) | (1u << 17) | (1u << 18)}, // cube environment map
    };
    for (const auto& c : blinnCases)
        pairs.push_back({"internal/blinnVS", "internal/blinnPS", blinnVS, blinnPS, c[0], c[1]});
    StripeTexture texture(renderer->GetDevice());
    for (const Pair& pair : pairs)
    {
        ShaderDX* vs = Builtin(pair.vs);
        ShaderDX* ps = Builtin(pair.ps);
        for (uint8_t colorWrite : {uint8_t(1), uint8_t(2)})
        {
            Frame();
            renderer->SetColorWrite(colorWrite);
            renderer->SetTexture(0, &texture);
            ShaderFeatureKey vsKey;
            vsKey.materialDefines = pair.vsFlags;
            ShaderFeatureKey psKey;
            psKey.materialDefines = pair.psFlags;
            vs->Bind(vsKey, pair.vsNames);
            ps->Bind(psKey, pair.psNames);
            quad.DrawGeometry(0);
            renderer->ProcessMainThreadCalls(true);
            quad.DrawGeometry(0); // links the pair
            EXPECT_TRUE(renderer->IsDrawValid()) << pair.vs << " " << pair.vsFlags << " / " << pair.psFlags;
            ShaderFeatureKey drawnVS = vsKey;
            drawnVS.vertexElements = immediate;
            drawnVS.renderFlags = colorWrite == 2 ? 4 : 0;
            ShaderFeatureKey drawnPS = psKey;
            drawnPS.renderFlags = drawnVS.renderFlags;
            const ShaderVariantKey current = tree.shaders->GetCurrentVariantKey();
            EXPECT_TRUE(vs->HasVariantObject(current, drawnVS)) << pair.vs << " " << pair.vsFlags;
            EXPECT_TRUE(ps->HasVariantObject(current, drawnPS)) << pair.ps << " " << pair.psFlags;
        }
    }
    renderer->SetColorWrite(1);
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

TEST_F(ShaderDXFixture, ModelTwoVariantsOfTheBuiltinsCompile)
{
    Start();
    const ShaderVariantKey sm2{2, 2};
    ShaderFeatureKey key;
    key.vertexElements = VertexFormats::GetVertexTypeFlags(4);
    const char* const blinnVS[] = {"LIGHT0_DIRECTIONAL", nullptr};
    key.materialDefines = 1;
    for (const char* name : {"internal/basicVS", "internal/basicPS", "internal/blinnVS", "internal/blinnPS"})
    {
        ShaderDX* shader = Builtin(name);
        shader->RequestVariant(key, blinnVS, &sm2);
        renderer->ProcessMainThreadCalls(true);
        EXPECT_TRUE(shader->HasVariantObject(sm2, key)) << name;
    }
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

TEST_F(ShaderDXFixture, WarningsOnlyCompileLogsOneWarningAndBuilds)
{
    Start();
    auto* shader = dynamic_cast<ShaderDX*>(tree.shaders->CreateResource(Shader::ClassKey, "warned"));
    ASSERT_NE(shader, nullptr);
    shader->SetType(Shader::SHADER_PIXEL);
    // The compiler's preprocessor warns about an extension it does not know, and compiles on.
    shader->SetSource("float4 main() : COLOR\n{\n    return float4(1, 0, 0, 1);\n}\n#extension GL_unknown_feature : warn\n");
    const ShaderVariantKey key{3, 2};
    int warnings = 0;
    {
        const LogLevel previous = GetLogThreshold();
        SetLogThreshold(kLogWarning);
        shader->GetVariant(nullptr, &key, ShaderFeatureKey{});
        renderer->ProcessMainThreadCalls(true);
        SetLogThreshold(previous);
    }
    warnings = log.Count("Keystone::DX9::ShaderDX::Compile(491)->Warning: 'warned'(5): warning");
    EXPECT_EQ(warnings, 1) << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(shader->HasVariantObject(key, ShaderFeatureKey{}));
}

TEST_F(ShaderDXFixture, RefreshWhileABuildIsPendingIsRefused)
{
    Start();
    tree.WriteBaseFile("shaders/file.cgfx", "float4 main() : COLOR\n{\n    return float4(0, 1, 0, 1);\n}\n");
    auto* shader = dynamic_cast<ShaderDX*>(tree.shaders->CreateResource(Shader::ClassKey, "file"));
    ASSERT_NE(shader, nullptr);
    shader->SetType(Shader::SHADER_PIXEL);
    Scriptable::SetAttribute(SValue::FromString("file"), shader, "File", 0);
    const ShaderVariantKey key{3, 2};
    shader->GetVariant(nullptr, &key, ShaderFeatureKey{}); // compiled; its build waits for the main thread
    ASSERT_EQ(shader->GetPendingJobs(), 1);
    shader->Refresh();
    EXPECT_TRUE(log.Contains("File is beign used, cannot refresh it now"));
    EXPECT_EQ(shader->GetVariantCount(key), 1u);
    renderer->ProcessMainThreadCalls(true);
    EXPECT_TRUE(shader->HasVariantObject(key, ShaderFeatureKey{}));
    shader->Refresh();
    EXPECT_EQ(shader->GetVariantCount(key), 0u);
    EXPECT_EQ(shader->GetSourceText(), nullptr);
}

// Quitting must not wait for every variant play asked for: once the tree is going down a
// compilation still queued is dropped, and the variant is released unbuilt.
TEST_F(ShaderDXFixture, VariantsAskedForWhileTheTreeGoesDownAreReleasedUnbuilt)
{
    Start();
    tree.WriteBaseFile("shaders/late.cgfx", "float4 main() : COLOR\n{\n    return float4(0, 1, 0, 1);\n}\n");
    auto* shader = dynamic_cast<ShaderDX*>(tree.shaders->CreateResource(Shader::ClassKey, "late"));
    ASSERT_NE(shader, nullptr);
    shader->SetType(Shader::SHADER_PIXEL);
    Scriptable::SetAttribute(SValue::FromString("late"), shader, "File", 0);
    tree.shaders->StopCompiling();
    const ShaderVariantKey key{3, 2};
    shader->GetVariant(nullptr, &key, ShaderFeatureKey{});
    EXPECT_EQ(shader->GetPendingJobs(), 0);
    renderer->ProcessMainThreadCalls(true);
    EXPECT_FALSE(shader->IsVariantReady(key, ShaderFeatureKey{}));
    EXPECT_FALSE(shader->HasVariantObject(key, ShaderFeatureKey{}));
}

TEST_F(ShaderDXFixture, CacheRoundTripBuildsVariantsWithoutCompiling)
{
    Start();
    ShaderDX* basic = Builtin("internal/basicPS");
    const ShaderVariantKey key = tree.shaders->GetCurrentVariantKey();
    for (uint64_t flags = 0; flags < 4; ++flags)
    {
        ShaderFeatureKey feature;
        feature.materialDefines = flags;
        basic->RequestVariant(feature, GetBasicMaterialPixelDefineNames(), &key);
    }
    renderer->ProcessMainThreadCalls(true);
    // Written to the base folder, whatever the working folder.
    const std::filesystem::path written = tree.folder / "base" / "shadercache_tmp.bin";
    tree.shaders->SaveShaderCache();
    ASSERT_TRUE(std::filesystem::exists(written));
    EXPECT_EQ(tree.shaders->GetSavedShaderCount(), 4); // shaders without variants write no record
    const std::filesystem::path base = tree.folder / "base" / "shadercache.bin";
    std::filesystem::copy_file(written, base, std::filesystem::copy_options::overwrite_existing);
    basic->ReleaseVariants();
    // Read back: builds queued for the main thread, nothing compiled.
    const LogLevel previous = GetLogThreshold();
    SetLogThreshold(kLogDebug);
    log.Clear();
    EXPECT_EQ(tree.shaders->LoadShaderCache(), 4);
    EXPECT_TRUE(log.Contains("Loaded 4 precompiled shaders"));
    renderer->ProcessMainThreadCalls(true);
    SetLogThreshold(previous);
    EXPECT_FALSE(log.Contains("Compiling")) << ::testing::PrintToString(log.Lines());
    for (uint64_t flags = 0; flags < 4; ++flags)
    {
        ShaderFeatureKey feature;
        feature.materialDefines = flags;
        EXPECT_TRUE(basic->HasVariantObject(key, feature)) << flags;
    }
    // Saving what was loaded writes the file and logs nothing; one variant more is reported.
    SetLogThreshold(kLogInfo);
    log.Clear();
    tree.shaders->SaveShaderCache();
    EXPECT_FALSE(log.Contains("Saved")) << ::testing::PrintToString(log.Lines());
    ShaderFeatureKey fifth;
    fifth.materialDefines = 4;
    basic->RequestVariant(fifth, GetBasicMaterialPixelDefineNames(), &key);
    renderer->ProcessMainThreadCalls(true);
    tree.shaders->SaveShaderCache();
    SetLogThreshold(previous);
    EXPECT_TRUE(log.Contains("Info: Saved 5 precompiled shaders"))
        << ::testing::PrintToString(log.Lines());
}

TEST_F(ShaderDXFixture, WithoutAShippedCacheTheOneTheLastRunWroteIsRead)
{
    Start();
    ShaderDX* basic = Builtin("internal/basicPS");
    const ShaderVariantKey key = tree.shaders->GetCurrentVariantKey();
    const auto request = [&](uint64_t count)
    {
        for (uint64_t flags = 0; flags < count; ++flags)
        {
            ShaderFeatureKey feature;
            feature.materialDefines = flags;
            basic->RequestVariant(feature, GetBasicMaterialPixelDefineNames(), &key);
        }
        renderer->ProcessMainThreadCalls(true);
    };
    request(3);
    tree.shaders->SaveShaderCache();
    const std::filesystem::path base = tree.folder / "base";
    ASSERT_TRUE(std::filesystem::exists(base / "shadercache_tmp.bin"));
    for (const auto& entry : std::filesystem::directory_iterator(base)) // no partial file left
        EXPECT_EQ(entry.path().filename().string().find("shadercache_tmp.bin.part"), std::string::npos)
            << entry.path();
    EXPECT_FALSE(std::filesystem::exists(base / "shadercache.bin")); // never written by the engine
    basic->ReleaseVariants();

    // No shipped cache: the last run's is read and nothing is compiled again.
    const LogLevel previous = GetLogThreshold();
    SetLogThreshold(kLogDebug);
    log.Clear();
    EXPECT_EQ(tree.shaders->LoadShaderCache(), 3);
    renderer->ProcessMainThreadCalls(true);
    EXPECT_FALSE(log.Contains("Compiling")) << ::testing::PrintToString(log.Lines());
    SetLogThreshold(previous);

    // A shipped cache wins over it, even when it holds less.
    basic->ReleaseVariants();
    request(1);
    int32_t entries = 0;
    const std::vector<uint8_t> shipped =
        DX9::BuildShaderCache({basic}, uint32_t(renderer->GetShaderCacheVersion()), &entries);
    ASSERT_EQ(entries, 1);
    std::ofstream(base / "shadercache.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(shipped.data()), std::streamsize(shipped.size()));
    FileSystem::Get()->Rescan();
    basic->ReleaseVariants();
    EXPECT_EQ(tree.shaders->LoadShaderCache(), 1);
    renderer->ProcessMainThreadCalls(true);

    // An empty shipped cache counts as none.
    std::ofstream(base / "shadercache.bin", std::ios::binary | std::ios::trunc).flush();
    basic->ReleaseVariants();
    EXPECT_EQ(tree.shaders->LoadShaderCache(), 3);
    renderer->ProcessMainThreadCalls(true);
}

TEST_F(ShaderDXFixture, DamagedCachedCodeCompilesOnFirstUse)
{
    Start();
    ShaderDX* basic = Builtin("internal/basicPS");
    const ShaderVariantKey key = tree.shaders->GetCurrentVariantKey();
    std::vector<uint8_t> image = OneVariantCache(basic, key);
    // Without its translated form the code is all there is: it is refused.
    const CachedEntryLayout entry(image);
    image = entry.WithoutForm(image);
    for (std::size_t i = entry.codeAt + entry.codeBytes - 64; i < entry.codeAt + entry.codeBytes; ++i)
        image[i] ^= 0x5A; // the tail of the code
    basic->ReleaseVariants();
    EXPECT_EQ(DX9::ReadShaderCache(image.data(), image.size(), 0, [&](std::string_view) { return basic; }), 1);
    renderer->ProcessMainThreadCalls(true);
    EXPECT_EQ(basic->GetVariantCount(key), 0u); // the device refused it: forgotten, not failed
    basic->RequestVariant(ShaderFeatureKey{}, GetBasicMaterialPixelDefineNames(), &key);
    renderer->ProcessMainThreadCalls(true);
    EXPECT_TRUE(basic->HasVariantObject(key, ShaderFeatureKey{}));
}

TEST_F(ShaderDXFixture, AVariantReleasedAfterItWasDrawnIsCompiledAgainBeforeItIsDrawnAgain)
{
    Start();
    ShaderDX* basic = Builtin("internal/basicPS");
    const char* const* names = GetBasicMaterialPixelDefineNames();
    const ShaderFeatureKey key{};
    EXPECT_EQ(basic->GetDeviceShader(key, names), nullptr); // compiled, its build waits for the main thread
    renderer->ProcessMainThreadCalls(true);
    void* built = basic->GetDeviceShader(key, names);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(basic->GetDeviceShader(key, names), built);
    // Released (a refresh, a lost device): the shader drawn a moment ago is gone with its variant.
    basic->ReleaseVariants();
    EXPECT_EQ(basic->GetDeviceShader(key, names), nullptr);
    renderer->ProcessMainThreadCalls(true);
    EXPECT_NE(basic->GetDeviceShader(key, names), nullptr);
    EXPECT_TRUE(basic->IsVariantReady(tree.shaders->GetCurrentVariantKey(), key));
}

// A draw that meets a variant not built yet has it built before the many listed ahead of need
// (their builds wait for the main thread, a few a frame): what the next frame draws does not
// wait for the whole list.
TEST_F(ShaderDXFixture, ADrawsVariantIsBuiltBeforeTheVariantsListedAheadOfNeed)
{
    Start();
    ShaderDX* basic = Builtin("internal/basicPS");
    ASSERT_NE(basic, nullptr);
    const char* const* names = GetBasicMaterialPixelDefineNames();
    const ShaderVariantKey table = tree.shaders->GetCurrentVariantKey();
    // Listed ahead of need: every feature mask but the one drawn.
    std::vector<ShaderFeatureKey> listed;
    for (uint64_t mask = 1; mask < 8; ++mask)
    {
        ShaderFeatureKey key;
        key.materialDefines = mask;
        listed.push_back(key);
        EXPECT_TRUE(basic->RequestVariant(key, names, &table));
    }
    // One call of the main-thread queue a pass from here.
    budgetClock.step = 1000000;
    renderer->GetMainThreadQueue().SetClock(budgetClock.Get());

    const ShaderFeatureKey drawn{};
    EXPECT_EQ(basic->GetDeviceShader(drawn, names), nullptr);
    renderer->ProcessMainThreadCalls(false);
    EXPECT_TRUE(basic->IsVariantReady(table, drawn)) << "the drawn variant waited behind the list";
    std::size_t builtAhead = 0;
    for (const ShaderFeatureKey& key : listed)
        builtAhead += basic->IsVariantReady(table, key) ? 1 : 0;
    EXPECT_EQ(builtAhead, 0u);
    EXPECT_NE(basic->GetDeviceShader(drawn, names), nullptr);
}

TEST_F(ShaderDXFixture, ShaderMaterialUploadsConstantsBindsTexturesAndDrawsThePart)
{
    Start();
    auto* material = dynamic_cast<DX9::ShaderMaterialDX*>(tree.materials->CreateResource("ShaderMaterial", "sm"));
    ASSERT_NE(material, nullptr);
    Scriptable::SetAttribute(SValue::FromObject(Builtin("internal/basicVS")), material, "VertexShader", 0);
    Scriptable::SetAttribute(SValue::FromVector4({0.25f, 0.5f, 0.75f, 1}), material, "Constants", 2);
    auto* instance = dynamic_cast<MaterialInstance*>(material->GetInstance());
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(material->onLoad());
    Frame();
    instance->Render(&quad, 5);
    EXPECT_TRUE(quad.parts.empty()); // no pixel shader: nothing drawn, nothing logged
    Scriptable::SetAttribute(SValue::FromObject(Builtin("internal/basicPS")), material, "PixelShader", 0);
    ASSERT_NE(material->GetPixelShader(), nullptr);
    instance->Render(&quad, 5);
    EXPECT_EQ(quad.parts, (std::vector<int32_t>{5}));
    EXPECT_EQ(quad.renders, 0);
    const float* c18 = renderer->GetConstantCache(kStagePixel, 18);
    EXPECT_EQ((std::vector<float>(c18, c18 + 4)), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
    ASSERT_NE(material->GetConstantBuffer(), nullptr);
    EXPECT_EQ(material->GetConstantBuffer()->GetByteSize(), 128u);
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
    instance->Delete();
    material->onUnload();
}


// A start from the cache: each variant's device shader is made from the translated form kept
// beside its code, with nothing compiled or translated, and draws the picture the compiled
// variants drew.
TEST_F(ShaderDXFixture, CachedFormsBuildWithoutTranslatingAndDrawTheSamePicture)
{
    Start();
    StripeTexture texture(renderer->GetDevice());
    const auto draw = [&](const char* picture)
    {
        Frame();
        renderer->SetTexture(0, &texture);
        tree.shaders->SetupBasicPass(true, false, false);
        quad.DrawGeometry(0);
        EXPECT_TRUE(renderer->IsDrawValid());
        return ReadBackBuffer(renderer, picture);
    };
    Frame();
    renderer->SetTexture(0, &texture);
    tree.shaders->SetupBasicPass(true, false, false);
    quad.DrawGeometry(0);
    renderer->ProcessMainThreadCalls(true);
    const auto compiled = draw("shader-cache-compiled");
    ShaderDX* vertex = Builtin("internal/basicVS");
    ShaderDX* pixel = Builtin("internal/basicPS");
    int32_t entries = 0;
    std::vector<uint8_t> image = DX9::BuildShaderCache({vertex, pixel}, 0, &entries);
    ASSERT_EQ(entries, 2);
    vertex->ReleaseVariants();
    pixel->ReleaseVariants();
    const LogLevel previous = GetLogThreshold();
    SetLogThreshold(kLogDebug);
    log.Clear();
    const auto find = [&](std::string_view name) { return name == vertex->GetName().c_str() ? vertex : pixel; };
    EXPECT_EQ(DX9::ReadShaderCache(image.data(), image.size(), 0, find), 2);
    renderer->ProcessMainThreadCalls(true);
    SetLogThreshold(previous);
    EXPECT_FALSE(log.Contains("Compiling")) << ::testing::PrintToString(log.Lines());
    EXPECT_FALSE(log.Contains("Warning")) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(draw("shader-cache-from-forms"), compiled);
}

// The form is trusted only as far as it reads: code whose form is gone still builds (translated
// again), a damaged form is logged and translated again from the code, the older layout without
// forms is read, and a form whose code is damaged still builds: the device takes the form.
TEST_F(ShaderDXFixture, CachedFormsFallBackToTheCodeWhenTheyCannotBeRead)
{
    Start();
    ShaderDX* basic = Builtin("internal/basicPS");
    const ShaderVariantKey key = tree.shaders->GetCurrentVariantKey();
    const std::vector<uint8_t> image = OneVariantCache(basic, key);
    const CachedEntryLayout entry(image);
    ASSERT_GT(entry.formBytes, 64u);
    ASSERT_GT(entry.codeBytes, 64u);
    std::vector<uint8_t> formDamaged = image;
    formDamaged[entry.codeAt + entry.codeBytes + 5] ^= 0x5A; // the form's version
    std::vector<uint8_t> formCut = image;
    formCut[entry.codeAt + entry.codeBytes + 12] = 0x7F; // the GLSL's length, beyond the entry
    std::vector<uint8_t> codeDamaged = image;
    for (std::size_t i = entry.codeAt + entry.codeBytes - 64; i < entry.codeAt + entry.codeBytes; ++i)
        codeDamaged[i] ^= 0x5A;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> image;
        const char* logged;
    };
    const Case cases[] = {
        {"whole", image, nullptr},
        {"no form", entry.WithoutForm(image), nullptr},
        {"older layout", entry.OldLayout(image), nullptr},
        {"form of another version", formDamaged, "translated form unreadable (made by another version"},
        {"form cut short", formCut, "translated form unreadable (the GLSL too long"},
        {"code damaged", codeDamaged, nullptr},
    };
    for (const Case& c : cases)
    {
        basic->ReleaseVariants();
        log.Clear();
        EXPECT_EQ(DX9::ReadShaderCache(c.image.data(), c.image.size(), 0, [&](std::string_view) { return basic; }),
                  1)
            << c.what;
        renderer->ProcessMainThreadCalls(true);
        EXPECT_TRUE(basic->HasVariantObject(key, ShaderFeatureKey{})) << c.what;
        if (c.logged != nullptr)
            EXPECT_TRUE(log.Contains(c.logged)) << c.what << ": " << ::testing::PrintToString(log.Lines());
        else
            EXPECT_FALSE(log.Contains("Warning")) << c.what << ": " << ::testing::PrintToString(log.Lines());
        EXPECT_FALSE(basic->RequestVariant(ShaderFeatureKey{}, GetBasicMaterialPixelDefineNames(), &key)) << c.what;
    }
}

} // namespace Keystone::Test
