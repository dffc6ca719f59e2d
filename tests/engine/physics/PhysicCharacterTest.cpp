/*
 * Runs characters and detection volumes through a live physics manager with a Box2D world for
 * characters and a Bullet world for volumes. Entity x and z become 2D x and y, and the height is
 * dropped. Each helper puts a resource in slot 0 of a fresh actor and returns the instance that
 * appears there. Enabling physics is what creates the bodies, so sizes are set before it. A frame
 * alone only updates entities and instances, while a step also advances the worlds; several tests
 * depend on that difference.
 */
#include <gtest/gtest.h>

#include <box2d/box2d.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include "engine/physics/PhysicCharacterBullet.h"
#include "tests/engine/physics/PhysicsTestSupport.h"

namespace Keystone::Test
{

class PhysicCharacterTest : public PhysicsFixture
{
protected:
    // A character resource on a fresh actor at the position, with the instance's size.
    PhysicCharacterBulletInstance* AddCharacter(const char* name, const Vector3& pos, const Vector3& size,
                                                Actor*& actor)
    {
        auto* resource = physics->CreateResource("PhysicCharacter", name);
        actor = AddActor(name, pos);
        actor->Set("Resource", SValue::FromObject(resource), 0);
        // Filling slot 0 is what produces the instance. The cast gives null when the slot holds
        // another class, so callers that need certainty assert on the result.
        auto* instance = dynamic_cast<PhysicCharacterBulletInstance*>(actor->GetResource(0));
        // An all-zero size means the instance keeps whatever size it already has.
        if (instance != nullptr && !(size == Vector3{}))
            instance->Set("Size", SValue::FromVector3(size));
        return instance;
    }

    PhysicGhostObjectBulletInstance* AddGhost(const char* name, const Vector3& pos, const Vector3& scale,
                                              const Vector3& size, Actor*& actor)
    {
        auto* resource = physics->CreateResource("PhysicGhostObject", name);
        resource->Set("Shape", SValue::FromEnum(PhysicBody::SHAPE_BOX));
        actor = AddActor(name, pos);
        actor->Set("Scale", SValue::FromVector3(scale));
        // Lets the new scale pass through an update before the instance is attached to the actor.
        Frame();
        actor->Set("Resource", SValue::FromObject(resource), 0);
        auto* instance = dynamic_cast<PhysicGhostObjectBulletInstance*>(actor->GetResource(0));
        if (instance != nullptr)
            instance->Set("Size", SValue::FromVector3(size));
        return instance;
    }

    // Reads the Box2D body itself, where GetPosition2D gives the value the instance last stored.
    // The two differ right after a step. A body must exist, since the pointer is not checked.
    static Vector2 BodyAt(const PhysicCharacterBulletInstance* instance)
    {
        const b2Vec2& at = instance->GetBody2D()->GetPosition();
        return Vector2{at.x, at.y};
    }
};

TEST_F(PhysicCharacterTest, TheBulletClassesStandUnderTheEngineKeys)
{
    // Paired by index with the descriptions below, so both arrays must keep the same order and
    // length.
    const char* const keys[] = {"PhysicRigidBody", "PhysicCharacter", "PhysicCharacterInstance",
                                "PhysicGhostObject", "PhysicGhostObjectInstance"};
    const char* const descriptions[] = {"PhysicRigidBodyBullet", "PhysicCharacterBullet",
                                        "PhysicCharacterBulletInstance", "PhysicGhostObjectBullet",
                                        "PhysicGhostObjectBulletInstance"};
    for (std::size_t i = 0; i < std::size(keys); ++i)
    {
        PluginNode* object = CreateByClassKey(keys[i]);
        ASSERT_NE(object, nullptr) << keys[i];
        EXPECT_STREQ(object->GetDescription(), descriptions[i]);
        object->Delete();
    }
}

TEST_F(PhysicCharacterTest, TheCircleTakesHalfTheSizeWhateverTheScale)
{
    Actor* actor = nullptr;
    PhysicCharacterBulletInstance* instance = AddCharacter("Hero", {4, 0, 6}, {1.2f, 2, 1.2f}, actor);
    ASSERT_NE(instance, nullptr);
    actor->Set("Scale", SValue::FromVector3({3, 3, 3}));
    Frame();
    EnablePhysics();
    ASSERT_NE(instance->GetBody2D(), nullptr);
    ASSERT_NE(instance->GetFixture(), nullptr);
    EXPECT_EQ(instance->GetBody2D()->GetType(), b2_dynamicBody);
    EXPECT_FLOAT_EQ(instance->GetBody2D()->GetMass(), 1.0f); // takes contact impulses
    // Half of 1.2 is 0.6. Had the entity scale of 3 counted, the radius would be 1.8.
    EXPECT_FLOAT_EQ(instance->GetFixture()->GetShape()->m_radius, 0.6f);
    EXPECT_EQ(instance->GetFixture()->GetFilterData().categoryBits, 1); // the resource's defaults
    EXPECT_EQ(instance->GetFixture()->GetFilterData().maskBits, 255);
    EXPECT_EQ(BodyAt(instance), (Vector2{4, 6}));
    EXPECT_EQ(reinterpret_cast<Actor*>(instance->GetBody2D()->GetUserData().pointer), actor);
    // Characters are found by the 2D queries, not by the 3D ray casts.
    EXPECT_EQ(physics->Query2D({3.9f, 5.9f}, {4.1f, 6.1f}, 0xFFFF, 0xFFFF).size(), 1u);
    // The ray drops straight through the character's centre with every low filter bit set, so
    // neither aim nor filters can explain the miss.
    EXPECT_EQ(physics->RaycastClosest({4, 10, 6}, {4, -10, 6}, 0xFFFF, 0xFFFF, nullptr, nullptr), nullptr);
}

TEST_F(PhysicCharacterTest, ThePositionIsTheOneReadBeforeTheStep)
{
    Actor* actor = nullptr;
    PhysicCharacterBulletInstance* instance = AddCharacter("Hero", {0, 0, 0}, {1, 2, 1}, actor);
    EnablePhysics();
    Step();
    const Vector2 start = instance->GetPosition2D();
    instance->SetVelocity2D({3, 0});
    EXPECT_EQ(instance->GetPosition2D(), start); // same frame: nothing moved yet
    Step(); // the update hands the velocity on and reads the place before the step moves it
    EXPECT_EQ(instance->GetPosition2D(), start);
    Step(); // the move of the last step shows now
    // One step at 3 units per second moves 3 × 1/30 = 0.1 units.
    EXPECT_NEAR(instance->GetPosition2D().x, start.x + 3.0f * PhysicManager::kStep, 1e-4f);
    EXPECT_NEAR(instance->GetPosition2D().y, start.y, 1e-6f);
    // The instance never moves its entity.
    EXPECT_EQ(actor->GetPos(), (Vector3{0, 0, 0}));
}

TEST_F(PhysicCharacterTest, MovingTheEntityMakesTheBodyJumpWithoutThatFramesVelocity)
{
    Actor* actor = nullptr;
    PhysicCharacterBulletInstance* instance = AddCharacter("Hero", {0, 0, 0}, {1, 2, 1}, actor);
    EnablePhysics();
    Step();
    // Turns the body behind the instance's back, so the zero angle checked later can only come
    // from the jump.
    instance->GetBody2D()->SetTransform(b2Vec2(0, 0), 1.0f); // an angle the jump clears
    instance->SetVelocity2D({5, 5});
    actor->SetPosValue({10, 2, -4});
    Frame(); // the update only, no step
    EXPECT_EQ(BodyAt(instance), (Vector2{10, -4}));
    EXPECT_EQ(instance->GetBody2D()->GetAngle(), 0.0f);
    // The stored (5, 5) is held back in the frame of the jump, otherwise the body would drift off
    // the place it was just put.
    EXPECT_EQ(instance->GetBody2D()->GetLinearVelocity(), b2Vec2(0, 0));
    Frame(); // a frame without a move hands the velocity on
    EXPECT_EQ(instance->GetBody2D()->GetLinearVelocity(), b2Vec2(5, 5));
    EXPECT_EQ(instance->GetPosition2D(), (Vector2{10, -4}));
}

TEST_F(PhysicCharacterTest, SetPosition2DPlacesTheBodyAtOnce)
{
    Actor* actor = nullptr;
    PhysicCharacterBulletInstance* instance = AddCharacter("Hero", {0, 0, 0}, {1, 2, 1}, actor);
    instance->SetPosition2D({2, 3}); // no body yet: only stored
    EXPECT_EQ(instance->GetPosition2D(), (Vector2{2, 3}));
    EnablePhysics();
    // With a body present the new place reaches it inside the call, without waiting for a frame.
    instance->SetPosition2D({7, 8});
    EXPECT_EQ(BodyAt(instance), (Vector2{7, 8}));
}

TEST_F(PhysicCharacterTest, FilterAndScaleChangesRebuildTheBodyWhereTheEntityStands)
{
    Actor* actor = nullptr;
    PhysicCharacterBulletInstance* instance = AddCharacter("Hero", {0, 0, 0}, {1, 2, 1}, actor);
    EnablePhysics();
    Step();
    actor->SetPosValue({3, 0, 4});
    Frame();
    // Entity at (3, 4) and body at (9, 9) make it visible which of the two the rebuild starts
    // from.
    instance->GetBody2D()->SetTransform(b2Vec2(9, 9), 0.0f); // the body elsewhere than the entity
    // The rebuild is finished when Set returns, with no frame in between. Body and fixture are
    // fetched again afterwards, because pointers taken earlier would refer to the old ones.
    instance->Set("ColGroup", SValue::FromInt(8));
    ASSERT_NE(instance->GetBody2D(), nullptr);
    EXPECT_EQ(instance->GetFixture()->GetFilterData().categoryBits, 8);
    EXPECT_EQ(BodyAt(instance), (Vector2{3, 4}));
    EXPECT_TRUE(physics->HasListener(instance));

    actor->Set("Scale", SValue::FromVector3({2, 2, 2}));
    Frame();
    EXPECT_NE(instance->GetBody2D(), nullptr);
    // Still half of the size 1; a radius of 1.0 would mean the scale of 2 had leaked in.
    EXPECT_FLOAT_EQ(instance->GetFixture()->GetShape()->m_radius, 0.5f);
}

TEST_F(PhysicCharacterTest, CharactersBumpIntoStaticFootprints)
{
    PhysicBody* wall = MakeBody("Wall", PhysicBody::SHAPE_BOX, 0.0f);
    Attach(AddActor("Wall", {3, 0, 0}), 0, wall, {1, 2, 10});
    Actor* actor = nullptr;
    PhysicCharacterBulletInstance* instance = AddCharacter("Hero", {0, 0, 0}, {1, 2, 1}, actor);
    EnablePhysics();
    // Unhindered, 60 steps at 4 units per second would cover 8 units, well past the wall.
    for (int i = 0; i < 60; ++i)
    {
        instance->SetVelocity2D({4, 0});
        Step();
    }
    // The wall's near face is at x = 2.5; the circle stops at its radius from it.
    EXPECT_LT(instance->GetPosition2D().x, 2.1f);
    // The expected rest is 2.5 - 0.5 = 2.0. The lower bound catches a character that stopped early
    // or was thrown back.
    EXPECT_GT(instance->GetPosition2D().x, 1.7f);
}

TEST_F(PhysicCharacterTest, DetachingTakesTheBodyOut)
{
    Actor* actor = nullptr;
    PhysicCharacterBulletInstance* instance = AddCharacter("Hero", {0, 0, 0}, {1, 2, 1}, actor);
    EnablePhysics();
    ASSERT_NE(instance->GetBody2D(), nullptr);
    EXPECT_EQ(physics->GetWorld2D()->GetBodyCount(), 1);
    actor->Set("Resource", SValue::FromObject(nullptr), 0);
    // Asks the world rather than the detached instance, which shows that the body really left the
    // simulation.
    EXPECT_EQ(physics->GetWorld2D()->GetBodyCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Detection volumes

TEST_F(PhysicCharacterTest, AVolumeIsSizedByItsSizeAndTheEntityScale)
{
    Actor* actor = nullptr;
    PhysicGhostObjectBulletInstance* ghost = AddGhost("Zone", {0, 0, 0}, {2, 1, 1}, {2, 2, 2}, actor);
    ASSERT_NE(ghost, nullptr);
    EnablePhysics();
    ASSERT_NE(ghost->GetGhost(), nullptr);
    ASSERT_EQ(ghost->GetShape()->getShapeType(), BOX_SHAPE_PROXYTYPE);
    const btVector3 half = static_cast<btBoxShape*>(ghost->GetShape())->getHalfExtentsWithMargin();
    // Size times scale, halved: 2 × 2 / 2 = 2 along x, and 2 × 1 / 2 = 1 along the other axes.
    EXPECT_NEAR(half.x(), 2.0f, 1e-5f);
    EXPECT_NEAR(half.y(), 1.0f, 1e-5f);
    EXPECT_NEAR(half.z(), 1.0f, 1e-5f);
    // Bullet's static (1), kinematic (2) and no-contact-response (4) flags together; the last lets
    // bodies pass through.
    EXPECT_EQ(ghost->GetGhost()->getCollisionFlags(), 7);
    // Rays find it when the filters meet.
    EXPECT_EQ(physics->RaycastClosest({1.5f, 10, 0}, {1.5f, -10, 0}, 1, 0xFFFF, nullptr, nullptr), actor);
    // Same ray, but mask 0x100 shares no bit with the volume's group. At x = 1.5 it lies outside
    // the unscaled half extent of 1 and inside the scaled one of 2.
    EXPECT_EQ(physics->RaycastClosest({1.5f, 10, 0}, {1.5f, -10, 0}, 1, 0x100, nullptr, nullptr), nullptr);
}

TEST_F(PhysicCharacterTest, AVolumeFollowsMovesButNotTurns)
{
    Actor* actor = nullptr;
    PhysicGhostObjectBulletInstance* ghost = AddGhost("Zone", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, actor);
    EnablePhysics();
    Step();
    actor->SetRotValue(QuaternionFromEulerDegrees(45.0f, 0.0f, 0.0f));
    Step();
    const btQuaternion turned = ghost->GetGhost()->getWorldTransform().getRotation();
    // The w of a rotation is the cosine of half its angle, so 1 means unturned; following the 45
    // degrees would give about 0.92.
    EXPECT_NEAR(turned.w(), 1.0f, 1e-6f);

    actor->SetPosValue({5, 1, -2});
    Frame();
    // The frame only marks the move as pending; the manager's update applies it to the ghost
    // object and clears the mark.
    EXPECT_TRUE(ghost->IsPositionPending());
    EXPECT_EQ(ghost->GetGhost()->getWorldTransform().getOrigin(), btVector3(0, 0, 0)); // not before the step
    physics->Update();
    EXPECT_FALSE(ghost->IsPositionPending());
    EXPECT_EQ(ghost->GetGhost()->getWorldTransform().getOrigin(), btVector3(5, 1, -2));
    // A hit at the new place shows that ray casts see the move too, beyond the stored transform.
    EXPECT_EQ(physics->RaycastClosest({5, 10, -2}, {5, -10, -2}, 1, 0xFFFF, nullptr, nullptr), actor);
}

TEST_F(PhysicCharacterTest, AVolumeSeesWhatEntersItAndPushesNothing)
{
    Actor* zone = nullptr;
    PhysicGhostObjectBulletInstance* ghost = AddGhost("Zone", {0, 0, 0}, {1, 1, 1}, {4, 4, 4}, zone);
    Actor* box = nullptr;
    FallingCrate(1.0f, {0, 6, 0}, box);
    Step();
    EXPECT_EQ(ghost->GetOverlapCount(), 0);
    Step(30); // falls through the volume
    // About a second of free fall at 10 units per second squared brings the crate from 6 to
    // roughly 0.5. Had the volume, whose top is at y = 2, held it up, its centre would have stayed
    // above 2.
    EXPECT_LT(box->GetPos().y, 1.5f);
    EXPECT_GT(box->GetPos().y, -2.5f);
    EXPECT_EQ(ghost->GetOverlapCount(), 1);
}

TEST_F(PhysicCharacterTest, AMeshVolumeMakesNoObject)
{
    // Built by hand because AddGhost always sets a box shape.
    auto* resource = physics->CreateResource("PhysicGhostObject", "MeshZone");
    resource->Set("Shape", SValue::FromEnum(PhysicBody::SHAPE_MESH));
    Actor* actor = AddActor("MeshZone", {0, 0, 0});
    actor->Set("Resource", SValue::FromObject(resource), 0);
    auto* ghost = dynamic_cast<PhysicGhostObjectBulletInstance*>(actor->GetResource(0));
    ASSERT_NE(ghost, nullptr);
    EnablePhysics();
    EXPECT_TRUE(ghost->IsPhysicsEnabled());
    // The instance hears that physics is on and still has no ghost object, so an enabled instance
    // does not guarantee a non-null GetGhost.
    EXPECT_EQ(ghost->GetGhost(), nullptr);
}

} // namespace Keystone::Test
