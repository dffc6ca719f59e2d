// Keystone::PhysicCharacter and Keystone::PhysicGhostObject: the two physics resources an
// entity carries besides bodies.
//  - A character body is a circle in the 2D world (the ground plane) that the game moves by
//    velocity; the instance never moves its entity, the game reads the body's place back and
//    places the entity itself.
//  - A detection volume (ghost object) is a 3D object that nothing bounces off; it follows its
//    entity's position and is found by ray casts whose filter matches its bits.
// These engine-level classes only describe; the Bullet forms (PhysicCharacterBullet.h) build
// the engine objects.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/physics/PhysicBody.h"

namespace Keystone
{

class PhysicCharacter : public EntityResource
{
    KS_PLUGIN_CLASS(PhysicCharacter, ClassKeys::PhysicCharacter)
    KS_PROTOTYPE(PhysicCharacter)

public:
    const char* GetDescription() const override { return "PhysicCharacter"; }
    const char* GetInstanceClassKey() const override { return ClassKeys::PhysicCharacterInstance; }
    void Declare(const char* key) override;

    // "Shape" and "Mass" are kept for the definitions; a character is always a circle and
    // existing instances are not rebuilt when they change.
    void SetShapeCB(const SValue& value, uint32_t index);
    void SetMassCB(const SValue& value, uint32_t index);

    int32_t GetShape() const { return m_Shape; }
    float GetMass() const { return m_Mass; }
    const Vector3& GetInitSize() const { return m_InitSize; }
    int32_t GetColGroup() const { return m_colGroup; }
    int32_t GetColMask() const { return m_colMask; }

protected:
    int32_t m_Shape = 0;
    float m_Mass = 1.0f;
    Vector3 m_InitSize{1.0f, 1.0f, 1.0f};
    int32_t m_colMask = 255;
    int32_t m_colGroup = 1;
};

class PhysicCharacterInstance : public SizedPhysicInstance
{
    KS_PLUGIN_CLASS(PhysicCharacterInstance, ClassKeys::PhysicCharacterInstance)
    KS_PROTOTYPE(PhysicCharacterInstance)

public:
    const char* GetDescription() const override { return "PhysicCharacterInstance"; }
    void onAttach(PluginNode* entity) override;
    PhysicCharacter* GetCharacter() const;

    // The velocity reaches the body at the next update.
    virtual void SetVelocity2D(const Vector2& velocity) {}
    // The body's place on the ground plane as read at the last update.
    virtual Vector2 GetPosition2D() const { return m_Position2D; }
    virtual void SetPosition2D(const Vector2& position) { m_Position2D = position; }

protected:
    Vector2 m_Position2D;
};

class PhysicGhostObject : public EntityResource
{
    KS_PLUGIN_CLASS(PhysicGhostObject, ClassKeys::PhysicGhostObject)
    KS_PROTOTYPE(PhysicGhostObject)

public:
    const char* GetDescription() const override { return "PhysicGhostObject"; }
    const char* GetInstanceClassKey() const override { return ClassKeys::PhysicGhostObjectInstance; }
    void Declare(const char* key) override;

    void SetShapeCB(const SValue& value, uint32_t index);

    int32_t GetShape() const { return m_Shape; }
    const Vector3& GetInitSize() const { return m_InitSize; }
    int32_t GetColGroup() const { return m_colGroup; }
    int32_t GetColMask() const { return m_colMask; }

protected:
    int32_t m_Shape = 0;
    Vector3 m_InitSize{1.0f, 1.0f, 1.0f};
    int32_t m_colMask = 255;
    int32_t m_colGroup = 1;
};

class PhysicGhostObjectInstance : public SizedPhysicInstance
{
    KS_PLUGIN_CLASS(PhysicGhostObjectInstance, ClassKeys::PhysicGhostObjectInstance)
    KS_PROTOTYPE(PhysicGhostObjectInstance)

public:
    const char* GetDescription() const override { return "PhysicGhostObjectInstance"; }
    void onAttach(PluginNode* entity) override;
    PhysicGhostObject* GetGhostObject() const;
};

} // namespace Keystone
