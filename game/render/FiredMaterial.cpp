#include "game/render/FiredMaterial.h"

#include <algorithm>

#include "engine/render/MaterialSlots.h"

namespace Keystone
{

namespace
{

Scriptable* ObjectOf(const SValue& value)
{
    return value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
}

} // namespace

void FiredMaterial::Declare(const char* key)
{
    Material::Declare(key);
    Declarator d(this, key);
    d.Attr("IsWater", &FiredMaterial::m_IsWater, false);
}

bool FiredMaterial::IsWaterMaterial(const Material* material)
{
    const auto* fired = dynamic_cast<const FiredMaterial*>(material);
    return fired != nullptr && fired->IsWater();
}

void FiredMaterialInstance::Declare(const char* key)
{
    MaterialInstance::Declare(key);
    Declarator d(this, key);
    d.Attr("BloomFactor", &FiredMaterialInstance::m_BloomFactor, 1.0f);
    d.Attr("Factor", &FiredMaterialInstance::m_Factor, 0.0f);
    d.Attr("BlendMaterial", &FiredMaterialInstance::m_BlendMaterial, nullptr,
           &FiredMaterialInstance::SetBlendMaterialCB);
    d.Attr("Color", &FiredMaterialInstance::m_Color, Vector4{1.0f, 1.0f, 1.0f, 1.0f});
    d.Attr("RenderOccluded", &FiredMaterialInstance::m_RenderOccluded, false);
    d.Attr("RenderOccludedColor", &FiredMaterialInstance::m_RenderOccludedColor, Vector3{0.0f, 1.0f, 0.0f});
    d.Attr("ColorMaskColor", &FiredMaterialInstance::m_ColorMaskColor, Vector4{0.0f, 0.0f, 0.0f, 0.0f});
}

void FiredMaterialInstance::SetBlendMaterialCB(const SValue& value, uint32_t index)
{
    BindSlot(this, m_BlendMaterial, "BlendMaterial", value, index);
}

void FiredMaterialInstance::SetBlendMaterial(Scriptable* material)
{
    Set("BlendMaterial", SValue::FromObject(material));
}

MaterialInstance* FiredMaterialInstance::GetBlendMaterial() const
{
    return dynamic_cast<MaterialInstance*>(m_BlendMaterial);
}

Material* FiredMaterialInstance::GetBlendMaster() const
{
    MaterialInstance* blend = GetBlendMaterial();
    return blend != nullptr ? blend->GetMaterial() : nullptr;
}

FiredMaterialInstance* FiredMaterialInstance::ForObject(Scriptable* object, bool adopt)
{
    if (object == nullptr || Scriptable::FindAttribute(object, "Material") == nullptr)
        return nullptr;
    auto* current = dynamic_cast<FiredMaterialInstance*>(ObjectOf(object->Get("Material")));
    if (current != nullptr || !adopt)
        return current;
    // The object's resource carries the material its instances start from.
    auto* instance = dynamic_cast<ResourceInstance*>(object);
    Resource* master = instance != nullptr ? instance->GetMaster() : nullptr;
    if (master == nullptr || Scriptable::FindAttribute(master, "Material") == nullptr)
        return nullptr;
    Scriptable* material = ObjectOf(master->Get("Material"));
    if (dynamic_cast<FiredMaterialInstance*>(material) == nullptr &&
        dynamic_cast<FiredMaterial*>(material) == nullptr)
        return nullptr;
    object->Set("Material", SValue::FromObject(material));
    return dynamic_cast<FiredMaterialInstance*>(ObjectOf(object->Get("Material")));
}

bool FiredMaterialInstance::FadeModel(Scriptable* object, float alpha, bool keepLower)
{
    FiredMaterialInstance* material = ForObject(object, true);
    if (material == nullptr)
        return false;
    material->SetAlpha(keepLower ? std::min(material->GetAlpha(), alpha) : alpha);
    return true;
}

} // namespace Keystone
