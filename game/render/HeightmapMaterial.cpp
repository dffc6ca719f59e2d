/*
 * Draws the heightmap terrain from four layers, each with an albedo, a normal map and a rim light,
 * under a sun, other lights, fog and split shadow maps. SetupPass loads what holds for a whole
 * pass and starts the feature bits; Render then adds the layers and lights of one block through
 * BindLayers and UploadLights and draws it. The bits stay in members between those calls, so
 * SetupPass has to come first, and Render runs it itself when the terrain has no current block.
 * Precompile builds matching feature sets ahead of drawing and requests their variants.
 */
#include "game/render/HeightmapMaterial.h"

#include <algorithm>
#include <cstring>

#include "engine/render/Light.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/texture/DynamicTextures.h"
#include "engine/render/texture/TextureResources.h"
#include "game/map/FiredHeightmap.h"
#include "game/map/Map.h"
#include "game/render/GameMaterialSupport.h"

namespace Keystone
{

namespace
{

constexpr uint64_t Bit(uint32_t bit)
{
    return uint64_t{1} << bit;
}


// One record for all heightmap materials, replaced whole by SetShadowInputs. SetupPass reads it,
// so new inputs take effect with the next colour pass that is set up, not in the middle of one.
TerrainShadowInputs g_ShadowInputs;

// WarmUpTable passes this list along with masks built from the kVertex bit numbers, so the order
// here has to agree with those constants. The null ends the list.
const char* const kVertexFeatureNames[] = {"LIGHT0_DIRECTIONAL", "NO_LIGHTING", "SHADOWMAP",
                                           "VERTEX_RIM",         "WIREFRAME",   nullptr};
// Each layer has three entries that exclude one another: plain, N with a normal map, and NC with a
// compressed normal map. BindLayers leaves at most one of the three set for a layer.
const char* const kPixelFeatureNames[] = {"LIGHT0_DIRECTIONAL",
                                          "NO_LIGHTING",
                                          "LAYER0",
                                          "LAYER0N",
                                          "LAYER0NC",
                                          "LAYER1",
                                          "LAYER1N",
                                          "LAYER1NC",
                                          "LAYER2",
                                          "LAYER2N",
                                          "LAYER2NC",
                                          "LAYER3",
                                          "LAYER3N",
                                          "LAYER3NC",
                                          "FOG",
                                          "VERTICAL_FOG",
                                          "SHADOWMAP",
                                          "SHADOW_SPLITS",
                                          "PIXEL_RIM",
                                          "WIREFRAME",
                                          "DRAFT",
                                          "WALKABLE_SLOPES",
                                          nullptr};

const ShaderPairNames kShaders{HeightmapMaterial::kVertexShaderName, HeightmapMaterial::kPixelShaderName,
                               kVertexFeatureNames, kPixelFeatureNames,
                               "Keystone::HeightmapMaterial::isReady(128)"};

// Gives 0 when there is no renderer or it has no caps, which fails the test for a model above 2 in
// SetupPass and so keeps the shadows off.
uint8_t CurrentShaderModel(Renderer* renderer)
{
    return renderer != nullptr && renderer->GetCaps() != nullptr
               ? renderer->GetCaps()->GetEffectiveShaderModel()
               : 0;
}

// The active map's terrain, or null when no map is active.
Map* ActiveMap()
{
    return Map::GetCurrentMap();
}

// A map value by attribute name, or the fallback when the map does not carry it.
Vector3 MapVector3(const Map* map, const char* name, const Vector3& fallback)
{
    const SValue value = map->Get(name);
    if (value.GetType() == VT_NONE)
        return fallback;
    // Starts from the fallback, so a component that the conversion does not write keeps its
    // default.
    Vector3 out = fallback;
    value.ToVector3(out);
    return out;
}

Vector2 MapVector2(const Map* map, const char* name, const Vector2& fallback)
{
    const SValue value = map->Get(name);
    if (value.GetType() == VT_NONE)
        return fallback;
    Vector2 out = fallback;
    value.ToVector2(out);
    return out;
}

float MapFloat(const Map* map, const char* name, float fallback)
{
    const SValue value = map->Get(name);
    return value.GetType() == VT_NONE ? fallback : value.ToFloat();
}

} // namespace

// --- Reflection ------------------------------------------------------------------------------------

HeightmapMaterial::HeightmapMaterial() : ShaderPairMaterial(kShaders) {}

void HeightmapMaterial::Declare(const char* key)
{
    Material::Declare(key);
    Declarator d(this, key);
    // Attributes declared without a setter, such as Fog or HemiSphereFactor, do not raise
    // m_ConstantsChanged. They still reach the shaders, because SetupPass reads the members afresh
    // for every colour pass.
    d.Attr("Fog", &HeightmapMaterial::m_Fog, true);
    d.Attr("Diffuse", &HeightmapMaterial::m_Diffuse, Vector4{1, 1, 1, 1}, &HeightmapMaterial::SetDiffuseCB);
    d.Attr("Specular", &HeightmapMaterial::m_Specular, Vector4{1, 1, 1, 1},
           &HeightmapMaterial::SetSpecularCB);
    d.Attr("Ambient", &HeightmapMaterial::m_Ambient, Vector3{1, 1, 1}, &HeightmapMaterial::SetAmbientCB);
    d.Attr("Smoothness", &HeightmapMaterial::m_Smoothness, 1.0f, &HeightmapMaterial::SetSmoothnessCB);
    d.Attr("Emissive", &HeightmapMaterial::m_Emissive, Vector3{1, 1, 1}, &HeightmapMaterial::SetEmissiveCB);
    d.Attr("HemiSphereFactor", &HeightmapMaterial::m_HemiSphereFactor, 0.25f);
    d.Attr("UVOffset", &HeightmapMaterial::m_UVOffset, Vector2{0.25f, 0.25f},
           &HeightmapMaterial::SetUVOffsetCB);
    d.Attr("UVScale", &HeightmapMaterial::m_UVScale, Vector2{1, 1}, &HeightmapMaterial::SetUVScaleCB);
// Declares one layer's attributes. The digit is pasted into the member and setter names and turned
// into text for the attribute name, so k = 2 ties "Albedo2" to m_Albedo2 and SetAlbedo2CB. A layer
// therefore needs members and setters with exactly these names.
#define KS_HEIGHTMAP_LAYER(k, heading)                                                                       \
    d.Group(heading);                                                                                        \
    d.Attr("Albedo" #k, &HeightmapMaterial::m_Albedo##k, nullptr, &HeightmapMaterial::SetAlbedo##k##CB);     \
    d.Attr("NormalMap" #k, &HeightmapMaterial::m_NormalMap##k, nullptr,                                      \
           &HeightmapMaterial::SetNormalMap##k##CB);                                                         \
    d.Attr("BumpFactor" #k, &HeightmapMaterial::m_BumpFactor##k, 1.0f);                                      \
    d.Attr("GrassColor" #k, &HeightmapMaterial::m_GrassColor##k, Vector4{1.0f, 0.5f, 1.0f, 1.0f});           \
    d.Attr("RimColor" #k, &HeightmapMaterial::m_RimColor##k, Vector4{0.5f, 0.5f, 0.5f, 0.5f});               \
    d.Attr("RimPower" #k, &HeightmapMaterial::m_RimPower##k, 2.0f);                                          \
    d.Attr("RimOffset" #k, &HeightmapMaterial::m_RimOffset##k, 0.5f);
    KS_HEIGHTMAP_LAYER(0, "Material 1")
    KS_HEIGHTMAP_LAYER(1, "Material 2")
    KS_HEIGHTMAP_LAYER(2, "Material 3")
    KS_HEIGHTMAP_LAYER(3, "Material 4")
#undef KS_HEIGHTMAP_LAYER
    d.Group("Material Fixed");
    d.Attr("AlbedoBase", &HeightmapMaterial::m_AlbedoBase, nullptr, &HeightmapMaterial::SetAlbedoBaseCB);
    d.Attr("FixedColors", &HeightmapMaterial::m_FixedColors, Vector4{1, 1, 1, 1},
           &HeightmapMaterial::SetFixedColorsCB);
}

const char* const* HeightmapMaterial::GetVertexFeatureNames()
{
    return kVertexFeatureNames;
}

const char* const* HeightmapMaterial::GetPixelFeatureNames()
{
    return kPixelFeatureNames;
}

void HeightmapMaterial::SetShadowInputs(const TerrainShadowInputs& inputs)
{
    g_ShadowInputs = inputs;
}

const TerrainShadowInputs& HeightmapMaterial::GetShadowInputs()
{
    return g_ShadowInputs;
}

// Gathers the numbered members of one layer so that callers can loop over layers. Any index other
// than 0, 1 or 2 gives the last layer, so callers keep to 0 up to kLayers - 1. The values are
// listed in the order of LayerView's fields, and a new field has to be added to all four cases.
HeightmapMaterial::LayerView HeightmapMaterial::GetLayer(int32_t layer) const
{
    switch (layer)
    {
        case 0:
            return {m_Albedo0, m_NormalMap0, m_BumpFactor0, m_RimColor0, m_RimPower0, m_RimOffset0};
        case 1:
            return {m_Albedo1, m_NormalMap1, m_BumpFactor1, m_RimColor1, m_RimPower1, m_RimOffset1};
        case 2:
            return {m_Albedo2, m_NormalMap2, m_BumpFactor2, m_RimColor2, m_RimPower2, m_RimOffset2};
        default:
            return {m_Albedo3, m_NormalMap3, m_BumpFactor3, m_RimColor3, m_RimPower3, m_RimOffset3};
    }
}

// --- Attribute setters ---------------------------------------------------------------------------------

void HeightmapMaterial::SetDiffuseCB(const SValue& value, uint32_t)
{
    // The setters for constants all follow this pattern: store the converted value and raise
    // m_ConstantsChanged. None of them touches the renderer, so a change made during a pass is
    // first seen when SetupPass next runs for a colour pass.
    value.ToVector4(m_Diffuse);
    m_ConstantsChanged = true;
}

void HeightmapMaterial::SetSpecularCB(const SValue& value, uint32_t)
{
    value.ToVector4(m_Specular);
    m_ConstantsChanged = true;
}

void HeightmapMaterial::SetAmbientCB(const SValue& value, uint32_t)
{
    value.ToVector3(m_Ambient);
    m_ConstantsChanged = true;
}

void HeightmapMaterial::SetSmoothnessCB(const SValue& value, uint32_t)
{
    m_Smoothness = value.ToFloat();
    m_ConstantsChanged = true;
}

void HeightmapMaterial::SetEmissiveCB(const SValue& value, uint32_t)
{
    value.ToVector3(m_Emissive);
    m_ConstantsChanged = true;
}

void HeightmapMaterial::SetUVOffsetCB(const SValue& value, uint32_t)
{
    value.ToVector2(m_UVOffset);
    m_ConstantsChanged = true;
}

void HeightmapMaterial::SetUVScaleCB(const SValue& value, uint32_t)
{
    value.ToVector2(m_UVScale);
    m_ConstantsChanged = true;
}

// Generates the two texture setters of a layer, with the same name pasting as in Declare.
// BindLayers looks the textures up from their slots at each draw, so a newly bound one needs no
// constant to be sent again.
#define KS_HEIGHTMAP_LAYER_SETTERS(k)                                                                        \
    void HeightmapMaterial::SetAlbedo##k##CB(const SValue& value, uint32_t index)                            \
    {                                                                                                        \
        BindSlot(this, m_Albedo##k, "Albedo" #k, value, index);                                              \
    }                                                                                                        \
    void HeightmapMaterial::SetNormalMap##k##CB(const SValue& value, uint32_t index)                         \
    {                                                                                                        \
        BindSlot(this, m_NormalMap##k, "NormalMap" #k, value, index);                                        \
    }
KS_HEIGHTMAP_LAYER_SETTERS(0)
KS_HEIGHTMAP_LAYER_SETTERS(1)
KS_HEIGHTMAP_LAYER_SETTERS(2)
KS_HEIGHTMAP_LAYER_SETTERS(3)
#undef KS_HEIGHTMAP_LAYER_SETTERS

void HeightmapMaterial::SetAlbedoBaseCB(const SValue& value, uint32_t index)
{
    BindSlot(this, m_AlbedoBase, "AlbedoBase", value, index);
}

void HeightmapMaterial::SetFixedColorsCB(const SValue& value, uint32_t index)
{
    // Only the indices 0 to 3 are taken; a higher one returns before anything is stored or marked.
    if (index >= 4)
        return;
    value.ToVector4(m_FixedColors[index]);
    m_ConstantsChanged = true;
    // The active terrain's colour texture is blended from these colours.
    Map* map = ActiveMap();
    if (map == nullptr || map->GetTerrain() == nullptr)
        return;
    // The map may carry no material, or a value that is not an object; both end the call here,
    // after the colour itself has been stored.
    const SValue bound = map->Get("Material");
    Scriptable* object = bound.GetType() == VT_OBJECT ? bound.AsObject() : nullptr;
    if (object == nullptr)
        return;
    // The map's material can be this object itself or an instance that has it as master. In both
    // cases the terrain's colours depend on this material; for a material the active map does not
    // use, the terrain is left alone and no rebuild is asked for.
    auto* instance = dynamic_cast<ResourceInstance*>(object);
    if (object == this || (instance != nullptr && instance->GetMaster() == this))
        map->GetTerrain()->MarkColorsDirty();
}

// --- Drawing -------------------------------------------------------------------------------------------

bool HeightmapMaterial::SetupPass(MaterialInstance*)
{
    Map* map = ActiveMap();
    Renderer* renderer = Renderer::Get();
    if (map == nullptr || renderer == nullptr || !isReady())
        return false;
    FiredHeightmap* terrain = map->GetTerrain();
    // Bound before the colour test, so that every kind of pass gets it; without a terrain the unit
    // is emptied instead of keeping an older texture.
    renderer->SetTexture(kSplatUnit, terrain != nullptr ? terrain->GetSplatTexture() : nullptr);
    // The block draws that follow only add, swap or drop single bits, so the masks have to start
    // from zero once for each pass. The early return above leaves them as they were.
    m_VertexFeatures = 0;
    m_PixelFeatures = 0;
    // Any other colorWrite value takes the short path: no material constants are uploaded, and
    // Render adds nothing but the NO_LIGHTING bits.
    const bool colourPass = renderer->GetState().colorWrite == 1;
    if (!colourPass)
    {
        RendererFixedFunction& fixed = renderer->GetFixedFunction();
        fixed.stage0ColorOp = 0;
        fixed.stage0AlphaOp = 0;
        fixed.fog = false;
    }
    else
    {
        ShaderManager* shaders = ShaderManager::Get();
        // With no shader manager the quality counts as 2. Render falls back to the same number, so
        // both steps agree on where rim and normal maps go.
        const int32_t quality = shaders != nullptr ? shaders->GetQuality() : 2;
        LightManager* lights = LightManager::Get();
        const Vector3 ambientLight = lights != nullptr ? lights->GetAmbient() : Vector3{1, 1, 1};
        // Emissive and ambient reach the shader as one sum. With an emissive red of 0.1, an
        // ambient red of 0.5 and ambient light of 0.4, x is 0.1 + 0.5 * 0.4 = 0.3. Without a light
        // manager the ambient light counts as white.
        const Vector4 emissive{m_Emissive.x + m_Ambient.x * ambientLight.x,
                               m_Emissive.y + m_Ambient.y * ambientLight.y,
                               m_Emissive.z + m_Ambient.z * ambientLight.z, 1.0f};
        const Vector4 bump{m_BumpFactor0, m_BumpFactor1, m_BumpFactor2, m_BumpFactor3};
        renderer->SetShaderConstantsF(kStageVertex, kVertexSpecular, &m_Specular.x, 1);
        renderer->SetShaderConstantsF(kStagePixel, kPixelDiffuse, &m_Diffuse.x, 1);
        renderer->SetShaderConstantsF(kStagePixel, kPixelSpecular, &m_Specular.x, 1);
        renderer->SetShaderConstantsF(kStagePixel, kPixelEmissive, &emissive.x, 1);
        renderer->SetShaderConstantsF(kStagePixel, kPixelBumpFactors, &bump.x, 1);
        const Vector3 sky = MapVector3(map, "HemiSphereSky", {0.2f, 0.2f, 0.4f});
        const Vector3 ground = MapVector3(map, "HemiSphereGround", {0.3f, 0.3f, 0.1f});
        // Two registers in one upload: the sky colour with the hemisphere factor in w, then the
        // ground colour with 0 in w.
        const float hemisphere[8] = {sky.x,    sky.y,    sky.z,    m_HemiSphereFactor,
                                     ground.x, ground.y, ground.z, 0.0f};
        renderer->SetShaderConstantsF(kStageVertex, kVertexHemisphereSky, hemisphere, 2);
        // Rim block: the four offsets, then each layer's colour (tinted by the map's) and power.
        const Vector3 mapRim = MapVector3(map, "RimColor", {1, 1, 1});
        // Five registers of four floats. Layer 2, for example, has its offset in rim[2] and its
        // colour and power in rim[12] to rim[15], since 4 + 4 * 2 = 12.
        float rim[20];
        for (int32_t k = 0; k < kLayers; ++k)
        {
            const LayerView layer = GetLayer(k);
            rim[k] = layer.rimOffset;
            float* slot = rim + 4 + 4 * k;
            slot[0] = layer.rimColor.x * mapRim.x;
            slot[1] = layer.rimColor.y * mapRim.y;
            slot[2] = layer.rimColor.z * mapRim.z;
            slot[3] = layer.rimPower;
        }
        // The rim block goes to one stage only: the vertex shader below quality 1, the pixel
        // shader from 1 up. WarmUpTable splits at the same limit, so a change here has to be made
        // there too, or the draws would ask for variants that were not warmed.
        if (quality < 1)
        {
            renderer->SetShaderConstantsF(kStageVertex, kVertexRimBlock, rim, 5);
            m_VertexFeatures |= Bit(kVertexRim);
        }
        else
        {
            renderer->SetShaderConstantsF(kStagePixel, kPixelRimBlock, rim, 5);
            m_PixelFeatures |= Bit(kPixelRim);
        }
        const float uv[4] = {m_UVOffset.x, m_UVOffset.y, m_UVScale.x, m_UVScale.y};
        renderer->SetShaderConstantsF(kStageVertex, kVertexUV, uv, 1);
        const Vector2 size = MapVector2(map, "Size", {256, 256});
        // The map's own WaterLevel attribute comes first; GetWaterLevel() only serves as the
        // fallback when the attribute is absent. The map size falls back to 256 by 256 in the same
        // way.
        const float water[4] = {MapFloat(map, "WaterLevel", map->GetWaterLevel()), size.x, size.y, 0.0f};
        renderer->SetShaderConstantsF(kStageVertex, kVertexTerrain, water, 1);
        // The material's own switch: when it is off, neither fog feature is set, whatever the
        // renderer has enabled.
        if (m_Fog)
        {
            if (renderer->IsFogEnabled())
                m_PixelFeatures |= Bit(kPixelFog);
            if (renderer->IsVerticalFogEnabled())
                m_PixelFeatures |= Bit(kPixelVerticalFog);
        }
        const TerrainShadowInputs& shadows = g_ShadowInputs;
        auto ready = [](BaseTexture* map) { return map != nullptr && map->IsReady(); };
        // Shadows need all of these at once: enabled, shader model 3 or higher, splits, and a
        // first map that is ready. The first map alone decides the feature bits; the second one
        // adds its matrix and texture when it is ready.
        if (shadows.enabled && CurrentShaderModel(renderer) > 2 && shadows.splits && ready(shadows.maps[0]))
        {
            // Transposed so that each of the four registers holds one column of the original
            // matrix.
            const Matrix4 first = Matrix4Transpose(shadows.viewProjection[0]);
            renderer->SetShaderConstantsF(kStageVertex, kVertexShadowMatrix0, &first.m[0][0], 4);
            m_VertexFeatures |= Bit(kVertexShadowMap);
            m_PixelFeatures |= Bit(kPixelShadowMap) | Bit(kPixelShadowSplits);
            renderer->SetTexture(kShadowUnit, shadows.maps[0]);
            if (ready(shadows.maps[1]))
            {
                const Matrix4 second = Matrix4Transpose(shadows.viewProjection[1]);
                renderer->SetShaderConstantsF(kStageVertex, kVertexShadowMatrix1, &second.m[0][0], 4);
                renderer->SetTexture(kShadowUnit + 1, shadows.maps[1]);
            }
        }
        // Cleared in this branch only, because a pass without colour uploads none of the constants
        // and must leave the change pending.
        m_ConstantsChanged = false;
    }
    // Both kinds of pass end in the same states: the terrain overwrites what is in the target,
    // tests depth and writes it.
    renderer->SetAlphaFunc(CMP_ALWAYS);
    renderer->SetBlendMode(kBlendReplace);
    renderer->SetDepthFunc(CMP_LESSEQUAL);
    renderer->SetDepthWrite(true);
    renderer->SetCullMode(2);
    return true;
}

// Runs for every colour draw, since each block can show other layers. Bit k of part stands for
// layer k, so part 5 (binary 0101) asks for layers 0 and 2. The renderer is used without a test
// here because Render, the caller, has already made one.
void HeightmapMaterial::BindLayers(int32_t part, int32_t quality)
{
    Renderer* renderer = Renderer::Get();
    for (int32_t k = 0; k < kLayers; ++k)
    {
        const LayerView layer = GetLayer(k);
        // The mask still holds the bits of the block drawn before, so all three of this layer's
        // bits go first. Without that, a block would be drawn with layers that belong to its
        // predecessor.
        m_PixelFeatures &= ~(Bit(PixelLayer(k)) | Bit(PixelLayerN(k)) | Bit(PixelLayerNC(k)));
        // A layer that part leaves out and a texture that is not ready are treated alike: no
        // feature is set, and the layer joins in once its texture is ready.
        BaseTexture* albedo = (part & (1 << k)) != 0 ? ReadyTextureOfSlot(layer.albedo) : nullptr;
        if (albedo != nullptr)
        {
            renderer->SetTexture(kAlbedoUnit + static_cast<uint32_t>(k), albedo);
            m_PixelFeatures |= Bit(PixelLayer(k));
        }
        // At quality 0 the layer stays with its plain feature and its normal map is not bound.
        if (quality <= 0)
            continue;
        BaseTexture* normal = (part & (1 << k)) != 0 ? ReadyTextureOfSlot(layer.normalMap) : nullptr;
        if (normal == nullptr)
            continue;
        renderer->SetTexture(kNormalUnit + static_cast<uint32_t>(k), normal);
        // A normal map stands for its layer's plain feature; the compressed layout has its own.
        m_PixelFeatures &= ~Bit(PixelLayer(k));
        const bool compressed = GameMaterial::IsCompressedNormalMap(layer.normalMap);
        m_PixelFeatures |= Bit(compressed ? PixelLayerNC(k) : PixelLayerN(k));
    }
}

// Sends the lights in the order SortLights gives: the first directional one to the sun registers,
// the others as packed records. It sets the directional bits but does not clear them, so Render
// has to do that before each call.
void HeightmapMaterial::UploadLights(IRenderable* renderable)
{
    Renderer* renderer = Renderer::Get();
    if (LightManager::Get() == nullptr)
        return;
    const LightData* sorted[64];
    const std::size_t used = GameMaterial::SortLights(renderable, false, sorted);
    float records[kMaxLights * 12];
    int32_t lightCount = 0;
    bool sun = false;
    for (std::size_t i = 0; i < used; ++i)
    {
        const LightData* light = sorted[i];
        // Spot lights are passed over before the limit is tested, so they take up none of the
        // kMaxLights places.
        if (light->type == LIGHT_SPOT)
            continue;
        // Only the first directional light becomes the sun. It goes to registers of its own and
        // leaves lightCount alone. Its colour is sent to both stages, while its direction, with
        // spotCos in w, goes to the vertex shader only.
        if (light->type == LIGHT_DIRECTIONAL && !sun)
        {
            sun = true;
            m_VertexFeatures |= Bit(kVertexLight0Directional);
            m_PixelFeatures |= Bit(kPixelLight0Directional);
            const float direction[4] = {light->direction[0], light->direction[1], light->direction[2],
                                        light->spotCos};
            const float colour[4] = {light->colour[0], light->colour[1], light->colour[2], 0.0f};
            renderer->SetShaderConstantsF(kStageVertex, kVertexSunDirection, direction, 1);
            renderer->SetShaderConstantsF(kStageVertex, kVertexSunColor, colour, 1);
            renderer->SetShaderConstantsF(kStagePixel, kPixelSunColor, colour, 1);
            continue;
        }
        // The records array has room for kMaxLights entries, so the loop ends here before a copy
        // could run past it; lights later in the order are left out.
        if (lightCount >= kMaxLights)
            break;
        // The record's first 48 bytes: position, direction and cone, colour and range.
        std::memcpy(records + 12 * lightCount, light, 48);
        ++lightCount;
    }
    // Three registers a light, so 7 lights send 21. With none there is nothing to send, as the
    // count below tells the shader how many records to read.
    if (lightCount > 0)
        renderer->SetShaderConstantsF(kStageVertex, kVertexLights, records,
                                      static_cast<uint32_t>(3 * lightCount));
    // The count goes out even when it is 0, or the block would be lit by the lights of the one
    // before. Hardware without integer constants gets the same number as a float in a separate
    // register.
    if (renderer->GetCaps()->integerConstants)
    {
        const int32_t countRegister[4] = {lightCount, 0, 0, 0};
        renderer->SetShaderConstantsI(kStageVertex, 0, countRegister, 1);
    }
    else
    {
        const float countRegister[4] = {static_cast<float>(lightCount), 0, 0, 0};
        renderer->SetShaderConstantsF(kStageVertex, kVertexLightCount, countRegister, 1);
    }
}

void HeightmapMaterial::Render(MaterialInstance* instance, IRenderable* renderable, int32_t part)
{
    Map* map = ActiveMap();
    Renderer* renderer = Renderer::Get();
    if (renderable == nullptr || map == nullptr || renderer == nullptr || !isReady())
        return;
    FiredHeightmap* terrain = map->GetTerrain();
    // With no current block this draw is not part of the terrain's own block loop, so the pass is
    // set up here. Within the loop that step is skipped, and the constants and states of the
    // earlier SetupPass are relied on.
    if (terrain == nullptr || terrain->GetCurrentBlock() < 0)
    {
        if (!SetupPass(instance))
            return;
        // All four low bits are set in 255, so every layer with a ready texture is shown.
        part = 255;
    }
    // A block without layers draws layer 0.
    if ((part & 15) == 0)
        part = 1;
    const bool colourPass = renderer->GetState().colorWrite == 1;
    if (colourPass)
    {
        ShaderManager* shaders = ShaderManager::Get();
        BindLayers(part, shaders != nullptr ? shaders->GetQuality() : 2);
        // The masks are zeroed only once for each pass, so a sun found for the previous block has
        // to be dropped before UploadLights looks for one again.
        m_VertexFeatures &= ~Bit(kVertexLight0Directional);
        m_PixelFeatures &= ~Bit(kPixelLight0Directional);
        UploadLights(renderable);
    }
    else
    {
        // Added to the masks that SetupPass left empty, these bits make up the whole feature set
        // of a pass without colour, and setting them again for each block changes nothing.
        m_VertexFeatures |= Bit(kVertexNoLighting);
        m_PixelFeatures |= Bit(kPixelNoLighting);
    }
    _BindAndDraw(renderable, part);
}

// --- Warm-up -------------------------------------------------------------------------------------------

int32_t HeightmapMaterial::WarmUpTable(uint16_t pass, uint8_t model, uint8_t quality)
{
    // Collects the feature sets for one pass, shader model and quality, then requests each of them
    // for both vertex layouts. If either shader is absent nothing is requested, and 0 says that no
    // compile was queued.
    Shader* vertex = ShaderOfSlot(m_VertexShader);
    Shader* pixel = ShaderOfSlot(m_PixelShader);
    if (vertex == nullptr || pixel == nullptr)
        return 0;
    const uint16_t terrainType = VertexFormats::GetVertexTypeFlags(
        VertexFormats::RegisterVertexType(VE_POSITION | VE_NORMAL | VE_TANGENT | VE_UV0 | VE_UV1));
    const uint16_t vertexTypes[2] = {VertexFormats::GetVertexTypeFlags(8), terrainType};
    const ShaderVariantKey table{model, quality};
    std::vector<uint64_t> vertexSets;
    std::vector<uint64_t> pixelSets;
    // Every pass other than 0 is warmed with NO_LIGHTING alone, the same single set that Render
    // builds when colour is off, so one entry for each stage is enough.
    if (pass != 0)
    {
        vertexSets.push_back(Bit(kVertexNoLighting));
        pixelSets.push_back(Bit(kPixelNoLighting));
    }
    else
    {
        // Follows the quality split in SetupPass, so exactly one of the two stages carries the rim
        // feature.
        const uint64_t vertexRim = quality < 1 ? Bit(kVertexRim) : 0;
        const uint64_t pixelRim = quality < 1 ? 0 : Bit(kPixelRim);
        // The layers a block may show: every non-empty subset of the bound layers.
        uint64_t layerFeature[kLayers] = {};
        // Gets one bit for each layer that has an albedo texture: with layers 0 and 2 filled it
        // ends as 5.
        uint32_t bound = 0;
        for (int32_t k = 0; k < kLayers; ++k)
        {
            const LayerView layer = GetLayer(k);
            if (TextureOfSlot(layer.albedo) == nullptr)
                continue;
            bound |= 1u << k;
            // The plain feature stands until a normal map replaces it, the same choice that
            // BindLayers makes. From quality 1 up, a layer thus adds one feature to a set, not
            // two.
            layerFeature[k] = Bit(PixelLayer(k));
            if (quality > 0 && layer.normalMap != nullptr)
            {
                // The stored format decides, as for the draw: a map the build could not compress
                // (no block compression, sides not a multiple of 4) is stored plain.
                const bool compressed = GameMaterial::IsCompressedNormalMap(layer.normalMap);
                layerFeature[k] = Bit(compressed ? PixelLayerNC(k) : PixelLayerN(k));
            }
        }
        // From shader model 3 up the shadow and splits bits go together, as SetupPass sets them as
        // a pair; below that the shadow bit stands alone.
        const uint64_t shadowPixel = Bit(kPixelShadowMap) | (model > 2 ? Bit(kPixelShadowSplits) : 0);
        for (uint64_t light : {uint64_t{0}, uint64_t{1}})
            for (uint64_t shadow : {uint64_t{0}, uint64_t{1}})
            {
                // The vertex features do not depend on layers or fog, so this sits outside the
                // subset loop and gives four sets in all.
                vertexSets.push_back(vertexRim | (light != 0 ? Bit(kVertexLight0Directional) : 0) |
                                     (shadow != 0 ? Bit(kVertexShadowMap) : 0));
                for (uint32_t subset = 1; subset < 16; ++subset)
                {
                    // Drops a subset that names a layer without a texture: with bound at 5, only
                    // 1, 4 and 5 remain. With nothing bound, subset 1 is let through with no layer
                    // features, and the break at the end of the loop stops after that single
                    // layerless choice.
                    if ((subset & ~bound) != 0 && bound != 0)
                        continue;
                    uint64_t layers = 0;
                    for (int32_t k = 0; k < kLayers; ++k)
                        if ((subset & (1u << k)) != 0)
                            layers |= layerFeature[k];
                    // Each subset is taken with no fog, either fog and both. With four bound
                    // layers this comes to 2 * 2 * 15 * 4 = 240 pixel sets, and one more
                    // independent feature would double that.
                    for (uint64_t fog : {uint64_t{0}, Bit(kPixelFog), Bit(kPixelVerticalFog),
                                         Bit(kPixelFog) | Bit(kPixelVerticalFog)})
                        pixelSets.push_back(pixelRim | layers | fog |
                                            (light != 0 ? Bit(kPixelLight0Directional) : 0) |
                                            (shadow != 0 ? shadowPixel : 0));
                    if (bound == 0)
                        break;
                }
            }
    }
    int32_t started = 0;
    // The vertex elements are part of the key, so every set is requested once for each layout.
    // Four bound layers in pass 0 give (4 + 240) * 2 = 488 requests; started counts only those
    // that return true.
    for (uint16_t elements : vertexTypes)
    {
        ShaderFeatureKey key;
        key.vertexElements = elements;
        key.renderFlags = pass;
        for (uint64_t features : vertexSets)
        {
            key.materialDefines = features;
            started += vertex->RequestVariant(key, kVertexFeatureNames, &table) ? 1 : 0;
        }
        for (uint64_t features : pixelSets)
        {
            key.materialDefines = features;
            started += pixel->RequestVariant(key, kPixelFeatureNames, &table) ? 1 : 0;
        }
    }
    return started;
}

int32_t HeightmapMaterial::Precompile()
{
    // Has to come first, as WarmUpTable gives up with 0 while either shader is absent.
    _LoadShaderPair();
    int32_t started = 0;
    // Three passes over four tables, model 2 at quality 0 and model 3 at qualities 0 to 2, make 12
    // calls. The pass number ends up in renderFlags, so each pass has variants of its own.
    for (uint16_t pass : {uint16_t(0), uint16_t(2), uint16_t(4)})
    {
        started += WarmUpTable(pass, 2, 0);
        for (uint8_t quality = 0; quality <= 2; ++quality)
            started += WarmUpTable(pass, 3, quality);
    }
    return started;
}

} // namespace Keystone
