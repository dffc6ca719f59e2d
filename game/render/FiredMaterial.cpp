/*
 * Draws meshes with one configurable material, whose look is chosen by turning shader features on
 * and off as bits in a vertex mask and a pixel mask. Render runs _SetupPass for constants,
 * textures and pipeline state, collects the two masks, binds the matching shader pair and draws
 * the part. The masks are members shared by the helpers: _LayerFeatures clears them, so it has to
 * run before the helpers that add bits, and binding comes after all of them. Textures go through a
 * cache in m_Resolved that slot changes mark stale. Precompile builds similar masks ahead of
 * drawing, and the instance class holds the values that differ per object.
 */
#include "game/render/FiredMaterial.h"

#include "engine/kernel/CreatePlugin.h"

#include <algorithm>

#include "engine/kernel/FastCast.h"
#include "engine/render/Light.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/ResourceGeneration.h"
#include "game/flow/Config.h"
#include "game/map/Map.h"
#include "game/render/GameMaterialSupport.h"
#include "game/render/HeightmapMaterial.h"
#include "game/render/MaterialVariantSet.h"

namespace Keystone
{

namespace
{

// Gives null for a value of another type, so callers can pass the result straight to FastCast and
// test once.
Scriptable* ObjectOf(const SValue& value)
{
    return value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
}

// Handed on beside m_VertexFeatures without a count, so the closing null marks the end and
// position is what ties a name to its bit. Adding or moving a name means keeping the feature
// constants in step.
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

const ShaderPairNames kShaders{FiredMaterial::kVertexShaderName, FiredMaterial::kPixelShaderName,
                               kVertexFeatureNames, kPixelFeatureNames, "Keystone::FiredMaterial::isReady(1)"};

using GameMaterial::Bit;
using GameMaterial::GfxQuality;
using GameMaterial::SetConstant;

// Without caps the model counts as 0, which fails the tests made on it here: no normal mapping
// (needs above 2) and no shadow maps (needs at least 2).
uint8_t ShaderModel(Renderer* renderer)
{
    return renderer->GetCaps() != nullptr ? renderer->GetCaps()->GetEffectiveShaderModel() : 0;
}

// A stencil operation read back from the pipeline state; one never set there is keep.
int32_t FiredStandingStencilOp(int32_t op)
{
    // The range test relies on the stencil operation constants lying in one run from
    // STENCILOP_KEEP to STENCILOP_DECR.
    return op >= STENCILOP_KEEP && op <= STENCILOP_DECR ? op : STENCILOP_KEEP;
}

} // namespace

FiredMaterial::FiredMaterial() : ShaderPairMaterial(kShaders) {}

void FiredMaterial::Declare(const char* key)
{
    // The base attributes are declared first, then this class adds its own under the same key. The
    // defaults below are what a definition gets for an attribute it leaves out.
    Material::Declare(key);
    Declarator d(this, key);
    d.Group("Properties");
    d.Attr("Lighting", &FiredMaterial::m_Lighting, true);
    d.Attr("Fog", &FiredMaterial::m_Fog, true);
    d.Attr("IsWater", &FiredMaterial::m_IsWater, false);
    d.Attr("IsSky", &FiredMaterial::m_IsSky, false);
    d.Attr("TwoSided", &FiredMaterial::m_TwoSided, false);
    // With this set, Render first draws the part with the map's terrain material and then draws
    // this material on top, in the colour pass and for draws that have an instance.
    d.Attr("TerrainBlend", &FiredMaterial::m_TerrainBlend, false);
    // Widens the pixel variants that _PrecompileStage queues. While drawing, the decal bits follow
    // the instance's decal radius, not this flag.
    d.Attr("Decals", &FiredMaterial::m_Decals, false);
    // Like Decals, this is a hint for _PrecompileStage. Render picks the VANISH bit from the
    // instance's alpha and AlphaBlend without looking here.
    d.Attr("Vanish", &FiredMaterial::m_Vanish, false);
    d.Group("Fixed Colors");
    d.Attr("FixedDiffuse", &FiredMaterial::m_FixedDiffuse, Vector4{1.0f, 1.0f, 1.0f, 1.0f});
    d.Attr("FixedSpecular", &FiredMaterial::m_FixedSpecular, Vector4{0.5f, 0.5f, 0.5f, 64.0f});
    d.Attr("FixedAmbient", &FiredMaterial::m_FixedAmbient, Vector3{1.0f, 1.0f, 1.0f});
    d.Group("Colors");
    d.Attr("Diffuse", &FiredMaterial::m_Diffuse, Vector4{1.0f, 1.0f, 1.0f, 1.0f});
    // The fourth component goes into the last float of the specular register, except in the bloom
    // layer, where _SetupPass puts the instance's bloom factor in that place.
    d.Attr("Specular", &FiredMaterial::m_Specular, Vector4{1.0f, 1.0f, 1.0f, 64.0f});
    d.Attr("Ambient", &FiredMaterial::m_Ambient, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("Scatter", &FiredMaterial::m_Scatter, 0.0f);
    d.Attr("Ambient2", &FiredMaterial::m_Ambient2, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("Ambient2_Pad", &FiredMaterial::m_Ambient2Pad, 0.0f);
    d.Attr("Emissive", &FiredMaterial::m_Emissive, Vector3{0.0f, 0.0f, 0.0f});
    d.Group("Misc");
    d.Attr("BumpFactor", &FiredMaterial::m_BumpFactor, 1.0f);
    d.Attr("ParallaxFactor", &FiredMaterial::m_ParallaxFactor, 0.0f);
    d.Attr("ReflectionFactor", &FiredMaterial::m_ReflectionFactor, 1.0f);
    d.Attr("HemiSphereFactor", &FiredMaterial::m_HemiSphereFactor, 1.0f);
    d.Group("Rim");
    d.Attr("RimPower", &FiredMaterial::m_RimPower, 1.0f);
    d.Attr("RimColor", &FiredMaterial::m_RimColor, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("RimOffset", &FiredMaterial::m_RimOffset, 0.0f);
    d.Group("Movement");
    // The name as definitions spell it.
    d.Attr("NormalDislacement", &FiredMaterial::m_NormalDisplacement, false);
    d.Attr("WaveFactor", &FiredMaterial::m_WaveFactor, 0.0f);
    d.Attr("WaveOffset", &FiredMaterial::m_WaveOffset, 0.0f);
    d.Attr("WaveFreq", &FiredMaterial::m_WaveFreq, 1.0f);
    d.Group("Scroll");
    d.Attr("UVScale0", &FiredMaterial::m_UVScale0, Vector2{1.0f, 1.0f});
    d.Attr("UVSpeed0", &FiredMaterial::m_UVSpeed0, Vector2{0.0f, 0.0f});
    d.Attr("UVScale1", &FiredMaterial::m_UVScale1, Vector2{1.0f, 1.0f});
    d.Attr("UVSpeed1", &FiredMaterial::m_UVSpeed1, Vector2{0.0f, 0.0f});
    d.Group("Textures");
    d.Attr("DualAlbedo", &FiredMaterial::m_DualAlbedo, false);
    d.Attr("DualNormal", &FiredMaterial::m_DualNormal, false);
// Each slot name is used four ways: as the attribute's text, the m_ member, the Set...CB callback
// and, further down, that callback's body. An entry in the slot list therefore has to match the
// member's spelling exactly.
#define KS_FIRED_TEXTURE_ATTR(name) d.Attr(#name, &FiredMaterial::m_##name, nullptr, &FiredMaterial::Set##name##CB);
    KS_FIRED_TEXTURE_SLOTS(KS_FIRED_TEXTURE_ATTR)
#undef KS_FIRED_TEXTURE_ATTR
    d.Attr("RefractionMap", &FiredMaterial::m_RefractionMap, false);
    d.Group("Raster");
    d.Attr("AlphaTest", &FiredMaterial::m_AlphaTest, false);
    // 0 does not blend by alpha, 1 blends in the colour pass, and 2 blends there when the
    // instance's alpha is below 1. With 0, an alpha below 1 turns on the VANISH feature instead,
    // water excepted.
    d.Attr(VT_ENUM, "AlphaBlend", &FiredMaterial::m_AlphaBlend, 0);
    d.Attr("Additive", &FiredMaterial::m_Additive, false);
    d.Attr("DepthWrite", &FiredMaterial::m_DepthWrite, true);
}

// Makes one attribute callback per texture slot. Clearing m_Resolved.valid is needed because the
// cache key does not include the slots themselves: without it _Textures could go on returning the
// texture bound before.
#define KS_FIRED_TEXTURE_CB(name)                                                                            \
    void FiredMaterial::Set##name##CB(const SValue& value, uint32_t index)                                   \
    {                                                                                                        \
        BindSlot(this, m_##name, #name, value, index);                                                       \
        m_Resolved.valid = false;                                                                            \
    }
KS_FIRED_TEXTURE_SLOTS(KS_FIRED_TEXTURE_CB)
#undef KS_FIRED_TEXTURE_CB

const char* const* FiredMaterial::GetVertexFeatureNames()
{
    return kVertexFeatureNames;
}

const char* const* FiredMaterial::GetPixelFeatureNames()
{
    return kPixelFeatureNames;
}

// The low byte of the state's vertex type, or 0 without a renderer. The callers compare it with
// kSkinnedVertexType to decide on the SKIN_1BONE bit.
uint32_t FiredMaterial::_VertexType() const
{
    const Renderer* renderer = Renderer::Get();
    return renderer != nullptr ? renderer->GetState().vertexType & 0xFFu : 0u;
}

// Overwrites the material's own Lighting, Diffuse and Specular, so values a definition gives a sky
// for these do not last. With m_Lighting off, Render also adds the NO_LIGHTING bits to the sky's
// masks and skips the shadow upload.
void FiredMaterial::_TakeSkyColours()
{
    // A sky is never lit; its colours come from the map on every draw.
    m_Lighting = false;
    const Map* map = Map::GetCurrentMap();
    const Vector3 zenith = GameMaterial::MapColour(map, "SkyZenith");
    const Vector3 horizon = GameMaterial::MapColour(map, "SkyHorizon");
    m_Diffuse = {zenith.x, zenith.y, zenith.z, 0.0f};
    m_Specular = {horizon.x, horizon.y, horizon.z, 0.0f};
}

// Starts both masks from zero, so bits added earlier are lost. True means the layer has settled
// the feature set and the caller must skip the material's own features; false means the caller
// goes on adding to it. Water returns false because its bits are just a starting point.
bool FiredMaterial::_LayerFeatures(bool bloom)
{
    m_VertexFeatures = 0;
    m_PixelFeatures = 0;
    // Sky is tested before bloom, so a sky drawn in the bloom layer keeps its SKYDOME masks and
    // does not get BLOOM.
    if (m_IsSky)
    {
        _TakeSkyColours();
        m_VertexFeatures = Bit(kVertexSkydome);
        m_PixelFeatures = Bit(kPixelSkydome);
        return true;
    }
    if (bloom)
    {
        m_VertexFeatures = Bit(kVertexNoLighting);
        m_PixelFeatures = Bit(kPixelBloom) | Bit(kPixelNoLighting);
        return true;
    }
    if (m_IsWater)
    {
        m_VertexFeatures = Bit(kVertexIsWater);
        m_PixelFeatures = Bit(kPixelIsWater);
    }
    return false;
}

// Adds bits to masks that _LayerFeatures has already started, and uses the renderer without a null
// test, so it belongs after _SetupPass has checked for one. A map that is absent leaves its
// feature off even though a fallback texture is bound in its unit.
void FiredMaterial::_ColourPassFeatures(bool normalCompressed)
{
    Renderer* renderer = Renderer::Get();
    if (m_Fog && renderer->IsFogEnabled())
        m_PixelFeatures |= Bit(kPixelFog);
    if (m_Fog && renderer->IsVerticalFogEnabled())
        m_PixelFeatures |= Bit(kPixelVerticalFog);
    // The same quality limit as in _SetupPass, which binds the black texture at 2 or below. The
    // two tests have to change together, or the feature would sample a stand-alone black map or a
    // real map would go unread.
    if (GfxQuality() > 2 && m_MaterialMap != nullptr)
        m_PixelFeatures |= Bit(kPixelMaterialMap);
    // Both stages get the bit together, since the vertex and pixel shaders are bound as a pair. On
    // shader model 2 a material with a normal map is drawn without NORMAL_MAP.
    if (ShaderModel(renderer) > 2 && m_NormalMap != nullptr)
    {
        m_VertexFeatures |= Bit(kVertexNormalMap);
        m_PixelFeatures |= Bit(kPixelNormalMap);
        if (normalCompressed)
            m_PixelFeatures |= Bit(kPixelNormalMapCompression);
    }
    if (m_EnvMap != nullptr)
    {
        m_VertexFeatures |= Bit(kVertexEnvironmentMap);
        m_PixelFeatures |= Bit(kPixelEnvironmentMap);
        if (_Textures().envKind == 2)
            m_PixelFeatures |= Bit(kPixelEnvCube);
    }
    if (m_ReflectionMap != nullptr)
        m_PixelFeatures |= Bit(kPixelReflectionMap);
    // Water is left out because _LayerFeatures has given it IS_WATER, and its variants are queued
    // without REFRACTION_MAP.
    if (m_RefractionMap && !m_IsWater)
    {
        m_VertexFeatures |= Bit(kVertexRefractionMap);
        m_PixelFeatures |= Bit(kPixelRefractionMap);
    }
    if (m_DualAlbedo && m_Albedo != nullptr)
        m_PixelFeatures |= Bit(kPixelDualAlbedo);
    if (m_Additive)
        m_PixelFeatures |= Bit(kPixelAdditive);
}

void FiredMaterial::_UploadGeometryRegisters()
{
    Renderer* renderer = Renderer::Get();
    // Without a map the water register is not written and keeps whatever an earlier draw put
    // there.
    if (const Map* map = Map::GetCurrentMap())
    {
        const Vector2& size = map->GetTerrainSize();
        SetConstant(renderer, kStageVertex, kVertexWater, map->GetWaterLevel(), size.x, size.y, 0.0f);
    }
    SetConstant(renderer, kStageVertex, kVertexWave, m_WaveFactor, m_WaveOffset, m_WaveFreq, 0.0f);
    // Two registers of four floats: scale 0 with speed 0, then scale 1 with speed 1. With the
    // defaults they hold 1, 1, 0, 0 twice, which means no scaling and no movement.
    const float scroll[8] = {m_UVScale0.x, m_UVScale0.y, m_UVSpeed0.x, m_UVSpeed0.y,
                             m_UVScale1.x, m_UVScale1.y, m_UVSpeed1.x, m_UVSpeed1.y};
    renderer->SetShaderConstantsF(kStageVertex, kVertexScroll, scroll, 2);
}

namespace
{

// Which of the slots' own textures are ready, one bit a slot.
uint32_t FiredSlotReadyMask(const BaseTexture* const* own, uint32_t count)
{
    // Slots 0 and 2 ready and the rest empty or loading gives 1 | 4 = 5. With one bit per slot in
    // 32 bits, count must not go above 32.
    uint32_t mask = 0;
    for (uint32_t i = 0; i < count; ++i)
        mask |= own[i] != nullptr && own[i]->IsReady() ? 1u << i : 0u;
    return mask;
}

} // namespace

// Returns the cached textures, with three ways through. If the key matches and the shared textures
// are ready, the cache comes back as it is. If the key matches but one is still loading, it is
// asked to load again. If the key differs, every slot and name is looked up afresh. The reference
// points at m_Resolved itself, so a later call can change what an earlier caller still holds.
const FiredMaterial::ResolvedTextures& FiredMaterial::_Textures()
{
    ResolvedTextures& r = m_Resolved;
    const TextureManager* textures = TextureManager::Get();
    const uint32_t generation = ResourceListGeneration();
    const uint32_t manager = textures != nullptr ? textures->GetSerial() : 0;
    // The key covers what can change an answer: the resource list, the texture manager, the two
    // flags that decide which targets are looked up, and the readiness of the slots' own textures.
    // The mask matters because a texture that finishes loading flips its bit and so gets its
    // format read again.
    if (r.valid && r.generation == generation && r.manager == manager && r.refractionMap == m_RefractionMap &&
        r.water == m_IsWater && r.readyMask == FiredSlotReadyMask(r.own, kSlotCount))
    {
        // A null counts as ready, so a name that found no texture does not send each draw down the
        // slower path. It is looked up again once the key changes.
        bool ready = true;
        for (const BaseTexture* texture : r.fallback)
            ready = ready && (texture == nullptr || texture->IsReady());
        for (const BaseTexture* texture : {r.white, r.black, r.refraction, r.colorDepth})
            ready = ready && (texture == nullptr || texture->IsReady());
        if (ready)
            return r;
        // A named texture is still loading. While nothing was listed or unlisted every name
        // answers the texture it answered before, so only what asking again does is repeated:
        // each is asked to load (and marked as used) in the order the names are asked for, and
        // the slots' formats, which a loading texture may still change, are read again below.
        for (BaseTexture* texture : r.fallback)
            if (texture != nullptr)
                texture->MakeLoaded();
        for (BaseTexture* texture : {r.white, r.black, r.refraction, r.colorDepth})
            if (texture != nullptr)
                texture->MakeLoaded();
    }
    else
    {
        using GameMaterial::NamedTexture;
        // This array, the fallbacks and the cached own and fallback entries share one index, the
        // TextureSlot that _Bound takes. A new slot has to go in the same place in each.
        ResourceInstance* const slots[kSlotCount] = {m_Albedo, m_NormalMap,     m_SpecularMap, m_EmissiveMap,
                                                     m_EnvMap, m_ReflectionMap, m_MaterialMap, m_ColorMaskMap};
        const char* const fallbacks[kSlotCount] = {GameMaterial::kWhiteTexture, GameMaterial::kNormalTexture,
                                                   GameMaterial::kWhiteTexture, GameMaterial::kWhiteTexture,
                                                   GameMaterial::kBlackTexture, GameMaterial::kBlackTexture,
                                                   GameMaterial::kBlackTexture, GameMaterial::kBlackTexture};
        for (uint32_t i = 0; i < kSlotCount; ++i)
        {
            r.own[i] = TextureOfSlot(slots[i]);
            r.fallback[i] = NamedTexture(fallbacks[i]);
        }
        r.white = NamedTexture(GameMaterial::kWhiteTexture);
        r.black = NamedTexture(GameMaterial::kBlackTexture);
        // Looked up when the material uses it and null otherwise, since asking for a name also
        // asks for its loading. That is why both flags are stored as part of the key.
        r.refraction = m_RefractionMap ? NamedTexture(GameMaterial::kRefractionTarget) : nullptr;
        r.colorDepth = m_IsWater ? NamedTexture(GameMaterial::kColorDepthTarget) : nullptr;
        r.refractionMap = m_RefractionMap;
        r.water = m_IsWater;
        r.generation = generation;
        r.manager = manager;
        r.readyMask = FiredSlotReadyMask(r.own, kSlotCount);
        r.valid = true;
    }
    r.compressedNormal = GameMaterial::IsCompressedNormalMap(m_NormalMap);
    // -1 stands for no environment map and cannot match the kind 2 that turns on ENV_CUBE.
    r.envKind = m_EnvMap != nullptr ? GameMaterial::TextureKind(m_EnvMap) : -1;
    return r;
}

// Picks the slot's own texture once it is ready and the slot's fallback until then, so a loading
// texture does not hold up the draw. It reads m_Resolved as it stands, so _Textures has to run
// first.
BaseTexture* FiredMaterial::_Bound(TextureSlot slot) const
{
    BaseTexture* own = m_Resolved.own[slot];
    return own != nullptr && own->IsReady() ? own : m_Resolved.fallback[slot];
}

// The entry for callers without a typed instance. An instance of another class arrives in
// _SetupPass as a null fired, which then uses white tint, bloom factor 1 and a zero mask colour.
// Render has already made the cast and calls _SetupPass directly.
bool FiredMaterial::SetupPass(MaterialInstance* instance)
{
    return _SetupPass(instance, FastCast<const FiredMaterialInstance>(instance));
}

// False tells the caller to draw nothing. With an instance this sets constants, textures and
// pipeline state, and leaves the feature masks and shaders to Render. Without one it also chooses
// the features and binds the shaders, so that a caller can draw right after it.
bool FiredMaterial::_SetupPass(MaterialInstance* instance, const FiredMaterialInstance* fired)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || !isReady())
        return false;
    const int32_t cull = m_TwoSided ? 0 : 2;
    if ((renderer->GetMask() & GameMaterial::kOccludedLayer) != 0)
    {
        // The occluded layer draws objects again through what hides them; without an object
        // there is nothing to show, and Render draws nothing there either.
        if (instance == nullptr || instance->GetAlpha() == 0.0f)
            return false;
        // The object lies behind what hides it, so the depth test must pass everywhere, and
        // writing its depth would disturb the surfaces in front. The return comes before the
        // material constants and textures because _DrawOccluded uploads the few values this layer
        // needs.
        renderer->SetBlendMode(kBlendBlend);
        renderer->SetDepthFunc(CMP_ALWAYS);
        renderer->SetDepthWrite(false);
        renderer->SetCullMode(cull);
        return true;
    }

    const Vector4 tint = fired != nullptr ? fired->GetColor() : Vector4{1.0f, 1.0f, 1.0f, 1.0f};
    const float alpha = instance != nullptr ? instance->GetAlpha() : 1.0f;
    const bool bloom = (renderer->GetMask() & GameMaterial::kBloomLayer) != 0;
    const Map* map = Map::GetCurrentMap();
    // The map's rim colour scales the material's own, so no map means a factor of 1 and the
    // material's colour unchanged.
    const Vector3 mapRim = map != nullptr ? GameMaterial::MapColour(map, "RimColor") : Vector3{1.0f, 1.0f, 1.0f};
    const Vector3 ground = GameMaterial::MapColour(map, "HemiSphereGround");
    const Vector3 sky = GameMaterial::MapColour(map, "HemiSphereSky");
    // Seven registers of four floats, uploaded in one go from kPixelDiffuse, so the order here is
    // the register layout. Row 5 starts at index 20 with the parallax factor and row 6 at index 24
    // with the rim colour; the vertex upload below picks both by those indices. The instance's
    // tint scales the diffuse and emissive rows.
    const float pixel[7 * 4] = {
        m_Diffuse.x * tint.x, m_Diffuse.y * tint.y, m_Diffuse.z * tint.z, m_Diffuse.w * tint.w,
        m_Specular.x, m_Specular.y, m_Specular.z,
        bloom ? (fired != nullptr ? fired->GetBloomFactor() : 1.0f) : m_Specular.w,
        m_Ambient.x, m_Ambient.y, m_Ambient.z, m_Scatter,
        m_Ambient2.x, m_Ambient2.y, m_Ambient2.z, m_Ambient2Pad,
        m_Emissive.x * tint.x, m_Emissive.y * tint.y, m_Emissive.z * tint.z, m_BumpFactor,
        m_ParallaxFactor, m_ReflectionFactor, m_HemiSphereFactor, m_RimPower,
        m_RimColor.x * mapRim.x, m_RimColor.y * mapRim.y, m_RimColor.z * mapRim.z, m_RimOffset};
    const float hemisphere[8] = {ground.x, ground.y, ground.z, alpha, sky.x, sky.y, sky.z, 0.0f};
    // An object this faint, for example at alpha 0.005, is dropped before any constant, texture or
    // blend state is touched.
    if (alpha < 0.01f)
        return false;
    // The vertex stage gets four registers: rows 5 and 6 of the pixel block, then the ground
    // colour with the instance's alpha, then the sky colour. Inserting a row into pixel shifts
    // these indices.
    const float shared[16] = {pixel[20], pixel[21], pixel[22], pixel[23], pixel[24],      pixel[25],
                              pixel[26], pixel[27], ground.x,  ground.y,  ground.z,       alpha,
                              sky.x,     sky.y,     sky.z,     0.0f};
    renderer->SetShaderConstantsF(kStageVertex, kVertexMaterial, shared, 4);
    renderer->SetShaderConstantsF(kStagePixel, kPixelDiffuse, pixel, 7);
    const Vector4 mask = fired != nullptr ? fired->GetColorMaskColor() : Vector4{0.0f, 0.0f, 0.0f, 0.0f};
    renderer->SetShaderConstantsF(kStagePixel, kPixelColorMaskColor, &mask.x, 1);
    renderer->SetShaderConstantsF(kStagePixel, kPixelHemisphereGround, hemisphere, 2);

    // Textures: only the colour pass samples more than the albedo (and the alpha test's).
    const bool colourPass = renderer->GetState().colorWrite == 1;
    const ResolvedTextures& bound = _Textures();
    // Some units are filled under conditions, such as refraction, water depth and the shadow maps
    // that Render adds later. Clearing first keeps textures of an earlier draw out of them, and it
    // has to stay ahead of _UploadShadows.
    renderer->ClearTextures(0, 15);
    // Outside the colour pass the albedo matters for its alpha test alone, so a material without
    // one gets plain white.
    renderer->SetTexture(kAlbedoUnit, colourPass || m_AlphaTest ? _Bound(kSlotAlbedo) : bound.white);
    if (colourPass)
    {
        renderer->SetTexture(kNormalUnit, _Bound(kSlotNormal));
        renderer->SetTexture(kSpecularUnit, _Bound(kSlotSpecular));
        renderer->SetTexture(kEmissiveUnit, _Bound(kSlotEmissive));
        renderer->SetTexture(kEnvUnit, _Bound(kSlotEnv));
        renderer->SetTexture(kReflectionUnit, _Bound(kSlotReflection));
        if (m_RefractionMap)
            renderer->SetTexture(kRefractionUnit, bound.refraction);
        renderer->SetTexture(kMaterialMapUnit, GfxQuality() > 2 ? _Bound(kSlotMaterialMap) : bound.black);
        if (m_IsWater)
            renderer->SetTexture(kColorDepthUnit, bound.colorDepth);
        renderer->SetTexture(kColorMaskUnit, _Bound(kSlotColorMask));
    }
    else
    {
        renderer->SetTexture(kSpecularUnit, bound.white);
        renderer->SetTexture(kEmissiveUnit, bound.white);
    }
    // Alpha testing is the pixel shader's feature.
    renderer->SetAlphaFunc(CMP_ALWAYS);

    // With no instance the feature choice and the binding happen here. Render, when it too has no
    // instance, starts the masks again and binds its own choice afterwards.
    if (instance == nullptr)
    {
        if (!_LayerFeatures(bloom))
        {
            if (m_AlphaTest)
                m_PixelFeatures |= Bit(kPixelAlphaTest);
            if (colourPass)
            {
                _ColourPassFeatures(_Textures().compressedNormal);
                if (m_DualNormal || m_IsWater)
                    m_PixelFeatures |= Bit(kPixelDualNormal);
            }
            // Without an object there are no lights to pick.
            m_VertexFeatures |= Bit(kVertexNoLighting);
            m_PixelFeatures |= Bit(kPixelNoLighting);
            if (_VertexType() == kSkinnedVertexType)
                m_VertexFeatures |= Bit(kVertexSkin1Bone);
        }
        if (m_NormalDisplacement)
            m_VertexFeatures |= Bit(kVertexNormalWave);
        _UploadGeometryRegisters();
        if (!_BindShaders(m_VertexShader, m_VertexFeatures, kVertexFeatureNames, m_PixelShader, m_PixelFeatures,
                          kPixelFeatureNames))
            return false;
    }

    // With AlphaBlend 2, an instance at alpha 0.5 blends, while one at 1.0, or a draw without an
    // instance, does not.
    const bool blends = m_AlphaBlend == 1 || (m_AlphaBlend == 2 && instance != nullptr && alpha < 1.0f);
    const int32_t colourWrite = renderer->GetState().colorWrite;
    // Colour write 2 replaces whatever the material asks for. In the colour pass a blending
    // material uses alpha, adding if Additive is set. In the remaining cases Additive gives a
    // plain add and anything else replaces.
    if (colourWrite == 2)
        renderer->SetBlendMode(kBlendReplace);
    else if (colourWrite == 1 && blends)
        renderer->SetBlendMode(m_Additive ? kBlendAlphaAdd : kBlendBlend);
    else
        renderer->SetBlendMode(m_Additive ? kBlendAdd : kBlendReplace);
    renderer->SetDepthFunc(CMP_LESSEQUAL);
    renderer->SetDepthWrite(m_DepthWrite);
    renderer->SetCullMode(cull);
    return true;
}

// Runs between _LayerFeatures and the binding, because it adds the sun's feature bits. If no
// lights are collected it uploads nothing and leaves the masks alone.
void FiredMaterial::_UploadLights(IRenderable* renderable)
{
    GameMaterial::DrawLights lights;
    if (!GameMaterial::CollectLights(renderable, false, lights))
        return;
    Renderer* renderer = Renderer::Get();
    // Three registers: ambient in floats 0 to 3, the sun's direction and spotCos in 4 to 7, its
    // colour in 8 to 11. Without a sun the last two stay zero, and the vertex stage, which takes
    // the middle register through sun + 4, gets zeros as well.
    float sun[12] = {lights.ambient.x, lights.ambient.y, lights.ambient.z, 0.0f};
    if (lights.sun != nullptr)
    {
        m_VertexFeatures |= Bit(kVertexLight0Directional);
        m_PixelFeatures |= Bit(kPixelLight0Directional);
        const LightData& light = *lights.sun;
        const float direction[8] = {light.direction[0], light.direction[1], light.direction[2], light.spotCos,
                                    light.colour[0],    light.colour[1],    light.colour[2],    0.0f};
        std::copy(direction, direction + 8, sun + 4);
    }
    renderer->SetShaderConstantsF(kStagePixel, kPixelAmbientLight, sun, 3);
    renderer->SetShaderConstantsF(kStageVertex, kVertexSunDirection, sun + 4, 1);
    GameMaterial::UploadLightRecords(renderer, lights, kVertexLightCount, kVertexLights);
}

// Adds shadow bits as well as constants and textures, so it must come before the shaders are bound
// and after _SetupPass has cleared the units. The maps and matrices are the ones HeightmapMaterial
// holds for the terrain. A missing config counts as shadows and splits both enabled.
void FiredMaterial::_UploadShadows()
{
    Renderer* renderer = Renderer::Get();
    const Config* config = Config::Get();
    const uint8_t model = ShaderModel(renderer);
    if ((config != nullptr && !config->GetEnableShadowmaps()) || model < 2)
        return;
    const TerrainShadowInputs& shadows = HeightmapMaterial::GetShadowInputs();
    auto ready = [](BaseTexture* map) { return map != nullptr && map->IsReady(); };
    const bool splits = config == nullptr || config->GetEnableShadowSplits();
    // Map 0 needs a shader model above 2, so model 2 takes map 1 alone and gets SHADOWMAP without
    // SHADOW_SPLITS.
    if (model > 2 && splits && ready(shadows.maps[0]))
    {
        // Transposed before the upload, so each of the four registers holds a column of the
        // original matrix.
        const Matrix4 matrix = Matrix4Transpose(shadows.viewProjection[0]);
        renderer->SetShaderConstantsF(kStageVertex, kVertexShadowMatrix0, &matrix.m[0][0], 4);
        m_VertexFeatures |= Bit(kVertexShadowMap);
        m_PixelFeatures |= Bit(kPixelShadowMap) | Bit(kPixelShadowSplits);
        renderer->SetTexture(kShadowUnit0, shadows.maps[0]);
    }
    if (ready(shadows.maps[1]))
    {
        const Matrix4 matrix = Matrix4Transpose(shadows.viewProjection[1]);
        renderer->SetShaderConstantsF(kStageVertex, kVertexShadowMatrix1, &matrix.m[0][0], 4);
        m_VertexFeatures |= Bit(kVertexShadowMap);
        m_PixelFeatures |= Bit(kPixelShadowMap);
        renderer->SetTexture(kShadowUnit1, shadows.maps[1]);
    }
}

// Draws the object in its flat occluded colour for the occluded layer, and returns false if the
// instance has not asked for it or the shaders are absent. It assigns the masks outright, so
// _LayerFeatures is not needed and the material's textures and lighting features stay out.
bool FiredMaterial::_DrawOccluded(FiredMaterialInstance* instance, IRenderable* renderable, int32_t part)
{
    if (instance == nullptr || !instance->GetRenderOccluded() || !_HasShaderPair())
        return false;
    Renderer* renderer = Renderer::Get();
    m_VertexFeatures = Bit(kVertexOccluded);
    m_PixelFeatures = Bit(kPixelOccluded);
    if (m_NormalDisplacement)
        m_VertexFeatures |= Bit(kVertexNormalWave);
    if (_VertexType() == kSkinnedVertexType)
        m_VertexFeatures |= Bit(kVertexSkin1Bone);
    const float alpha = instance->GetAlpha();
    if (alpha < 1.0f && m_AlphaBlend == 0)
        m_PixelFeatures |= Bit(kPixelVanish);
    // This layer does not run _UploadGeometryRegisters, so the wave values are set here; a waving
    // object would otherwise be drawn in a shape that does not match its normal pass.
    SetConstant(renderer, kStageVertex, kVertexWave, m_WaveFactor, m_WaveOffset, m_WaveFreq, 0.0f);
    SetConstant(renderer, kStageVertex, kVertexOccludedAlpha, alpha, alpha, alpha, alpha);
    const Vector3& colour = instance->GetRenderOccludedColor();
    SetConstant(renderer, kStagePixel, kPixelDiffuse, colour.x, colour.y, colour.z, 0.5f);
    _BindAndDraw(renderable, part);
    return true;
}

// Draws one part in whatever pass and layer the renderer is in. The order matters: terrain
// underlay, pass setup, stencil operations, feature masks, geometry and light registers, binding,
// draw, overlay, and last the stencil operations put back.
void FiredMaterial::Render(MaterialInstance* instance, IRenderable* renderable, int32_t part)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || renderable == nullptr)
        return;
    const bool colourPass = renderer->GetState().colorWrite == 1;
    // Comes before _SetupPass, so that the state this material needs is set after the terrain's
    // draw and not overwritten by it.
    if (m_TerrainBlend && colourPass && instance != nullptr)
    {
        const Map* map = Map::GetCurrentMap();
        if (auto* terrain = FastCast<HeightmapMaterialInstance>(map != nullptr ? map->GetTerrainMaterial() : nullptr))
            terrain->Render(renderable, part);
    }
    auto* fired = FastCast<FiredMaterialInstance>(instance);
    if (!_SetupPass(instance, fired))
        return;
    if ((renderer->GetMask() & GameMaterial::kOccludedLayer) != 0)
    {
        _DrawOccluded(fired, renderable, part);
        return;
    }

    const bool stencil = fired != nullptr && fired->GetRenderOccluded();
    // Tested before the stencil operations change, so this return has nothing to restore.
    if (!_HasShaderPair())
        return;
    // A marked object writes the reference where it passes the depth test; the operations that
    // stood (the scene's, which clear marks a later surface covers) come back after its draw.
    const PipelineState& standing = renderer->GetState();
    // Copied by value before SetStencilOp, since standing may refer to the live state, which that
    // call changes.
    const int32_t standingOps[3] = {standing.stencilFail[0], standing.stencilDepthFail[0],
                                    standing.stencilPass[0]};
    if (stencil)
        renderer->SetStencilOp(STENCILOP_KEEP, STENCILOP_KEEP, STENCILOP_REPLACE, 0);
    const bool bloom = (renderer->GetMask() & GameMaterial::kBloomLayer) != 0;
    const float alpha = instance != nullptr ? instance->GetAlpha() : 1.0f;
    if (!_LayerFeatures(bloom))
    {
        // An object that is fading but does not blend uses VANISH. With AlphaBlend 0, alpha 0.4
        // sets the bit; with AlphaBlend 2 the same alpha goes through blending instead.
        if (!m_IsWater && alpha < 1.0f && m_AlphaBlend == 0)
            m_PixelFeatures |= Bit(kPixelVanish);
        if (m_AlphaTest)
            m_PixelFeatures |= Bit(kPixelAlphaTest);
        if (colourPass)
        {
            _ColourPassFeatures(_Textures().compressedNormal);
            // The mask colour's fourth component acts as the switch: at its default of 0 the
            // feature stays off even when a mask map is bound.
            if (m_ColorMaskMap != nullptr && fired != nullptr && fired->GetColorMaskColor().w > 0.0f)
                m_PixelFeatures |= Bit(kPixelColorMask);
            if (m_DualNormal && m_NormalMap != nullptr)
                m_PixelFeatures |= Bit(kPixelDualNormal);
            if (m_Lighting)
                _UploadLights(renderable);
        }
        // A radius of 0 means no decal. The sphere goes to both stages as centre and radius, and
        // exactly one of the DECAL and DECAL_MODEL pairs is set.
        if (fired != nullptr && fired->GetDecalRadius() > 0.0f)
        {
            const Vector3& centre = fired->GetDecalCentre();
            SetConstant(renderer, kStageVertex, kVertexDecalSphere, centre.x, centre.y, centre.z, fired->GetDecalRadius());
            SetConstant(renderer, kStagePixel, kPixelDecalSphere, centre.x, centre.y, centre.z, fired->GetDecalRadius());
            const bool model = fired->IsModelDecal();
            m_VertexFeatures |= Bit(model ? kVertexDecalModel : kVertexDecal);
            m_PixelFeatures |= Bit(model ? kPixelDecalModel : kPixelDecal);
        }
        // Skinned variants exist for the one-bone skinned layout only.
        if (_VertexType() == kSkinnedVertexType)
            m_VertexFeatures |= Bit(kVertexSkin1Bone);
    }
    // Placed outside the branch above so that it reaches sky and bloom draws too. A lit material
    // in a pass other than the colour pass also gets NO_LIGHTING, as no lights were collected for
    // it.
    if (!colourPass || !m_Lighting)
    {
        m_VertexFeatures |= Bit(kVertexNoLighting);
        m_PixelFeatures |= Bit(kPixelNoLighting);
    }
    if (m_NormalDisplacement)
        m_VertexFeatures |= Bit(kVertexNormalWave);
    _UploadGeometryRegisters();
    if (!bloom && colourPass && m_Lighting)
        _UploadShadows();
    const bool bound = _BindShaders(m_VertexShader, m_VertexFeatures, kVertexFeatureNames, m_PixelShader,
                                    m_PixelFeatures, kPixelFeatureNames);
    if (bound)
        renderable->DrawGeometry(part);
    // The overlay covers the object's own pixels, so it draws under the object's stencil
    // operations: under the scene's it would clear the marks the object just wrote.
    MaterialInstance* overlay = fired != nullptr ? fired->GetBlendMaterial() : nullptr;
    if (bound && colourPass && overlay != nullptr && fired->GetBlendFactor() > 0.0f)
    {
        // The factor is written into the overlay instance's own alpha on each draw, replacing any
        // alpha set on it elsewhere.
        overlay->SetAlpha(fired->GetBlendFactor());
        overlay->Render(renderable, part);
    }
    // Runs even when the binding failed. Between the change above and this line there must be no
    // early return, or later objects would draw with this object's stencil operations.
    if (stencil)
        renderer->SetStencilOp(FiredStandingStencilOp(standingOps[0]), FiredStandingStencilOp(standingOps[1]),
                               FiredStandingStencilOp(standingOps[2]), 0);
}

// --- Warm-up -------------------------------------------------------------------------------------------

int32_t FiredMaterial::_PrecompileStage(bool vertexStage)
{
    Shader* shader = ShaderOfSlot(vertexStage ? m_VertexShader : m_PixelShader);
    // The layouts game meshes are drawn in, the terrain's last (a water surface is its blocks).
    const uint16_t elements[6] = {
        VertexFormats::GetVertexTypeFlags(4), VertexFormats::GetVertexTypeFlags(5),
        VertexFormats::GetVertexTypeFlags(8), VertexFormats::GetVertexTypeFlags(kSkinnedVertexType),
        VertexFormats::GetVertexTypeFlags(10),
        VertexFormats::GetVertexTypeFlags(VertexFormats::RegisterVertexType(kTerrainVertexMask))};
    // Index 3 has to remain the skinned layout: it is passed to Request together with the
    // SKIN_1BONE bit, which Render uses for that layout alone.
    const uint16_t skinned = elements[3];
    const bool normalMap = m_NormalMap != nullptr;
    const uint64_t wave = m_NormalDisplacement ? Bit(kVertexNormalWave) : 0;
    const uint64_t water = m_IsWater ? Bit(kVertexIsWater) : 0;
    int32_t queued = 0;
    for (uint16_t pass : {uint16_t(0), uint16_t(2), uint16_t(4)})
        for (uint8_t model : {uint8_t(2), uint8_t(3)})
            for (uint8_t quality = 0; quality <= (model == 2 ? 0 : 2); ++quality)
            {
                MaterialVariantSet set;
                if (vertexStage)
                {
                    if (m_IsSky)
                    {
                        set.Insert(Bit(kVertexSkydome));
                        set.AddFlags(Bit(kVertexNoLighting), MaterialVariantSet::kAny, 0);
                    }
                    else
                    {
                        // The bits shared by the variants of this pass. An unlit water material
                        // without displacement gets NO_LIGHTING | IS_WATER, while a lit one in
                        // pass 0 starts from IS_WATER alone.
                        uint64_t base = (m_Lighting && pass == 0 ? 0 : Bit(kVertexNoLighting)) | water | wave;
                        if (pass == 0)
                        {
                            if (model == 3 && normalMap)
                                base |= Bit(kVertexNormalMap);
                            if (m_RefractionMap && !m_IsWater)
                                base |= Bit(kVertexRefractionMap);
                            if (m_EnvMap != nullptr)
                                base |= Bit(kVertexEnvironmentMap);
                        }
                        set.Insert(base);
                        if (pass == 0 && m_Lighting)
                        {
                            set.Insert(base | Bit(kVertexNoLighting));
                            set.Insert(base | Bit(kVertexLight0Directional));
                            // A lit material still needs unlit variants in this pass, because
                            // _SetupPass adds NO_LIGHTING when it draws without an instance. The
                            // sun's bit excludes NO_LIGHTING, as Render sets one or the other.
                            set.AddFlags(Bit(kVertexNoLighting), MaterialVariantSet::kAny, 0);
                            set.AddFlags(Bit(kVertexLight0Directional), MaterialVariantSet::kAny,
                                         Bit(kVertexNoLighting));
                            set.AddFlags(Bit(kVertexShadowMap), Bit(kVertexLight0Directional), 0);
                        }
                        if (pass == 0)
                        {
                            const uint64_t exclude =
                                Bit(kVertexIsWater) | Bit(kVertexRefractionMap) | Bit(kVertexEnvironmentMap);
                            set.AddFlags(Bit(kVertexDecal), MaterialVariantSet::kAny, exclude);
                            set.AddFlags(Bit(kVertexDecalModel), Bit(kVertexDecal), exclude);
                        }
                        // The water bit is left out here because _DrawOccluded builds its mask
                        // from OCCLUDED, the wave and the skin bit without it.
                        set.Insert(Bit(kVertexOccluded) | wave);
                        set.Insert(Bit(kVertexNoLighting) | water | wave);
                        set.Insert(Bit(kVertexNoLighting) | Bit(kVertexOccluded) | wave);
                        // Added after the other masks so that it applies to all of them, giving
                        // skinned counterparts for the occluded and unlit ones too.
                        set.AddFlags(Bit(kVertexSkin1Bone), MaterialVariantSet::kAny, 0);
                    }
                    queued += set.Request(shader, kVertexFeatureNames, elements, 6, pass, model, quality,
                                          Bit(kVertexSkin1Bone), skinned);
                    continue;
                }
                if (m_IsSky)
                {
                    set.Insert(Bit(kPixelSkydome));
                    // Render adds NO_LIGHTING to a sky's mask, since _TakeSkyColours switches
                    // lighting off.
                    set.AddFlags(Bit(kPixelNoLighting), MaterialVariantSet::kAny, 0);
                    queued += set.Request(shader, kPixelFeatureNames, elements, 6, pass, model, quality);
                    continue;
                }
                uint64_t flags = (m_IsWater ? Bit(kPixelIsWater) : 0) | (m_AlphaTest ? Bit(kPixelAlphaTest) : 0);
                if (pass != 0)
                {
                    flags |= Bit(kPixelNoLighting);
                }
                else
                {
                    if (model == 3 && normalMap)
                        flags |= Bit(kPixelNormalMap) |
                                 (GameMaterial::IsCompressedNormalMap(m_NormalMap) ? Bit(kPixelNormalMapCompression) : 0);
                    if (m_EnvMap != nullptr)
                        flags |= Bit(kPixelEnvironmentMap) |
                                 (GameMaterial::TextureKind(m_EnvMap) == 2 ? Bit(kPixelEnvCube) : 0);
                    if (m_ReflectionMap != nullptr)
                        flags |= Bit(kPixelReflectionMap);
                    if (m_RefractionMap && !m_IsWater)
                        flags |= Bit(kPixelRefractionMap);
                    if (m_DualAlbedo && m_Albedo != nullptr)
                        flags |= Bit(kPixelDualAlbedo);
                    if (m_DualNormal && normalMap)
                        flags |= Bit(kPixelDualNormal);
                    if (m_Additive)
                        flags |= Bit(kPixelAdditive);
                }
                set.Insert(flags);
                if (m_Vanish && !m_IsWater && m_AlphaBlend == 0)
                    set.AddFlags(Bit(kPixelVanish), MaterialVariantSet::kAny, 0);
                if (pass == 0)
                {
                    set.AddFlags(Bit(kPixelNoLighting), MaterialVariantSet::kAny, 0);
                    if (m_Fog)
                        set.AddFlags(Bit(kPixelFog) | Bit(kPixelVerticalFog), MaterialVariantSet::kAny, 0);
                    if (m_Lighting)
                    {
                        set.AddFlags(Bit(kPixelLight0Directional), MaterialVariantSet::kAny, Bit(kPixelNoLighting));
                        set.AddFlags(Bit(kPixelShadowMap), Bit(kPixelLight0Directional), 0);
                        // Limited to model 3 because _UploadShadows asks for a model above 2
                        // before it sets SHADOW_SPLITS.
                        if (model == 3)
                            set.AddFlags(Bit(kPixelShadowSplits), Bit(kPixelShadowMap), 0);
                    }
                    if (model == 3 && m_MaterialMap != nullptr)
                        set.AddFlags(Bit(kPixelMaterialMap), MaterialVariantSet::kAny, 0);
                    if (m_ColorMaskMap != nullptr)
                        set.AddFlags(Bit(kPixelColorMask), MaterialVariantSet::kAny, 0);
                    if (m_Decals && m_ColorMaskMap == nullptr && !m_IsWater)
                    {
                        const uint64_t exclude =
                            Bit(kPixelColorMask) | Bit(kPixelRefractionMap) | Bit(kPixelEnvironmentMap);
                        // Both copies start from the same set and are merged back after each has
                        // gained its own bit. Adding the two bits to one set in turn could give
                        // masks with both, which Render does not produce.
                        MaterialVariantSet decal = set;
                        MaterialVariantSet modelDecal = set;
                        decal.AddFlags(Bit(kPixelDecal), MaterialVariantSet::kAny, exclude);
                        modelDecal.AddFlags(Bit(kPixelDecalModel), MaterialVariantSet::kAny, exclude);
                        set.Merge(decal);
                        set.Merge(modelDecal);
                    }
                }
                // Inserted after the AddFlags calls so that fog, lights and decals are not
                // combined with them; _LayerFeatures gives the bloom layer exactly these two pixel
                // bits.
                set.Insert(Bit(kPixelBloom) | Bit(kPixelNoLighting));
                set.Insert(Bit(kPixelOccluded));
                queued += set.Request(shader, kPixelFeatureNames, elements, 6, pass, model, quality);
            }
    return queued;
}

// The pair has to be loaded before the stages are listed, as _PrecompileStage takes its shader
// from the slots. Without a complete pair nothing is queued and the result is 0; otherwise it is
// the sum over both stages.
int32_t FiredMaterial::Precompile()
{
    _LoadShaderPair();
    if (!_HasShaderPair())
        return 0;
    return _PrecompileStage(true) + _PrecompileStage(false);
}

bool FiredMaterial::IsWaterMaterial(const Material* material)
{
    const auto* fired = FastCast<const FiredMaterial>(material);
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
    // Has two effects: in normal draws the object marks the stencil where it passes the depth
    // test, and in the occluded layer _DrawOccluded draws it in RenderOccludedColor.
    d.Attr("RenderOccluded", &FiredMaterialInstance::m_RenderOccluded, false);
    d.Attr("RenderOccludedColor", &FiredMaterialInstance::m_RenderOccludedColor, Vector3{0.0f, 1.0f, 0.0f});
    // The zero fourth component keeps COLOR_MASK off until an object is given a mask colour with a
    // positive one.
    d.Attr("ColorMaskColor", &FiredMaterialInstance::m_ColorMaskColor, Vector4{0.0f, 0.0f, 0.0f, 0.0f});
}

void FiredMaterialInstance::SetBlendMaterialCB(const SValue& value, uint32_t index)
{
    BindSlot(this, m_BlendMaterial, "BlendMaterial", value, index);
}

// Goes through the attribute and not the member, so the slot is filled by the same callback as a
// value set from a definition.
void FiredMaterialInstance::SetBlendMaterial(Scriptable* material)
{
    Set("BlendMaterial", SValue::FromObject(material));
}

// Null when the slot is empty or holds something other than a material instance; Render then draws
// no overlay.
MaterialInstance* FiredMaterialInstance::GetBlendMaterial() const
{
    return FastCast<MaterialInstance>(m_BlendMaterial);
}

Material* FiredMaterialInstance::GetBlendMaster() const
{
    MaterialInstance* blend = GetBlendMaterial();
    return blend != nullptr ? blend->GetMaterial() : nullptr;
}

// Finds the object's own instance of this material. With adopt set, an object that lacks one is
// given the material of its resource, provided that is a FiredMaterial or an instance of one. Null
// means the object has no Material attribute or nothing suitable was found.
FiredMaterialInstance* FiredMaterialInstance::ForObject(Scriptable* object, bool adopt)
{
    if (object == nullptr || Scriptable::FindAttribute(object, "Material") == nullptr)
        return nullptr;
    auto* current = FastCast<FiredMaterialInstance>(ObjectOf(object->Get("Material")));
    if (current != nullptr || !adopt)
        return current;
    // The object's resource carries the material its instances start from.
    auto* instance = FastCast<ResourceInstance>(object);
    Resource* master = instance != nullptr ? instance->GetMaster() : nullptr;
    if (master == nullptr || Scriptable::FindAttribute(master, "Material") == nullptr)
        return nullptr;
    Scriptable* material = ObjectOf(master->Get("Material"));
    if (FastCast<FiredMaterialInstance>(material) == nullptr &&
        FastCast<FiredMaterial>(material) == nullptr)
        return nullptr;
    object->Set("Material", SValue::FromObject(material));
    // Read back from the object instead of returning material, because that may be a plain
    // FiredMaterial and the caller needs the instance the attribute holds after the Set. If it
    // holds none, the result is null.
    return FastCast<FiredMaterialInstance>(ObjectOf(object->Get("Material")));
}

// Sets the object's alpha, first giving it the material of its resource if it has none of this
// kind, so the call can change its Material attribute. With keepLower, an object at 0.3 asked for
// 0.6 stays at 0.3; without it, it goes to 0.6. False means there was no material to fade.
bool FiredMaterialInstance::FadeModel(Scriptable* object, float alpha, bool keepLower)
{
    FiredMaterialInstance* material = ForObject(object, true);
    if (material == nullptr)
        return false;
    material->SetAlpha(keepLower ? std::min(material->GetAlpha(), alpha) : alpha);
    return true;
}

void FiredMaterial::onCreate()
{
    CreatePlugin<FiredMaterialInstance>(this);
}

} // namespace Keystone
