// The object slots of materials: how a material's object attribute (a texture, a shader, an
// overlay material) stores what a script or a definition assigns, and what a draw reads back
// from it. Every material, the engine's and the game's, binds and reads its slots through these,
// so that a slot behaves the same whichever material holds it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/resources/Loadable.h"

namespace Keystone
{

class BaseTexture;
class ResourceInstance;
class Shader;
class ShaderInstance;

// Binds the value (an object, or nothing) into the owner's slot through the owner's attribute of
// that name, as an assignment by attribute does: a master becomes an instance the owner holds, an
// instance is taken as it is, anything else empties the slot. The owner must declare the
// attribute; index is the element of an array attribute (0 otherwise).
void BindSlot(ILoadable* owner, ILoadable** slot, const char* attribute, const SValue& value, uint32_t index);
template <class T>
void BindSlot(ILoadable* owner, T*& slot, const char* attribute, const SValue& value, uint32_t index)
{
    static_assert(std::is_base_of_v<ILoadable, T>, "a slot holds a loadable");
    BindSlot(owner, reinterpret_cast<ILoadable**>(&slot), attribute, value, index);
}

// The texture a slot holds (the slot itself when it is a texture, else its master), or null.
BaseTexture* TextureOfSlot(ResourceInstance* slot);
// The slot's texture when it is uploaded and ready to sample, else null.
BaseTexture* ReadyTextureOfSlot(ResourceInstance* slot);
// The shader of a shader slot, or null for an empty slot.
Shader* ShaderOfSlot(ShaderInstance* slot);

} // namespace Keystone
