/*
 * Follows a mesh from an OBJ file into the Bullet physics world. The fixture adds a mesh resource
 * manager to the physics fixture and gives the physics manager MeshGeometryOf as the function
 * through which it reads a mesh's triangles. One test attaches a body to an imported mesh and
 * probes it with rays and a falling crate; the other asks for shapes from resources that have no
 * triangles to give.
 */
#include <gtest/gtest.h>

#include <string>

#include <btBulletDynamicsCommon.h>

#include "engine/geometry/MeshPrimitive.h"
#include "engine/geometry/MeshResource.h"
#include "engine/render/RenderBuffer.h"
#include "game/app/MeshPhysics.h"
#include "tests/engine/physics/PhysicsTestSupport.h"

using namespace Keystone;

namespace
{

// A 10 x 10 floor of two triangles at height 5 and, beside it, a small ramp, each its own
// object in one OBJ file.
const char* const kFloorObj = "o floor\n"
                              "v -5 5 -5\nv 5 5 -5\nv 5 5 5\nv -5 5 5\n"
                              "f 1 3 2\nf 1 4 3\n"
                              "o ramp\n"
                              "v 20 0 -1\nv 22 0 -1\nv 22 2 -1\nv 20 0 1\nv 22 0 1\nv 22 2 1\n"
                              "f 5 6 7\nf 8 10 9\nf 5 7 10\nf 5 10 8\n";

class MeshPhysicsTest : public Test::PhysicsFixture
{
protected:
    void CreateMorePlugins() override
    {
        PhysicsFixture::CreateMorePlugins();
        meshResources = CreatePlugin<MeshResourceManager>(root);
    }
    // The base set-up comes first because the geometry source is set on the physics manager that
    // it provides.
    void SetUp() override
    {
        PhysicsFixture::SetUp();
        physics->SetMeshGeometrySource(&MeshGeometryOf);
    }

    // The file must be written before this call. The loads are run before returning, but a failed
    // load is not reported here: the caller checks IsLoaded().
    MeshResource* LoadMesh(const char* name, const char* file)
    {
        auto* mesh = static_cast<MeshResource*>(meshResources->CreateResource("MeshResource", name));
        mesh->Set("FileName", SValue::FromString(file));
        mesh->KeepLoaded();
        RunLoads();
        return mesh;
    }

    MeshResourceManager* meshResources = nullptr;
};

} // namespace

TEST_F(MeshPhysicsTest, ABodyOfAnImportedMeshStopsRaysAndCrates)
{
    WriteFile("meshes/floor.obj", kFloorObj);
    MeshResource* mesh = LoadMesh("Floor", "meshes/floor.obj");
    ASSERT_TRUE(mesh->IsLoaded());
    ASSERT_NE(mesh->GetIndexBuffer(), nullptr);

    PhysicBody* body = MakeBody("FloorBody", PhysicBody::SHAPE_BOX, 0.0f);
    // The body is made as a box; giving it a mesh switches its shape, which the next check
    // confirms.
    body->Set("Mesh", SValue::FromObject(mesh));
    ASSERT_EQ(body->GetShape(), PhysicBody::SHAPE_MESH);
    Actor* floor = AddActor("Floor", {0, 0, 0});
    PhysicBodyBulletInstance* instance = Attach(floor, 0, body);
    Actor* crateActor = nullptr;
    PhysicBodyBulletInstance* crate = FallingCrate(1.0f, {1, 9, 1}, crateActor);
    Step();
    ASSERT_NE(instance->GetRigidBody(), nullptr);
    EXPECT_EQ(physics->GetTriangleMeshCacheSize(), 1u);
    EXPECT_EQ(physics->GetTriangleMeshUsers(mesh), 1);
    EXPECT_EQ(mesh->GetIndexBuffer()->GetMapCount(), 0u) << "the index lock is given back";

    PhysicManager::RaycastResult result;
    EXPECT_EQ(physics->RaycastClosest({2, 20, -3}, {2, -20, -3}, 0xFFFF, 0xFFFF, &result, crateActor), floor);
    EXPECT_TRUE(result.hit);
    EXPECT_NEAR(result.point.y, 5.0f, 1e-4f);
    EXPECT_NEAR(result.normal.y, 1.0f, 1e-4f);
    // Beside the floor and over the ramp's slope (x = 21: height 1).
    EXPECT_EQ(physics->RaycastClosest({7, 20, 0}, {7, 1, 0}, 0xFFFF, 0xFFFF, nullptr, crateActor), nullptr);
    // The ramp climbs from height 0 at x = 20 to 2 at x = 22. The hit names the floor's actor
    // because both objects of the file end up in one mesh and so in one body.
    EXPECT_EQ(physics->RaycastClosest({21, 20, 0}, {21, -20, 0}, 0xFFFF, 0xFFFF, &result, nullptr), floor);
    EXPECT_NEAR(result.point.y, 1.0f, 1e-4f);

    // A crate dropped over the floor comes to rest on it.
    Step(90);
    // The crate started at height 9. Ending below 5 would mean it fell through the triangles.
    const float y = crate->GetRigidBody()->getWorldTransform().getOrigin().y();
    EXPECT_GT(y, 5.0f);
    EXPECT_LT(y, 6.5f);

    // Switching physics off must give up the cached triangle shape as well.
    physics->SetEnabled(false);
    EXPECT_EQ(physics->GetTriangleMeshCacheSize(), 0u);
}

TEST_F(MeshPhysicsTest, MeshesWithoutKeptTrianglesGiveNoShape)
{
    // A generated primitive keeps no positions, and another kind of resource is no mesh.
    auto* primitive = static_cast<MeshPrimitive*>(meshResources->CreateResource("MeshPrimitive", "Box"));
    primitive->KeepLoaded();
    RunLoads();
    ASSERT_TRUE(primitive->IsLoaded());
    EXPECT_EQ(MeshGeometryOf(*primitive)->GetPositions(), nullptr);
    auto* instance = primitive->GetInstance();
    EXPECT_EQ(physics->GetTriangleMeshShape(instance), nullptr);
    // Giving back a shape that was refused has to be harmless, so this follows the null result on
    // purpose.
    physics->ReleaseTriangleMeshShape(instance);
    EXPECT_EQ(MeshGeometryOf(*boxes->CreateResource("BoxResource", "Box")), nullptr);
    instance->Delete();
}
