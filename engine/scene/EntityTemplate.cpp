#include "engine/scene/EntityTemplate.h"

#include <string>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/scene/Entity.h"

namespace Keystone
{

namespace
{

// Templates being applied on this thread (a template may hold instances of templates).
thread_local int32_t t_ApplyDepth = 0;

// Binds an instance of the value (a master or an instance) into the owner's element.
void BindResource(ILoadable* owner, ResourceInstance*& slot, const char* attribute, uint32_t index,
                  const SValue& value)
{
    const Scriptable::Attribute* descriptor = Scriptable::FindAttribute(owner, attribute);
    ILoadable::SetInstance(owner, slot, descriptor != nullptr ? descriptor->serial : 0,
                           static_cast<int32_t>(index),
                           value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

} // namespace

// =======================================================================================
// EntityTemplate and ActorTemplate

void EntityTemplate::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr(VT_ENUM, "ActivationType", &EntityTemplate::m_ActivationType, 0);
    d.Attr("UnloadTime", &EntityTemplate::m_UnloadTime, 2.0f);
    d.Attr("BoundingBox", &EntityTemplate::m_BoundingBox, Vector3{1.0f, 1.0f, 1.0f});
    d.Group("Events");
    d.Attr("OnUpdate", &EntityTemplate::m_OnUpdate, nullptr, &EntityTemplate::SetOnUpdateCB);
}

void EntityTemplate::SetOnUpdateCB(const SValue& value, uint32_t index)
{
    BindResource(this, m_OnUpdate, "OnUpdate", index, value);
}

void ActorTemplate::Declare(const char* key)
{
    EntityTemplate::Declare(key);
    Declarator d(this, key);
    d.Group("Resources");
    d.Attr("Resource", &ActorTemplate::m_Resource, nullptr, &ActorTemplate::SetResourceCB);
}

void ActorTemplate::SetResourceCB(const SValue& value, uint32_t index)
{
    if (index >= kResourceCount)
        return;
    BindResource(this, m_Resource[index], "Resource", index, value);
}

// =======================================================================================
// Template application

void EntityTemplateInstance::onAttach(PluginNode* entity)
{
    Resource* master = GetMaster();
    if (entity == nullptr || master == nullptr)
        return;
    if (t_ApplyDepth >= kMaxNesting)
    {
        KS_LOG(ERROR, Keystone::EntityTemplateInstance::onAttach, 60, "Templates nested too deep in %s",
               entity->GetName().c_str());
        return;
    }
    ++t_ApplyDepth;
    for (const Attribute* attribute : Scriptable::GetAttributeTable(master->ObjectClassIndex()))
    {
        // Per-object script variables are never shared between a template and its entities.
        if (attribute->IsGroupHeading() || attribute->name == "Name" || attribute->name == "TypeName" ||
            attribute->name == "Locals")
            continue;
        const Attribute* target = Scriptable::FindAttribute(entity, attribute->name.c_str());
        if (target == nullptr || target->IsGroupHeading())
            continue;
        for (uint32_t j = 0; j < attribute->count && j < target->count; ++j)
        {
            const SValue value = attribute->GetValue(master, j);
            if (attribute->type == VT_OBJECT)
            {
                if (value.GetType() != VT_OBJECT || value.AsObject() == nullptr)
                    continue;
                // The element that holds this very instance is not overwritten while the
                // instance applies itself.
                if (target->type == VT_OBJECT && target->GetValue(entity, j).AsObject() == this)
                    continue;
            }
            // The entity's setter binds its own copy of an instance value.
            target->Write(value, entity, j);
        }
    }
    --t_ApplyDepth;
    auto* host = dynamic_cast<IAttachHost*>(entity);
    if (host != nullptr && host->IsInScene())
        SetActive(true);
}

// =======================================================================================
// EntityTemplateManager

void EntityTemplateManager::onCreate()
{
    CreatePlugin<EntityTemplate>(this);
    CreatePlugin<EntityTemplateInstance>(this);
}

} // namespace Keystone
