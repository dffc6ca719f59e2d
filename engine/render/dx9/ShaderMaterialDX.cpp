/*
 * Draws one part of a renderable with a vertex and pixel shader pair and a block of pixel
 * constants. The constant buffer lives from onLoad to onUnload, and Render refills it from
 * m_Constants before each draw. The destructor reports and releases a buffer that no unload has
 * taken away.
 */
#include "engine/render/dx9/ShaderMaterialDX.h"

#include "engine/kernel/Log.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/detail/MaterialSupport.h"

namespace Keystone::DX9
{

ShaderMaterialDX::~ShaderMaterialDX()
{
    if (m_ConstantBuffer != nullptr)
    {
        KS_LOG(ERROR, Keystone::DX9::ShaderMaterialDX::~ShaderMaterialDX, 1, "%s", "m_cb is still valid");
        m_ConstantBuffer->ReleaseBuffer();
    }
}

bool ShaderMaterialDX::onLoad()
{
    // A repeated load keeps the buffer it has, so none is leaked.
    if (m_ConstantBuffer == nullptr)
    {
        m_ConstantBuffer = ShaderConstantBuffer::New();
        if (m_ConstantBuffer != nullptr)
            m_ConstantBuffer->Allocate(static_cast<int32_t>(sizeof m_Constants));
    }
    return ShaderMaterial::onLoad();
}

bool ShaderMaterialDX::onUnload()
{
    if (m_ConstantBuffer != nullptr)
    {
        m_ConstantBuffer->ReleaseBuffer();
        // Cleared so that the next onLoad makes a new buffer and the destructor finds nothing to
        // report.
        m_ConstantBuffer = nullptr;
    }
    return ShaderMaterial::onUnload();
}

void ShaderMaterialDX::Render(MaterialInstance*, IRenderable* renderable, int32_t part)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || renderable == nullptr || !IsLoaded())
        return;
    Shader* vertex = m_VertexShader != nullptr ? m_VertexShader->GetShader() : nullptr;
    Shader* pixel = m_PixelShader != nullptr ? m_PixelShader->GetShader() : nullptr;
    if (vertex == nullptr || pixel == nullptr)
        return;
    if (m_ConstantBuffer != nullptr)
    {
        // Copied on every draw, so changed constants take effect without a reload.
        m_ConstantBuffer->Update(m_Constants, static_cast<int32_t>(sizeof m_Constants));
        renderer->SetShaderConstants(kStagePixel, kConstantRegister, m_ConstantBuffer->GetData(),
                                     m_ConstantBuffer->GetByteSize());
    }
    for (int32_t unit = 0; unit < kMaxTextures; ++unit)
        renderer->SetTexture(static_cast<uint32_t>(unit), TextureOfSlot(m_Textures[unit]));
    const ShaderFeatureKey key;
    // The pixel shader is bound only after the vertex shader succeeded, and nothing is drawn
    // unless both did.
    if (vertex->Bind(key, nullptr) && pixel->Bind(key, nullptr))
        renderable->DrawGeometry(part);
}

} // namespace Keystone::DX9
