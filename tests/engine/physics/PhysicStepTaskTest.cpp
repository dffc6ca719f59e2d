#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <btBulletDynamicsCommon.h>

#include "engine/render/RendererTasks.h"
#include "tests/engine/physics/PhysicsTestSupport.h"

namespace Keystone::Test
{

class PhysicStepTaskTest : public PhysicsFixture
{
protected:
    void SetUp() override
    {
        PhysicsFixture::SetUp();
        PhysicManagerBullet::SetTaskRunner(&runner);
    }
    void TearDown() override
    {
        PhysicsFixture::TearDown(); // the manager's shutdown stops its task first
        EXPECT_EQ(runner.GetTaskCount(), 0u);
    }

    // A frame as the engine runs it: the renderer wakes its tasks and waits for them, then
    // the scene and the physics manager update on this thread.
    void TaskFrame()
    {
        runner.SignalTasks();
        runner.WaitTasks();
        Step();
    }

    RendererTaskRunner runner;
};

TEST_F(PhysicStepTaskTest, TheStepRunsOnTheTaskAndTheBoxStillLands)
{
    PhysicBody* floor = MakeBody("Floor", PhysicBody::SHAPE_BOX, 0.0f);
    PhysicBody* crate = MakeBody("Crate", PhysicBody::SHAPE_BOX, 1.0f);
    Attach(AddActor("Ground", {0, -0.5f, 0}), 0, floor, {20, 1, 20});
    Actor* box = AddActor("Box", {0, 3, 0});
    PhysicBodyBulletInstance* instance = Attach(box, 0, crate);
    EnablePhysics();
    physics->Set("MultiThreaded", SValue::FromBool(true));
    ASSERT_TRUE(physics->HasStepTask());
    EXPECT_EQ(runner.GetTaskCount(), 1u);
    instance->ApplyForce({0, -1, 0});
    // Queries from another thread wait for the step under the manager lock.
    std::atomic<bool> stop{false};
    std::atomic<int> hits{0};
    std::atomic<int> probes{0};
    std::thread prober(
        [&]
        {
            while (!stop.load())
            {
                if (physics->RaycastClosest({0, 10, 0}, {0, -10, 0}, 0xFFFF, 0xFFFF, nullptr, nullptr) != nullptr)
                    hits.fetch_add(1);
                physics->Query2D({-1, -1}, {1, 1}, 0xFFFF, 0xFFFF);
                probes.fetch_add(1);
            }
        });
    // On a loaded machine the prober may start late: let it get going so its queries really
    // overlap the steps below.
    while (probes.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 90; ++i)
        TaskFrame();
    stop.store(true);
    prober.join();
    EXPECT_GT(hits.load(), 0);
    EXPECT_NEAR(box->GetPos().y, 0.5f, 0.05f);
    EXPECT_EQ(physics->GetMainCarry(), 0.0f); // the main thread did not step
}

TEST_F(PhysicStepTaskTest, OnAndOffInOneFrameLeavesNoThreadBehind)
{
    EnablePhysics();
    physics->Set("MultiThreaded", SValue::FromBool(true));
    physics->Set("MultiThreaded", SValue::FromBool(true)); // a second time does nothing
    EXPECT_EQ(runner.GetTaskCount(), 1u);
    physics->Set("MultiThreaded", SValue::FromBool(false));
    EXPECT_FALSE(physics->HasStepTask());
    EXPECT_EQ(runner.GetTaskCount(), 0u);
    // Back on, then the manager shuts down with the task running: it is joined first.
    physics->Set("MultiThreaded", SValue::FromBool(true));
    TaskFrame();
    EXPECT_EQ(runner.GetTaskCount(), 1u);
}

TEST_F(PhysicStepTaskTest, WithoutARunnerTheStepStaysOnTheMainThread)
{
    PhysicManagerBullet::SetTaskRunner(nullptr);
    EnablePhysics();
    physics->Set("MultiThreaded", SValue::FromBool(true));
    EXPECT_FALSE(physics->HasStepTask());
    frameUs = 200000;
    physics->Update();
    EXPECT_NEAR(physics->GetMainCarry(), 0.1f, 1e-6f);
}

} // namespace Keystone::Test
