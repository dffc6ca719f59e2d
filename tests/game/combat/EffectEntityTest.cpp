// Effect entities: the schedule of their resources, fades, the end of life (with "OnEnd" once),
// stopping, restarting and the eased progress; effect templates with their prototype cache and
// template instances.
#include "game/combat/EffectEntity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{
namespace
{

constexpr float kFrame = 1.0f / 60.0f;

// A resource that records how it was switched ("Enabled").
class ProbeResource : public EntityResource
{
    KS_PLUGIN_CLASS(ProbeResource, "ProbeResource")
    KS_PROTOTYPE(ProbeResource)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "ProbeInstance"; }
};

class ProbeInstance : public TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(ProbeInstance, "ProbeInstance")
    KS_PROTOTYPE(ProbeInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    void Declare(const char* key) override
    {
        TransformableEntityResourceInstance::Declare(key);
        Declarator d(this, key);
        d.Attr("Enabled", &ProbeInstance::m_Enabled, true);
    }
    bool m_Enabled = true;
};

class ProbeManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(ProbeManager, "ProbeManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onCreate() override
    {
        CreatePlugin<ProbeInstance>(this);
        CreatePlugin<ProbeResource>(this);
    }
};

class EffectEntityTest : public GameSceneFixture
{
protected:
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        Game::SetFixedFrameSeconds(kFrame);
        AddCamera();
    }
    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        GameSceneFixture::TearDown();
    }
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        probes = CreatePlugin<ProbeManager>(root);
    }

    EffectEntityTemplate* Template(const char* name, float lifeTime = -1.0f)
    {
        auto* made =
            dynamic_cast<EffectEntityTemplate*>(templates->CreateResource("EffectEntityTemplate", name));
        made->Set("LifeTime", SValue::FromFloat(lifeTime));
        return made;
    }
    Resource* Probe(const char* name) { return probes->CreateResource("ProbeResource", name); }
    static bool Enabled(EffectEntity* effect, uint32_t slot)
    {
        return effect->GetResourceSlot(slot)->Get("Enabled").ToBool();
    }
    // Frames until the effect left the scene (or the limit): how many ran.
    int FramesUntilGone(EffectEntity* effect, int limit)
    {
        for (int i = 1; i <= limit; ++i)
        {
            Frame();
            if (effect->IsRemoved() || effect->IsDeleted() || !effect->IsInScene())
                return i;
        }
        return -1;
    }
    void Run(const char* text, PluginNode* context = nullptr) { scripts->RunNow(text, context); }
    int32_t LuaInt(const char* expression) { return scripts->Eval(expression, nullptr).ToInt(); }

    ProbeManager* probes = nullptr;
};

TEST_F(EffectEntityTest, SpawnGivesAVolatileNamedEffectOfTheTemplatesClass)
{
    EXPECT_EQ(SpawnEffect(nullptr, "X"), nullptr);
    EffectEntityTemplate* flash = Template("Flash", 2.0f);
    EffectEntity* effect = SpawnEffect(flash, "FX/Flash");
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->IsVolatile());
    EXPECT_EQ(effect->GetName().ToStdString().rfind("ZTempFX/Flash/", 0), 0u) << effect->GetName().c_str();
    EXPECT_EQ(effect->GetTemplate(), flash);
    EXPECT_FLOAT_EQ(effect->GetRemainingLifeTime(), 2.0f);
    // A class that is not an effect makes nothing.
    flash->Set("ObjectType", SValue::FromString("GameActor"));
    EXPECT_EQ(SpawnEffect(flash, "FX/Flash"), nullptr);
    flash->Set("ObjectType", SValue::FromString("NoSuchClass"));
    EXPECT_EQ(SpawnEffect(flash, "FX/Flash"), nullptr);
}

TEST_F(EffectEntityTest, AnImpactWithoutLifeTimeEndsAtItsTwentySecondLimit)
{
    EffectEntity* effect = SpawnEffect(Template("Impact"), "FX/Impact");
    ASSERT_NE(effect, nullptr);
    effect->SetLifeTimeLimit(20.0f);
    Frame();
    EXPECT_FLOAT_EQ(effect->GetTotalLifeTime(), 20.0f);
    const int frames = FramesUntilGone(effect, 1300);
    EXPECT_NEAR(frames * kFrame, 20.0f, 2.5f * kFrame);
}

TEST_F(EffectEntityTest, FadeDeathKeepsFullStrengthForASecondThenFollowsTheLife)
{
    EffectEntityTemplate* fx = Template("Fade", 2.0f);
    fx->Set("Resource", SValue::FromObject(Probe("Sparks")), 0);
    Run("ended = 0");
    EffectEntity* effect = SpawnEffect(fx, "FX/Fade");
    ASSERT_NE(effect, nullptr);
    effect->Set("OnEnd", SValue::FromString("ended = ended + 1"));
    Frame(); // joins; the first step switches the particles on at 0
    Frame();
    EXPECT_TRUE(Enabled(effect, 0));
    int frame = 2;
    for (; frame * kFrame < 0.95f; ++frame)
        Frame();
    EXPECT_TRUE(Enabled(effect, 0)) << "still emitting before 1 s";
    for (; frame * kFrame < 1.1f; ++frame)
        Frame();
    EXPECT_FALSE(Enabled(effect, 0)) << "particles stop at the 1 s mark";
    EXPECT_TRUE(effect->IsInScene());
    const int more = FramesUntilGone(effect, 200);
    EXPECT_NEAR((frame + more) * kFrame, 2.0f + kFrame, 2.5f * kFrame);
    EXPECT_EQ(LuaInt("ended"), 1);
    Frame();
    EXPECT_EQ(LuaInt("ended"), 1) << "leaving the scene does not run \"OnEnd\" again";
    EXPECT_EQ(effect->GetEndScriptRuns(), 1u);
}

TEST_F(EffectEntityTest, OnEndRunsOnceWhenAnEffectIsRemovedBeforeItsEnd)
{
    Run("ended = 0");
    EffectEntity* effect = SpawnEffect(Template("Loop"), "FX/Loop");
    effect->Set("OnEnd", SValue::FromString("ended = ended + 1"));
    Frame();
    scene->RemoveVolatileObject(effect);
    Frame();
    Frame();
    EXPECT_EQ(LuaInt("ended"), 1);
}

TEST_F(EffectEntityTest, AStartAfterItsEndSwitchesOnAndStaysOn)
{
    EffectEntityTemplate* fx = Template("Late", 3.0f);
    fx->Set("Resource", SValue::FromObject(Probe("Glow")), 0);
    fx->Set("StartTime", SValue::FromFloat(0.5f), 0);
    fx->Set("EndTime", SValue::FromFloat(0.3f), 0);
    fx->Set("Resource", SValue::FromObject(Probe("Blink")), 1);
    fx->Set("StartTime", SValue::FromFloat(0.1f), 1);
    fx->Set("EndTime", SValue::FromFloat(0.4f), 1);
    EffectEntity* effect = SpawnEffect(fx, "FX/Late");
    effect->Set("FadeDeath", SValue::FromBool(false));
    Frame();
    EXPECT_FALSE(Enabled(effect, 0)) << "a resource waits for its start time";
    bool blinkOn = false;
    for (int frame = 1; frame * kFrame < 0.45f; ++frame)
    {
        Frame();
        EXPECT_FALSE(Enabled(effect, 0));
        blinkOn = blinkOn || Enabled(effect, 1);
    }
    EXPECT_TRUE(blinkOn);
    EXPECT_FALSE(Enabled(effect, 1)) << "switched off at its end time";
    for (int frame = 0; frame < 60; ++frame)
        Frame();
    EXPECT_TRUE(Enabled(effect, 0));
}

TEST_F(EffectEntityTest, StopShortensTheLifeToTheFadeButNeverLengthensIt)
{
    struct Case
    {
        float life;
        float fade;
        float expectedEnd;
    };
    for (const Case c : {Case{3.0f, 0.2f, 0.2f}, Case{0.1f, 0.2f, 0.1f}})
    {
        // One template a case: a template's prototype keeps the values it was built with.
        const std::string name = "Stoppable" + std::to_string(c.life);
        EffectEntity* effect = SpawnEffect(Template(name.c_str(), c.life), "FX/Stop");
        Frame();
        const SValue fade = SValue::FromFloat(c.fade);
        Scriptable::CallFunction(effect, "Stop", 1, &fade);
        EXPECT_TRUE(effect->IsEnding());
        const int frames = FramesUntilGone(effect, 400);
        EXPECT_NEAR(frames * kFrame, c.expectedEnd, 2.5f * kFrame) << c.life;
    }
}

TEST_F(EffectEntityTest, TestRestartsARunningEffectFromItsStart)
{
    EffectEntity* effect = SpawnEffect(Template("Replay", 2.0f), "FX/Replay");
    effect->Set("TotalLifeTime", SValue::FromFloat(2.0f));
    for (int i = 0; i < 30; ++i)
        Frame();
    EXPECT_LT(effect->GetRemainingLifeTime(), 1.6f);
    effect->Set("Test", SValue::FromBool(true));
    EXPECT_FALSE(effect->Get("Test").ToBool());
    EXPECT_EQ(effect->GetClockUs(), 0u);
    EXPECT_FLOAT_EQ(effect->GetRemainingLifeTime(), 2.0f);
    EXPECT_TRUE(effect->IsEffectActive());
}

TEST_F(EffectEntityTest, TimeMethodsEaseTheProgress)
{
    EffectEntity* effect = SpawnEffect(Template("Ease"), "FX/Ease");
    effect->SetProgress(0.5f);
    auto call = [&](const char* name)
    { return Scriptable::CallFunction(effect, name, 0, nullptr).ToFloat(); };
    EXPECT_FLOAT_EQ(call("Time_Linear"), 0.5f);
    EXPECT_FLOAT_EQ(call("Time_InOut"), 0.5f);
    EXPECT_NEAR(call("Time_In"), 0.29375f, 1e-6f);
    EXPECT_NEAR(call("Time_Out"), 0.7175f, 1e-6f);
    // Rotation of the effect itself (three arguments) and of nothing (a selector of 16 to 2048).
    const SValue rotate[] = {SValue::FromFloat(0.0f), SValue::FromFloat(90.0f), SValue::FromInt(2049)};
    Scriptable::CallFunction(effect, "RotateY_Linear", 3, rotate);
    const Quaternion expected = QuaternionFromEulerDegrees(0.0f, 0.0f, 45.0f);
    EXPECT_NEAR(effect->GetRot().x, expected.x, 1e-5f);
    EXPECT_NEAR(effect->GetRot().w, expected.w, 1e-5f);
    const SValue scale[] = {SValue::FromFloat(1.0f), SValue::FromFloat(3.0f), SValue::FromInt(2049)};
    Scriptable::CallFunction(effect, "Scale_Linear", 3, scale);
    EXPECT_EQ(effect->GetScale(), (Vector3{2.0f, 2.0f, 2.0f}));
}

// ---------------------------------------------------------------------------------------------
// Templates

TEST_F(EffectEntityTest, TwoSpawnsShareOnePrototypeAndRunTheDataOnce)
{
    EffectEntityTemplate* fx = Template("Scripted");
    fx->Set("Version", SValue::FromInt(2));
    Run("function f(s) received = s end");
    fx->Set("Data", SValue::FromString("TotalLifeTime = 4; f('a;b')"));
    const std::size_t before = EffectPrototypes::GetCount();
    const uint32_t runs = EffectPrototypes::GetDataRuns();
    EffectEntity* first = SpawnEffect(fx, "FX/A");
    first->SetPosValue(Vector3{1, 2, 3});
    EffectEntity* second = SpawnEffect(fx, "FX/B");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(EffectPrototypes::GetCount(), before + 1);
    EXPECT_EQ(EffectPrototypes::GetDataRuns(), runs + 1);
    EXPECT_EQ(scripts->Eval("received", nullptr).ToString(), "a b");
    EXPECT_FLOAT_EQ(second->GetTotalLifeTime(), 4.0f);
    EXPECT_EQ(first->GetPos(), (Vector3{1, 2, 3}));
}

TEST_F(EffectEntityTest, AnEffectKeepsItsOwnPlacementWhenATemplateIsApplied)
{
    EffectEntityTemplate* fx = Template("Placed", 1.0f);
    auto* effect = Make<EffectEntity>("EffectEntity", "Placed1");
    effect->SetPosValue(Vector3{4, 5, 6});
    effect->SetRotValue(QuaternionFromEulerDegrees(30.0f, 0.0f, 0.0f));
    effect->SetScaleValue(Vector3{2, 2, 2});
    effect->Set("Template", SValue::FromObject(fx));
    EXPECT_EQ(effect->GetPos(), (Vector3{4, 5, 6}));
    EXPECT_EQ(effect->GetScale(), (Vector3{2, 2, 2}));
    EXPECT_EQ(effect->GetName(), "Placed1");
    EXPECT_FLOAT_EQ(effect->GetRemainingLifeTime(), 1.0f);
    effect->Delete();
}

TEST_F(EffectEntityTest, DataLongerThanTheBufferIsRefusedNamingTheTemplate)
{
    EffectEntityTemplate* fx = Template("TooLong");
    fx->Set("Version", SValue::FromInt(2));
    std::string data = "TotalLifeTime = 7";
    data.resize(16384, ' ');
    fx->Set("Data", SValue::FromString(data));
    LogCapture log;
    EffectEntity* effect = SpawnEffect(fx, "FX/Long");
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(log.Contains("TooLong")) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(log.Count("ERROR"), 1);
    EXPECT_FLOAT_EQ(effect->GetTotalLifeTime(), -1.0f) << "nothing of the text ran";
}

TEST_F(EffectEntityTest, AnInstanceFollowsItsOwnerAndEmptiesItsSlotAfterTheEffectEnds)
{
    EffectEntityTemplate* fx = Template("Door", 0.5f);
    auto* door = Make<Actor>("Actor", "Door");
    door->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    scene->AddObject(door);
    Frame();
    door->Set("Resource", SValue::FromObject(fx), 1);
    auto* instance = dynamic_cast<EffectEntityTemplateInstance*>(door->GetResource(1));
    ASSERT_NE(instance, nullptr);
    EffectEntity* effect = instance->GetEffect();
    ASSERT_NE(effect, nullptr);
    effect->AddRef();
    door->SetPosValue(Vector3{3, 0, 1});
    Frame();
    game->Update();
    Frame();
    EXPECT_NEAR(effect->GetPos().x, 3.0f, 1e-5f);
    for (int i = 0; i < 60 && door->GetResource(1) != nullptr; ++i)
    {
        Frame();
        // The slot stays until the owners' updates are over.
        game->Update();
    }
    EXPECT_EQ(door->GetResource(1), nullptr);
    EXPECT_FALSE(effect->IsInScene());
    effect->Release();
}

} // namespace
} // namespace Keystone::Test
