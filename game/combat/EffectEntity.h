// Scene effects: an EffectEntity is an effect standing in the scene (an impact, a splash, an
// aura carried by a character), made from an effect template resource by SpawnEffect. It
// lives for its template's lifetime (cut to its maximum lifetime when one is set), can be
// stopped with a fade, and removes itself from the scene when its time is up.
//
// What stands so far is the life of an effect: particles and sounds join it later.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/scene/Entity.h"
#include "engine/scene/EntityTemplate.h"

// An effect template: "LifeTime" seconds (0 or less: until stopped).
class EffectEntityTemplate : public Keystone::EntityTemplate
{
    KS_PLUGIN_CLASS(EffectEntityTemplate, Keystone::ClassKeys::EffectEntityTemplate)
    KS_PROTOTYPE(EffectEntityTemplate)

public:
    const char* GetDescription() const override { return "EffectEntityTemplate"; }
    const char* GetInstanceClassKey() const override { return "EffectEntityTemplateInstance"; }
    void Declare(const char* key) override;
    float GetLifeTime() const { return m_LifeTime; }

private:
    float m_LifeTime = 0.0f;
};

class EffectEntityTemplateInstance : public Keystone::EntityTemplateInstance
{
    KS_PLUGIN_CLASS(EffectEntityTemplateInstance, Keystone::ClassKeys::EffectEntityTemplateInstance)
    KS_PROTOTYPE(EffectEntityTemplateInstance)

public:
    const char* GetDescription() const override { return "EffectEntityTemplateInstance"; }
};

class EffectEntity : public Keystone::Entity
{
    KS_PLUGIN_CLASS(EffectEntity, Keystone::ClassKeys::EffectEntity)
    KS_PROTOTYPE(EffectEntity)

public:
    ~EffectEntity() override;
    const char* GetDescription() const override { return "EffectEntity"; }
    void Declare(const char* key) override;
    void onUpdate() override;

    // The template (a counted reference) and the lifetime it gives.
    void SetTemplate(Keystone::Resource* effectTemplate);
    Keystone::Resource* GetTemplate() const { return m_Template; }
    // Starts (or restarts) the effect: its whole lifetime ahead.
    void Start();
    // Ends the effect over the fade time (0: at once).
    void _Stop(float fade);
    bool IsEnding() const { return m_Ending; }
    bool IsEffectActive() const { return m_EffectActive; }

    // A positive maximum below the lifetime (or with an unlimited one) cuts it.
    void SetMaxLifeTime(float seconds);
    float GetMaxLifeTime() const { return m_MaxLifeTime; }
    float GetLifeTime() const { return m_LifeTime; }
    // Seconds left; 0 or less while unlimited.
    float GetRemainingLifeTime() const { return m_Remaining; }
    bool IsStrongAttach() const { return m_StrongAttach; }
    float GetAlpha() const { return m_Alpha; }
    void SetAlpha(float alpha) { m_Alpha = alpha; }

    void SetTestCB(const Keystone::SValue& value, uint32_t index);

private:
    void _Finish();

    Keystone::Resource* m_Template = nullptr;
    bool m_EffectActive = false;
    bool m_Test = false;
    bool m_StrongAttach = false;
    bool m_Ending = false;
    float m_LifeTime = 0.0f;
    float m_MaxLifeTime = 0.0f;
    float m_Remaining = 0.0f;
    float m_Alpha = 1.0f;
};

// A new effect entity from an effect template (a master resource), queued into the current
// scene under a unique name made from the given one; null without a template or a scene.
EffectEntity* SpawnEffect(Keystone::Scriptable* effectTemplate, const char* name);
