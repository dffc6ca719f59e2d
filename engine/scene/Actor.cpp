/*
 * Publishes the "Resource" array as an attribute and routes writes to its elements through a
 * callback, which checks index and kind before Entity's SetResource takes over.
 */
#include "engine/scene/Actor.h"

#include "engine/kernel/Log.h"

namespace Keystone
{

void Actor::Declare(const char* key)
{
    Entity::Declare(key);
    Declarator d(this, key);
    d.Group("Resources");
    d.Attr("Resource", &Actor::m_Resource, nullptr, &Actor::SetResourceCB);
}

void Actor::SetResourceCB(const SValue& value, uint32_t index)
{
    if (index >= kResourceCount)
        return;
    auto* object = value.GetType() == VT_OBJECT ? dynamic_cast<PluginNode*>(value.AsObject()) : nullptr;
    // A failed cast and a null object both leave `object` null, so the value's own pointer is
    // tested to refuse only the former.
    if (value.GetType() == VT_OBJECT && value.AsObject() != nullptr &&
        (object == nullptr || (object->GetKindFlags() & (KIND_ATTACHABLE | KIND_INSTANCE)) == 0))
    {
        KS_LOG(ERROR, Keystone::Actor::SetResourceCB, 20,
               "Trying to set a non EntityResource to an Entity (%s)", GetName().c_str());
        return;
    }
    const Attribute* attribute = Scriptable::FindAttribute(this, "Resource");
    SetResource(m_Resource[index], object, attribute != nullptr ? attribute->serial : 0,
                static_cast<int32_t>(index));
}

} // namespace Keystone
