/*
 * Checks the particle resources and above all the shader particles, whose motion is worked out in
 * the vertex shader from constants and a fixed buffer of quads. The recording renderer keeps the
 * uploads, bound shaders and draws, so a test sets attributes on a system, renders its instance
 * and compares what arrived. LoadedSystem() supplies the loaded pair that most of this needs,
 * since an unloaded system has neither shaders nor constants. The particle manager owns the index
 * and vertex buffers that the systems share. The last fixture goes the whole way from a resource
 * file and a scene file to the draw.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/Random.h"
#include "engine/particles/Particle.h"
#include "engine/particles/ParticleManager.h"
#include "engine/particles/ShaderParticle.h"
#include "engine/particles/dx9/ShaderParticleDX.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "tests/engine/scene/SceneTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{
namespace
{

using DX9::ShaderParticleDX;
using DX9::ShaderParticleInstanceDX;

// Records the constant uploads, the shaders and the indexed draws of the particle draw.
class ParticleRecordingRenderer : public Renderer
{
    KS_PLUGIN_CLASS(ParticleRecordingRenderer, "Renderer")

public:
    // Comparable as a whole, so a list of draws can be checked against the expected list in one
    // step.
    struct Draw
    {
        uint32_t indexCount;
        uint32_t startIndex;
        int32_t baseVertex;
        bool operator==(const Draw&) const = default;
    };
    struct Upload
    {
        int32_t stage;
        int32_t reg;
        std::vector<float> data;
    };
    struct BoundShader
    {
        int32_t stage;
        uint64_t flags;
        // Keeps the caller's pointer and not a copy of the names, so the table must outlive the
        // checks.
        const char* const* names;
    };

    void SetShaderConstants(int32_t stage, int32_t reg, const void* data, uint32_t bytes) override
    {
        const auto* floats = static_cast<const float*>(data);
        // The size arrives in bytes and the log holds floats, hence the division by 4. The values
        // are copied, because the caller may fill the same memory again for its next upload.
        uploads.push_back({stage, reg, std::vector<float>(floats, floats + bytes / 4)});
    }
    // The stream isn't recorded; the buffer bound last is the one a test sees.
    void SetVertexBuffer(RenderBuffer* buffer, uint32_t stream) override { vertexBuffer = buffer; }
    void SetIndexBuffer(RenderBuffer* buffer) override { indexBuffer = buffer; }
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override
    {
        draws.push_back({indexCount, startIndex, baseVertex});
    }
    void SetShader(int32_t stage, IShader*, const uint64_t* flags, const char* const* names) override
    {
        // A shader bound without flags is logged with 0, so a test can't tell a null pointer from
        // an empty set.
        shaders.push_back({stage, flags != nullptr ? *flags : 0, names});
    }

    std::vector<Upload> uploads;
    std::vector<Draw> draws;
    std::vector<BoundShader> shaders;
    RenderBuffer* vertexBuffer = nullptr;
    RenderBuffer* indexBuffer = nullptr;
};

// Binds the shader's stage and flags to the renderer as the device shader would.
class StageShader : public Shader
{
    KS_PLUGIN_CLASS(StageShader, "Shader")
    KS_PROTOTYPE(StageShader)

public:
    // Sends the bind on to SetShader(), which is how the recording renderer learns of it. The
    // flags go as an address inside the key, and the renderer reads the value during the call.
    // With no renderer the bind still reports success.
    bool Bind(const ShaderFeatureKey& key, const char* const* names) override
    {
        if (Renderer* renderer = Renderer::Get())
            renderer->SetShader(m_Type == SHADER_VERTEX ? kStageVertex : kStagePixel, this, &key.materialDefines,
                                names);
        return true;
    }
};

// The shader manager as a lifecycle plugin, so that its shaders go at shutdown as the device
// back end's do.
class LifecycleShaderManager : public ShaderManager
{
    KS_PLUGIN_CLASS(LifecycleShaderManager, "ShaderManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
};

// Builds the smallest tree in which a shader-particle system can load and draw: renderer, constant
// buffer, particle manager and shader manager. The particle and shader classes are hung under
// their managers before the tree starts.
class ParticleTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        // Fixes the random numbers stored in the shared vertex buffer, so the comparison of two
        // quads gives the same result on each run.
        SeedRandom(1);
        renderer = tree.Create<ParticleRecordingRenderer>();
        tree.Create<ShaderConstantBuffer>();
        particles = tree.Create<ParticleManager>();
        CreatePlugin<ShaderParticleDX>(particles);
        CreatePlugin<ShaderParticleInstanceDX>(particles);
        CreatePlugin<StageShader>(tree.Create<LifecycleShaderManager>());
        tree.Start();
    }

    void TearDown() override
    {
        tree.Stop();
        PluginTreeFixture::TearDown();
    }

    // Makes an unloaded resource through the manager, as the engine does by class key. The result
    // is null if the key yields a class other than T.
    template <class T>
    T* Make(const char* classKey)
    {
        return dynamic_cast<T*>(particles->CreateResource(classKey, "System"));
    }

    // A loaded shader-particle system with a loaded instance.
    std::pair<ShaderParticleDX*, ShaderParticleInstanceDX*> LoadedSystem()
    {
        auto* system = Make<ShaderParticleDX>(ShaderParticle::ClassKey);
        EXPECT_NE(system, nullptr);
        EXPECT_TRUE(system->onLoad());
        auto* instance = dynamic_cast<ShaderParticleInstanceDX*>(system->GetInstance());
        EXPECT_NE(instance, nullptr);
        instance->onLoad();
        return {system, instance};
    }

    ParticleRecordingRenderer* renderer = nullptr;
    ParticleManager* particles = nullptr;
    LogCapture log;
};

TEST_F(ParticleTest, TheFamiliesDeclareTheirClassesAndDescriptions)
{
    const std::pair<const char*, const char*> expected[] = {
        {"Particle", "ParticleBase"},
        {"ParticleInstance", "ParticleInstanceBase"},
        {"ShaderParticle", "ShaderParticleDX"},
        {"ShaderParticleInstance", "ShaderParticleInstanceDX"},
    };
    // The key is what the rest of the engine asks for, and the description tells which
    // implementation answers. For the shader particles the neutral key must lead to the DX class.
    for (const auto& [key, description] : expected)
    {
        PluginNode* node = Plugins::Get(key);
        ASSERT_NE(node, nullptr) << key;
        EXPECT_STREQ(node->GetDescription(), description) << key;
        bool underTheManager = false;
        // Being known by key isn't enough: the node must also be a child of the manager, so the
        // children are searched for that very node.
        for (const auto& [childKey, child] : particles->GetChildren())
            underTheManager = underTheManager || child == node;
        EXPECT_TRUE(underTheManager) << key;
    }
    EXPECT_STREQ(particles->GetDescription(), "ParticleManagerBase");
    EXPECT_STREQ(particles->GetSectionName(), "ParticleSystem");
    EXPECT_EQ(particles->GetPluginKind(), kPluginKindLifecycle);
    EXPECT_EQ(ParticleManager::Get(), particles);
}

// The upper limit follows from the shared vertex buffer, 524288 vertices at four per particle,
// which is 131072. Negative numbers become 0. No reload is needed, because the count just decides
// how much of that buffer is drawn.
TEST_F(ParticleTest, NumParticlesIsClampedWithoutAReload)
{
    auto [system, instance] = LoadedSystem();
    const std::pair<int32_t, int32_t> cases[] = {{-5, 0}, {0, 0}, {500, 500}, {131072, 131072}, {200000, 131072}};
    for (const auto& [value, stored] : cases)
    {
        system->Set("NumParticles", SValue::FromInt(value));
        EXPECT_EQ(system->GetNumParticles(), stored) << value;
        EXPECT_EQ(system->Get("NumParticles").ToInt(), stored) << value;
    }
    EXPECT_FALSE(system->IsReloadPending());
}

// Unlike NumParticles this number sets the size of an instance's pool, so a change on a loaded
// resource must mark it for a reload. 10000 is cut to 8192, the quads in the shared index buffer,
// and -3 becomes 0.
TEST_F(ParticleTest, MaxParticlesIsClampedAndReloadsTheResource)
{
    auto* particle = Make<Particle>(Particle::ClassKey);
    ASSERT_NE(particle, nullptr);
    ASSERT_TRUE(particle->onLoad());
    particle->Set("MaxParticles", SValue::FromInt(10000));
    EXPECT_EQ(particle->GetMaxParticles(), 8192);
    EXPECT_TRUE(particle->IsReloadPending());
    particle->Set("MaxParticles", SValue::FromInt(-3));
    EXPECT_EQ(particle->GetMaxParticles(), 0);
}

// Resource files may leave attributes out, so a changed default would alter the look of effects
// that rely on it. None of the objects here is loaded, which shows that the defaults are there
// from creation.
TEST_F(ParticleTest, AttributeDefaultsFollowTheTables)
{
    auto* particle = Make<Particle>(Particle::ClassKey);
    ASSERT_NE(particle, nullptr);
    EXPECT_FLOAT_EQ(particle->Get("EmitRate").ToFloat(), 0.5f);
    EXPECT_EQ(particle->Get("OrientationVector").ToVector3(), (Vector3{0, 0, -1}));
    EXPECT_EQ(particle->Get("LifeTime").ToVector2(), (Vector2{1, 1}));
    EXPECT_EQ(particle->Get("Alpha").ToVector2(), (Vector2{1, 1}));
    EXPECT_EQ(particle->Get("LightMask").ToInt(), 1);
    EXPECT_EQ(particle->Get("RenderMask").ToInt(), 1);
    auto* instance = particle->GetInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(instance->Get("Enabled").ToBool());
    EXPECT_EQ(instance->Get("Scale").ToVector3(), (Vector3{1, 1, 1}));

    auto* system = Make<ShaderParticleDX>(ShaderParticle::ClassKey);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->Get("UVScale").ToVector2(), (Vector2{1, 1}));
    EXPECT_EQ(system->Get("StartColor").ToVector4(), (Vector4{1, 1, 1, 1}));
    EXPECT_EQ(system->Get("CreationRange").ToVector3(), (Vector3{}));
    EXPECT_EQ(system->Get("BlendMode").ToInt(), 0);
    EXPECT_FALSE(system->Get("ZWrite").ToBool());
    EXPECT_EQ(dynamic_cast<ShaderParticleInstanceDX*>(system->GetInstance())->GetTime(), 0.0f);
}

TEST_F(ParticleTest, TheConstantBlockFillsRegistersTwentyToTwentyNine)
{
    auto [system, instance] = LoadedSystem();
    ASSERT_NE(system->GetConstants(), nullptr);
    EXPECT_EQ(system->GetConstants()->GetByteSize(), 192u); // 177 rounded up to whole registers
    // The values set for one register differ from each other, so two fields in the wrong order
    // can't pass unnoticed.
    system->Set("UVOffset", SValue::FromVector2({0.1f, 0.2f}));
    system->Set("UVScale", SValue::FromVector2({0.3f, 0.4f}));
    system->Set("Speed", SValue::FromVector3({1, 2, 3}));
    // The second life time is set to 99 as a marker: it must not turn up anywhere in the upload.
    system->Set("LifeTime", SValue::FromVector2({4, 99}));
    system->Set("Acceleration", SValue::FromVector3({5, 6, 7}));
    system->Set("RotSpeed", SValue::FromFloat(8));
    system->Set("CreationRange", SValue::FromVector3({9, 10, 11}));
    system->Set("StartColor", SValue::FromVector4({0.1f, 0.2f, 0.3f, 0.4f}));
    system->Set("EndColor", SValue::FromVector4({0.5f, 0.6f, 0.7f, 0.8f}));
    system->Set("ColorRandom", SValue::FromVector4({0.01f, 0.02f, 0.03f, 0.04f}));
    system->Set("SpeedRandom", SValue::FromVector3({12, 13, 14}));
    system->Set("Size", SValue::FromVector2({15, 16}));
    system->Set("AccelerationRandom", SValue::FromVector3({17, 18, 19}));
    system->Set("RotSpeedRand", SValue::FromFloat(20));
    system->Set("NumParticles", SValue::FromInt(10));
    instance->SetTime(2.5f);
    instance->Render();

    // The whole block goes up in one call from register 20. 192 bytes are 48 floats, or 12
    // registers of four.
    ASSERT_EQ(renderer->uploads.size(), 1u);
    const auto& upload = renderer->uploads[0];
    EXPECT_EQ(upload.stage, kStageVertex);
    EXPECT_EQ(upload.reg, 20);
    ASSERT_EQ(upload.data.size(), 48u);
    const std::vector<float> expected = {
        0.1f, 0.2f, 0.3f, 0.4f,   // c20 UV offset, UV scale
        1, 2, 3, 4,               // c21 speed, life (LifeTime.y is not passed)
        5, 6, 7, 8,               // c22 acceleration, rotation speed
        9, 10, 11, 2.5f,          // c23 creation range, the instance's time
        0.1f, 0.2f, 0.3f, 0.4f,   // c24 start colour
        0.5f, 0.6f, 0.7f, 0.8f,   // c25 end colour
        0.01f, 0.02f, 0.03f, 0.04f, // c26 colour random
        12, 13, 14, 15,           // c27 speed random, start size
        17, 18, 19, 16,           // c28 acceleration random, end size
        20, 0, 0, 0,              // c29 rotation speed random
    };
    // Ten registers of four floats are defined, so 40 values are compared. The other eight are
    // padding whose content isn't promised.
    EXPECT_EQ(std::vector<float>(upload.data.begin(), upload.data.begin() + 40), expected);
}

TEST_F(ParticleTest, TheDrawBindsBothShadersWithTheirFeaturesAndTheSharedBuffers)
{
    auto [system, instance] = LoadedSystem();
    system->Set("NumParticles", SValue::FromInt(300));
    system->Set("BillboardY", SValue::FromBool(true));
    system->Set("BlendMode", SValue::FromInt(kBlendAdd));
    system->Set("ZWrite", SValue::FromBool(true));
    system->Set("AlphaTest", SValue::FromBool(true));
    instance->Render();
    ASSERT_EQ(renderer->shaders.size(), 2u);
    EXPECT_EQ(renderer->shaders[0].stage, kStageVertex);
    // Bit 0 of the flags belongs to the first name in the table, so the value 1 means that
    // BILLBOARD_Y is switched on.
    EXPECT_EQ(renderer->shaders[0].flags, 1u); // billboard-Y
    EXPECT_STREQ(renderer->shaders[0].names[0], "BILLBOARD_Y");
    EXPECT_EQ(renderer->shaders[1].stage, kStagePixel);
    EXPECT_EQ(renderer->shaders[1].flags, 0u); // no texture bound
    EXPECT_STREQ(renderer->shaders[1].names[0], "TEXTURE");
    EXPECT_EQ(renderer->GetState().blendMode, kBlendAdd);
    EXPECT_TRUE(renderer->GetState().depthWrite);
    // Turning on AlphaTest shows up as a comparison function in the render state.
    EXPECT_EQ(renderer->GetState().alphaFunc, CMP_GREATER);
    EXPECT_EQ(renderer->GetState().primitiveType, PRIM_TRIANGLELIST);
    EXPECT_EQ(renderer->GetState().vertexType, 11u);
    EXPECT_EQ(renderer->vertexBuffer, particles->GetShaderParticleVertexBuffer());
    EXPECT_EQ(renderer->indexBuffer, particles->GetQuadIndexBuffer());
    // 300 particles at six indices each make 1800, drawn at once because they fit into the index
    // buffer.
    EXPECT_EQ(renderer->draws, (std::vector<ParticleRecordingRenderer::Draw>{{1800, 0, 0}}));
}

// The index buffer describes 8192 quads, so larger systems are drawn in pieces that reuse the same
// indices with a higher base vertex. 8193 particles give a full draw and one quad from vertex
// 32768, which is 8192 * 4. 20000 give two full draws and 3616 quads from vertex 65536.
TEST_F(ParticleTest, MoreParticlesThanTheIndexBufferCoversAreDrawnInSeveralDraws)
{
    auto [system, instance] = LoadedSystem();
    // The cases below are worked out for 49152 indices, six for each of 8192 quads, so another
    // buffer size must stop the test here.
    ASSERT_EQ(particles->GetQuadIndexBuffer()->GetCount(), 49152u);
    struct Case
    {
        int32_t particles;
        std::vector<ParticleRecordingRenderer::Draw> draws;
    };
    const Case cases[] = {
        {0, {}},
        {8192, {{49152, 0, 0}}},
        {8193, {{49152, 0, 0}, {6, 0, 32768}}},
        {20000, {{49152, 0, 0}, {49152, 0, 32768}, {3616 * 6, 0, 65536}}},
    };
    for (const Case& c : cases)
    {
        renderer->draws.clear();
        system->Set("NumParticles", SValue::FromInt(c.particles));
        instance->Render();
        EXPECT_EQ(renderer->draws, c.draws) << c.particles;
    }
    // The most a system may hold: sixteen full draws, the last ending at the buffer's last vertex.
    renderer->draws.clear();
    system->Set("NumParticles", SValue::FromInt(131072));
    instance->Render();
    ASSERT_EQ(renderer->draws.size(), 16u);
    for (const auto& draw : renderer->draws)
        EXPECT_EQ(draw.indexCount, 49152u);
    // The last of the sixteen draws begins at 15 * 32768 = 491520 and covers 32768 vertices, which
    // ends exactly at 524288. One more particle would read past the buffer.
    EXPECT_EQ(uint32_t(renderer->draws.back().baseVertex) + 32768u,
              particles->GetShaderParticleVertexBuffer()->GetCount());
}

TEST_F(ParticleTest, TheSharedBuffersHoldTheQuadsOfTheTables)
{
    RenderBuffer* indices = particles->GetQuadIndexBuffer();
    RenderBuffer* vertices = particles->GetShaderParticleVertexBuffer();
    RenderBuffer* cpu = particles->GetCpuParticleVertexBuffer();
    ASSERT_NE(indices, nullptr);
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(vertices->GetCount(), 524288u);
    EXPECT_EQ(vertices->GetVertexType(), 11u);
    EXPECT_EQ(cpu->GetCount(), 32768u);
    EXPECT_EQ(cpu->GetVertexType(), 4u);

    const auto* index = reinterpret_cast<const uint32_t*>(indices->GetData());
    ASSERT_NE(index, nullptr);
    // Each quad is two triangles, 1 0 2 and 1 2 3, and the next quad repeats them with 4 added.
    EXPECT_EQ(std::vector<uint32_t>(index, index + 12), (std::vector<uint32_t>{1, 0, 2, 1, 2, 3, 5, 4, 6, 5, 6, 7}));
    const uint32_t last = 4 * 8191;
    // The last quad is number 8191. Its indices begin at 8191 * 6 = 49146 and its vertices at 8191
    // * 4 = 32764.
    EXPECT_EQ(std::vector<uint32_t>(index + 49146, index + 49152),
              (std::vector<uint32_t>{last + 1, last, last + 2, last + 1, last + 2, last + 3}));

    // There is no position in this vertex. The shader works it out from the number in color and
    // the constants, and u and v tell it which corner it has. The layout must match the buffer's
    // vertex type, since the data is read through a cast.
    struct Vertex
    {
        uint32_t color;
        float u, v;
    };
    const auto* vertex = reinterpret_cast<const Vertex*>(vertices->GetData());
    ASSERT_NE(vertex, nullptr);
    // Looks at the first two quads and the very last one, 524288 / 4 - 1, so a fill that stops
    // early is noticed.
    for (uint32_t quad : {0u, 1u, 131071u})
    {
        const Vertex* q = vertex + 4 * quad;
        const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int corner = 0; corner < 4; ++corner)
        {
            // The four corners must carry the same random number. With different ones the shader
            // would send them to different places and tear the quad apart.
            EXPECT_EQ(q[corner].color, q[0].color) << quad;
            EXPECT_LE(q[corner].color, uint32_t(kRandomMax)) << quad;
            EXPECT_EQ(q[corner].u, corners[corner][0]);
            EXPECT_EQ(q[corner].v, corners[corner][1]);
        }
    }
    EXPECT_NE(vertex[0].color, vertex[4].color);

    // Comes last, because the pointers read above lead into the buffers released here.
    particles->onPreUninit();
    EXPECT_EQ(particles->GetQuadIndexBuffer(), nullptr);
    EXPECT_EQ(particles->GetShaderParticleVertexBuffer(), nullptr);
    EXPECT_EQ(particles->GetCpuParticleVertexBuffer(), nullptr);
}

// The checks in Render() come in a fixed order: first the shaders, then the constants. A system
// that was never loaded stops at the vertex shader, and one that was unloaded gets as far as the
// constant buffer. Neither may upload or draw anything.
TEST_F(ParticleTest, AnUnloadedSystemLogsWhatIsMissingAndDrawsNothing)
{
    auto* system = Make<ShaderParticleDX>(ShaderParticle::ClassKey);
    ASSERT_NE(system, nullptr);
    // Made directly on the stack and without a master, so the system is asked to render it instead
    // of the instance rendering itself.
    ShaderParticleInstanceDX instance;
    system->Render(&instance);
    EXPECT_TRUE(log.Contains("Keystone::DX9::ShaderParticleDX::Render(130)->ERROR: Vertex Shader is NULL"))
        << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(renderer->draws.empty());
    EXPECT_TRUE(renderer->uploads.empty());

    // Loaded, then unloaded: the shaders stay, the constant buffer goes.
    ASSERT_TRUE(system->onLoad());
    ASSERT_TRUE(system->onUnload());
    EXPECT_EQ(system->GetConstants(), nullptr);
    // Emptied so that the message from the first part can't satisfy the second check.
    log.Clear();
    system->Render(&instance);
    EXPECT_TRUE(log.Contains("Keystone::DX9::ShaderParticleDX::Render(136)->ERROR: Constant buffer is NULL"))
        << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(renderer->draws.empty());
}

TEST_F(ParticleTest, TheFirstLoadMakesTheTwoBuiltinShadersOnce)
{
    ShaderManager* shaders = ShaderManager::Get();
    ASSERT_NE(shaders, nullptr);
    // The shaders don't exist until a system is loaded, so this has to be asked before
    // LoadedSystem().
    EXPECT_EQ(shaders->FindResource(ShaderParticleDX::kVertexShaderName), nullptr);
    auto [system, instance] = LoadedSystem();
    auto* vertex = dynamic_cast<Shader*>(shaders->FindResource(ShaderParticleDX::kVertexShaderName));
    auto* pixel = dynamic_cast<Shader*>(shaders->FindResource(ShaderParticleDX::kPixelShaderName));
    ASSERT_NE(vertex, nullptr);
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(vertex->GetType(), Shader::SHADER_VERTEX);
    EXPECT_EQ(pixel->GetType(), Shader::SHADER_PIXEL);
    ASSERT_NE(system->GetVertexShader(), nullptr);
    // Each system reaches the shader through an object of its own, so the comparison is made on
    // the shader behind it.
    EXPECT_EQ(system->GetVertexShader()->GetShader(), vertex);
    EXPECT_EQ(system->GetPixelShader()->GetShader(), pixel);
    // A second system shares them.
    auto* other = dynamic_cast<ShaderParticleDX*>(particles->CreateResource(ShaderParticle::ClassKey, "Other"));
    ASSERT_TRUE(other->onLoad());
    EXPECT_EQ(other->GetVertexShader()->GetShader(), vertex);
    // The constants must not be shared. Two systems with one buffer would draw with each other's
    // settings.
    EXPECT_NE(other->GetConstants(), system->GetConstants());
    // Ties the shader text to the upload: c23 is the fourth register counted from c20, the one
    // that carries the creation range and the time.
    EXPECT_NE(ShaderParticleDX::GetBuiltinSource().find("partRange_Time : register(c23)"), std::string::npos);
}

TEST_F(ParticleTest, ASpareHandedOutAgainStartsItsSystemFromTheBeginning)
{
    auto [system, instance] = LoadedSystem();
    instance->SetTime(2.5f);
    // Delete() doesn't free the instance here but puts it among the system's spares, so the
    // pointer may still be compared below.
    instance->Delete(); // back to the cache, still loaded
    ASSERT_EQ(system->GetCacheCount(), 1u);
    auto* again = dynamic_cast<ShaderParticleInstanceDX*>(system->GetInstance());
    ASSERT_EQ(again, instance);
    // Without the reset, a new effect would begin 2.5 s into its course.
    EXPECT_EQ(again->GetTime(), 0.0f);
}

TEST_F(ParticleTest, TheInstanceTakesTheResourceMasks)
{
    auto [system, instance] = LoadedSystem();
    // The masks are changed after the instance was loaded, so Update() has to fetch them from the
    // resource; values taken at load would be out of date.
    system->Set("RenderMask", SValue::FromInt(6));
    system->Set("LightMask", SValue::FromInt(3));
    instance->Update();
    EXPECT_EQ(instance->m_RenderMask, 6u);
    EXPECT_EQ(instance->m_LightMask, 3u);
}

// The box holds the three minima first and then the three maxima. On x it is the creation range of
// 1 plus a margin of 0.75, which is both sizes added together. On y the upper side also gets speed
// 1 times life 2, so it reaches 2 + 2 + 0.75 = 4.75, while the lower side stays at -2.75.
TEST_F(ParticleTest, TheBoxHoldsEveryPlaceTheShaderCanPutAParticle)
{
    auto* system = Make<ShaderParticleDX>(ShaderParticle::ClassKey);
    system->Set("CreationRange", SValue::FromVector3({1, 2, 3}));
    system->Set("Size", SValue::FromVector2({0.5f, 0.25f}));
    system->Set("Speed", SValue::FromVector3({0, 1, 0}));
    system->Set("LifeTime", SValue::FromVector2({2, 2}));
    float box[6];
    system->GetBoundingBox(box);
    EXPECT_NEAR(box[0], -1.75f, 1e-3f);
    EXPECT_NEAR(box[3], 1.75f, 1e-2f);
    EXPECT_NEAR(box[1], -2.75f, 1e-3f);
    EXPECT_NEAR(box[4], 2 + 2 + 0.75f, 1e-2f); // rises for the whole life
    EXPECT_NEAR(box[2], -3.75f, 1e-3f);
}

// Each axis of the unit vector is moved from the range -1 to 1 into 0 to 1 by halving and adding
// 0.5, and the length is kept separately. (0, 0, 2) becomes length 2 with blue 1, and -3 on x
// becomes red 0. A zero vector has no direction, so it must give the middle colour and length 0
// rather than a division by zero.
TEST_F(ParticleTest, PackDirectionGivesTheNormalisedDirectionAsAColourAndTheLength)
{
    const PackedDirection zero = PackDirection(Vector3{});
    EXPECT_EQ(zero.length, 0.0f);
    EXPECT_EQ(zero.color, renderer->PackColor(0.5f, 0.5f, 0.5f, 0.0f));
    const PackedDirection up = PackDirection(Vector3{0, 0, 2});
    EXPECT_FLOAT_EQ(up.length, 2.0f);
    EXPECT_EQ(up.color, renderer->PackColor(0.5f, 0.5f, 1.0f, 0.0f));
    const PackedDirection left = PackDirection(Vector3{-3, 0, 0});
    EXPECT_EQ(left.color, renderer->PackColor(0.0f, 0.5f, 0.5f, 0.0f));
}

// A particle system defined in its section and placed by a scene file, drawn as the game draws
// its shader particles.
class ParticleDefinitionTest : public SceneFixture
{
protected:
    // The file is named after the manager's section, ParticleSystem. The scene refers to the
    // system by its name, embers, and places an instance of it on the actor Fire.
    void WriteData() override
    {
        WriteFile("resources/ParticleSystem.xml",
                  ObjectElement("ShaderParticle", "embers", "ShaderParticle",
                                Att("NumParticles", "300") + Att("BillboardY", "true")));
        WriteFile("scenes/camp.scene",
                  PlacedActor("Fire", "(0,1,0)", "embers", "ShaderParticleInstance", "ParticleManager"));
    }
    // Repeats the tree of ParticleTest under the scene fixture's root, so the particle classes
    // exist for both files.
    void CreateMorePlugins() override
    {
        renderer = CreatePlugin<ParticleRecordingRenderer>(root);
        CreatePlugin<ShaderConstantBuffer>(root);
        particles = CreatePlugin<ParticleManager>(root);
        CreatePlugin<ShaderParticleDX>(particles);
        CreatePlugin<ShaderParticleInstanceDX>(particles);
        CreatePlugin<StageShader>(CreatePlugin<LifecycleShaderManager>(root));
        moreManagers = {particles};
    }

    ParticleRecordingRenderer* renderer = nullptr;
    ParticleManager* particles = nullptr;
    LogCapture log;
};

TEST_F(ParticleDefinitionTest, AParticleSystemDefinedInItsSectionIsPlacedByASceneFileAndDraws)
{
    // The definition must already be known before a scene is opened, with the attributes from the
    // file.
    auto* embers = dynamic_cast<ShaderParticleDX*>(particles->FindResource("embers"));
    ASSERT_NE(embers, nullptr);
    EXPECT_EQ(embers->GetNumParticles(), 300);
    EXPECT_TRUE(embers->GetBillboardY());

    LoadSceneFile("camp.scene");
    auto* instance = PlacedInstance<ShaderParticleInstanceDX>("Fire");
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetMaster(), embers);
    EXPECT_EQ(instance->GetOwner(), scene->FindObject("Fire"));
    // The test never calls onLoad() itself, so loading the scene has to load both the system and
    // its instance.
    EXPECT_TRUE(embers->IsLoaded());
    EXPECT_TRUE(instance->IsLoaded());
    EXPECT_TRUE(instance->IsActive());
    // Drops draws noted so far, so the comparison sees this one Render(): 300 particles at six
    // indices are 1800.
    renderer->draws.clear();
    instance->Render();
    EXPECT_EQ(renderer->draws, (std::vector<ParticleRecordingRenderer::Draw>{{1800, 0, 0}}));
    ExpectNoLoadErrors(log);
}

} // namespace
} // namespace Keystone::Test
