// Keystone::UserData: a record of loose values for game scripts (a file name, a position, an
// object reference, a count, sixteen numbers, a flag) whose file, when named, is opened as an
// XML document while the resource is loaded. Defined in the user-data manager's definitions
// ("resources/<section>.xml", section "UserData"), which also declares the string resources
// and the other families the game files under the manager.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/String.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"

class ITiXMLDoc;

namespace Keystone
{

class UserData : public Resource
{
    KS_PLUGIN_CLASS(UserData, "UserData")
    KS_PROTOTYPE(UserData)

public:
    static constexpr uint32_t kArraySize = 16;

    ~UserData() override;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "UserDataBase"; }
    void Declare(const char* key) override;
    const char* GetInstanceClassKey() const override { return "UserDataInstance"; }
    // Loader thread: opens FileName as a document (none when it cannot be opened).
    bool onLoad() override;
    bool onUnload() override;
    // Writes the loaded document back to its file; false without a document.
    virtual bool SaveDocument();

    bool HasDocument();
    // Runs the action with the document (null when none) under the document lock.
    template <class Action>
    void WithDocument(Action action)
    {
        std::lock_guard<std::mutex> guard(m_DocumentMutex);
        action(m_Document);
    }
    const String& GetFileName() const { return m_FileName; }

private:
    void _CloseDocument();

    std::mutex m_DocumentMutex;
    ITiXMLDoc* m_Document = nullptr;
    String m_FileName;
    Vector3 m_Pos;
    Scriptable* m_Other = nullptr;
    int32_t m_Num = 1;
    float m_IArray[kArraySize] = {};
    bool m_FromFile = false;
};

class UserDataInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(UserDataInstance, "UserDataInstance")
    KS_PROTOTYPE(UserDataInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "UserDataRefBase"; }
};

class UserDataManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(UserDataManager, "UserDataManager")

public:
    // The process-wide user-data manager; null while none exists.
    static UserDataManager* Get() { return CurrentInstance<UserDataManager>::Get(); }

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "UserDataManagerBase"; }
    const char* GetSectionName() const override { return "UserData"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override;

private:
    CurrentInstance<UserDataManager> m_Current{this};
};

} // namespace Keystone
