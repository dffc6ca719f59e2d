// Helpers shared by the resource-model tests: a small resource family whose masters read a
// file through the file system when they load, an owner object with a resource attribute,
// a manual clock for the loader, and a fixture that builds a fresh plugin
// tree with a loader and the family's manager for each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Scriptable.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/XML.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/support/BindInstance.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

// A master holding the bytes of the file named by its "Path" attribute, read on a loader
// thread. A hook lets a test act while the load is under way.
class FileResource : public Resource
{
    KS_PLUGIN_CLASS(FileResource, "FileResource")
    KS_PROTOTYPE(FileResource)

public:
    void Declare(const char* key) override
    {
        Resource::Declare(key);
        Declarator d(this, key);
        d.Attr("Path", &FileResource::m_Path, "");
    }
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "FileResourceInstance"; }

    bool onLoad() override
    {
        loads.fetch_add(1);
        if (duringLoad)
            duringLoad(this);
        FileSystem* files = FileSystem::Get();
        File* file = files != nullptr ? files->Open(m_Path.c_str(), 0) : nullptr;
        if (file == nullptr)
            return false;
        {
            std::lock_guard<std::mutex> guard(m_ContentMutex);
            m_Content.assign(reinterpret_cast<const char*>(file->GetData()), file->GetLength());
        }
        file->Delete();
        return Resource::onLoad();
    }
    bool onUnload() override
    {
        unloads.fetch_add(1);
        return Resource::onUnload();
    }
    void onLoadAborted() override { aborts.fetch_add(1); }

    std::string Content()
    {
        std::lock_guard<std::mutex> guard(m_ContentMutex);
        return m_Content;
    }
    void SetPath(const char* path) { m_Path = path; }

    std::atomic<int> loads{0};
    std::atomic<int> unloads{0};
    std::atomic<int> aborts{0};
    std::function<void(FileResource*)> duringLoad;

private:
    String m_Path;
    std::mutex m_ContentMutex;
    std::string m_Content;
};

class FileResourceInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(FileResourceInstance, "FileResourceInstance")
    KS_PROTOTYPE(FileResourceInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    // Its whole state is its attributes: tests choose whether a copy may be a cached spare.
    bool IsReusableAsCopy() const override { return s_ReusableAsCopy; }
    static inline bool s_ReusableAsCopy = false;
};

// The family's manager: a lifecycle plugin with the two prototypes below it.
class FileResourceManager : public ResourceManager
{
    KS_PLUGIN_CLASS(FileResourceManager, "FileResourceManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onCreate() override
    {
        CreatePlugin<FileResourceInstance>(this);
        CreatePlugin<FileResource>(this);
    }
};

// An object with one resource attribute "Item" whose setter binds instances.
class Owner : public ILoadable
{
    KS_PLUGIN_CLASS(Owner, "Owner")
    KS_PROTOTYPE(Owner)

public:
    void Declare(const char* key) override
    {
        ILoadable::Declare(key);
        Declarator d(this, key);
        d.Attr("Item", &Owner::m_Item, nullptr, &Owner::SetItemCB);
    }
    void SetItemCB(const SValue& value, uint32_t index) { BindInstance(this, m_Item, "Item", value, index); }
    void Update() override { _UpdateLoadable(); }
    FileResourceInstance*& Item() { return m_Item; }

private:
    FileResourceInstance* m_Item = nullptr;
};

// A clock that moves only when told to (or by a fixed step on every reading).
class ManualClock
{
public:
    ResourceLoader::Clock Get()
    {
        return [this] { return now.fetch_add(step.load()) + step.load(); };
    }
    std::atomic<int64_t> now{1'000'000};
    std::atomic<int64_t> step{0};
};

// A fresh tree with a loader and the file-resource family, and a base folder with a file
// system in it. The loader's threads are not started unless a test calls StartThreads, so
// that tests drive every load themselves with RunLoads.
class ResourceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        xml = CreatePlugin<IXML>(root);
        files = CreatePlugin<FileSystem>(root);
        loader = CreatePlugin<ResourceLoader>(root);
        manager = CreatePlugin<FileResourceManager>(root);
        CreatePlugin<Owner>(root);
        CreateMorePlugins();
        Scriptable::CloseRegistration();
        files->onInit();
        loader->SetClock(clock.Get());
        loader->SetLoadDelay(0);
        manager->onInit();
    }

    void TearDown() override
    {
        Shutdown();
        files->onUninit();
        xml->onUninit();
        m_Tree.Sweep();
    }

    // Plugins of the test's own, created while registration is still open.
    virtual void CreateMorePlugins() {}

    // The shutdown steps of the loader and the manager, in the order the root runs them.
    // whileDraining runs where the loader's threads may still finish loads (the managers have let
    // go of their resources, the loader has not stopped its threads yet); atUninit where the other
    // plugins let go of what they hold (their onUninit).
    void Shutdown(const std::function<void()>& whileDraining = {}, const std::function<void()>& atUninit = {})
    {
        if (m_ShutDown)
            return;
        m_ShutDown = true;
        manager->onPreUninit();
        if (whileDraining)
            whileDraining();
        loader->onPreUninit();
        manager->onUninit();
        if (atUninit)
            atUninit();
        loader->onAllPluginsUninit();
    }

    // How many live plugin nodes carry the name.
    static int LiveNamed(const char* name)
    {
        int count = 0;
        for (PluginNode* node : PluginNode::GetLiveNodes())
            count += node->GetName() == name ? 1 : 0;
        return count;
    }

    void StartThreads(int32_t count)
    {
        loader->onInit();
        loader->SetLoadDelay(0);
        ResourceLoader::SetNumThreads(count, loader);
    }

    void WriteFile(const std::string& name, const std::string& content)
    {
        m_Folder.Write("base/" + name, content);
    }

    FileResource* MakeResource(const char* name, const char* path)
    {
        auto* resource = static_cast<FileResource*>(manager->CreateResource("FileResource", name));
        resource->SetPath(path);
        return resource;
    }

    // The same over a file written first with the content.
    FileResource* MakeResource(const char* name, const char* path, const std::string& content)
    {
        WriteFile(path, content);
        return MakeResource(name, path);
    }

    Owner* MakeOwner() { return static_cast<Owner*>(root->FindChild("Owner")->Create()); }

    // An owner whose "Item" is assigned the master (so it holds an instance of it).
    Owner* MakeOwner(FileResource* master)
    {
        Owner* owner = MakeOwner();
        owner->Set("Item", SValue::FromObject(master));
        return owner;
    }

    // Runs queued loads on the calling thread until the queue is empty (bounded).
    int RunLoads(int limit = 1000)
    {
        int runs = 0;
        while (runs < limit && Keystone::ResourceLoaderTestAccess::RunOneLoad(*loader))
            ++runs;
        return runs;
    }

    // One frame of the parts under test: loader first, then the manager.
    void Frame()
    {
        loader->Update();
        manager->Update();
    }

    // One frame that lasts the given time.
    void AdvanceFrame(double seconds)
    {
        clock.now.fetch_add(static_cast<int64_t>(seconds * 1e6));
        Frame();
    }

private:
    TempFolder m_Folder{"base"};
    ScopedPluginTree m_Tree;

protected:
    Plugins* root = m_Tree.Root();
    IXML* xml = nullptr;
    FileSystem* files = nullptr;
    ResourceLoader* loader = nullptr;
    FileResourceManager* manager = nullptr;
    ManualClock clock;

private:
    bool m_ShutDown = false;
};

} // namespace Keystone::Test
