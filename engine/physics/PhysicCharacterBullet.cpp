/*
 * Builds, moves and destroys a circle body in the 2D world for a character, and a ghost object in
 * the 3D world for a detection volume. SetPhysicsEnabled creates or destroys the object, and the
 * other methods do nothing to it while it is missing. A character's Update hands the velocity to
 * the body and reads its place back, while a volume's Update only notes that the entity moved and
 * leaves the move to ApplyPending. Changes to either world happen under the manager lock, which is
 * taken after the object's own busy lock where both are needed.
 */
#include "engine/physics/PhysicCharacterBullet.h"

#include <box2d/box2d.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include "engine/physics/PhysicManagerBullet.h"
#include "engine/scene/Entity.h"

namespace Keystone
{

namespace
{

// Box2D filter fields are 16 bits wide, so the upper half is dropped: 255 stays 255, 0x10001
// becomes 1 and -1 becomes 0xFFFF.
uint16 FilterBits16(int32_t bits)
{
    return static_cast<uint16>(static_cast<uint32_t>(bits) & 0xFFFFu);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Character

void PhysicCharacterBulletInstance::_DestroyBody()
{
    m_BodyCreated = false;
    if (m_Body2D != nullptr)
    {
        PhysicManagerBullet* manager = PhysicManagerBullet::Get();
        if (manager != nullptr)
        {
            ScopedLock guard(*manager);
            if (b2World* world = manager->GetWorld2D())
                world->DestroyBody(m_Body2D); // its fixture goes with it
        }
    }
    // Both pointers are cleared even without a manager or world, so later calls see that there is
    // no body.
    m_Fixture = nullptr;
    m_Body2D = nullptr;
}

void PhysicCharacterBulletInstance::SetPhysicsEnabled(bool enabled)
{
    if (enabled == m_physicsEnabled)
        return;
    // The flag is set before building, so it can be true with no body when the manager, entity or
    // world is missing. Methods that touch the body therefore test the pointer too.
    m_physicsEnabled = enabled;
    if (!enabled)
    {
        _DestroyBody();
        return;
    }
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    Entity* entity = GetEntity();
    if (manager == nullptr || entity == nullptr)
        return;
    const Vector3& pos = entity->GetPos();
    b2BodyDef definition;
    definition.type = b2_dynamicBody;
    // The 2D world is the ground plane: world z becomes its y and the height is dropped, so (3, 5,
    // 7) lands at (3, 7).
    definition.position.Set(pos.x, pos.z);
    definition.angle = 0.0f;
    definition.linearDamping = 0.0f;
    definition.angularDamping = 0.0f;
    definition.allowSleep = true;
    definition.awake = true;
    definition.fixedRotation = false;
    definition.bullet = false;
    definition.enabled = true;
    definition.gravityScale = 1.0f;
    // The radius comes from the size alone: a scaled character keeps its footprint.
    b2CircleShape circle;
    // The x size is the diameter, so size 1 gives radius 0.5; y and z are not read.
    circle.m_radius = m_size.x / 2;
    circle.m_p.Set(0.0f, 0.0f);
    b2FixtureDef fixture;
    // CreateFixture clones the shape, so a local circle is enough.
    fixture.shape = &circle;
    fixture.density = 0.0f;
    fixture.friction = 0.0f;
    fixture.restitution = 0.0f;
    fixture.isSensor = false;
    fixture.filter.categoryBits = FilterBits16(m_colGroup);
    fixture.filter.maskBits = FilterBits16(m_colMask);
    // With group index 0 the bits decide: each side's category must be in the other's mask.
    fixture.filter.groupIndex = 0;
    ScopedLock guard(*manager);
    b2World* world = manager->GetWorld2D();
    if (world == nullptr)
        return;
    m_Body2D = world->CreateBody(&definition);
    m_Body2D->SetBullet(false);
    // A plain pointer with no reference taken, so the body must go before the entity does.
    // DestroyFootprint, which drops a reference, does not fit this body.
    m_Body2D->GetUserData().pointer = reinterpret_cast<uintptr_t>(entity);
    m_Fixture = m_Body2D->CreateFixture(&fixture);
    // A fixture without density leaves the body massless in this Box2D, and a massless body
    // takes no contact impulse: it gets the unit mass (and no rotational inertia) that older
    // Box2D gave every dynamic body without density, so that it collides.
    b2MassData mass;
    mass.mass = 1.0f;
    mass.center.SetZero();
    mass.I = 0.0f;
    m_Body2D->SetMassData(&mass);
    m_BodyCreated = true;
}

void PhysicCharacterBulletInstance::SetPosition2D(const Vector2& position)
{
    // The stored place changes first, so GetPosition2D returns it at once, even without a body.
    m_Position2D = position;
    if (!m_physicsEnabled || m_Body2D == nullptr)
        return;
    ScopedSpinLock busy(m_busy, kTryToLock);
    if (!busy.OwnsLock())
        return;
    if (PhysicManagerBullet* manager = PhysicManagerBullet::Get())
    {
        ScopedLock guard(*manager);
        m_Body2D->SetTransform(b2Vec2(position.x, position.y), 0.0f);
    }
}

void PhysicCharacterBulletInstance::Update()
{
    PhysicCharacterInstance::Update();
    // Declared at this level so that a lock placed in it lasts until Update returns.
    std::optional<ScopedSpinLock> busy;
    Entity* entity = _TrySync(m_Body2D != nullptr, busy);
    if (entity == nullptr)
        return;
    const uint8_t f = entity->GetDirtyFlags();
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (manager == nullptr)
        return;
    ScopedLock guard(*manager);
    if ((f & Entity::kDirtyPosition) != 0)
    {
        // Moved by hand: the body jumps there, and this frame's velocity is not handed on.
        const Vector3& pos = entity->GetPos();
        // The stored 2D place is not refreshed on this path; the next update without the position
        // flag reads it back.
        m_Body2D->SetTransform(b2Vec2(pos.x, pos.z), 0.0f);
        return;
    }
    m_Body2D->SetLinearVelocity(b2Vec2(m_Velocity.x, m_Velocity.y));
    // This is the place after the last step; the velocity just set shows only once the world has
    // stepped again.
    const b2Vec2& at = m_Body2D->GetPosition();
    m_Position2D = Vector2{at.x, at.y};
}

// ---------------------------------------------------------------------------------------
// Detection volume

void PhysicGhostObjectBulletInstance::onAttach(PluginNode* entity)
{
    BulletVolumeInstance::onAttach(entity);
    // Ensures that the first ApplyPending places the volume even if the entity has not moved
    // since.
    m_PositionPending = true;
}

void PhysicGhostObjectBulletInstance::_DestroyObject()
{
    m_ObjectCreated = false;
    if (m_Ghost != nullptr)
    {
        if (PhysicManagerBullet* manager = PhysicManagerBullet::Get())
        {
            ScopedLock guard(*manager);
            if (btDiscreteDynamicsWorld* world = manager->GetWorld())
                world->removeCollisionObject(m_Ghost);
        }
        // The order matters: the world points to the ghost and the ghost to the shape, so each is
        // released before what it uses.
        delete m_Ghost;
        m_Ghost = nullptr;
    }
    DestroyShape(m_Shape);
    m_Shape = nullptr;
}

void PhysicGhostObjectBulletInstance::SetPhysicsEnabled(bool enabled)
{
    if (enabled == m_physicsEnabled)
        return;
    m_physicsEnabled = enabled;
    if (!enabled)
    {
        _DestroyObject();
        return;
    }
    const PhysicGhostObject* r = GetGhostObject();
    Entity* entity = GetEntity();
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (r == nullptr || entity == nullptr || manager == nullptr)
        return;
    // A "Mesh" volume has no mesh to read: no shape, no object.
    std::unique_ptr<btCollisionShape> shape = CreateShape(r->GetShape(), m_size, entity->GetScale(), nullptr);
    if (shape == nullptr)
        return;
    const Quaternion& rot = entity->GetRot();
    const Vector3& pos = entity->GetPos();
    // The entity's rotation holds only until ApplyPending first moves the volume, which writes an
    // identity rotation.
    const btTransform transform(btQuaternion(rot.x, rot.y, rot.z, rot.w), btVector3(pos.x, pos.y, pos.z));
    auto ghost = std::make_unique<btPairCachingGhostObject>();
    ghost->setUserPointer(entity);
    ghost->setCollisionShape(shape.get());
    ghost->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT |
                             btCollisionObject::CF_NO_CONTACT_RESPONSE);
    ghost->setWorldTransform(transform);
    ghost->setInterpolationWorldTransform(transform);
    ScopedLock guard(*manager);
    btDiscreteDynamicsWorld* world = manager->GetWorld();
    if (world == nullptr)
        return;
    world->addCollisionObject(ghost.get(), static_cast<int>(static_cast<uint32_t>(m_colGroup) & 0xFFFFu),
                              static_cast<int>(static_cast<uint32_t>(m_colMask) & 0xFFFFu));
    // Ownership passes to the members only after the world has taken the ghost. On the earlier
    // returns the local pointers free the ghost first and then its shape.
    m_Shape = shape.release();
    m_Ghost = ghost.release();
    m_ObjectCreated = true;
}

void PhysicGhostObjectBulletInstance::Update()
{
    PhysicGhostObjectInstance::Update();
    std::optional<ScopedSpinLock> busy;
    Entity* entity = _TrySync(m_Ghost != nullptr, busy);
    if (entity == nullptr)
        return;
    const uint8_t f = entity->GetDirtyFlags();
    // Last frame's flags count too, so a move flagged after the previous update is still picked
    // up.
    if (((f | entity->GetLastDirtyFlags()) & Entity::kDirtyPosition) != 0)
        m_PositionPending = true;
}

void PhysicGhostObjectBulletInstance::ApplyPending()
{
    Entity* entity = GetEntity();
    if (!m_physicsEnabled || m_Ghost == nullptr || !m_PositionPending || entity == nullptr)
        return;
    // When the lock is taken, the pending flag stays set and the next call tries again.
    ScopedSpinLock busy(m_busy, kTryToLock);
    if (!busy.OwnsLock())
        return;
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    if (manager == nullptr)
        return;
    ScopedLock guard(*manager);
    const Vector3& pos = entity->GetPos();
    // The position only, with no rotation: turning the entity does not turn the volume.
    m_Ghost->setWorldTransform(btTransform(btQuaternion(0, 0, 0, 1), btVector3(pos.x, pos.y, pos.z)));
    m_PositionPending = false;
    // Its broadphase box moves now, so that a query before the next step finds it there.
    if (btDiscreteDynamicsWorld* world = manager->GetWorld())
        world->updateSingleAabb(m_Ghost);
}

// Bullet gathers these overlaps from broadphase boxes, so the count can include objects whose
// actual shapes do not touch the volume.
int32_t PhysicGhostObjectBulletInstance::GetOverlapCount() const
{
    return m_Ghost != nullptr ? m_Ghost->getNumOverlappingObjects() : 0;
}

} // namespace Keystone
