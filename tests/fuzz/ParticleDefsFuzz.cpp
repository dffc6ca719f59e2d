// Particle definitions ("resources/ParticleSystem.xml") from outside bytes: the engine's
// emitters, the game's effects and trails with any values and colour-curve texts, each loaded,
// instanced, run for 30 frames along a moving emitter and drawn on a renderer without a device (memory
// buffers, draws record nothing), then everything released again.
#include "FuzzSupport.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/Scriptable.h"
#include "engine/particles/Particle.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderBuffer.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/XML.h"
#include "game/render/FiredParticle.h"
#include "game/render/FiredTrails.h"
#include "game/render/RendererTundra.h"
#include "tests/engine/resources/ResourceTestAccess.h"

using namespace Keystone;

namespace
{

constexpr float kFrame = 1.0f / 60.0f;
constexpr int kFrames = 30;

// The game renderer with memory buffers, ready without a device.
class MemoryRenderer : public RendererTundra
{
    KS_PLUGIN_CLASS(MemoryRenderer, "Renderer")

public:
    // No device is ever created here, so the ready flag is set by hand.
    MemoryRenderer() { m_DeviceReady = true; }
    RenderBuffer* CreateVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags, const void* data) override
    {
        return new RenderBuffer(RenderBuffer::kVertexBuffer, count, vertexType, flags, data);
    }
    RenderBuffer* CreateIndexBuffer(uint32_t count, int32_t flags, const void* data) override
    {
        // Names the base class outright, so that a version of this method in RendererTundra, if
        // there is one, is passed over.
        return Renderer::CreateIndexBuffer(count, flags, data);
    }
    // Binding and drawing end in these empty overrides, while the code that prepares the vertices
    // still runs in full.
    void SetVertexBuffer(RenderBuffer*, uint32_t) override {}
    void SetIndexBuffer(RenderBuffer*) override {}
    void SetMatrix(int32_t, const Matrix4&) override {}
    void DrawIndexed(uint32_t, uint32_t, int32_t) override {}
    void Draw(uint32_t, uint32_t) override {}
};

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    KeystoneFuzz::ScratchFolder folder{"particle_defs"};
    Plugins* root = nullptr;
    ResourceLoader* loader = nullptr;
    ParticleManager* particles = nullptr;
    MemoryRenderer* renderer = nullptr;
    ImmediateRenderer* immediate = nullptr;

    World()
    {
        std::filesystem::create_directories(folder.Path() / "base" / "resources");
        // The input is later written to a relative path, which lands in the scratch folder only
        // because of this change of directory. The folder has to exist first.
        std::filesystem::current_path(folder.Path());
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<IXML>(root);
        FileSystem* files = CreatePlugin<FileSystem>(root);
        loader = CreatePlugin<ResourceLoader>(root);
        renderer = CreatePlugin<MemoryRenderer>(root);
        immediate = CreatePlugin<ImmediateRenderer>(root);
        particles = CreatePlugin<ParticleManager>(root);
        // The game's effect and trail classes are created under the particle manager, not under
        // the root.
        CreatePlugin<FiredParticle>(particles);
        CreatePlugin<FiredParticleInstance>(particles);
        CreatePlugin<FiredTrails>(particles);
        CreatePlugin<FiredTrailsInstance>(particles);
        // Comes after the last plugin class is created and before the first onInit.
        Scriptable::CloseRegistration();
        files->onInit();
        loader->SetLoadDelay(0);
        particles->onInit();
        particles->onAllPluginsInit();
        immediate->CreateBuffers();
        // Every input reads the file afresh.
        particles->onPreUninit();
    }
};

// One instance of the master on the host, run and drawn, then given back.
void Exercise(World& world, Resource* master)
{
    master->LoadIfNeeded();
    // Runs pending loads by hand until none is reported or 20 have run, so a definition cannot
    // keep an input loading forever.
    for (int runs = 0; runs < 20 && ResourceLoaderTestAccess::RunOneLoad(*world.loader); ++runs)
    {
    }
    // Tests the master itself, since the loop may have stopped at its cap or the load may have
    // failed; such a master is skipped.
    if (master->GetLoadingState() != ILoadable::LS_LOADED)
        return;
    ResourceInstance* instance = master->GetInstance();
    if (instance == nullptr)
        return;
    instance->onLoad();
    for (int frame = 0; frame < kFrames; ++frame)
    {
        // The emitter moves 0.3 along x each frame, so frame 10 starts at about 3.0.
        const Vector3 previous{static_cast<float>(frame) * 0.3f, 0, 0};
        // The game's types are tried before ParticleInstance, so one deriving from it would still
        // reach its own branch.
        if (auto* effect = dynamic_cast<FiredParticleInstance*>(instance))
        {
            effect->Simulate(kFrame, previous);
            effect->Render();
        }
        else if (auto* trail = dynamic_cast<FiredTrailsInstance*>(instance))
        {
            // A trail is given the point where the frame ends, not where it starts: 0.3 in frame
            // 0, 0.6 in frame 1.
            trail->Step(kFrame, Vector3{previous.x + 0.3f, 0, 0}, Quaternion{});
            trail->Render();
        }
        else if (auto* emitter = dynamic_cast<ParticleInstance*>(instance))
        {
            emitter->Simulate(kFrame);
            emitter->Render();
            // Only plain emitters also need the manager's update, once a frame after they are
            // drawn.
            world.particles->Update();
        }
    }
    // The teardown order is detach, unload, release; the instance must not be touched after its
    // release.
    if (auto* entityInstance = dynamic_cast<EntityResourceInstance*>(instance))
        entityInstance->onDetach(nullptr);
    instance->onUnload();
    instance->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built once and kept, so whatever an input loads has to be dropped again before the next one.
    static World world;
    // The same seed for every input lets a failing one replay with the same random numbers.
    SeedRandom(5);
    KeystoneFuzz::WriteBytes("base/resources/ParticleSystem.xml", data, size);
    // The file must be written before this call, and the manager's onAllPluginsInit follows it, as
    // the definitions are new for each input.
    world.particles->LoadDefinitions();
    world.particles->onAllPluginsInit();
    const std::size_t count = world.particles->GetResourceCount();
    // At most 16 definitions are exercised, which bounds the time of an input that holds hundreds;
    // empty slots are skipped.
    for (std::size_t i = 0; i < count && i < 16; ++i)
        if (Resource* master = world.particles->GetResourceAt(i))
            Exercise(world, master);
    // Undoes the load above, so that the next input starts from its own file.
    world.particles->onPreUninit();
    // Deletion is left to the loader's updates; four at most are run, fewer once its delete list
    // is empty.
    for (int frame = 0; frame < 4 && world.loader->GetDeleteListSize() > 0; ++frame)
        world.loader->Update();
    return 0;
}
