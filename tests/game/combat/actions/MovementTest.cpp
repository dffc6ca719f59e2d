/*
 * Checks movement and reaction actions by what they leave in CharacterActions and on the
 * Character: move direction, facing, turn and move factors, yaw, push and body heat. Six of the
 * tests build an ActionInstance by hand and feed it to StepSlot, where a step of 0 s starts it and
 * later steps carry it through its phases, seen as changes of the state number. The two roll tests
 * go through Run and Update instead, because they involve body heat as a second action.
 * Achievement counts sit in one shared manager, so they are reset around the tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/actors/Character.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/Implementations.h"
#include "game/flow/AchievementsManager.h"
#include "tests/game/combat/actions/ActionsTestSupport.h"

namespace Keystone::Test
{

// Movement and reactions stepped one instance at a time (the crate model never loads, so every
// animation has no length: phases that last an animation are over in their first step).
class MovementTest : public ActionsFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes up first; the reset then drops counts that an earlier test in the
        // same process may have left behind.
        ActionsFixture::SetUp();
        AchievementsManager::Get().Reset();
    }
    void TearDown() override
    {
        // Mirrors SetUp, base fixture last, so that a roll counted here does not show up in
        // another suite's achievement checks.
        AchievementsManager::Get().Reset();
        ActionsFixture::TearDown();
    }

    // An instance of the type as the selection starts it.
    static ActionInstance Started(Actions::ActionData* data, const ActionParam& param = {})
    {
        // State and elapsed keep their defaults, which is how StepSlot recognises a new instance.
        // The instance refers to the definition it was given, so stop stepping it once the actions
        // manager has been cleared.
        ActionInstance instance;
        instance.data = data;
        instance.param = param;
        return instance;
    }
    static ActionParam Floats(float a, float b)
    {
        ActionParam param;
        param.SetFloat(0, a);
        param.SetFloat(1, b);
        return param;
    }
    static bool Finite(const CharacterActions& a)
    {
        // A division by a zero length, distance or initial heat would surface in one of these
        // values as NaN or infinity.
        return std::isfinite(a.translationFactor) && std::isfinite(a.rotationFactor) &&
               std::isfinite(a.moveDirection.x) && std::isfinite(a.moveDirection.y) &&
               std::isfinite(a.facing.x) && std::isfinite(a.facing.y);
    }
};

TEST_F(MovementTest, AnEvadeMovesToTheSideOfItsWord)
{
    Actions::ActionData* data = DefineOne(5, ACTION_EVADE, {});
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    float sides[2] = {};
    for (int32_t side = 0; side < 2; ++side)
    {
        ActionParam param;
        param.SetFloat(0, 0.0f); // facing +z
        // The side goes in as an integer and the heading as a float; each slot has to be written
        // in the type the action reads from it.
        param.SetInt(1, side);
        ActionInstance instance = Started(data, param);
        Actions::StepSlot(actions, instance, 0.0f);
        ASSERT_EQ(instance.state, 20) << side;
        // The expected direction is (1.5, 1) or (-1.5, 1) divided by sqrt(3.25), about 0.83 across
        // and 0.55 forward. Dividing x by y undoes the normalisation, and fabs leaves the sign to
        // the check after the loop.
        Actions::StepSlot(actions, instance, 0.0f);
        // 1.5 times the forward component across, before normalisation.
        EXPECT_NEAR(std::fabs(actions.moveDirection.x / actions.moveDirection.y), 1.5f, 1e-4f) << side;
        EXPECT_NEAR(actions.moveDirection.x * actions.moveDirection.x +
                        actions.moveDirection.y * actions.moveDirection.y,
                    1.0f, 1e-4f);
        EXPECT_NEAR(actions.facing.y, 1.0f, 1e-5f);
        sides[side] = actions.moveDirection.x;
        EXPECT_NE(instance.state, 20) << "no animation: over at once";
    }
    // The product is positive only when the two x components have opposite signs and neither is
    // zero. Without this check, two evades to the same side would pass the loop.
    EXPECT_GT(sides[0] * -sides[1], 0.0f) << "the two words go to opposite sides";
}

// Whatever the heat was, the roll brings it back to the initial 100, but the stat grows only in
// the first case: the heat must be clearly above the initial value and the heat action must be
// running. With that action running 101 is not enough and 150 is, so the limit lies somewhere
// between them.
TEST_F(MovementTest, ARollPutsOutFireAndThawsCountingOnlyTheFire)
{
    struct Case
    {
        const char* name;
        float heat;       // the body heat at the roll's end (initial 100)
        bool heatRunning; // ACTION_BODY_HEAT runs
        int32_t counted;
    };
    const Case cases[] = {{"burning", 150.0f, true, 1},
                          {"frozen", 40.0f, true, 0},
                          {"hot without the heat action", 150.0f, false, 0},
                          {"just warm", 101.0f, true, 0}};
    // Body heat gets a substitute implementation, since the roll only needs to find that action
    // running; its real effects would disturb the values set below.
    Actions::SetImplementation(1, ACTION_BODY_HEAT, &HoldForASecond);
    for (const Case& k : cases)
    {
        AchievementsManager::Get().Reset();
        actionsManager->Clear();
        actionsManager->RegisterModel(96);
        Define(96, {ACTION_BODY_HEAT, 1, {ACTION_ROLL}});
        Actions::ActionData* roll = Define(96, {ACTION_ROLL, 5, {ACTION_BODY_HEAT}});
        roll->SetParam(0, 2.0f);
        roll->SetParam(1, 0.75f); // the slow turn after it: 0.75 s
        roll->SetParam(2, 0.5f);  // at half the turning
        // Parameters go in before sorting and initialising, and the owner is made after both, so
        // it meets a finished set of definitions.
        actionsManager->SortActions();
        actionsManager->Initialize();
        Character* c = MakeOwner(96, k.name);
        c->ApplyCreatureValues(); // the initial body heat: 100
        CharacterActions& actions = c->GetActions();
        if (k.heatRunning)
        {
            actions.Run(ACTION_BODY_HEAT, 1.0, 0);
            // An update of no time turns the request into a running action without using up any of
            // its duration.
            actions.Update(0.0f, true);
            ASSERT_TRUE(actions.IsRunning(ACTION_BODY_HEAT)) << k.name;
        }
        // Set after the creature values and after the heat action has started, so the roll meets
        // exactly this case's heat.
        c->Set("BodyHeat", SValue::FromFloat(k.heat));
        // The number passed is the roll's heading in degrees; the yaw check at the end of the loop
        // expects the same 30.
        actions.Run(ACTION_ROLL, 30.0);
        actions.Update(0.0f, true); // started
        ASSERT_NE(actions.FindRunning(ACTION_ROLL), nullptr) << k.name;
        EXPECT_EQ(actions.rotationFactor, 0.0f) << k.name;
        actions.Update(0.1f, true); // no animation length: the roll ends at once
        EXPECT_EQ(AchievementsManager::Get().GetStat("Stat/RollOnFire"), k.counted) << k.name;
        EXPECT_EQ(c->GetBodyHeat(), 100.0f) << k.name;
        // The roll does not slow the turning itself: it leaves a request for the slow turn and
        // copies its own parameters 1 and 2 into that request's slots 0 and 1. The model has no
        // slow turn defined here, so the request is what can be checked.
        EXPECT_TRUE(actions.IsRequested(ACTION_SLOW_TURN)) << k.name;
        const ActionParam* slow = actions.FindRequestParam(ACTION_SLOW_TURN);
        ASSERT_NE(slow, nullptr) << k.name;
        EXPECT_EQ(slow->GetFloat(0), 0.75f);
        EXPECT_EQ(slow->GetFloat(1), 0.5f);
        EXPECT_TRUE(Finite(actions)) << k.name;
        EXPECT_NEAR(c->GetYaw(), 30.0f, 1e-3f) << k.name;
    }
}

// Heat is judged against the initial value, so with an initial value of 0 there is nothing to
// compare with. Even 500, with the heat action running, must not be counted, and no factor may
// become infinite or NaN.
TEST_F(MovementTest, AnInitialHeatOfZeroCountsAsNeitherBurningNorFrozen)
{
    Actions::SetImplementation(1, ACTION_BODY_HEAT, &HoldForASecond);
    actionsManager->RegisterModel(96);
    Define(96, {ACTION_BODY_HEAT, 1, {ACTION_ROLL}});
    Define(96, {ACTION_ROLL, 5, {ACTION_BODY_HEAT}});
    actionsManager->SortActions();
    actionsManager->Initialize();
    Character* c = MakeOwner(96); // creature values never applied: initial heat 0
    ASSERT_EQ(c->GetInitialBodyHeat(), 0.0f);
    CharacterActions& actions = c->GetActions();
    actions.Run(ACTION_BODY_HEAT, 1.0, 0);
    actions.Update(0.0f, true);
    c->Set("BodyHeat", SValue::FromFloat(500.0f));
    actions.Run(ACTION_ROLL, 0.0);
    actions.Update(0.0f, true);
    actions.Update(0.1f, true);
    EXPECT_EQ(AchievementsManager::Get().GetStat("Stat/RollOnFire"), 0);
    EXPECT_TRUE(Finite(actions));
}

TEST_F(MovementTest, ASlowTurnScalesTurningForItsTime)
{
    Actions::ActionData* data = DefineOne(96, ACTION_SLOW_TURN, {});
    Character* c = MakeOwner(96);
    CharacterActions& actions = c->GetActions();
    // Slot 0 is the time in seconds, which becomes the duration, and slot 1 is the factor for
    // turning.
    ActionInstance instance = Started(data, Floats(0.5f, 0.25f));
    Actions::StepSlot(actions, instance, 0.0f);
    EXPECT_EQ(instance.duration, 0.5f);
    // Starting from 1 makes the result equal to the factor itself, 0.25. At 0.3 s of 0.5 s the
    // action is still in state 20.
    actions.rotationFactor = 1.0f;
    Actions::StepSlot(actions, instance, 0.3f);
    EXPECT_EQ(actions.rotationFactor, 0.25f);
    EXPECT_EQ(instance.state, 20);
    // Refreshed: the time starts again.
    instance.state = ActionInstance::kRefreshed;
    // The 0.3 s already spent are dropped by this step. The next one, 0.6 s, is longer than the
    // whole 0.5 s and so ends the action by itself.
    Actions::StepSlot(actions, instance, 0.0f);
    EXPECT_EQ(instance.elapsed, 0.0f);
    Actions::StepSlot(actions, instance, 0.6f);
    EXPECT_NE(instance.state, 20);
}

// The number of animations in the definition decides the path: with one, the thrown phase leads
// from state 20 straight to 40; with two, state 21 comes between them and plays animation 1.
TEST_F(MovementTest, AKnockbackGetsUpOnlyWithASecondAnimation)
{
    for (int32_t animations = 1; animations <= 2; ++animations)
    {
        actionsManager->Clear();
        Actions::ActionData* data = DefineOne(5, ACTION_KNOCKBACK, {3.0f});
        for (int32_t i = 0; i < animations; ++i)
            data->AddAnimation(i);
        Character* c = MakeOwner(5);
        // A push that is not zero is needed for the last check, which looks for the ending to
        // clear it.
        c->Push() = Vector2{1.0f, 0.0f};
        CharacterActions& actions = c->GetActions();
        ActionInstance instance = Started(data, Floats(90.0f, 0.0f));
        Actions::StepSlot(actions, instance, 0.0f);
        EXPECT_NEAR(c->GetYaw(), 90.0f, 1e-3f);
        actions.translationFactor = 1.0f;
        Actions::StepSlot(actions, instance, 0.1f); // no length: thrown, and over
        // The yaw of 90 degrees makes forward point along +x, so the slide goes towards -x while
        // the character keeps facing the way it was turned.
        EXPECT_NEAR(actions.moveDirection.x, -c->GetForward().x, 1e-5f) << "slides backwards";
        EXPECT_EQ(actions.rotationFactor, 0.0f);
        EXPECT_TRUE(Finite(actions)) << "a thrown phase of no length divides by nothing";
        if (animations == 1)
        {
            EXPECT_EQ(instance.state, 40) << "one animation: over after it";
            continue;
        }
        ASSERT_EQ(instance.state, 21) << "two: getting up";
        EXPECT_EQ(instance.animation, 1);
        // Put back to 1 so that the 0 found after the step is known to come from the getting-up
        // phase and not from the throw.
        actions.translationFactor = 1.0f;
        Actions::StepSlot(actions, instance, 0.1f);
        EXPECT_EQ(actions.translationFactor, 0.0f) << "held in place while getting up";
        EXPECT_EQ(instance.state, 40);
        // Reaching state 40 is not yet the clean-up: the push is cleared by the step that follows,
        // so a caller that stops stepping at 40 would leave it in place.
        Actions::StepSlot(actions, instance, 0.0f); // the ending stops the push
        EXPECT_EQ(c->Push().x, 0.0f);
    }
}

// The initial facing (0, -1) differs from both directions a walk can give, so a facing that was
// kept can be told from one that was set. The third case starts on the point itself, where
// normalising the zero offset would divide by zero.
TEST_F(MovementTest, AMoveToPointRunsItsPackedTimeTurretsFaceItOthersBackUp)
{
    struct Case
    {
        const char* name;
        int32_t creature;
        Vector3 start;
        Vector2 move;   // the move direction during the walk
        Vector2 facing; // the facing during the walk (the initial facing is (0, -1))
    };
    const Case cases[] = {
        {"a creature backs up to the point", 5, Vector3{0, 0, 0}, Vector2{1, 0}, Vector2{-1, 0}},
        {"a turret turns to it", 22, Vector3{0, 0, 0}, Vector2{1, 0}, Vector2{1, 0}},
        {"standing on the point: no direction, facing kept", 5, Vector3{10, 0, 0}, Vector2{0, 0},
         Vector2{0, -1}},
    };
    for (const Case& k : cases)
    {
        actionsManager->Clear();
        Actions::ActionData* data = DefineOne(k.creature, ACTION_MOVE_TO_POINT, {});
        Character* c = MakeOwner(k.creature, k.name);
        c->Set("Pos", SValue::FromVector3(k.start));
        c->Set("Speed", SValue::FromFloat(4.0f));
        CharacterActions& actions = c->GetActions();
        actions.facing = Vector2{0.0f, -1.0f};
        ActionParam param;
        // Positions are packed in tenths and the time in hundredths: 100 stands for 10.0 and 150
        // for 1.5 s.
        param.SetHalf(0, 100); // x 10
        param.SetHalf(1, 0);   // z 0
        param.SetHalf(2, 150); // 1.5 s
        ActionInstance instance = Started(data, param);
        Actions::StepSlot(actions, instance, 0.0f);
        EXPECT_FLOAT_EQ(instance.duration, 1.5f) << k.name;
        // Fourteen steps of 0.1 s reach 1.4 s, just short of 1.5 s; the step of 0.2 s after the
        // checks passes it.
        for (int i = 0; i < 14; ++i)
        {
            actions.rotationFactor = 1.0f;
            Actions::StepSlot(actions, instance, 0.1f);
            ASSERT_EQ(instance.state, 20) << k.name << " " << i;
        }
        EXPECT_NEAR(actions.moveDirection.x, k.move.x, 1e-5f) << k.name;
        EXPECT_NEAR(actions.moveDirection.y, k.move.y, 1e-5f) << k.name;
        EXPECT_NEAR(actions.facing.x, k.facing.x, 1e-5f) << k.name;
        EXPECT_NEAR(actions.facing.y, k.facing.y, 1e-5f) << k.name;
        // The factor is 0.25 for a Speed of 4 in all three cases, even with no distance to cover,
        // so the distance plays no part in it. It is assigned and not multiplied: fourteen
        // multiplications would have shrunk it.
        EXPECT_FLOAT_EQ(actions.translationFactor, 0.25f) << k.name;
        EXPECT_TRUE(Finite(actions)) << k.name;
        Actions::StepSlot(actions, instance, 0.2f); // past 1.5 s
        EXPECT_NE(instance.state, 20) << k.name;
    }
}

// No target is set on the owner, so the action gives up instead of waiting out its parameters. It
// still honours its cooldown: state 50 when there is one, 40 when it is zero, with the clock back
// at 0 in both.
TEST_F(MovementTest, TurningToNobodyEndsAtOnce)
{
    for (float cooldown : {0.0f, 2.0f})
    {
        actionsManager->Clear();
        Actions::ActionData* data = DefineOne(5, ACTION_TURN_TO_TARGET, {0.5f, 10.0f, 30.0f});
        data->Set("Cooldown", SValue::FromFloat(cooldown));
        Character* c = MakeOwner(5);
        ActionInstance instance = Started(data);
        Actions::StepSlot(c->GetActions(), instance, 0.0f);
        Actions::StepSlot(c->GetActions(), instance, 0.1f);
        EXPECT_EQ(instance.state, cooldown > 0.0f ? 50 : 40) << cooldown;
        EXPECT_EQ(instance.elapsed, 0.0f);
    }
}

TEST_F(MovementTest, AWarpArrivesAtTheEndOfItsFirstPhaseAndMaterialisesOverP1)
{
    Actions::ActionData* data = DefineOne(5, ACTION_WARP, {0.5f, 0.25f});
    Character* c = MakeOwner(5);
    CharacterActions& actions = c->GetActions();
    ActionInstance instance = Started(data, Floats(12.0f, -4.0f));
    Actions::StepSlot(actions, instance, 0.0f);
    EXPECT_EQ(instance.duration, 0.5f);
    Actions::StepSlot(actions, instance, 0.3f);
    EXPECT_EQ(instance.state, 20);
    Actions::StepSlot(actions, instance, 0.3f);
    EXPECT_EQ(instance.state, 21) << "arrived";
    // Arrival takes a step of its own, and the clock of state 22 starts after it. The next 0.2 s
    // stay below 0.25 s, and the 0.1 s after that make 0.3 s and end it. Had this step's 0.1 s
    // counted, the warp would have ended one step earlier.
    Actions::StepSlot(actions, instance, 0.1f);
    EXPECT_EQ(instance.state, 22) << "materialising";
    Actions::StepSlot(actions, instance, 0.2f);
    EXPECT_EQ(instance.state, 22);
    Actions::StepSlot(actions, instance, 0.1f);
    EXPECT_EQ(instance.state, 40) << "over after p1";
    // A warp with no time at all divides by nothing.
    actionsManager->Clear();
    Actions::ActionData* instant = DefineOne(5, ACTION_WARP, {0.0f, 0.0f});
    ActionInstance zero = Started(instant, Floats(1.0f, 1.0f));
    // Four steps match the four changes of the timed warp, 20, 21, 22 and 40: a phase of no length
    // still takes a step to leave.
    for (int i = 0; i < 4; ++i)
        Actions::StepSlot(actions, zero, 0.0f);
    EXPECT_EQ(zero.state, 40);
}

} // namespace Keystone::Test
