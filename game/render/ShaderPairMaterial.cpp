#include "game/render/ShaderPairMaterial.h"

#include "engine/kernel/JobManager.h"
#include "engine/kernel/Log.h"
#include "engine/render/MaterialSlots.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

ShaderPairMaterial::~ShaderPairMaterial()
{
    if (Renderer* renderer = Renderer::Get())
        renderer->RemoveFromMainThread(this);
}

bool ShaderPairMaterial::onLoad()
{
    _LoadShaderPair();
    const bool loaded = Material::onLoad();
    // Compiling a variant the first time it is drawn would stall that frame: the list of every
    // variant the material may need is made on the main thread and compiled on the workers.
    if (loaded)
        if (Renderer* renderer = Renderer::Get())
            renderer->PostToMainThread(this);
    return loaded;
}

void ShaderPairMaterial::Notify(int32_t)
{
    ++m_WarmUps;
    // The list is for the workers: without them every listed variant would be compiled here,
    // stalling far longer than compiling the few that are drawn when they are drawn.
    const JobManager* jobs = JobManager::GetInstance();
    if (jobs != nullptr && jobs->GetQueue().GetWorkerCount() > 0)
        Precompile();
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
    KS_LOG_AT(kLogError, kColourError, "%s", "%s->ERROR: %s", m_Names->readySite, missing);
    return false;
}

void ShaderPairMaterial::_BindAndDraw(IRenderable* renderable, int32_t part)
{
    if (_BindShaders(m_VertexShader, m_VertexFeatures, m_Names->vertexFeatures, m_PixelShader,
                     m_PixelFeatures, m_Names->pixelFeatures))
        renderable->DrawGeometry(part);
}

} // namespace Keystone
