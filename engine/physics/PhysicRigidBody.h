// Keystone::PhysicRigidBody: a free rigid body, not a resource and not attached to an entity.
// Game code creates it by its class key (the Bullet class answers, PhysicRigidBodyBullet.h),
// sets its kind, mass, size and kinematic flag, gives it a heightfield or a triangle record
// when needed, places it, sets its collision bits and registers it with the physics manager's
// AddListener. It carries what entity bodies cannot: terrain heightfields and raw triangle
// meshes, besides the primitive shapes. Its owner entity, when set, is only what the ray
// casts report.
//
// The engine-level class stores; it never builds anything.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/PluginNode.h"
#include "engine/physics/PhysicManager.h"
#include "engine/scene/SharedArray.h"

namespace Keystone
{

class Entity;

// A raw triangle mesh: 3 floats per vertex, 3 indices per triangle. The arrays are shared
// with whoever made them.
struct TriangleRecord
{
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    std::shared_ptr<const std::vector<float>> vertices;
    std::shared_ptr<const std::vector<uint32_t>> indices;
};

class PhysicRigidBody : public PluginNode, public IPhysicBody
{
    KS_PLUGIN_CLASS(PhysicRigidBody, ClassKeys::PhysicRigidBody)
    KS_PROTOTYPE(PhysicRigidBody)

public:
    enum Kind : int32_t
    {
        KIND_BOX = 0,
        KIND_SPHERE = 1,
        KIND_CYLINDER = 2,
        KIND_CAPSULE = 3,
        KIND_MESH = 4, // no mesh to read here: gives no shape
        KIND_HEIGHTFIELD = 5,
        KIND_TRIANGLES = 6
    };

    ~PhysicRigidBody() override;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "PhysicRigidBody"; }

    // Builds the engine objects again (base: nothing).
    virtual void Rebuild() {}
    virtual void SetPosition(const Vector3& position) { m_position = position; }
    virtual void SetRotation(const Quaternion& rotation) { m_rotation = rotation; }
    virtual Vector3 GetPosition() { return m_position; }
    virtual Quaternion GetRotation() { return m_rotation; }
    virtual void SetCollisionGroup(int32_t group);
    virtual void SetCollisionMask(int32_t mask);
    virtual void ApplyForce(const Vector3& force) {}
    virtual void ApplyTorque(const Vector3& torque) {}
    // Take the record (sharing its arrays) or clear it with null. A record that does not hold
    // what it says it holds is refused with a log line and the body keeps its old one.
    virtual bool SetHeightfield(const Array2D* heightfield);
    virtual bool SetTriangles(const TriangleRecord* triangles);
    void SetOwner(Entity* owner);

    // Set by the creator before registration (they take effect at the next build).
    void SetMass(float mass) { m_mass = mass; }
    void SetKind(int32_t kind) { m_kind = kind; }
    void SetBodySize(const Vector3& size) { m_size = size; }
    void SetKinematic(bool kinematic) { m_kinematic = kinematic; }
    float GetMass() const { return m_mass; }
    int32_t GetKind() const { return m_kind; }
    const Vector3& GetBodySize() const { return m_size; }
    bool IsKinematic() const { return m_kinematic; }

    int32_t GetCollisionGroup() const { return m_collisionGroup; }
    int32_t GetCollisionMask() const { return m_collisionMask; }
    Entity* GetOwner() const { return m_owner; }
    const Array2D& GetHeightfield() const { return m_heightfield; }
    const TriangleRecord& GetTriangles() const { return m_triangles; }

    // Whether the record holds what it states: at least 2 x 2 samples, as many as width x
    // length, and a height range in order.
    static bool IsHeightfieldValid(const Array2D& heightfield);
    // Whether every stated vertex and index is there and every index names a vertex.
    static bool AreTrianglesValid(const TriangleRecord& triangles);

protected:
    // The record setters' work without the rebuild.
    bool _StoreHeightfield(const Array2D* heightfield);
    bool _StoreTriangles(const TriangleRecord* triangles);

    float m_mass = 0.0f; // 0 makes the body static
    int32_t m_kind = KIND_BOX;
    Vector3 m_size{1.0f, 1.0f, 1.0f}; // full extents of kinds 0 to 3
    bool m_kinematic = false;
    Vector3 m_position;
    Quaternion m_rotation;
    int32_t m_collisionGroup = 0;
    int32_t m_collisionMask = 0;
    Array2D m_heightfield;
    TriangleRecord m_triangles;
    Entity* m_owner = nullptr; // one reference held
};

} // namespace Keystone
