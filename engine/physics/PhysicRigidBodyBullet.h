// Keystone::PhysicRigidBodyBullet: the free rigid body that builds engine objects, filed under
// the engine-level key "PhysicRigidBody". While registered and physics is enabled it holds a
// Bullet rigid body at its stored place (and, for a static primitive, a footprint in the 2D
// world); a heightfield or triangle body reads the record it was built from, which it keeps a
// share of until its shapes are gone.
//
// Taking the body out runs in this order: out of the worlds under the manager lock, then the
// shapes, then the arrays they read, so that neither the step (which may run on a task
// thread) nor a ray cast ever meets freed geometry.
#pragma once

#include <memory>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/physics/PhysicBodyBullet.h"
#include "engine/physics/PhysicRigidBody.h"

class btCollisionShape;
class btRigidBody;
class btTriangleIndexVertexArray;
class b2Body;
class b2Fixture;
class b2Shape;

namespace Keystone
{

class PhysicRigidBodyBullet : public PhysicRigidBody, public IPhysicBodyBullet
{
    KS_PLUGIN_CLASS(PhysicRigidBodyBullet, ClassKeys::PhysicRigidBody)
    KS_PROTOTYPE(PhysicRigidBodyBullet)

public:
    ~PhysicRigidBodyBullet() override;

    const char* GetDescription() const override { return "PhysicRigidBodyBullet"; }

    void Rebuild() override;
    void SetPosition(const Vector3& position) override;
    void SetRotation(const Quaternion& rotation) override;
    Vector3 GetPosition() override;
    Quaternion GetRotation() override;
    void ApplyForce(const Vector3& force) override;
    void ApplyTorque(const Vector3& torque) override;
    // As the base, under the record lock and without a rebuild: the creator registers or
    // rebuilds afterwards.
    bool SetHeightfield(const Array2D* heightfield) override;
    bool SetTriangles(const TriangleRecord* triangles) override;

    void onPhysicsEnabled(bool enabled) override;
    void SetPhysicsEnabled(bool enabled) override;
    void ApplyPending() override {}

    // --- State for game code and tests -----------------------------------------------------
    btRigidBody* GetRigidBody() const { return m_RigidBody; }
    b2Body* GetBody2D() const { return m_Body2D; }
    const std::vector<btCollisionShape*>& GetShapes() const { return m_Shapes; }
    const Vector3& GetPendingForce() const { return m_PendingForce; }
    const Vector3& GetPendingTorque() const { return m_PendingTorque; }
    bool HasIndexVertexArray() const { return m_IndexVertexArray != nullptr; }

private:
    // The shape of the kind (and the footprint of a static primitive); null for none.
    btCollisionShape* _CreateShape(std::unique_ptr<b2Shape>& footprint);
    btCollisionShape* _CreateHeightfieldShape();
    btCollisionShape* _CreateTriangleShape();
    void _PlaceBodies();
    void _DestroyBodies();

    std::vector<btCollisionShape*> m_Shapes;
    btRigidBody* m_RigidBody = nullptr; // user pointer: the owner
    b2Fixture* m_Fixture = nullptr;
    b2Body* m_Body2D = nullptr; // user data: the owner, one reference held
    Vector3 m_PendingForce;
    Vector3 m_PendingTorque;
    std::unique_ptr<btTriangleIndexVertexArray> m_IndexVertexArray;
    // The records the built shapes read, kept alive until the shapes are gone.
    SharedArray m_BuiltSamples;
    TriangleRecord m_BuiltTriangles;
    SpinLock m_RecordLock; // the records, the index-vertex array and the built copies
};

} // namespace Keystone
