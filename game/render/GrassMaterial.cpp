/*
 * Draws the terrain's grass blades with a vertex and pixel shader pair whose features are picked
 * anew for each draw. SetupPass puts the textures, the shadow matrix and the fixed states on the
 * renderer; Render then works out the feature bits, uploads the lights and hands over to
 * _BindAndDraw. Both read one far shadow record shared by every GrassMaterial, so SetFarShadow has
 * to run before the pass and not between its draws. Precompile requests the variants ahead of
 * drawing.
 */
#include "game/render/GrassMaterial.h"

#include <algorithm>
#include <cstring>

#include "engine/render/Light.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "engine/render/VertexFormats.h"

namespace Keystone
{

namespace
{

constexpr uint64_t Bit(uint32_t bit)
{
    return uint64_t{1} << bit;
}

// Each name sits at the index of its feature bit in the header: SHADOWMAP is bit 0 here but bit 3
// in the pixel list. Names and bits go to RequestVariant together, so a list and its constants
// must be reordered as one. The null ends the list.
const char* const kVertexFeatureNames[] = {"SHADOWMAP", "ENABLE_FAKE_PERSPECTIVE", nullptr};
const char* const kPixelFeatureNames[] = {"ALBEDO_MAP", "FOG", "VERTICAL_FOG", "SHADOWMAP", nullptr};

struct FarShadow
{
    // A plain pointer that holds no reference: the caller of SetFarShadow keeps the texture alive,
    // or passes null before it goes.
    BaseTexture* map = nullptr;
    Matrix4 viewProjection;
};
FarShadow g_FarShadow;

const ShaderPairNames kShaders{GrassMaterial::kVertexShaderName, GrassMaterial::kPixelShaderName,
                               kVertexFeatureNames, kPixelFeatureNames,
                               "Keystone::GrassMaterial::isReady(1)"};

bool IsLoadedTexture(BaseTexture* texture)
{
    return texture != nullptr && texture->IsReady();
}

} // namespace

GrassMaterial::GrassMaterial() : ShaderPairMaterial(kShaders) {}

void GrassMaterial::Declare(const char* key)
{
    Material::Declare(key);
    Declarator d(this, key);
    d.Attr("Albedo", &GrassMaterial::m_Albedo, nullptr, &GrassMaterial::SetAlbedoCB);
}

void GrassMaterial::SetAlbedoCB(const SValue& value, uint32_t index)
{
    BindSlot(this, m_Albedo, "Albedo", value, index);
}

const char* const* GrassMaterial::GetVertexFeatureNames()
{
    return kVertexFeatureNames;
}

const char* const* GrassMaterial::GetPixelFeatureNames()
{
    return kPixelFeatureNames;
}

void GrassMaterial::SetFarShadow(BaseTexture* map, const Matrix4& viewProjection)
{
    g_FarShadow.map = map;
    g_FarShadow.viewProjection = viewProjection;
}

bool GrassMaterial::SetupPass(MaterialInstance*)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || !isReady())
        return false;
    // Stage 0 keeps its texture; the others start empty.
    for (uint32_t unit = 1; unit <= 14; ++unit)
        renderer->SetTexture(unit, nullptr);
    if (BaseTexture* albedo = ReadyTextureOfSlot(m_Albedo))
        renderer->SetTexture(kAlbedoUnit, albedo);
    // Render repeats this test before it sets the shadow features, so the two must stay alike for
    // the shader to find a map on its unit.
    if (IsLoadedTexture(g_FarShadow.map))
    {
        // Transposed so that each register holds one column of the original: c52 gets m[0][0],
        // m[1][0], m[2][0] and m[3][0].
        const Matrix4 farShadow = Matrix4Transpose(g_FarShadow.viewProjection);
        renderer->SetShaderConstantsF(kStageVertex, kVertexShadowMatrix, &farShadow.m[0][0], 4);
        renderer->SetTexture(kShadowUnit, g_FarShadow.map);
    }
    renderer->SetAlphaFunc(CMP_ALWAYS);
    renderer->SetBlendMode(kBlendReplace);
    renderer->SetDepthFunc(CMP_LESSEQUAL);
    renderer->SetDepthWrite(true);
    renderer->SetCullMode(2); // counter-clockwise
    return true;
}

void GrassMaterial::Render(MaterialInstance*, IRenderable* renderable, int32_t part)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || renderable == nullptr || !IsLoaded() || !_HasShaderPair())
        return;
    m_VertexFeatures = 0;
    m_PixelFeatures = 0;
    if (renderer->IsFogEnabled())
        m_PixelFeatures |= Bit(kPixelFog);
    // Quality 0, or no shader manager, draws without vertical fog even when the renderer has it
    // on.
    const ShaderManager* shaders = ShaderManager::Get();
    if (renderer->IsVerticalFogEnabled() && shaders != nullptr && shaders->GetQuality() > 0)
        m_PixelFeatures |= Bit(kPixelVerticalFog);
    if (ReadyTextureOfSlot(m_Albedo) != nullptr)
        m_PixelFeatures |= Bit(kPixelAlbedoMap);
    if (IsLoadedTexture(g_FarShadow.map))
    {
        m_VertexFeatures |= Bit(kVertexShadowMap);
        m_PixelFeatures |= Bit(kPixelShadowMap);
    }

    // The point lights that reach the blades, in the light manager's order.
    float records[kMaxLights * 12];
    int32_t count = 0;
    if (LightManager* lights = LightManager::Get())
    {
        // The limit equals the room in records, so the two must change together.
        lights->SelectLights(renderable, std::size_t(kMaxLights));
        const std::size_t selected = lights->GetSelectedCount();
        for (std::size_t i = 0; i < selected; ++i)
        {
            // Null entries and directional lights are left out, and count moves only on a copy, so
            // the records stay packed. Each takes 12 floats, or three registers: five selected
            // lights with one directional among them give count 4 and fill c60 to c71.
            const LightData* light = lights->GetSelected(i);
            if (light == nullptr || light->type == LIGHT_DIRECTIONAL)
                continue;
            std::memcpy(records + 12 * count, light, 48);
            ++count;
        }
    }
    const int32_t lightCount[4] = {count, 0, 0, 0};
    // Sent even when it is 0, or the shader would go on using the count of an earlier draw.
    renderer->SetShaderConstantsI(kStageVertex, 0, lightCount, 1);
    if (count > 0)
        renderer->SetShaderConstantsF(kStageVertex, kVertexLights, records, uint32_t(count) * 3);
    _BindAndDraw(renderable, part);
}

// --- Warm-up -------------------------------------------------------------------------------------------

int32_t GrassMaterial::Precompile()
{
    // Few enough to list them all: the blades' colour pass with and without the far shadow, and
    // every mix of the albedo, the two fogs and the shadow in the pixel shader, in the tables the
    // terrain warms (shader model 2, and 3 at each quality). Without them the first frame that
    // shows grass would find its variants missing and skip the blades while they compile.
    _LoadShaderPair();
    Shader* vertex = ShaderOfSlot(m_VertexShader);
    Shader* pixel = ShaderOfSlot(m_PixelShader);
    if (vertex == nullptr || pixel == nullptr)
        return 0;
    ShaderFeatureKey key;
    // The blades' layout with the instance stream beside it, as the terrain sets it for drawing.
    key.vertexElements =
        VertexFormats::GetVertexTypeFlags(uint32_t(kBladeVertexType) | (uint32_t(kInstanceKind) << 8));
    key.renderFlags = 0;
    int32_t started = 0;
    // Each of the four tables asks for 2 vertex and 16 pixel variants, 72 requests in all; started
    // counts only those that return true.
    for (const ShaderVariantKey table :
         {ShaderVariantKey{2, 0}, ShaderVariantKey{3, 0}, ShaderVariantKey{3, 1}, ShaderVariantKey{3, 2}})
    {
        for (uint64_t features : {uint64_t{0}, Bit(kVertexShadowMap)})
        {
            key.materialDefines = features;
            started += vertex->RequestVariant(key, kVertexFeatureNames, &table) ? 1 : 0;
        }
        // The bound is Bit(4), or 16, so the values 0 to 15 run through every mix of the four
        // pixel bits.
        for (uint64_t features = 0; features < Bit(kPixelShadowMap + 1); ++features)
        {
            key.materialDefines = features;
            started += pixel->RequestVariant(key, kPixelFeatureNames, &table) ? 1 : 0;
        }
    }
    return started;
}

} // namespace Keystone
