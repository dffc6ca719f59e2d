// A level designer's explosion: a Lua script calls "Explode" with a weapon whose "FlashFX" is a
// "Version" 2 template written as a "Data" script. Frames of 16,667 µs, seeded generator,
// headless: the flash's light and particles switch on at their start times, fade over the last
// second, and the effect leaves at its life's end with "OnEnd" run once.
#include <gtest/gtest.h>

#include "engine/render/Light.h"
#include "game/combat/EffectEntity.h"
#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{
namespace
{

// Particles as the effect sees them: a resource switched through "Enabled".
class SparksResource : public EntityResource
{
    KS_PLUGIN_CLASS(SparksResource, "SparksResource")
    KS_PROTOTYPE(SparksResource)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "SparksInstance"; }
};

class SparksInstance : public TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(SparksInstance, "SparksInstance")
    KS_PROTOTYPE(SparksInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    void Declare(const char* key) override
    {
        TransformableEntityResourceInstance::Declare(key);
        Declarator d(this, key);
        d.Attr("Enabled", &SparksInstance::m_Enabled, true);
    }
    bool m_Enabled = true;
};

class SparksManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(SparksManager, "SparksManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onCreate() override
    {
        CreatePlugin<SparksInstance>(this);
        CreatePlugin<SparksResource>(this);
    }
};

class EffectScenarioTest : public WeaponFixture
{
protected:
    void SetUp() override
    {
        WeaponFixture::SetUp();
        if (HasFatalFailure())
            return;
        AddCamera();
    }
    void CreateMorePlugins() override
    {
        WeaponFixture::CreateMorePlugins();
        lights = CreatePlugin<LightManager>(root);
        sparks = CreatePlugin<SparksManager>(root);
    }
    EffectEntity* FindFlash()
    {
        for (Entity* entity : scene->GetVolatileObjects())
        {
            auto* effect = dynamic_cast<EffectEntity*>(entity);
            if (effect != nullptr && effect->GetTemplate() != nullptr &&
                effect->GetTemplate()->GetName() == "FX/GrenadeFlash")
                return effect;
        }
        return nullptr;
    }

    LightManager* lights = nullptr;
    SparksManager* sparks = nullptr;
};

TEST_F(EffectScenarioTest, AnExplosionsFlashPlaysItsScheduleFadesAndEndsOnce)
{
    ASSERT_NE(lights->CreateResource("Light", "Flash/Light"), nullptr);
    ASSERT_NE(sparks->CreateResource("SparksResource", "Flash/Sparks"), nullptr);
    Resource* flash = userData->CreateResource("EffectEntityTemplate", "FX/GrenadeFlash");
    flash->Set("Version", SValue::FromInt(2));
    // As a designer writes it in the definitions: single quotes inside calls and indexes.
    flash->Set("Data",
               SValue::FromString("TotalLifeTime = 2\n"
                                  "Resource[0] = gLightManager['Flash/Light']; StartTime[0] = 0.1\n"
                                  "Resource[1] = gSparksManager['Flash/Sparks']; StartTime[1] = 0.25\n"
                                  "OnEnd = 'flashEnded = flashEnded + 1'\n"));
    Weapon* grenade = MakeWeapon("Grenade");
    grenade->Set("FlashFX", SValue::FromObject(flash));
    LogCapture log;
    scripts->RunNow("flashEnded = 0\n"
                    "spot = gSceneManager.Create('Spot', 'HitCounter')\n"
                    "spot.Pos = '(3, 0, 4)'\n"
                    "gShootManager.Explode(spot.Pos, gWeaponManager.Grenade, nil)\n",
                    nullptr);
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
    EffectEntity* effect = FindFlash();
    if (effect == nullptr)
    {
        Frame(); // queued effects show in the list once they joined
        effect = FindFlash();
    }
    ASSERT_NE(effect, nullptr);
    effect->AddRef();
    EXPECT_EQ(effect->GetPos(), (Vector3{3, 0, 4}));
    auto* light = dynamic_cast<LightInstance*>(effect->GetResourceSlot(0));
    ASSERT_NE(light, nullptr);
    ASSERT_NE(effect->GetResourceSlot(1), nullptr);
    auto particlesOn = [&] { return effect->GetResourceSlot(1)->Get("Enabled").ToBool(); };

    // Frame by frame: when each switched on, when the particles stopped, when it left.
    int lightOn = -1, sparksOn = -1, sparksOff = -1, gone = -1;
    float colourAtOneSecond = 0.0f;
    for (int frame = 1; frame <= 180 && gone < 0; ++frame)
    {
        Frame();
        if (lightOn < 0 && light->IsActive())
            lightOn = frame;
        if (sparksOn < 0 && particlesOn())
            sparksOn = frame;
        if (sparksOn > 0 && sparksOff < 0 && !particlesOn())
            sparksOff = frame;
        if (frame == 55)
            colourAtOneSecond = light->Get("Color").ToVector3().x;
        if (!effect->IsInScene())
            gone = frame;
    }
    EXPECT_NEAR(lightOn * kFrame, 0.1f, 2.0f * kFrame);
    EXPECT_NEAR(sparksOn * kFrame, 0.25f, 2.0f * kFrame);
    EXPECT_NEAR(sparksOff * kFrame, 1.0f, 2.0f * kFrame) << "particles stop emitting a second before the end";
    EXPECT_NEAR(gone * kFrame, 2.0f, 3.0f * kFrame);
    EXPECT_FLOAT_EQ(colourAtOneSecond, 1.0f);
    EXPECT_LT(light->Get("Color").ToVector3().x, 0.5f) << "the light dimmed over the last second";
    EXPECT_EQ(scripts->Eval("flashEnded", nullptr).ToInt(), 1);
    Frame();
    EXPECT_EQ(scripts->Eval("flashEnded", nullptr).ToInt(), 1);
    effect->Release();
}

} // namespace
} // namespace Keystone::Test
