#include "game/render/FiredMaterial.h"

#include <algorithm>

#include "engine/render/Light.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "game/map/Map.h"

namespace Keystone
{

namespace
{

Scriptable* ObjectOf(const SValue& value)
{
    return value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
}

constexpr uint64_t Bit(uint32_t bit)
{
    return uint64_t{1} << bit;
}

const char* const kVertexFeatureNames[] = {
    "LIGHT0_DIRECTIONAL", "NO_LIGHTING", "NORMAL_MAP", "IS_WATER",    "REFRACTION_MAP", "ENVIRONMENT_MAP",
    "SHADOWMAP",          "SKYDOME",     "OCCLUDED",   "NORMAL_WAVE", "DECAL",          "DECAL_MODEL",
    "SKIN_1BONE",         nullptr};
const char* const kPixelFeatureNames[] = {"LIGHT0_DIRECTIONAL",
                                          "NO_LIGHTING",
                                          "NORMAL_MAP",
                                          "ENVIRONMENT_MAP",
                                          "ENV_CUBE",
                                          "REFLECTION_MAP",
                                          "ALPHA_TEST",
                                          "FOG",
                                          "VERTICAL_FOG",
                                          "IS_WATER",
                                          "REFRACTION_MAP",
                                          "SHADOWMAP",
                                          "SHADOW_SPLITS",
                                          "VANISH",
                                          "SKYDOME",
                                          "OCCLUDED",
                                          "DUAL_ALBEDO",
                                          "DUAL_NORMAL",
                                          "BLOOM",
                                          "NORMALMAP_COMPRESSION",
                                          "DECAL",
                                          "DECAL_MODEL",
                                          "MATERIAL_MAP",
                                          "ADDITIVE",
                                          "COLOR_MASK",
                                          nullptr};

// Only the water draws with these shaders (other parts draw as the base material does), so a
// missing one is told from the water draw.
const ShaderPairNames kShaders{FiredMaterial::kVertexShaderName, FiredMaterial::kPixelShaderName,
                               kVertexFeatureNames, kPixelFeatureNames, "Keystone::FiredMaterial::Render(1)"};

void SetConstant(Renderer* renderer, int32_t stage, int32_t reg, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    renderer->SetShaderConstantsF(stage, reg, v, 1);
}

} // namespace

FiredMaterial::FiredMaterial() : ShaderPairMaterial(kShaders) {}

void FiredMaterial::Declare(const char* key)
{
    Material::Declare(key);
    Declarator d(this, key);
    d.Attr("Lighting", &FiredMaterial::m_Lighting, true);
    d.Attr("Fog", &FiredMaterial::m_Fog, true);
    d.Attr("IsWater", &FiredMaterial::m_IsWater, false);
    d.Attr("TwoSided", &FiredMaterial::m_TwoSided, false);
    d.Attr("Diffuse", &FiredMaterial::m_Diffuse, Vector4{1.0f, 1.0f, 1.0f, 1.0f});
    d.Attr("Ambient", &FiredMaterial::m_Ambient, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("Scatter", &FiredMaterial::m_Scatter, 0.0f);
    d.Attr("Emissive", &FiredMaterial::m_Emissive, Vector3{0.0f, 0.0f, 0.0f});
    d.Attr("HemiSphereFactor", &FiredMaterial::m_HemiSphereFactor, 1.0f);
    d.Attr("DepthWrite", &FiredMaterial::m_DepthWrite, true);
}

const char* const* FiredMaterial::GetVertexFeatureNames()
{
    return kVertexFeatureNames;
}

const char* const* FiredMaterial::GetPixelFeatureNames()
{
    return kPixelFeatureNames;
}

void FiredMaterial::Render(MaterialInstance* instance, IRenderable* renderable, int32_t part)
{
    if (m_IsWater)
        _RenderWater(instance, renderable, part);
    else
        Material::Render(instance, renderable, part);
}

void FiredMaterial::_UploadSun(IRenderable* renderable)
{
    Renderer* renderer = Renderer::Get();
    LightManager* lights = LightManager::Get();
    const Vector3 ambient = lights != nullptr ? lights->GetAmbient() : Vector3{1.0f, 1.0f, 1.0f};
    SetConstant(renderer, kStagePixel, kPixelAmbientLight, ambient.x, ambient.y, ambient.z, 0.0f);
    if (lights == nullptr || renderable == nullptr)
        return;
    lights->SelectLights(renderable);
    for (std::size_t i = 0; i < lights->GetSelectedCount(); ++i)
    {
        const LightData* light = lights->GetSelected(i);
        if (light == nullptr || light->type != LIGHT_DIRECTIONAL)
            continue;
        const float direction[4] = {light->direction[0], light->direction[1], light->direction[2],
                                    light->spotCos};
        renderer->SetShaderConstantsF(kStageVertex, kVertexSunDirection, direction, 1);
        renderer->SetShaderConstantsF(kStagePixel, kPixelSunDirection, direction, 1);
        SetConstant(renderer, kStagePixel, kPixelSunColor, light->colour[0], light->colour[1],
                    light->colour[2], 0.0f);
        m_VertexFeatures |= Bit(kVertexLight0Directional);
        m_PixelFeatures |= Bit(kPixelLight0Directional);
        return;
    }
}

void FiredMaterial::_RenderWater(MaterialInstance* instance, IRenderable* renderable, int32_t part)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || renderable == nullptr || !isReady())
        return;
    m_VertexFeatures = Bit(kVertexIsWater);
    m_PixelFeatures = Bit(kPixelIsWater);

    // The instance's tint and fade; none: untinted and opaque.
    Vector4 tint{1.0f, 1.0f, 1.0f, 1.0f};
    float alpha = 1.0f;
    if (auto* fired = dynamic_cast<FiredMaterialInstance*>(instance))
        tint = fired->GetColor();
    if (instance != nullptr)
        alpha = instance->GetAlpha();
    const Vector4 diffuse{m_Diffuse.x * tint.x, m_Diffuse.y * tint.y, m_Diffuse.z * tint.z,
                          m_Diffuse.w * tint.w * alpha};
    renderer->SetShaderConstantsF(kStagePixel, kPixelDiffuse, &diffuse.x, 1);
    SetConstant(renderer, kStagePixel, kPixelAmbient, m_Ambient.x, m_Ambient.y, m_Ambient.z, m_Scatter);
    SetConstant(renderer, kStagePixel, kPixelEmissive, m_Emissive.x * tint.x, m_Emissive.y * tint.y,
                m_Emissive.z * tint.z, 0.0f);

    // The map places the surface and colours the hemisphere; without one both are zero.
    Vector3 sky{0.0f, 0.0f, 0.0f};
    Vector3 ground{0.0f, 0.0f, 0.0f};
    if (const Map* map = Map::GetCurrentMap())
    {
        const Vector2& size = map->GetTerrainSize();
        SetConstant(renderer, kStageVertex, kVertexWater, map->GetWaterLevel(), size.x, size.y, 0.0f);
        map->Get("HemiSphereSky").ToVector3(sky);
        map->Get("HemiSphereGround").ToVector3(ground);
        sky = sky * m_HemiSphereFactor;
        ground = ground * m_HemiSphereFactor;
    }
    SetConstant(renderer, kStagePixel, kPixelHemisphereGround, ground.x, ground.y, ground.z, alpha);
    SetConstant(renderer, kStagePixel, kPixelHemisphereSky, sky.x, sky.y, sky.z, 0.0f);

    const bool colourPass = renderer->GetState().colorWrite == 1;
    if (m_Lighting && colourPass)
        _UploadSun(renderable);
    else
    {
        m_VertexFeatures |= Bit(kVertexNoLighting);
        m_PixelFeatures |= Bit(kPixelNoLighting);
    }
    if (m_Fog && colourPass)
    {
        if (renderer->IsFogEnabled())
            m_PixelFeatures |= Bit(kPixelFog);
        if (renderer->IsVerticalFogEnabled())
            m_PixelFeatures |= Bit(kPixelVerticalFog);
    }

    renderer->SetAlphaFunc(CMP_ALWAYS);
    renderer->SetBlendMode(diffuse.w < 1.0f ? kBlendBlend : kBlendReplace);
    renderer->SetDepthFunc(CMP_LESSEQUAL);
    renderer->SetDepthWrite(m_DepthWrite && diffuse.w >= 1.0f);
    renderer->SetCullMode(m_TwoSided ? 1 : 2);
    _BindAndDraw(renderable, part);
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
