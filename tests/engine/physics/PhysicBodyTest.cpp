/*
 * Checks how physic body resources, attached to entities through resource slots, become Bullet
 * rigid bodies, and how static ones also leave a Box2D footprint on the ground plane. The first
 * tests call the shape factories directly; the later ones attach instances to actors, switch
 * physics on and compare bodies, shapes, log messages and entity positions. Attaching registers an
 * instance with the physics manager, but its rigid body exists only while physics is enabled, so
 * the order attach, enable, step matters throughout. Instances on one entity share a single rigid
 * body, or are refused when their kinds do not fit together.
 */
#include <gtest/gtest.h>

#include <box2d/box2d.h>
#include <btBulletDynamicsCommon.h>

#include "tests/engine/physics/PhysicsTestSupport.h"

namespace Keystone::Test
{

using PhysicBodyTest = PhysicsFixture;

// ---------------------------------------------------------------------------------------
// Shape factories

TEST(PhysicShapeTest, FactoriesSizeEachKindFromSizeAndScale)
{
    const Vector3 scale{1.0f, 1.0f, 1.0f};
    // Size and scale multiply per axis before halving: (2, 1, 4) by (2, 1, 1) is (4, 1, 4), so the
    // half extents are (2, 0.5, 2). Bullet keeps a box's extents with its margin taken off, hence
    // the getter that adds it back.
    std::unique_ptr<btCollisionShape> box = CreateShape(PhysicBody::SHAPE_BOX, {2, 1, 4}, {2, 1, 1}, nullptr);
    const btVector3 half = static_cast<btBoxShape*>(box.get())->getHalfExtentsWithMargin();
    EXPECT_NEAR(half.x(), 2.0f, 1e-5f);
    EXPECT_NEAR(half.y(), 0.5f, 1e-5f);
    EXPECT_NEAR(half.z(), 2.0f, 1e-5f);

    // For a capsule, x is the diameter and y the length between the centres of the end spheres,
    // not the full height: x 1 gives radius 0.5, and y 2 plus two radii gives 3.
    std::unique_ptr<btCollisionShape> capsule = CreateShape(PhysicBody::SHAPE_CAPSULE, {1, 2, 1}, scale, nullptr);
    auto* c = static_cast<btCapsuleShape*>(capsule.get());
    EXPECT_EQ(c->getUpAxis(), 1);
    EXPECT_FLOAT_EQ(c->getRadius(), 0.5f);
    EXPECT_FLOAT_EQ(c->getHalfHeight() * 2.0f, 2.0f); // total height 3 with the end spheres

    // A sphere takes its diameter from x alone, 3 / 2 = 1.5; the two nines are there to show that
    // y and z have no influence.
    std::unique_ptr<btCollisionShape> sphere = CreateShape(PhysicBody::SHAPE_SPHERE, {3, 9, 9}, scale, nullptr);
    EXPECT_FLOAT_EQ(static_cast<btSphereShape*>(sphere.get())->getRadius(), 1.5f);
    std::unique_ptr<btCollisionShape> cylinder = CreateShape(PhysicBody::SHAPE_CYLINDER, {2, 4, 9}, scale, nullptr);
    EXPECT_EQ(static_cast<btCylinderShape*>(cylinder.get())->getUpAxis(), 1);

    // A mesh shape needs a mesh instance, and kinds outside the known range, above or below, must
    // give null instead of some default shape.
    EXPECT_EQ(CreateShape(PhysicBody::SHAPE_MESH, {1, 1, 1}, scale, nullptr), nullptr);
    EXPECT_EQ(CreateShape(7, {1, 1, 1}, scale, nullptr), nullptr);
    EXPECT_EQ(CreateShape(-1, {1, 1, 1}, scale, nullptr), nullptr);
}

TEST(PhysicShapeTest, FootprintsAreBoxesAndCirclesOnTheGroundPlane)
{
    // The footprint lies in the x-z plane: world z becomes the 2D y and the height is dropped, so
    // size (2, 1, 4) reaches 1 along x and 2 along y.
    std::unique_ptr<b2Shape> box = CreateShape2D(nullptr, PhysicBody::SHAPE_BOX, {2, 1, 4}, {1, 1, 1});
    ASSERT_EQ(box->GetType(), b2Shape::e_polygon);
    b2AABB bounds;
    box->ComputeAABB(&bounds, b2Transform(b2Vec2(0, 0), b2Rot(0)), 0);
    // Half widths 1 and 2, plus the library's polygon skin.
    EXPECT_NEAR(bounds.upperBound.x, 1.0f + b2_polygonRadius, 1e-5f);
    EXPECT_NEAR(bounds.upperBound.y, 2.0f + b2_polygonRadius, 1e-5f);

    // The local offset is scaled too: x is 3 * 2 = 6 and z is 5 * 1 = 5, while the height 7
    // vanishes. The radius is half of diameter 1 times scale 2, which is 1.
    Matrix4 local = ComposeTransform(Quaternion{}, {1, 1, 1}, {3, 7, 5});
    std::unique_ptr<b2Shape> circle = CreateShape2D(&local, PhysicBody::SHAPE_CAPSULE, {1, 2, 1}, {2, 1, 1});
    ASSERT_EQ(circle->GetType(), b2Shape::e_circle);
    EXPECT_FLOAT_EQ(circle->m_radius, 1.0f);
    EXPECT_FLOAT_EQ(static_cast<b2CircleShape*>(circle.get())->m_p.x, 6.0f); // scaled x, then z
    EXPECT_FLOAT_EQ(static_cast<b2CircleShape*>(circle.get())->m_p.y, 5.0f);
    // Meshes have no footprint, so callers have to expect null here as well.
    EXPECT_EQ(CreateShape2D(nullptr, PhysicBody::SHAPE_MESH, {1, 1, 1}, {1, 1, 1}), nullptr);
}

// ---------------------------------------------------------------------------------------
// Bodies on entities

TEST_F(PhysicBodyTest, SizesAndFiltersDefaultFromTheResource)
{
    PhysicBody* crate = MakeBody("Crate", PhysicBody::SHAPE_BOX, 1.0f);
    crate->Set("ColGroup", SValue::FromInt(2));
    Actor* actor = AddActor("Crate", {0, 5, 0});
    // The group is set on the resource before this attach, because the instance takes its own
    // group and mask from there.
    PhysicBodyBulletInstance* instance = Attach(actor, 0, crate);
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(instance->GetDescription(), "PhysicBodyInstanceBullet");
    EXPECT_EQ(instance->GetBodySize(), (Vector3{1, 1, 1}));
    EXPECT_EQ(instance->GetColGroup(), 2);
    EXPECT_EQ(instance->GetColMask(), 255);
    // Registration happens on attaching, even with physics off; that is how enabling later finds
    // the instances to build.
    EXPECT_TRUE(physics->HasListener(instance));
    EXPECT_EQ(instance->GetRigidBody(), nullptr); // physics is off
    EnablePhysics();
    ASSERT_NE(instance->GetRigidBody(), nullptr);
    // A dynamic box alone at identity is a plain box, not a compound.
    ASSERT_EQ(instance->GetShapes().size(), 1u);
    EXPECT_EQ(instance->GetShapes()[0]->getShapeType(), BOX_SHAPE_PROXYTYPE);
    // The user pointer leads to the entity, not to the body instance, so code that casts it back
    // must cast to the entity type.
    EXPECT_EQ(instance->GetRigidBody()->getUserPointer(), static_cast<void*>(actor));
    EXPECT_EQ(instance->GetBodyGroup(), 2u);
}

TEST_F(PhysicBodyTest, ABoxFallingOntoAStaticFloorSettlesOnIt)
{
    PhysicBody* floor = MakeBody("Floor", PhysicBody::SHAPE_BOX, 0.0f);
    PhysicBody* crate = MakeBody("Crate", PhysicBody::SHAPE_BOX, 1.0f);
    Actor* ground = AddActor("Ground", {0, -0.5f, 0});
    // The floor is 1 high and centred at -0.5, which puts its top at y = 0. A crate of height 1
    // therefore comes to rest with its centre at 0.5.
    PhysicBodyBulletInstance* floorBody = Attach(ground, 0, floor, {20, 1, 20});
    Actor* box = AddActor("Box", {0, 3, 0});
    Attach(box, 0, crate, {1, 1, 1});
    EnablePhysics();
    EXPECT_NE(floorBody->GetBody2D(), nullptr); // the static floor leaves a footprint
    EXPECT_EQ(floorBody->GetFixtureCount(), 1u);
    Step(120);
    EXPECT_NEAR(box->GetPos().y, 0.5f, 0.05f);
    EXPECT_NEAR(box->GetPos().x, 0.0f, 0.01f);
    EXPECT_NEAR(ground->GetPos().y, -0.5f, 1e-6f); // static bodies do not move their entity
}

TEST_F(PhysicBodyTest, StaticFootprintIsABoxAroundTheEntity)
{
    PhysicBody* wall = MakeBody("Wall", PhysicBody::SHAPE_BOX, 0.0f);
    Actor* actor = AddActor("Wall", {10, 0, 20});
    PhysicBodyBulletInstance* instance = Attach(actor, 0, wall, {2, 1, 4});
    EnablePhysics();
    ASSERT_NE(instance->GetBody2D(), nullptr);
    // The actor stands at (10, 0, 20), so the 2D position is (10, 20): world x, then world z.
    const b2Vec2 at = instance->GetBody2D()->GetPosition();
    EXPECT_FLOAT_EQ(at.x, 10.0f);
    EXPECT_FLOAT_EQ(at.y, 20.0f);
    // The footprint covers 9..11 by 18..22. The first query straddles its corner at (9, 18); the
    // second starts 0.1 past the edge at x = 11 and overlaps only in z, so it must find nothing.
    EXPECT_EQ(physics->Query2D({8.9f, 17.9f}, {9.1f, 18.1f}, 0xFFFF, 0xFFFF).size(), 1u);
    EXPECT_EQ(physics->Query2D({11.1f, 17.9f}, {11.2f, 18.1f}, 0xFFFF, 0xFFFF).size(), 0u);
    // Moving a static body builds it again at the new place.
    actor->SetPosValue({0, 0, 0});
    Step();
    // The body is fetched again from the instance, since the rebuild invalidates a pointer taken
    // before the move.
    EXPECT_FLOAT_EQ(instance->GetBody2D()->GetPosition().x, 0.0f);
    // Around the origin the footprint covers -1..1 by -2..2, and this query lies just inside one
    // corner.
    EXPECT_EQ(physics->Query2D({-0.9f, -1.9f}, {-0.8f, -1.8f}, 0xFFFF, 0xFFFF).size(), 1u);
}

TEST_F(PhysicBodyTest, TwoDynamicBodiesOfOneEntityMergeIntoTheFirst)
{
    PhysicBody* crate = MakeBody("Crate", PhysicBody::SHAPE_BOX, 1.0f);
    PhysicBody* ball = MakeBody("Ball", PhysicBody::SHAPE_SPHERE, 1.0f);
    Actor* actor = AddActor("Pair", {0, 5, 0});
    PhysicBodyBulletInstance* first = Attach(actor, 0, crate);
    PhysicBodyBulletInstance* second = Attach(actor, 1, ball);
    EnablePhysics();
    // The instance in the lower slot owns the one rigid body; the other contributes its shape and
    // is only marked as a child.
    ASSERT_NE(first->GetRigidBody(), nullptr);
    EXPECT_EQ(second->GetRigidBody(), nullptr);
    EXPECT_TRUE(second->IsCompoundChild());
    EXPECT_FALSE(first->IsCompoundChild());
    ASSERT_EQ(first->GetShapes().size(), 1u);
    // The cast is unchecked, so the compound test has to pass before any child is read through the
    // pointer.
    auto* compound = static_cast<btCompoundShape*>(first->GetShapes()[0]);
    ASSERT_TRUE(compound->isCompound());
    EXPECT_EQ(compound->getNumChildShapes(), 2);
    // Moving the child's placement makes the owner rebuild.
    second->Set("Pos", SValue::FromVector3({0, 1, 0}));
    Step(2);
    ASSERT_NE(first->GetRigidBody(), nullptr);
    EXPECT_TRUE(second->IsCompoundChild());
    // Disabling and detaching destroy the compound's children (ASan checks the leak).
    physics->SetEnabled(false);
    EXPECT_TRUE(first->GetShapes().empty());
    // The child mark lasts no longer than the compound: disabling clears it together with the
    // owner's shapes.
    EXPECT_FALSE(second->IsCompoundChild());
}

// Two bodies for slots 0 and 1 of one entity that must not be combined, with the warnings they
// cause.
struct ConflictCase
{
    float massA;
    bool kinematicA;
    float massB;
    bool kinematicB;
    // Logged when the second body is attached.
    const char* line;
    // Logged when enabling physics tries to build the shapes.
    const char* buildLine;
};

TEST_F(PhysicBodyTest, MixedBodiesAreRefusedWithTheirMessages)
{
    // Each case differs in one property only: first the kinematic flag at equal mass, then mass 0,
    // which means static, against mass 1. The texts include the function name and the number in
    // brackets, so they must match what the code logs to the letter.
    const ConflictCase cases[] = {
        {1.0f, true, 1.0f, false,
         "Keystone::PhysicBodyBulletInstance::onAttach(257)->Warning: You cannot mix kinematic with non kinematic shapes",
         "Keystone::PhysicBodyBulletInstance::_CreateShape(317)->Warning: You cannot mix kinematic with non kinematic shapes"},
        {0.0f, false, 1.0f, false,
         "Keystone::PhysicBodyBulletInstance::onAttach(264)->Warning: You cannot mix static with dynamic shapes",
         "Keystone::PhysicBodyBulletInstance::_CreateShape(332)->Warning: You cannot mix static with dynamic shapes"},
    };
    int n = 0;
    for (const ConflictCase& c : cases)
    {
        // Each case has its own log, so a warning from the previous case cannot satisfy this one.
        LogLines log;
        const std::string name = "Mix" + std::to_string(n++);
        PhysicBody* a = MakeBody((name + "A").c_str(), PhysicBody::SHAPE_BOX, c.massA, c.kinematicA);
        PhysicBody* b = MakeBody((name + "B").c_str(), PhysicBody::SHAPE_BOX, c.massB, c.kinematicB);
        Actor* actor = AddActor(name.c_str(), {0, 0, 0});
        PhysicBodyBulletInstance* first = Attach(actor, 0, a);
        PhysicBodyBulletInstance* second = Attach(actor, 1, b);
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_TRUE(physics->HasListener(first));
        EXPECT_FALSE(physics->HasListener(second)); // the later one is not registered
        EnablePhysics();
        EXPECT_EQ(second->GetRigidBody(), nullptr);
        EXPECT_EQ(first->GetRigidBody(), nullptr); // the earlier one finds the conflict too
        EXPECT_TRUE(log.Contains(c.buildLine)) << c.buildLine;
        // Physics must be off again before the next case, whose bodies are attached first and
        // built, with the second warning, only by enabling.
        physics->Set("Enabled", SValue::FromBool(false));
        scene->RemoveObject(actor);
        Step();
    }
}

TEST_F(PhysicBodyTest, TwoMeshesCannotBeCompoundButOneMeshMayRepeat)
{
    MeshDouble* meshA = MakeMesh("MeshA");
    MeshDouble* meshB = MakeMesh("MeshB");
    meshA->MakeSquare(5.0f, false);
    meshB->MakeSquare(5.0f, true);
    PhysicBody* bodyA = MakeBody("BodyA", PhysicBody::SHAPE_BOX, 0.0f);
    PhysicBody* bodyB = MakeBody("BodyB", PhysicBody::SHAPE_BOX, 0.0f);
    // Assigning a mesh turns the body into a mesh shape, whatever kind it was made with; the box
    // given above no longer counts.
    bodyA->Set("Mesh", SValue::FromObject(meshA));
    bodyB->Set("Mesh", SValue::FromObject(meshB));
    EXPECT_EQ(bodyA->GetShape(), PhysicBody::SHAPE_MESH);

    LogLines log;
    // Two different meshes on one entity are refused, while the same mesh body in both slots of
    // the next actor is allowed.
    Actor* mixed = AddActor("Mixed", {0, 0, 0});
    PhysicBodyBulletInstance* mixedA = Attach(mixed, 0, bodyA);
    Attach(mixed, 1, bodyB);
    // Two instances of one mesh body share one cached triangle mesh.
    Actor* twice = AddActor("Twice", {0, 0, 0});
    PhysicBodyBulletInstance* first = Attach(twice, 0, bodyA);
    Attach(twice, 1, bodyA);
    EnablePhysics();
    EXPECT_TRUE(log.Contains(
        "Keystone::PhysicBodyBulletInstance::_CreateShape(325)->Warning: Trimesh shapes cannot be compound"));
    EXPECT_EQ(mixedA->GetRigidBody(), nullptr);
    Step();
    ASSERT_NE(first->GetRigidBody(), nullptr);
    // Only the mesh of the working actor stays cached; the refused pair leaves neither an entry
    // nor a user behind.
    EXPECT_EQ(physics->GetTriangleMeshCacheSize(), 1u);
    EXPECT_EQ(physics->GetTriangleMeshUsers(meshA), 2); // both children of the compound
    EXPECT_GT(meshA->locks, 0);
    // Every lock taken to read the geometry has to be given back.
    EXPECT_EQ(meshA->locks, meshA->unlocks);
    // Both actors stand at the origin, but the refused one has no body, so the downward ray can
    // only hit the other.
    EXPECT_EQ(physics->RaycastClosest({1, 5, 1}, {1, -5, 1}, 0xFFFF, 0xFFFF, nullptr, nullptr), twice);
    // Disabling destroys the compound's children and releases the shared mesh.
    physics->SetEnabled(false);
    EXPECT_EQ(physics->GetTriangleMeshCacheSize(), 0u);
    // -1 says that the mesh has no cache entry at all, as opposed to an entry with a count of
    // users.
    EXPECT_EQ(physics->GetTriangleMeshUsers(meshA), -1);
}

TEST_F(PhysicBodyTest, MeshesWithoutGeometryOrWithBadIndicesGetNoShape)
{
    MeshDouble* empty = MakeMesh("Empty");
    MeshDouble* broken = MakeMesh("Broken");
    broken->MakeSquare(1.0f, true);
    broken->indexData[0] = 200; // past the four vertices
    auto* emptyInstance = empty->GetInstance();
    auto* brokenInstance = broken->GetInstance();
    EXPECT_EQ(CreateShape(PhysicBody::SHAPE_MESH, {1, 1, 1}, {1, 1, 1}, emptyInstance), nullptr);
    EXPECT_EQ(CreateShape(PhysicBody::SHAPE_MESH, {1, 1, 1}, {1, 1, 1}, brokenInstance), nullptr);
    EXPECT_EQ(physics->GetTriangleMeshCacheSize(), 0u); // no entry left behind
    // With the index repaired, the same instance yields a shape, so a failed attempt is not
    // remembered.
    broken->indexData[0] = 0;
    std::unique_ptr<btCollisionShape> shape = CreateShape(PhysicBody::SHAPE_MESH, {1, 1, 1}, {2, 1, 2}, brokenInstance);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->getUserPointer(), static_cast<void*>(brokenInstance));
    EXPECT_EQ(physics->GetTriangleMeshUsers(broken), 1);
    // Ownership is released first because DestroyShape deletes the shape itself; it also gives up
    // the mesh use, and the cache entry goes with the last user.
    DestroyShape(shape.release());
    EXPECT_EQ(physics->GetTriangleMeshCacheSize(), 0u);
    emptyInstance->Delete();
    brokenInstance->Delete();
}

TEST_F(PhysicBodyTest, ForcesOfOneFrameAddUpAndReachTheBodyAfterTheStep)
{
    Actor* actor = nullptr;
    PhysicBodyBulletInstance* instance = FallingCrate(1.0f, {0, 10, 0}, actor);
    // Forces are collected on the instance, 10 + 10 = 20, and not passed to Bullet until the
    // post-step call.
    instance->ApplyForce({0, 10, 0});
    instance->ApplyForce({0, 10, 0});
    EXPECT_EQ(instance->GetPendingForce(), (Vector3{0, 20, 0}));
    physics->Set("Paused", SValue::FromBool(true)); // the post-step call still comes
    physics->Update();
    EXPECT_EQ(instance->GetPendingForce(), (Vector3{}));
    // Bullet clears a body's forces at the end of a simulation step. With physics paused no step
    // consumes them, so the sum of 20 can still be read here.
    EXPECT_FLOAT_EQ(instance->GetRigidBody()->getTotalForce().y(), 20.0f);
    // Through the script function: one vector or three numbers.
    scripts->RunNow("local body = this.Resource[0]; body.ApplyTorque(1, 2, 3); body.ApplyForce(nil, 1)", actor);
    EXPECT_EQ(instance->GetPendingTorque(), (Vector3{1, 2, 3}));
    // A nil first argument adds no force, even though a number follows it.
    EXPECT_EQ(instance->GetPendingForce(), (Vector3{}));
}

TEST_F(PhysicBodyTest, DisableThenEnableGivesTheMovingBodyItsPush)
{
    Actor* actor = nullptr;
    // Mass 2 rather than 1, so that a push computed without the mass would show up below.
    PhysicBodyBulletInstance* instance = FallingCrate(2.0f, {0, 50, 0}, actor);
    Step(10);
    const float speed = instance->GetRigidBody()->getLinearVelocity().y();
    ASSERT_LT(speed, -1.0f);
    physics->SetEnabled(false);
    EXPECT_EQ(instance->GetRigidBody(), nullptr);
    // The motion is kept as a pending force of speed times mass: falling at -1.6 would leave -3.2.
    EXPECT_NEAR(instance->GetPendingForce().y, speed * 2.0f, 1e-3f);
    physics->SetEnabled(true);
    ASSERT_NE(instance->GetRigidBody(), nullptr);
    // Pausing lets the update hand the push to the new body without a step using it up.
    physics->Set("Paused", SValue::FromBool(true));
    physics->Update();
    EXPECT_NEAR(instance->GetRigidBody()->getTotalForce().y(), speed * 2.0f, 1e-3f);
}

TEST_F(PhysicBodyTest, MovingADynamicBodysEntityTeleportsItWithoutSpeed)
{
    Actor* actor = nullptr;
    PhysicBodyBulletInstance* instance = FallingCrate(1.0f, {0, 50, 0}, actor);
    // The crate has to pick up some falling speed first, or the zero speed expected after the move
    // would prove nothing.
    Step(5);
    actor->SetPosValue({7, 20, 0});
    Step();
    EXPECT_FALSE(instance->IsTeleportPending());
    // Falling changes only y, so x = 7 can come from nowhere but the teleport.
    EXPECT_FLOAT_EQ(instance->GetRigidBody()->getWorldTransform().getOrigin().x(), 7.0f);
    EXPECT_EQ(instance->GetRigidBody()->getLinearVelocity().length(), 0.0f);
    // Changing the resource's mass rebuilds the instance at its next update.
    instance->GetBody()->Set("Mass", SValue::FromFloat(3.0f));
    Step();
    EXPECT_NE(instance->GetRigidBody(), nullptr);
    // Bullet stores the inverse of the mass, so it is turned round again for the comparison.
    EXPECT_FLOAT_EQ(1.0f / instance->GetRigidBody()->getInvMass(), 3.0f);
}

TEST_F(PhysicBodyTest, ABodyFromTheEntityBoxIsCentredOnIt)
{
    PhysicBody* sized = MakeBody("Sized", PhysicBody::SHAPE_BOX, 0.0f);
    // A zero initial size makes the instance take its size from the entity's bounding box. This
    // happens on attaching, so the box must be set before that.
    sized->Set("InitSize", SValue::FromVector3({0, 0, 0}));
    Actor* actor = AddActor("Boxed", {0, 0, 0});
    actor->Set("BoundingBoxType", SValue::FromEnum(Entity::BOUNDINGBOX_MANUAL));
    actor->Set("BoundingBox", SValue::FromVector3({0, 0, 0}), 0);
    actor->Set("BoundingBox", SValue::FromVector3({4, 2, 2}), 1);
    PhysicBodyBulletInstance* instance = Attach(actor, 0, sized);
    // The corners (0, 0, 0) and (4, 2, 2) give the size (4, 2, 2), and their midpoint (2, 1, 1)
    // becomes the offset from the entity.
    EXPECT_EQ(instance->GetBodySize(), (Vector3{4, 2, 2}));
    EXPECT_EQ(instance->GetPos(), (Vector3{2, 1, 1}));
    EnablePhysics();
    ASSERT_EQ(instance->GetShapes().size(), 1u);
    EXPECT_TRUE(instance->GetShapes()[0]->isCompound()); // a placed body is a compound
}

TEST_F(PhysicBodyTest, DetachingAndDeletingTakeTheBodiesOut)
{
    PhysicBody* crate = MakeBody("Crate", PhysicBody::SHAPE_BOX, 1.0f);
    PhysicBody* floor = MakeBody("Floor", PhysicBody::SHAPE_BOX, 0.0f);
    Actor* box = AddActor("Box", {0, 5, 0});
    PhysicBodyBulletInstance* instance = Attach(box, 0, crate);
    Actor* ground = AddActor("Ground", {0, 0, 0});
    Attach(ground, 0, floor, {10, 1, 10});
    EnablePhysics();
    EXPECT_EQ(physics->GetWorld()->getNumCollisionObjects(), 2);
    // Emptying the slot takes the body out at once, without a step: the world goes from two
    // objects to one.
    box->Set("Resource", SValue::FromObject(nullptr), 0);
    EXPECT_FALSE(physics->HasListener(instance));
    EXPECT_EQ(physics->GetWorld()->getNumCollisionObjects(), 1);
    scene->RemoveObject(ground);
    Step(2);
    EXPECT_EQ(physics->GetWorld()->getNumCollisionObjects(), 0);
    // The static floor also had a 2D body, which must disappear along with the 3D one.
    EXPECT_EQ(physics->GetWorld2D()->GetBodyCount(), 0);
}

// ---------------------------------------------------------------------------------------
// From Lua

TEST_F(PhysicBodyTest, AScriptDropsABoxOnAStaticFloor)
{
    // The script looks both resources up by name, so they have to exist before it runs.
    MakeBody("Floor", PhysicBody::SHAPE_BOX, 0.0f);
    MakeBody("Crate", PhysicBody::SHAPE_BOX, 1.0f);
    scripts->RunNow("floor = gSceneManager.Create('Floor', 'Actor'); floor.Pos = Vector3(0, -0.5, 0);"
                    "floor.Resource[0] = gPhysicManager.Find('Floor'); floor.Resource[0].Size = Vector3(20, 1, 20);"
                    "crate = gSceneManager.Create('Crate', 'Actor'); crate.Pos = Vector3(0, 4, 0);"
                    "crate.Resource[0] = gPhysicManager.Find('Crate');"
                    "gPhysicManager.Enabled = true",
                    nullptr);
    // The crate starts at y = 4 and falls 3.5 units until its centre is 0.5 above the floor's top
    // at 0.
    Step(90);
    // The script assigned crate without local, so it is a global that this later evaluation can
    // still reach.
    EXPECT_NEAR(scripts->Eval("crate.Pos.y", nullptr).ToFloat(), 0.5f, 0.05f);
}

} // namespace Keystone::Test
