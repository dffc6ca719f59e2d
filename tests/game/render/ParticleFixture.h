// A plugin tree for the game's particle effects and trails: the particle manager with the game
// classes filed under it, a material manager, and a game renderer on the recording device whose
// shared dynamic buffer is plain memory, so that tests read back the quads an effect wrote and
// the draws it asked for. The random stream is seeded; steps are driven with a fixed 1/60 s.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Random.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/ImmediateRenderer.h"
#include "game/render/FiredParticle.h"
#include "game/render/FiredTrails.h"
#include "game/render/RendererTundra.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

constexpr float kParticleFrame = 1.0f / 60.0f;

// The game renderer with its dynamic buffer in memory and every indexed draw written down.
class ParticleRecordingRenderer : public RendererTundra
{
    KS_PLUGIN_CLASS(ParticleRecordingRenderer, "Renderer")

public:
    struct IndexedDraw
    {
        uint32_t indexCount;
        int32_t baseVertex;
    };
    RenderBuffer* CreateVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags, const void* data) override
    {
        return new RenderBuffer(RenderBuffer::kVertexBuffer, count, vertexType, flags, data);
    }
    void SetVertexBuffer(RenderBuffer* buffer, uint32_t) override { boundVertices = buffer; }
    void SetIndexBuffer(RenderBuffer*) override {}
    void DrawIndexed(uint32_t indexCount, uint32_t, int32_t baseVertex) override
    {
        draws.push_back({indexCount, baseVertex});
    }
    void Draw(uint32_t vertexCount, uint32_t) override { listDraws.push_back(vertexCount); }
    std::vector<IndexedDraw> draws;
    std::vector<uint32_t> listDraws; // vertex counts of the unindexed draws (the immediate renderer's)
    RenderBuffer* boundVertices = nullptr;
};

// A stand-in entity in a scene with a world matrix.
class ParticleHost : public ILoadable, public IAttachHost
{
    KS_PLUGIN_CLASS(ParticleHost, "ParticleHost")
    KS_PROTOTYPE(ParticleHost)

public:
    ParticleHost() { m_KindFlags |= KIND_ENTITY; }
    IAttachHost* AsAttachHost() override { return this; }
    const Matrix4& GetWorldMatrix() const override { return world; }
    bool IsTransformChanged() const override { return true; }
    bool IsInScene() const override { return true; }

    Matrix4 world;
};

class ParticleFixture : public ::testing::Test
{
protected:
    struct Vertex
    {
        Vector3 position;
        uint32_t color;
        float u0, v0, u1, v1;
    };

    void SetUp() override
    {
        SeedRandom(11);
        UseRecordingDevice();
        tree.Create<Renderer>();
        renderer = tree.Create<ParticleRecordingRenderer>();
        tree.Create<ImmediateRenderer>();
        particles = tree.Create<ParticleManager>();
        CreatePlugin<FiredParticle>(particles);
        CreatePlugin<FiredParticleInstance>(particles);
        CreatePlugin<FiredTrails>(particles);
        CreatePlugin<FiredTrailsInstance>(particles);
        materials = tree.Create<MaterialManager>();
        CreatePlugin<Material>(materials);
        tree.Create<ParticleHost>();
        AddPlugins();
        tree.Start();
        renderer->SetAppliedWindowState(64, 64, 0, false);
        renderer->SetVSync(false);
        renderer->CreateDevice();
        renderer->ProcessMainThreadCalls(true);
        ASSERT_TRUE(renderer->IsDeviceReady());
    }

    void TearDown() override
    {
        tree.Stop();
        tree.Sweep();
        DX9::RendererDX::ResetDeviceFactory();
    }

    // Further plugins of a test's own, made before the tree starts.
    virtual void AddPlugins() {}

    // A loaded effect and its loaded instance; configure runs before the load.
    template <class Configure>
    FiredParticleInstance* Effect(const char* name, Configure configure)
    {
        effect = dynamic_cast<FiredParticle*>(particles->CreateResource(FiredParticle::ClassKey, name));
        EXPECT_NE(effect, nullptr);
        configure(*effect);
        EXPECT_TRUE(effect->onLoad());
        auto* instance = dynamic_cast<FiredParticleInstance*>(effect->GetInstance());
        EXPECT_NE(instance, nullptr);
        EXPECT_TRUE(instance->onLoad());
        instance->SetRunningTime(0.0f);
        return instance;
    }
    FiredParticleInstance* Effect(const char* name)
    {
        return Effect(name, [](FiredParticle&) {});
    }

    template <class Configure>
    FiredTrailsInstance* Trail(const char* name, Configure configure)
    {
        trails = dynamic_cast<FiredTrails*>(particles->CreateResource(FiredTrails::ClassKey, name));
        EXPECT_NE(trails, nullptr);
        configure(*trails);
        EXPECT_TRUE(trails->onLoad());
        auto* instance = dynamic_cast<FiredTrailsInstance*>(trails->GetInstance());
        EXPECT_NE(instance, nullptr);
        EXPECT_TRUE(instance->onLoad());
        return instance;
    }

    // A plain material every effect can draw through.
    Resource* PlainMaterial()
    {
        return materials->CreateResource(Material::ClassKey, "Plain");
    }

    // Steps standing still at the origin.
    static void Run(FiredParticleInstance& instance, int frames, float dt = kParticleFrame)
    {
        for (int i = 0; i < frames; ++i)
            instance.Simulate(dt, Vector3{});
    }

    const Vertex* Vertices(const FiredParticleInstance& instance) const
    {
        return reinterpret_cast<const Vertex*>(renderer->GetDynamicBuffer()->GetData()) + instance.GetFirstVertex();
    }

    ScopedPluginTree tree;
    LogCapture log;
    ParticleRecordingRenderer* renderer = nullptr;
    ParticleManager* particles = nullptr;
    MaterialManager* materials = nullptr;
    FiredParticle* effect = nullptr;
    FiredTrails* trails = nullptr;
};

} // namespace Keystone::Test
