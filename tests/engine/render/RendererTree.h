// A plugin tree holding the device back end, as the engine's plugin set builds it, with the device
// made at the given size (no application: the size is set directly). Used by the render tests and
// the render benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"

namespace Keystone::Test
{

// The shutdown steps in the root's order, then the tree and the class registry go.
inline void StopPluginTree(Plugins* root)
{
    root->onPreUninit();
    root->onUninit();
    root->onAllPluginsUninit();
    root->Delete();
    Plugins::ResetForTests();
    Scriptable::ResetRegistryForTests();
}

struct RendererTree
{
    Plugins* root = nullptr;
    DX9::RendererDX* renderer = nullptr;
    // Creates a test's further plugins under the root after the renderer's, before registration
    // closes.
    std::function<void(Plugins*)> addPlugins;

    void Start(uint16_t width, uint16_t height, bool vsync = true)
    {
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<Renderer>(root);
        renderer = CreatePlugin<DX9::RendererDX>(root);
        if (addPlugins)
            addPlugins(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        renderer->SetAppliedWindowState(width, height, 0, false);
        renderer->SetVSync(vsync);
        // The shader cache written at shutdown goes to the temporary folder, not the working one.
        if (auto* shaders = dynamic_cast<DX9::ShaderManagerDX*>(Plugins::Get(ShaderManager::ClassKey)))
            shaders->SetCacheWritePath((std::filesystem::temp_directory_path() / "ks-render-tests-shadercache.bin").string());
        root->onAllPluginsInit();
        renderer->CreateDevice();
    }

    void Stop()
    {
        if (root == nullptr)
            return;
        StopPluginTree(root);
        root = nullptr;
        renderer = nullptr;
    }
};

} // namespace Keystone::Test
