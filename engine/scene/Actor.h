// Keystone::Actor: the plain entity that carries up to four resources in its "Resource"
// array: meshes, bodies and sounds placed in scene files, and actor templates.
#pragma once

#include "engine/scene/Entity.h"

namespace Keystone
{

class Actor : public Entity
{
    KS_PLUGIN_CLASS(Actor, "Actor")
    KS_PROTOTYPE(Actor)

public:
    static constexpr uint32_t kResourceCount = 4;

    const char* GetDescription() const override { return "Actor"; }
    void Declare(const char* key) override;

    // A master (a fresh instance), an instance (a copy) or null into element index; anything
    // else is refused.
    void SetResourceCB(const SValue& value, uint32_t index);
    // The resource shown in "Resource" element index, or null. Virtual: a subclass that shows
    // its own "Resource" slots answers from those, also to callers holding a plain Actor.
    virtual ResourceInstance* GetResource(uint32_t index) const
    {
        return index < kResourceCount ? m_Resource[index] : nullptr;
    }

protected:
    ResourceInstance* m_Resource[kResourceCount] = {};
};

} // namespace Keystone
