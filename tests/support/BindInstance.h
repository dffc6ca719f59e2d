// The body of a test class's resource-attribute setter.
#pragma once

#include <cstdint>

#include "engine/kernel/Scriptable.h"
#include "engine/resources/Loadable.h"

namespace Keystone::Test
{

// Binds an instance of the assigned master (or a copy of an assigned instance) to the slot of
// the owner's attribute; anything else clears it.
template <class T>
void BindInstance(ILoadable* owner, T*& slot, const char* attributeName, const SValue& value, uint32_t index)
{
    const Scriptable::Attribute* attribute = Scriptable::FindAttribute(owner, attributeName);
    ILoadable::SetInstance(owner, slot, attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index),
                           value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

} // namespace Keystone::Test
