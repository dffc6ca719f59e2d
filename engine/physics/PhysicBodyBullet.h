// The Bullet forms of the physics body: the resource (PhysicBodyBullet) and the instance that
// builds a rigid body in the 3D world, and for static bodies a footprint in the 2D world
// (PhysicBodyBulletInstance). Both are filed under the engine-level class keys, so whoever asks
// for a "PhysicBody" gets these.
//
// Several body instances of one entity merge into one compound body: the first
// compound-enabled instance owns it, the others become compound children without a body.
// Kinematic and non-kinematic, static and dynamic, and different triangle meshes do not mix.
#pragma once

#include <memory>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/physics/PhysicBody.h"

class btCollisionShape;
class btRigidBody;
class b2Body;
class b2Fixture;
class b2Shape;

namespace Keystone
{

class Entity;

// The Bullet side of every physics object.
class IPhysicBodyBullet
{
public:
    virtual ~IPhysicBodyBullet() = default;
    // Creates or destroys the object's engine objects.
    virtual void SetPhysicsEnabled(bool enabled) = 0;
    // The post-step work.
    virtual void ApplyPending() = 0;

protected:
    // Taken with one attempt around every synchronisation between object and body; whoever
    // finds it taken skips its work for this frame.
    SpinLock m_busy;
};

// --- Shape factories ----------------------------------------------------------------------

// A new 3D shape of the kind ("Shape"), full size and scale; a mesh kind wraps the manager's
// shared triangle mesh of meshInstance. Null for an unknown kind or a mesh without geometry.
std::unique_ptr<btCollisionShape> CreateShape(int32_t kind, const Vector3& size, const Vector3& scale,
                                              ResourceInstance* meshInstance);
// A new 2D footprint shape (box or circle), placed by the local matrix when one is given.
std::unique_ptr<b2Shape> CreateShape2D(const Matrix4* localMatrix, int32_t kind, const Vector3& size,
                                       const Vector3& scale);
// Destroys a shape made by the factories: a compound's children too, and a triangle-mesh
// wrapper gives its shared mesh back to the manager's cache.
void DestroyShape(btCollisionShape* shape);

// Takes a static footprint out of the 2D world under the manager lock (its fixtures go with
// it), drops the reference to the entity its user data holds, and clears the pointer.
void DestroyFootprint(b2Body*& body);
// The entity an attached instance belongs to, or null.
Entity* OwnerEntity(const ILoadable* instance);
// Whether game code has suspended the creation of engine objects (template actors get none).
bool PhysicsCreationSuspended();

class PhysicBodyBullet : public PhysicBody
{
    KS_PLUGIN_CLASS(PhysicBodyBullet, ClassKeys::PhysicBody)
    KS_PROTOTYPE(PhysicBodyBullet)

public:
    const char* GetDescription() const override { return "PhysicBodyBullet"; }
    // Nothing to read: loaded at once.
    bool onLoad() override;
    bool onUnload() override;
    void RebuildInstances() override;
};

class PhysicBodyBulletInstance : public PhysicBodyInstance, public IPhysicBodyBullet
{
    KS_PLUGIN_CLASS(PhysicBodyBulletInstance, ClassKeys::PhysicBodyInstance)
    KS_PROTOTYPE(PhysicBodyBulletInstance)

public:
    ~PhysicBodyBulletInstance() override;

    const char* GetDescription() const override { return "PhysicBodyInstanceBullet"; }

    bool CanAttach(PluginNode* entity) override;
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;
    void SetActive(bool active) override;
    void Update() override;
    bool CanDelete() override;

    void OnCollisionFilterChanged() override { RebuildBody(); }
    void RebuildBody() override;
    void ApplyForce(const Vector3& force) override { m_force = m_force + force; }
    void ApplyTorque(const Vector3& torque) override { m_torque = m_torque + torque; }

    void onPhysicsEnabled(bool enabled) override;
    void onPostStep() override { ApplyPending(); }
    void SetPhysicsEnabled(bool enabled) override;
    void ApplyPending() override;

    // --- State for game code and tests -----------------------------------------------------
    bool IsCompoundChild() const { return m_compoundChild; }
    bool IsTeleportPending() const { return m_teleportPending; }
    btRigidBody* GetRigidBody() const { return m_rigidBody; }
    b2Body* GetBody2D() const { return m_body2D; }
    const std::vector<btCollisionShape*>& GetShapes() const { return m_shapes; }
    std::size_t GetFixtureCount() const { return m_fixtures.size(); }
    uint32_t GetBodyGroup() const { return m_group; }
    uint32_t GetBodyMask() const { return m_mask; }
    const Vector3& GetPendingForce() const { return m_force; }
    const Vector3& GetPendingTorque() const { return m_torque; }
    Entity* GetEntity() const;

    // Shape building (the caller owns the result through m_shapes).
    btCollisionShape* _CreateShape();
    btCollisionShape* _CreateCompoundShape();

private:
    struct Shape2D;
    std::vector<Shape2D> _CreateShape2D();
    std::vector<Shape2D> _CreateCompoundShape2D();
    void _DestroyBody();
    void _Place2D(Entity* entity);

    bool m_compoundChild = false;
    bool m_teleportPending = false;
    uint32_t m_group = 0;
    uint32_t m_mask = 0;
    std::vector<btCollisionShape*> m_shapes;
    btRigidBody* m_rigidBody = nullptr;
    std::vector<b2Fixture*> m_fixtures;
    b2Body* m_body2D = nullptr;
    Vector3 m_force;
    Vector3 m_torque;
};

} // namespace Keystone
