// Entity templates: resources that collect entity settings and resources. Attaching a
// template's instance to an entity copies the template's attributes onto the entity (those the
// entity also has, "Name" and "TypeName" aside): an actor template in an actor's "Resource"
// array gives the actor instances of the template's resources, its activation type, unload
// time, box and "OnUpdate". Later changes of the template do not reach entities already made.
//
// Templates are defined in "resources/<section>.xml" of the EntityTemplateManager (section
// "EntityTemplate").
#pragma once

#include <cstdint>

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Math.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class EntityTemplate : public EntityResource
{
    KS_PLUGIN_CLASS(EntityTemplate, "EntityTemplate")
    KS_PROTOTYPE(EntityTemplate)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "EntityTemplate"; }
    void Declare(const char* key) override;
    const char* GetInstanceClassKey() const override { return "EntityTemplateInstance"; }

    void SetOnUpdateCB(const SValue& value, uint32_t index);

protected:
    int32_t m_ActivationType = 0;
    float m_UnloadTime = 2.0f;
    Vector3 m_BoundingBox[2];
    ResourceInstance* m_OnUpdate = nullptr;
};

class ActorTemplate : public EntityTemplate
{
    KS_PLUGIN_CLASS(ActorTemplate, "ActorTemplate")
    KS_PROTOTYPE(ActorTemplate)

public:
    static constexpr uint32_t kResourceCount = 8;

    const char* GetDescription() const override { return "ActorTemplate"; }
    void Declare(const char* key) override;
    const char* GetInstanceClassKey() const override { return "ActorTemplateInstance"; }

    void SetResourceCB(const SValue& value, uint32_t index);
    ResourceInstance* GetResource(uint32_t index) const
    {
        return index < kResourceCount ? m_Resource[index] : nullptr;
    }

protected:
    ResourceInstance* m_Resource[kResourceCount] = {};
};

class EntityTemplateInstance : public EntityResourceInstance
{
    KS_PLUGIN_CLASS(EntityTemplateInstance, "EntityTemplateInstance")
    KS_PROTOTYPE(EntityTemplateInstance)

public:
    // Templates applied inside the application of a template, at most (a template that holds
    // itself would otherwise never end).
    static constexpr int32_t kMaxNesting = 8;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "EntityTemplateInstance"; }
    // Applies the template to the entity.
    void onAttach(PluginNode* entity) override;
    // A template's effects stay on the entity when its instance leaves.
    void onDetach(PluginNode* entity) override {}
};

class ActorTemplateInstance : public EntityTemplateInstance
{
    KS_PLUGIN_CLASS(ActorTemplateInstance, "ActorTemplateInstance")
    KS_PROTOTYPE(ActorTemplateInstance)

public:
    const char* GetDescription() const override { return "ActorTemplateInstance"; }
};

class EntityTemplateManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(EntityTemplateManager, "EntityTemplateManager")

public:
    // The process-wide template manager; null while none exists.
    static EntityTemplateManager* Get() { return CurrentInstance<EntityTemplateManager>::Get(); }

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "EntityTemplateManager"; }
    const char* GetSectionName() const override { return "EntityTemplate"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override;

private:
    CurrentInstance<EntityTemplateManager> m_Current{this};
};

} // namespace Keystone
