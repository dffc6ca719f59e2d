// Effects made from templates: one frame of 2,000 live effects of four resources each (two
// particle systems, a light and a sound, the engine's own resource classes; a schedule that
// switches them, the fade of their last second) plus 100 new effects spawned from the same
// templates through the prototype cache. The frame is the whole plugin tree's, as the game runs
// it: the loader destroying the effects and instances earlier frames let go, the resource
// managers, the scene and the game; the resources are loaded before the measure, as a game's
// are while its effects play; the resource families keep a frame's spawns worth of spare
// instances (their managers' cache size), as a game spawning this often sets it. Beside it, in
// the same iterations with the order alternating, a plain loop doing the same schedule, life,
// switch, fade and progress work over plain records, with 100 records made a frame. Both sides
// are charged the processor time of the whole process, so that work handed to the loader threads
// counts; both count the effects they updated.
//
// Limits: at most 1.5 ms a frame on one core (95th percentile), at most 20 times the plain loop.
#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/Light.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/scene/EntityTemplate.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/combat/EffectEntity.h"
#include "game/flow/Game.h"

using namespace Keystone;

namespace
{

constexpr int kLiveEffects = 2000;
constexpr int kSpawnsPerFrame = 100;
constexpr int kResources = 4;
constexpr float kFrame = 1.0f / 60.0f;
constexpr double kFrameLimitMs = 1.5;
constexpr double kPlainLoopRatio = 20.0;

class EffectsWorld
{
public:
    EffectsWorld() : m_World("effects")
    {
        Plugins* root = m_World.Root();
        m_Particles = CreatePlugin<ParticleManager>(root);
        m_Lights = CreatePlugin<LightManager>(root);
        m_Sounds = CreatePlugin<SoundManager>(root);
        // A family spawned this often keeps a frame's worth of spare instances, so that copies
        // of the templates' instances are spares rather than new objects.
        for (EntityResourceManager* family : {static_cast<EntityResourceManager*>(m_Particles),
                                              static_cast<EntityResourceManager*>(m_Lights),
                                              static_cast<EntityResourceManager*>(m_Sounds)})
            family->SetCacheSize(2 * kSpawnsPerFrame);
        m_World.AddGame();
        m_World.AddEffects();
        m_World.Start();
        m_World.EnterGame(kFrame);
        m_Scene = m_World.MainScene();

        // Long-lived effects and short-lived ones (a muzzle flash of 0.2 s), four resources each.
        EntityTemplateManager* templates = m_World.Templates();
        m_Lasting = MakeTemplate(templates, "Lasting", 1.0e6f);
        m_Flash = MakeTemplate(templates, "Flash", 0.2f);
        for (int i = 0; i < kLiveEffects; ++i)
        {
            EffectEntity* effect = SpawnEffect(m_Lasting, "FX/Lasting");
            effect->SetPosValue(Vector3{float(i % 50), 0.0f, float(i / 50)});
        }
        // Joined, their resources loaded, flashes in their steady state.
        for (int i = 0; i < 2000 && !(i >= 30 && m_World.Loader()->IsLoadingFinished()); ++i)
        {
            Frame();
            std::this_thread::yield();
        }
    }

    void Frame()
    {
        for (int i = 0; i < kSpawnsPerFrame; ++i)
        {
            EffectEntity* effect = SpawnEffect(m_Flash, "FX/Flash");
            effect->SetPosValue(Vector3{float(i), 1.0f, 0.0f});
        }
        // The whole frame of the plugin tree: the loader destroying what the last frames let
        // go, the resource managers, the scene with its effects, the game.
        m_World.Root()->Update();
    }

    std::size_t GetLiveCount() { return m_Scene->GetVolatileObjects().size(); }
    bool AreResourcesLoaded() const
    {
        for (Resource* resource : m_Resources)
        {
            if (resource == nullptr || !resource->IsLoaded())
                return false;
        }
        return true;
    }

private:
    // Two particle systems, a light and a sound.
    Resource* MakeResource(const char* name, int r)
    {
        const std::string full = Format("%s/%d", name, r);
        if (r == 2)
        {
            Resource* light = m_Lights->CreateResource("Light", full.c_str());
            light->Set("Color", SValue::FromVector3(Vector3{1.0f, 0.6f, 0.2f}));
            light->Set("Range", SValue::FromFloat(4.0f));
            return light;
        }
        if (r == 3)
            return m_Sounds->CreateResource("Sound", full.c_str());
        Resource* particles = m_Particles->CreateResource("ShaderParticle", full.c_str());
        particles->Set("NumParticles", SValue::FromInt(64));
        return particles;
    }

    Resource* MakeTemplate(EntityTemplateManager* templates, const char* name, float lifeTime)
    {
        Resource* made = templates->CreateResource("EffectEntityTemplate", name);
        made->Set("LifeTime", SValue::FromFloat(lifeTime));
        for (int r = 0; r < kResources; ++r)
        {
            Resource* resource = MakeResource(name, r);
            m_Resources.push_back(resource);
            made->Set("Resource", SValue::FromObject(resource), static_cast<uint32_t>(r));
            made->Set("StartTime", SValue::FromFloat(0.05f * float(r)), static_cast<uint32_t>(r));
            made->Set("EndTime", SValue::FromFloat(0.1f + 0.05f * float(r)), static_cast<uint32_t>(r));
        }
        return made;
    }

    KeystoneBench::BenchGameWorld m_World;
    Scene* m_Scene = nullptr;
    Resource* m_Lasting = nullptr;
    Resource* m_Flash = nullptr;
    ParticleManager* m_Particles = nullptr;
    LightManager* m_Lights = nullptr;
    SoundManager* m_Sounds = nullptr;
    std::vector<Resource*> m_Resources;
};

// The same work over plain records: clock, life, the four start and end tests and switches, the
// fade of the last second (the light's colour dimmed every fading frame, compounding; the
// particles stopped as the fade begins) and the progress scripts read.
struct PlainEffect
{
    double clock = 0.0;
    float life = 0.0f;
    float progress = 0.0f;
    float start[kResources] = {};
    float end[kResources] = {};
    bool enabled[kResources] = {};
    Vector3 color{1.0f, 0.6f, 0.2f}; // the light's
};

// The plain side: the same schedule, life, switch, fade and progress work over plain records.
class PlainEffects
{
public:
    PlainEffects()
    {
        m_Lasting.life = 1.0e6f;
        m_Flash.life = 0.2f;
        for (int r = 0; r < kResources; ++r)
        {
            m_Lasting.start[r] = m_Flash.start[r] = 0.05f * float(r);
            m_Lasting.end[r] = m_Flash.end[r] = 0.1f + 0.05f * float(r);
        }
        m_Effects.assign(kLiveEffects, m_Lasting);
    }

    // One frame; answers the records updated.
    std::size_t Frame()
    {
        for (int i = 0; i < kSpawnsPerFrame; ++i)
            m_Effects.push_back(m_Flash);
        std::size_t kept = 0;
        for (PlainEffect& e : m_Effects)
        {
            const float before = e.life;
            e.life -= kFrame;
            if (e.life < 1.0f)
            {
                // The fade of the last second: the light dims, the particles stop emitting.
                const float fade = std::max(std::min(1.0f, e.life), 0.0f);
                e.color = e.color * fade;
                if (before >= 1.0f)
                    e.enabled[0] = e.enabled[1] = false;
            }
            if (e.life < 0.0f)
                continue;
            const double t0 = e.clock;
            const double t1 = t0 + kFrame;
            for (int r = 0; r < kResources; ++r)
            {
                if (t0 <= e.start[r] && e.start[r] < t1)
                    e.enabled[r] = true;
                if (e.end[r] > e.start[r] && t0 <= e.end[r] && e.end[r] < t1)
                    e.enabled[r] = false;
            }
            e.clock = t1;
            e.progress = e.life > 0.0f ? std::clamp(static_cast<float>(t1) / e.life, 0.0f, 1.0f) : 0.0f;
            m_Effects[kept++] = e;
        }
        m_Effects.resize(kept);
        benchmark::DoNotOptimize(m_Effects.data());
        return kept;
    }

private:
    std::vector<PlainEffect> m_Effects;
    PlainEffect m_Lasting;
    PlainEffect m_Flash;
};

void BM_TemplateEffectsFrame(benchmark::State& state)
{
    EffectsWorld world;
    if (world.GetLiveCount() < static_cast<std::size_t>(kLiveEffects))
        state.SkipWithError("the effects did not join");
    else if (!world.AreResourcesLoaded())
        state.SkipWithError("the effects' resources did not load");
    PlainEffects plain;
    // The plain records reach their steady state (the flashes of 0.2 s) as the world did.
    for (int i = 0; i < 30; ++i)
        plain.Frame();
    double oursWork = 0.0, plainWork = 0.0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            const double start = KeystoneBench::ProcessSeconds();
            world.Frame();
            const double spent = KeystoneBench::ProcessSeconds() - start;
            oursWork += double(world.GetLiveCount());
            return spent;
        },
        [&]
        {
            const double start = KeystoneBench::ProcessSeconds();
            plainWork += double(plain.Frame());
            return KeystoneBench::ProcessSeconds() - start;
        });
    const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters[KeystoneBench::kOursWork] = oursWork / iterations;
    state.counters[KeystoneBench::kBaselineWork] = plainWork / iterations;
    state.SetItemsProcessed(state.iterations() * (kLiveEffects + kSpawnsPerFrame));
}

BENCHMARK(BM_TemplateEffectsFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"2,000 live template effects + 100 spawns / plain loop, side by side",
                       "BM_TemplateEffectsFrame", "ratio", kPlainLoopRatio}},
         .frames = {{"2,000 live template effects of four resources + 100 spawns", "BM_TemplateEffectsFrame",
                     kFrameLimitMs}}});
}
