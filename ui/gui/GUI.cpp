/*
 * Connects the element tree to the engine's input and render loops. onInit publishes the plugin,
 * onAllPluginsInit makes the root and hooks up input and drawing, and onUninit undoes this before
 * it deletes the tree. The mouse-move sink and the render hook are plain functions without an
 * object, so they find the plugin through g_GUI on each call.
 */
#include "ui/gui/GUI.h"

#include <atomic>

#include "engine/kernel/Input.h"
#include "engine/render/GUIRenderHook.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "ui/gui/GUIProfiler.h"
#include "ui/gui/detail/GUIInputHandler.h"

namespace Keystone
{

namespace
{

std::atomic<GUI*> g_GUI{nullptr};

// The input plugin's per-frame mouse move goes to the root as event 3; the answer is not used.
void SendFrameMouseMove(uint32_t packedDelta, uint32_t packedPosition)
{
    GUI* gui = g_GUI.load();
    if (gui != nullptr && gui->GetRoot() != nullptr)
        gui->GetRoot()->OnInput(GUIBase::GUI_MOUSE_MOVE, packedDelta, packedPosition);
}

void RenderPublishedGUI()
{
    if (GUI* gui = g_GUI.load())
        gui->Render();
}

} // namespace

GUI::GUI() = default;

GUI::~GUI()
{
    GUI* self = this;
    // Only the published plugin clears the hooks; if another GUI has published itself since, they
    // serve that one. A failed exchange overwrites its first argument, hence the local self.
    if (g_GUI.compare_exchange_strong(self, nullptr))
    {
        Input::SetGuiMouseMoveSink(nullptr);
        SetGUIRenderHook(nullptr);
    }
    if (m_Root != nullptr)
    {
        GUIScreen* root = m_Root;
        // Cleared before the delete, so GetRoot answers null while the elements' destructors run.
        m_Root = nullptr;
        delete root;
    }
}

GUI* GUI::Get()
{
    return g_GUI.load();
}

void GUI::onInit()
{
    g_GUI.store(this);
    // The profiler (in the kernel, below the GUI) makes its display through this.
    InstallProfilerView();
    PluginNode::onInit();
}

void GUI::onAllPluginsInit()
{
    // The null checks let a repeated call keep the existing root and handler.
    if (m_Root == nullptr)
        m_Root = new GUIScreen("");
    if (m_InputHandler == nullptr)
    {
        m_InputHandler = std::make_unique<Detail::GUIInputHandler>(m_Root);
        if (Input* input = Input::GetInstance())
            input->AddInputHandler(m_InputHandler.get(), 0);
    }
    Input::SetGuiMouseMoveSink(&SendFrameMouseMove);
    SetGUIRenderHook(&RenderPublishedGUI);
}

void GUI::Update()
{
    if (m_Root != nullptr)
        m_Root->Update();
}

void GUI::onUninit()
{
    // The pointer itself stays published until the destructor runs; in between, GetRoot gives null
    // and Render returns early.
    if (g_GUI.load() == this)
    {
        Input::SetGuiMouseMoveSink(nullptr);
        SetGUIRenderHook(nullptr);
    }
    if (m_InputHandler != nullptr)
    {
        // The input plugin was given a raw pointer, so the handler leaves it before being
        // destroyed.
        if (Input* input = Input::GetInstance())
            input->RemoveInputHandler(m_InputHandler.get());
        m_InputHandler.reset();
    }
    RemoveProfilerView();
    GUIScreen* root = m_Root;
    m_Root = nullptr;
    delete root; // deletes the whole tree
    PluginNode::onUninit();
}

void GUI::Render()
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || m_Root == nullptr)
        return;
    renderer->SetDepthWrite(true);
    // Every texel passes the depth test, so the order of drawing alone decides what lies on top.
    renderer->SetDepthFunc(CMP_ALWAYS);
    renderer->SetBlendMode(kBlendBlend);
    renderer->SetMatrix(0, Matrix4::Identity());
    renderer->SetCullMode(0);
    renderer->SetScreenSpace2D(true);
    renderer->SetMultisample(false);
    m_Root->Draw();
    // Depth writes, blending, the world matrix and culling stay as the GUI set them.
    renderer->SetMultisample(true);
    renderer->SetScreenSpace2D(false);
    renderer->SetDepthFunc(CMP_LESSEQUAL);
}

} // namespace Keystone
