/*
 * Checks how turning, walking, shooting and melee actions behave for ordinary creatures, bosses
 * and players, without running the game loop. A test defines an action with chosen parameters,
 * makes a character, asks for the action through Run or Request and then calls Update with
 * hand-picked step lengths. The first Update starts the action and later ones carry it on, so what
 * is checked depends on how many steps came before. Results are read from the running instance,
 * the facing, the pending requests, health and shot counts. Definitions, the Map registry and the
 * line-of-fire trace are shared state, so tests that loop over cases reset what the next case
 * would otherwise inherit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/combat/actions/Implementations.h"
#include "tests/game/combat/actions/WeaponActionsTestSupport.h"

namespace Keystone::Test
{

// Adds to the weapon fixture what these tests need for characters that have an AI target, and for
// reading a facing back as an angle.
class ActionImplementationsTest : public WeaponActionsFixture
{
protected:
    // The character joins the scene for one frame: it gets its AI controller (the AI manager
    // stays off, so the controller neither thinks nor steers).
    AIController* Join(Character* c)
    {
        // The controller is asked for only after the frame has run. Callers that need it assert
        // that it is not null; the player tests join for the scene alone and ignore the result.
        scene->AddObject(c);
        Frame();
        return c->GetAIController();
    }

    // Yaw 0 faces +z, which Vector2 keeps in y, so x comes first in atan2: (0, 1) gives 0 degrees
    // and (1, 0) gives 90. Results lie between -180 and 180, so a direction behind and to the left
    // reads as -135, not 225.
    static float YawOf(const Vector2& v) { return std::atan2(v.x, v.y) * 57.29578f; }
};

// ---------------------------------------------------------------------------------------
// Locomotion

TEST_F(ActionImplementationsTest, TurnLimitsOneActionToP0AndTurnsAtOnceWithoutARate)
{
    // One turn request and what must come of it: p0 caps the angle of a single action, and the
    // turning rate is in radians per second.
    struct Case
    {
        float p0;
        float turnRate;
        float target; // degrees from yaw 0
        float expectedTarget;
        float expectedDuration;
    };
    // The duration is the capped angle over the rate: 45 degrees at 2 rad/s (about 114.6
    // degrees/s) take about 0.39 s, and an uncapped 120 degrees about 1.05 s. The cap keeps the
    // sign, so -120 becomes -45.
    const Case cases[] = {
        {45.0f, 2.0f, 120.0f, 45.0f, 45.0f / (2.0f * 57.29578f)},
        {45.0f, 2.0f, -120.0f, -45.0f, 45.0f / (2.0f * 57.29578f)},
        {0.0f, 2.0f, 120.0f, 120.0f, 120.0f / (2.0f * 57.29578f)}, // no limit
        {0.0f, 0.0f, 90.0f, 90.0f, 0.0f},                          // no turning rate: at once
    };
    for (const Case& k : cases)
    {
        // Each case needs its own p0, so the previous definition of the turn goes first.
        actionsManager->Clear();
        DefineOne(5, ACTION_TURN, {k.p0});
        Character* c = MakeOwner(5, "Turner");
        c->Set("TurnRate", SValue::FromFloat(k.turnRate));
        c->SetYaw(0.0f);
        ActionParam param;
        // Half 0 carries the angle as signed whole degrees, which is why the comparison below
        // casts the expected value in the same way.
        param.SetHalf(0, static_cast<int16_t>(k.target));
        c->GetActions().Request(ACTION_TURN, &param);
        // A step of no length starts the turn without letting time pass, so its limited angle and
        // duration can be read untouched.
        c->GetActions().Update(0.0f, true);
        const ActionInstance* turn = c->GetActions().FindRunning(ACTION_TURN);
        ASSERT_NE(turn, nullptr);
        // The cap is written back into the running instance's parameter, so later steps see 45 and
        // not the 120 that was asked for.
        EXPECT_EQ(turn->param.GetHalf(0), static_cast<int16_t>(k.expectedTarget)) << k.target;
        EXPECT_NEAR(turn->duration, k.expectedDuration, 1e-4f) << k.target;
        // The facing jumps to the target angle in this step although no time passes. The yaw is
        // compared only when the duration is 0, since a timed turn has not brought the body round
        // yet.
        c->GetActions().Update(0.0f, true);
        EXPECT_NEAR(YawOf(c->GetActions().facing), k.expectedTarget, 0.5f) << k.target;
        if (k.expectedDuration == 0.0f)
        {
            EXPECT_NEAR(c->GetYaw(), k.expectedTarget, 0.5f);
        }
    }
}

TEST_F(ActionImplementationsTest, AWalkAskedAcrossItsThresholdRequestsATurn)
{
    struct Case
    {
        float degrees; // between the move direction and the facing
        bool turns;
    };
    // The threshold is the 15 degrees given as the second parameter below: 10 to either side walks
    // on, 20 to either side has to turn first.
    const Case cases[] = {{10.0f, false}, {-10.0f, false}, {20.0f, true}, {-20.0f, true}, {170.0f, true}};
    for (const Case& k : cases)
    {
        actionsManager->Clear();
        DefineOne(5, ACTION_MOVE, {0.0f, 15.0f});
        Character* c = MakeOwner(5, "Walker");
        c->SetYaw(0.0f);
        CharacterActions& actions = c->GetActions();
        actions.moveDirection = Actions::DirectionOfYaw(k.degrees);
        actions.Run(ACTION_MOVE);
        actions.Update(0.0f, true); // starts
        // The walk is asked for again before the second step, because the direction check belongs
        // to a walk that is already running.
        actions.Run(ACTION_MOVE);
        actions.Update(0.0f, true); // a running walk checks its direction
        EXPECT_EQ(actions.IsRequested(ACTION_TURN), k.turns) << k.degrees;
        if (k.turns)
        {
            // The angle travels with a full turn added: 20 arrives as 380, -20 as 340 and 170 as
            // 530. Code that reads this parameter has to allow for values beyond 360.
            ASSERT_NE(actions.FindRequestParam(ACTION_TURN), nullptr);
            EXPECT_EQ(actions.FindRequestParam(ACTION_TURN)->GetHalf(0),
                      static_cast<int16_t>(k.degrees + 360.0f));
            EXPECT_EQ(actions.translationFactor, 0.0f); // it stands while it turns
        }
    }
}

TEST_F(ActionImplementationsTest, AKamikazeExplodesWhenItsTargetIsWithinItsMeleeRange)
{
    struct Case
    {
        float distance; // from the kamikaze to its target
        bool hasTarget;
        bool explodes;
    };
    // Contact needs both a target and closeness. The last case puts the prey just as near as the
    // first but never makes it the target, so nearness alone must not set the kamikaze off.
    const Case cases[] = {{1.0f, true, true}, {40.0f, true, false}, {1.0f, false, false}};
    // Defined once: the joined characters of earlier rows keep stepping their actions.
    DefineOne(13, ACTION_MOVE, {});
    for (const Case& k : cases)
    {
        Character* kamikaze = MakeOwner(13, "Kamikaze");
        AIController* controller = Join(kamikaze);
        ASSERT_NE(controller, nullptr);
        Character* prey = MakeOwner(96, "Prey");
        // The offset is taken from where the kamikaze stands after joining the scene, so the
        // distance holds wherever that is.
        const Vector3 at = kamikaze->GetPos() + Vector3{0.0f, 0.0f, k.distance};
        prey->Set("Pos", SValue::FromVector3(at));
        controller->SetTargetActor(k.hasTarget ? prey : nullptr, AITarget::KIND_ACTOR);
        // Guards the table: with a melee range of 1 or less, the first case would fail for a
        // reason that has nothing to do with the contact check.
        ASSERT_LT(1.0f, kamikaze->GetMeleeRange());
        CharacterActions& actions = kamikaze->GetActions();
        actions.Run(ACTION_MOVE);
        actions.Update(0.0f, true); // starts
        actions.Run(ACTION_MOVE);
        actions.Update(0.0f, true); // a running walk checks for contact
        // Exploding shows up as a request for the death action, still pending after the step that
        // noticed the contact.
        EXPECT_EQ(actions.IsRequested(ACTION_DIE), k.explodes) << k.distance << " " << k.hasTarget;
    }
}

TEST_F(ActionImplementationsTest, APlayerWalkingBackwardsIsThirtyPercentSlower)
{
    struct Case
    {
        float degrees;
        float factor;
        int32_t direction;
    };
    // Full speed ahead, 0.7 straight back and 0.85 to either side, halfway between the two. The
    // direction index is 0 ahead, 1 back, 2 at -90 degrees and 3 at 90.
    const Case cases[] = {{0.0f, 1.0f, 0}, {180.0f, 0.7f, 1}, {90.0f, 0.85f, 3}, {-90.0f, 0.85f, 2}};
    for (const Case& k : cases)
    {
        actionsManager->Clear();
        Actions::ActionData* walk = DefineOne(96, ACTION_MOVE, {4.0f});
        walk->AddAnimation(10);
        Character* c = MakeOwner(96, "Hero");
        c->SetYaw(0.0f);
        CharacterActions& actions = c->GetActions();
        actions.moveDirection = Actions::DirectionOfYaw(k.degrees);
        actions.Run(ACTION_MOVE);
        actions.Update(0.0f, true);
        EXPECT_NEAR(actions.translationFactor, k.factor, 1e-4f) << k.degrees;
        // The instance holds the direction index here, not the animation number 10 added to the
        // definition.
        EXPECT_EQ(actions.FindRunning(ACTION_MOVE)->animation, k.direction) << k.degrees;
    }
}

// ---------------------------------------------------------------------------------------
// Shooting

TEST_F(ActionImplementationsTest, ACreatureSweepsItsFacingThroughTheFirePhase)
{
    // The first parameter is the length of the fire phase in seconds, the second the widest angle
    // of the sweep.
    DefineOne(5, ACTION_SHOOT, {1.0f, 30.0f});
    Character* c = MakeOwner(5, "Sweeper");
    c->SetYaw(0.0f);
    CharacterActions& actions = c->GetActions();
    actions.Run(ACTION_SHOOT, 0);
    actions.Update(0.25f, true); // started: the fire phase lasts p0 = 1 s
    ASSERT_EQ(actions.FindRunning(ACTION_SHOOT)->state, 21);
    // The sweep is one full wave over the phase: a quarter of the way in it stands at +30, halfway
    // at 0, at three quarters at -30, and at the end back at 0. The step that started the action
    // does not count towards it.
    const float expected[] = {30.0f, 0.0f, -30.0f};
    for (float degrees : expected)
    {
        actions.Update(0.25f, true);
        EXPECT_NEAR(YawOf(actions.facing), degrees, 0.01f);
    }
    actions.Update(0.25f, true);
    EXPECT_NEAR(YawOf(actions.facing), 0.0f, 0.01f);
    EXPECT_GE(actions.FindRunning(ACTION_SHOOT)->state, 40); // finished at the end of the phase
}

TEST_F(ActionImplementationsTest, APlayerWithoutAWeaponEndsItsShotAtOnce)
{
    DefineOne(96, ACTION_SHOOT, {});
    Character* hero = MakeOwner(96, "Hero");
    CharacterActions& actions = hero->GetActions();
    actions.Run(ACTION_SHOOT, 0);
    actions.Update(0.0f, true); // started, ended and finished in its first step
    // The instance itself is gone, which says more than IsRunning being false: an ended action can
    // still be found for a while, as the pistol test shows with state 40.
    EXPECT_EQ(actions.FindRunning(ACTION_SHOOT), nullptr);
    EXPECT_FALSE(actions.IsRunning(ACTION_SHOOT));
}

TEST_F(ActionImplementationsTest, ACreatureTracksItsTargetWithinItsCone)
{
    struct Case
    {
        bool hasTarget;
        Vector3 target; // relative to the shooter, which faces +z
        float yaw;      // the facing after one fire step
    };
    // The expected yaw is the bearing of the target: (10, 10) lies at 45 degrees and (-3, -3) at
    // -135. Without a target the facing stays at 0.
    const Case cases[] = {{true, Vector3{10.0f, 0.0f, 10.0f}, 45.0f},
                          {true, Vector3{-3.0f, 0.0f, -3.0f}, -135.0f},
                          {false, Vector3{10.0f, 0.0f, 10.0f}, 0.0f}};
    // Here the second parameter is negative and the shooter turns to its target, where the
    // positive 30 of the sweep test made it swing from side to side.
    DefineOne(5, ACTION_SHOOT, {1.0f, -0.5f});
    for (const Case& k : cases)
    {
        Character* shooter = MakeOwner(5, "Tracker");
        AIController* controller = Join(shooter);
        ASSERT_NE(controller, nullptr);
        shooter->SetYaw(0.0f);
        Character* prey = MakeOwner(96, "Prey");
        // The prey is placed in the last case too, but the controller is not told of it, so a turn
        // there would mean the shooter had picked a target by itself.
        prey->Set("Pos", SValue::FromVector3(shooter->GetPos() + k.target));
        if (k.hasTarget)
            controller->SetTargetActor(prey, AITarget::KIND_ACTOR);
        CharacterActions& actions = shooter->GetActions();
        // Sets the starting facing outright, so the case without a target has a known direction to
        // keep.
        actions.facing = Vector2{0.0f, 1.0f};
        actions.Run(ACTION_SHOOT, 0);
        actions.Update(0.25f, true); // started: straight into the fire phase
        ASSERT_EQ(actions.FindRunning(ACTION_SHOOT)->state, 21);
        actions.Update(0.25f, true);
        EXPECT_NEAR(YawOf(actions.facing), k.yaw, 0.01f) << k.hasTarget << " " << k.yaw;
    }
}

TEST_F(ActionImplementationsTest, ABossAimsByItsModeAtItsTarget)
{
    // What the controller holds when the boss aims: nothing, a live character, or a bare spot on
    // the ground.
    enum Target
    {
        NONE,
        ACTOR,
        POSITION
    };
    struct Case
    {
        float mode;
        Target target;
        Vector3 aim; // relative to the boss, which faces +z; the target stands at (3, 0, 4)
    };
    // The target at (3, 0, 4) is 5 away. Modes 2 to 3 aim at the character itself, mode 4 straight
    // ahead at the target's distance, hence (0, 0, 5), and modes 0, 1 and 5 straight ahead at 100.
    // Mode 4 is content with a bare position, while mode 2 needs a character. Without any target,
    // modes 2 and 4 also fall back to 100 ahead.
    const Case cases[] = {
        {0.0f, ACTOR, {0.0f, 0.0f, 100.0f}},    {1.0f, ACTOR, {0.0f, 0.0f, 100.0f}},
        {2.0f, ACTOR, {3.0f, 0.0f, 4.0f}},      {2.5f, ACTOR, {3.0f, 0.0f, 4.0f}},
        {3.0f, ACTOR, {3.0f, 0.0f, 4.0f}},      {4.0f, ACTOR, {0.0f, 0.0f, 5.0f}},
        {5.0f, ACTOR, {0.0f, 0.0f, 100.0f}},    {2.0f, NONE, {0.0f, 0.0f, 100.0f}},
        {4.0f, NONE, {0.0f, 0.0f, 100.0f}},     {4.0f, POSITION, {0.0f, 0.0f, 5.0f}},
        {2.0f, POSITION, {0.0f, 0.0f, 100.0f}}, // no live target: ahead at the range
    };
    Character* boss = MakeOwner(28, "Boss");
    AIController* controller = Join(boss);
    ASSERT_NE(controller, nullptr);
    boss->SetYaw(0.0f);
    const Vector3 origin = boss->GetPos();
    Character* prey = MakeOwner(96, "Prey");
    prey->Set("Pos", SValue::FromVector3(origin + Vector3{3.0f, 0.0f, 4.0f}));
    // One boss and one controller serve all cases, so each case sets or clears the target itself;
    // otherwise the cases without a target would still aim at the prey of the case before.
    for (const Case& k : cases)
    {
        if (k.target == ACTOR)
            controller->SetTargetActor(prey, AITarget::KIND_ACTOR);
        else if (k.target == POSITION)
            controller->GetTarget().SetPosition(Vector2{origin.x + 3.0f, origin.z + 4.0f},
                                                AITarget::KIND_POSITION);
        else
            controller->GetTarget().Clear();
        // Subtracting the origin makes the result relative to the boss, like the table. Height is
        // not compared.
        const Vector3 aim = Actions::BossAimPoint(*boss, k.mode, nullptr) - origin;
        EXPECT_NEAR(aim.x, k.aim.x, 1e-3f) << k.mode << " " << k.target;
        EXPECT_NEAR(aim.z, k.aim.z, 1e-3f) << k.mode << " " << k.target;
    }
}

TEST_F(ActionImplementationsTest, APlayerFiresAClickToFireWeaponOncePerRequest)
{
    DefineOne(96, ACTION_SHOOT, {});
    Weapon* pistol = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", "Pistol"));
    ASSERT_NE(pistol, nullptr);
    pistol->Set("TriggerType", SValue::FromString("Click to fire"));
    pistol->Set("RateOfFire", SValue::FromFloat(0.0f)); // no interval: only the click limits it
    Character* hero = MakeOwner(96, "Hero");
    Join(hero);
    hero->Set("Weapon", SValue::FromObject(pistol));
    // The weapon in the hero's hands is a WeaponInstance, not the Weapon resource set on it, and
    // the instance is what counts the shots.
    auto* weapon = dynamic_cast<WeaponInstance*>(hero->GetWeapon());
    ASSERT_NE(weapon, nullptr);
    ASSERT_TRUE(weapon->IsClickToFire());
    CharacterActions& actions = hero->GetActions();
    // The second press proves that a new request arms the weapon again: the count goes to 1, stays
    // there without a request, then goes to 2.
    for (uint32_t press = 1; press <= 2; ++press)
    {
        actions.Run(ACTION_SHOOT, 0);
        actions.Update(0.0f, true); // started: ready to fire
        ASSERT_NE(actions.FindRunning(ACTION_SHOOT), nullptr) << press;
        actions.Update(0.0f, true); // the shot
        EXPECT_EQ(weapon->GetShotCount(), press);
        const ActionInstance* shot = actions.FindRunning(ACTION_SHOOT);
        ASSERT_NE(shot, nullptr) << press;
        EXPECT_EQ(shot->state, 40) << press; // ended after its one shot
        // With a rate of fire of 0 no interval could hold back further shots, so a shot in these
        // steps would mean that the spent request was used again.
        for (int i = 0; i < 3; ++i)
            actions.Update(0.0f, true); // no more shots while the request is spent
        EXPECT_EQ(weapon->GetShotCount(), press);
        EXPECT_FALSE(actions.IsRunning(ACTION_SHOOT)) << press;
    }
}

// A wall in the line of fire: every test that blocks the trace puts the character's own back.
Entity* g_Wall = nullptr;
// Ignores the character and reads g_Wall on every call, so a test can change what blocks the line
// of fire halfway through by pointing g_Wall elsewhere.
Entity* TraceToWall(Character&)
{
    return g_Wall;
}

TEST_F(ActionImplementationsTest, AFirerWithItsMuzzleInAWallDoesNotShoot)
{
    struct Case
    {
        const char* name;
        int32_t creature;
        bool swings; // a player swings a melee attack instead
    };
    // Both have their muzzle blocked and must not fire. They differ in what follows: only the
    // player asks for the second melee action.
    const Case cases[] = {{"a player swings instead", 96, true},
                          {"a creature finishes without a shot", 5, false}};
    g_Wall = Make<MapActor>("MapActor", "Wall");
    Actions::SetLineOfFireTrace(&TraceToWall);
    for (const Case& k : cases)
    {
        actionsManager->Clear();
        DefineOne(k.creature, ACTION_SHOOT, {});
        Weapon* rifle = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", k.name));
        Character* c = MakeOwner(k.creature, k.name);
        Join(c);
        c->Set("Weapon", SValue::FromObject(rifle));
        c->SetYaw(30.0f);
        auto* weapon = dynamic_cast<WeaponInstance*>(c->GetWeapon());
        ASSERT_NE(weapon, nullptr);
        CharacterActions& actions = c->GetActions();
        actions.Run(ACTION_SHOOT, 0);
        actions.Update(0.3f, true);
        // Asked for in the step, for the next selection.
        EXPECT_EQ(actions.IsRequested(ACTION_MELEE_2), k.swings) << k.name;
        if (k.swings)
        {
            const ActionParam* swing = actions.FindRequestParam(ACTION_MELEE_2);
            ASSERT_NE(swing, nullptr);
            // The swing takes over the yaw of 30 degrees set above as its first value, so it goes
            // where the shot would have gone.
            EXPECT_NEAR(swing->GetFloat(0), 30.0f, 1e-3f);
            EXPECT_FLOAT_EQ(swing->GetFloat(1), -0.2f);
        }
        // Another 1.2 s of steps, so that a shot merely put off by the wall would still be
        // counted.
        for (int i = 0; i < 4; ++i)
            actions.Update(0.3f, true);
        EXPECT_EQ(weapon->GetShotCount(), 0u) << k.name;
    }
    // Deleted only after the last step, since the trace hands out this pointer for as long as
    // actions are updated.
    g_Wall->Delete();
}

TEST_F(ActionImplementationsTest, APlayerStandsAndWalksWithItsLineOfFireBlocked)
{
    actionsManager->RegisterModel(96);
    Actions::ActionData* idle = Define(96, {ACTION_IDLE, 0, {ACTION_MOVE}});
    Actions::ActionData* walk = Define(96, {ACTION_MOVE, 1, {ACTION_IDLE}});
    // Both actions get four animations. For idle the number equals the index, so the 3 expected
    // below is the last one either way.
    for (int32_t a = 0; a < 4; ++a)
    {
        idle->AddAnimation(a);
        walk->AddAnimation(10 * a);
    }
    actionsManager->SortActions();
    actionsManager->Initialize();
    Character* hero = MakeOwner(96, "Hero");
    CharacterActions& actions = hero->GetActions();
    g_Wall = Make<MapActor>("MapActor", "Wall");
    Actions::SetLineOfFireTrace(&TraceToWall);
    // Deletes the wall on the way out, also when an ASSERT returns early. It keeps its own pointer
    // because g_Wall is later aimed at a character, which must not be deleted in the wall's place.
    struct WallGone
    {
        Entity* wall;
        ~WallGone() { wall->Delete(); }
    } wallGone{g_Wall};
    actions.Update(0.0f, true);
    ASSERT_NE(actions.FindRunning(ACTION_IDLE), nullptr);
    EXPECT_EQ(actions.FindRunning(ACTION_IDLE)->animation, 3) << "the blocked pose";
    // Walking straight ahead keeps the direction check from asking for a turn, which would disturb
    // the walk under test.
    actions.moveDirection = hero->GetForward();
    actions.Request(ACTION_MOVE);
    actions.Update(0.1f, true);
    actions.Request(ACTION_MOVE);
    actions.Update(0.1f, true);
    ASSERT_NE(actions.FindRunning(ACTION_MOVE), nullptr);
    EXPECT_EQ(actions.FindRunning(ACTION_MOVE)->aux[0], 1u) << "the blocked overlay plays";
    // A live character in the way is no obstacle: the overlay stops.
    Character* other = MakeOwner(5, "Other");
    // The trace now reports a character instead of the wall, with nothing else changed, so the
    // overlay can only stop because of what is in the way.
    g_Wall = other;
    actions.Request(ACTION_MOVE);
    actions.Update(0.1f, true);
    actions.Request(ACTION_MOVE);
    actions.Update(0.1f, true);
    ASSERT_NE(actions.FindRunning(ACTION_MOVE), nullptr);
    EXPECT_EQ(actions.FindRunning(ACTION_MOVE)->aux[0], 0u);
}

TEST_F(ActionImplementationsTest, APlayersShotGoesToItsAimPoint)
{
    DefineOne(96, ACTION_SHOOT, {});
    Weapon* pistol = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", "Pistol"));
    pistol->Set("TriggerType", SValue::FromString("Click to fire"));
    // The aim point belongs to Player, so the hero is made as one here and gets by hand its
    // creature type, its model and its place in the fixture's list.
    auto* hero = Make<Player>("Player", "Hero");
    hero->Set("CreatureType", SValue::FromInt(96));
    hero->Set("Model", SValue::FromObject(crate));
    made.push_back(hero);
    Join(hero);
    hero->Set("Weapon", SValue::FromObject(pistol));
    auto* weapon = dynamic_cast<WeaponInstance*>(hero->GetWeapon());
    ASSERT_NE(weapon, nullptr);
    const Vector3 aim{7.0f, 1.0f, 3.0f};
    hero->SetAimPoint(aim);
    CharacterActions& actions = hero->GetActions();
    actions.Run(ACTION_SHOOT, 0);
    actions.Update(0.0f, true);
    actions.Update(0.0f, true);
    ASSERT_EQ(weapon->GetShotCount(), 1u);
    // Compared exactly: the weapon has to receive the aim point unchanged, not a point worked out
    // from the facing.
    EXPECT_EQ(weapon->GetTarget(), aim);
}

TEST_F(ActionImplementationsTest, ABossSweepsBothWaysOrSteadily)
{
    struct Case
    {
        float p3;
        float p4;    // time scale; 0 or less counts as 1
        float at[4]; // degrees at a quarter, half, three quarters, the end
    };
    // With p3 at 0 the 40 degrees of the last parameter are split to both sides, starting on the
    // negative one: -20, 0, 20, 0. With p3 at 1 the facing moves on steadily, 10 degrees each
    // quarter second. The last case repeats the second with a time scale of 0 and must give the
    // same angles.
    const Case cases[] = {{0.0f, 1.0f, {-20.0f, 0.0f, 20.0f, 0.0f}},
                          {1.0f, 1.0f, {10.0f, 20.0f, 30.0f, 40.0f}},
                          {1.0f, 0.0f, {10.0f, 20.0f, 30.0f, 40.0f}}};
    for (const Case& k : cases)
    {
        actionsManager->Clear();
        DefineOne(28, ACTION_SHOOT, {0.0f, 1.0f, 0.0f, k.p3, k.p4, 40.0f});
        Character* boss = MakeOwner(28, "Boss");
        boss->SetYaw(0.0f);
        CharacterActions& actions = boss->GetActions();
        actions.Run(ACTION_SHOOT, 0);
        // Starting with a step of no length puts the four steps below exactly on the quarters of
        // the one-second phase.
        actions.Update(0.0f, true);
        ASSERT_EQ(actions.FindRunning(ACTION_SHOOT)->state, 21) << k.p3;
        for (float degrees : k.at)
        {
            actions.Update(0.25f, true);
            EXPECT_NEAR(YawOf(actions.facing), degrees, 0.01f) << k.p3;
        }
    }
}

TEST_F(ActionImplementationsTest, ABossWeaponSetGoesWithItsAction)
{
    // The third parameter is 1 here and 0 in the sweep test; it gives the action a weapon set. The
    // phase of 4 s keeps the action running well past the single step of 0.1 s.
    DefineOne(28, ACTION_SHOOT, {0.0f, 4.0f, 1.0f, 0.0f, 1.0f, 0.0f});
    Character* boss = MakeOwner(28, "Boss");
    CharacterActions& actions = boss->GetActions();
    actions.Run(ACTION_SHOOT, 0);
    actions.Update(0.1f, true);
    ASSERT_NE(actions.FindRunning(ACTION_SHOOT), nullptr);
    // The set hangs on the running instance, so it has to go when the instance goes, however the
    // action ends.
    EXPECT_NE(actions.FindRunning(ACTION_SHOOT)->owned, nullptr);
    actions.StopAll(); // an unstepped drop frees the set too (the sanitizer would see a leak)
    EXPECT_EQ(actions.GetRunningPool().count, 0);
}

// ---------------------------------------------------------------------------------------
// Melee

TEST_F(ActionImplementationsTest, TheSweepStrikesByConeAndSide)
{
    struct Case
    {
        float p2;       // cone half angle
        bool behindHit; // the enemy behind the attacker
    };
    // At 0 and at 90 the enemy straight behind is still struck; 45 leaves it out.
    const Case cases[] = {{0.0f, true}, {90.0f, true}, {45.0f, false}};
    int32_t id = 100;
    for (const Case& k : cases)
    {
        // Characters of the case before stand in the same places, so they must leave the registry
        // before new ones enter it.
        Map::ClearRegistry();
        actionsManager->Clear();
        DefineOne(5, ACTION_MELEE, {0.2f, 0.0f, k.p2});
        Character* attacker = MakeOwner(5, "Attacker");
        attacker->SetYaw(0.0f);
        attacker->Set("MeleeDamage", SValue::FromFloat(10.0f));
        // Makes a registered character at the given place. The id is captured by reference and
        // counted up, so no two characters share a network id, even across cases.
        const auto victim = [&](const char* name, const Vector3& pos, int32_t team)
        {
            Character* v = MakeOwner(96, name);
            v->Set("Pos", SValue::FromVector3(pos));
            v->Set("TeamID", SValue::FromInt(team));
            v->Set("NetworkID", SValue::FromInt(++id));
            // Fixes the factor at 1, so the expected loss is the plain melee damage: 100 - 10 =
            // 90.
            v->GetActions().hitFactor = 1.0f;
            Map::RegisterGameActor(v);
            return v;
        };
        attacker->Set("NetworkID", SValue::FromInt(++id));
        Map::RegisterGameActor(attacker);
        Character* front = victim("Front", Vector3{0.0f, 0.0f, 1.0f}, 1);
        Character* behind = victim("Behind", Vector3{0.0f, 0.0f, -1.0f}, 1);
        // Stands about 17 degrees off the middle and as close as the front enemy, so it is inside
        // even the 45 degree cone and only its team can spare it. The far enemy below is straight
        // ahead, and only its distance spares it.
        Character* friendly = victim("Friend", Vector3{0.3f, 0.0f, 1.0f}, 0);
        Character* far = victim("Far", Vector3{0.0f, 0.0f, 9.0f}, 1);
        CharacterActions& actions = attacker->GetActions();
        actions.Run(ACTION_MELEE);
        actions.Update(0.1f, true);
        actions.Update(0.1f, true);
        EXPECT_EQ(front->GetHealth(), 90.0f) << k.p2;
        EXPECT_EQ(behind->GetHealth(), k.behindHit ? 90.0f : 100.0f) << k.p2;
        EXPECT_EQ(friendly->GetHealth(), 100.0f) << k.p2;
        EXPECT_EQ(far->GetHealth(), 100.0f) << k.p2;
        EXPECT_EQ(front->GetBloodCount(), 1) << k.p2;
        // Kind 7 asks the struck for a hit reaction.
        EXPECT_TRUE(front->GetActions().IsRequested(ACTION_HIT_REACTION)) << k.p2;
        // One sweep per swing.
        actions.Update(0.1f, true);
        // A second strike in the same swing would bring this down to 80.
        EXPECT_EQ(front->GetHealth(), 90.0f) << k.p2;
        Map::ClearRegistry();
    }
}

TEST_F(ActionImplementationsTest, OnAClientACreaturesSwingOnlyBleeds)
{
    // The session is switched to the client side before the swing, as this decides whether a hit
    // may change health.
    recorder->SetSession(false, true);
    DefineOne(5, ACTION_MELEE, {0.2f, 0.0f, 0.0f});
    Character* attacker = MakeOwner(5, "Attacker");
    attacker->Set("NetworkID", SValue::FromInt(300));
    Map::RegisterGameActor(attacker);
    Character* hero = MakeOwner(96, "Hero");
    // Directly in front and in reach, where the sweep test lands its hit, so the swing does
    // connect and the blood below can be expected.
    hero->Set("Pos", SValue::FromVector3(Vector3{0.0f, 0.0f, 1.0f}));
    hero->Set("TeamID", SValue::FromInt(1));
    hero->Set("NetworkID", SValue::FromInt(301));
    hero->GetActions().hitFactor = 1.0f;
    Map::RegisterGameActor(hero);
    attacker->GetActions().Run(ACTION_MELEE);
    attacker->GetActions().Update(0.1f, true);
    attacker->GetActions().Update(0.1f, true);
    EXPECT_EQ(hero->GetHealth(), 100.0f);
    EXPECT_EQ(hero->GetBloodCount(), 1);
    Map::ClearRegistry();
}

TEST_F(ActionImplementationsTest, AZeroStrikeTimeDoesNotMakeAnEndlessSwing)
{
    DefineOne(5, ACTION_MELEE, {0.0f, 0.0f, 0.0f, 0.5f});
    Character* c = MakeOwner(5, "Swinger");
    CharacterActions& actions = c->GetActions();
    actions.Run(ACTION_MELEE);
    // Ten steps make one second, twice the 0.5 given as the last parameter, so a swing of finite
    // length has had time to end.
    for (int i = 0; i < 10; ++i)
        actions.Update(0.1f, true);
    EXPECT_FALSE(actions.IsRunning(ACTION_MELEE));
    const ActionInstance* swing = actions.FindRunning(ACTION_MELEE);
    // The ended instance may or may not still be in the pool. If it is, its duration must be a
    // real number; dividing by the strike time of 0 would give infinity or NaN.
    EXPECT_TRUE(swing == nullptr || std::isfinite(swing->duration));
}

TEST_F(ActionImplementationsTest, ABossCannotBeKnockedBackBeforeItsStrike)
{
    DefineOne(28, ACTION_MELEE, {0.5f, 0.0f, 0.0f});
    Actions::ActionData* swing = actionsManager->GetActionAt(28, ACTION_MELEE);
    swing->AddAnimation(0);
    swing->AddAnimation(1);
    Character* boss = MakeOwner(28, "Boss");
    CharacterActions& actions = boss->GetActions();
    actions.Run(ACTION_MELEE);
    // No time passes, so the strike at 0.5 s is still ahead: both bans have to hold from the very
    // start of the swing.
    actions.Update(0.0f, true);
    EXPECT_TRUE(actions.IsBanned(ACTION_KNOCKBACK));
    EXPECT_TRUE(actions.IsBanned(ACTION_HIT_REACTION));
}

} // namespace Keystone::Test
