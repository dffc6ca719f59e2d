/*
 * Draws particles and decals by turning the material's attributes, the map's colours and the
 * lights into shader constants, textures and two feature masks, one a stage. SetupPass uploads
 * what the whole material shares and sets the raster state; without an instance it also picks and
 * binds the shaders itself. Render runs SetupPass first, then rebuilds the masks for its object
 * and draws. Both paths share the member masks, so each clears them before adding bits. Precompile
 * requests likely masks ahead of drawing, so a new feature has to be added there as well as in the
 * drawing code.
 */
#include "game/render/ParticleMaterial.h"

#include "engine/kernel/CreatePlugin.h"

#include "engine/render/Light.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/image/PixelFormat.h"
#include "game/flow/Config.h"
#include "game/map/Map.h"
#include "game/render/GameMaterialSupport.h"
#include "game/render/HeightmapMaterial.h"
#include "game/render/MaterialVariantSet.h"

namespace Keystone
{

namespace
{

using GameMaterial::Bit;
using GameMaterial::GfxQuality;
using GameMaterial::SetConstant;

// The position of a name is the bit it stands for in the masks, so reordering the list would
// switch on other features. The closing nullptr marks the end, as no count is passed along with
// the list.
const char* const kVertexFeatureNames[] = {"LIGHT0_DIRECTIONAL", "NO_LIGHTING", "NORMAL_MAP", "REFRACTION_MAP",
                                           "SHADOWMAP",          "DECAL",       nullptr};
const char* const kPixelFeatureNames[] = {"LIGHT0_DIRECTIONAL", "NO_LIGHTING",    "ALBEDO_MAP", "NORMAL_MAP",
                                          "FOG",                "VERTICAL_FOG",   "REFRACTION_MAP",
                                          "SHADOWMAP",          "ALBEDO_3D",      "SOFT_PARTICLES",
                                          "DECAL",              "DECAL_MODEL",    "ADDITIVE",
                                          "BLEND",              nullptr};

const ShaderPairNames kShaders{ParticleMaterial::kVertexShaderName, ParticleMaterial::kPixelShaderName,
                               kVertexFeatureNames, kPixelFeatureNames, "Keystone::ParticleMaterial::isReady(1)"};

// Gives both stages the same four floats, at a register of its own in each; v must point to at
// least four values.
void SetBoth(Renderer* renderer, int32_t vertexReg, int32_t pixelReg, const float* v)
{
    renderer->SetShaderConstantsF(kStageVertex, vertexReg, v, 1);
    renderer->SetShaderConstantsF(kStagePixel, pixelReg, v, 1);
}

} // namespace

ParticleMaterial::ParticleMaterial() : ShaderPairMaterial(kShaders) {}

void ParticleMaterial::Declare(const char* key)
{
    Material::Declare(key);
    Declarator d(this, key);
    d.Group("Properties");
    d.Attr("Lighting", &ParticleMaterial::m_Lighting, true);
    d.Attr("Shadows", &ParticleMaterial::m_Shadows, false);
    d.Attr("Fog", &ParticleMaterial::m_Fog, true);
    d.Attr("SoftParticles", &ParticleMaterial::m_SoftParticles, false);
    d.Group("Fixed Colors");
    d.Attr("FixedDiffuse", &ParticleMaterial::m_FixedDiffuse, Vector4{1.0f, 1.0f, 1.0f, 1.0f});
    d.Attr("FixedAmbient", &ParticleMaterial::m_FixedAmbient, Vector3{1.0f, 1.0f, 1.0f});
    d.Group("Colors");
    d.Attr("Diffuse", &ParticleMaterial::m_Diffuse, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("Ambient", &ParticleMaterial::m_Ambient, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("Alpha", &ParticleMaterial::m_Alpha, 1.0f);
    d.Group("Misc");
    d.Attr("BumpFactor", &ParticleMaterial::m_BumpFactor, 1.0f);
    d.Attr("ParallaxFactor", &ParticleMaterial::m_ParallaxFactor, 0.02f);
    d.Attr("RefractionFactor", &ParticleMaterial::m_RefractionFactor, 0.0f);
    d.Attr("HemiSphereFactor", &ParticleMaterial::m_HemiSphereFactor, 1.0f);
    d.Group("Textures");
    d.Attr("Albedo", &ParticleMaterial::m_Albedo, nullptr, &ParticleMaterial::SetAlbedoCB);
    d.Attr("NormalMap", &ParticleMaterial::m_NormalMap, nullptr, &ParticleMaterial::SetNormalMapCB);
    d.Group("Raster");
    d.Attr(VT_ENUM, "BlendMode", &ParticleMaterial::m_BlendMode, 0);
    d.Attr("DepthWrite", &ParticleMaterial::m_DepthWrite, false);
    d.Attr("DepthTest", &ParticleMaterial::m_DepthTest, true);
    d.Group("Rendering");
    d.Attr("Priority", &ParticleMaterial::m_Priority, 0);
}

void ParticleMaterial::SetAlbedoCB(const SValue& value, uint32_t index)
{
    BindSlot(this, m_Albedo, "Albedo", value, index);
}

void ParticleMaterial::SetNormalMapCB(const SValue& value, uint32_t index)
{
    BindSlot(this, m_NormalMap, "NormalMap", value, index);
}

const char* const* ParticleMaterial::GetVertexFeatureNames()
{
    return kVertexFeatureNames;
}

const char* const* ParticleMaterial::GetPixelFeatureNames()
{
    return kPixelFeatureNames;
}

// Only adds bits, so the caller clears both masks first. Holds the features that depend on the
// material and renderer settings alone; lighting, shadow, normal map and decal bits are left to
// the callers.
void ParticleMaterial::_ColourPassFeatures()
{
    Renderer* renderer = Renderer::Get();
    if (m_Albedo != nullptr)
    {
        m_PixelFeatures |= Bit(kPixelAlbedoMap);
        // A volume texture keeps the plain albedo bit and gains the 3D bit on top of it.
        if (GameMaterial::TextureKind(m_Albedo) == TT_3D)
            m_PixelFeatures |= Bit(kPixelAlbedo3D);
    }
    if (m_Fog && renderer->IsFogEnabled())
        m_PixelFeatures |= Bit(kPixelFog);
    if (m_Fog && renderer->IsVerticalFogEnabled())
        m_PixelFeatures |= Bit(kPixelVerticalFog);
    // SetupPass binds the colour depth texture under this same test. Change both together, or the
    // shader variant and the bound textures no longer agree.
    if (m_SoftParticles && GfxQuality() > 3)
        m_PixelFeatures |= Bit(kPixelSoftParticles);
    // The two blend tests overlap: mode 1 sets the blend bit, mode 2 the additive bit, mode 3
    // both, and mode 0 neither.
    if (m_BlendMode == 2 || m_BlendMode == 3)
        m_PixelFeatures |= Bit(kPixelAdditive);
    if (m_BlendMode == 1 || m_BlendMode == 3)
        m_PixelFeatures |= Bit(kPixelBlend);
    if (m_RefractionFactor != 0.0f)
    {
        m_VertexFeatures |= Bit(kVertexRefractionMap);
        m_PixelFeatures |= Bit(kPixelRefractionMap);
    }
}

// Binds the second shadow map and its matrix, and sets the shadow bits last, so a false return
// leaves registers, textures and masks untouched. It must run after the masks are cleared and
// before the shaders are chosen. Both callers ignore the result, since drawing without shadows is
// a valid outcome.
bool ParticleMaterial::_UploadShadow()
{
    const Config* config = Config::Get();
    // A missing configuration counts as shadows enabled; only an existing one can turn them off.
    if (!m_Lighting || !m_Shadows || (config != nullptr && !config->GetEnableShadowmaps()))
        return false;
    const TerrainShadowInputs& shadows = HeightmapMaterial::GetShadowInputs();
    if (shadows.maps[1] == nullptr || !shadows.maps[1]->IsReady())
        return false;
    Renderer* renderer = Renderer::Get();
    const Matrix4 matrix = Matrix4Transpose(shadows.viewProjection[1]);
    renderer->SetShaderConstantsF(kStageVertex, kVertexShadowMatrix, &matrix.m[0][0], 4);
    renderer->SetTexture(kShadowUnit, shadows.maps[1]);
    m_VertexFeatures |= Bit(kVertexShadowMap);
    m_PixelFeatures |= Bit(kPixelShadowMap);
    return true;
}

// Returns false when there is no renderer, the material is not ready or the shaders fail to bind,
// and Render then draws nothing. With an instance the masks and shaders are left for Render to
// settle, because they depend on the object's lights and decal.
bool ParticleMaterial::SetupPass(MaterialInstance* instance)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || !isReady())
        return false;
    const Map* map = Map::GetCurrentMap();
    const Vector3 ground = GameMaterial::MapColour(map, "HemiSphereGround");
    const Vector3 sky = GameMaterial::MapColour(map, "HemiSphereSky");
    // The instance's alpha scales the material's: 0.5 and 0.5 give 0.25. The product travels in
    // the fourth component of the ambient register.
    const float alpha = m_Alpha * (instance != nullptr ? instance->GetAlpha() : 1.0f);
    // Spare fourth components carry single factors: parallax with the diffuse colour, refraction
    // with the ground colour and the hemisphere factor with the sky colour. The eight hemisphere
    // floats fill two registers in a row, so ground and sky must stay adjacent and in this order.
    const float diffuse[4] = {m_Diffuse.x, m_Diffuse.y, m_Diffuse.z, m_ParallaxFactor};
    const float hemisphere[8] = {ground.x, ground.y, ground.z, m_RefractionFactor,
                                 sky.x,    sky.y,    sky.z,    m_HemiSphereFactor};
    SetBoth(renderer, kVertexDiffuse, kPixelDiffuse, diffuse);
    SetConstant(renderer, kStageVertex, kVertexAmbient, m_Ambient.x, m_Ambient.y, m_Ambient.z, alpha);
    renderer->SetShaderConstantsF(kStageVertex, kVertexHemiGround, hemisphere, 2);
    renderer->SetShaderConstantsF(kStagePixel, kPixelHemiGround, hemisphere, 2);

    const bool colourPass = renderer->GetState().colorWrite == 1;
    // Clearing comes before binding, so a pass that writes no colour does not inherit textures
    // from an earlier draw. Render uploads the shadow map after SetupPass returns, which keeps it
    // from being cleared here.
    renderer->ClearTextures(0, 15);
    if (colourPass)
    {
        if (m_Albedo != nullptr)
            renderer->SetTexture(kAlbedoUnit, GameMaterial::SlotOr(m_Albedo, GameMaterial::kWhiteTexture));
        if (m_NormalMap != nullptr)
            renderer->SetTexture(kNormalUnit, GameMaterial::SlotOr(m_NormalMap, GameMaterial::kNormalTexture));
        if (m_RefractionFactor != 0.0f)
            renderer->SetTexture(kRefractionUnit, GameMaterial::NamedTexture(GameMaterial::kRefractionTarget));
        if (m_SoftParticles && GfxQuality() > 3)
            renderer->SetTexture(kColorDepthUnit, GameMaterial::NamedTexture(GameMaterial::kColorDepthTarget));
    }

    if (instance == nullptr)
    {
        m_VertexFeatures = 0;
        m_PixelFeatures = 0;
        if (colourPass)
        {
            _ColourPassFeatures();
            if (m_Lighting)
            {
                // Without an object every directional light counts; the last one found lights.
                LightManager* lights = LightManager::Get();
                // Without a light manager the ambient light is uploaded as black, so the register
                // does not keep a value from an earlier draw.
                const Vector3 ambient = lights != nullptr ? lights->GetAmbient() : Vector3{0.0f, 0.0f, 0.0f};
                SetConstant(renderer, kStageVertex, kVertexAmbientLight, ambient.x, ambient.y, ambient.z, 0.0f);
                if (lights != nullptr)
                {
                    lights->SelectLights(nullptr);
                    for (std::size_t i = 0; i < lights->GetSelectedCount(); ++i)
                    {
                        const LightData* light = lights->GetSelected(i);
                        if (light == nullptr || light->type != LIGHT_DIRECTIONAL)
                            continue;
                        SetConstant(renderer, kStageVertex, kVertexSunDirection, light->direction[0],
                                    light->direction[1], light->direction[2], light->spotCos);
                        SetConstant(renderer, kStagePixel, kPixelSunColor, light->colour[0], light->colour[1],
                                    light->colour[2], 0.0f);
                        m_VertexFeatures |= Bit(kVertexLight0Directional);
                        m_PixelFeatures |= Bit(kPixelLight0Directional);
                    }
                }
                _UploadShadow();
            }
            else
            {
                m_VertexFeatures |= Bit(kVertexNoLighting);
                m_PixelFeatures |= Bit(kPixelNoLighting);
            }
        }
        else
        {
            // Plain assignment is enough here: with no colour written, the unlit bit is the whole
            // mask in both stages.
            m_VertexFeatures = Bit(kVertexNoLighting);
            m_PixelFeatures = Bit(kPixelNoLighting);
        }
        if (!_BindShaders(m_VertexShader, m_VertexFeatures, kVertexFeatureNames, m_PixelShader, m_PixelFeatures,
                          kPixelFeatureNames))
            return false;
    }

    renderer->SetAlphaFunc(CMP_ALWAYS);
    renderer->SetBlendMode(m_BlendMode);
    // With the depth test off the comparison passes for every pixel, instead of the depth stage
    // being disabled, so m_DepthWrite still decides on its own whether depth is written.
    renderer->SetDepthFunc(m_DepthTest ? CMP_LESSEQUAL : CMP_ALWAYS);
    renderer->SetDepthWrite(m_DepthWrite);
    renderer->SetCullMode(2);
    return true;
}

void ParticleMaterial::Render(MaterialInstance* instance, IRenderable* renderable, int32_t part)
{
    Renderer* renderer = Renderer::Get();
    // The order of the tests matters: SetupPass runs only once a renderer and a renderable are
    // known to exist, and the shader pair is checked after it.
    if (renderer == nullptr || renderable == nullptr || !SetupPass(instance) || !_HasShaderPair())
        return;
    const bool colourPass = renderer->GetState().colorWrite == 1;
    // Starts again from zero, since the masks may still hold the previous object's bits or those
    // SetupPass set for a null instance.
    m_VertexFeatures = 0;
    m_PixelFeatures = 0;
    if (colourPass)
    {
        _ColourPassFeatures();
        if (m_NormalMap != nullptr)
        {
            m_VertexFeatures |= Bit(kVertexNormalMap);
            m_PixelFeatures |= Bit(kPixelNormalMap);
        }
        GameMaterial::DrawLights lights;
        if (m_Lighting && GameMaterial::CollectLights(renderable, true, lights))
        {
            SetConstant(renderer, kStageVertex, kVertexAmbientLight, lights.ambient.x, lights.ambient.y,
                        lights.ambient.z, 0.0f);
            // Both arrays start at zero and are uploaded even when no sun was found, so this
            // object cannot pick up the sun of the one drawn before it.
            float direction[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            if (const LightData* sun = lights.sun)
            {
                m_VertexFeatures |= Bit(kVertexLight0Directional);
                m_PixelFeatures |= Bit(kPixelLight0Directional);
                direction[0] = sun->direction[0];
                direction[1] = sun->direction[1];
                direction[2] = sun->direction[2];
                direction[3] = sun->spotCos;
                colour[0] = sun->colour[0];
                colour[1] = sun->colour[1];
                colour[2] = sun->colour[2];
            }
            renderer->SetShaderConstantsF(kStageVertex, kVertexSunDirection, direction, 1);
            renderer->SetShaderConstantsF(kStagePixel, kPixelSunColor, colour, 1);
            GameMaterial::UploadLightRecords(renderer, lights, kVertexLightCount, kVertexLights);
        }
        // The cast yields null for a null instance or one of another class, and such objects draw
        // without a decal. A radius of zero or less also turns the decal off.
        const auto* particle = dynamic_cast<const ParticleMaterialInstance*>(instance);
        if (particle != nullptr && particle->GetDecalRadius() > 0.0f)
        {
            const Vector3& centre = particle->GetDecalCentre();
            const float sphere[4] = {centre.x, centre.y, centre.z, particle->GetDecalRadius()};
            SetBoth(renderer, kVertexDecalSphere, kPixelDecalSphere, sphere);
            m_VertexFeatures |= Bit(kVertexDecal);
            m_PixelFeatures |= Bit(kPixelDecal);
            if (particle->IsModelDecal())
                m_PixelFeatures |= Bit(kPixelDecalModel);
        }
    }
    if (!colourPass || !m_Lighting)
    {
        m_VertexFeatures |= Bit(kVertexNoLighting);
        m_PixelFeatures |= Bit(kPixelNoLighting);
    }
    // Comes last because it adds the shadow bits to the masks, which must be complete before the
    // draw call.
    if (colourPass)
        _UploadShadow();
    _BindAndDraw(renderable, part);
}

// --- Warm-up -------------------------------------------------------------------------------------------

int32_t ParticleMaterial::_PrecompileStage(bool vertexStage)
{
    Shader* shader = ShaderOfSlot(vertexStage ? m_VertexShader : m_PixelShader);
    const uint16_t elements[5] = {
        VertexFormats::GetVertexTypeFlags(4), VertexFormats::GetVertexTypeFlags(5),
        VertexFormats::GetVertexTypeFlags(8), VertexFormats::GetVertexTypeFlags(9),
        VertexFormats::GetVertexTypeFlags(VertexFormats::RegisterVertexType(kParticleVertexMask))};
    int32_t queued = 0;
    // Model 2 has qualities 0 and 1 and model 3 has 0 to 2, which makes five tables a pass and
    // fifteen in all. Pass 0 alone gets the colour features.
    for (uint16_t pass : {uint16_t(0), uint16_t(2), uint16_t(4)})
        for (uint8_t model : {uint8_t(2), uint8_t(3)})
            for (uint8_t quality = 0; quality <= (model == 2 ? 1 : 2); ++quality)
            {
                MaterialVariantSet set;
                if (vertexStage)
                {
                    // The normal map and refraction bits are fixed by the material's current
                    // values, so they sit in the base mask instead of doubling the set.
                    uint64_t base = m_Lighting && pass == 0 ? 0 : Bit(kVertexNoLighting);
                    if (pass == 0)
                        base |= (m_NormalMap != nullptr ? Bit(kVertexNormalMap) : 0) |
                                (m_RefractionFactor != 0.0f ? Bit(kVertexRefractionMap) : 0);
                    set.Insert(base);
                    if (pass == 0)
                    {
                        if (m_Lighting)
                        {
                            // Excluding the flag itself keeps it from joining alone: a base of N
                            // gives N and N with the light, but no bare light mask.
                            set.AddFlags(Bit(kVertexLight0Directional), MaterialVariantSet::kAny,
                                         Bit(kVertexLight0Directional));
                            if (m_Shadows)
                                set.AddFlags(Bit(kVertexShadowMap), Bit(kVertexLight0Directional), 0);
                        }
                        set.AddFlags(Bit(kVertexDecal), MaterialVariantSet::kAny, 0);
                    }
                    queued += set.Request(shader, kVertexFeatureNames, elements, 5, pass, model, quality);
                    continue;
                }
                uint64_t flags = 0;
                if (pass == 0)
                {
                    if (m_Albedo != nullptr)
                        flags |= Bit(kPixelAlbedoMap) |
                                 (GameMaterial::TextureKind(m_Albedo) == TT_3D ? Bit(kPixelAlbedo3D) : 0);
                    if (m_NormalMap != nullptr)
                        flags |= Bit(kPixelNormalMap);
                    if (m_RefractionFactor != 0.0f)
                        flags |= Bit(kPixelRefractionMap);
                    if (m_BlendMode == 2 || m_BlendMode == 3)
                        flags |= Bit(kPixelAdditive);
                    if (m_BlendMode == 1 || m_BlendMode == 3)
                        flags |= Bit(kPixelBlend);
                }
                set.Insert(flags);
                // Given the quality ranges above, this holds only for model 3 at quality 2.
                if (m_SoftParticles && quality > 1 && pass == 0)
                    set.AddFlags(Bit(kPixelSoftParticles), MaterialVariantSet::kAny, 0);
                // Must precede the light flag below, whose exclusion of unlit masks works only on
                // masks already in the set.
                set.AddFlags(Bit(kPixelNoLighting), MaterialVariantSet::kAny, 0);
                if (pass == 0)
                {
                    if (m_Fog)
                        set.AddFlags(Bit(kPixelFog) | Bit(kPixelVerticalFog), MaterialVariantSet::kAny, 0);
                    if (m_Lighting)
                    {
                        set.AddFlags(Bit(kPixelLight0Directional), MaterialVariantSet::kAny, Bit(kPixelNoLighting));
                        if (m_Shadows)
                            set.AddFlags(Bit(kPixelShadowMap), Bit(kPixelLight0Directional), 0);
                    }
                    set.AddFlags(Bit(kPixelDecal), MaterialVariantSet::kAny, 0);
                    // Needs the decal masks from the line above, as AddFlags extends only what is
                    // already held. An empty mask passes the requirement too.
                    set.AddFlags(Bit(kPixelDecalModel), Bit(kPixelDecal), 0);
                }
                queued += set.Request(shader, kPixelFeatureNames, elements, 5, pass, model, quality);
            }
    return queued;
}

// Loads the shader pair first, so it can run before anything is drawn; without a pair it returns
// 0. The sum counts requests that queued a compile, not all masks tried.
int32_t ParticleMaterial::Precompile()
{
    _LoadShaderPair();
    if (!_HasShaderPair())
        return 0;
    return _PrecompileStage(true) + _PrecompileStage(false);
}

void ParticleMaterial::onCreate()
{
    CreatePlugin<ParticleMaterialInstance>(this);
}

} // namespace Keystone
