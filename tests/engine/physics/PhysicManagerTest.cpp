#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>

#include <box2d/box2d.h>
#include <btBulletDynamicsCommon.h>

#include "tests/engine/physics/PhysicsTestSupport.h"

namespace Keystone::Test
{

// ---------------------------------------------------------------------------------------
// Step arithmetic: 32-bit floats, at most 3 (main thread) or 10 (task) fixed 2D steps, one
// second of 2D time a frame at most.

struct StepCase
{
    float time;
    int32_t maxSteps;
    int32_t fixedSteps;
    float shortStep;
    float carry;
};

TEST(PhysicStepTest, TheStepTableWithItsCarries)
{
    const float step = PhysicManager::kStep;
    EXPECT_EQ(step, 0.033333335f);
    const StepCase cases[] = {
        {0.2f, 3, 3, 0.0f, 0.2f - step - step - step},    // 3 steps, about 0.1 s carried
        {0.1f, 3, 2, 0.0f, 0.1f - step - step},           // remainder just under the float step
        {step, 3, 1, 0.0f, 0.0f},                         // exactly one step
        {2.0f, 3, 3, 0.0f, 1.0f - step - step - step},    // cut to 1 s first
        {0.02f, 3, 0, 0.02f, 0.0f},                       // one short step
        {2.0f, 10, 10, 0.0f, 1.0f - 10 * step},           // the task's limit
        {0.0f, 3, 0, 0.0f, 0.0f},
    };
    for (const StepCase& c : cases)
    {
        float expectedCarry = c.carry;
        if (c.fixedSteps > 0)
        {
            // The same float subtractions the step makes, one at a time.
            expectedCarry = std::min(c.time, 1.0f);
            for (int32_t i = 0; i < c.fixedSteps; ++i)
                expectedCarry -= step;
        }
        const StepPlan2D plan = PlanStep2D(c.time, c.maxSteps);
        EXPECT_EQ(plan.fixedSteps, c.fixedSteps) << c.time;
        EXPECT_EQ(plan.shortStep, c.shortStep) << c.time;
        EXPECT_EQ(plan.carry, expectedCarry) << c.time;
    }
    EXPECT_NEAR(PlanStep2D(0.2f, 3).carry, 0.1f, 1e-6f);
    EXPECT_NEAR(PlanStep2D(2.0f, 3).carry, 0.9f, 1e-6f);
    const float remainder = PlanStep2D(0.1f, 3).carry;
    EXPECT_LT(remainder, step);
    EXPECT_NEAR(remainder, 0.03333333f, 1e-7f);
}

TEST(PhysicStepTest, ALongFrameNeverRunsMoreThanTheCappedSteps)
{
    for (float time : {1.0f, 5.0f, 1e6f, std::numeric_limits<float>::infinity()})
    {
        EXPECT_EQ(PlanStep2D(time, 3).fixedSteps, 3);
        EXPECT_EQ(PlanStep2D(time, 10).fixedSteps, 10);
        EXPECT_LE(PlanStep2D(time, 10).carry, 1.0f);
    }
}

TEST(PhysicStepTest, YawBecomesTheNegatedAngleInRadians)
{
    EXPECT_NEAR(YawTo2DAngle(QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f)), -1.5707963f, 1e-5f);
    EXPECT_EQ(YawTo2DAngle(Quaternion{}), 0.0f);
}

// ---------------------------------------------------------------------------------------
// The manager in the plugin tree

using PhysicManagerTest = PhysicsFixture;

TEST_F(PhysicManagerTest, TheBulletManagerTakesTheEngineClassPlace)
{
    EXPECT_EQ(PhysicManager::Get(), physics);
    EXPECT_EQ(Plugins::Get("PhysicManager"), physics);
    EXPECT_STREQ(physics->GetDescription(), "PhysicManagerBullet");
    EXPECT_NE(dynamic_cast<PhysicBodyBullet*>(physics->FindChild("PhysicBody")), nullptr);
    EXPECT_NE(dynamic_cast<PhysicBodyBulletInstance*>(physics->FindChild("PhysicBodyInstance")), nullptr);
    EXPECT_NE(physics->GetWorld(), nullptr);
    EXPECT_NE(physics->GetWorld2D(), nullptr);
    EXPECT_EQ(physics->GetWorld()->getSolverInfo().m_numIterations, 4);
    EXPECT_EQ(physics->GetWorld()->getGravity().y(), -10.0f);
    EXPECT_FALSE(physics->GetWorld2D()->GetAllowSleeping());
    // The engine's three groups, once, even when onInit runs again.
    physics->onInit();
    ASSERT_EQ(PhysicManager::GetCollisionGroupCount(), 3u);
    EXPECT_EQ(PhysicManager::GetCollisionGroupName(0), "Static");
    EXPECT_EQ(PhysicManager::GetCollisionGroupName(2), "Kinematic");
    PhysicManager::AddCollisionGroup("Player");
    EXPECT_EQ(PhysicManager::FindCollisionGroup("Player"), 3);
    EXPECT_TRUE(physics->IsStepIdle());
}

TEST_F(PhysicManagerTest, TheManagerStepsWithTheCarryAndHearsNothingWhileDisabled)
{
    frameUs = 200000;
    physics->Update();
    EXPECT_EQ(physics->GetMainCarry(), 0.0f); // disabled: no step
    EnablePhysics();
    physics->Update();
    EXPECT_NEAR(physics->GetMainCarry(), 0.1f, 1e-6f);
    frameUs = 0;
    physics->Update(); // 0.1 s of carry alone: 3 steps
    EXPECT_NEAR(physics->GetMainCarry(), 0.0f, 1e-6f);
    physics->Set("Paused", SValue::FromBool(true));
    frameUs = 200000;
    physics->Update();
    EXPECT_NEAR(physics->GetMainCarry(), 0.0f, 1e-6f);
}

// Switched off and on again (a level's load), the worlds start on their step grid: nothing of the
// time carried from before is stepped.
TEST_F(PhysicManagerTest, WorldsSwitchedOnAgainCarryNoTimeFromBefore)
{
    EnablePhysics();
    frameUs = 50000;
    physics->Update(); // one step of 1/30 s and the rest carried
    ASSERT_GT(physics->GetMainCarry(), 0.01f);
    physics->SetEnabled(false);
    physics->SetEnabled(true);
    EXPECT_EQ(physics->GetMainCarry(), 0.0f);
    frameUs = 20000;
    physics->Update(); // less than a step: the carry would have made it one
    EXPECT_EQ(physics->GetMainCarry(), 0.0f);
}

// A counting listener.
class CountingBody : public IPhysicBody
{
public:
    void onPhysicsEnabled(bool enabled) override
    {
        IPhysicBody::onPhysicsEnabled(enabled);
        ++enables;
    }
    void onPostStep() override { ++postSteps; }
    int enables = 0;
    int postSteps = 0;
};

TEST_F(PhysicManagerTest, ListenersHearEveryStepAndEveryChange)
{
    CountingBody body;
    physics->AddListener(&body);
    physics->AddListener(&body); // called again, listed once
    EXPECT_EQ(body.enables, 2);
    EXPECT_EQ(physics->GetListenerCount(), 1u);
    EXPECT_FALSE(body.IsPhysicsEnabled());
    EnablePhysics();
    EXPECT_TRUE(body.IsPhysicsEnabled());
    physics->Set("Paused", SValue::FromBool(true));
    physics->Update();
    EXPECT_EQ(body.postSteps, 1); // also while paused
    physics->SetEnabled(false);
    EXPECT_FALSE(body.IsPhysicsEnabled());
    EXPECT_EQ(physics->GetListenerCount(), 1u); // kept
    physics->SetCreationSuspended(true);
    CountingBody ignored;
    physics->AddListener(&ignored);
    EXPECT_EQ(ignored.enables, 0);
    physics->SetCreationSuspended(false);
    physics->RemoveAllListeners();
    EXPECT_EQ(physics->GetListenerCount(), 0u);
}

// ---------------------------------------------------------------------------------------
// Queries

class QueryTest : public PhysicsFixture
{
protected:
    // A static box of size (2, 2, 2) at (x, 0, 0) with the given group and mask.
    Actor* StaticBox(const char* name, float x, int32_t group, int32_t mask)
    {
        PhysicBody* body = MakeBody(name, PhysicBody::SHAPE_BOX, 0.0f);
        body->Set("ColGroup", SValue::FromInt(group));
        body->Set("ColMask", SValue::FromInt(mask));
        Actor* actor = AddActor(name, Vector3{x, 0.0f, 0.0f});
        Attach(actor, 0, body, Vector3{2.0f, 2.0f, 2.0f});
        return actor;
    }
};

TEST_F(QueryTest, DisabledRaycastsAnswerNoHitWhileTheBoxQueryStillAnswers)
{
    Actor* wall = StaticBox("Wall", 5.0f, 1, 0xFFFF);
    // The worlds run, but the "Enabled" attribute the queries read is still off.
    physics->SetEnabled(true);
    PhysicManager::RaycastResult result;
    result.hit = true;
    EXPECT_EQ(physics->RaycastClosest({0, 0, 0}, {10, 0, 0}, 0xFFFF, 0xFFFF, &result, nullptr), nullptr);
    EXPECT_FALSE(result.hit);
    EXPECT_EQ(physics->RaycastMulti({0, 0, 0}, {10, 0, 0}, 0xFFFF, 0xFFFF, nullptr).size(), 0u);
    EXPECT_EQ(physics->RaycastClosest2D({0, 0}, {10, 0}, 0xFFFF, 0xFFFF, &result, nullptr), nullptr);
    const std::vector<Entity*> found = physics->Query2D({4, -1}, {6, 1}, 0xFFFF, 0xFFFF);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], wall);
    EXPECT_TRUE(physics->Query2D({6.5f, -1}, {7, 1}, 0xFFFF, 0xFFFF).empty());

    physics->Set("Enabled", SValue::FromBool(true));
    EXPECT_EQ(physics->RaycastClosest({0, 0, 0}, {10, 0, 0}, 0xFFFF, 0xFFFF, &result, nullptr), wall);
    EXPECT_TRUE(result.hit);
    EXPECT_NEAR(result.point.x, 4.0f, 1e-4f);
    EXPECT_NEAR(result.normal.x, -1.0f, 1e-4f);
    physics->SetDisableRaycasts(true);
    EXPECT_EQ(physics->RaycastClosest({0, 0, 0}, {10, 0, 0}, 0xFFFF, 0xFFFF, &result, nullptr), nullptr);
    EXPECT_FALSE(result.hit);
}

TEST_F(QueryTest, GroupsAndMasksFilterTheRays)
{
    // Group bit 7 ("Ground" once the game's groups are in) with a mask reaching bits 3..15.
    Actor* ground = StaticBox("Ground", 5.0f, 128, 0x0008);
    Actor* other = StaticBox("Other", 8.0f, 1, 0xFFFF);
    EnablePhysics();
    // Ray group -8 (bits 3..15 once cut to 16 bits), mask 128: only the ground.
    const auto group = static_cast<uint32_t>(-8);
    EXPECT_EQ(physics->RaycastClosest({0, 0, 0}, {10, 0, 0}, group, 128, nullptr, nullptr), ground);
    EXPECT_EQ(physics->RaycastClosest({6.5f, 0, 0}, {10, 0, 0}, group, 128, nullptr, nullptr), nullptr);
    // A ray group outside the ground's mask misses it and finds the other box.
    EXPECT_EQ(physics->RaycastClosest({0, 0, 0}, {10, 0, 0}, 1, 0xFFFF, nullptr, nullptr), other);
    // The 2D filter: query group against fixture mask, query mask against fixture category.
    EXPECT_EQ(physics->RaycastClosest2D({0, 0}, {10, 0}, 0x0008, 128, nullptr, nullptr), ground);
    EXPECT_EQ(physics->RaycastClosest2D({0, 0}, {10, 0}, 1, 1, nullptr, nullptr), other);
    EXPECT_EQ(physics->RaycastMulti2D({0, 0}, {10, 0}, 0xFFFF, 0xFFFF, nullptr).size(), 2u);
    // The ignored entity is passed over.
    EXPECT_EQ(physics->RaycastClosest({0, 0, 0}, {10, 0, 0}, 0xFFFF, 0xFFFF, nullptr, ground), other);
    EXPECT_EQ(physics->RaycastClosest2D({0, 0}, {10, 0}, 0xFFFF, 0xFFFF, nullptr, ground), other);
}

TEST_F(QueryTest, A2DRayOfNoLengthOrNotFiniteHitsNothing)
{
    StaticBox("Wall", 5.0f, 1, 0xFFFF);
    EnablePhysics();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        Vector2 from, to;
    };
    for (Case c :
         {Case{{5, 0}, {5, 0}}, Case{{0, 0}, {nan, 0}}, Case{{inf, 0}, {10, 0}}, Case{{0, nan}, {10, 0}}})
    {
        PhysicManager::RaycastResult result;
        result.hit = true;
        EXPECT_EQ(physics->RaycastClosest2D(c.from, c.to, 0xFFFF, 0xFFFF, &result, nullptr), nullptr);
        EXPECT_FALSE(result.hit);
        EXPECT_TRUE(physics->RaycastMulti2D(c.from, c.to, 0xFFFF, 0xFFFF, nullptr).empty());
    }
    // A real ray still finds the wall.
    EXPECT_NE(physics->RaycastClosest2D({0, 0}, {10, 0}, 0xFFFF, 0xFFFF, nullptr, nullptr), nullptr);
}

TEST_F(QueryTest, MultiRaysReportTwoBodiesOfOneEntityTwice)
{
    // Two static boxes on one entity, placed apart: one compound body in 3D, two footprints in 2D.
    PhysicBody* body = MakeBody("Pair", PhysicBody::SHAPE_BOX, 0.0f);
    Actor* pair = AddActor("Pair", Vector3{});
    PhysicBodyBulletInstance* first = Attach(pair, 0, body, Vector3{1, 1, 1});
    PhysicBodyBulletInstance* second = Attach(pair, 1, body, Vector3{1, 1, 1});
    first->Set("Pos", SValue::FromVector3({3, 0, 0}));
    second->Set("Pos", SValue::FromVector3({6, 0, 0}));
    Actor* lone = StaticBox("Lone", 9.0f, 1, 0xFFFF);
    EnablePhysics();
    Step();
    const std::vector<ID> ids2D = physics->RaycastMulti2D({0, 0}, {12, 0}, 0xFFFF, 0xFFFF, nullptr);
    EXPECT_EQ(std::count(ids2D.begin(), ids2D.end(), ID(pair->GetSerial())), 2);
    EXPECT_EQ(std::count(ids2D.begin(), ids2D.end(), ID(lone->GetSerial())), 1);
    const std::vector<ID> ignoring = physics->RaycastMulti2D({0, 0}, {12, 0}, 0xFFFF, 0xFFFF, pair);
    ASSERT_EQ(ignoring.size(), 1u); // the ignored entity does not stop the ray
    EXPECT_EQ(ignoring[0], ID(lone->GetSerial()));
    const std::vector<ID> ids3D = physics->RaycastMulti({0, 0, 0}, {12, 0, 0}, 0xFFFF, 0xFFFF, nullptr);
    EXPECT_EQ(std::count(ids3D.begin(), ids3D.end(), ID(lone->GetSerial())), 1);
    EXPECT_GE(std::count(ids3D.begin(), ids3D.end(), ID(pair->GetSerial())), 1);
}

TEST_F(QueryTest, TheBufferBoxQueryAnswersAsTheListOne)
{
    // Three walls in a row with different groups, and a box that holds all three footprints.
    StaticBox("A", 0.0f, 1, 0xFFFF);
    StaticBox("B", 3.0f, 2, 0xFFFF);
    StaticBox("C", 6.0f, 4, 0x0001);
    EnablePhysics();
    Step();
    struct Case
    {
        Vector2 lower, upper;
        uint32_t group, mask;
    };
    const Case cases[] = {
        {{-2, -2}, {8, 2}, 0xFFFF, 0xFFFF}, // all three
        {{-2, -2}, {8, 2}, 0x0002, 0xFFFF}, // C's mask refuses group 2
        {{-2, -2}, {8, 2}, 0xFFFF, 0x0002}, // only B's category
        {{2.5f, -1}, {3.5f, 1}, 0xFFFF, 0xFFFF}, {{10, 10}, {11, 11}, 0xFFFF, 0xFFFF}, // nothing there
    };
    for (const Case& c : cases)
    {
        const std::vector<Entity*> listed = physics->Query2D(c.lower, c.upper, c.group, c.mask);
        Entity* buffer[8] = {};
        const std::size_t count = physics->Query2DInto(c.lower, c.upper, c.group, c.mask, buffer);
        ASSERT_EQ(count, listed.size());
        EXPECT_TRUE(std::equal(listed.begin(), listed.end(), buffer));
        // Under the caller's own hold of the lock: the same.
        ScopedLock guard(*physics);
        Entity* held[8] = {};
        ASSERT_EQ(physics->Query2DIntoLocked(c.lower, c.upper, c.group, c.mask, held), listed.size());
        EXPECT_TRUE(std::equal(listed.begin(), listed.end(), held));
    }
    // A buffer too small keeps the first ones, writes nothing past its end and still counts all.
    const std::vector<Entity*> all = physics->Query2D({-2, -2}, {8, 2}, 0xFFFF, 0xFFFF);
    ASSERT_EQ(all.size(), 3u);
    Entity* small[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(physics->Query2DInto({-2, -2}, {8, 2}, 0xFFFF, 0xFFFF, std::span<Entity*>(small, 2)), 3u);
    EXPECT_EQ(small[0], all[0]);
    EXPECT_EQ(small[1], all[1]);
    EXPECT_EQ(small[2], nullptr);
    EXPECT_EQ(physics->Query2DInto({-2, -2}, {8, 2}, 0xFFFF, 0xFFFF, std::span<Entity*>()), 3u);
}

TEST_F(QueryTest, RaysUnderTheCallersLockAnswerAsTheLockingOnes)
{
    Actor* ground = StaticBox("Ground", 5.0f, 128, 0x0008);
    StaticBox("Other", 8.0f, 1, 0xFFFF);
    physics->SetEnabled(true);
    struct Case
    {
        Vector3 from, to;
        uint32_t group, mask;
        const Entity* ignore;
    };
    const auto group = static_cast<uint32_t>(-8);
    const Case cases[] = {
        {{0, 0, 0}, {10, 0, 0}, group, 128, nullptr},     {{6.5f, 0, 0}, {10, 0, 0}, group, 128, nullptr},
        {{0, 0, 0}, {10, 0, 0}, 1, 0xFFFF, nullptr},      {{0, 0, 0}, {10, 0, 0}, 0xFFFF, 0xFFFF, ground},
        {{10, 0, 0}, {0, 0, 0}, 0xFFFF, 0xFFFF, nullptr}, {{0, 5, 0}, {10, 5, 0}, 0xFFFF, 0xFFFF, nullptr},
    };
    // Refused while "Enabled" is off, then answering; both forms alike every time.
    for (bool enabled : {false, true})
    {
        physics->Set("Enabled", SValue::FromBool(enabled));
        for (const Case& c : cases)
        {
            PhysicManager::RaycastResult expected;
            Entity* struck = physics->RaycastClosest(c.from, c.to, c.group, c.mask, &expected, c.ignore);
            ScopedLock guard(*physics);
            PhysicManager::RaycastResult result;
            result.hit = true;
            EXPECT_EQ(physics->RaycastClosestLocked(c.from, c.to, c.group, c.mask, &result, c.ignore),
                      struck);
            EXPECT_EQ(result.hit, expected.hit);
            EXPECT_EQ(result.point, expected.point);
            EXPECT_EQ(result.normal, expected.normal);
            EXPECT_EQ(physics->RaycastClosestLocked(c.from, c.to, c.group, c.mask, nullptr, c.ignore),
                      struck);
        }
        if (enabled)
        {
            EXPECT_EQ(physics->RaycastClosest({0, 0, 0}, {10, 0, 0}, group, 128, nullptr, nullptr), ground);
        }
    }
}

TEST_F(QueryTest, OnePassOfTwoFiltersAnswersAsAskingTwice)
{
    // Along +x: a ground box (group 128) at 3, an entity-less object in group 32 at 5, a box in
    // group 1 at 7 and one in group 32 at 9.
    Actor* ground = StaticBox("Ground", 3.0f, 128, 0xFFFF);
    StaticBox("Low", 7.0f, 1, 0xFFFF);
    Actor* flying = StaticBox("Flying", 9.0f, 32, 0xFFFF);
    physics->Set("Enabled", SValue::FromBool(true));
    EnablePhysics();
    Step();
    btBoxShape cube(btVector3(0.5f, 0.5f, 0.5f));
    btCollisionObject bare;
    PlaceCollisionObject(bare, cube, btVector3(5.0f, 0.0f, 0.0f));
    {
        ScopedLock guard(*physics);
        physics->GetWorld()->addCollisionObject(&bare, 32, -1);
    }
    struct Case
    {
        Vector3 from, to;
        uint32_t group, mask, otherGroup, otherMask;
        const Entity* ignore;
    };
    const Case cases[] = {
        {{0, 0, 0}, {12, 0, 0}, 0xFFFF, 32, 0xFFFF, 128, nullptr},    // first: the bare object, so the ground
        {{6, 0, 0}, {12, 0, 0}, 0xFFFF, 32, 0xFFFF, 128, nullptr},    // first: the flying box
        {{0, 0, 0}, {12, 0, 0}, 0xFFFF, 1, 0xFFFF, 32, nullptr},      // first: the low box past the others
        {{0, 0, 0}, {12, 0, 0}, 0xFFFF, 64, 0xFFFF, 128, nullptr},    // first finds nothing
        {{0, 0, 0}, {12, 0, 0}, 0xFFFF, 64, 0xFFFF, 64, nullptr},     // neither finds anything
        {{4, 0, 0}, {12, 0, 0}, 0xFFFF, 128, 0xFFFF, 32, nullptr},    // second: the bare object, no entity
        {{0, 0, 0}, {12, 0, 0}, 0xFFFF, 128, 0xFFFF, 0xFFFF, ground}, // the ignored ground, then all
        {{12, 0, 0}, {0, 0, 0}, 0xFFFF, 0xFFFF, 0xFFFF, 128, nullptr},    // backwards: the flying box
        {{0, 0, 0}, {12, 0, 0}, 0x0001, 0xFFFF, 0xFFFF, 0xFFFF, nullptr}, // ray group against masks
        {{0, 5, 0}, {12, 5, 0}, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, nullptr}, // above everything
    };
    for (const Case& c : cases)
    {
        ScopedLock guard(*physics);
        PhysicManager::RaycastResult expected;
        Entity* struck = physics->RaycastClosestLocked(c.from, c.to, c.group, c.mask, &expected, c.ignore);
        if (struck == nullptr)
            struck =
                physics->RaycastClosestLocked(c.from, c.to, c.otherGroup, c.otherMask, &expected, c.ignore);
        PhysicManager::RaycastResult result;
        result.hit = !expected.hit;
        EXPECT_EQ(physics->RaycastClosestEitherLocked(c.from, c.to, c.group, c.mask, c.otherGroup,
                                                      c.otherMask, &result, c.ignore),
                  struck);
        EXPECT_EQ(result.hit, expected.hit);
        EXPECT_EQ(result.point, expected.point);
        EXPECT_EQ(result.normal, expected.normal);
    }
    {
        ScopedLock guard(*physics);
        EXPECT_EQ(physics->RaycastClosestEitherLocked({6, 0, 0}, {12, 0, 0}, 0xFFFF, 32, 0xFFFF, 128, nullptr,
                                                      nullptr),
                  flying);
        EXPECT_EQ(physics->RaycastClosestEitherLocked({0, 0, 0}, {12, 0, 0}, 0xFFFF, 32, 0xFFFF, 128, nullptr,
                                                      nullptr),
                  ground);
        physics->SetDisableRaycasts(true);
        PhysicManager::RaycastResult refused;
        refused.hit = true;
        EXPECT_EQ(physics->RaycastClosestEitherLocked({0, 0, 0}, {12, 0, 0}, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                      &refused, nullptr),
                  nullptr);
        EXPECT_FALSE(refused.hit);
        physics->SetDisableRaycasts(false);
        physics->GetWorld()->removeCollisionObject(&bare);
    }
}

TEST_F(QueryTest, TheEngineLevelFormsAnswerNothing)
{
    // The manager without worlds (what runs before the working one takes its place).
    StaticBox("Wall", 0.0f, 1, 0xFFFF);
    physics->Set("Enabled", SValue::FromBool(true));
    PhysicManager::RaycastResult result;
    result.hit = true;
    Entity* buffer[4] = {};
    ScopedLock guard(*physics);
    EXPECT_EQ(
        physics->PhysicManager::RaycastClosestLocked({-5, 0, 0}, {5, 0, 0}, 0xFFFF, 0xFFFF, &result, nullptr),
        nullptr);
    EXPECT_FALSE(result.hit);
    EXPECT_EQ(physics->PhysicManager::RaycastClosestEitherLocked({-5, 0, 0}, {5, 0, 0}, 0xFFFF, 0xFFFF,
                                                                 0xFFFF, 0xFFFF, &result, nullptr),
              nullptr);
    EXPECT_EQ(physics->PhysicManager::Query2DIntoLocked({-1, -1}, {1, 1}, 0xFFFF, 0xFFFF, buffer), 0u);
    EXPECT_EQ(buffer[0], nullptr);
}

} // namespace Keystone::Test
