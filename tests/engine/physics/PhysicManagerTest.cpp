#include <gtest/gtest.h>

#include <limits>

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

} // namespace Keystone::Test
