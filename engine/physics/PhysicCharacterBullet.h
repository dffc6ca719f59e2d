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

#include "engine/physics/PhysicBodyBullet.h"
#include "engine/physics/PhysicCharacter.h"

class btCollisionShape;
class btPairCachingGhostObject;
class b2Body;
class b2Fixture;

namespace Keystone
{

class Entity;

class PhysicCharacterBullet : public PhysicCharacter
{
    KS_PLUGIN_CLASS(PhysicCharacterBullet, ClassKeys::PhysicCharacter)
    KS_PROTOTYPE(PhysicCharacterBullet)

public:
    const char* GetDescription() const override { return "PhysicCharacterBullet"; }
};

class PhysicCharacterBulletInstance : public PhysicCharacterInstance, public IPhysicBodyBullet
{
    KS_PLUGIN_CLASS(PhysicCharacterBulletInstance, ClassKeys::PhysicCharacterInstance)
    KS_PROTOTYPE(PhysicCharacterBulletInstance)

public:
    ~PhysicCharacterBulletInstance() override;

    const char* GetDescription() const override { return "PhysicCharacterBulletInstance"; }
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;
    void Update() override;
    bool CanDelete() override;

    void OnCollisionFilterChanged() override { RebuildBody(); }
    void RebuildBody() override;
    void SetVelocity2D(const Vector2& velocity) override { m_velocity = velocity; }
    void SetPosition2D(const Vector2& position) override;

    void onPhysicsEnabled(bool enabled) override;
    void SetPhysicsEnabled(bool enabled) override;
    void ApplyPending() override {}

    // --- State for game code and tests -----------------------------------------------------
    b2Body* GetBody2D() const { return m_body2D; }
    b2Fixture* GetFixture() const { return m_fixture; }
    const Vector2& GetVelocity2D() const { return m_velocity; }
    Entity* GetEntity() const;

private:
    void _DestroyBody();

    bool m_bodyCreated = false;
    Vector2 m_velocity;
    b2Fixture* m_fixture = nullptr;
    b2Body* m_body2D = nullptr; // user data: the entity, no reference held
};

class PhysicGhostObjectBullet : public PhysicGhostObject
{
    KS_PLUGIN_CLASS(PhysicGhostObjectBullet, ClassKeys::PhysicGhostObject)
    KS_PROTOTYPE(PhysicGhostObjectBullet)

public:
    const char* GetDescription() const override { return "PhysicGhostObjectBullet"; }
};

class PhysicGhostObjectBulletInstance : public PhysicGhostObjectInstance, public IPhysicBodyBullet
{
    KS_PLUGIN_CLASS(PhysicGhostObjectBulletInstance, ClassKeys::PhysicGhostObjectInstance)
    KS_PROTOTYPE(PhysicGhostObjectBulletInstance)

public:
    ~PhysicGhostObjectBulletInstance() override;

    const char* GetDescription() const override { return "PhysicGhostObjectBulletInstance"; }
    void onAttach(PluginNode* entity) override;
    void onDetach(PluginNode* entity) override;
    void Update() override;
    bool CanDelete() override;

    void OnCollisionFilterChanged() override { RebuildBody(); }
    void RebuildBody() override;

    void onPhysicsEnabled(bool enabled) override;
    void onPostStep() override { ApplyPending(); }
    void SetPhysicsEnabled(bool enabled) override;
    void ApplyPending() override;

    // --- State for game code and tests -----------------------------------------------------
    btPairCachingGhostObject* GetGhost() const { return m_ghost; }
    btCollisionShape* GetShape() const { return m_shape; }
    bool IsPositionPending() const { return m_positionPending; }
    // Objects whose boxes overlap the volume, as the broadphase saw them at the last step
    // (under the manager lock).
    int32_t GetOverlapCount() const;
    Entity* GetEntity() const;

private:
    void _DestroyObject();

    bool m_objectCreated = false;
    bool m_positionPending = false;
    btCollisionShape* m_shape = nullptr;
    btPairCachingGhostObject* m_ghost = nullptr; // user pointer: the entity
};

} // namespace Keystone
