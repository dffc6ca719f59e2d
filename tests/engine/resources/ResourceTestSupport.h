// Helpers shared by the resource-model tests: a small resource family whose masters read a
// file through the file system when they load, an owner object with a resource attribute,
// a manual clock for the loader, a log capture, and a fixture that builds a fresh plugin
// tree with a loader and the family's manager for each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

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

namespace ResourceTest
{

using namespace Keystone;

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
        d.Attr("Path", &FileResource::m_path, "");
    }
    int32_t GetPluginKind() const override { return PluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "FileResourceInstance"; }

    bool onLoad() override
    {
        loads.fetch_add(1);
        if (duringLoad)
            duringLoad(this);
        FileSystem* files = FileSystem::Get();
        File* file = files != nullptr ? files->Open(m_path.c_str(), 0) : nullptr;
        if (file == nullptr)
            return false;
        {
            std::lock_guard<std::mutex> guard(m_contentMutex);
            m_content.assign(reinterpret_cast<const char*>(file->GetData()), file->GetLength());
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
        std::lock_guard<std::mutex> guard(m_contentMutex);
        return m_content;
    }
    void SetPath(const char* path) { m_path = path; }

    std::atomic<int> loads{0};
    std::atomic<int> unloads{0};
    std::atomic<int> aborts{0};
    std::function<void(FileResource*)> duringLoad;

private:
    String m_path;
    std::mutex m_contentMutex;
    std::string m_content;
};

class FileResourceInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(FileResourceInstance, "FileResourceInstance")
    KS_PROTOTYPE(FileResourceInstance)

public:
    int32_t GetPluginKind() const override { return PluginKindPassive; }
};

// The family's manager: a lifecycle plugin with the two prototypes below it.
class FileResourceManager : public ResourceManager
{
    KS_PLUGIN_CLASS(FileResourceManager, "FileResourceManager")

public:
    int32_t GetPluginKind() const override { return PluginKindLifecycle; }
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
        d.Attr("Item", &Owner::m_item, nullptr, &Owner::SetItemCB);
    }
    void SetItemCB(const SValue& value, uint32_t index)
    {
        const Attribute* attribute = Scriptable::FindAttribute(this, "Item");
        SetInstance(this, m_item, attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index),
                    value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
    }
    void Update() override { _UpdateLoadable(); }
    FileResourceInstance*& Item() { return m_item; }

private:
    FileResourceInstance* m_item = nullptr;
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

// Collects formatted log lines at every level while it lives (thread-safe).
class LogLines : public ILogSink
{
public:
    LogLines()
    {
        m_threshold = GetLogThreshold();
        SetLogThreshold(0);
        SetLogSink(this);
    }
    ~LogLines() override
    {
        SetLogSink(nullptr);
        SetLogThreshold(m_threshold);
    }
    void Print(const char* text, uint32_t colour) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(text);
    }
    int Count(const std::string& piece)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        int count = 0;
        for (const std::string& line : m_lines)
            count += line.find(piece) != std::string::npos ? 1 : 0;
        return count;
    }
    bool Contains(const std::string& piece) { return Count(piece) > 0; }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    LogLevel m_threshold = LogError;
};

// A fresh tree with a loader and the file-resource family, and a base folder with a file
// system in it. The loader's threads are not started unless a test calls StartThreads, so
// that tests drive every load themselves with RunLoads.
class ResourceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousFolder = std::filesystem::current_path();
        m_folder = std::filesystem::temp_directory_path() /
                   ("ks-resources-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder / "base");
        std::filesystem::current_path(m_folder);

        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        ResourceManager::ResetCountersForTests();
        root = new Plugins();
        Plugins::SetRoot(root);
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
        root->Delete();
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        std::filesystem::current_path(m_previousFolder);
        std::filesystem::remove_all(m_folder);
    }

    // Plugins of the test's own, created while registration is still open.
    virtual void CreateMorePlugins() {}

    // The shutdown steps of the loader and the manager, in the order the root runs them.
    void Shutdown()
    {
        if (m_shutDown)
            return;
        m_shutDown = true;
        manager->onPreUninit();
        loader->onPreUninit();
        manager->onUninit();
        loader->onAllPluginsUninit();
    }

    void StartThreads(int32_t count)
    {
        loader->onInit();
        loader->SetLoadDelay(0);
        ResourceLoader::SetNumThreads(count, loader);
    }

    void WriteFile(const std::string& name, const std::string& content)
    {
        std::ofstream out(m_folder / "base" / name, std::ios::binary);
        out << content;
    }

    FileResource* MakeResource(const char* name, const char* path)
    {
        auto* resource = static_cast<FileResource*>(manager->CreateResource("FileResource", name));
        resource->SetPath(path);
        return resource;
    }

    Owner* MakeOwner() { return static_cast<Owner*>(root->FindChild("Owner")->Create()); }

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

    Plugins* root = nullptr;
    IXML* xml = nullptr;
    FileSystem* files = nullptr;
    ResourceLoader* loader = nullptr;
    FileResourceManager* manager = nullptr;
    ManualClock clock;

private:
    std::filesystem::path m_previousFolder;
    std::filesystem::path m_folder;
    bool m_shutDown = false;
};

} // namespace ResourceTest
