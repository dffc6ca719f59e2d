/*
 * Points the renderer at a light's shadow map for one scene render, then puts its state back. The
 * light's old shadow is cleared before the other checks, so a refused call leaves it without one.
 * The new matrix is handed over only once the scene is rendered.
 */
#include "engine/render/ShadowPass.h"

#include "engine/render/Light.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"

namespace Keystone
{

bool ShadowPass::Render(LightInstance* light, RenderScene* scene, RenderTexture* depthTarget, int32_t mask)
{
    Renderer* renderer = Renderer::Get();
    if (light == nullptr)
        return false;
    light->ClearShadow();
    RenderTexture* map = light->GetShadowTexture();
    LightCamera* camera = light->GetCamera(0);
    if (renderer == nullptr || scene == nullptr || map == nullptr || !map->IsReady() || camera == nullptr ||
        depthTarget == nullptr || !depthTarget->IsReady())
        return false;
    const uint32_t clearColour = renderer->GetClearColor();
    const int32_t previousMask = renderer->GetMask();
    renderer->SetRenderTarget(map, 0, 0);
    renderer->SetDepthTarget(depthTarget, 0);
    // Nothing drawn means as far as the map reaches.
    renderer->SetClearColor(0xFFFFFFFFu);
    renderer->SetColorWrite(2);
    renderer->ClearTarget(0);
    renderer->Clear(true, false);
    renderer->SetMask(mask);
    scene->Render(camera);
    renderer->SetMask(previousMask);
    // The mask and clear colour are restored from saved values, but the write mode and the targets
    // get fixed ones.
    renderer->SetColorWrite(1);
    renderer->SetClearColor(clearColour);
    renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
    renderer->SetDepthTarget(Renderer::kBackBufferTarget, 0);
    light->SetShadowDrawn(camera->GetViewProjection());
    return true;
}

} // namespace Keystone
