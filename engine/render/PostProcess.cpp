/*
 * Creates the full-screen quad once plugins are initialised, draws it on request and destroys it
 * before uninitialisation. Without a renderer at creation time the quad stays null and DrawQuad
 * does nothing.
 */
#include "engine/render/PostProcess.h"

#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

// Both triangles wind clockwise with y up, so face culling treats the two halves alike.
const PostProcess::QuadVertex PostProcess::kQuad[kQuadVertexCount] = {
    {-1, -1, 0.5f, 0xFFFFFFFFu, 0, 0, 1}, {-1, 1, 0.5f, 0xFFFFFFFFu, 0, 0, 0},
    {1, -1, 0.5f, 0xFFFFFFFFu, 0, 1, 1},  {1, -1, 0.5f, 0xFFFFFFFFu, 0, 1, 1},
    {-1, 1, 0.5f, 0xFFFFFFFFu, 0, 0, 0},  {1, 1, 0.5f, 0xFFFFFFFFu, 0, 1, 0},
};

void PostProcess::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Func<&PostProcess::DrawQuad>("Draw", "()", "VOID");
}

void PostProcess::onAllPluginsInit()
{
    PluginNode::onAllPluginsInit();
    // A repeated call keeps the existing buffer instead of overwriting the only pointer to it.
    if (m_Quad != nullptr)
        return;
    if (Renderer* renderer = Renderer::Get())
        m_Quad = renderer->CreateVertexBuffer(kQuadVertexCount, kQuadVertexType, 0, kQuad);
}

void PostProcess::onPreUninit()
{
    if (m_Quad != nullptr)
    {
        m_Quad->Destroy();
        // Once null, DrawQuad returns early and a later onAllPluginsInit can create the quad
        // again.
        m_Quad = nullptr;
    }
    PluginNode::onPreUninit();
}

void PostProcess::DrawQuad()
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || m_Quad == nullptr)
        return;
    renderer->SetDepthFunc(CMP_ALWAYS);
    renderer->SetPrimitiveType(PRIM_TRIANGLELIST);
    renderer->SetVertexType(kQuadVertexType, 0, 0);
    renderer->SetVertexBuffer(m_Quad, 0);
    renderer->Draw(kQuadVertexCount, 0);
}

} // namespace Keystone
