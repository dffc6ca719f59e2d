/*
 * Steps CPU particle emitters by hand and checks what they emit, how particles age and die, and
 * which vertices and draws come out. The fixture builds a plugin tree with a recording renderer
 * and a particle manager; Emitter() then makes a master resource and a loaded instance, which the
 * tests drive with Simulate() and Render(). Simulate() changes the particle pool, while Render()
 * writes quads into a vertex buffer that all emitters share, and the tests read them back from
 * memory. Where an exact number of particles matters, the accumulator is emptied first, because it
 * otherwise starts at a random value. A second fixture repeats the setup under the low-memory
 * profile, where there is no vertex buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Random.h"
#include "engine/particles/Particle.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/VertexFormats.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{
namespace
{

constexpr float kFrame = 1.0f / 60.0f;

// A memory buffer that remembers the flags of each mapping.
class MapRecordingBuffer : public RenderBuffer
{
public:
    using RenderBuffer::RenderBuffer;
    void* Map(uint32_t first, uint32_t last, int32_t flags) override
    {
        maps.push_back({first, last, flags});
        return RenderBuffer::Map(first, last, flags);
    }
    struct Mapping
    {
        uint32_t first, last;
        int32_t flags;
    };
    std::vector<Mapping> maps;
};

// Vertex buffers are made as recording buffers in memory, and indexed draws are noted instead of
// being carried out. That gives the tests the mapping flags, the written vertices and the draw
// arguments without a device.
class EmitterRecordingRenderer : public Renderer
{
    KS_PLUGIN_CLASS(EmitterRecordingRenderer, "Renderer")

public:
    struct Draw
    {
        uint32_t indexCount;
        uint32_t startIndex;
        int32_t baseVertex;
        uint8_t vertexType;
    };
    RenderBuffer* CreateVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags, const void* data) override
    {
        // DynamicBuffer() casts the manager's buffer to this type without a check, so this
        // override must keep returning a MapRecordingBuffer.
        return new MapRecordingBuffer(RenderBuffer::kVertexBuffer, count, vertexType, flags, data);
    }
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override
    {
        // The vertex type is taken from the render state at the moment of the draw, since later
        // calls may change that state.
        draws.push_back({indexCount, startIndex, baseVertex, static_cast<uint8_t>(GetState().vertexType)});
    }
    std::vector<Draw> draws;
};

// The application as a low-memory machine runs it (the profile is an attribute, so it is set
// once the defaults are in).
class LowMemoryApplication : public Application
{
    KS_PLUGIN_CLASS(LowMemoryApplication, ClassKeys::Application)

public:
    void onInit() override
    {
        Application::onInit();
        SetLowMemoryProfile(true);
    }
};

// A stand-in entity in a scene, with a world matrix.
class EmitterHost : public ILoadable, public IAttachHost
{
    KS_PLUGIN_CLASS(EmitterHost, "EmitterHost")
    KS_PROTOTYPE(EmitterHost)

public:
    // Sets the entity bit in the kind flags, so code that looks at those flags takes the host for
    // an entity.
    EmitterHost() { m_KindFlags |= KIND_ENTITY; }
    IAttachHost* AsAttachHost() override { return this; }
    const Matrix4& GetWorldMatrix() const override { return world; }
    bool IsTransformChanged() const override { return true; }
    bool IsInScene() const override { return inScene; }

    Matrix4 world;
    // Cleared by the attach test to play a host that exists but isn't part of the scene.
    bool inScene = true;
};

// Looks from a point; every box is in view.
class PointCamera : public ICamera
{
public:
    // Writes just the translation row, with the eye negated, and leaves the rest as Matrix4
    // constructs it. An eye at (0, 0, -5) gives a last row of 0, 0, 5.
    explicit PointCamera(const Vector3& eye)
    {
        m_View.m[3][0] = -eye.x;
        m_View.m[3][1] = -eye.y;
        m_View.m[3][2] = -eye.z;
    }
    const Matrix4& GetViewMatrix() const override { return m_View; }
    // The view matrix serves here as well, because the tests check positions in the vertex buffer
    // and not projected ones.
    const Matrix4& GetProjectionMatrix() const override { return m_View; }
    float GetZFar() const override { return 1000.0f; }
    bool IsBoxVisible(const Vector3[8]) const override { return true; }

private:
    Matrix4 m_View;
};

// Holds the tree, the recording renderer and the most recent master. The plugins are created
// before the tree starts, and the tree is stopped before the base fixture is torn down.
class EmitterTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        // A fixed seed makes the random lives and positions the same on each run, so the range
        // checks below can't fail by chance.
        SeedRandom(7);
        // Asked here and not in a constructor, because a virtual call from the base constructor
        // wouldn't reach the override in the low-memory fixture.
        if (LowMemory())
            tree.Create<LowMemoryApplication>();
        renderer = tree.Create<EmitterRecordingRenderer>();
        particles = tree.Create<ParticleManager>();
        tree.Create<EmitterHost>();
        tree.Start();
    }
    void TearDown() override
    {
        tree.Stop();
        PluginTreeFixture::TearDown();
    }
    virtual bool LowMemory() const { return false; }

    // A loaded emitter and its loaded instance, the accumulator emptied.
    ParticleInstance* Emitter(int32_t maxParticles, float emitRate, void (*configure)(Particle&) = nullptr)
    {
        // The member master is replaced on each call, so a test that makes a second emitter must
        // finish its checks on the first master beforehand.
        master = dynamic_cast<Particle*>(particles->CreateResource(Particle::ClassKey, "Emitter"));
        EXPECT_NE(master, nullptr);
        master->Set("MaxParticles", SValue::FromInt(maxParticles));
        master->Set("EmitRate", SValue::FromFloat(emitRate));
        // The settings are made before onLoad(), since a change of MaxParticles on a loaded
        // resource asks for a reload.
        if (configure != nullptr)
            configure(*master);
        EXPECT_TRUE(master->onLoad());
        auto* instance = dynamic_cast<ParticleInstance*>(master->GetInstance());
        EXPECT_NE(instance, nullptr);
        EXPECT_TRUE(instance->onLoad());
        // The accumulator would otherwise start at a random value, and the first step could emit a
        // different number of particles than the test works out.
        instance->SetEmitAccumulator(0.0f);
        return instance;
    }

    // Goes over the whole pool and not just up to GetLiveEnd(), so the two numbers can be compared
    // to find dead slots inside the live range.
    static uint32_t AliveCount(const ParticleInstance& instance)
    {
        uint32_t alive = 0;
        for (uint32_t slot = 0; slot < instance.GetPoolSize(); ++slot)
            alive += instance.IsAlive(slot) ? 1 : 0;
        return alive;
    }

    // The cast holds because the renderer above creates its vertex buffers as MapRecordingBuffer.
    // Under the low-memory profile the manager has no buffer and the result is null.
    MapRecordingBuffer* DynamicBuffer() const
    {
        return static_cast<MapRecordingBuffer*>(particles->GetCpuParticleVertexBuffer());
    }

    // Mirrors the CPU particle vertex byte for byte: position, colour and two pairs of texture
    // coordinates, 32 bytes with a Vector3 of three floats. A change of that vertex format has to
    // be made here too, or Vertices() reads the wrong fields.
    struct Vertex
    {
        Vector3 position;
        uint32_t color;
        float u, v, u1, v1;
    };
    // Points at the instance's first quad inside the shared buffer. The offset belongs to the last
    // Render(), so this is of use only after one, and until the buffer is discarded.
    const Vertex* Vertices(const ParticleInstance& instance) const
    {
        return reinterpret_cast<const Vertex*>(DynamicBuffer()->GetData()) + instance.GetFirstVertex();
    }

    EmitterRecordingRenderer* renderer = nullptr;
    ParticleManager* particles = nullptr;
    Particle* master = nullptr;
    LogCapture log;
};

// An EmitRate of 0 means a burst: the first step fills all 100 slots and disables the instance.
// The second step therefore adds nothing, and it comes long before the particles reach the end of
// their life.
TEST_F(EmitterTest, ABurstEmitterFillsThePoolOnceAndSwitchesItselfOff)
{
    ParticleInstance* instance = Emitter(100, 0.0f);
    instance->Simulate(kFrame);
    EXPECT_EQ(AliveCount(*instance), 100u);
    EXPECT_EQ(instance->GetLiveEnd(), 100u);
    EXPECT_FALSE(instance->IsEnabled());
    instance->Simulate(kFrame);
    EXPECT_EQ(AliveCount(*instance), 100u);
}

// EmitRate is the time between two particles. A step of 0.6 s at 0.5 s per particle emits one and
// carries 0.1 s over to the next step.
TEST_F(EmitterTest, TheRemainderIsKeptInSeconds)
{
    ParticleInstance* instance = Emitter(10, 0.5f);
    instance->Simulate(0.6f);
    EXPECT_EQ(AliveCount(*instance), 1u);
    EXPECT_NEAR(instance->GetEmitAccumulator(), 0.1f, 1e-5f);
}

TEST_F(EmitterTest, AHundredASecondEmitsOneOrTwoAFrame)
{
    // A life of 5 s outlasts the single second simulated, so no particle dies and the growth of
    // the alive count equals the number emitted.
    ParticleInstance* instance = Emitter(1000, 0.01f, [](Particle& p) { p.Set("LifeTime", SValue::FromVector2({5, 5})); });
    uint32_t before = 0;
    for (int frame = 0; frame < 60; ++frame)
    {
        instance->Simulate(kFrame);
        const uint32_t alive = AliveCount(*instance);
        // One frame is about 0.0167 s at 0.01 s per particle. The first frame emits one and keeps
        // 0.0067 s; the second then has 0.0233 s and emits two.
        EXPECT_GE(alive - before, 1u) << frame;
        EXPECT_LE(alive - before, 2u) << frame;
        before = alive;
    }
    EXPECT_NEAR(static_cast<float>(before), 100.0f, 1.0f);
}

// While disabled, the emitter goes on saving time, but no more than it takes to fill the pool: 20
// particles at 0.1 s make 2 s. Without that limit the 600 frames, 10 s in all, would leave a debt
// of 100 particles.
TEST_F(EmitterTest, APausedEmitterOwesAtMostOnePool)
{
    ParticleInstance* instance = Emitter(20, 0.1f, [](Particle& p) { p.Set("LifeTime", SValue::FromVector2({100, 100})); });
    instance->SetEnabled(false);
    for (int frame = 0; frame < 600; ++frame)
        instance->Simulate(kFrame);
    EXPECT_EQ(AliveCount(*instance), 0u);
    EXPECT_LE(instance->GetEmitAccumulator(), 2.0f + 1e-4f);
    instance->SetEnabled(true);
    instance->Simulate(kFrame);
    EXPECT_EQ(AliveCount(*instance), 20u);
    // Filling the pool uses up the saved time, so less than one interval may be left over.
    EXPECT_LT(instance->GetEmitAccumulator(), 0.1f);
}

TEST_F(EmitterTest, AReusedCopyStartsOverWithARandomAccumulator)
{
    ParticleInstance* instance = Emitter(20, 100.0f);
    // At 100 s per particle, 250 s are worth two particles, with a remainder that isn't enough for
    // a third.
    instance->SetEmitAccumulator(250.0f);
    instance->Simulate(kFrame);
    EXPECT_EQ(AliveCount(*instance), 2u);
    instance->onInit(); // as a spare taken from the cache
    EXPECT_EQ(AliveCount(*instance), 0u);
    EXPECT_EQ(instance->GetLiveEnd(), 0u);
    // A step of zero length makes the instance draw its starting accumulator without adding any
    // time to it, so the drawn value can be read as it is.
    instance->Simulate(0.0f);
    const float start = instance->GetEmitAccumulator();
    EXPECT_GE(start, 0.0f);
    EXPECT_LE(start, 9.9f + 1e-4f);
    // The start is a whole number of tenths from 0 to 9.9, so ten times the value must lie next to
    // an integer.
    EXPECT_NEAR(start * 10.0f, std::round(start * 10.0f), 1e-3f);
}

TEST_F(EmitterTest, ParticlesLiveBetweenTheTwoLifeTimes)
{
    ParticleInstance* instance = Emitter(50, 0.0f, [](Particle& p) { p.Set("LifeTime", SValue::FromVector2({1, 3})); });
    instance->Simulate(kFrame);
    // -1 stands for a particle that hasn't died yet. The condition in the loop keeps the first
    // frame in which a slot was found dead.
    std::vector<int> deathFrame(50, -1);
    // 240 frames are 4 s, one second more than the longest life, so each slot has time to die.
    for (int frame = 1; frame <= 240; ++frame)
    {
        instance->Simulate(kFrame);
        for (uint32_t slot = 0; slot < 50; ++slot)
            if (!instance->IsAlive(slot) && deathFrame[slot] < 0)
                deathFrame[slot] = frame;
    }
    int earliest = 1000;
    int latest = 0;
    for (int frame : deathFrame)
    {
        // A slot that never died would still hold -1 and pull the minimum down, so the test stops
        // here instead of comparing a false value.
        ASSERT_GE(frame, 0);
        earliest = std::min(earliest, frame);
        latest = std::max(latest, frame);
    }
    // One frame of slack at either end for the rounding of 1/60 s steps.
    EXPECT_GE(earliest, 59);
    EXPECT_LE(latest, 181);
    EXPECT_LT(earliest, 120); // the spread is real, not everyone living 3 s
    // With the whole pool dead, the live range shrinks back to nothing.
    EXPECT_EQ(instance->GetLiveEnd(), 0u);
}

// The age grows by 1/60 s at a time over thousands of steps. If such small steps were lost to
// rounding, the particle would never reach its 100 s. It is checked at about 99 s, still alive,
// and at about 101 s, dead.
TEST_F(EmitterTest, ALongLifeStillEnds)
{
    ParticleInstance* instance = Emitter(1, 0.0f, [](Particle& p) { p.Set("LifeTime", SValue::FromVector2({100, 100})); });
    instance->Simulate(kFrame);
    for (int frame = 0; frame < 99 * 60; ++frame)
        instance->Simulate(kFrame);
    EXPECT_TRUE(instance->IsAlive(0));
    for (int frame = 0; frame < 2 * 60; ++frame)
        instance->Simulate(kFrame);
    EXPECT_FALSE(instance->IsAlive(0));
}

TEST_F(EmitterTest, AgeingFadesSizeAndColourTowardsTheEnd)
{
    ParticleInstance* instance = Emitter(1, 0.0f, [](Particle& p) {
        p.Set("LifeTime", SValue::FromVector2({2, 2}));
        p.Set("Size", SValue::FromVector2({1, 3}));
        p.Set("StartColor", SValue::FromVector4({1, 0, 0, 1}));
        p.Set("EndColor", SValue::FromVector4({0, 0, 1, 1}));
        p.Set("Alpha", SValue::FromVector2({1, 0}));
        p.Set("Speed", SValue::FromVector3({0, 2, 0}));
    });
    // This step gives birth to the particle. The 60 steps after it bring it to an age of 1 s, half
    // of its life of 2 s.
    instance->Simulate(kFrame);
    for (int frame = 0; frame < 60; ++frame)
        instance->Simulate(kFrame);
    const ParticleRecord* p = instance->GetRecord(0);
    // Halfway between 1 and 3 the size is 2. Red falls from 255 and blue rises from 0, so both
    // stand near 127, and a speed of 2 over 1 s gives a height of 2.
    EXPECT_NEAR(HalfToFloat(p->size), 2.0f, 0.01f);
    EXPECT_NEAR(p->color[0], 127, 1);
    EXPECT_NEAR(p->color[2], 127, 1);
    EXPECT_NEAR(p->color[3], 127, 1); // alpha 0.5 times the colour's alpha 1
    EXPECT_NEAR(p->position.y, 2.0f, 0.02f);
}

TEST_F(EmitterTest, MaxParticlesAboveTheIndexBufferIsStoredAs8192)
{
    ParticleInstance* instance = Emitter(20000, 0.0f);
    // 20000 particles would need more quads than the shared index buffer describes, so the
    // attribute is limited to 8192 and the pool follows it. Checked before the next Emitter() call
    // replaces master.
    EXPECT_EQ(master->GetMaxParticles(), 8192);
    EXPECT_EQ(instance->GetPoolSize(), 8192u);
    // A maximum of 0 still gets a pool of one slot, so the pool is never empty.
    ParticleInstance* empty = Emitter(0, 0.5f);
    EXPECT_EQ(empty->GetPoolSize(), 1u);
}

// The buffer holds 32768 vertices. The first request starts at 0, the second at 400 and ends at
// 32400, which leaves 368. The third needs 400, so it goes back to 0 with a discard. Appending
// promises not to touch vertices that may still be in use, and discarding asks for fresh memory;
// mixing them up would damage quads already drawn.
TEST_F(EmitterTest, TheSharedBufferDiscardsAtTheStartAndWhenFullElseAppends)
{
    MapRecordingBuffer* buffer = DynamicBuffer();
    ASSERT_NE(buffer, nullptr);
    buffer->maps.clear();
    // Starts at a value no request below returns, so the first check proves that the call has
    // written the offset.
    uint32_t first = 99;
    ASSERT_NE(particles->AllocCpuVertices(400, &first), nullptr);
    particles->EndCpuVertices();
    EXPECT_EQ(first, 0u);
    ASSERT_NE(particles->AllocCpuVertices(32000, &first), nullptr);
    particles->EndCpuVertices();
    EXPECT_EQ(first, 400u);
    ASSERT_NE(particles->AllocCpuVertices(400, &first), nullptr); // 368 left: wraps
    particles->EndCpuVertices();
    EXPECT_EQ(first, 0u);
    particles->Update(); // a new frame
    ASSERT_NE(particles->AllocCpuVertices(4, &first), nullptr);
    particles->EndCpuVertices();
    EXPECT_EQ(first, 0u);
    // More than the whole buffer can't be met even by wrapping, so the answer is null. Nothing is
    // mapped for it either, which is why five requests leave four mappings.
    EXPECT_EQ(particles->AllocCpuVertices(40000, &first), nullptr);

    const int32_t expected[] = {kMapDiscard, kMapNooverwrite, kMapDiscard, kMapDiscard};
    ASSERT_EQ(buffer->maps.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(buffer->maps[i].flags & (kMapDiscard | kMapNooverwrite), expected[i]) << i;
}

TEST_F(EmitterTest, OneIndexedDrawCoversTheLiveRangeWithDeadSlotsAtTheOrigin)
{
    // Lives between 0.5 and 2 s put the end of the first second in the middle of the dying, with
    // some particles gone and others left.
    ParticleInstance* instance = Emitter(40, 0.0f, [](Particle& p) {
        p.Set("LifeTime", SValue::FromVector2({0.5f, 2}));
        p.Set("CreationRadius", SValue::FromFloat(3));
    });
    for (int frame = 0; frame < 60; ++frame)
        instance->Simulate(kFrame);
    const uint32_t live = instance->GetLiveEnd();
    // These two conditions make the test worth running: there must be something to draw, and there
    // must be gaps inside the live range.
    ASSERT_GT(live, 0u);
    ASSERT_LT(AliveCount(*instance), live); // some died inside the range
    renderer->draws.clear();
    instance->Render();
    ASSERT_EQ(renderer->draws.size(), 1u);
    // Six indices per slot, dead ones included. The start index stays 0 because the index pattern
    // is the same for any emitter, and the base vertex moves it to this instance's quads.
    EXPECT_EQ(renderer->draws[0].indexCount, live * 6);
    EXPECT_EQ(renderer->draws[0].startIndex, 0u);
    EXPECT_EQ(renderer->draws[0].baseVertex, static_cast<int32_t>(instance->GetFirstVertex()));
    EXPECT_EQ(renderer->draws[0].vertexType, ParticleManager::kCpuParticleVertexType);
    const Vertex* vertices = Vertices(*instance);
    // A dead slot keeps its four vertices, so slot n is always found at vertex 4 * n. With all
    // corners on one point its triangles have no area and nothing of them is drawn.
    for (uint32_t slot = 0; slot < live; ++slot)
    {
        const Vertex* quad = vertices + 4 * slot;
        if (instance->IsAlive(slot))
        {
            EXPECT_EQ(quad[3].u, 1.0f);
            // Corners 3 and 0 lie diagonally opposite, so a distance between them shows that the
            // quad was really spread out.
            EXPECT_GT(Length(quad[3].position - quad[0].position), 0.1f) << slot;
        }
        else
            for (int corner = 0; corner < 4; ++corner)
                EXPECT_EQ(Length(quad[corner].position), 0.0f) << slot;
    }
    // Two emitters in one frame share the buffer one after the other.
    ParticleInstance* second = Emitter(4, 0.0f);
    second->Simulate(kFrame);
    second->Render();
    // The second emitter starts right after the four vertices for each slot in the first one's
    // live range, not after its whole pool.
    EXPECT_EQ(second->GetFirstVertex(), instance->GetFirstVertex() + 4 * live);
}

// Mode 0 turns the quad towards the eye, mode 1 lays it along the motion and turns it to the eye
// around that line, mode 2 sets it square to the motion, and mode 3 square to a fixed vector. The
// first two cases share mode 0, because looking straight down needs another up direction.
TEST_F(EmitterTest, EachOrientationFacesItsAxis)
{
    struct Case
    {
        int32_t orientation;
        Vector3 speed;
        Vector3 eye;
        Vector3 normal; // the quad's plane normal, up to sign
    };
    const Case cases[] = {
        {0, {0, 0, 0}, {0, -5, 0}, {0, 1, 0}}, // straight overhead: the hint switches
        {0, {0, 0, 0}, {0, 0, -5}, {0, 0, 1}},
        {1, {3, 0, 0}, {0, 0, -5}, {0, 0, 1}}, // stretched along the motion, facing the eye
        {2, {0, 0, 4}, {5, 0, 0}, {0, 0, 1}},
        {3, {0, 0, 0}, {5, 0, 0}, {0, 0, 1}}, // the default fixed vector (0, 0, -1)
    };
    for (const Case& c : cases)
    {
        ParticleInstance* instance = Emitter(1, 0.0f);
        // Set before the first step, so the particle is born with the speed of its case.
        master->Set("Orientation", SValue::FromInt(c.orientation));
        master->Set("Speed", SValue::FromVector3(c.speed));
        instance->Simulate(kFrame);
        PointCamera camera(c.eye);
        renderer->draws.clear();
        // An active instance is in the render scene, so rendering the scene with the camera
        // reaches it. Taking it out again afterwards keeps it from adding a second draw to the
        // next case.
        instance->SetActive(true);
        renderer->GetCurrentRenderScene()->Render(&camera);
        instance->SetActive(false);
        ASSERT_EQ(renderer->draws.size(), 1u) << c.orientation;
        const Vertex* quad = Vertices(*instance);
        const Vector3 across = quad[1].position - quad[0].position;
        const Vector3 along = quad[2].position - quad[0].position;
        EXPECT_NEAR(Length(across), 1.0f, 1e-3f) << c.orientation;
        EXPECT_NEAR(Length(along), 1.0f, 1e-3f) << c.orientation;
        // The cross product of two edges is the plane normal. The absolute value of the dot
        // product accepts a quad seen from either side.
        const Vector3 normal = Vector3Normalized(Cross(across, along));
        EXPECT_NEAR(std::fabs(Dot(normal, c.normal)), 1.0f, 1e-3f) << c.orientation << " eye y " << c.eye.y;
        if (c.orientation == 1)
        {
            EXPECT_NEAR(std::fabs(Vector3Normalized(across).x), 1.0f, 1e-3f); // across runs with the motion
        }
    }
}

// The distance comes back as a fraction of the segment. From z -5 to 5 the ray is 10 long and
// meets the sphere at z -1, after 4 units, so t is 0.4. The second ray passes at x 2, outside the
// radius of 1.
TEST_F(EmitterTest, TheRayMeetsAUnitSphereAroundTheInstance)
{
    ParticleInstance* instance = Emitter(1, 0.5f);
    float t = -1.0f;
    EXPECT_TRUE(master->IntersectRay(instance, {0, 0, -5}, {0, 0, 5}, &t));
    EXPECT_NEAR(t, 0.4f, 1e-5f);
    EXPECT_FALSE(master->IntersectRay(instance, {2, 0, -5}, {2, 0, 5}, &t));
    EXPECT_FALSE(master->IntersectRay(instance, {0, 0, 5}, {0, 0, 15}, &t)); // behind the start
}

TEST_F(EmitterTest, AnInstanceWithoutItsMasterReportsAndDoesNothing)
{
    ParticleInstance* instance = Emitter(5, 0.0f);
    // Update() and Render() both read their settings from the master, so without one they have to
    // log the error and leave before using it.
    instance->SetMaster(nullptr);
    instance->Update();
    renderer->draws.clear();
    instance->Render();
    EXPECT_TRUE(renderer->draws.empty());
    EXPECT_TRUE(log.Contains("Keystone::ParticleInstance::Update(98)->ERROR: Invalid Master"));
    EXPECT_TRUE(log.Contains("Keystone::ParticleInstance::Render(99)->ERROR: Invalid Master"));
    // The instance gets its master back, so the tree is taken down in its usual state.
    instance->SetMaster(master);
}

TEST_F(EmitterTest, DetachingEmptiesTheLiveRangeAndLeavesTheScene)
{
    ParticleInstance* instance = Emitter(10, 0.0f);
    instance->Simulate(kFrame);
    RenderScene* scene = renderer->GetCurrentRenderScene();
    const std::size_t before = scene->GetObjectCount();
    instance->SetActive(true);
    EXPECT_EQ(scene->GetObjectCount(), before + 1);
    // The host may be null. Detaching still takes the instance out of the scene and resets the
    // live range, so the ten living particles aren't drawn again.
    instance->onDetach(nullptr);
    EXPECT_EQ(scene->GetObjectCount(), before);
    EXPECT_EQ(instance->GetLiveEnd(), 0u);
}

TEST_F(EmitterTest, AttachingToAnEntityInASceneActivatesTheEmitter)
{
    ParticleInstance* instance = Emitter(3, 0.0f);
    RenderScene* scene = renderer->GetCurrentRenderScene();
    const std::size_t before = scene->GetObjectCount();
    auto* outside = static_cast<EmitterHost*>(tree.Root()->FindChild("EmitterHost")->Create());
    // A host outside the scene must not bring the emitter into it: the instance stays inactive and
    // the object count doesn't change.
    outside->inScene = false;
    instance->onAttach(outside);
    EXPECT_FALSE(instance->IsActive());
    EXPECT_EQ(scene->GetObjectCount(), before);
    auto* entity = static_cast<EmitterHost*>(tree.Root()->FindChild("EmitterHost")->Create());
    instance->onAttach(entity);
    EXPECT_TRUE(instance->IsActive());
    EXPECT_EQ(scene->GetObjectCount(), before + 1);
    instance->onDetach(entity);
    EXPECT_FALSE(instance->IsActive());
    EXPECT_EQ(scene->GetObjectCount(), before);
    // The hosts go last, after the instance has been detached, so it can't be left holding a
    // deleted host.
    outside->Delete();
    entity->Delete();
}

// Overrides the one hook that SetUp() asks, so the same tree is built with the low-memory
// application in front.
class EmitterLowMemoryTest : public EmitterTest
{
protected:
    bool LowMemory() const override { return true; }
};

TEST_F(EmitterLowMemoryTest, EmittersSimulateButDrawNothing)
{
    // Without the shared buffer there is nowhere to write quads. The simulation doesn't depend on
    // it and still fills the pool, while Render() returns without a draw.
    EXPECT_EQ(particles->GetCpuParticleVertexBuffer(), nullptr);
    ParticleInstance* instance = Emitter(10, 0.0f);
    instance->Simulate(kFrame);
    EXPECT_EQ(AliveCount(*instance), 10u);
    instance->Render();
    EXPECT_TRUE(renderer->draws.empty());
}

} // namespace
} // namespace Keystone::Test
