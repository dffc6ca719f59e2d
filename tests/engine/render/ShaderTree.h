// A plugin tree for the shader tests: a file system over a fresh base folder (the working folder
// is a temporary one while the tree stands), optionally the job workers, and either the device
// back end on a headless 64 x 64 device (which brings the shader manager) or the shader manager
// alone. Materials are registered the way the engine's plugin set does it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/JobManager.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/Material.h"
#include "engine/render/ShaderMaterial.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/XML.h"
#include "tests/engine/render/RendererTree.h"

namespace Keystone::Test
{

struct ShaderTree
{
    Plugins* root = nullptr;
    DX9::RendererDX* renderer = nullptr;
    DX9::ShaderManagerDX* shaders = nullptr;
    MaterialManager* materials = nullptr;
    JobManager* jobs = nullptr;
    std::filesystem::path folder;
    std::filesystem::path previous;

    // addPlugins, when given, files more plugins of the test's own before registration closes.
    void Start(const std::string& name, bool withDevice, bool withJobs,
               const std::function<void(Plugins*)>& addPlugins = {})
    {
        previous = std::filesystem::current_path();
        folder = std::filesystem::temp_directory_path() / ("ks-shaders-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "base" / "shaders");
        std::filesystem::current_path(folder);
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        ResourceManager::ResetCountersForTests();
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<IXML>(root);
        CreatePlugin<FileSystem>(root);
        if (withJobs)
            jobs = CreatePlugin<JobManager>(root);
        if (withDevice)
            CreatePlugin<Renderer>(root);
        CreatePlugin<ShaderConstantBuffer>(root);
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<ShaderMaterial>(materials);
        if (withDevice)
            renderer = CreatePlugin<DX9::RendererDX>(root);
        else
            CreatePlugin<DX9::ShaderManagerDX>(root);
        shaders = dynamic_cast<DX9::ShaderManagerDX*>(Plugins::Get(ShaderManager::ClassKey));
        if (addPlugins)
            addPlugins(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        if (renderer != nullptr)
        {
            renderer->SetAppliedWindowState(64, 64, 0, false);
            renderer->SetVSync(false);
        }
    }

    // The start-up step that builds the built-in shaders and reads the cache.
    void InitAll()
    {
        root->onAllPluginsInit();
        if (renderer != nullptr)
        {
            renderer->CreateDevice();
            renderer->ProcessMainThreadCalls(true);
        }
    }

    void WriteBaseFile(const std::string& name, const std::string& content)
    {
        const std::filesystem::path path = folder / "base" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    void Stop()
    {
        if (root == nullptr)
            return;
        StopPluginTree(root); // the job manager stops when the tree deletes it
        root = nullptr;
        renderer = nullptr;
        shaders = nullptr;
        jobs = nullptr;
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
};

} // namespace Keystone::Test
