// MapActor: the base of the level's props that take hits (least form: health and the hit
// entry melee and explosions call; breaking, burning and drops arrive with the map objects).
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "game/actors/GameActor.h"

class MapActor : public GameActor
{
    KS_PLUGIN_CLASS(MapActor, Keystone::ClassKeys::MapActor)
    KS_PROTOTYPE(MapActor)

public:
    const char* GetDescription() const override { return "MapActor"; }
    void Declare(const char* key) override;

    // A melee or explosion hit on the actor: its impact effect at the point, then the damage.
    static void ApplyHit(MapActor* actor, const Keystone::Vector3& position,
                         const Keystone::Quaternion& rotation, float amount, int32_t attackerID);
    // Health goes down by the amount; the damage dealt.
    virtual float ApplyDamage(float amount, const Keystone::Vector3& position, int32_t kind,
                              int32_t attackerID, bool silent, bool fromHit);
    float GetHealth() const { return m_Health; }

protected:
    float m_Health = 100.0f;
};
