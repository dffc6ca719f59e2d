/*
 * Runs the named AI rules through a real controller and checks their answers at the edges. The
 * fixture joins one character at the origin facing +z, so a target at {0, d} lies d straight
 * ahead, and each test shapes the state that the rules read: health, stage, target and top
 * behaviour. A rule is then asked by name with its raw parameter text. The lookup and parsing
 * functions behind that call are tested directly as well, on a rule table that does not belong to
 * the fixture.
 */
#include <gtest/gtest.h>

#include <optional>

#include "game/ai/AIRules.h"
#include "tests/game/ai/AITestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

class AIRulesTest : public AIFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because Spawn and AI need the running scene and the enabled
        // AI manager.
        AIFixture::SetUp();
        own = Spawn("Own", 0, 0);
        // The range rules take their limits from these two values, so the distances in the cases
        // sit around them: 1.5 and 2.0 for melee, 14 and 16 for shooting.
        own->Set("MeleeRange", SValue::FromFloat(2.0f));
        own->Set("ShootRange", SValue::FromFloat(15.0f));
        controller = AI(own);
    }
    bool Rule(const char* name, const char* params) { return controller->TestRule(name, params); }

    Character* own = nullptr;
    AIController* controller = nullptr;
};

TEST_F(AIRulesTest, TheTableHoldsThirtyRulesAndFindsThemByExactName)
{
    EXPECT_EQ(GetRuleCount(), static_cast<std::size_t>(kRuleCount));
    EXPECT_NE(FindRule("HealthIsLowerThan"), nullptr);
    EXPECT_EQ(FindRule("healthislowerthan"), nullptr);
    EXPECT_EQ(FindRule(""), nullptr);
    auto record = FindRule("TimeRunningIs");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->paramCount, 2);
    // The rule takes two parameters, so the 9 is not stored and params[2] stays 0.
    SetRuleParams(record.get(), "5,2,9"); // an extra token is ignored
    EXPECT_FLOAT_EQ(record->params[0], 5.0f);
    EXPECT_FLOAT_EQ(record->params[1], 2.0f);
    EXPECT_FLOAT_EQ(record->params[2], 0.0f);
    // The same record still holds 5 and 2 from the call before; reading 0 for params[1] shows that
    // parsing overwrites old values instead of leaving them.
    SetRuleParams(record.get(), "7"); // a missing one reads 0
    EXPECT_FLOAT_EQ(record->params[1], 0.0f);
    // The table is reached through free functions and outlives this test, so it must be registered
    // again before the test ends, or later lookups would find nothing.
    ClearRules();
    EXPECT_EQ(FindRule("True"), nullptr);
    RegisterRules();
    EXPECT_EQ(GetRuleCount(), static_cast<std::size_t>(kRuleCount));
}

TEST_F(AIRulesTest, TestRuleWarnsOfAMissingRule)
{
    LogCapture log;
    // The capture has to exist before this call, since the warning is logged while the name is
    // looked up. A missing rule counts as not holding.
    EXPECT_FALSE(Rule("HealthIsVeryLow", "3"));
    EXPECT_TRUE(log.Contains("Warning: Missing rule 'HealthIsVeryLow'"));
    EXPECT_TRUE(Rule("True", ""));
}

// Health, stage, range and time rules with their edges. Health is "Health" against the maximum;
// the target is a ground point straight ahead at `distance` (none when unset); the top
// behaviour has run `time` seconds (no behaviour when unset).
TEST_F(AIRulesTest, HealthStageRangeAndTimeRules)
{
    struct Case
    {
        const char* rule;
        const char* params;
        float health;
        float maximum;
        int32_t stage;
        std::optional<float> distance;
        std::optional<float> time;
        bool holds;
    };
    const std::optional<float> none;
    // Worked edges: 60 of 120 is 50 %, so the strict comparison with 50 fails while both inclusive
    // ones hold. HealthIsWithinRange takes fractions, not percentages: 30 of 100 is 0.3, inside
    // 0.2 to 0.5 in either order, but outside 20 to 50. Stages are compared without rounding, so 2
    // is not 2.5. The two one-sided TimeRunning rules include their limit, and both hold at 2.0.
    // Without a target the plain range rules fail and the negated melee rule holds.
    const Case cases[] = {
        {"HealthIsLowerThan", "30", 29.9f, 100, 0, none, none, true},
        {"HealthIsLowerThan", "30", 30, 100, 0, none, none, false},
        {"HealthIsLowerThan", "30", 5, 0, 0, none, none, false}, // no maximum: 100 % while alive
        {"HealthIs", "100", 5, 0, 0, none, none, true},
        {"HealthIs", "0", 0, 0, 0, none, none, true},
        {"HealthIsHigherThan", "50", 60, 120, 0, none, none, false},
        {"HealthIsHigherEqThan", "50", 60, 120, 0, none, none, true},
        {"HealthIsLowerEqThan", "50", 60, 120, 0, none, none, true},
        {"HealthIsWithinRange", "0.2,0.5", 30, 100, 0, none, none, true},
        {"HealthIsWithinRange", "0.5,0.2", 30, 100, 0, none, none, true},
        {"HealthIsWithinRange", "20,50", 30, 100, 0, none, none, false},
        {"StageIs", "2", 100, 100, 2, none, none, true},
        {"StageIs", "2.5", 100, 100, 2, none, none, false},
        {"StageIsNot", "2.5", 100, 100, 2, none, none, true},
        {"StageIsHigherThan", "1", 100, 100, 2, none, none, true},
        {"StageIsLowerThan", "2", 100, 100, 2, none, none, false},
        {"StageIsHigherEqThan", "3", 100, 100, 2, none, none, false},
        {"StageIsLowerEqThan", "2", 100, 100, 2, none, none, true},
        {"TargetIsFurtherThan", "10", 100, 100, 0, 5.0f, none, false},
        {"TargetIsFurtherThan", "10", 100, 100, 0, 15.0f, none, true},
        {"TargetIsFurtherThan", "10", 100, 100, 0, none, none, false},
        {"TargetIsCloserThan", "10", 100, 100, 0, 5.0f, none, true},
        {"TargetIsCloserThan", "10", 100, 100, 0, 15.0f, none, false},
        {"TargetWithinRange", "10,4", 100, 100, 0, 5.0f, none, true},
        {"TargetWithinRange", "4,10", 100, 100, 0, 3.0f, none, false},
        {"TargetWithinRange", "4,10", 100, 100, 0, none, none, false},
        {"TargetIsWithinRange", "2,10", 100, 100, 0, 5.0f, none, true},
        {"TargetIsWithinRange", "2,10", 100, 100, 0, 1.0f, none, false},
        {"TargetIsNotWithinRange", "2,10", 100, 100, 0, 1.0f, none, true},
        {"TargetIsWithinMeleeRange", "0", 100, 100, 0, 1.5f, none, true},
        {"TargetIsWithinMeleeRange", "0", 100, 100, 0, 2.0f, none, false},
        {"TargetIsNotWithinMeleeRange", "0", 100, 100, 0, none, none, true},
        {"TargetIsWithinShootingRange", "0", 100, 100, 0, 14.0f, none, true},
        {"TargetIsWithinShootingRange", "0", 100, 100, 0, 16.0f, none, false},
        {"TargetIsNotWithinShootingRange", "0", 100, 100, 0, 16.0f, none, true},
        {"TargetIsDeadOrGone", "", 100, 100, 0, 5.0f, none, false},
        {"TimeRunningIs", "5,2", 100, 100, 0, none, 2.0f, true},
        {"TimeRunningIs", "5,2", 100, 100, 0, none, 5.0f, true},
        {"TimeRunningIs", "2,5", 100, 100, 0, none, 5.5f, false},
        {"TimeRunningIs", "2,5", 100, 100, 0, none, none, false},
        {"TimeRunningIsHigherThan", "2", 100, 100, 0, none, 2.0f, true},
        {"TimeRunningIsLowerThan", "2", 100, 100, 0, none, 2.0f, true},
        {"TimeRunningIsLowerThan", "2", 100, 100, 0, none, 2.5f, false},
        {"Time", "2", 100, 100, 0, none, 1.0f, false},
        {"Done", "", 100, 100, 0, none, 1.0f, false},
        {"Done", "", 100, 100, 0, none, none, false},
        {"True", "", 100, 100, 0, none, none, true},
    };
    for (const Case& k : cases)
    {
        // Every input is set again for each case, so no row depends on the one before it.
        own->SetHealth(k.health, k.maximum);
        own->Set("Stage", SValue::FromInt(k.stage));
        if (k.distance)
            controller->GetTarget().SetPosition({0.0f, *k.distance}, AITarget::KIND_POSITION);
        else
            controller->GetTarget().Clear();
        // Emptying the stack first removes the Idle of an earlier case; rows without a time need a
        // controller with no behaviour at all.
        controller->SetBehaviorByName(nullptr);
        if (k.time)
        {
            ASSERT_TRUE(controller->PushBehavior("Idle"));
            // Writing the time directly hits limits such as 2.0 exactly, which adding up frame
            // steps could miss.
            controller->GetTopBehavior()->timeRunning = *k.time;
        }
        // All rows share this one check, so the message has to name the rule and its inputs to
        // tell which row failed.
        EXPECT_EQ(Rule(k.rule, k.params), k.holds) << k.rule << "(" << k.params << ") health " << k.health
                                                   << "/" << k.maximum << " stage " << k.stage;
    }
}

// The target must lie within half the view angle on either side of the facing (+z here).
TEST_F(AIRulesTest, TheViewTestIsSymmetricAboutTheFacing)
{
    struct Case
    {
        float x;
        float z;
        const char* params;
        bool holds;
    };
    // The parameters are the full view angle and a distance. A point at (3, 3) is 45 degrees off
    // the facing: 100 allows 50 to each side and holds, 80 allows 40 and fails. It is also about
    // 4.24 away, so a distance of 0 sets no limit.
    const Case cases[] = {
        {3, 3, "100,0", true},  // 45 degrees right, inside 50
        {-3, 3, "100,0", true}, // and left
        {3, 3, "80,0", false},  // outside 40
        {-3, 3, "80,0", false}, // on either side
        {0, -5, "90,0", false}, // behind
        {0, 5, "10,0", true},   // straight ahead
        {0, 5, "90,3", false},  // not within the distance
        {0, 2.5f, "90,3", true},
    };
    for (const Case& k : cases)
    {
        controller->GetTarget().SetPosition({k.x, k.z}, AITarget::KIND_POSITION);
        EXPECT_EQ(Rule("TargetIsWithinViewRange", k.params), k.holds) << k.x << "," << k.z << " " << k.params;
        // A target is set in every case, so the negated rule must give the exact opposite.
        EXPECT_EQ(Rule("TargetIsNotWithinViewRange", k.params), !k.holds) << k.x << "," << k.z;
    }
    // Melee range with an angle: within reach and in view.
    controller->GetTarget().SetPosition({-1.0f, 1.0f}, AITarget::KIND_POSITION);
    // The point is about 1.41 away, inside the melee range of 2, and 45 degrees to the left. Only
    // the angle decides: half of 100 covers it, half of 80 does not.
    EXPECT_TRUE(Rule("TargetIsWithinMeleeRange", "100"));
    EXPECT_FALSE(Rule("TargetIsWithinMeleeRange", "80"));
}

TEST_F(AIRulesTest, ADeadCharacterTargetIsDeadOrGoneAndADeletedOneIsNoTarget)
{
    Character* victim = Spawn("Victim", 0, 3, 1);
    controller->SetTargetActor(victim, AITarget::KIND_ACTOR);
    EXPECT_FALSE(Rule("TargetIsDeadOrGone", ""));
    EXPECT_TRUE(Rule("TargetIsWithinRange", "1,5"));
    victim->Kill();
    // Killing alone leaves the object in the scene, so the reference still finds a character and
    // the rule can see that it is dead.
    EXPECT_TRUE(Rule("TargetIsDeadOrGone", ""));
    scene->RemoveObject(victim);
    Frame();
    Frame();
    ASSERT_TRUE(victim->IsDeleted()); // the reference keeps its memory
    // Once the object is deleted the reference yields nothing, which counts as having no target,
    // not as a dead one.
    EXPECT_FALSE(Rule("TargetIsDeadOrGone", ""));
    // The victim stood 3 away, well inside 0 to 100, so failing here shows that an empty reference
    // is not measured at all.
    EXPECT_FALSE(Rule("TargetWithinRange", "0,100"));
    EXPECT_TRUE(Rule("TargetIsNotWithinRange", "1,5"));
    EXPECT_EQ(controller->GetTarget().GetCount(), 1u); // the reference stays, empty
}

} // namespace Keystone::Test
