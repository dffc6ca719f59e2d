/*
 * Declares the shader, texture and constant attributes of a material and turns assigned values
 * into instances held in its slots. The shader setters share SetSlot, which looks up the
 * attribute's serial and hands it to SetInstance with the slot and index; the texture setter does
 * the same for one array element.
 */
#include "engine/render/ShaderMaterial.h"

#include "engine/render/Shader.h"

namespace Keystone
{

namespace
{

// Values of another type become null, so a number or text is not taken for an object pointer.
Scriptable* ObjectArgument(const SValue& value)
{
    return value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
}

} // namespace

void ShaderMaterial::Declare(const char* key)
{
    Material::Declare(key);
    Declarator d(this, key);
    d.Attr("VertexShader", &ShaderMaterial::m_VertexShader, nullptr, &ShaderMaterial::SetVertexShaderCB);
    d.Attr("GeometryShader", &ShaderMaterial::m_GeometryShader, nullptr, &ShaderMaterial::SetGeometryShaderCB);
    d.Attr("PixelShader", &ShaderMaterial::m_PixelShader, nullptr, &ShaderMaterial::SetPixelShaderCB);
    d.Attr("Textures", &ShaderMaterial::m_Textures, nullptr, &ShaderMaterial::SetTexturesCB);
    d.Attr("Constants", &ShaderMaterial::m_Constants, Vector4{});
}

// The attribute text must match a name given in Declare; otherwise the lookup fails and serial 0
// is passed on.
void ShaderMaterial::SetSlot(ShaderInstance*& slot, const char* attribute, const SValue& value, uint32_t index)
{
    const Attribute* found = Scriptable::FindAttribute(this, attribute);
    SetInstance(this, slot, found != nullptr ? found->serial : 0, static_cast<int32_t>(index),
                ObjectArgument(value));
}

void ShaderMaterial::SetVertexShaderCB(const SValue& value, uint32_t index)
{
    SetSlot(m_VertexShader, "VertexShader", value, index);
}

void ShaderMaterial::SetGeometryShaderCB(const SValue& value, uint32_t index)
{
    SetSlot(m_GeometryShader, "GeometryShader", value, index);
}

void ShaderMaterial::SetPixelShaderCB(const SValue& value, uint32_t index)
{
    SetSlot(m_PixelShader, "PixelShader", value, index);
}

void ShaderMaterial::SetTexturesCB(const SValue& value, uint32_t index)
{
    // Indices 8 and above would write past m_Textures; being unsigned, the index needs no lower
    // check.
    if (index >= static_cast<uint32_t>(kMaxTextures))
        return;
    const Attribute* found = Scriptable::FindAttribute(this, "Textures");
    SetInstance(this, m_Textures[index], found != nullptr ? found->serial : 0, static_cast<int32_t>(index),
                ObjectArgument(value));
}

} // namespace Keystone
