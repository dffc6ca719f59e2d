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
    virtual void SetPosition(const Vector3& position) { m_Position = position; }
    virtual void SetRotation(const Quaternion& rotation) { m_Rotation = rotation; }
    virtual Vector3 GetPosition() { return m_Position; }
    virtual Quaternion GetRotation() { return m_Rotation; }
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
    void SetMass(float mass) { m_Mass = mass; }
    void SetKind(int32_t kind) { m_Kind = kind; }
    void SetBodySize(const Vector3& size) { m_Size = size; }
    void SetKinematic(bool kinematic) { m_Kinematic = kinematic; }
    float GetMass() const { return m_Mass; }
    int32_t GetKind() const { return m_Kind; }
    const Vector3& GetBodySize() const { return m_Size; }
    bool IsKinematic() const { return m_Kinematic; }

    int32_t GetCollisionGroup() const { return m_CollisionGroup; }
    int32_t GetCollisionMask() const { return m_CollisionMask; }
    Entity* GetOwner() const { return m_Owner; }
    const Array2D& GetHeightfield() const { return m_Heightfield; }
    const TriangleRecord& GetTriangles() const { return m_Triangles; }

    // Whether the record holds what it states: at least 2 x 2 samples, as many as width x
    // length, and a height range in order.
    static bool IsHeightfieldValid(const Array2D& heightfield);
    // Whether every stated vertex and index is there and every index names a vertex.
    static bool AreTrianglesValid(const TriangleRecord& triangles);

protected:
    // The record setters' work without the rebuild.
    bool _StoreHeightfield(const Array2D* heightfield);
    bool _StoreTriangles(const TriangleRecord* triangles);

    float m_Mass = 0.0f; // 0 makes the body static
    int32_t m_Kind = KIND_BOX;
    Vector3 m_Size{1.0f, 1.0f, 1.0f}; // full extents of kinds 0 to 3
    bool m_Kinematic = false;
    Vector3 m_Position;
    Quaternion m_Rotation;
    int32_t m_CollisionGroup = 0;
    int32_t m_CollisionMask = 0;
    Array2D m_Heightfield;
    TriangleRecord m_Triangles;
    Entity* m_Owner = nullptr; // one reference held
};

} // namespace Keystone
