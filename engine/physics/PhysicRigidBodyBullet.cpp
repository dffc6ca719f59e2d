#include "engine/physics/PhysicRigidBodyBullet.h"

#include <algorithm>

#include <box2d/box2d.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include "engine/physics/PhysicManagerBullet.h"
#include "engine/scene/Entity.h"

namespace Keystone
{

namespace
{

// The box the triangle BVH quantises into: the usual play area, grown to take in a mesh that
// reaches beyond it (quantising outside the box would misplace its triangles).
void TriangleBounds(const std::vector<float>& vertices, std::size_t vertexCount, btVector3& lower,
                    btVector3& upper)
{
    lower = btVector3(-1000, -1000, -1000);
    upper = btVector3(1000, 1000, 1000);
    for (std::size_t i = 0; i < vertexCount; ++i)
    {
        const btVector3 point(vertices[i * 3], vertices[i * 3 + 1], vertices[i * 3 + 2]);
        lower.setMin(point);
        upper.setMax(point);
    }
}

} // namespace

PhysicRigidBodyBullet::~PhysicRigidBodyBullet()
{
    if (PhysicManager* manager = PhysicManager::Get())
        manager->RemoveListener(this);
    SetPhysicsEnabled(false);
}

// ---------------------------------------------------------------------------------------
// Setters

void PhysicRigidBodyBullet::Rebuild()
{
    if (!m_physicsEnabled)
        return;
    if (PhysicManager* manager = PhysicManager::Get())
    {
        manager->RemoveListener(this);
        manager->AddListener(this);
    }
}

void PhysicRigidBodyBullet::_PlaceBodies()
{
    m_rigidBody->setWorldTransform(
        btTransform(btQuaternion(m_rotation.x, m_rotation.y, m_rotation.z, m_rotation.w),
                    btVector3(m_position.x, m_position.y, m_position.z)));
    if (m_body2D != nullptr)
        m_body2D->SetTransform(b2Vec2(m_position.x, m_position.z), YawTo2DAngle(m_rotation));
}

void PhysicRigidBodyBullet::SetPosition(const Vector3& position)
{
    m_position = position;
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_rigidBody == nullptr || manager == nullptr)
        return;
    ScopedLock guard(*manager);
    _PlaceBodies();
}

void PhysicRigidBodyBullet::SetRotation(const Quaternion& rotation)
{
    m_rotation = rotation;
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_rigidBody == nullptr || manager == nullptr)
        return;
    ScopedLock guard(*manager);
    _PlaceBodies();
}

Vector3 PhysicRigidBodyBullet::GetPosition()
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_rigidBody == nullptr || manager == nullptr)
        return m_position;
    ScopedLock guard(*manager); // the step may be moving it on its task
    const btVector3& origin = m_rigidBody->getWorldTransform().getOrigin();
    return Vector3{origin.x(), origin.y(), origin.z()};
}

Quaternion PhysicRigidBodyBullet::GetRotation()
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_rigidBody == nullptr || manager == nullptr)
        return m_rotation;
    ScopedLock guard(*manager);
    const btQuaternion rotation = m_rigidBody->getWorldTransform().getRotation();
    return Quaternion{rotation.x(), rotation.y(), rotation.z(), rotation.w()};
}

void PhysicRigidBodyBullet::ApplyForce(const Vector3& force)
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_rigidBody == nullptr || manager == nullptr)
    {
        m_pendingForce = m_pendingForce + force;
        return;
    }
    ScopedLock guard(*manager);
    m_rigidBody->applyCentralForce(btVector3(force.x, force.y, force.z));
}

void PhysicRigidBodyBullet::ApplyTorque(const Vector3& torque)
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_rigidBody == nullptr || manager == nullptr)
    {
        m_pendingTorque = m_pendingTorque + torque;
        return;
    }
    ScopedLock guard(*manager);
    m_rigidBody->applyTorque(btVector3(torque.x, torque.y, torque.z));
}

bool PhysicRigidBodyBullet::SetHeightfield(const Array2D* heightfield)
{
    ScopedSpinLock guard(m_recordLock);
    return _StoreHeightfield(heightfield);
}

bool PhysicRigidBodyBullet::SetTriangles(const TriangleRecord* triangles)
{
    ScopedSpinLock guard(m_recordLock);
    return _StoreTriangles(triangles);
}

// ---------------------------------------------------------------------------------------
// Engine objects

void PhysicRigidBodyBullet::onPhysicsEnabled(bool enabled)
{
    if (!PhysicsCreationSuspended())
        SetPhysicsEnabled(enabled);
}

btCollisionShape* PhysicRigidBodyBullet::_CreateHeightfieldShape()
{
    ScopedSpinLock guard(m_recordLock);
    const Array2D& grid = m_heightfield;
    if (grid.width == 0 || grid.length == 0 || grid.values.data == nullptr)
        return nullptr;
    // The shape reads the samples in place: keep a share of them for its lifetime.
    SharedArrayAssign(m_builtSamples, grid.values);
    return new btHeightfieldTerrainShape(grid.width, grid.length, m_builtSamples.data, 1.0f, grid.minHeight,
                                         grid.maxHeight, 1, PHY_FLOAT, false);
}

btCollisionShape* PhysicRigidBodyBullet::_CreateTriangleShape()
{
    ScopedSpinLock guard(m_recordLock);
    const TriangleRecord& record = m_triangles;
    if (record.indexCount == 0 || record.vertexCount == 0 || record.vertices == nullptr || record.indices == nullptr)
        return nullptr;
    if (record.indexCount / 3 == 0)
        return nullptr;
    m_builtTriangles = record;
    // Bullet's array takes writable pointers but only reads through them.
    auto* indices = reinterpret_cast<int*>(const_cast<uint32_t*>(m_builtTriangles.indices->data()));
    auto* vertices = const_cast<float*>(m_builtTriangles.vertices->data());
    m_indexVertexArray = std::make_unique<btTriangleIndexVertexArray>(
        record.indexCount / 3, indices, 12, record.vertexCount, vertices, 12);
    btVector3 lower;
    btVector3 upper;
    TriangleBounds(*m_builtTriangles.vertices, static_cast<std::size_t>(record.vertexCount), lower, upper);
    return new btBvhTriangleMeshShape(m_indexVertexArray.get(), true, lower, upper, true);
}

btCollisionShape* PhysicRigidBodyBullet::_CreateShape(std::unique_ptr<b2Shape>& footprint)
{
    switch (m_kind)
    {
    case KIND_HEIGHTFIELD:
        return _CreateHeightfieldShape();
    case KIND_TRIANGLES:
        return _CreateTriangleShape();
    default:
    {
        const Vector3 unit{1.0f, 1.0f, 1.0f};
        std::unique_ptr<btCollisionShape> shape = CreateShape(m_kind, m_size, unit, nullptr);
        if (shape != nullptr && m_mass == 0.0f)
            footprint = CreateShape2D(nullptr, m_kind, m_size, unit);
        return shape.release();
    }
    }
}

void PhysicRigidBodyBullet::SetPhysicsEnabled(bool enabled)
{
    if (enabled == m_physicsEnabled)
        return;
    m_physicsEnabled = enabled;
    if (!enabled)
    {
        _DestroyBodies();
        return;
    }
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (manager == nullptr)
        return;
    std::unique_ptr<b2Shape> footprint;
    btCollisionShape* shape = _CreateShape(footprint);
    if (shape == nullptr)
        return;
    m_shapes.push_back(shape);
    if (m_kind == KIND_HEIGHTFIELD || m_kind == KIND_TRIANGLES)
        m_mass = 0.0f;
    btVector3 inertia(0, 0, 0);
    if (m_mass > 0.0f)
        shape->calculateLocalInertia(m_mass, inertia);
    m_rigidBody = new btRigidBody(m_mass, nullptr, shape, inertia);
    m_rigidBody->setUserPointer(m_owner);
    if (m_owner != nullptr)
        m_owner->AddRef();
    if (m_kinematic)
    {
        m_rigidBody->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
        m_rigidBody->setActivationState(DISABLE_DEACTIVATION);
    }
    ScopedLock guard(*manager);
    btDiscreteDynamicsWorld* world = manager->GetWorld();
    b2World* world2D = manager->GetWorld2D();
    if (world == nullptr || world2D == nullptr)
    {
        guard.Unlock();
        _DestroyBodies();
        return;
    }
    if (footprint != nullptr)
    {
        b2BodyDef definition;
        m_body2D = world2D->CreateBody(&definition);
        m_body2D->SetBullet(false);
        m_body2D->GetUserData().pointer = reinterpret_cast<uintptr_t>(m_owner);
        if (m_owner != nullptr)
            m_owner->AddRef();
        b2FixtureDef fixture;
        fixture.shape = footprint.get();
        fixture.density = 0.0f;
        fixture.filter.categoryBits = static_cast<uint16>(static_cast<uint32_t>(m_collisionGroup) & 0xFFFFu);
        fixture.filter.maskBits = static_cast<uint16>(static_cast<uint32_t>(m_collisionMask) & 0xFFFFu);
        m_fixture = m_body2D->CreateFixture(&fixture);
    }
    // Placed before it joins the world, so that its broadphase box is right from the start.
    _PlaceBodies();
    world->addRigidBody(m_rigidBody, static_cast<int>(static_cast<uint32_t>(m_collisionGroup) & 0xFFFFu),
                        static_cast<int>(static_cast<uint32_t>(m_collisionMask) & 0xFFFFu));
    // Pushes given while there was no body reach it in the same lock as its creation.
    if (LengthSquared(m_pendingForce) > 0.0f)
        m_rigidBody->applyCentralForce(btVector3(m_pendingForce.x, m_pendingForce.y, m_pendingForce.z));
    if (LengthSquared(m_pendingTorque) > 0.0f)
        m_rigidBody->applyTorque(btVector3(m_pendingTorque.x, m_pendingTorque.y, m_pendingTorque.z));
    m_pendingForce = Vector3{};
    m_pendingTorque = Vector3{};
}

void PhysicRigidBodyBullet::_DestroyBodies()
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    DestroyFootprint(m_body2D);
    m_fixture = nullptr;
    if (m_rigidBody != nullptr)
    {
        auto* holder = static_cast<Entity*>(m_rigidBody->getUserPointer());
        if (manager != nullptr)
        {
            ScopedLock guard(*manager);
            if (btDiscreteDynamicsWorld* world = manager->GetWorld())
                world->removeRigidBody(m_rigidBody);
        }
        if (holder != nullptr)
            holder->Release();
        delete m_rigidBody;
        m_rigidBody = nullptr;
    }
    // Out of the worlds first, then the shapes, then what the shapes read.
    for (btCollisionShape* shape : m_shapes)
        DestroyShape(shape);
    m_shapes.clear();
    ScopedSpinLock guard(m_recordLock);
    m_indexVertexArray.reset();
    m_builtTriangles = TriangleRecord{};
    SharedArrayRelease(m_builtSamples);
}

} // namespace Keystone
