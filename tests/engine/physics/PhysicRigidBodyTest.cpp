#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <box2d/box2d.h>
#include <btBulletDynamicsCommon.h>

#include "engine/physics/PhysicRigidBodyBullet.h"
#include "engine/render/RendererTasks.h"
#include "tests/engine/physics/PhysicsTestSupport.h"
#include "tests/support/Threads.h"

namespace Keystone::Test
{

class PhysicRigidBodyTest : public PhysicsFixture
{
protected:
    void TearDown() override
    {
        for (PhysicRigidBodyBullet* body : m_Bodies)
        {
            physics->RemoveListener(body);
            body->Delete();
        }
        PhysicsFixture::TearDown();
    }

    // A free body of the kind, deleted by the fixture.
    PhysicRigidBodyBullet* MakeFree(int32_t kind, float mass, const Vector3& position)
    {
        auto* body = dynamic_cast<PhysicRigidBodyBullet*>(CreateByClassKey("PhysicRigidBody"));
        body->SetKind(kind);
        body->SetMass(mass);
        body->SetPosition(position);
        body->SetCollisionGroup(1);
        body->SetCollisionMask(0xFFFF);
        m_Bodies.push_back(body);
        return body;
    }

    // The terrain of the game: 129 x 129 samples rising by 0.1 per sample along x, heights
    // -32 to 32, static and ground ("Static" and "Ground"), meeting what mask 122 names.
    PhysicRigidBodyBullet* MakeTerrain()
    {
        Array2D grid;
        grid.width = 129;
        grid.length = 129;
        grid.minHeight = -32.0f;
        grid.maxHeight = 32.0f;
        grid.values = SharedArrayCreate(129 * 129);
        for (int z = 0; z < 129; ++z)
        {
            for (int x = 0; x < 129; ++x)
                grid.values.data[z * 129 + x] = static_cast<float>(x) * 0.1f;
        }
        PhysicRigidBodyBullet* terrain = MakeFree(PhysicRigidBody::KIND_HEIGHTFIELD, 0.0f, {0, 0, 0});
        EXPECT_TRUE(terrain->SetHeightfield(&grid));
        Array2DClear(grid); // the body keeps its own share
        terrain->SetCollisionGroup(129);
        terrain->SetCollisionMask(122);
        return terrain;
    }

    // A flat grid of cells x cells squares (two triangles each), side 2 * half, at height 0.
    static TriangleRecord Grid(float half, int cells)
    {
        std::vector<float> vertices;
        std::vector<uint32_t> indices;
        const float step = 2.0f * half / static_cast<float>(cells);
        for (int z = 0; z <= cells; ++z)
        {
            for (int x = 0; x <= cells; ++x)
                vertices.insert(vertices.end(), {-half + step * float(x), 0.0f, -half + step * float(z)});
        }
        const auto row = static_cast<uint32_t>(cells + 1);
        for (uint32_t z = 0; z < uint32_t(cells); ++z)
        {
            for (uint32_t x = 0; x < uint32_t(cells); ++x)
            {
                const uint32_t a = z * row + x;
                indices.insert(indices.end(), {a, a + row + 1, a + 1, a, a + row, a + row + 1});
            }
        }
        TriangleRecord record;
        record.vertexCount = static_cast<int32_t>(vertices.size() / 3);
        record.indexCount = static_cast<int32_t>(indices.size());
        record.vertices = std::make_shared<const std::vector<float>>(std::move(vertices));
        record.indices = std::make_shared<const std::vector<uint32_t>>(std::move(indices));
        return record;
    }

    // A flat square of two triangles, side 2 * half, at height 0.
    static TriangleRecord Square(float half)
    {
        TriangleRecord record;
        record.vertexCount = 4;
        record.indexCount = 6;
        record.vertices = std::make_shared<const std::vector<float>>(
            std::vector<float>{-half, 0, -half, half, 0, -half, half, 0, half, -half, 0, half});
        record.indices = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{0, 2, 1, 0, 3, 2});
        return record;
    }

    RendererTaskRunner runner; // outlives the manager's shutdown, which stops its task

private:
    std::vector<PhysicRigidBodyBullet*> m_Bodies;
};

TEST_F(PhysicRigidBodyTest, TheTerrainIsHitByRaysWhoseFilterMeetsItsBits)
{
    Actor* ground = AddActor("Ground", {0, 0, 0});
    PhysicRigidBodyBullet* terrain = MakeTerrain();
    terrain->SetOwner(ground);
    EnablePhysics();
    physics->AddListener(terrain);
    ASSERT_NE(terrain->GetRigidBody(), nullptr);
    EXPECT_TRUE(terrain->GetRigidBody()->isStaticObject());
    EXPECT_EQ(terrain->GetBody2D(), nullptr); // no footprint: characters walk over it

    struct Case
    {
        uint32_t group;
        uint32_t mask;
        bool hit;
    };
    const Case cases[] = {{2, 128, true},   {8, 128, true},  {16, 128, true}, {32, 128, true},
                          {64, 128, true},  {-8u, 128, true}, {1, 128, false}, {4, 128, false},
                          {128, 128, false}, {2, 1, true},    {2, 2, false},   {0, 128, false}};
    for (const Case& c : cases)
    {
        PhysicManager::RaycastResult result;
        Entity* hit = physics->RaycastClosest({10, 100, 10}, {10, -100, 10}, c.group, c.mask, &result, nullptr);
        EXPECT_EQ(result.hit, c.hit) << "group " << c.group << " mask " << c.mask;
        if (c.hit)
        {
            EXPECT_EQ(hit, ground);
            // x = 10 is sample 74 of the centred grid.
            EXPECT_NEAR(result.point.y, 7.4f, 1e-3f);
        }
    }
}

TEST_F(PhysicRigidBodyTest, AHeightfieldThatDoesNotHoldItsSamplesIsRefused)
{
    LogCapture log;
    Array2D grid;
    grid.width = 129;
    grid.length = 129;
    grid.maxHeight = 1.0f;
    grid.values = SharedArrayCreate(128 * 128);
    PhysicRigidBodyBullet* terrain = MakeFree(PhysicRigidBody::KIND_HEIGHTFIELD, 0.0f, {0, 0, 0});
    EXPECT_FALSE(terrain->SetHeightfield(&grid));
    EXPECT_TRUE(log.Contains("Keystone::PhysicRigidBody::SetHeightfield->ERROR: Heightfield of 129 x 129"));
    EXPECT_EQ(terrain->GetHeightfield().width, 0);
    // Upside-down ranges and single rows are refused too.
    Array2DClear(grid);
    grid.width = 1;
    grid.length = 4;
    grid.values = SharedArrayCreate(4);
    EXPECT_FALSE(terrain->SetHeightfield(&grid));
    grid.width = 2;
    grid.length = 2;
    grid.minHeight = 3.0f;
    EXPECT_FALSE(terrain->SetHeightfield(&grid));
    Array2DClear(grid);
    EnablePhysics();
    physics->AddListener(terrain);
    EXPECT_TRUE(terrain->IsPhysicsEnabled());
    EXPECT_EQ(terrain->GetRigidBody(), nullptr);
}

TEST_F(PhysicRigidBodyTest, AForceGivenBeforeRegistrationActsInTheFirstStep)
{
    EnablePhysics();
    PhysicRigidBodyBullet* debris = MakeFree(PhysicRigidBody::KIND_BOX, 1.0f, {0, 50, 0});
    debris->ApplyForce({0, 300, 0});
    debris->ApplyTorque({0, 2, 0});
    EXPECT_EQ(debris->GetPendingForce(), (Vector3{0, 300, 0}));
    physics->AddListener(debris);
    ASSERT_NE(debris->GetRigidBody(), nullptr);
    EXPECT_EQ(debris->GetPendingForce(), (Vector3{}));
    EXPECT_EQ(debris->GetPendingTorque(), (Vector3{}));
    EXPECT_EQ(debris->GetRigidBody()->getTotalForce(), btVector3(0, 300, 0));
    EXPECT_EQ(debris->GetRigidBody()->getTotalTorque(), btVector3(0, 2, 0));
    physics->Update();
    EXPECT_GT(debris->GetRigidBody()->getLinearVelocity().y(), 9.0f); // 300 up against gravity 10
    EXPECT_GT(debris->GetPosition().y, 50.0f);
    // A force on the built body goes straight to it.
    debris->ApplyForce({5, 0, 0});
    EXPECT_EQ(debris->GetPendingForce(), (Vector3{}));
    EXPECT_EQ(debris->GetRigidBody()->getTotalForce(), btVector3(5, 0, 0));
}

TEST_F(PhysicRigidBodyTest, TriangleRecordsWithoutTrianglesMakeNoBody)
{
    EnablePhysics();
    TriangleRecord empty = Square(1.0f);
    empty.indexCount = 0;
    PhysicRigidBodyBullet* none = MakeFree(PhysicRigidBody::KIND_TRIANGLES, 0.0f, {0, 0, 0});
    EXPECT_TRUE(none->SetTriangles(&empty));
    physics->AddListener(none);
    EXPECT_TRUE(none->IsPhysicsEnabled());
    EXPECT_EQ(none->GetRigidBody(), nullptr);
    EXPECT_FALSE(none->HasIndexVertexArray());

    PhysicRigidBodyBullet* mesh = MakeFree(PhysicRigidBody::KIND_TRIANGLES, 5.0f, {0, 0, 0});
    const TriangleRecord square = Square(2.0f);
    EXPECT_TRUE(mesh->SetTriangles(&square));
    physics->AddListener(mesh);
    ASSERT_NE(mesh->GetRigidBody(), nullptr);
    EXPECT_TRUE(mesh->HasIndexVertexArray());
    EXPECT_EQ(mesh->GetMass(), 0.0f); // triangle meshes are always static
    PhysicManager::RaycastResult result;
    physics->RaycastClosest({1, 5, 1}, {1, -5, 1}, 0xFFFF, 0xFFFF, &result, nullptr);
    EXPECT_TRUE(result.hit);
    physics->RemoveListener(mesh);
    EXPECT_EQ(mesh->GetRigidBody(), nullptr);
    EXPECT_TRUE(mesh->GetShapes().empty());
    EXPECT_FALSE(mesh->HasIndexVertexArray());

    PhysicRigidBodyBullet* kindMesh = MakeFree(PhysicRigidBody::KIND_MESH, 0.0f, {0, 0, 0});
    physics->AddListener(kindMesh);
    EXPECT_EQ(kindMesh->GetRigidBody(), nullptr);
}

TEST_F(PhysicRigidBodyTest, TrianglesNamingMissingVerticesAreRefused)
{
    LogCapture log;
    TriangleRecord bad = Square(1.0f);
    bad.indices = std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{0, 2, 1, 0, 3, 4});
    PhysicRigidBodyBullet* mesh = MakeFree(PhysicRigidBody::KIND_TRIANGLES, 0.0f, {0, 0, 0});
    EXPECT_FALSE(mesh->SetTriangles(&bad));
    bad = Square(1.0f);
    bad.vertexCount = 5; // more vertices than the array holds
    EXPECT_FALSE(mesh->SetTriangles(&bad));
    EXPECT_EQ(log.Count("Keystone::PhysicRigidBody::SetTriangles->ERROR"), 2);
    EXPECT_EQ(mesh->GetTriangles().indexCount, 0);
}

TEST_F(PhysicRigidBodyTest, ANewFilterRebuildsAtTheStoredPlace)
{
    EnablePhysics();
    PhysicRigidBodyBullet* debris = MakeFree(PhysicRigidBody::KIND_BOX, 1.0f, {0, 5, 0});
    debris->SetRotation(QuaternionFromEulerDegrees(30.0f, 0.0f, 0.0f));
    physics->AddListener(debris);
    Step(10);
    EXPECT_LT(debris->GetPosition().y, 5.0f); // read from the falling body
    debris->SetCollisionGroup(4);
    ASSERT_NE(debris->GetRigidBody(), nullptr);
    EXPECT_EQ(debris->GetRigidBody()->getBroadphaseHandle()->m_collisionFilterGroup, 4);
    EXPECT_EQ(debris->GetPosition(), (Vector3{0, 5, 0}));
    const Quaternion rotation = debris->GetRotation();
    const Quaternion stored = QuaternionFromEulerDegrees(30.0f, 0.0f, 0.0f);
    EXPECT_NEAR(rotation.y, stored.y, 1e-5f);
    EXPECT_NEAR(rotation.w, stored.w, 1e-5f);
}

TEST_F(PhysicRigidBodyTest, StaticPrimitivesLeaveAFootprintAndKinematicOnesDoNotSleep)
{
    Actor* owner = AddActor("Crate", {0, 0, 0});
    EnablePhysics();
    PhysicRigidBodyBullet* crate = MakeFree(PhysicRigidBody::KIND_BOX, 0.0f, {6, 0, 2});
    crate->SetBodySize({2, 2, 2});
    crate->SetCollisionGroup(1);
    crate->SetCollisionMask(255);
    crate->SetOwner(owner);
    physics->AddListener(crate);
    ASSERT_NE(crate->GetBody2D(), nullptr);
    EXPECT_EQ(physics->Query2D({6.5f, 2.5f}, {6.6f, 2.6f}, 0xFFFF, 0xFFFF), (std::vector<Entity*>{owner}));
    crate->SetPosition({-6, 0, 2}); // both bodies follow the setter
    EXPECT_EQ(physics->Query2D({-6.1f, 1.9f}, {-5.9f, 2.1f}, 0xFFFF, 0xFFFF).size(), 1u);
    EXPECT_EQ(crate->GetPosition(), (Vector3{-6, 0, 2}));

    PhysicRigidBodyBullet* lift = MakeFree(PhysicRigidBody::KIND_BOX, 1.0f, {0, 3, 0});
    lift->SetKinematic(true);
    physics->AddListener(lift);
    ASSERT_NE(lift->GetRigidBody(), nullptr);
    EXPECT_EQ(lift->GetRigidBody()->getCollisionFlags(), btCollisionObject::CF_KINEMATIC_OBJECT);
    EXPECT_EQ(lift->GetRigidBody()->getActivationState(), DISABLE_DEACTIVATION);
    EXPECT_EQ(lift->GetBody2D(), nullptr); // dynamic mass: no footprint
}

// Turning a triangle body off while another thread holds the worlds (the step on its task, a
// ray cast) waits for the worlds before anything its shape reads is freed.
TEST_F(PhysicRigidBodyTest, TurningOffWaitsForTheWorldsBeforeFreeingTheTriangles)
{
    EnablePhysics();
    PhysicRigidBodyBullet* floor = MakeFree(PhysicRigidBody::KIND_TRIANGLES, 0.0f, {0, 0, 0});
    const TriangleRecord grid = Grid(10.0f, 4);
    floor->SetTriangles(&grid);
    physics->AddListener(floor);
    ASSERT_TRUE(floor->HasIndexVertexArray());
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder(
        [&]
        {
            ScopedLock guard(*physics);
            held.store(true);
            WaitUntil([&] { return release.load(); });
        });
    WaitUntil([&] { return held.load(); });
    std::thread disabler([&] { physics->RemoveListener(floor); });
    WaitUntil([&] { return physics->GetWaitingCount() > 0; });
    EXPECT_TRUE(floor->HasIndexVertexArray()); // still there while the holder may read it
    release.store(true);
    holder.join();
    disabler.join();
    EXPECT_EQ(floor->GetRigidBody(), nullptr);
    EXPECT_TRUE(floor->GetShapes().empty());
    EXPECT_FALSE(floor->HasIndexVertexArray());
}

// Taking a triangle body out and building it again while the step runs on its task thread and
// another thread casts rays at it: the body leaves the world before its shapes and arrays go.
TEST_F(PhysicRigidBodyTest, DisablingWhileTheStepRunsOnItsTaskIsSafe)
{
    PhysicManagerBullet::SetTaskRunner(&runner);
    EnablePhysics();
    physics->Set("MultiThreaded", SValue::FromBool(true));
    ASSERT_TRUE(physics->HasStepTask());
    PhysicRigidBodyBullet* floor = MakeFree(PhysicRigidBody::KIND_TRIANGLES, 0.0f, {0, 0, 0});
    const TriangleRecord square = Grid(20.0f, 40);
    floor->SetTriangles(&square);
    physics->AddListener(floor);
    // Enough debris resting on the triangles that the step spends its time reading them.
    for (int i = 0; i < 100; ++i)
    {
        const Vector3 at{float(i % 10) * 1.5f - 7.0f, 0.5f, float(i / 10) * 1.5f - 7.0f};
        PhysicRigidBodyBullet* debris = MakeFree(PhysicRigidBody::KIND_BOX, 1.0f, at);
        physics->AddListener(debris);
    }
    std::atomic<bool> stop{false};
    std::thread prober(
        [&]
        {
            // Along the floor: the cast walks a long row of its triangles under the lock.
            while (!stop.load())
                physics->RaycastClosest({-19, 0.001f, -19}, {19, -0.001f, 19}, 0xFFFF, 0xFFFF, nullptr, nullptr);
        });
    for (int frame = 0; frame < 60; ++frame)
    {
        runner.SignalTasks();
        // Taken out while the step or a ray cast holds the worlds and may be reading it.
        WaitUntil([&] { return physics->IsLocked(); });
        physics->RemoveListener(floor);
        if (frame % 2 == 0)
            physics->AddListener(floor);
        else
            floor->SetTriangles(&square); // a fresh record while no body reads the old one
        runner.WaitTasks();
        Step();
        if (frame % 2 == 1)
            physics->AddListener(floor);
    }
    stop.store(true);
    prober.join();
    EXPECT_NE(floor->GetRigidBody(), nullptr);
    physics->Set("MultiThreaded", SValue::FromBool(false));
}

} // namespace Keystone::Test
