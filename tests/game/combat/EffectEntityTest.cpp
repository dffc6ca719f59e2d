// Effect entities: the schedule of their resources, fades, the end of life (with "OnEnd" once),
// stopping, restarting and the eased progress; effect templates with their prototype cache and
// template instances.
#include "game/combat/EffectEntity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>

#include "game/flow/Config.h"
#include "tests/game/GameTestSupport.h"
#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{
namespace
{

// The step length handed to the fixture. Tests turn frame counts into seconds with it: 0.05 s is 3
// frames, 0.1 s is 6 and 1 s is 60. Where an end time is compared, the tolerance is 2.5 of these
// frames, about 0.042 s.
constexpr float kFrame = 1.0f / 60.0f;

// A resource that records how it was switched ("Enabled").
class ProbeResource : public EntityResource
{
    KS_PLUGIN_CLASS(ProbeResource, "ProbeResource")
    KS_PROTOTYPE(ProbeResource)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    // Must be the same text as the key ProbeInstance gives to KS_PLUGIN_CLASS, since the link
    // between a resource and the class of its instances is made through this key and not through a
    // C++ type.
    const char* GetInstanceClassKey() const override { return "ProbeInstance"; }
};

class ProbeInstance : public TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(ProbeInstance, "ProbeInstance")
    KS_PROTOTYPE(ProbeInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    // Adds "Enabled" to the attributes, so that it can be written and read by name. Its default is
    // true, which gives the tests their meaning: a probe that reads as off before its start time
    // must have been switched off by something.
    void Declare(const char* key) override
    {
        // The base class declares its own attributes first. Tests write "Pos", "Scale" and "Name"
        // on probes by name, and ProbeInstance itself adds nothing but "Enabled".
        TransformableEntityResourceInstance::Declare(key);
        Declarator d(this, key);
        d.Attr("Enabled", &ProbeInstance::m_Enabled, true);
    }
    bool m_Enabled = true;
};

// A probe whose spares serve as copies of it, as the engine's particles, lights and sounds do.
class ReusableProbeResource : public EntityResource
{
    KS_PLUGIN_CLASS(ReusableProbeResource, "ReusableProbeResource")
    KS_PROTOTYPE(ReusableProbeResource)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "ReusableProbeInstance"; }
};

class ReusableProbeInstance : public ProbeInstance
{
    KS_PLUGIN_CLASS(ReusableProbeInstance, "ReusableProbeInstance")
    KS_PROTOTYPE(ReusableProbeInstance)

public:
    // The one difference from ProbeInstance. An effect whose slots hold such instances may go to
    // the pool and serve a later spawn, while one with plain probes may not, as the test of held
    // effects checks.
    bool IsReusableAsCopy() const override { return true; }
};

// A probe that rests between changes, as the engine's particles and sounds do: its owner's
// step passes it over until something wakes it.
class RestingProbeResource : public EntityResource
{
    KS_PLUGIN_CLASS(RestingProbeResource, "RestingProbeResource")
    KS_PROTOTYPE(RestingProbeResource)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "RestingProbeInstance"; }
};

class RestingProbeInstance : public ProbeInstance
{
    KS_PLUGIN_CLASS(RestingProbeInstance, "RestingProbeInstance")
    KS_PROTOTYPE(RestingProbeInstance)

public:
    bool IsReusableAsCopy() const override { return true; }

protected:
    // Lets the instance drop out of its owner's per-frame work once nothing changes.
    // HasFrameWork() then answers false until a write, such as one to "Pos", wakes it.
    bool _RestsBetweenChanges() const override { return true; }
};

class ProbeManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(ProbeManager, "ProbeManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    // Creates both classes of each kind of probe, the instance class before the resource class
    // that names it by key. A further kind of probe needs its pair added here too.
    void onCreate() override
    {
        CreatePlugin<ProbeInstance>(this);
        CreatePlugin<ProbeResource>(this);
        CreatePlugin<ReusableProbeInstance>(this);
        CreatePlugin<ReusableProbeResource>(this);
        CreatePlugin<RestingProbeInstance>(this);
        CreatePlugin<RestingProbeResource>(this);
    }
};

class EffectEntityTest : public FixedFrameGameFixture
{
protected:
    EffectEntityTest() : FixedFrameGameFixture(kFrame) {}
    // The base class builds its plugins first, then the manager that makes the probes and the
    // configuration that holds "UsePrecache" are hung under the same root.
    void CreateMorePlugins() override
    {
        FixedFrameGameFixture::CreateMorePlugins();
        probes = CreatePlugin<ProbeManager>(root);
        config = CreatePlugin<Config>(root);
    }

    // Makes a template under the user data. The default life of -1 stands for no life time of its
    // own: an effect spawned from it reads -1 as its total life, and ends by a limit, a stop or a
    // removal instead.
    EffectEntityTemplate* Template(const char* name, float lifeTime = -1.0f)
    {
        auto* made =
            dynamic_cast<EffectEntityTemplate*>(userData->CreateResource("EffectEntityTemplate", name));
        made->Set("LifeTime", SValue::FromFloat(lifeTime));
        return made;
    }
    Resource* Probe(const char* name) { return probes->CreateResource("ProbeResource", name); }
    Resource* ReusableProbe(const char* name)
    {
        return probes->CreateResource("ReusableProbeResource", name);
    }
    // What can be seen of an effect from its spawn (at the given place) to the frame it leaves
    // the scene, frame by frame.
    std::string Life(EffectEntity* effect, const Vector3& place)
    {
        // Placed before the first frame, so the effect joins the scene at this point and the
        // positions in the text do not depend on where an earlier life left off.
        effect->SetPosValue(place);
        std::ostringstream out;
        out << effect->IsVolatile() << effect->IsInScene() << effect->GetLoadingState()
            << effect->IsEffectActive() << ' ' << effect->GetAttachedCount() << ' ' << effect->GetChildCount()
            << ' ' << effect->GetRemainingLifeTime() << ' ' << effect->GetLifeTimeLimit() << '|';
        // The bound keeps a test from hanging if the effect stays. It is ample for the lives used
        // here: 0.3 s is 18 frames.
        for (int frame = 0; frame < 100 && !effect->IsRemoved(); ++frame)
        {
            Frame();
            const Vector3 pos = Matrix4GetTranslation(effect->GetWorldMatrix());
            // Reads slots 0 and 1 without a check, so both must be filled for the whole life. Name
            // and serial are left out on purpose: they differ between two spawns, and the text of
            // a reused effect is compared with that of a new one character by character.
            out << effect->IsInScene() << effect->GetLoadingState() << effect->IsEffectActive() << ' '
                << effect->GetClockUs() << ' ' << effect->GetRemainingLifeTime() << ' '
                << effect->GetProgress() << ' ' << Enabled(effect, 0) << Enabled(effect, 1) << ' '
                << effect->GetAttachedCount() << ' ' << pos.x << ',' << pos.y << ',' << pos.z << ' '
                << effect->GetEndScriptRuns() << ' ' << effect->GetResourceSlot(0)->GetLoadingState()
                << effect->GetResourceSlot(1)->GetLoadingState() << ';';
        }
        out << effect->IsRemoved();
        return out.str();
    }
    // A template of two probes whose spares serve as copies: one switched on and off, one on
    // until the end.
    EffectEntityTemplate* ReusableTemplate(const char* name, float lifeTime)
    {
        EffectEntityTemplate* fx = Template(name, lifeTime);
        // The probes carry the template's name in front, so that templates made in one test have
        // resources, and with them masters and spares, of their own.
        const std::string prefix = name;
        fx->Set("Resource", SValue::FromObject(ReusableProbe((prefix + "/Spark").c_str())), 0);
        fx->Set("StartTime", SValue::FromFloat(0.05f), 0);
        fx->Set("EndTime", SValue::FromFloat(0.15f), 0);
        fx->Set("Resource", SValue::FromObject(ReusableProbe((prefix + "/Glow").c_str())), 1);
        // Slot 1 gets no "EndTime", which leaves it at 0, and a probe with that value stays on
        // from its start to the end of the effect. With slot 0 on from 0.05 to 0.15 s, both are on
        // together from 0.1 to 0.15 s.
        fx->Set("StartTime", SValue::FromFloat(0.1f), 1);
        return fx;
    }
    // A template of 30 s with one probe switched on at `start` and off at `end`.
    EffectEntityTemplate* WindowTemplate(const char* name, float start, float end)
    {
        // A life of 30 s is far longer than the second or two the callers run, so a probe that
        // goes off was switched by its schedule and not by the end of the effect.
        EffectEntityTemplate* fx = Template(name, 30.0f);
        fx->Set("Resource", SValue::FromObject(ReusableProbe((std::string(name) + "/Spark").c_str())), 0);
        fx->Set("StartTime", SValue::FromFloat(start), 0);
        fx->Set("EndTime", SValue::FromFloat(end), 0);
        return fx;
    }
    static bool Enabled(EffectEntity* effect, uint32_t slot)
    {
        // The slot must hold an instance, as the result is used at once. A test that empties a
        // slot may not ask for it here.
        return effect->GetResourceSlot(slot)->Get("Enabled").ToBool();
    }
    // Frames until the effect left the scene (or the limit): how many ran.
    int FramesUntilGone(EffectEntity* effect, int limit)
    {
        // Counts from 1 because the check follows the frame: an effect that leaves during the
        // first frame gives 1. If the limit is reached the answer is -1, which callers catch with
        // a check for more than 0 or with a comparison against the expected time.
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
    Config* config = nullptr;
};

TEST_F(EffectEntityTest, SpawnGivesAVolatileNamedEffectOfTheTemplatesClass)
{
    // Without a template there is nothing to take a class from, so the spawn gives null instead of
    // a default effect.
    EXPECT_EQ(SpawnEffect(nullptr, "X"), nullptr);
    EffectEntityTemplate* flash = Template("Flash", 2.0f);
    EffectEntity* effect = SpawnEffect(flash, "FX/Flash");
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->IsVolatile());
    // rfind with position 0 can match nowhere but at the start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(effect->GetName().ToStdString().rfind("ZTempFX/Flash/", 0), 0u) << effect->GetName().c_str();
    // "ZTemp<prefix>/<milliseconds>_<number>"
    EXPECT_TRUE(std::regex_match(effect->GetName().ToStdString(), std::regex("ZTempFX/Flash/[0-9]+_[0-9]+")))
        << effect->GetName().c_str();
    EXPECT_EQ(effect->GetTemplate(), flash);
    EXPECT_FLOAT_EQ(effect->GetRemainingLifeTime(), 2.0f);
    // A class that is not an effect makes nothing.
    flash->Set("ObjectType", SValue::FromString("GameActor"));
    // "ObjectType" names the class to create. This name and the next one test two separate ways to
    // fail, a class that is no effect and a name without a class, and both must give null.
    EXPECT_EQ(SpawnEffect(flash, "FX/Flash"), nullptr);
    flash->Set("ObjectType", SValue::FromString("NoSuchClass"));
    EXPECT_EQ(SpawnEffect(flash, "FX/Flash"), nullptr);
}

TEST_F(EffectEntityTest, AnEffectWithNothingToWaitForIsLoadedAsItJoinsAndOthersWaitInTheQueue)
{
    // No resources: nothing a loader thread could wait for.
    EffectEntity* bare = SpawnEffect(Template("Bare", 5.0f), "FX/Bare");
    ASSERT_NE(bare, nullptr);
    Frame(); // joins
    ASSERT_TRUE(bare->IsInScene());
    // The state is loaded after a single frame, without a pass through the loader's queue. That is
    // what sets this effect apart from the one with a probe below, which needs a second frame.
    EXPECT_EQ(bare->GetLoadingState(), ILoadable::LS_LOADED);
    EXPECT_FALSE(loader->IsPending(bare));

    // A resource not loaded yet: the effect's load is queued as before.
    EffectEntityTemplate* probed = Template("Probed", 5.0f);
    probed->Set("Resource", SValue::FromObject(Probe("P")), 0);
    EffectEntity* waiting = SpawnEffect(probed, "FX/Probed");
    ASSERT_NE(waiting, nullptr);
    Frame();
    ASSERT_TRUE(waiting->IsInScene());
    EXPECT_EQ(waiting->GetLoadingState(), ILoadable::LS_QUEUED);
    // By joining, the effect has also asked for the load of the instance in its slot. Its own load
    // stays queued for this frame and is done in the next.
    EXPECT_TRUE(waiting->GetResourceSlot(0)->IsLoadRequested());
    Frame();
    EXPECT_EQ(waiting->GetLoadingState(), ILoadable::LS_LOADED);
}

TEST_F(EffectEntityTest, AnImpactWithoutLifeTimeEndsAtItsTwentySecondLimit)
{
    EffectEntity* effect = SpawnEffect(Template("Impact"), "FX/Impact");
    ASSERT_NE(effect, nullptr);
    // The template gives no life time, so this limit is what ends the effect, and it is what
    // GetTotalLifeTime() answers once the effect has run a frame.
    effect->SetLifeTimeLimit(20.0f);
    Frame();
    EXPECT_FLOAT_EQ(effect->GetTotalLifeTime(), 20.0f);
    // 20 s is 1200 frames. The limit of 1300 leaves room for an end that comes late, which the
    // next line then reports as a wrong time and not as -1.
    const int frames = FramesUntilGone(effect, 1300);
    EXPECT_NEAR(frames * kFrame, 20.0f, 2.5f * kFrame);
}

// "FadeDeath" is not set here, so the effect runs with the default of that setting.
// AStartAfterItsEndSwitchesOnAndStaysOn switches it off to keep the fade out of its result.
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
    // Starts at 2 for the two frames already run and goes on through both loops, so frame * kFrame
    // is the time since the spawn. The checks fall at about 0.95 s and 1.1 s, on either side of
    // the 1 s mark.
    int frame = 2;
    for (; frame * kFrame < 0.95f; ++frame)
        Frame();
    EXPECT_TRUE(Enabled(effect, 0)) << "still emitting before 1 s";
    for (; frame * kFrame < 1.1f; ++frame)
        Frame();
    EXPECT_FALSE(Enabled(effect, 0)) << "particles stop at the 1 s mark";
    EXPECT_TRUE(effect->IsInScene());
    const int more = FramesUntilGone(effect, 200);
    // Adds the frames counted before and after the mark. The expected end is the life of 2 s plus
    // one frame, as the first frame goes into joining the scene.
    EXPECT_NEAR((frame + more) * kFrame, 2.0f + kFrame, 2.5f * kFrame);
    EXPECT_EQ(LuaInt("ended"), 1);
    Frame();
    EXPECT_EQ(LuaInt("ended"), 1) << "leaving the scene does not run \"OnEnd\" again";
    EXPECT_EQ(effect->GetEndScriptRuns(), 1u);
}

TEST_F(EffectEntityTest, OnEndRunsOnceWhenAnEffectIsRemovedBeforeItsEnd)
{
    Run("ended = 0");
    // This template has no life time and no limit is set, so the effect would not end by itself.
    // The one run of "OnEnd" counted below therefore comes from the removal.
    EffectEntity* effect = SpawnEffect(Template("Loop"), "FX/Loop");
    effect->Set("OnEnd", SValue::FromString("ended = ended + 1"));
    Frame();
    scene->RemoveVolatileObject(effect);
    // Two frames, so that a second run of the script during the steps after the removal would show
    // as a count of 2.
    Frame();
    Frame();
    EXPECT_EQ(LuaInt("ended"), 1);
}

TEST_F(EffectEntityTest, AStartAfterItsEndSwitchesOnAndStaysOn)
{
    EffectEntityTemplate* fx = Template("Late", 3.0f);
    fx->Set("Resource", SValue::FromObject(Probe("Glow")), 0);
    // Slot 0 starts at 0.5 s but ends at 0.3 s. The end passes while the probe is still off and
    // must not cancel the later start. Slot 1, on from 0.1 to 0.4 s, is the ordinary case beside
    // it.
    fx->Set("StartTime", SValue::FromFloat(0.5f), 0);
    fx->Set("EndTime", SValue::FromFloat(0.3f), 0);
    fx->Set("Resource", SValue::FromObject(Probe("Blink")), 1);
    fx->Set("StartTime", SValue::FromFloat(0.1f), 1);
    fx->Set("EndTime", SValue::FromFloat(0.4f), 1);
    EffectEntity* effect = SpawnEffect(fx, "FX/Late");
    // The fade switches resources off by itself, as the fade test shows. With it out of the way,
    // the check of slot 0 at about 1.45 s speaks for the schedule alone.
    effect->Set("FadeDeath", SValue::FromBool(false));
    Frame();
    EXPECT_FALSE(Enabled(effect, 0)) << "a resource waits for its start time";
    bool blinkOn = false;
    for (int frame = 1; frame * kFrame < 0.45f; ++frame)
    {
        Frame();
        EXPECT_FALSE(Enabled(effect, 0));
        // Remembers that the probe was on in some frame. The loop runs to 0.45 s, past the probe's
        // end at 0.4 s, so its last state alone could not tell a probe that blinked from one that
        // stayed off.
        blinkOn = blinkOn || Enabled(effect, 1);
    }
    EXPECT_TRUE(blinkOn);
    EXPECT_FALSE(Enabled(effect, 1)) << "switched off at its end time";
    for (int frame = 0; frame < 60; ++frame)
        Frame();
    EXPECT_TRUE(Enabled(effect, 0));
}

TEST_F(EffectEntityTest, AnIdleEffectThatMovesTakesItsResourcesAlong)
{
    EffectEntityTemplate* fx = Template("Idle", 30.0f);
    fx->Set("Resource", SValue::FromObject(ReusableProbe("Idle/Spark")), 0);
    fx->Set("StartTime", SValue::FromFloat(0.05f), 0);
    fx->Set("EndTime", SValue::FromFloat(0.1f), 0);
    fx->Set("Resource", SValue::FromObject(Probe("Idle/Glow")), 1);
    EffectEntity* effect = SpawnEffect(fx, "FX/Idle");
    ASSERT_NE(effect, nullptr);
    effect->SetPosValue({1, 0, 0});
    // Half a second, well past the last switch at 0.1 s. From here on nothing in the schedule
    // gives the effect a reason to step its resources, and just the moves do.
    for (int frame = 0; frame < 30; ++frame)
        Frame();
    ASSERT_TRUE(effect->IsInScene());
    EXPECT_FALSE(Enabled(effect, 0)) << "its schedule is over";
    // The moves cover a change on two axes, a change on one axis, the same place given twice, and
    // a jump on all axes. The repeated place must leave the resources where they are.
    const Vector3 moves[] = {{4, 0, 2}, {4, 0, 3}, {4, 0, 3}, {-2, 1, 0}};
    for (const Vector3& place : moves)
    {
        effect->SetPosValue(place);
        Frame();
        for (uint32_t slot = 0; slot < 2; ++slot)
        {
            auto* resource = dynamic_cast<EntityResourceInstance*>(effect->GetResourceSlot(slot));
            ASSERT_NE(resource, nullptr);
            EXPECT_EQ(Matrix4GetTranslation(resource->GetWorldMatrix()), place) << "slot " << slot;
        }
        // The corner is expected at the new place after the same single frame, so the box of the
        // effect has to be renewed in the step that moves the resources.
        EXPECT_EQ(effect->GetWorldCorners()[0], place);
    }
    // A few frames without a move: the last placement must hold when the effect falls idle again.
    for (int frame = 0; frame < 5; ++frame)
        Frame();
    EXPECT_EQ(Matrix4GetTranslation(dynamic_cast<EntityResourceInstance*>(effect->GetResourceSlot(0))->GetWorldMatrix()),
              (Vector3{-2, 1, 0}));
}

TEST_F(EffectEntityTest, AScheduleChangedByAScriptInMidLifeStillSwitches)
{
    // The first window, 0.05 to 0.1 s, is over long before the 30 frames end. The effect then has
    // no switch left ahead, which is the state the script's change has to break.
    EffectEntity* effect = SpawnEffect(WindowTemplate("Late", 0.05f, 0.1f), "FX/Late");
    ASSERT_NE(effect, nullptr);
    for (int frame = 0; frame < 30; ++frame)
        Frame();
    EXPECT_FALSE(Enabled(effect, 0));
    // Half a second in, a script moves the slot's window to start in a little while.
    const double now = static_cast<double>(effect->GetClockUs()) * 1e-6;
    // The times of a slot are seconds on the effect's own clock, not from the moment of writing,
    // hence the sum with `now`. With the clock near 0.5 s, the window becomes about 0.6 to 0.8 s.
    effect->Set("StartTime", SValue::FromFloat(static_cast<float>(now + 0.1)), 0);
    effect->Set("EndTime", SValue::FromFloat(static_cast<float>(now + 0.3)), 0);
    bool wasOn = false;
    int frame = 0;
    // 12 frames are 0.2 s, enough to pass the new start 0.1 s ahead but not the end 0.3 s ahead.
    // The next loop goes on to 30 frames, or 0.5 s, which passes the end as well.
    for (; frame < 12; ++frame)
    {
        Frame();
        wasOn = wasOn || Enabled(effect, 0);
    }
    EXPECT_TRUE(wasOn) << "switched on at its new start";
    for (; frame < 30; ++frame)
        Frame();
    EXPECT_FALSE(Enabled(effect, 0)) << "and off at its new end";
}

TEST_F(EffectEntityTest, AnEffectWhoseScheduleHasPassedSwitchesAgainWhenRestartedOrGivenANewTemplate)
{
    EffectEntity* effect = SpawnEffect(WindowTemplate("Once", 0.05f, 0.1f), "FX/Once");
    ASSERT_NE(effect, nullptr);
    // Runs a few frames, answers whether slot 0 was on in any of them and is off after.
    auto switchedOnAndOff = [&](int frames)
    {
        // Demands both halves: a probe that stayed off fails through `wasOn`, and one that stayed
        // on fails through its last state. The frames given must cover the whole window; 30 of
        // them are 0.5 s.
        bool wasOn = false;
        for (int frame = 0; frame < frames; ++frame)
        {
            Frame();
            wasOn = wasOn || Enabled(effect, 0);
        }
        return wasOn && !Enabled(effect, 0);
    };
    EXPECT_TRUE(switchedOnAndOff(30)) << "its first run";
    for (int frame = 0; frame < 30; ++frame)
        Frame(); // nothing left to switch: the schedule is behind the clock

    // Writing "Test" sets the clock back to 0, so the window of 0.05 to 0.1 s lies ahead again
    // without a change to the slot's times.
    effect->Set("Test", SValue::FromBool(true)); // replayed from its start
    EXPECT_TRUE(switchedOnAndOff(30)) << "replayed";

    // Another template on the live effect: its schedule is copied in as it is stored.
    const double now = static_cast<double>(effect->GetClockUs()) * 1e-6;
    // A new template does not turn the clock back, so a window such as 0.05 to 0.1 s would already
    // be in the past. With the clock near 0.5 s, the window given here is about 0.6 to 0.7 s.
    effect->SetTemplate(WindowTemplate("Later", static_cast<float>(now + 0.1), static_cast<float>(now + 0.2)));
    // The template's values leave it switched off, as its prototype is; switched on, it goes on
    // from its clock.
    effect->SetEffectActive(true);
    EXPECT_TRUE(switchedOnAndOff(30)) << "with the new template's schedule";
}

TEST_F(EffectEntityTest, ASlotEmptiedWithoutTheSetterStaysSilentAndTheOthersStillSwitch)
{
    EffectEntityTemplate* fx = Template("Emptied", 30.0f);
    fx->Set("Resource", SValue::FromObject(ReusableProbe("Emptied/Spark")), 0);
    // Both slots start at 0.1 s, and the emptied one ends first, at 0.2 s against 0.3 s. The
    // effect thus meets the empty slot at the start and at the end before the last switch of the
    // other, which must still come.
    fx->Set("StartTime", SValue::FromFloat(0.1f), 0);
    fx->Set("EndTime", SValue::FromFloat(0.2f), 0);
    fx->Set("Resource", SValue::FromObject(ReusableProbe("Emptied/Glow")), 1);
    fx->Set("StartTime", SValue::FromFloat(0.1f), 1);
    fx->Set("EndTime", SValue::FromFloat(0.3f), 1);
    EffectEntity* effect = SpawnEffect(fx, "FX/Emptied");
    ASSERT_NE(effect, nullptr);
    Frame();
    // Emptied as a plain write empties it (no setter), before its start time: the effect
    // still counts the slot as used, and its switches find nothing to switch.
    const Scriptable::Attribute* slots = Scriptable::FindAttribute(effect, "Resource");
    ASSERT_NE(slots, nullptr);
    slots->SetValue(SValue::FromObject(nullptr), effect, 0);
    ASSERT_EQ(effect->GetResourceSlot(0), nullptr);
    bool glowOn = false;
    // These 15 frames lead to about 0.27 s, inside the second slot's window of 0.1 to 0.3 s. The
    // 15 after them lead past its end.
    for (int frame = 0; frame < 15; ++frame)
    {
        Frame();
        glowOn = glowOn || Enabled(effect, 1);
    }
    EXPECT_EQ(effect->GetResourceSlot(0), nullptr);
    EXPECT_TRUE(glowOn) << "the other slot switched on at its start";
    for (int frame = 0; frame < 15; ++frame)
        Frame();
    EXPECT_FALSE(Enabled(effect, 1)) << "and off at its end";
    EXPECT_TRUE(effect->IsInScene());
}

TEST_F(EffectEntityTest, AResourceWokenByOthersBetweenFramesIsStillUpdated)
{
    EffectEntityTemplate* fx = Template("Woken", 30.0f);
    fx->Set("Resource", SValue::FromObject(probes->CreateResource("RestingProbeResource", "Woken/Spark")), 0);
    fx->Set("StartTime", SValue::FromFloat(0.05f), 0);
    fx->Set("EndTime", SValue::FromFloat(0.1f), 0);
    fx->Set("Resource", SValue::FromObject(Probe("Woken/Glow")), 1);
    EffectEntity* effect = SpawnEffect(fx, "FX/Woken");
    ASSERT_NE(effect, nullptr);
    effect->SetPosValue({3, 0, 0});
    for (int frame = 0; frame < 30; ++frame)
        Frame();
    auto* spark = dynamic_cast<TransformableEntityResourceInstance*>(effect->GetResourceSlot(0));
    ASSERT_NE(spark, nullptr);
    ASSERT_FALSE(spark->HasFrameWork()) << "its schedule over, the instance rests";
    // Woken by a write of its own placement, not by the effect: the effect's next step
    // updates it all the same, and it rests again after.
    spark->Set("Pos", SValue::FromVector3({0, 2, 0}));
    Frame();
    // The position of the instance is relative to its effect: {3, 0, 0} of the effect and {0, 2,
    // 0} of the probe make {3, 2, 0}. Had the step passed the woken probe over, its matrix would
    // still show {3, 0, 0}.
    EXPECT_EQ(Matrix4GetTranslation(spark->GetWorldMatrix()), (Vector3{3, 2, 0}));
    // The frame that handles the write may still count as work, so rest is checked one frame
    // later.
    Frame();
    EXPECT_FALSE(spark->HasFrameWork());
    // Started again through "Test", switched on, then moved: still followed.
    effect->Set("Test", SValue::FromBool(true));
    // Four frames after the restart the clock stands between 0.05 and 0.1 s, so the probe is on.
    // The next write thus reaches an instance in the middle of its window, not a resting one.
    for (int frame = 0; frame < 4; ++frame)
        Frame();
    EXPECT_TRUE(Enabled(effect, 0));
    spark->Set("Pos", SValue::FromVector3({0, 5, 0}));
    Frame();
    EXPECT_EQ(Matrix4GetTranslation(spark->GetWorldMatrix()), (Vector3{3, 5, 0}));
}

TEST_F(EffectEntityTest, StopShortensTheLifeToTheFadeButNeverLengthensIt)
{
    // In the first case the fade of 0.2 s cuts a life of 3 s. In the second the life of 0.1 s is
    // shorter than the fade and wins. The end is the smaller of the two, and the tolerance of
    // about 0.042 s still keeps 0.1 and 0.2 apart.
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
        // The effect joins the scene first. FramesUntilGone also answers for an effect that is not
        // in the scene, and it is to count from the stop.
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
    // Half a second of the 2 s, which leaves about 1.5 s. The bound of 1.6 s proves that time has
    // been used up, so the full 2 s read after the restart are really restored.
    for (int i = 0; i < 30; ++i)
        Frame();
    EXPECT_LT(effect->GetRemainingLifeTime(), 1.6f);
    effect->Set("Test", SValue::FromBool(true));
    // "Test" works as a trigger: the write of true restarts the effect, and the attribute reads
    // false again at once, so the next write of true works too.
    EXPECT_FALSE(effect->Get("Test").ToBool());
    EXPECT_EQ(effect->GetClockUs(), 0u);
    EXPECT_FLOAT_EQ(effect->GetRemainingLifeTime(), 2.0f);
    EXPECT_TRUE(effect->IsEffectActive());
}

TEST_F(EffectEntityTest, TimeMethodsEaseTheProgress)
{
    EffectEntity* effect = SpawnEffect(Template("Ease"), "FX/Ease");
    // Set by hand, and no frame runs in this test, so the progress stays at 0.5 for all the calls
    // below.
    effect->SetProgress(0.5f);
    auto call = [&](const char* name)
    { return Scriptable::CallFunction(effect, name, 0, nullptr).ToFloat(); };
    EXPECT_FLOAT_EQ(call("Time_Linear"), 0.5f);
    // A curve that eases both ends alike passes through its middle at the halfway point, so this
    // one gives 0.5 as the linear one does. The two after it lie below and above.
    EXPECT_FLOAT_EQ(call("Time_InOut"), 0.5f);
    EXPECT_NEAR(call("Time_In"), 0.29375f, 1e-6f);
    EXPECT_NEAR(call("Time_Out"), 0.7175f, 1e-6f);
    // Rotation of the effect itself (three arguments): a turn about the vertical, so its forward
    // axis stays level and swings from +z toward +x.
    const SValue rotate[] = {SValue::FromFloat(0.0f), SValue::FromFloat(90.0f), SValue::FromInt(2049)};
    Scriptable::CallFunction(effect, "RotateY_Linear", 3, rotate);
    // Halfway from 0 to 90 degrees is 45. The first of the Euler angles must therefore be the turn
    // about the vertical, the same axis that "RotateY_Linear" turns.
    const Quaternion expected = QuaternionFromEulerDegrees(45.0f, 0.0f, 0.0f);
    EXPECT_NEAR(effect->GetRot().y, expected.y, 1e-5f);
    EXPECT_NEAR(effect->GetRot().w, expected.w, 1e-5f);
    const Vector3 forward = Matrix4TransformVector(QuaternionToMatrix4(effect->GetRot()), Vector3{0, 0, 1});
    EXPECT_NEAR(forward.y, 0.0f, 1e-5f);
    // Sine and cosine of 45 degrees are both the square root of 0.5, about 0.7071, so the level
    // axis has equal parts along x and z. The sign of x is left open here, as the comparison with
    // `expected` already fixes the direction.
    EXPECT_NEAR(std::fabs(forward.x), std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(forward.z, std::sqrt(0.5f), 1e-5f);
    const SValue scale[] = {SValue::FromFloat(1.0f), SValue::FromFloat(3.0f), SValue::FromInt(2049)};
    Scriptable::CallFunction(effect, "Scale_Linear", 3, scale);
    // From 1 to 3 at a progress of 0.5: 1 + (3 - 1) * 0.5 = 2, on all three axes.
    EXPECT_EQ(effect->GetScale(), (Vector3{2.0f, 2.0f, 2.0f}));
}

// ---------------------------------------------------------------------------------------------
// Reuse of the effects the scene let go

TEST_F(EffectEntityTest, AnEffectTheSceneLetGoServesTheNextSpawnOfItsTemplateAsANewOne)
{
    EffectEntityTemplate* fx = ReusableTemplate("Reused", 0.3f);
    // The probes' masters keep spares, loaded, as a game's spawning families do: an effect held
    // elsewhere at its end is not pooled, and its instances go back to their masters.
    EffectEntity* warmUp = SpawnEffect(fx, "FX/Reused");
    // The extra reference keeps the effect out of the pool when the scene lets it go. The count of
    // 0 below confirms it, so the next spawn has to make an effect of its own.
    warmUp->AddRef();
    ASSERT_GT(FramesUntilGone(warmUp, 100), 0);
    Frame();
    warmUp->Release();
    EXPECT_EQ(EffectPrototypes::GetPooledCount(), 0u);

    EffectEntity* first = SpawnEffect(fx, "FX/Reused");
    ASSERT_NE(first, nullptr);
    const uint32_t firstSerial = first->GetSerial();
    const std::string fresh = Life(first, Vector3{1, 2, 3});
    // The text holds the state of both probes, the number of attached instances and the position:
    // both on, two attached, at {1, 2, 3}. Such a frame exists between 0.1 and 0.15 s, where the
    // two windows overlap.
    EXPECT_NE(fresh.find("11 2 1,2,3"), std::string::npos) << "the schedule switched the spark on: " << fresh;
    Frame(); // the scene lets it go
    EXPECT_EQ(EffectPrototypes::GetPooledCount(), 1u);
    EXPECT_TRUE(scene->GetVolatileObjects().empty());

    // Taken just before the spawn, as the test compares the growth of the counter and not its
    // value.
    const uint64_t reuses = EffectPrototypes::GetReuseCount();
    EffectEntity* second = SpawnEffect(fx, "FX/Reused");
    ASSERT_EQ(second, first) << "the pooled effect serves the spawn";
    EXPECT_EQ(EffectPrototypes::GetReuseCount(), reuses + 1);
    EXPECT_EQ(EffectPrototypes::GetPooledCount(), 0u);
    EXPECT_NE(second->GetSerial(), firstSerial) << "a new serial, as a new object has";
    EXPECT_TRUE(std::regex_match(second->GetName().ToStdString(), std::regex("ZTempFX/Reused/[0-9]+_[0-9]+")))
        << second->GetName().c_str();
    EXPECT_EQ(second->GetTemplate(), fx);
    EXPECT_FALSE(second->IsDeleted());
    // Its whole life is the first one's: schedule, life, fade, place, loads, attachments.
    EXPECT_EQ(Life(second, Vector3{1, 2, 3}), fresh);

    // Beside a new object made while the pool is empty.
    Frame();
    // The order matters: the first spawn takes the one pooled effect, and the second finds the
    // pool empty and makes a new object. Swapped, the names would stand for the wrong objects.
    EffectEntity* reused = SpawnEffect(fx, "FX/Reused");
    EffectEntity* made = SpawnEffect(fx, "FX/Reused");
    ASSERT_EQ(reused, first);
    ASSERT_NE(made, first);
    Frame();
    EXPECT_EQ(scene->GetVolatileObjects().size(), 2u) << "both counted by the scene's volatile list";
    const int frames = FramesUntilGone(reused, 100);
    EXPECT_GT(frames, 0);
    // The loop above watched the reused effect alone. The new one, spawned at the same moment,
    // must be gone in that very frame, so both lives have the same length.
    EXPECT_TRUE(made->IsRemoved()) << "both end at the same frame";
    EXPECT_EQ(reused->GetEndScriptRuns(), made->GetEndScriptRuns());
}

TEST_F(EffectEntityTest, AReusedEffectKeepsNothingOfItsLastLife)
{
    EffectEntityTemplate* fx = ReusableTemplate("Forgetful", 0.2f);
    Run("ended = 0");
    EffectEntity* first = SpawnEffect(fx, "FX/Forgetful");
    // Not run (a script run with the effect as its context keeps it for the script's objects,
    // and a held effect is not reused): the text stays with the last life.
    first->Set("OnEnd", SValue::FromString("ended = ended + 1"));
    first->SetSkipEndScript(true);
    // Half of the template's 0.2 s. If this limit stayed with the pooled effect, its next life
    // would end near 0.1 s, which is outside the tolerance of the check further down.
    first->SetLifeTimeLimit(0.1f);
    first->SetRotValue(QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f));
    first->SetScaleValue(Vector3{2, 2, 2});
    first->Set("NetworkID", SValue::FromInt(77));
    Frame();
    // Set after the first frame, so that it is a change made during the life and not one from
    // before joining.
    first->SetAlpha(0.5f);
    ASSERT_GT(FramesUntilGone(first, 100), 0);
    Frame();
    EXPECT_EQ(LuaInt("ended"), 0);

    EffectEntity* second = SpawnEffect(fx, "FX/Forgetful");
    ASSERT_EQ(second, first);
    EXPECT_TRUE(second->Get("OnEnd").ToString().IsEmpty());
    // -1 stands for no limit, the state of an effect on which nobody called SetLifeTimeLimit().
    EXPECT_FLOAT_EQ(second->GetLifeTimeLimit(), -1.0f);
    EXPECT_FLOAT_EQ(second->GetRemainingLifeTime(), 0.2f);
    EXPECT_FLOAT_EQ(second->GetTotalLifeTime(), 0.2f);
    EXPECT_FLOAT_EQ(second->GetAlpha(), 1.0f);
    EXPECT_EQ(second->GetClockUs(), 0u);
    EXPECT_EQ(second->GetEndScriptRuns(), 0u);
    EXPECT_FALSE(second->IsEnding());
    EXPECT_EQ(second->GetPos(), Vector3{});
    EXPECT_EQ(second->GetScale(), (Vector3{1, 1, 1}));
    EXPECT_EQ(second->GetRot(), Quaternion{});
    EXPECT_EQ(second->GetNetworkID(), 0);
    EXPECT_EQ(second->GetLoadingState(), ILoadable::LS_NONE);
    EXPECT_FALSE(Enabled(second, 0));
    EXPECT_FALSE(Enabled(second, 1));
    const int frames = FramesUntilGone(second, 100);
    EXPECT_NEAR(frames * kFrame, 0.2f + kFrame, 2.5f * kFrame) << "its own life, not the last one's limit";
    Frame();
    EXPECT_EQ(LuaInt("ended"), 0) << "the last life's \"OnEnd\" is not this one's";
    // The end of a life is counted even when "OnEnd" is empty. The count of 1 is this life's own,
    // as it read 0 right after the spawn.
    EXPECT_EQ(second->GetEndScriptRuns(), 1u) << "its own (empty) end ran, once";
}

// Every attribute of a resource instance as text, with the hashes of its texts: what two
// instances that are the same as far as anything can read them share.
std::string InstanceState(ResourceInstance* instance)
{
    std::string state;
    // Walks the table of the instance's real class, so attributes added by a derived class, such
    // as "Enabled" of the probes, are in the text without being named here.
    for (const Scriptable::Attribute* attribute : Scriptable::GetAttributeTable(instance->ObjectClassIndex()))
    {
        for (uint32_t i = 0; i < attribute->count; ++i)
            state += attribute->name + "=" + attribute->GetValue(instance, i).ToStdString() + ";";
    }
    // The hashes are added beside the texts, as a hash kept from an earlier text would not show in
    // the text itself. An instance without a master counts as serial 0.
    return state + std::to_string(instance->GetName().Hash()) + "/" +
           std::to_string(instance->GetTypeName().Hash()) + "/" +
           std::to_string(instance->GetInstanceManager().Hash()) + "/" +
           std::to_string(instance->GetMaster() != nullptr ? instance->GetMaster()->GetSerial() : 0u);
}

TEST_F(EffectEntityTest, AReusedEffectsInstancesAreTheCopiesOfTheTemplatesThatANewEffectGets)
{
    EffectEntityTemplate* fx = ReusableTemplate("Copies", 0.2f);
    EffectEntity* first = SpawnEffect(fx, "FX/Copies");
    Frame();
    // Its life writes its instances every way a game can: by name with and without a setter,
    // their texts, their fields' own setters.
    for (uint32_t slot = 0; slot < 2; ++slot)
    {
        ResourceInstance* instance = first->GetResourceSlot(slot);
        ASSERT_NE(instance, nullptr);
        instance->Set("Name", SValue::FromString("Renamed\\Slot"));
        instance->Set("TypeName", SValue::FromString("Other"));
        instance->Set("InstanceManager", SValue::FromString("NoManager"));
        instance->Set("Pos", SValue::FromVector3(Vector3{1, 2, 3}));
        instance->Set("Scale", SValue::FromVector3(Vector3{2, 2, 2}));
        // Leaves one probe on and the other off, so that a reset to a fixed value is checked from
        // both sides.
        instance->Set("Enabled", SValue::FromBool(slot == 0));
        instance->GetLocals().Set("life", SValue::FromInt(1));
    }
    ASSERT_GT(FramesUntilGone(first, 100), 0);
    Frame();

    // The pooled effect goes to the first spawn, and the second has to make a new one, which
    // serves as the measure for the comparison below.
    EffectEntity* reused = SpawnEffect(fx, "FX/Copies");
    EffectEntity* made = SpawnEffect(fx, "FX/Copies");
    ASSERT_EQ(reused, first);
    ASSERT_NE(made, first);
    for (uint32_t slot = 0; slot < 2; ++slot)
    {
        ResourceInstance* own = reused->GetResourceSlot(slot);
        ResourceInstance* fresh = made->GetResourceSlot(slot);
        ASSERT_NE(own, nullptr);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(InstanceState(own), InstanceState(fresh)) << slot;
        // The written names are gone: an instance carries the name of its master again, and the
        // key of its class as its type name.
        EXPECT_EQ(own->GetName(), own->GetMaster()->GetName()) << slot;
        EXPECT_STREQ(own->GetTypeName().c_str(), "ReusableProbeInstance") << slot;
    }
}

// Every attribute of an effect but its name and network ID (a counter's on joining), as text,
// with its box and the number of its attached instances: what a spawn leaves for anything to
// read.
std::string EffectState(EffectEntity* effect)
{
    std::string state;
    for (const Scriptable::Attribute* attribute : Scriptable::GetAttributeTable(effect->ObjectClassIndex()))
    {
        // Objects are skipped too, because the slots of two effects hold different instances, and
        // their texts could differ although the effects are alike. InstanceState compares the
        // instances themselves.
        if (attribute->name == "Name" || attribute->name == "NetworkID" || attribute->type == VT_OBJECT)
            continue;
        for (uint32_t i = 0; i < attribute->count; ++i)
            state += attribute->name + "=" + attribute->GetValue(effect, i).ToStdString() + ";";
    }
    const auto text = [](const Vector3& v)
    { return std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + ";"; };
    state += "box=" + text(effect->GetBoundingBoxMin()) + text(effect->GetBoundingBoxMax());
    // All eight corners of the box in world space, so two effects give the same text just when
    // they stand at the same place with the same turn and scale.
    for (int i = 0; i < 8; ++i)
        state += text(effect->GetWorldCorners()[i]);
    return state + "attached=" + std::to_string(effect->GetAttachedCount());
}

TEST_F(EffectEntityTest, AReusedEffectsOwnValuesAreThoseANewEffectGets)
{
    EffectEntityTemplate* fx = ReusableTemplate("Values", 0.2f);
    EffectEntity* first = SpawnEffect(fx, "FX/Values");
    Frame();
    // Its life rewrites the schedule and its settings.
    for (uint32_t slot = 0; slot < EffectEntity::kResourceCount; ++slot)
    {
        first->Set("StartTime", SValue::FromFloat(0.5f + float(slot)), slot);
        first->Set("EndTime", SValue::FromFloat(0.7f + float(slot)), slot);
    }
    first->Set("FadeDeath", SValue::FromBool(false));
    first->Set("StrongAttach", SValue::FromBool(true));
    first->Set("OnInit", SValue::FromString("x = 1"));
    first->SetLifeTimeLimit(0.05f);
    ASSERT_GT(FramesUntilGone(first, 100), 0);
    Frame();

    EffectEntity* reused = SpawnEffect(fx, "FX/Values");
    EffectEntity* made = SpawnEffect(fx, "FX/Values");
    ASSERT_EQ(reused, first);
    ASSERT_NE(made, first);
    EXPECT_EQ(EffectState(reused), EffectState(made));
    // The last life wrote 1.5 and 1.7 into slot 1. The template's start of 0.1 s must be back, and
    // also the end of 0, which the template never set itself.
    EXPECT_FLOAT_EQ(reused->Get("StartTime", 1).ToFloat(), 0.1f);
    EXPECT_FLOAT_EQ(reused->Get("EndTime", 1).ToFloat(), 0.0f);
    EXPECT_EQ(reused->GetAttachedCount(), 2u);
    // And after a frame in the scene, each where it was put.
    reused->SetPosValue(Vector3{3, 0, 0});
    made->SetPosValue(Vector3{3, 0, 0});
    Frame();
    EXPECT_EQ(EffectState(reused), EffectState(made));
}

TEST_F(EffectEntityTest, AnEffectHeldElsewhereOrWithInstancesThatCannotServeAsCopiesIsNotReused)
{
    EffectEntityTemplate* fx = ReusableTemplate("Held", 0.1f);
    EffectEntity* held = SpawnEffect(fx, "FX/Held");
    held->AddRef();
    ASSERT_GT(FramesUntilGone(held, 100), 0);
    Frame();
    EXPECT_EQ(EffectPrototypes::GetPooledCount(), 0u);
    EffectEntity* next = SpawnEffect(fx, "FX/Held");
    // The comparison of pointers is sound because the reference taken above keeps the first object
    // alive, so its address cannot belong to a new one.
    EXPECT_NE(next, held);
    for (int i = 0; i < 100 && !held->IsDeleted(); ++i)
        Frame();
    EXPECT_TRUE(held->IsDeleted()) << "the loader ends it as any entity";
    held->Release();
    // Lets the second effect live out its 0.1 s and gives the scene a frame to let it go, so that
    // the pool is settled before the next part counts it.
    FramesUntilGone(next, 100);
    Frame();

    EffectEntityTemplate* plain = Template("PlainProbe", 0.1f);
    plain->Set("Resource", SValue::FromObject(Probe("Plain")), 0);
    // Compared with the count as it stands and not with 0, as the effects of the first part may
    // have left something in the pool.
    const std::size_t pooled = EffectPrototypes::GetPooledCount();
    EffectEntity* effect = SpawnEffect(plain, "FX/Plain");
    ASSERT_GT(FramesUntilGone(effect, 100), 0);
    Frame();
    EXPECT_EQ(EffectPrototypes::GetPooledCount(), pooled);
    EXPECT_NE(SpawnEffect(plain, "FX/Plain"), effect);
}

TEST_F(EffectEntityTest, APooledEffectWhoseResourceWasUnloadedMeanwhileIsNotReused)
{
    EffectEntityTemplate* fx = ReusableTemplate("Unloaded", 0.1f);
    EffectEntity* first = SpawnEffect(fx, "FX/Unloaded");
    ASSERT_GT(FramesUntilGone(first, 100), 0);
    Frame();
    ASSERT_EQ(EffectPrototypes::GetPooledCount(), 1u);
    // Read through the pointer to the first effect, which is still valid here: the pool holds the
    // object although the scene has let it go.
    Resource* spark = first->GetResourceSlot(0)->GetMaster();
    ASSERT_NE(spark, nullptr);
    spark->RequestUnload(); // its instances unload with it, the pooled one too
    const uint64_t reuses = EffectPrototypes::GetReuseCount();
    EffectEntity* second = SpawnEffect(fx, "FX/Unloaded");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "a new effect, as without the pool";
    EXPECT_EQ(EffectPrototypes::GetReuseCount(), reuses);
    // The spawn took the unfit effect out of the pool as well. Left inside, it would be met and
    // refused again by later spawns of this template.
    EXPECT_EQ(EffectPrototypes::GetPooledCount(), 0u) << "the stale one goes as an entity";
}

// ---------------------------------------------------------------------------------------------
// Templates

TEST_F(EffectEntityTest, TwoSpawnsShareOnePrototypeAndRunTheDataOnce)
{
    EffectEntityTemplate* fx = Template("Scripted");
    fx->Set("Version", SValue::FromInt(2));
    Run("function f(s) received = s end");
    fx->Set("Data", SValue::FromString("TotalLifeTime = 4; f('a;b')"));
    // The counts belong to all templates together, so the test checks how much they grow: by one
    // prototype and one run of the data for the two spawns.
    const std::size_t before = EffectPrototypes::GetCount();
    const uint32_t runs = EffectPrototypes::GetDataRuns();
    EffectEntity* first = SpawnEffect(fx, "FX/A");
    first->SetPosValue(Vector3{1, 2, 3});
    EffectEntity* second = SpawnEffect(fx, "FX/B");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(EffectPrototypes::GetCount(), before + 1);
    EXPECT_EQ(EffectPrototypes::GetDataRuns(), runs + 1);
    // The ";" inside the Lua string arrives as a space. Data that needs the character itself can
    // therefore not count on getting it through this attribute.
    EXPECT_EQ(scripts->Eval("received", nullptr).ToString(), "a b");
    // The second effect has the 4 s although the script ran once: the value was stored in the
    // prototype and came to both effects as a copy.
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
    // Applies the template to an effect that already exists. Its values, such as the life of 1 s,
    // are taken over, while position, scale and name stay those of the effect.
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
    // The text is one valid statement, filled up with spaces to 16384 characters. Lua would accept
    // it, so the length alone is the reason for the refusal.
    data.resize(16384, ' ');
    fx->Set("Data", SValue::FromString(data));
    // Must exist before the spawn, since the data is run, and here refused, while the first spawn
    // builds the prototype.
    LogCapture log;
    EffectEntity* effect = SpawnEffect(fx, "FX/Long");
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(log.Contains("TooLong")) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(log.Count("ERROR"), 1);
    // A refusal does not stop the spawn: the effect exists, but with the template's own values,
    // and its total life is -1 and not 7.
    EXPECT_FLOAT_EQ(effect->GetTotalLifeTime(), -1.0f) << "nothing of the text ran";
}

TEST_F(EffectEntityTest, TheFirstFrameBuildsEveryPrototypeAndShutdownReleasesThem)
{
    // The game's start switched "UsePrecache" on, whatever the configuration said.
    ASSERT_TRUE(config->GetUsePrecache());
    EffectEntityTemplate* fx = Template("Precached");
    fx->Set("Version", SValue::FromInt(2));
    fx->Set("Data", SValue::FromString("TotalLifeTime = 3"));
    EffectEntityTemplate* plain = Template("PrecachedPlain", 1.5f);
    const uint32_t runs = EffectPrototypes::GetDataRuns();
    // Making a template builds no prototype. That happens in the first update or, for a template
    // made later, at its first spawn.
    EXPECT_EQ(EffectPrototypes::Find(fx->GetSerial()), nullptr);
    game->Update(); // the first frame
    EffectEntity* prototype = EffectPrototypes::Find(fx->GetSerial());
    ASSERT_NE(prototype, nullptr);
    ASSERT_NE(EffectPrototypes::Find(plain->GetSerial()), nullptr);
    // Two prototypes but a single run, since the second template has no "Data" to run.
    EXPECT_EQ(EffectPrototypes::GetDataRuns(), runs + 1);
    EXPECT_FLOAT_EQ(prototype->GetTotalLifeTime(), 3.0f);
    EXPECT_FALSE(prototype->IsInScene());
    EXPECT_FALSE(EffectPrototypes::IsBuilding());

    // Spawns copy the prototype: the script does not run again.
    EffectEntity* effect = SpawnEffect(fx, "FX/Precached");
    ASSERT_NE(effect, nullptr);
    EXPECT_FLOAT_EQ(effect->GetTotalLifeTime(), 3.0f);
    EXPECT_FLOAT_EQ(SpawnEffect(plain, "FX/Plain")->GetTotalLifeTime(), 1.5f);
    EXPECT_EQ(EffectPrototypes::GetDataRuns(), runs + 1);
    EXPECT_EQ(EffectPrototypes::Find(fx->GetSerial()), prototype);

    // Later frames build nothing: a template made now gets its prototype on first use.
    EffectEntityTemplate* late = Template("PrecachedLate");
    game->Update();
    EXPECT_EQ(EffectPrototypes::Find(late->GetSerial()), nullptr);

    // Shutdown releases and deletes every prototype.
    prototype->AddRef();
    game->onPreUninit();
    EXPECT_EQ(EffectPrototypes::GetCount(), 0u);
    // The loader carries the deletion out on its own frames (a share of each frame's time).
    for (int i = 0; i < 600 && !prototype->IsDeleted(); ++i)
        Frame();
    EXPECT_TRUE(prototype->IsDeleted());
    prototype->Release();
}

TEST_F(EffectEntityTest, WithoutUsePrecacheTheFirstFrameBuildsNothing)
{
    config->Set("UsePrecache", SValue::FromBool(false));
    EffectEntityTemplate* fx = Template("NotPrecached");
    game->Update();
    EXPECT_EQ(EffectPrototypes::Find(fx->GetSerial()), nullptr);
    // Switched on again after the first frame has passed: the setting is looked at once, so the
    // second update builds nothing either, and the prototype waits for the first spawn.
    config->Set("UsePrecache", SValue::FromBool(true));
    game->Update(); // only the first frame precaches
    EXPECT_EQ(EffectPrototypes::Find(fx->GetSerial()), nullptr);
    ASSERT_NE(SpawnEffect(fx, "FX/NotPrecached"), nullptr);
    EXPECT_NE(EffectPrototypes::Find(fx->GetSerial()), nullptr);
}

TEST_F(EffectEntityTest, AnInstanceFollowsItsOwnerAndEmptiesItsSlotAfterTheEffectEnds)
{
    EffectEntityTemplate* fx = Template("Door", 0.5f);
    auto* door = Make<Actor>("Actor", "Door");
    door->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    scene->AddObject(door);
    Frame();
    door->Set("Resource", SValue::FromObject(fx), 1);
    // The template was written into slot 1, but what the slot gives back is an instance made for
    // this actor. That instance owns the link to the running effect.
    auto* instance = dynamic_cast<EffectEntityTemplateInstance*>(door->GetResource(1));
    ASSERT_NE(instance, nullptr);
    EffectEntity* effect = instance->GetEffect();
    ASSERT_NE(effect, nullptr);
    // Held because the effect is asked whether it is in the scene after its end, when the instance
    // and the slot are already gone.
    effect->AddRef();
    door->SetPosValue(Vector3{3, 0, 1});
    Frame();
    game->Update();
    Frame();
    EXPECT_NEAR(effect->GetPos().x, 3.0f, 1e-5f);
    // 60 rounds are 1 s, twice the life of the effect. The loop stops as soon as the slot is
    // empty, and the check after it tells that case from a run to the limit.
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

// ---------------------------------------------------------------------------------------------
// Shields: effects whose body stands in the 2D world, struck by mesh projectiles

class EffectShieldTest : public ShotWorldFixture
{
protected:
    void SetUp() override
    {
        ShotWorldFixture::SetUp();
        // An ASSERT that fails in the base class leaves just that function. Without this check the
        // rest would go on with a world that was not fully built.
        if (::testing::Test::HasFatalFailure())
            return;
        for (const char* name : {"Rock", "Spark", "Dust"})
            ASSERT_NE(userData->CreateResource("EffectEntityTemplate", name), nullptr);
        // The shield's template holds a static body of the "Shield" group.
        Resource* body = physics->CreateResource("PhysicBody", "ShieldBody");
        ASSERT_NE(body, nullptr);
        // A mass of 0 makes the body static: the shield stays where the effect stands when a
        // projectile strikes it.
        body->Set("Mass", SValue::FromFloat(0.0f));
        body->Set("ColGroup", SValue::FromInt(512));
        shieldTemplate = userData->CreateResource("EffectEntityTemplate", "Shield");
        ASSERT_NE(shieldTemplate, nullptr);
        shieldTemplate->Set("Resource", SValue::FromObject(body), 0);
    }

    // A shield effect standing at the point.
    EffectEntity* Shield(const Vector3& at)
    {
        EffectEntity* shield = SpawnEffect(shieldTemplate, "FX/Shield");
        if (shield != nullptr)
            shield->SetPosValue(at);
        // The effect is placed first and joins with this frame, so its body comes into the 2D
        // world at the wanted point and not at the origin.
        Frame();
        return shield;
    }

    // A "Mesh" weapon throwing a small rock at 10 units a second that explodes when it dies.
    Weapon* Thrower(const char* name, bool shieldFX)
    {
        Weapon* weapon = MeshWeapon(name);
        weapon->Set("MeshRadius", SValue::FromFloat(0.3f));
        weapon->Set("ImpactFX", SValue::FromObject(userData->FindResource("Dust")));
        // Without this attribute the weapon knows no shield effect, and the same body is an
        // ordinary obstacle to its projectiles. The tests compare the two cases through it.
        if (shieldFX)
            weapon->Set("ShieldCollisionFX", SValue::FromObject(userData->FindResource("Spark")));
        Weapon* blast = MakeWeapon((std::string(name) + "Blast").c_str());
        blast->Set("WeaponType", SValue::FromString("Explosion"));
        weapon->Set("SubWeapon", SValue::FromObject(blast));
        return weapon;
    }

    MeshBullet* Launch(Weapon* weapon, const Vector3& from, const Vector3& to, int32_t networkID)
    {
        MeshBullet* bullet = shots->LaunchMeshBullet(from, weapon, to);
        if (bullet != nullptr)
            MeshBullet::SetOwner(nullptr, bullet, networkID);
        Frame();
        return bullet;
    }

    // The live effects spawned under the name prefix.
    std::vector<EffectEntity*> Spawned(const char* prefix)
    {
        // Spawned names begin with "ZTemp" and the prefix, followed by a time and a number.
        // Callers end their prefix with "/", so that "FX/ShieldFX/" does not also match a longer
        // word.
        const std::string head = std::string("ZTemp") + prefix;
        std::vector<EffectEntity*> found;
        // Spawned effects join as volatile objects.
        for (Entity* entity : scene->GetVolatileObjects())
        {
            auto* effect = dynamic_cast<EffectEntity*>(entity);
            if (effect != nullptr && !effect->IsDeleted() &&
                effect->GetName().ToStdString().rfind(head, 0) == 0)
                found.push_back(effect);
        }
        return found;
    }

    Resource* shieldTemplate = nullptr;
};

TEST_F(EffectShieldTest, AShieldStopsAProjectileWhoseWeaponHasAShieldEffect)
{
    struct Case
    {
        const char* weapon;
        bool shieldFX;
        int32_t id;
    };
    EffectEntity* shield = Shield(Vector3{0, 0, 3});
    ASSERT_NE(shield, nullptr);
    ASSERT_TRUE(shield->IsInScene());
    auto* counter = AddGameActor<HitCounter>("HitCounter", "Counter", 30);
    // Stands one unit in front of the shield, so the blast of a sub-weapon set off at the contact
    // reaches it and is written into `kinds`. An empty list afterwards means that no sub-weapon
    // fired.
    counter->SetPosValue(Vector3{0, 0, 2});
    for (const Case c : {Case{"Shielded", true, 64}, Case{"Unshielded", false, 128}})
    {
        SCOPED_TRACE(c.weapon);
        counter->kinds.clear();
        // The flash of the first case lives 5 s and is still in the scene during the second, so
        // the effects are compared with the number found before each launch.
        const std::size_t sparksBefore = Spawned("FX/ShieldFX/").size();
        const std::size_t dustBefore = Spawned("FX/ImpactFX/").size();
        MeshBullet* bullet = Launch(Thrower(c.weapon, c.shieldFX), Vector3{0, 1, 0}, Vector3{0, 1, 5}, c.id);
        ASSERT_NE(bullet, nullptr);
        bullet->AddRef();
        // At 10 units a second the 3 units to the shield take about 0.3 s, or 18 frames. The limit
        // of 60 lets a projectile that is not stopped run on and fail the checks below.
        for (int i = 0; i < 60 && FindMeshProjectile(static_cast<uint32_t>(c.id)) != nullptr; ++i)
            Frame();
        EXPECT_EQ(FindMeshProjectile(static_cast<uint32_t>(c.id)), nullptr) << "ended at the effect";
        EXPECT_LT(bullet->GetPos().z, 3.0f) << "it never passed the shield";
        Frame();
        const std::vector<EffectEntity*> sparks = Spawned("FX/ShieldFX/");
        if (c.shieldFX)
        {
            // The shield's flash at the contact, living 5 s; no impact, no sub-weapon.
            ASSERT_EQ(sparks.size(), sparksBefore + 1);
            EXPECT_FLOAT_EQ(sparks.back()->GetLifeTimeLimit(), 5.0f);
            EXPECT_NEAR(sparks.back()->GetPos().z, bullet->GetPos().z, 0.2f);
            EXPECT_EQ(Spawned("FX/ImpactFX/").size(), dustBefore);
            EXPECT_TRUE(counter->kinds.empty());
        }
        else
        {
            // Not a shield for this weapon: an ordinary contact that still ends the projectile.
            EXPECT_EQ(sparks.size(), sparksBefore);
            EXPECT_GT(Spawned("FX/ImpactFX/").size(), dustBefore);
            EXPECT_EQ(counter->kinds, (std::vector<int32_t>{HIT_EXPLOSION}));
        }
        bullet->Release();
    }
    EXPECT_TRUE(shield->IsInScene()) << "the shield stands";
}

TEST_F(EffectShieldTest, OnlyAnEffectInTheGamesSceneWorksAsAShield)
{
    Weapon* weapon = Thrower("Sling", true);
    MeshBullet* bullet = Launch(weapon, Vector3{0, 1, 0}, Vector3{0, 1, 5}, 64);
    ASSERT_NE(bullet, nullptr);
    // This effect was made without being added to a scene. It comes first because the same
    // projectile is used again below, and the real shield ends it.
    auto* loose = Make<EffectEntity>("EffectEntity", "Loose");
    EXPECT_EQ(loose->OnHit(HIT_MESH, bullet, nullptr), 0.0f);
    EXPECT_FALSE(bullet->IsEndNow());
    loose->Delete();

    EffectEntity* shield = Shield(Vector3{5, 0, 5});
    ASSERT_NE(shield, nullptr);
    // The answer of 1 goes together with the end of the projectile, and 0 means that the hit had
    // no effect on it. A null projectile is accepted for the other kinds, which are refused by
    // kind.
    EXPECT_EQ(shield->OnHit(HIT_MESH, bullet, nullptr), 1.0f);
    EXPECT_TRUE(bullet->IsEndNow());
    // Other kinds pass through an effect.
    for (int32_t kind : {HIT_EXPLOSION, HIT_BULLET, HIT_BEAM, HIT_SPRAY})
        EXPECT_EQ(shield->OnHit(kind, nullptr, nullptr), 0.0f) << kind;
}

TEST_F(EffectShieldTest, ThePrototypeOfAShieldTemplateHasNoBody)
{
    // The prototype is built at the origin and never joins a scene: no body of it may stand there.
    const auto near = [&](float x, float z) {
        // Asks for a square of 0.4 units around the point, with all 16 bits set in both group
        // values, so that a body is found whatever its group is. The second number is the world's
        // z.
        return physics->Query2D(Vector2{x - 0.2f, z - 0.2f}, Vector2{x + 0.2f, z + 0.2f}, 0xFFFF, 0xFFFF);
    };
    // Asked before the first spawn as well, so that a body found at the origin later can only have
    // come from building the prototype or the effect.
    EXPECT_TRUE(near(0.0f, 0.0f).empty());
    EffectEntity* shield = Shield(Vector3{4, 0, 6});
    ASSERT_NE(shield, nullptr);
    ASSERT_NE(EffectPrototypes::Find(shieldTemplate->GetSerial()), nullptr);
    Frame();
    EXPECT_TRUE(near(0.0f, 0.0f).empty());
    // The list must hold the shield and nothing else: one body for the effect, at the place it was
    // moved to.
    EXPECT_EQ(near(4.0f, 6.0f), (std::vector<Entity*>{shield}));
}

} // namespace
} // namespace Keystone::Test
