// The Bullet forms of the character body and the detection volume, filed under the
// engine-level class keys so that whoever asks for a "PhysicCharacter" or a
// "PhysicGhostObject" gets these.
//  - PhysicCharacterBulletInstance: one dynamic Box2D body with a circle of radius Size.x / 2
//    (the entity's scale does not apply). Each update hands it the velocity last given and
//    reads its place back; moving the entity makes the body jump there instead.
//  - PhysicGhostObjectBulletInstance: a Bullet pair-caching ghost object (static, kinematic,
//    no contact response) sized by Size and the entity's scale. It is moved to the entity's
//    position after the step that follows a move; the entity's later rotations are not
//    followed.
#pragma once

#include <memory>
#include <optional>

#include "engine/physics/PhysicBodyBullet.h"
#include "engine/physics/PhysicCharacter.h"
#include "engine/scene/Entity.h"

class btCollisionShape;
class btPairCachingGhostObject;
class b2Body;
class b2Fixture;

namespace Keystone
{

class Entity;

// What both Bullet instances share: they register with the physics manager as they attach
// and leave as they detach (which destroys their engine objects), are rebuilt through the
// manager, and are not deleted while their busy lock is held.
template <class Base>
class BulletVolumeInstance : public Base, public IPhysicBodyBullet
{
public:
    void onAttach(PluginNode* entity) override
    {
        Base::onAttach(entity);
        if (PhysicManager* manager = PhysicManager::Get())
            manager->AddListener(this);
    }
    void onDetach(PluginNode* entity) override
    {
        Base::onDetach(entity);
        if (PhysicManager* manager = PhysicManager::Get())
            manager->RemoveListener(this);
        else
            SetPhysicsEnabled(false);
    }
    bool CanDelete() override { return Base::CanDelete() && !m_busy.IsLocked(); }
    void onPhysicsEnabled(bool enabled) override
    {
        if (!PhysicsCreationSuspended())
            SetPhysicsEnabled(enabled);
    }
    void OnCollisionFilterChanged() override { RebuildBody(); }
    // Waits for the busy lock, then builds the engine objects again at once when they exist.
    void RebuildBody() override
    {
        ScopedSpinLock busy(m_busy);
        const bool rebuild = this->m_physicsEnabled;
        busy.Unlock();
        if (rebuild)
            _Reregister();
    }
    Entity* GetEntity() const { return OwnerEntity(this); }

protected:
    // The start of both updates' synchronisation: with physics on and the engine object built,
    // one attempt at the busy lock; a scale change of the entity rebuilds at once. Answers the
    // entity to synchronise with while busy holds the lock, else null.
    Entity* _TrySync(bool built, std::optional<ScopedSpinLock>& busy)
    {
        Entity* entity = GetEntity();
        if (!this->m_physicsEnabled || !built || entity == nullptr)
            return nullptr;
        busy.emplace(m_busy, kTryToLock);
        if (!busy->OwnsLock())
            return nullptr;
        if ((entity->GetDirtyFlags() & Entity::kDirtyScale) != 0)
        {
            busy->Unlock();
            _Reregister();
            return nullptr;
        }
        return entity;
    }
    // Out of the manager's list and back in: the engine objects are built again.
    void _Reregister()
    {
        if (PhysicManager* manager = PhysicManager::Get())
        {
            manager->RemoveListener(this);
            manager->AddListener(this);
        }
    }
    // For the destructors: an instance never detached still leaves the worlds and the list.
    void _Unregister()
    {
        SetPhysicsEnabled(false);
        if (PhysicManager* manager = PhysicManager::Get())
            manager->RemoveListener(this);
    }
};

class PhysicCharacterBullet : public PhysicCharacter
{
    KS_PLUGIN_CLASS(PhysicCharacterBullet, ClassKeys::PhysicCharacter)
    KS_PROTOTYPE(PhysicCharacterBullet)

public:
    const char* GetDescription() const override { return "PhysicCharacterBullet"; }
};

class PhysicCharacterBulletInstance : public BulletVolumeInstance<PhysicCharacterInstance>
{
    KS_PLUGIN_CLASS(PhysicCharacterBulletInstance, ClassKeys::PhysicCharacterInstance)
    KS_PROTOTYPE(PhysicCharacterBulletInstance)

public:
    ~PhysicCharacterBulletInstance() override { _Unregister(); }

    const char* GetDescription() const override { return "PhysicCharacterBulletInstance"; }
    void Update() override;

    void SetVelocity2D(const Vector2& velocity) override { m_Velocity = velocity; }
    void SetPosition2D(const Vector2& position) override;

    void SetPhysicsEnabled(bool enabled) override;
    void ApplyPending() override {}

    // --- State for game code and tests -----------------------------------------------------
    b2Body* GetBody2D() const { return m_Body2D; }
    b2Fixture* GetFixture() const { return m_Fixture; }
    const Vector2& GetVelocity2D() const { return m_Velocity; }

private:
    void _DestroyBody();

    bool m_BodyCreated = false;
    Vector2 m_Velocity;
    b2Fixture* m_Fixture = nullptr;
    b2Body* m_Body2D = nullptr; // user data: the entity, no reference held
};

class PhysicGhostObjectBullet : public PhysicGhostObject
{
    KS_PLUGIN_CLASS(PhysicGhostObjectBullet, ClassKeys::PhysicGhostObject)
    KS_PROTOTYPE(PhysicGhostObjectBullet)

public:
    const char* GetDescription() const override { return "PhysicGhostObjectBullet"; }
};

class PhysicGhostObjectBulletInstance : public BulletVolumeInstance<PhysicGhostObjectInstance>
{
    KS_PLUGIN_CLASS(PhysicGhostObjectBulletInstance, ClassKeys::PhysicGhostObjectInstance)
    KS_PROTOTYPE(PhysicGhostObjectBulletInstance)

public:
    ~PhysicGhostObjectBulletInstance() override { _Unregister(); }

    const char* GetDescription() const override { return "PhysicGhostObjectBulletInstance"; }
    void onAttach(PluginNode* entity) override;
    void Update() override;

    void onPostStep() override { ApplyPending(); }
    void SetPhysicsEnabled(bool enabled) override;
    void ApplyPending() override;

    // --- State for game code and tests -----------------------------------------------------
    btPairCachingGhostObject* GetGhost() const { return m_Ghost; }
    btCollisionShape* GetShape() const { return m_Shape; }
    bool IsPositionPending() const { return m_PositionPending; }
    // Objects whose boxes overlap the volume, as the broadphase saw them at the last step
    // (under the manager lock).
    int32_t GetOverlapCount() const;

private:
    void _DestroyObject();

    bool m_ObjectCreated = false;
    bool m_PositionPending = false;
    btCollisionShape* m_Shape = nullptr;
    btPairCachingGhostObject* m_Ghost = nullptr; // user pointer: the entity
};

} // namespace Keystone
