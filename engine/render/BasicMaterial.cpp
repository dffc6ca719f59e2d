/*
 * Sets up and draws an unlit pass with an optional texture, through shaders or through
 * fixed-function state below shader model 2. Attribute callbacks store the UV and colour values
 * and mark the constants dirty; the next colour pass uploads them once. onLoad gets the shaders
 * and the constant buffer, and onUnload gives the buffer back. Render draws only when SetupPass
 * has succeeded, and SetupPass builds the pixel feature bits that choose the shader variant.
 */
#include "engine/render/BasicMaterial.h"

#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "engine/render/detail/MaterialSupport.h"
#include "engine/render/texture/TextureResources.h"

namespace Keystone
{

// onUnload normally gives the buffer back. One still held here means the material was destroyed
// while loaded, which is logged before the buffer is released.
BasicMaterial::~BasicMaterial()
{
    if (m_ConstantBuffer != nullptr)
    {
        KS_LOG(ERROR, Keystone::BasicMaterial::~BasicMaterial, 68, "%s", "m_cb is still valid");
        Detail::ReleaseConstantBuffer(m_ConstantBuffer);
    }
}

void BasicMaterial::Declare(const char* key)
{
    Material::Declare(key);
    Declarator d(this, key);
    d.Group("Tex Coords");
    d.Attr("UVOffset", &BasicMaterial::m_UVOffset, Vector2{0.0f, 0.0f}, &BasicMaterial::SetUVOffsetCB);
    d.Attr("UVScale", &BasicMaterial::m_UVScale, Vector2{1.0f, 1.0f}, &BasicMaterial::SetUVScaleCB);
    d.Attr("Diffuse", &BasicMaterial::m_Diffuse, Vector4{1.0f, 1.0f, 1.0f, 1.0f}, &BasicMaterial::SetDiffuseCB);
    d.Group("Raster");
    // The raster attributes need no callback: SetupPass reads them afresh on each pass, and they
    // are not part of the constant block.
    d.Attr(VT_ENUM, "BlendMode", &BasicMaterial::m_BlendMode, 0);
    d.Attr("AlphaTest", &BasicMaterial::m_AlphaTest, false);
    d.Attr("ZWrite", &BasicMaterial::m_ZWrite, true);
    d.Attr("Fog", &BasicMaterial::m_Fog, false);
    d.Group("Textures");
    d.Attr("Texture", &BasicMaterial::m_Texture, nullptr, &BasicMaterial::SetTextureCB);
}

void BasicMaterial::SetUVOffsetCB(const SValue& value, uint32_t)
{
    value.ToVector2(m_UVOffset);
    // The shaders see the new value only after an upload, which SetupPass does when this flag is
    // set.
    m_ConstantsDirty = true;
}

void BasicMaterial::SetUVScaleCB(const SValue& value, uint32_t)
{
    value.ToVector2(m_UVScale);
    m_ConstantsDirty = true;
}

void BasicMaterial::SetDiffuseCB(const SValue& value, uint32_t)
{
    value.ToVector4(m_Diffuse);
    m_ConstantsDirty = true;
}

void BasicMaterial::SetTextureCB(const SValue& value, uint32_t index)
{
    // The texture is bound per pass and is not in the constant block, so the dirty flag stays as
    // it is.
    BindSlot(this, m_Texture, "Texture", value, index);
}

// Eight floats fill two four-float registers, 44 and 45. Offset (0.5, 0), scale (2, 2) and white
// give 0.5, 0, 2, 2, 1, 1, 1, 1. The order must match the shaders, and the copy needs Vector4 to
// be four packed floats.
void BasicMaterial::GetConstantBlock(float out[8]) const
{
    out[0] = m_UVOffset.x;
    out[1] = m_UVOffset.y;
    out[2] = m_UVScale.x;
    out[3] = m_UVScale.y;
    std::memcpy(out + 4, &m_Diffuse, sizeof(float) * 4);
}

bool BasicMaterial::onLoad()
{
    _LoadShaders(m_VertexShader, this, ShaderManager::kBasicVertexShader, ShaderManager::kBasicPixelShader,
                 m_PixelShader);
    if (m_ConstantBuffer == nullptr)
    {
        m_ConstantBuffer = Detail::NewConstantBuffer(kConstantBytes);
        // A new buffer does not hold this material's values yet, so a load after an unload must
        // upload again even if no attribute has changed.
        m_ConstantsDirty = true;
    }
    return Material::onLoad();
}

bool BasicMaterial::onUnload()
{
    Detail::ReleaseConstantBuffer(m_ConstantBuffer);
    return Material::onUnload();
}

bool BasicMaterial::isReady()
{
    if (!IsLoaded())
        return false;
    // The fixed-function path uses neither shaders nor the constant buffer, so being loaded is
    // enough.
    if (Detail::CurrentShaderModel() < 2)
        return true;
    if (m_VertexShader != nullptr && m_PixelShader != nullptr)
    {
        if (m_ConstantBuffer != nullptr)
            return true;
        KS_LOG(ERROR, Keystone::BasicMaterial::isReady, 89, "%s", "Constant buffer is NULL");
        return false;
    }
    // One message per call: when both shaders are missing, only the vertex shader is reported.
    if (m_VertexShader != nullptr)
        KS_LOG(ERROR, Keystone::BasicMaterial::isReady, 83, "%s", "Pixel Shader is NULL");
    else
        KS_LOG(ERROR, Keystone::BasicMaterial::isReady, 83, "%s", "Vertex Shader is NULL");
    return false;
}

void BasicMaterial::Render(MaterialInstance* instance, IRenderable* renderable, int32_t part)
{
    // A failed setup may leave the textures and some state already changed, so nothing is drawn
    // after it. SetupPass repeats the readiness test because it can also be called on its own.
    if (renderable != nullptr && isReady() && SetupPass(instance))
        renderable->DrawGeometry(part);
}

bool BasicMaterial::SetupPass(MaterialInstance*)
{
    if (!isReady())
        return false;
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return false;
    // Clears what earlier materials bound, so that a pass without a texture does not sample
    // theirs.
    renderer->ClearTextures(0, PipelineState::kMaxTextures);
    const bool colourPass = renderer->GetState().colorWrite == 1;
    uint64_t pixelFlags = 0;
    bool textureHasAlpha = false;
    // A pass that writes no colour needs the texture only for the alpha test. A texture that is
    // not ready is skipped, and the pass goes on without its feature bit.
    if (colourPass || m_AlphaTest)
    {
        if (BaseTexture* texture = ReadyTextureOfSlot(m_Texture))
        {
            renderer->SetTexture(0, texture);
            pixelFlags |= kPixelTexture;
            auto* resource = dynamic_cast<TextureResourceBase*>(texture);
            // Formats 0 and 3, and textures of another class, count as having no alpha. Only the
            // fixed-function branch uses the result.
            textureHasAlpha = resource != nullptr && resource->GetFormat() != 0 && resource->GetFormat() != 3;
        }
    }
    // Alpha test discards in the shader: the device's own comparison is off under pixel shaders.
    if (m_AlphaTest)
        pixelFlags |= kPixelAlphaTest;

    if (Detail::CurrentShaderModel() < 2)
    {
        RendererFixedFunction& fixed = renderer->GetFixedFunction();
        fixed.lighting = false;
        // Without a texture both ops are 1. With one the colour op is 2, and the alpha op follows
        // only if the format has alpha: a texture of format 3 gives 2 and 1.
        fixed.stage0ColorOp = (pixelFlags & kPixelTexture) != 0 ? 2 : 1;
        fixed.stage0AlphaOp = fixed.stage0ColorOp == 2 && textureHasAlpha ? 2 : 1;
        fixed.fog = renderer->IsFogEnabled() && m_Fog;
        Matrix4 uv;
        renderer->SetTextureMatrix(0, Detail::UVTextureMatrix(m_UVOffset, m_UVScale, uv) ? &uv : nullptr);
    }
    else
    {
        Shader* vertex = ShaderOfSlot(m_VertexShader);
        Shader* pixel = ShaderOfSlot(m_PixelShader);
        if (vertex == nullptr || pixel == nullptr)
            return false;
        if (colourPass)
        {
            // Uploads only after a change, so drawing many parts in a row reuses the buffer. The
            // flag is cleared here and nowhere else.
            if (m_ConstantsDirty)
            {
                float block[8];
                GetConstantBlock(block);
                m_ConstantBuffer->Update(block, kConstantBytes);
                m_ConstantsDirty = false;
            }
            // The caps may be null, which counts as lacking extended vertex constants and passes
            // -1 in place of register 44.
            const bool direct = renderer->GetCaps() != nullptr && renderer->GetCaps()->extendedVertexConstants;
            renderer->SetShaderConstants(kStageVertex, direct ? kConstantRegister : -1, m_ConstantBuffer->GetData(),
                                         m_ConstantBuffer->GetByteSize());
            // Each kind of fog needs both the material's switch and the renderer's. A textured,
            // alpha-tested material in plain fog ends with 1 + 2 + 4 = 7.
            if (m_Fog)
            {
                if (renderer->IsFogEnabled())
                    pixelFlags |= kPixelFog;
                if (renderer->IsVerticalFogEnabled())
                    pixelFlags |= kPixelVerticalFog;
            }
        }
        ShaderFeatureKey vertexKey;
        ShaderFeatureKey pixelKey;
        pixelKey.materialDefines = pixelFlags;
        // The vertex key stays at its default; all features are chosen in the pixel key. If the
        // vertex shader fails to bind, the pixel shader is not tried.
        if (!vertex->Bind(vertexKey, GetBasicMaterialVertexDefineNames()) ||
            !pixel->Bind(pixelKey, GetBasicMaterialPixelDefineNames()))
            return false;
    }
    // Both paths end here, and each state is set on every pass because the renderer's state is
    // shared with other materials.
    renderer->SetBlendMode(m_BlendMode);
    renderer->SetDepthFunc(CMP_LESSEQUAL);
    renderer->SetDepthWrite(m_ZWrite);
    renderer->SetAlphaFunc(m_AlphaTest ? CMP_GREATER : CMP_ALWAYS);
    renderer->SetCullMode(2);
    return true;
}

// Can run before onLoad, since it fetches missing shaders itself. It returns the sum of both
// shaders' results, or 0 when either shader is unavailable.
int32_t BasicMaterial::Precompile()
{
    if (m_VertexShader == nullptr || m_PixelShader == nullptr)
        _LoadShaders(m_VertexShader, this, ShaderManager::kBasicVertexShader, ShaderManager::kBasicPixelShader,
                     m_PixelShader);
    Shader* vertex = ShaderOfSlot(m_VertexShader);
    Shader* pixel = ShaderOfSlot(m_PixelShader);
    if (vertex == nullptr || pixel == nullptr)
        return 0;
    // The four pixel feature bits combine to 16 keys, 0 to 15, matching the 16 passed for the
    // pixel shader; another bit would double that.
    return Detail::PrecompileShader(vertex, 2, GetBasicMaterialVertexDefineNames()) +
           Detail::PrecompileShader(pixel, 16, GetBasicMaterialPixelDefineNames());
}

} // namespace Keystone
