/*
 * Stores assigned values in a material's object slots and resolves a slot back to its texture or
 * shader, giving null when there is none.
 */
#include "engine/render/MaterialSlots.h"

#include "engine/kernel/FastCast.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"

namespace Keystone
{

void BindSlot(ILoadable* owner, ILoadable** slot, const char* attribute, const SValue& value, uint32_t index)
{
    const Scriptable::Attribute* found = Scriptable::FindAttribute(owner, attribute);
    // A value that is not an object is passed as null, and an attribute that is not found gives
    // serial 0.
    ILoadable::_SetInstance(owner, slot, found != nullptr ? found->serial : 0, static_cast<int32_t>(index),
                            value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

BaseTexture* TextureOfSlot(ResourceInstance* slot)
{
    if (slot == nullptr)
        return nullptr;
    if (auto* texture = FastCast<BaseTexture>(slot))
        return texture;
    // Reached only when the slot is not itself a texture.
    return FastCast<BaseTexture>(slot->GetMaster());
}

BaseTexture* ReadyTextureOfSlot(ResourceInstance* slot)
{
    BaseTexture* texture = TextureOfSlot(slot);
    return texture != nullptr && texture->IsReady() ? texture : nullptr;
}

Shader* ShaderOfSlot(ShaderInstance* slot)
{
    return slot != nullptr ? slot->GetShader() : nullptr;
}

} // namespace Keystone
