// Turret: a stationary gun players deploy. A character that never walks: it stands on a base
// mesh that stays still while the gun turns, turns only within 45 degrees either side of the
// yaw it was placed at ("ForwardYaw"), and shows its firing arc on the ground to its own team.
// Its weapon is "Turret/" followed by its type's name.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "game/actors/Character.h"

class Turret : public Character
{
    KS_PLUGIN_CLASS(Turret, Keystone::ClassKeys::Turret)
    KS_PROTOTYPE(Turret)

public:
    static constexpr int32_t kTurretCreatureType = 22;
    static constexpr float kArcHalfAngle = 45.0f;
    static constexpr int32_t kTypeCount = 5;
    // "Sniper_Rifle", "Flamethrower", "Minigun", "Tesla", "Rocket" (null-terminated).
    static const char* const kTurretTypeNames[kTypeCount + 1];

    const char* GetDescription() const override { return "Turret"; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onUpdate() override;
    void onChangeModel(bool fullChange) override;
    bool Move(float& dt, Keystone::Vector2& velocity) override;

    // "TurretType": a type name or index 0 to 4 arms the turret with its weapon (once); other
    // values change nothing.
    void SetTurretTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetTurretTypeValue(int32_t type);
    int32_t GetTurretType() const { return m_TurretType; }
    float GetForwardYaw() const { return m_ForwardYaw; }
    // The alpha of the firing arc drawn this frame (-1 when none was drawn).
    float GetArcAlpha() const { return m_ArcAlpha; }

    // The yaw (degrees) kept within the arc around the forward yaw, across the +-180 seam.
    static float ClampToArc(float yaw, float forwardYaw);
    // x mod m in [0, m) for m > 0, for negative x too.
    static int32_t PositiveModulo(int32_t x, int32_t m) { return ((x % m) + m) % m; }

private:
    float m_ForwardYaw = 0.0f;
    int32_t m_TurretType = 0;
    float m_ArcAlpha = -1.0f;
};
