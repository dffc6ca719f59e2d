// VolatileMapObject: a short-lived gameplay effect on the ground (fire, freeze, radiation, a
// gravity hole, confusion, a blocking area) that a weapon leaves where its shot ends. It joins
// the scene as a volatile object, waits for its start time on the game clock (so that every
// machine of a network game starts it together), counts its life down and removes itself.
// While it runs, the characters within its "Range" feel it through the map's effect zones.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "game/actors/GameActor.h"

class VolatileMapObject : public GameActor
{
    KS_PLUGIN_CLASS(VolatileMapObject, Keystone::ClassKeys::VolatileMapObject)
    KS_PROTOTYPE(VolatileMapObject)

public:
    ~VolatileMapObject() override;
    const char* GetDescription() const override { return "VolatileMapObject"; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void onUpdate() override;
    void Restart() override;

    // A new object of the kind at the point with the radius, in the current scene and the map's
    // volatile list; null without a prototype or a scene.
    static VolatileMapObject* Spawn(int32_t kind, const Keystone::Vector3& point, float radius);

    // Out of the effect table and the volatile list, fields back to none.
    void ReleaseEffect();

    int32_t GetGameplayEffect() const { return m_GameplayEffect; }
    int32_t GetFireConfiguration() const { return m_FireConfiguration; }
    float GetRange() const { return m_Range; }
    float GetLifeTime() const { return m_LifeTime; }
    float GetDamage() const { return m_Damage; }
    float GetBodyHeat() const { return m_BodyHeat; }

    // Run-time state.
    bool m_Started = false;
    int32_t m_EffectSlot = -1;     // entry in the map's effect zones while running
    int32_t m_OwnerNetworkID = -1; // the actor that caused it
    uint64_t m_StartTime = 0;      // game time in microseconds

    int32_t m_GameplayEffect = 0;
    int32_t m_FireConfiguration = 0;
    float m_Range = 1.0f;
    float m_LifeTime = 1.0f;
    float m_Damage = 1.0f;
    float m_BodyHeat = 0.0f;
    Keystone::ResourceInstance* m_Resource = nullptr;

    void SetResourceCB(const Keystone::SValue& value, uint32_t index);

private:
    void _Leave();
    bool m_Leaving = false;
};

// The game clock in microseconds (0 without a game).
uint64_t GameTimeUs();
