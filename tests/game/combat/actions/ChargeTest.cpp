/*
 * Steps the charge action by hand and checks whom its rays strike, when a run ends and how its
 * phases follow each other. Most tests pass an ActionInstance of their own straight to StepSlot,
 * which bypasses the character's update; one goes through CharacterActions to check the running
 * entry itself. The instance's state tells the phase: 23 winding up, 20 running, 21 slowing down,
 * 40 over. Since a test sets the length of a phase itself, it has to do so after the step that
 * enters the phase and before the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/physics/PhysicCharacter.h"
#include "game/actors/Character.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/Implementations.h"
#include "tests/game/combat/actions/ActionsTestSupport.h"

namespace Keystone::Test
{

// A charger at the origin facing +z runs at characters standing in the 2D world. The crate
// model never loads, so the test gives the run its length by hand.
class ChargeTest : public ActionsFixture
{
protected:
    void SetUp() override
    {
        ActionsFixture::SetUp();
        // A missing resource ends the setup here, before physics is switched on.
        ASSERT_NE(physics->CreateResource("PhysicCharacter", "Player"), nullptr);
        // The base fixture switches physics off, but the charge finds its victims by casting rays
        // at their bodies.
        physics->SetEnabledCB(SValue::FromBool(true), 0);
    }
    void TearDown() override
    {
        // The session is cleared here as well, so a test that ends early cannot leave the next one
        // as a client.
        network->SetSession(false, false);
        ActionsFixture::TearDown();
    }

    Character* Body(const char* name, int32_t type, const Vector3& pos, float width)
    {
        Character* c = MakeOwner(type, name);
        // The counter is raised first, so ids start at 101 and differ between the bodies of a
        // test. A charge remembers its victims by id, so two bodies sharing one would count as a
        // single victim.
        c->Set("NetworkID", SValue::FromInt(++m_NextID));
        c->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(c);
        Frame();
        c->Size(Vector2{width, 1.8f});
        c->SetYaw(0.0f);
        c->GetActions().hitFactor = 1.0f; // takes hits as one with nothing running
        Frame();
        return c;
    }

    // Starts the charge and lets it run for the steps given (10 s of run, by hand).
    std::unique_ptr<ActionInstance> Charge(Character* charger, Actions::ActionData* data, int32_t steps)
    {
        auto instance = std::make_unique<ActionInstance>();
        instance->data = data;
        // A step of no time enters the run without moving on in it, so the length can still be set
        // before any time counts.
        Actions::StepSlot(charger->GetActions(), *instance, 0.0f);
        EXPECT_EQ(instance->state, 20);
        instance->duration = 10.0f;
        for (int32_t i = 0; i < steps; ++i)
        {
            // The action scales this factor and no update resets it here, so each step starts
            // again from full speed.
            charger->GetActions().translationFactor = 1.0f;
            Actions::StepSlot(charger->GetActions(), *instance, 0.1f);
        }
        return instance;
    }

    // The characters leave the scene (which ends them) before the next case.
    void Leave(std::initializer_list<Character*> characters)
    {
        for (Character* c : characters)
        {
            scene->RemoveObject(c);
            // Leaving the scene ends the character, so it must also leave this list, or teardown
            // would delete it a second time.
            made.erase(std::remove(made.begin(), made.end(), c), made.end());
        }
        Frame();
    }

    int32_t m_NextID = 100;
};

TEST_F(ChargeTest, EachVictimIsStruckOnceByWhicheverRays)
{
    struct Case
    {
        const char* name;
        float mode;        // p2
        float chargerSize; // "CharSize" x of the charger: the three rays only above 1
        Vector3 victimAt;
        float victimWidth;
        float health; // after five steps through the victim (p3 = 10)
    };
    // The victim at x = 0.4 with a width of 1 reaches from -0.1 to 0.9, across the centre line;
    // the one at 0.8 with a width of 0.5 starts at 0.55 and misses it. A single hit of 10 leaves
    // 90, while a hit on each of the five steps would leave 50.
    const Case cases[] = {
        {"in the centre and a side ray: once", 2.0f, 1.6f, Vector3{0.4f, 0.0f, 1.0f}, 1.0f, 90.0f},
        {"in a side ray only", 2.0f, 1.6f, Vector3{0.8f, 0.0f, 0.6f}, 0.5f, 90.0f},
        {"a narrow charger casts only its centre ray", 2.0f, 1.0f, Vector3{0.8f, 0.0f, 0.6f}, 0.5f, 100.0f},
        {"hit mode 0 strikes nobody", 0.0f, 1.6f, Vector3{0.4f, 0.0f, 1.0f}, 1.0f, 100.0f},
    };
    for (const Case& k : cases)
    {
        // The hit mode is part of the action data, so the data of the previous case is dropped
        // before the next is defined.
        actionsManager->Clear();
        Actions::ActionData* data = DefineOne(5, ACTION_CHARGE, {0.0f, 1.0f, k.mode, 10.0f});
        Character* charger = Body("Charger", 5, Vector3{}, k.chargerSize);
        Character* victim = Body("Victim", 5, k.victimAt, k.victimWidth);
        const std::unique_ptr<ActionInstance> run = Charge(charger, data, 5);
        EXPECT_EQ(victim->GetHealth(), k.health) << k.name;
        EXPECT_EQ(run->state, 20) << k.name << ": mode 2 runs through";
        EXPECT_NEAR(charger->GetActions().moveDirection.y, 1.0f, 1e-5f) << k.name << ": straight ahead";
        if (k.health < 100.0f)
        {
            // The victim's own actions are not stepped after the hit, so the knockback is still a
            // request and not yet running.
            EXPECT_TRUE(victim->GetActions().IsRequested(ACTION_KNOCKBACK)) << k.name;
        }
        Leave({charger, victim});
    }
}

TEST_F(ChargeTest, AFirstContactEndsAModeOneRunOnEveryMachineButHurtsOnlyOnTheDecidingOne)
{
    for (bool client : {false, true})
    {
        actionsManager->Clear();
        Actions::ActionData* data = DefineOne(5, ACTION_CHARGE, {0.0f, 1.0f, 1.0f, 10.0f});
        Character* charger = Body("Charger", 5, Vector3{}, 1.6f);
        Character* victim = Body("Victim", 5, Vector3{0.0f, 0.0f, 1.0f}, 1.0f);
        // The session changes after both bodies are in place, so it affects the charge alone.
        network->SetSession(false, client);
        const std::unique_ptr<ActionInstance> run = Charge(charger, data, 1);
        EXPECT_EQ(run->state, 40) << client << ": the contact ended the run";
        EXPECT_EQ(run->owned, nullptr) << client << ": the hit set went with the run";
        // The client ends its run on the contact just as the other machine does, but leaves the
        // damage of 10 to the machine that decides.
        EXPECT_EQ(victim->GetHealth(), client ? 100.0f : 90.0f) << client;
        network->SetSession(false, false);
        Leave({charger, victim});
    }
}

// The ids struck are held by the running entry; stopping everything mid-charge and ending the
// character frees them (under ASan, a leak or a stale read would stop the test).
TEST_F(ChargeTest, AChargeStoppedMidRunLetsGoOfItsHitsWithItsCharacter)
{
    DefineOne(5, ACTION_CHARGE, {0.0f, 1.0f, 2.0f, 10.0f});
    Character* charger = Body("Charger", 5, Vector3{}, 1.6f);
    Character* victim = Body("Victim", 5, Vector3{0.0f, 0.0f, 1.0f}, 1.0f);
    CharacterActions& actions = charger->GetActions();
    actions.Run(ACTION_CHARGE);
    // An update of no time turns the request into a running entry, whose length can then be set.
    actions.Update(0.0f, true);
    ActionInstance* run = actions.FindRunning(ACTION_CHARGE);
    ASSERT_NE(run, nullptr);
    run->duration = 10.0f; // the crate has no animation to give the run its length
    actions.Update(0.1f, true);
    // The same entry has to be still in place, since the pointer is used again below.
    ASSERT_EQ(actions.FindRunning(ACTION_CHARGE), run);
    EXPECT_NE(run->owned, nullptr) << "the victim's id is held";
    EXPECT_EQ(victim->GetHealth(), 90.0f);
    actions.StopAll();
    EXPECT_EQ(actions.GetRunningPool().count, 0);
    EXPECT_EQ(actions.FindRunning(ACTION_CHARGE), nullptr);
    Leave({charger, victim});
}

TEST_F(ChargeTest, TheSecondPhaseSlowsToAStop)
{
    Actions::ActionData* data = DefineOne(5, ACTION_CHARGE, {0.0f, 1.0f, 0.0f, 10.0f});
    data->AddAnimation(0);
    data->AddAnimation(1);
    Character* charger = Body("Charger", 5, Vector3{}, 1.0f);
    ActionInstance instance;
    instance.data = data;
    CharacterActions& actions = charger->GetActions();
    Actions::StepSlot(actions, instance, 0.0f);
    instance.duration = 0.2f;
    // The step of 0.3 s exceeds the run's 0.2 s. As there is a second animation, the action goes
    // on to state 21 instead of ending.
    Actions::StepSlot(actions, instance, 0.3f); // the run is over: the second animation
    ASSERT_EQ(instance.state, 21);
    EXPECT_EQ(instance.animation, 1);
    instance.duration = 1.0f;
    instance.elapsed = 0.0f;
    actions.translationFactor = 1.0f;
    Actions::StepSlot(actions, instance, 0.5f);
    // The speed falls evenly over the phase: 0.5 s of 1 s leaves a factor of 0.5. The next step
    // brings the time to 1.1 s and ends the action.
    EXPECT_NEAR(actions.translationFactor, 0.5f, 1e-5f);
    Actions::StepSlot(actions, instance, 0.6f);
    EXPECT_EQ(instance.state, 40);
}

TEST_F(ChargeTest, ABossWindsUpStandingThenRunsWithoutSteering)
{
    // This type uses its first animation for the wind-up, so its run plays animation 1, where the
    // charger in the test above runs on animation 0.
    Actions::ActionData* data = DefineOne(28, ACTION_CHARGE, {0.0f, 1.0f, 0.0f, 10.0f});
    for (int32_t a = 0; a < 3; ++a)
        data->AddAnimation(a);
    Character* boss = Body("Boss", 28, Vector3{}, 1.0f);
    CharacterActions& actions = boss->GetActions();
    ActionInstance instance;
    instance.data = data;
    // The request's first parameter is the yaw of the charge, which the boss takes on at the first
    // step.
    instance.param.SetFloat(0, 90.0f);
    Actions::StepSlot(actions, instance, 0.0f);
    EXPECT_EQ(instance.state, 23) << "the wind-up";
    EXPECT_NEAR(boss->GetYaw(), 90.0f, 1e-3f);
    instance.duration = 0.5f;
    actions.translationFactor = 1.0f;
    Actions::StepSlot(actions, instance, 0.1f);
    EXPECT_EQ(actions.translationFactor, 0.0f) << "standing";
    // The time reaches 0.6 s against a wind-up of 0.5 s, so the run begins.
    Actions::StepSlot(actions, instance, 0.5f);
    EXPECT_EQ(instance.state, 20) << "running";
    EXPECT_EQ(instance.animation, 1);
    instance.duration = 5.0f;
    // The wish points to -z while the boss faces +x at its yaw of 90. The run has to replace it
    // with the boss's own facing and keep moving along +x.
    actions.facing = Vector2{0.0f, -1.0f}; // a wish to steer
    Actions::StepSlot(actions, instance, 0.1f);
    EXPECT_NEAR(actions.facing.x, boss->GetForward().x, 1e-5f) << "held at its own facing";
    EXPECT_NEAR(actions.moveDirection.x, 1.0f, 1e-5f);
}

} // namespace Keystone::Test
