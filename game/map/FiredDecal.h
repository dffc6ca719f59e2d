// FiredDecal: a short-lived mark on the surface of one object (blood on a creature, a scorch on
// a crate). When it joins the scene it picks its target (the one its creator named, else the
// nearest map actor or character within its radius), then ages, fades in over half a second
// and out over its last second, follows a moving target when asked and leaves the scene when
// its life ends or its target goes away.
//
// CreateFiredDecal and SpawnScriptedEffect make a decal or an effect from their prototypes,
// name it, run a short Lua text on it and queue it into the current scene.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/scene/Entity.h"

class EffectEntity;

class FiredDecal : public Keystone::Entity
{
    KS_PLUGIN_CLASS(FiredDecal, Keystone::ClassKeys::FiredDecal)
    KS_PROTOTYPE(FiredDecal)

public:
    ~FiredDecal() override;
    const char* GetDescription() const override { return "FiredDecal"; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void onUpdate() override;

    void SetMaterialCB(const Keystone::SValue& value, uint32_t index);
    void SetMaterial(Keystone::Scriptable* material);
    // The entity the creator wants it on (null: the nearest candidate when it joins).
    void SetTarget(Keystone::Entity* target);
    // Chooses the target (see the class comment).
    void Generate();

    // Seconds left and the whole life (for the fades).
    void SetTimes(float lifeLeft, float lifeTime)
    {
        m_LifeLeft = lifeLeft;
        m_LifeTime = lifeTime;
    }
    void SetFollow(bool follow) { m_Follow = follow; }
    float GetLifeLeft() const { return m_LifeLeft; }
    float GetLifeTime() const { return m_LifeTime; }
    float GetRadius() const { return m_Radius; }
    Keystone::Entity* GetTarget() const { return m_Target; }
    Keystone::ResourceInstance* GetMaterial() const { return m_Material; }
    // The decal's own fade: in over the first half second, out over the last second.
    float GetFade() const;

private:
    void _ReleaseTarget();
    void _Leave();

    float m_Radius = 1.0f;
    Keystone::ResourceInstance* m_Material = nullptr;
    Keystone::Entity* m_ChosenTarget = nullptr; // counted
    Keystone::Entity* m_Target = nullptr;       // counted
    float m_LifeLeft = 5.0f;
    float m_LifeTime = 5.0f;
    bool m_Follow = false;
    Keystone::Vector3 m_LocalPosition;
    bool m_Leaving = false;
};

// A new decal from its prototype named `name`, the Lua text run on it (none when empty), queued
// into the current scene; null without a prototype or a scene.
FiredDecal* CreateFiredDecal(const char* name, const char* luaText);
// A decal made at run time ("ZTemp/_decal/<ms>_<random>", never saved) of the material; null
// when the decal prototype is missing.
FiredDecal* CreateTempDecal(Keystone::Scriptable* material);
// The same for an effect entity.
EffectEntity* SpawnScriptedEffect(const char* name, const char* luaText);
