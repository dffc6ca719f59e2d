// Effects made from templates: one frame of 2,000 live effects of four resources each (a
// schedule that switches them, the fade of their last second) plus 100 new effects spawned from
// the same templates through the prototype cache. The frame is the whole plugin tree's, as the
// game runs it: the loader destroying the effects and instances earlier frames let go, the
// resource managers, the scene and the game; the resources are loaded, as a game's are while
// its effects play; the resource family keeps a frame's spawns worth of spare instances (its
// manager's cache size), as a game spawning this often sets it. Beside it, a plain loop doing
// the same schedule, life and switch work over plain records, with 100 records made a frame.
//
// Limit: at most 3 ms a frame on one core.
#include "bench/support/BenchGameWorld.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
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
constexpr double kFrameLimitMs = 3.0;

// A resource an effect switches through its "Enabled", like a particle system; its whole state
// is its attributes, so a spare serves as a copy.
class SparkResource : public EntityResource
{
    KS_PLUGIN_CLASS(SparkResource, "SparkResource")
    KS_PROTOTYPE(SparkResource)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "SparkInstance"; }
};

class SparkInstance : public TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(SparkInstance, "SparkInstance")
    KS_PROTOTYPE(SparkInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    bool IsReusableAsCopy() const override { return true; }
    void Declare(const char* key) override
    {
        TransformableEntityResourceInstance::Declare(key);
        Declarator d(this, key);
        d.Attr("Enabled", &SparkInstance::m_Enabled, true);
    }
    bool m_Enabled = true;
};

class SparkManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(SparkManager, "SparkManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onCreate() override
    {
        CreatePlugin<SparkInstance>(this);
        CreatePlugin<SparkResource>(this);
    }
};

class EffectsWorld
{
public:
    EffectsWorld() : m_World("effects")
    {
        auto* sparks = CreatePlugin<SparkManager>(m_World.Root());
        // A family spawned this often keeps a frame's worth of spare instances, so that copies
        // of the templates' instances are spares rather than new objects.
        sparks->SetCacheSize(kSpawnsPerFrame);
        m_World.AddGame();
        m_World.AddEffects();
        m_World.Start();
        m_World.EnterGame(kFrame);
        m_Scene = m_World.MainScene();

        // Long-lived effects and short-lived ones (a muzzle flash of 0.2 s), four resources each.
        EntityTemplateManager* templates = m_World.Templates();
        m_Lasting = MakeTemplate(templates, sparks, "Lasting", 1.0e6f);
        m_Flash = MakeTemplate(templates, sparks, "Flash", 0.2f);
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
        for (Resource* spark : m_Sparks)
        {
            if (!spark->IsLoaded())
                return false;
        }
        return true;
    }

private:
    Resource* MakeTemplate(EntityTemplateManager* templates, SparkManager* sparks, const char* name,
                           float lifeTime)
    {
        Resource* made = templates->CreateResource("EffectEntityTemplate", name);
        made->Set("LifeTime", SValue::FromFloat(lifeTime));
        for (int r = 0; r < kResources; ++r)
        {
            Resource* spark = sparks->CreateResource("SparkResource", Format("%s/Spark%d", name, r));
            m_Sparks.push_back(spark);
            made->Set("Resource", SValue::FromObject(spark), static_cast<uint32_t>(r));
            made->Set("StartTime", SValue::FromFloat(0.05f * float(r)), static_cast<uint32_t>(r));
            made->Set("EndTime", SValue::FromFloat(0.1f + 0.05f * float(r)), static_cast<uint32_t>(r));
        }
        return made;
    }

    KeystoneBench::BenchGameWorld m_World;
    Scene* m_Scene = nullptr;
    Resource* m_Lasting = nullptr;
    Resource* m_Flash = nullptr;
    std::vector<Resource*> m_Sparks;
};

void BM_TemplateEffectsFrame(benchmark::State& state)
{
    EffectsWorld world;
    if (world.GetLiveCount() < static_cast<std::size_t>(kLiveEffects))
        state.SkipWithError("the effects did not join");
    else if (!world.AreResourcesLoaded())
        state.SkipWithError("the effects' resources did not load");
    for (auto _ : state)
    {
        const double start = KeystoneBench::ThreadSeconds();
        world.Frame();
        state.SetIterationTime(KeystoneBench::ThreadSeconds() - start);
    }
    state.SetItemsProcessed(state.iterations() * (kLiveEffects + kSpawnsPerFrame));
}

// The same work over plain records: clock, life, the four start and end tests and switches.
struct PlainEffect
{
    double clock = 0.0;
    float life = 0.0f;
    float start[kResources] = {};
    float end[kResources] = {};
    bool enabled[kResources] = {};
};

void BM_PlainLoop(benchmark::State& state)
{
    std::vector<PlainEffect> effects;
    PlainEffect lasting;
    lasting.life = 1.0e6f;
    PlainEffect flash;
    flash.life = 0.2f;
    for (int r = 0; r < kResources; ++r)
    {
        lasting.start[r] = flash.start[r] = 0.05f * float(r);
        lasting.end[r] = flash.end[r] = 0.1f + 0.05f * float(r);
    }
    effects.assign(kLiveEffects, lasting);
    for (auto _ : state)
    {
        for (int i = 0; i < kSpawnsPerFrame; ++i)
            effects.push_back(flash);
        std::size_t kept = 0;
        for (PlainEffect& e : effects)
        {
            e.life -= kFrame;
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
            effects[kept++] = e;
        }
        effects.resize(kept);
        benchmark::DoNotOptimize(effects.data());
    }
    state.SetItemsProcessed(state.iterations() * (kLiveEffects + kSpawnsPerFrame));
}

BENCHMARK(BM_TemplateEffectsFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.budgets = {{"2,000 live template effects of four resources + 100 spawns, one frame",
                      "BM_TemplateEffectsFrame", kFrameLimitMs}}});
}
