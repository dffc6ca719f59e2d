// Keystone::GUI: the lifecycle plugin (class key "GUI", update priority 0) that owns the root of
// the engine GUI tree. When every plugin is up it makes the root screen and registers its input
// handler with the input plugin; each frame it lays the tree out in Update, and Render draws the
// tree in the renderer's screen-space mode (the renderer's default frame ends with it, a render
// script calls it through the game renderer's "RenderGUI"). Other subsystems reach the root
// through the published plugin (GUI::Get) to add and remove their top-level elements.
#pragma once

#include <memory>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/PluginNode.h"
#include "ui/gui/GUIBase.h"

namespace Keystone
{

namespace Detail
{
class GUIInputHandler;
}

class GUI : public PluginNode
{
    KS_PLUGIN_CLASS(GUI, ClassKeys::GUI)

public:
    GUI();
    ~GUI() override;

    // The published GUI plugin (set by onInit), or null.
    static GUI* Get();

    const char* GetDescription() const override { return "GUIBase"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onInit() override;
    void onAllPluginsInit() override;
    void Update() override;
    void onUninit() override;

    // Draws the tree over the current target in screen space.
    virtual void Render();
    GUIScreen* GetRoot() const { return m_Root; }

private:
    std::unique_ptr<Detail::GUIInputHandler> m_InputHandler;
    GUIScreen* m_Root = nullptr;
};

} // namespace Keystone
