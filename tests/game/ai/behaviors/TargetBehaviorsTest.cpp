#include <gtest/gtest.h>

#include <cmath>

#include "game/ai/behaviors/TargetBehaviors.h"
#include "game/combat/ActionData.h"
#include "tests/game/ai/AITestSupport.h"

namespace Keystone::Test
{

class TargetBehaviorsTest : public AIFixture
{
protected:
    void SetUp() override
    {
        AIFixture::SetUp();
        me = Spawn("Me", 0, 0);
        me->Set("ShootRange", SValue::FromFloat(12.0f));
        me->Set("MeleeRange", SValue::FromFloat(1.5f));
        AI(me)->SetBehaviorByName(nullptr);
        hero = Spawn("Hero", 0, 3, 1);
        AI(me)->SetTargetActor(hero, AITarget::KIND_ACTOR);
    }
    template <class T>
    T* Push(const char* name, const char* text)
    {
        const std::string params = text != nullptr ? text : "";
        EXPECT_TRUE(AI(me)->PushBehavior(name, text != nullptr ? &params : nullptr));
        return dynamic_cast<T*>(AI(me)->GetTopBehavior());
    }
    void Step(IBehavior* b) { AI(me)->StepBehavior(b, kDt); }

    Character* me = nullptr;
    Character* hero = nullptr;
};

// "7,3": three shot actions, each requested while none runs; done once the third has ended.
TEST_F(TargetBehaviorsTest, AttackTargetCountsCompletedActions)
{
    auto* b = Push<BehaviorAttackTarget>("AttackTarget", "7,3");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->actionType, ACTION_SHOOT);
    EXPECT_EQ(b->repeatCount, 3);
    EXPECT_EQ(b->attackMode, 0);
    EXPECT_FLOAT_EQ(b->maxDistance, 12.0f);
    EXPECT_NEAR(b->maxAngle, 0.2617994f, 1e-6f);
    Place(hero, 40, -40); // out of range and behind: mode 0 ignores both
    CharacterActions& actions = me->GetActions();
    for (int shot = 0; shot < 3; ++shot)
    {
        ClearRequests(me);
        Step(b);
        EXPECT_TRUE(Requested(me, ACTION_SHOOT)) << shot;
        actions.SetRunning(ACTION_SHOOT, true);
        Step(b);
        ClearRequests(me);
        actions.SetRunning(ACTION_SHOOT, true);
        Step(b);
        EXPECT_FALSE(Requested(me, ACTION_SHOOT)) << shot; // pending while it runs
        actions.SetRunning(ACTION_SHOOT, false);
        Step(b);
        EXPECT_EQ(b->repeatCount, 2 - shot);
        EXPECT_EQ(b->done != 0, shot == 2);
    }
}

// An empty text and no text at all both run ACTION_MELEE once, within MeleeRange, at the melee
// data's angle.
TEST_F(TargetBehaviorsTest, AttackTargetWithoutParametersMeleesOnce)
{
    Actions::ActionData* melee = actionsManager->RegisterAction(ACTION_MELEE, me->GetCreatureType());
    ASSERT_NE(melee, nullptr);
    melee->SetParam(2, 30.0f);
    for (const char* text : {"", static_cast<const char*>(nullptr)})
    {
        auto* b = Push<BehaviorAttackTarget>("AttackTarget", text);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->actionType, ACTION_MELEE);
        EXPECT_EQ(b->repeatCount, 1);
        EXPECT_FLOAT_EQ(b->maxDistance, 1.5f);
        EXPECT_NEAR(b->maxAngle, 30.0f * 0.017453292f, 1e-5f);
        AI(me)->SetBehaviorByName(nullptr);
    }
}

// Type 38 (ACTION_SHOOT_5) defaults to ShootRange, type 39 (ACTION_SHOOT_6) to nothing; both
// carry the weapon's network id (0 without a weapon).
TEST_F(TargetBehaviorsTest, AttackTargetDefaultsByActionType)
{
    struct Case
    {
        const char* text;
        int32_t type;
        float maxDistance;
        float maxAngle;
    };
    const Case cases[] = {{"38", 38, 12.0f, 0.2617994f},
                          {"39", 39, 0.0f, 0.0f},
                          {"5,1,0,0,0,0", 5, 0.0f, 0.2617994f},
                          {"45,2,1,20", 45, 1.5f, 20.0f * 0.017453292f},
                          {"(7),2", 7, 12.0f, 0.2617994f}};
    for (const Case& k : cases)
    {
        auto* b = Push<BehaviorAttackTarget>("AttackTarget", k.text);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->actionType, k.type) << k.text;
        EXPECT_FLOAT_EQ(b->maxDistance, k.maxDistance) << k.text;
        EXPECT_NEAR(b->maxAngle, k.maxAngle, 1e-5f) << k.text;
        ClearRequests(me);
        Step(b);
        EXPECT_TRUE(Requested(me, k.type)) << k.text;
        EXPECT_EQ(RequestWord(me, k.type), 0) << k.text;
        AI(me)->SetBehaviorByName(nullptr);
    }
}

TEST_F(TargetBehaviorsTest, AttackTargetStateWordsRoundTrip)
{
    auto* b = Push<BehaviorAttackTarget>("AttackTarget", "7,4,2,10,1,9");
    std::vector<uint32_t> words;
    b->WriteState(words);
    b->WriteState(words);
    ASSERT_EQ(words.size(), 6u);
    BehaviorAttackTarget copy(nullptr);
    copy.ReadState({words.begin(), words.begin() + 5});
    EXPECT_EQ(copy.actionType, ACTION_MELEE);
    copy.ReadState(words);
    EXPECT_EQ(copy.actionType, 7);
    EXPECT_EQ(copy.repeatCount, 4);
    EXPECT_EQ(copy.attackMode, 2);
    EXPECT_FLOAT_EQ(copy.minDistance, 1.0f);
    EXPECT_FLOAT_EQ(copy.maxDistance, 9.0f);
}

// Distances 2 and 6: at 1 unit it backs off, at 8 it chases, at 4 it ends unless rules hold it.
TEST_F(TargetBehaviorsTest, FollowTargetKeepsBetweenItsDistances)
{
    struct Case
    {
        float distance;
        bool rules;
        float moveZ; // sign of the wanted move along z
        bool ends;
    };
    const Case cases[] = {
        {1, false, -1, false}, {8, false, 1, false}, {4, false, 0, true}, {4, true, 0, false}};
    for (const Case& k : cases)
    {
        Place(hero, 0, k.distance);
        auto* b = Push<BehaviorFollowTarget>("FollowTarget", "2,6,10,1");
        ASSERT_NE(b, nullptr);
        if (k.rules)
            AddBehaviorRule("HealthIsLowerThan", b, "1");
        me->GetActions().moveDirection = {};
        Step(b);
        EXPECT_EQ(b->done != 0, k.ends) << k.distance;
        const float z = me->GetActions().moveDirection.y;
        EXPECT_EQ(z > 0 ? 1.0f : (z < 0 ? -1.0f : 0.0f), k.moveZ) << k.distance;
        AI(me)->SetBehaviorByName(nullptr);
    }
}

TEST_F(TargetBehaviorsTest, FollowTargetTimeLimitsAndItsDefault)
{
    Place(hero, 0, 20);
    auto* b = Push<BehaviorFollowTarget>("FollowTarget", "2,6,0.1");
    EXPECT_FLOAT_EQ(b->timeLimit, 0.25f);
    for (int i = 0; i < 14; ++i)
        Step(b);
    EXPECT_EQ(b->done, 0);
    Step(b);
    Step(b);
    EXPECT_EQ(b->done, -1);
    AI(me)->SetBehaviorByName(nullptr);
    b = Push<BehaviorFollowTarget>("FollowTarget", nullptr);
    EXPECT_FLOAT_EQ(b->timeLimit, 0.25f); // no parameters: the least limit
    EXPECT_STREQ(b->name, "GotoTarget");
}

// Never ends in its first second; mode 3 keeps looking at one world point while the character
// moves.
TEST_F(TargetBehaviorsTest, LookAtTargetFirstSecondAndAFixedPoint)
{
    auto* b = Push<BehaviorLookAtTarget>("LookAtTarget", "3,0,0,2,5");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name, "LookAt");
    // In the frame of a character at the origin facing +z: 5 ahead, 2 across.
    EXPECT_FLOAT_EQ(b->offsetA, 2.0f);
    EXPECT_FLOAT_EQ(b->offsetB, 5.0f);
    Step(b);
    EXPECT_FLOAT_EQ(me->GetActions().facing.x, 2.0f);
    EXPECT_FLOAT_EQ(me->GetActions().facing.y, 5.0f);
    Place(me, 4, 1);
    Step(b);
    EXPECT_FLOAT_EQ(me->GetActions().facing.x, -2.0f);
    EXPECT_FLOAT_EQ(me->GetActions().facing.y, 4.0f);
    for (int i = 0; i < 55; ++i)
        Step(b);
    EXPECT_EQ(b->done, 0); // minimum time 0, but the first second always runs
    for (int i = 0; i < 8; ++i)
        Step(b);
    EXPECT_EQ(b->done, -1);
    // Pushed without parameters: mode 0 at the target, zeros everywhere.
    AI(me)->SetBehaviorByName(nullptr);
    auto* plain = Push<BehaviorLookAtTarget>("LookAtTarget", nullptr);
    EXPECT_EQ(plain->lookMode, 0);
    EXPECT_FLOAT_EQ(plain->minTime, 0.0f);
    Step(plain);
    EXPECT_FLOAT_EQ(me->GetActions().facing.x, -4.0f);
}

// Minimum distance 5: stands while the target is 8 away, runs once it is within 4.8.
TEST_F(TargetBehaviorsTest, FleeFromTargetRunsOnlyWhenTheTargetComesNear)
{
    auto* b = Push<BehaviorFleeFromTarget>("FleeFromTarget", "5");
    ASSERT_NE(b, nullptr);
    Place(hero, 0, 8);
    Step(b);
    EXPECT_FALSE(Requested(me, ACTION_MOVE));
    Place(hero, 0, 4.7f);
    Step(b);
    EXPECT_TRUE(Requested(me, ACTION_MOVE));
    EXPECT_LT(me->GetActions().moveDirection.y, 0.0f);
    EXPECT_EQ(b->done, 0);
    AI(me)->SetTargetActor(nullptr, AITarget::KIND_ACTOR);
    Step(b);
    EXPECT_EQ(b->done, -1);
}

} // namespace Keystone::Test
