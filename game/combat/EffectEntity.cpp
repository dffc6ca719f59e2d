#include "game/combat/EffectEntity.h"

#include <atomic>

#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/flow/Game.h"

using namespace Keystone;

void EffectEntityTemplate::Declare(const char* key)
{
    EntityTemplate::Declare(key);
    Declarator d(this, key);
    d.Attr("LifeTime", &EffectEntityTemplate::m_LifeTime, 0.0f);
}

EffectEntity::~EffectEntity()
{
    if (m_Template != nullptr)
        PluginNode::ReleaseNode(m_Template);
}

void EffectEntity::Declare(const char* key)
{
    Entity::Declare(key);
    Declarator d(this, key);
    d.Attr("EffectActive", &EffectEntity::m_EffectActive, false);
    d.Attr("Test", &EffectEntity::m_Test, false, &EffectEntity::SetTestCB);
    d.Attr("StrongAttach", &EffectEntity::m_StrongAttach, false);
}

void EffectEntity::SetTestCB(const SValue& value, uint32_t)
{
    if (value.ToBool())
        Start();
}

void EffectEntity::SetTemplate(Resource* effectTemplate)
{
    if (effectTemplate == m_Template)
        return;
    if (effectTemplate != nullptr)
        effectTemplate->AddRef();
    if (m_Template != nullptr)
        PluginNode::ReleaseNode(m_Template);
    m_Template = effectTemplate;
    auto* info = dynamic_cast<EffectEntityTemplate*>(effectTemplate);
    m_LifeTime = info != nullptr ? info->GetLifeTime() : 0.0f;
    SetMaxLifeTime(m_MaxLifeTime);
}

void EffectEntity::SetMaxLifeTime(float seconds)
{
    m_MaxLifeTime = seconds;
    if (seconds > 0.0f && (m_LifeTime <= 0.0f || seconds < m_LifeTime))
        m_LifeTime = seconds;
    if (m_EffectActive && !m_Ending && m_LifeTime > 0.0f && (m_Remaining <= 0.0f || m_Remaining > m_LifeTime))
        m_Remaining = m_LifeTime;
}

void EffectEntity::Start()
{
    m_EffectActive = true;
    m_Ending = false;
    m_Remaining = m_LifeTime;
}

void EffectEntity::_Stop(float fade)
{
    if (IsDeleted())
        return;
    m_Ending = true;
    if (fade <= 0.0f)
    {
        _Finish();
        return;
    }
    m_Remaining = fade;
}

void EffectEntity::_Finish()
{
    m_EffectActive = false;
    m_Remaining = 0.0f;
    Delete(); // in a scene: its removal is queued
}

void EffectEntity::onUpdate()
{
    if (!m_EffectActive || m_Remaining <= 0.0f)
        return;
    m_Remaining -= Game::GetFrameSeconds();
    if (m_Remaining <= 0.0f)
        _Finish();
}

EffectEntity* SpawnEffect(Scriptable* effectTemplate, const char* name)
{
    auto* resource = dynamic_cast<Resource*>(effectTemplate);
    if (resource == nullptr)
        return nullptr;
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    if (scene == nullptr)
        return nullptr;
    PluginNode* prototype = Plugins::Get(EffectEntity::ClassKey);
    auto* effect = prototype != nullptr ? dynamic_cast<EffectEntity*>(prototype->Create()) : nullptr;
    if (effect == nullptr)
        return nullptr;
    static std::atomic<uint32_t> s_Counter{0};
    effect->SetName(Format("%s_%u", name != nullptr ? name : "Effect", s_Counter.fetch_add(1) + 1));
    effect->SetTemplate(resource);
    effect->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    scene->AddObject(effect); // the scene owns it from here
    return effect;
}
