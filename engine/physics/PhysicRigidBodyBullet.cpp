/*
 * Builds, places and tears down the Bullet rigid body of a free body, plus a footprint in the
 * Box2D world for massless primitives. SetPhysicsEnabled makes a shape from the stored kind, size
 * or record, wraps it in a rigid body, places it and adds it to the world; _DestroyBodies undoes
 * this. Positions, rotations and pushes reach the live body under the manager lock, or are kept
 * for the next build when there is none. New heightfield and triangle records also wait for a
 * build, since live shapes read their own shares.
 */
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
        // The box can grow but not shrink: a mesh reaching x = 1500 moves upper.x to 1500 while
        // lower.x stays at -1000. The array must hold at least vertexCount * 3 floats.
        const btVector3 point(vertices[i * 3], vertices[i * 3 + 1], vertices[i * 3 + 2]);
        lower.setMin(point);
        upper.setMax(point);
    }
}

} // namespace

// Leaves the manager's listeners before the engine objects go, so the manager holds no pointer to
// a dying body. The second call returns at once if physics is already off for this body.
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
    // With physics off there is nothing to rebuild, and changed settings simply wait for the next
    // enable.
    if (!m_physicsEnabled)
        return;
    if (PhysicManager* manager = PhysicManager::Get())
    {
        manager->RemoveListener(this);
        manager->AddListener(this);
    }
}

// The caller holds the manager lock and has made sure that m_RigidBody exists. The 2D world is the
// ground plane, so its y is the engine's z: a body at (3, 5, 7) puts its footprint at (3, 7), and
// only the yaw of the rotation carries over.
void PhysicRigidBodyBullet::_PlaceBodies()
{
    m_RigidBody->setWorldTransform(
        btTransform(btQuaternion(m_Rotation.x, m_Rotation.y, m_Rotation.z, m_Rotation.w),
                    btVector3(m_Position.x, m_Position.y, m_Position.z)));
    if (m_Body2D != nullptr)
        m_Body2D->SetTransform(b2Vec2(m_Position.x, m_Position.z), YawTo2DAngle(m_Rotation));
}

void PhysicRigidBodyBullet::SetPosition(const Vector3& position)
{
    // Stored first in any case, because a later build places the body from this field.
    m_Position = position;
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_RigidBody == nullptr || manager == nullptr)
        return;
    ScopedLock guard(*manager);
    _PlaceBodies();
}

void PhysicRigidBodyBullet::SetRotation(const Quaternion& rotation)
{
    m_Rotation = rotation;
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_RigidBody == nullptr || manager == nullptr)
        return;
    ScopedLock guard(*manager);
    _PlaceBodies();
}

// Reads the live transform while a body exists, since the simulation moves it without writing back
// to m_Position. A rebuild therefore starts from the last place that was set, not from where the
// body had moved to.
Vector3 PhysicRigidBodyBullet::GetPosition()
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_RigidBody == nullptr || manager == nullptr)
        return m_Position;
    ScopedLock guard(*manager); // the step may be moving it on its task
    const btVector3& origin = m_RigidBody->getWorldTransform().getOrigin();
    return Vector3{origin.x(), origin.y(), origin.z()};
}

Quaternion PhysicRigidBodyBullet::GetRotation()
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_RigidBody == nullptr || manager == nullptr)
        return m_Rotation;
    ScopedLock guard(*manager);
    const btQuaternion rotation = m_RigidBody->getWorldTransform().getRotation();
    return Quaternion{rotation.x(), rotation.y(), rotation.z(), rotation.w()};
}

void PhysicRigidBodyBullet::ApplyForce(const Vector3& force)
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_RigidBody == nullptr || manager == nullptr)
    {
        // Pushes add up until a build applies their sum once: (1, 0, 0) and then (0, 2, 0) arrive
        // as a single force of (1, 2, 0).
        m_PendingForce = m_PendingForce + force;
        return;
    }
    ScopedLock guard(*manager);
    m_RigidBody->applyCentralForce(btVector3(force.x, force.y, force.z));
}

void PhysicRigidBodyBullet::ApplyTorque(const Vector3& torque)
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (!m_physicsEnabled || m_RigidBody == nullptr || manager == nullptr)
    {
        m_PendingTorque = m_PendingTorque + torque;
        return;
    }
    ScopedLock guard(*manager);
    m_RigidBody->applyTorque(btVector3(torque.x, torque.y, torque.z));
}

bool PhysicRigidBodyBullet::SetHeightfield(const Array2D* heightfield)
{
    // The lock keeps a build from copying the record while it is being replaced. A live shape goes
    // on reading m_BuiltSamples, so the new heights appear only after the next build.
    ScopedSpinLock guard(m_RecordLock);
    return _StoreHeightfield(heightfield);
}

bool PhysicRigidBodyBullet::SetTriangles(const TriangleRecord* triangles)
{
    ScopedSpinLock guard(m_RecordLock);
    return _StoreTriangles(triangles);
}

// ---------------------------------------------------------------------------------------
// Engine objects

void PhysicRigidBodyBullet::onPhysicsEnabled(bool enabled)
{
    // While creation is suspended, both switching on and switching off are ignored here. A direct
    // call to SetPhysicsEnabled is not held back.
    if (!PhysicsCreationSuspended())
        SetPhysicsEnabled(enabled);
}

btCollisionShape* PhysicRigidBodyBullet::_CreateHeightfieldShape()
{
    ScopedSpinLock guard(m_RecordLock);
    const Array2D& grid = m_Heightfield;
    if (grid.width == 0 || grid.length == 0 || grid.values.data == nullptr)
        return nullptr;
    // The shape reads the samples in place: keep a share of them for its lifetime.
    SharedArrayAssign(m_BuiltSamples, grid.values);
    // The samples are floats in world units, with y as the up axis. Bullet centres the shape on
    // its height range, so with heights from 0 to 10 the body's position lies at height 5 of the
    // terrain.
    return new btHeightfieldTerrainShape(grid.width, grid.length, m_BuiltSamples.data, 1.0f, grid.minHeight,
                                         grid.maxHeight, 1, PHY_FLOAT, false);
}

btCollisionShape* PhysicRigidBodyBullet::_CreateTriangleShape()
{
    ScopedSpinLock guard(m_RecordLock);
    const TriangleRecord& record = m_Triangles;
    if (record.indexCount == 0 || record.vertexCount == 0 || record.vertices == nullptr || record.indices == nullptr)
        return nullptr;
    // One or two indices make no whole triangle, and there would be nothing to build a BVH from.
    // Leftover indices are dropped by the same division: 7 indices give 2 triangles.
    if (record.indexCount / 3 == 0)
        return nullptr;
    // The member copy shares the arrays, so the pointers taken below stay good even if
    // SetTriangles replaces the record while the shape lives.
    m_BuiltTriangles = record;
    // Bullet's array takes writable pointers but only reads through them.
    auto* indices = reinterpret_cast<int*>(const_cast<uint32_t*>(m_BuiltTriangles.indices->data()));
    auto* vertices = const_cast<float*>(m_BuiltTriangles.vertices->data());
    // Both strides are 12 bytes: three 4-byte indices per triangle and three 4-byte floats per
    // vertex. The shape keeps a bare pointer to this array, so the array must outlive it.
    m_IndexVertexArray = std::make_unique<btTriangleIndexVertexArray>(
        record.indexCount / 3, indices, 12, record.vertexCount, vertices, 12);
    btVector3 lower;
    btVector3 upper;
    TriangleBounds(*m_BuiltTriangles.vertices, static_cast<std::size_t>(record.vertexCount), lower, upper);
    return new btBvhTriangleMeshShape(m_IndexVertexArray.get(), true, lower, upper, true);
}

// Heightfields and triangle meshes return without a footprint, so they exist in the 3D world only.
// The caller takes ownership of the returned shape.
btCollisionShape* PhysicRigidBodyBullet::_CreateShape(std::unique_ptr<b2Shape>& footprint)
{
    switch (m_Kind)
    {
    case KIND_HEIGHTFIELD:
        return _CreateHeightfieldShape();
    case KIND_TRIANGLES:
        return _CreateTriangleShape();
    default:
    {
        const Vector3 unit{1.0f, 1.0f, 1.0f};
        std::unique_ptr<btCollisionShape> shape = CreateShape(m_Kind, m_Size, unit, nullptr);
        // Only a massless primitive gets a footprint; one that has mass lives in the 3D world
        // alone.
        if (shape != nullptr && m_Mass == 0.0f)
            footprint = CreateShape2D(nullptr, m_Kind, m_Size, unit);
        return shape.release();
    }
    }
}

void PhysicRigidBodyBullet::SetPhysicsEnabled(bool enabled)
{
    if (enabled == m_physicsEnabled)
        return;
    // Set before the build and left true if no manager or shape is found. That is why the other
    // methods also test m_RigidBody, and it lets Rebuild try again once a valid record is there.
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
    m_Shapes.push_back(shape);
    // Bullet supports these two shapes only as non-moving geometry and cannot work out an inertia
    // for them. The stored mass itself is overwritten, so GetMass returns 0 from here on.
    if (m_Kind == KIND_HEIGHTFIELD || m_Kind == KIND_TRIANGLES)
        m_Mass = 0.0f;
    btVector3 inertia(0, 0, 0);
    if (m_Mass > 0.0f)
        shape->calculateLocalInertia(m_Mass, inertia);
    m_RigidBody = new btRigidBody(m_Mass, nullptr, shape, inertia);
    // The rigid body holds its own reference to the owner, which ray casts may report for as long
    // as the body is in the world.
    m_RigidBody->setUserPointer(m_Owner);
    if (m_Owner != nullptr)
        m_Owner->AddRef();
    if (m_Kinematic)
    {
        // Game code moves a kinematic body, so it must not fall asleep; a sleeping body could miss
        // being followed by the simulation.
        m_RigidBody->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
        m_RigidBody->setActivationState(DISABLE_DEACTIVATION);
    }
    ScopedLock guard(*manager);
    btDiscreteDynamicsWorld* world = manager->GetWorld();
    b2World* world2D = manager->GetWorld2D();
    if (world == nullptr || world2D == nullptr)
    {
        // _DestroyBodies takes the manager lock itself, so it is given up first.
        guard.Unlock();
        _DestroyBodies();
        return;
    }
    if (footprint != nullptr)
    {
        // A default definition makes a static Box2D body. CreateFixture clones the shape, so the
        // footprint may be freed when this method ends.
        b2BodyDef definition;
        m_Body2D = world2D->CreateBody(&definition);
        m_Body2D->SetBullet(false);
        m_Body2D->GetUserData().pointer = reinterpret_cast<uintptr_t>(m_Owner);
        if (m_Owner != nullptr)
            m_Owner->AddRef();
        b2FixtureDef fixture;
        fixture.shape = footprint.get();
        fixture.density = 0.0f;
        // Box2D filters have 16 bits, and the Bullet call below is cut to the same 16 so that both
        // worlds filter alike: group 0x12345 becomes 0x2345, and -1 becomes 0xFFFF.
        fixture.filter.categoryBits = static_cast<uint16>(static_cast<uint32_t>(m_CollisionGroup) & 0xFFFFu);
        fixture.filter.maskBits = static_cast<uint16>(static_cast<uint32_t>(m_CollisionMask) & 0xFFFFu);
        m_Fixture = m_Body2D->CreateFixture(&fixture);
    }
    // Placed before it joins the world, so that its broadphase box is right from the start.
    _PlaceBodies();
    world->addRigidBody(m_RigidBody, static_cast<int>(static_cast<uint32_t>(m_CollisionGroup) & 0xFFFFu),
                        static_cast<int>(static_cast<uint32_t>(m_CollisionMask) & 0xFFFFu));
    // Pushes given while there was no body reach it in the same lock as its creation.
    if (LengthSquared(m_PendingForce) > 0.0f)
        m_RigidBody->applyCentralForce(btVector3(m_PendingForce.x, m_PendingForce.y, m_PendingForce.z));
    if (LengthSquared(m_PendingTorque) > 0.0f)
        m_RigidBody->applyTorque(btVector3(m_PendingTorque.x, m_PendingTorque.y, m_PendingTorque.z));
    // Cleared only after a full build; the early returns above leave the pushes waiting for the
    // next one.
    m_PendingForce = Vector3{};
    m_PendingTorque = Vector3{};
}

void PhysicRigidBodyBullet::_DestroyBodies()
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    DestroyFootprint(m_Body2D);
    m_Fixture = nullptr;
    if (m_RigidBody != nullptr)
    {
        // Taken from the body rather than from m_Owner, so the reference released is the one taken
        // at the build even if the owner has been changed since.
        auto* holder = static_cast<Entity*>(m_RigidBody->getUserPointer());
        if (manager != nullptr)
        {
            // The world keeps a raw pointer to the body, so it must let go before the delete
            // below. The lock ends with this block, and the owner is released outside it.
            ScopedLock guard(*manager);
            if (btDiscreteDynamicsWorld* world = manager->GetWorld())
                world->removeRigidBody(m_RigidBody);
        }
        if (holder != nullptr)
            holder->Release();
        delete m_RigidBody;
        m_RigidBody = nullptr;
    }
    // Out of the worlds first, then the shapes, then what the shapes read.
    for (btCollisionShape* shape : m_Shapes)
        DestroyShape(shape);
    m_Shapes.clear();
    ScopedSpinLock guard(m_RecordLock);
    m_IndexVertexArray.reset();
    m_BuiltTriangles = TriangleRecord{};
    SharedArrayRelease(m_BuiltSamples);
}

} // namespace Keystone
