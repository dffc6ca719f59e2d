#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/ai/behaviors/AttackBehaviors.h"
#include "game/combat/ActionData.h"
#include "tests/game/ai/behaviors/ArmedAITestSupport.h"

namespace Keystone::Test
{

// What CharacterActions::Run was asked, by type and arguments.
struct RunRecord
{
    int32_t type;
    ActionArgs args;
};

class AttackBehaviorsTest : public ArmedAIFixture
{
protected:
    void SetUp() override
    {
        ArmedAIFixture::SetUp();
        Runs().clear();
    }
    void TearDown() override
    {
        CharacterActions::ClearActionFunctions();
        ArmedAIFixture::TearDown();
    }
    static std::vector<RunRecord>& Runs()
    {
        static std::vector<RunRecord> runs;
        return runs;
    }
    static bool Record(CharacterActions&, int32_t type, const ActionArgs& args)
    {
        Runs().push_back({type, args});
        return true;
    }
    // A creature of the AI type at the origin facing +z, with the behaviour pushed over the target.
    Character* Fighter(const char* name, int32_t aiType, int32_t networkID = 1)
    {
        Character* c = Spawn(name, 0, 0);
        c->Set("NetworkID", SValue::FromInt(networkID));
        c->Set("AIType", SValue::FromInt(aiType));
        AI(c)->SetBehaviorByName(nullptr);
        return c;
    }
    IBehavior* Push(Character* c, Character* target, const char* behavior)
    {
        AI(c)->SetTargetActor(target, AITarget::KIND_ACTOR);
        EXPECT_TRUE(AI(c)->PushBehavior(behavior));
        return AI(c)->GetTopBehavior();
    }
    void GiveWeapon(Character* c, float bulletSpeed)
    {
        auto* weapon = dynamic_cast<Weapon*>(weapons->CreateResource("Weapon", "Gun"));
        ASSERT_NE(weapon, nullptr);
        weapon->Set("BulletSpeed", SValue::FromFloat(bulletSpeed));
        weapon->Set("Range", SValue::FromFloat(30.0f));
        c->Set("Weapon", SValue::FromObject(weapon));
        ASSERT_NE(c->GetWeapon(), nullptr);
    }
};

// Ahead within reach: melee. Behind: neither melee, charge nor shot; it only chases.
TEST_F(AttackBehaviorsTest, AttackStrikesAheadAndChasesBehind)
{
    Character* c = Fighter("Brute", AIController::AI_RANGED_MELEE);
    c->Set("MeleeRange", SValue::FromFloat(2.0f));
    Character* hero = Spawn("Hero", 0, 1, 1);
    Push(c, hero, "Attack");
    AI(c)->Tick(kDt);
    EXPECT_TRUE(Requested(c, ACTION_MELEE));
    ClearRequests(c);
    Place(hero, 0, -1);
    AI(c)->Tick(kDt);
    EXPECT_FALSE(Requested(c, ACTION_MELEE));
    EXPECT_FALSE(Requested(c, ACTION_CHARGE));
    EXPECT_FALSE(Requested(c, ACTION_SHOOT));
    EXPECT_TRUE(Requested(c, ACTION_MOVE));
}

// AttackMelee gives up once the target leaves its awareness; the running style keeps chasing.
TEST_F(AttackBehaviorsTest, OnlyTheWalkingMeleeGivesUpBeyondItsAwareness)
{
    struct Case
    {
        const char* behavior;
        bool ends;
    };
    for (const Case& k :
         {Case{"AttackMelee", true}, Case{"AttackMeleeRunning", false}, Case{"Attack", false}})
    {
        Character* c = Fighter(k.behavior, AIController::AI_MELEE_WALKING);
        c->Set("AwarenessRadius", SValue::FromFloat(10.0f));
        Character* hero = Spawn((std::string("Hero") + k.behavior).c_str(), 0, 9.7f, 1);
        IBehavior* b = Push(c, hero, k.behavior);
        AI(c)->StepBehavior(b, kDt);
        EXPECT_EQ(b->done, 0) << k.behavior;
        Place(hero, 0, 9.9f);
        AI(c)->StepBehavior(b, kDt);
        EXPECT_EQ(b->done != 0, k.ends) << k.behavior;
    }
}

// Against a target whose network id is 6 the evades go to sides 0, 1, 1, 0, 0 (row 2).
TEST_F(AttackBehaviorsTest, EvadingSidesFollowTheTargetsRow)
{
    CharacterActions::SetActionFunction(ACTION_EVADE, &Record);
    Character* c = Fighter("Dodger", AIController::AI_MELEE_EVADING);
    c->Set("AwarenessRadius", SValue::FromFloat(20.0f));
    Actions::ActionData* charge = actionsManager->RegisterAction(ACTION_CHARGE, c->GetCreatureType());
    ASSERT_NE(charge, nullptr);
    charge->SetParam(4, 1.0f);
    charge->SetParam(5, 8.0f);
    Character* hero = Spawn("Hero", 0, 4, 1);
    hero->Set("NetworkID", SValue::FromInt(6));
    hero->SetYaw(180.0f); // facing the dodger
    IBehavior* b = Push(c, hero, "AttackEvadeing");
    for (int i = 0; i < 5; ++i)
        AI(c)->StepBehavior(b, kDt);
    std::vector<int32_t> sides;
    for (const RunRecord& r : Runs())
        sides.push_back(r.args.Int(1));
    EXPECT_EQ(sides, (std::vector<int32_t>{0, 1, 1, 0, 0}));
    EXPECT_TRUE(Requested(c, ACTION_CHARGE));
    // The target turned away: no evade.
    Runs().clear();
    hero->SetYaw(0.0f);
    AI(c)->StepBehavior(b, kDt);
    EXPECT_TRUE(Runs().empty());
}

TEST(AttackSectors, SectorOfClassifiesDirectionsAgainstTheFacing)
{
    const Vector2 f{0.0f, 1.0f};
    const float s30 = 0.5f;
    const float c30 = 0.8660254f;
    struct Case
    {
        Vector2 d;
        int32_t sector;
    };
    // c = f.z * d.x - f.x * d.z = d.x here.
    const Case cases[] = {{{0, 1}, 0},          {{s30, c30}, 2},    {{0, -1}, 4},        {{0, 0}, 0},
                          {{0.2f, 1}, 0},       {{-0.2f, 1}, 6},    {{-s30, c30}, 6},    {{0.2f, -1}, 4},
                          {{-0.2f, -1}, 6},     {{5.0f, 0.05f}, 1}, {{-5.0f, 0.05f}, 7}, {{5.0f, -0.05f}, 3},
                          {{-5.0f, -0.05f}, 5}, {{s30, -c30}, 2}};
    for (const Case& k : cases)
        EXPECT_EQ(SectorOf(k.d, f), k.sector) << k.d.x << "," << k.d.y;
}

// The shield goes up when the target aims at the creature, and no shot leaves in that step.
TEST_F(AttackBehaviorsTest, NoShotInTheStepThatRaisesTheShield)
{
    Character* c = Fighter("Shield", AIController::AI_RANGED_SHIELD);
    c->Set("AwarenessRadius", SValue::FromFloat(30.0f));
    c->Set("ShootRange", SValue::FromFloat(15.0f));
    GiveWeapon(c, 0.0f); // a projectile speed of 0: no lead, no division
    Character* hero = Spawn("Hero", 0, 5, 1);
    hero->SetYaw(180.0f);
    hero->GetActions().moveDirection = {1.0f, 0.0f};
    IBehavior* b = Push(c, hero, "AttackShielded");
    AI(c)->StepBehavior(b, kDt);
    EXPECT_TRUE(Requested(c, ACTION_SHIELD));
    EXPECT_FALSE(Requested(c, ACTION_SHOOT));
    EXPECT_TRUE(std::isfinite(c->GetActions().facing.x));
    // Looking away, the target draws a shot.
    ClearRequests(c);
    hero->SetYaw(90.0f);
    AI(c)->StepBehavior(b, kDt);
    EXPECT_FALSE(Requested(c, ACTION_SHIELD));
    EXPECT_TRUE(Requested(c, ACTION_SHOOT));
    EXPECT_EQ(RequestWord(c, ACTION_SHOOT), c->GetWeapon()->Get("NetworkID").ToInt());
    // Beyond its range it walks towards the target.
    ClearRequests(c);
    Place(hero, 0, 20);
    AI(c)->StepBehavior(b, kDt);
    EXPECT_TRUE(Requested(c, ACTION_MOVE));
}

// Approach, one second of fire, one and a half of strafing across the target's line, approach.
TEST_F(AttackBehaviorsTest, RangedFiresForASecondThenStrafesForOneAndAHalf)
{
    Character* c = Fighter("Gunner", AIController::AI_RANGED_WAVES, 3);
    c->Set("ShootRange", SValue::FromFloat(10.0f));
    GiveWeapon(c, 40.0f);
    Character* hero = Spawn("Hero", 0, 9.5f, 1);
    auto* b = dynamic_cast<BehaviorAttackRanged*>(Push(c, hero, "AttackRanged"));
    ASSERT_NE(b, nullptr);
    AI(c)->StepBehavior(b, kDt);
    EXPECT_EQ(b->phase, 1);
    int fireSteps = 0;
    while (b->phase == 1 && fireSteps < 200)
    {
        ClearRequests(c);
        AI(c)->StepBehavior(b, kDt);
        EXPECT_TRUE(Requested(c, ACTION_SHOOT));
        ++fireSteps;
    }
    EXPECT_NEAR(fireSteps * kDt, 1.0f, 2.5f * kDt);
    ASSERT_EQ(b->phase, 3);
    int strafeSteps = 0;
    while (b->phase == 3 && strafeSteps < 400)
    {
        ClearRequests(c);
        c->GetActions().moveDirection = {};
        AI(c)->StepBehavior(b, kDt);
        if (b->phase == 3)
        {
            EXPECT_TRUE(Requested(c, ACTION_MOVE));
            EXPECT_GT(std::fabs(c->GetActions().moveDirection.x), 1.0f); // sideways (odd id: +x side)
        }
        ++strafeSteps;
    }
    EXPECT_NEAR(strafeSteps * kDt, 1.5f, 2.5f * kDt);
    EXPECT_EQ(b->phase, 0);
    // Inside three quarters of the squared range it backs away.
    ClearRequests(c);
    Place(hero, 0, 5);
    AI(c)->StepBehavior(b, kDt);
    EXPECT_LT(c->GetActions().moveDirection.y, 0.0f);
}

// The side offset counts on either side of the line: |offset| below the width charges, a
// target well off to either side does not, however near.
TEST_F(AttackBehaviorsTest, KamikazeChargesOnlyAtATargetCloseToItsLineOnEitherSide)
{
    struct Case
    {
        float side;
        bool charges;
    };
    int serial = 0;
    for (const Case& k : {Case{0.3f, true}, Case{-0.3f, true}, Case{1.5f, false}, Case{-1.5f, false}})
    {
        ++serial;
        Character* c = Fighter(("Boom" + std::to_string(serial)).c_str(), AIController::AI_KAMIKAZE);
        c->Set("CharSize", SValue::FromVector2({0.5f, 1.8f}));
        c->Set("MeleeRange", SValue::FromFloat(2.0f));
        Character* hero = Spawn(("Hero" + std::to_string(serial)).c_str(), k.side, 1.0f, 1);
        IBehavior* b = Push(c, hero, "Kamikaze");
        AI(c)->StepBehavior(b, kDt);
        EXPECT_EQ(Requested(c, ACTION_CHARGE), k.charges) << k.side;
        EXPECT_TRUE(Requested(c, ACTION_MOVE)) << k.side; // runs straight at it either way
    }
}

// A creature of the survival system holds 5 units and warps back to 5 units from home once it
// strays beyond 6.5; within 6.5 it stays.
TEST_F(AttackBehaviorsTest, HoldGroundWarpsHomeBeyondThirteenTenthsOfItsRadius)
{
    CharacterActions::SetActionFunction(ACTION_WARP, &Record);
    Character* c = Fighter("Holder", AIController::AI_HOLD_GROUND_RANGED);
    c->SetSurvivalCreature(true);
    Character* hero = Spawn("Hero", 0, 20, 1);
    auto* b = dynamic_cast<BehaviorHoldGround*>(Push(c, hero, "HoldGround"));
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->holdRadius, 5.0f);
    EXPECT_EQ(b->phase, 3);
    const Vector2 home = c->GetSpawnPosition();
    b->phase = 0;
    Place(c, home.x, home.y + 6.4f);
    AI(c)->StepBehavior(b, kDt);
    EXPECT_TRUE(Runs().empty());
    Place(c, home.x, home.y + 6.6f);
    AI(c)->StepBehavior(b, kDt);
    ASSERT_EQ(Runs().size(), 1u);
    const Vector2 warp{static_cast<float>(Runs()[0].args.Double(0)),
                       static_cast<float>(Runs()[0].args.Double(1))};
    EXPECT_NEAR(std::hypot(warp.x - home.x, warp.y - home.y), 5.0f, 1e-3f);
    EXPECT_NEAR(warp.x, home.x + kHoldWarpOffsets[0].x * 5.0f, 1e-3f);
    EXPECT_EQ(b->phase, 3);
    EXPECT_EQ(b->warpIndex, 1);
    // Resumed: phase 4 walks home and compares the squared distance with the squared reach.
    b->OnResume(nullptr);
    EXPECT_EQ(b->phase, 4);
}

// After a resume the holder walks home and strikes a target within its reach: squared distance
// against the squared reach (1.8 units with a reach of 2 strikes). A holder that cannot walk
// predicts nothing instead of dividing by its speed.
TEST_F(AttackBehaviorsTest, HoldGroundAfterAResumeStrikesWithinItsReach)
{
    Character* c = Fighter("Holder", AIController::AI_HOLD_GROUND_RANGED);
    c->Set("MeleeRange", SValue::FromFloat(2.0f));
    c->Set("Speed", SValue::FromFloat(0.0f));
    Character* hero = Spawn("Hero", 0, 1.8f, 1);
    hero->GetActions().moveDirection = {1.0f, 0.0f};
    auto* b = dynamic_cast<BehaviorHoldGround*>(Push(c, hero, "HoldGround"));
    ASSERT_NE(b, nullptr);
    b->OnResume(nullptr);
    AI(c)->StepBehavior(b, kDt);
    EXPECT_TRUE(Requested(c, ACTION_MELEE));
    EXPECT_TRUE(std::isfinite(c->GetActions().facing.x));
    ClearRequests(c);
    Place(hero, 0, 2.1f);
    AI(c)->StepBehavior(b, kDt);
    EXPECT_FALSE(Requested(c, ACTION_MELEE));
    b->phase = 0; // engaging: the prediction stays finite
    AI(c)->StepBehavior(b, kDt);
    EXPECT_TRUE(std::isfinite(c->GetActions().moveDirection.x));
}

TEST_F(AttackBehaviorsTest, HoldRadiusComesFromTheSpawnerOrDefaultsToTwo)
{
    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Spawner");
    spawner->Set("DistributionType", SValue::FromString("Square"));
    spawner->Set("AreaSize", SValue::FromFloat(16.0f));
    scene->AddObject(spawner);
    Frame();
    Character* spawned = Fighter("Spawned", AIController::AI_HOLD_GROUND_RANGED);
    spawner->AddCreature(spawned);
    Character* loner = Fighter("Loner", AIController::AI_HOLD_GROUND_RANGED, 2);
    Character* hero = Spawn("Hero", 0, 20, 1);
    EXPECT_FLOAT_EQ(dynamic_cast<BehaviorHoldGround*>(Push(spawned, hero, "HoldGround"))->holdRadius, 4.0f);
    EXPECT_FLOAT_EQ(dynamic_cast<BehaviorHoldGround*>(Push(loner, hero, "HoldGround"))->holdRadius, 2.0f);
}

// A crater turret (type 26) fires at a target behind it; any other turret does not.
TEST_F(AttackBehaviorsTest, OnlyCraterTurretsFireBehindThem)
{
    for (int32_t type : {26, 5})
    {
        Character* c = Fighter(type == 26 ? "Crater" : "Turret", AIController::AI_TURRET);
        c->Set("CreatureType", SValue::FromInt(type));
        c->Set("ShootRange", SValue::FromFloat(15.0f));
        AI(c)->SetBehaviorByName(nullptr);
        GiveWeapon(c, 40.0f);
        Character* hero = Spawn(type == 26 ? "HeroA" : "HeroB", 0, -5, 1);
        IBehavior* b = Push(c, hero, "Turret");
        AI(c)->StepBehavior(b, kDt);
        EXPECT_EQ(Requested(c, ACTION_SHOOT), type == 26) << type;
        ClearRequests(c);
        Place(hero, 0, 5);
        AI(c)->StepBehavior(b, kDt);
        EXPECT_TRUE(Requested(c, ACTION_SHOOT)) << type;
    }
}

// Every style ends once its target is gone.
TEST_F(AttackBehaviorsTest, EveryStyleEndsWithoutATarget)
{
    for (const char* name : {"Attack", "AttackMelee", "AttackMeleeRunning", "AttackEvadeing",
                             "AttackShielded", "AttackRanged", "Kamikaze", "HoldGround", "Turret"})
    {
        Character* c = Fighter(name, AIController::AI_MELEE_WALKING);
        AI(c)->SetTargetActor(nullptr, AITarget::KIND_ACTOR);
        ASSERT_TRUE(AI(c)->PushBehavior(name));
        AI(c)->Tick(kDt);
        EXPECT_EQ(AI(c)->GetStackSize(), 0u) << name;
    }
}

} // namespace Keystone::Test
