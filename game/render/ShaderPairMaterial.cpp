#include "game/render/ShaderPairMaterial.h"

#include "engine/kernel/Log.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Shader.h"

namespace Keystone
{

bool ShaderPairMaterial::onLoad()
{
    _LoadShaderPair();
    return Material::onLoad();
}

void ShaderPairMaterial::_LoadShaderPair()
{
    if (m_VertexShader == nullptr || m_PixelShader == nullptr)
        _LoadShaders(m_VertexShader, this, m_Names->vertexShader, m_Names->pixelShader, m_PixelShader);
}

bool ShaderPairMaterial::_HasShaderPair() const
{
    return ShaderOfSlot(m_VertexShader) != nullptr && ShaderOfSlot(m_PixelShader) != nullptr;
}

bool ShaderPairMaterial::isReady()
{
    if (!IsLoaded())
        return false;
    if (_HasShaderPair())
        return true;
    const char* missing =
        ShaderOfSlot(m_VertexShader) == nullptr ? "Vertex Shader is NULL" : "Pixel Shader is NULL";
    KS_LOG_AT(kLogError, kColourError, "%s", Format("%s->ERROR: %s", m_Names->readySite, missing));
    return false;
}

void ShaderPairMaterial::_BindAndDraw(IRenderable* renderable, int32_t part)
{
    Shader* vertex = ShaderOfSlot(m_VertexShader);
    Shader* pixel = ShaderOfSlot(m_PixelShader);
    if (vertex == nullptr || pixel == nullptr)
        return;
    ShaderFeatureKey vertexKey;
    vertexKey.materialDefines = m_VertexFeatures;
    ShaderFeatureKey pixelKey;
    pixelKey.materialDefines = m_PixelFeatures;
    if (!vertex->Bind(vertexKey, m_Names->vertexFeatures) || !pixel->Bind(pixelKey, m_Names->pixelFeatures))
        return;
    renderable->DrawGeometry(part);
}

} // namespace Keystone
