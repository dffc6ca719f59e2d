// BloodParticle: a small scene actor that carries one particle system for a limited time,
// drifts at a constant speed and may ride along with another entity (a wounded character).
#pragma once

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/String.h"
#include "engine/scene/Actor.h"

class BloodParticle : public Keystone::Actor
{
    KS_PLUGIN_CLASS(BloodParticle, Keystone::ClassKeys::BloodParticle)
    KS_PROTOTYPE(BloodParticle)

public:
    ~BloodParticle() override;
    const char* GetDescription() const override { return "BloodParticle"; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void onUpdate() override;

    // Keeps the name and puts the particle resource of that name (none when unknown) into
    // resource slot 0, switched on when the actor is already in the scene.
    void SetParticleCB(const Keystone::SValue& value, uint32_t index);
    // Rides along with the entity (none: stays where it is), keeping today's offset from it.
    void Follow(Keystone::Entity* entity);

    float GetTime() const { return m_Time; }
    Keystone::Entity* GetFollowed() const { return m_Followed; }

private:
    float m_Time = 1.0f;
    Keystone::Vector3 m_Speed;
    Keystone::String m_Particle;
    Keystone::Entity* m_Followed = nullptr; // counted
    Keystone::Vector3 m_Offset;
    bool m_Leaving = false;
};
