/*
 * Turns a material's attributes and the lights selected for an object into shader constants,
 * texture bindings and feature flags, then draws one part of that object. Attribute setters write
 * fields and mark the constants dirty, and the upload waits for the next SetupPass. Render first
 * runs SetupPass for the state that does not depend on lights, then selects lights and either
 * takes the fixed-function path or builds vertex and pixel flag masks that pick the shader
 * variant. m_LightBlock is scratch memory shared by the lit shader draws: Render writes ambient
 * into it before UploadLights adds the lights. The constant buffers live from onLoad to onUnload.
 */
#include "engine/render/BlinnMaterial.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/render/Light.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/ShaderParams.h"
#include "engine/render/Texture.h"
#include "engine/render/detail/MaterialSupport.h"
#include "engine/render/texture/TextureResources.h"

namespace Keystone
{

namespace
{

constexpr uint64_t Bit(uint32_t bit)
{
    return uint64_t{1} << bit;
}

// Float offsets in the light block.
constexpr int32_t kMainOffset = 4;
// Distance in floats from the ambient register to the first fill register: (74 - 60) * 4 = 56. The
// main lights end at float 4 + 4 * 12 = 52, so the two areas do not overlap.
constexpr int32_t kFillOffset = (BlinnMaterial::kFillRegister - BlinnMaterial::kAmbientRegister) * 4;

bool IsCubeMap(BaseTexture* texture)
{
    auto* resource = dynamic_cast<TextureResourceBase*>(texture);
    return resource != nullptr && resource->GetType() == 2;
}

} // namespace

// onUnload is where the buffers are meant to go. A buffer still held here is logged as an error
// and then released, so that it does not leak.
BlinnMaterial::~BlinnMaterial()
{
    if (m_ConstantBuffer != nullptr)
    {
        KS_LOG(ERROR, Keystone::BlinnMaterial::~BlinnMaterial, 146, "%s", "m_cb is still valid");
        Detail::ReleaseConstantBuffer(m_ConstantBuffer);
    }
    if (m_LightConstantBuffer != nullptr)
    {
        KS_LOG(ERROR, Keystone::BlinnMaterial::~BlinnMaterial, 153, "%s", "m_lightCB is still valid");
        Detail::ReleaseConstantBuffer(m_LightConstantBuffer);
    }
}

void BlinnMaterial::Declare(const char* key)
{
    Material::Declare(key);
    Declarator d(this, key);
    // Lighting, Fog, AlphaTest and AlphaBlend have no setter callback because they are not part of
    // the constant block; they are read afresh on each draw. An attribute that feeds
    // GetConstantBlock needs a callback that marks the constants dirty, or a change would not
    // reach the shader.
    d.Attr("Lighting", &BlinnMaterial::m_Lighting, true);
    d.Attr("Fog", &BlinnMaterial::m_Fog, true);
    d.Attr("Diffuse", &BlinnMaterial::m_Diffuse, Vector4{1.0f, 1.0f, 1.0f, 1.0f}, &BlinnMaterial::SetDiffuseCB);
    d.Attr("Specular", &BlinnMaterial::m_Specular, Vector4{1.0f, 1.0f, 1.0f, 1.0f}, &BlinnMaterial::SetSpecularCB);
    d.Attr("Ambient", &BlinnMaterial::m_Ambient, Vector3{1.0f, 1.0f, 1.0f}, &BlinnMaterial::SetAmbientCB);
    d.Attr("EnvironmentFactor", &BlinnMaterial::m_EnvironmentFactor, 1.0f, &BlinnMaterial::SetEnvironmentFactorCB);
    d.Attr("Emissive", &BlinnMaterial::m_Emissive, Vector3{0.0f, 0.0f, 0.0f}, &BlinnMaterial::SetEmissiveCB);
    d.Attr("Parallax", &BlinnMaterial::m_Parallax, 0.0f, &BlinnMaterial::SetParallaxCB);
    d.Attr("UVOffset", &BlinnMaterial::m_UVOffset, Vector2{0.0f, 0.0f}, &BlinnMaterial::SetUVOffsetCB);
    d.Attr("UVScale", &BlinnMaterial::m_UVScale, Vector2{1.0f, 1.0f}, &BlinnMaterial::SetUVScaleCB);
    d.Attr("Albedo", &BlinnMaterial::m_Albedo, nullptr, &BlinnMaterial::SetAlbedoCB);
    d.Attr("NormalMap", &BlinnMaterial::m_NormalMap, nullptr, &BlinnMaterial::SetNormalMapCB);
    d.Attr("SpecularMap", &BlinnMaterial::m_SpecularMap, nullptr, &BlinnMaterial::SetSpecularMapCB);
    d.Attr("EmissiveMap", &BlinnMaterial::m_EmissiveMap, nullptr, &BlinnMaterial::SetEmissiveMapCB);
    d.Attr("EnvironmentMap", &BlinnMaterial::m_EnvironmentMap, nullptr, &BlinnMaterial::SetEnvironmentMapCB);
    d.Attr("AlphaTest", &BlinnMaterial::m_AlphaTest, false);
    d.Attr("AlphaBlend", &BlinnMaterial::m_AlphaBlend, false);
}

// --- Attribute setters ---------------------------------------------------------------------------

void BlinnMaterial::SetDiffuseCB(const SValue& value, uint32_t)
{
    value.ToVector4(m_Diffuse);
    // Just sets a flag, so several attribute changes between two draws cost one buffer update in
    // SetupPass.
    MarkConstantsDirty();
}

void BlinnMaterial::SetSpecularCB(const SValue& value, uint32_t)
{
    value.ToVector4(m_Specular);
    MarkConstantsDirty();
}

void BlinnMaterial::SetAmbientCB(const SValue& value, uint32_t)
{
    value.ToVector3(m_Ambient);
    MarkConstantsDirty();
}

void BlinnMaterial::SetEnvironmentFactorCB(const SValue& value, uint32_t)
{
    m_EnvironmentFactor = value.ToFloat();
    MarkConstantsDirty();
}

void BlinnMaterial::SetEmissiveCB(const SValue& value, uint32_t)
{
    value.ToVector3(m_Emissive);
    MarkConstantsDirty();
}

void BlinnMaterial::SetParallaxCB(const SValue& value, uint32_t)
{
    m_Parallax = value.ToFloat();
    MarkConstantsDirty();
}

void BlinnMaterial::SetUVOffsetCB(const SValue& value, uint32_t)
{
    value.ToVector2(m_UVOffset);
    MarkConstantsDirty();
}

void BlinnMaterial::SetUVScaleCB(const SValue& value, uint32_t)
{
    value.ToVector2(m_UVScale);
    MarkConstantsDirty();
}

void BlinnMaterial::SetAlbedoCB(const SValue& value, uint32_t index)
{
    // Texture slots do not touch the constant block, so nothing is marked dirty here; SetupPass
    // and Render look the slot up again on each draw.
    BindSlot(this, m_Albedo, "Albedo", value, index);
}

void BlinnMaterial::SetNormalMapCB(const SValue& value, uint32_t index)
{
    BindSlot(this, m_NormalMap, "NormalMap", value, index);
}

void BlinnMaterial::SetSpecularMapCB(const SValue& value, uint32_t index)
{
    BindSlot(this, m_SpecularMap, "SpecularMap", value, index);
}

void BlinnMaterial::SetEmissiveMapCB(const SValue& value, uint32_t index)
{
    BindSlot(this, m_EmissiveMap, "EmissiveMap", value, index);
}

void BlinnMaterial::SetEnvironmentMapCB(const SValue& value, uint32_t index)
{
    BindSlot(this, m_EnvironmentMap, "EnvironmentMap", value, index);
}

// Packs the attributes into five four-float registers, filling the spare fourth component of the
// two Vector3 values with the environment factor and the parallax. The order is a contract with
// the shaders and with SetupPass, which takes the UV values from float 16, that is register 45 +
// 16 / 4 = 49.
void BlinnMaterial::GetConstantBlock(float out[20]) const
{
    const float block[20] = {m_Diffuse.x,  m_Diffuse.y,  m_Diffuse.z,  m_Diffuse.w,  m_Specular.x,
                             m_Specular.y, m_Specular.z, m_Specular.w, m_Ambient.x,  m_Ambient.y,
                             m_Ambient.z,  m_EnvironmentFactor, m_Emissive.x, m_Emissive.y, m_Emissive.z,
                             m_Parallax,   m_UVOffset.x, m_UVOffset.y, m_UVScale.x,  m_UVScale.y};
    std::memcpy(out, block, sizeof block);
}

// --- Loading ---------------------------------------------------------------------------------------

bool BlinnMaterial::onLoad()
{
    _LoadShaders(m_VertexShader, this, ShaderManager::kBlinnVertexShader, ShaderManager::kBlinnPixelShader,
                 m_PixelShader);
    if (m_ConstantBuffer == nullptr)
    {
        m_ConstantBuffer = Detail::NewConstantBuffer(76);
        if (m_LightConstantBuffer == nullptr)
            m_LightConstantBuffer = Detail::NewConstantBuffer(kLightConstantBytes);
        // A new buffer holds none of the attribute values yet, so the next SetupPass has to fill
        // it even if no attribute has changed since the last upload.
        m_ConstantsDirty = true;
    }
    return Material::onLoad();
}

bool BlinnMaterial::onUnload()
{
    Detail::ReleaseConstantBuffer(m_ConstantBuffer);
    Detail::ReleaseConstantBuffer(m_LightConstantBuffer);
    return Material::onUnload();
}

// Tells whether SetupPass may go on. Below shader model 2 being loaded is enough; from model 2 up
// both shaders and both constant buffers must exist, since SetupPass and UploadLights use the
// buffers without checking them. One missing item is logged per call: with both shaders null, the
// vertex shader is the one named.
bool BlinnMaterial::isReady()
{
    if (!IsLoaded())
        return false;
    if (Detail::CurrentShaderModel() < 2)
        return true;
    if (m_VertexShader != nullptr && m_PixelShader != nullptr)
    {
        if (m_ConstantBuffer != nullptr && m_LightConstantBuffer != nullptr)
            return true;
        if (m_ConstantBuffer == nullptr)
            KS_LOG(ERROR, Keystone::BlinnMaterial::isReady, 175, "%s", "Constant buffer is NULL");
        else
            KS_LOG(ERROR, Keystone::BlinnMaterial::isReady, 181, "%s", "Light constant buffer is NULL");
        return false;
    }
    if (m_VertexShader != nullptr)
        KS_LOG(ERROR, Keystone::BlinnMaterial::isReady, 169, "%s", "Pixel Shader is NULL");
    else
        KS_LOG(ERROR, Keystone::BlinnMaterial::isReady, 169, "%s", "Vertex Shader is NULL");
    return false;
}

// --- Drawing -----------------------------------------------------------------------------------------

bool BlinnMaterial::SetupPass(MaterialInstance*)
{
    if (!isReady())
        return false;
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return false;
    const uint8_t model = Detail::CurrentShaderModel();
    // Passes that do not write colour skip fog, blending and the maps other than albedo.
    const bool colourPass = renderer->GetState().colorWrite == 1;
    if (model >= 2)
    {
        float block[20];
        GetConstantBlock(block);
        if (m_ConstantsDirty)
        {
            m_ConstantBuffer->Update(block, kConstantBytes);
            m_ConstantsDirty = false;
        }
        // The upload reads the buffer's own data, not the local block, which is copied in just
        // when the constants are dirty.
        const auto* data = static_cast<const float*>(m_ConstantBuffer->GetData());
        if (renderer->GetCaps()->extendedVertexConstants)
        {
            // Above model 2 the vertex stage receives nothing but the UV register (floats 16 to
            // 19), while the pixel stage takes the five registers whole.
            if (model > 2)
            {
                renderer->SetShaderConstantsF(kStageVertex, kUVRegister, data + 16, 1);
                renderer->SetShaderConstantsF(kStagePixel, kMaterialRegister, data, 5);
            }
            else
            {
                renderer->SetShaderConstantsF(kStageVertex, kMaterialRegister, data, 5);
                // Our model-2 pixel stage reads the material colours too.
                renderer->SetShaderConstantsF(kStagePixel, kMaterialRegister, data, 5);
            }
        }
        else
        {
            for (int32_t stage : {kStageVertex, kStagePixel})
            {
                renderer->SetShaderConstants(stage, -1, m_ConstantBuffer->GetData(), m_ConstantBuffer->GetByteSize());
                renderer->SetShaderConstants(stage, -2, m_LightConstantBuffer->GetData(),
                                             m_LightConstantBuffer->GetByteSize());
            }
        }
    }
    // Empties the units first, so that a map left by an earlier draw cannot stay on a unit this
    // material leaves unset. Render binds shadow maps after this call for the same reason: bound
    // earlier, they would be cleared here.
    renderer->ClearTextures(0, PipelineState::kMaxTextures);
    BaseTexture* albedo = ReadyTextureOfSlot(m_Albedo);
    // Alpha testing needs the albedo's alpha even when no colour is written, so that cut-out areas
    // also stay open in depth-only passes.
    if ((colourPass || m_AlphaTest) && albedo != nullptr)
        renderer->SetTexture(0, albedo);
    if (model == 0)
    {
        RendererFixedFunction& fixed = renderer->GetFixedFunction();
        if (colourPass || m_AlphaTest)
        {
            fixed.stage0ColorOp = fixed.stage0AlphaOp = albedo != nullptr ? 2 : 1;
            renderer->SetAlphaFunc(m_AlphaTest ? CMP_GREATER : CMP_ALWAYS);
        }
        else
            fixed.stage0ColorOp = fixed.stage0AlphaOp = 0;
        // Fog has to be on in the renderer and in the material, and it is left out of passes that
        // write no colour.
        fixed.fog = colourPass && renderer->IsFogEnabled() && m_Fog;
        if (colourPass)
        {
            Matrix4 uv;
            // UVTextureMatrix fills uv and its result decides whether the matrix is used; on false
            // a null pointer is passed instead.
            renderer->SetTextureMatrix(0, Detail::UVTextureMatrix(m_UVOffset, m_UVScale, uv) ? &uv : nullptr);
        }
    }
    else if (colourPass)
    {
        // These three maps need a model above 2, whereas the specular map below is bound for any
        // shader model but 0. Render repeats the same model tests when it sets the feature bits,
        // so change both together.
        if (model > 2)
        {
            if (BaseTexture* normal = ReadyTextureOfSlot(m_NormalMap))
                renderer->SetTexture(1, normal);
            if (BaseTexture* emissive = ReadyTextureOfSlot(m_EmissiveMap))
                renderer->SetTexture(3, emissive);
            if (BaseTexture* environment = ReadyTextureOfSlot(m_EnvironmentMap))
                renderer->SetTexture(4, environment);
        }
        if (BaseTexture* specular = ReadyTextureOfSlot(m_SpecularMap))
            renderer->SetTexture(2, specular);
    }
    renderer->SetBlendMode(m_AlphaBlend && colourPass ? kBlendBlend : kBlendReplace);
    renderer->SetDepthFunc(CMP_LESSEQUAL);
    renderer->SetDepthWrite(true);
    renderer->SetCullMode(2);
    return true;
}

// Walks the lights in the given order and hands out slots greedily, so earlier lights win. With
// five point lights followed by a fill light, the first four become main lights 0 to 3, the fifth
// takes fill slot 0 and the fill light slot 1. Lights that are neither fill nor point are dropped
// once the four main slots are taken.
void BlinnMaterial::AssignLights(const LightData* const* selected, std::size_t count, uint8_t shaderModel,
                                 BlinnLightAssignment& out)
{
    out = BlinnLightAssignment{};
    const std::size_t examined = std::min(count, BlinnLightAssignment::kExamined);
    for (std::size_t i = 0; i < examined; ++i)
    {
        const LightData* light = selected[i];
        // Null entries are skipped without using up a slot.
        if (light == nullptr)
            continue;
        const int32_t m = out.mainCount;
        const int32_t f = out.fillCount;
        // A fill light is promoted to a main slot when the fill slots have run out. With nine fill
        // lights and nothing else, eight go to fill slots and the ninth becomes main light 0.
        if (m < BlinnLightAssignment::kMainLights && (light->type != LIGHT_FILL || f >= BlinnLightAssignment::kFillLights))
        {
            // A promoted fill light is shaded as a point light. Its own type, 3, would not fit the
            // three bits of a slot: in slot 0 it would give bit 3 * 0 + 3 = 3, which is the first
            // bit of slot 1.
            const int32_t kind = light->type == LIGHT_FILL ? LIGHT_POINT : light->type;
            const uint64_t bit = Bit(static_cast<uint32_t>(3 * m + kind));
            out.vertexFlags |= bit;
            // Model 2 evaluates the main lights in the vertex stage, so its pixel flags stay
            // without light bits.
            if (shaderModel > 2)
                out.pixelFlags |= bit;
            out.main[out.mainCount++] = light;
        }
        else if ((light->type == LIGHT_FILL || (light->type == LIGHT_POINT && m >= BlinnLightAssignment::kMainLights)) &&
                 f < BlinnLightAssignment::kFillLights)
            out.fill[out.fillCount++] = light;
    }
}

// Copies the assigned lights into m_LightBlock behind the ambient register and sends the block on.
// The caller must have written ambient to the first four floats, because they go up together with
// the main lights.
void BlinnMaterial::UploadLights(const BlinnLightAssignment& lights, uint8_t shaderModel, int32_t quality)
{
    Renderer* renderer = Renderer::Get();
    const int32_t lightStage = shaderModel != 2 ? kStagePixel : kStageVertex;
    // Fill lights move to the pixel stage just at quality 2 on models above 2. Render uses the
    // same rule when it clears the fill count for a draw without lights; if the two differed, an
    // old count would survive in the other stage.
    const int32_t fillStage = shaderModel > 2 && quality == 2 ? kStagePixel : kStageVertex;
    // Takes the first 48 bytes of LightData as twelve floats, or three registers, so the start of
    // that struct must keep the layout the shader reads. Main light 2 starts at float 4 + 12 * 2 =
    // 28, which is register 60 + 28 / 4 = 67.
    for (int32_t m = 0; m < lights.mainCount; ++m)
        std::memcpy(m_LightBlock + kMainOffset + 12 * m, lights.main[m], 48);
    for (int32_t f = 0; f < lights.fillCount; ++f)
    {
        // A fill light takes two registers: position with a zero, then colour with range. Fill
        // light 3 starts at float 56 + 8 * 3 = 80, which is register 60 + 80 / 4 = 80.
        float* slot = m_LightBlock + kFillOffset + 8 * f;
        const LightData* light = lights.fill[f];
        std::memcpy(slot, light->position, sizeof(float) * 3);
        slot[3] = 0.0f;
        std::memcpy(slot + 4, light->colour, sizeof(float) * 3);
        slot[7] = light->range;
    }
    if (renderer->GetCaps()->extendedVertexConstants)
    {
        // Sends the ambient register and the main slots in use: two main lights make 1 + 3 * 2 = 7
        // registers. Later slots may hold data from earlier draws, but AssignLights sets no light
        // bit for them.
        renderer->SetShaderConstantsF(lightStage, kAmbientRegister, m_LightBlock, 1 + 3 * lights.mainCount);
        if (lights.mainCount > 0 && lightStage == kStagePixel)
            renderer->SetShaderConstantsF(kStageVertex, kAmbientRegister, m_LightBlock, 1);
        const int32_t fillCount[4] = {lights.fillCount, 0, 0, 0};
        // The count is sent even when it is zero, since shader constants persist and the previous
        // draw's count would otherwise still apply.
        renderer->SetShaderConstantsI(fillStage, 0, fillCount, 1);
        if (lights.fillCount > 0)
            renderer->SetShaderConstantsF(fillStage, kFillRegister, m_LightBlock + kFillOffset,
                                          static_cast<uint32_t>(2 * lights.fillCount));
    }
    else
    {
        // On this path the fill count travels in the unused fourth float of the ambient register
        // instead of an integer constant. Render resets that float to zero at the start of each
        // lit draw.
        m_LightBlock[3] = static_cast<float>(lights.fillCount);
        m_LightConstantBuffer->Update(m_LightBlock, kLightConstantBytes);
    }
}

// Fills the fixed-function state and draws. A lightCount above zero implies that the light manager
// exists, because Render leaves the count at zero without one; that is why the loop uses the
// manager unchecked.
void BlinnMaterial::RenderFixedFunction(IRenderable* renderable, int32_t part, bool colourPass, std::size_t lightCount)
{
    Renderer* renderer = Renderer::Get();
    RendererFixedFunction& fixed = renderer->GetFixedFunction();
    fixed.lighting = colourPass && m_Lighting;
    if (fixed.lighting)
    {
        const float ambient[3] = {m_Ambient.x, m_Ambient.y, m_Ambient.z};
        ShaderParams::SetMaterialColors(&m_Diffuse.x, &m_Specular.x, fixed, ambient);
        LightManager* manager = LightManager::Get();
        const int32_t count = static_cast<int32_t>(std::min<std::size_t>(lightCount, RendererFixedFunction::kLightSlots));
        for (int32_t i = 0; i < count; ++i)
        {
            const LightData* light = manager->GetSelected(static_cast<std::size_t>(i));
            ShaderParams::SetLight(light->colour, i, fixed, light->type, light->position, light->direction,
                                   light->range, light->spotCos);
        }
        // Slots past the current lights may still hold those of an earlier draw: after a draw with
        // five lights, one with two must clear from slot 2 on.
        ShaderParams::ClearLightsFrom(count, fixed);
    }
    renderable->DrawGeometry(part);
}

void BlinnMaterial::Render(MaterialInstance* instance, IRenderable* renderable, int32_t part)
{
    // A null renderable is rejected before any render state changes. When SetupPass succeeds the
    // renderer is known to exist, so the code below uses it without a check.
    if (renderable == nullptr || !SetupPass(instance))
        return;
    Renderer* renderer = Renderer::Get();
    const uint8_t model = Detail::CurrentShaderModel();
    const bool colourPass = renderer->GetState().colorWrite == 1;
    const bool lit = colourPass && m_Lighting;
    LightManager* manager = LightManager::Get();
    std::size_t lightCount = 0;
    if (lit && manager != nullptr)
    {
        // The selection belongs to this renderable and has to be made before the count and the
        // lights are read. The count stays zero for unlit draws and without a manager.
        manager->SelectLights(renderable);
        lightCount = manager->GetSelectedCount();
    }
    if (model == 0)
    {
        RenderFixedFunction(renderable, part, colourPass, lightCount);
        return;
    }
    ShaderManager* shaders = ShaderManager::Get();
    // Without a shader manager the draw assumes quality 2, which enables the normal map and
    // parallax and per-pixel fill lights where the model allows them.
    const int32_t quality = shaders != nullptr ? shaders->GetQuality() : 2;
    uint64_t vertexFlags = 0;
    uint64_t pixelFlags = 0;
    // Same test as the albedo binding in SetupPass. The bit and the texture must agree, or the
    // shader variant would sample an empty unit.
    if ((colourPass || m_AlphaTest) && ReadyTextureOfSlot(m_Albedo) != nullptr)
        pixelFlags |= Bit(kPixelAlbedoMap);
    if (colourPass)
    {
        if (m_Fog)
        {
            if (renderer->IsFogEnabled())
                pixelFlags |= Bit(kPixelFog);
            if (renderer->IsVerticalFogEnabled())
                pixelFlags |= Bit(kPixelVerticalFog);
        }
        // SetupPass binds the normal map at any quality; leaving out these bits is what turns it
        // off at quality 0 and 1. Both stages need the bit.
        if (quality > 1 && model > 2 && ReadyTextureOfSlot(m_NormalMap) != nullptr)
        {
            pixelFlags |= Bit(kPixelNormalMap);
            vertexFlags |= Bit(kVertexNormalMap);
        }
        if (ReadyTextureOfSlot(m_SpecularMap) != nullptr)
            pixelFlags |= Bit(kPixelSpecularMap);
        if (model > 2)
        {
            if (ReadyTextureOfSlot(m_EmissiveMap) != nullptr)
                pixelFlags |= Bit(kPixelEmissiveMap);
            if (BaseTexture* environment = ReadyTextureOfSlot(m_EnvironmentMap))
            {
                pixelFlags |= Bit(kPixelEnvironmentMap);
                // The cube bit is added to the environment bit and does not replace it.
                if (IsCubeMap(environment))
                    pixelFlags |= Bit(kPixelEnvironmentCubeMap);
            }
            if (quality > 0 && m_Parallax != 0.0f)
                pixelFlags |= Bit(kPixelParallax);
        }
    }
    // Set outside the colour branch, so that passes writing depth alone discard the same texels.
    if (m_AlphaTest)
        pixelFlags |= Bit(kPixelAlphaTest);
    if (lit)
    {
        const Vector3& ambient = manager != nullptr ? manager->GetAmbient() : Vector3{1.0f, 1.0f, 1.0f};
        const float ambientBlock[4] = {ambient.x, ambient.y, ambient.z, 0.0f};
        // Must come before UploadLights, which sends these floats along with the lights. The zero
        // in the fourth float doubles as a fill count of zero on the constant buffer path.
        std::memcpy(m_LightBlock, ambientBlock, sizeof ambientBlock);
        // With no lights the object still gets ambient. The fill count is cleared explicitly, so
        // that fill lights from the previous draw do not shine on this one.
        if (lightCount == 0)
        {
            if (renderer->GetCaps()->extendedVertexConstants)
            {
                const int32_t zero[4] = {};
                const int32_t fillStage = model > 2 && quality == 2 ? kStagePixel : kStageVertex;
                renderer->SetShaderConstantsI(fillStage, 0, zero, 1);
                renderer->SetShaderConstantsF(model != 2 ? kStagePixel : kStageVertex, kAmbientRegister, m_LightBlock, 1);
            }
            else
                m_LightConstantBuffer->Update(m_LightBlock, 16);
        }
        else
        {
            const LightData* selected[BlinnLightAssignment::kExamined] = {};
            const std::size_t examined = std::min(lightCount, BlinnLightAssignment::kExamined);
            for (std::size_t i = 0; i < examined; ++i)
                selected[i] = manager->GetSelected(i);
            BlinnLightAssignment lights;
            AssignLights(selected, examined, model, lights);
            vertexFlags |= lights.vertexFlags;
            pixelFlags |= lights.pixelFlags;
            UploadLights(lights, model, quality);
            // Main lights whose shadow map was drawn this frame compare against it (pixel lighting only).
            if (model > 2)
                for (int32_t m = 0; m < lights.mainCount; ++m)
                {
                    LightInstance* owner = lights.main[m]->owner;
                    if (owner == nullptr || !owner->IsShadowDrawn())
                        continue;
                    auto* shadow = dynamic_cast<BaseTexture*>(owner->GetShadowTexture());
                    if (shadow == nullptr || !shadow->IsReady())
                        continue;
                    // Shadow bits, units and registers advance with the main slot. For slot 2 this
                    // gives vertex bit 15 + 4 = 19, pixel bit 24 + 4 = 28, texture unit 5 + 2 = 7
                    // and matrix registers from 90 + 8 = 98.
                    vertexFlags |= Bit(kVertexShadowMap0 + 2 * static_cast<uint32_t>(m));
                    pixelFlags |= Bit(kPixelShadowMap0 + 2 * static_cast<uint32_t>(m));
                    renderer->SetTexture(kShadowUnit + static_cast<uint32_t>(m), shadow);
                    const Matrix4 transposed = Matrix4Transpose(owner->GetShadowMatrix());
                    renderer->SetShaderConstantsF(kStagePixel, kShadowMatrixRegister + 4 * m, &transposed.m[0][0], 4);
                }
        }
    }
    else
    {
        // Bit 12 lies just past the light bits, whose highest is 3 * 3 + 2 = 11, so it cannot be
        // mistaken for a light.
        vertexFlags |= Bit(kVertexNoLighting);
        pixelFlags |= Bit(kPixelNoLighting);
    }
    // Nothing is drawn if the shader variant for these flags cannot be bound.
    if (_BindShaders(m_VertexShader, vertexFlags, GetBlinnMaterialVertexDefineNames(), m_PixelShader,
                     pixelFlags, GetBlinnMaterialPixelDefineNames()))
        renderable->DrawGeometry(part);
}

} // namespace Keystone
