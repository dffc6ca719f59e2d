#include "game/frontend/HUDDrawing.h"

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/texture/TextureResources.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIBase.h"

namespace Keystone
{

void BindHUDImage(TextureResourceBase* image)
{
    const bool ready = image != nullptr && image->IsReady();
    if (ShaderManager* shaders = ShaderManager::Get())
        shaders->SetupBasicPass(ready, false, false);
    if (Renderer* renderer = Renderer::Get())
    {
        renderer->SetBlendMode(kBlendBlend);
        renderer->SetTexture(0, ready ? image : nullptr);
    }
}

void ImmediateColour(const Vector4& colour)
{
    if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
        immediate->Color(colour);
}

GUIBase* AddToGUIRoot(GUIBase* element)
{
    GUI* gui = GUI::Get();
    if (gui == nullptr || gui->GetRoot() == nullptr)
    {
        delete element;
        return nullptr;
    }
    gui->GetRoot()->AddChild(element);
    return element;
}

} // namespace Keystone
