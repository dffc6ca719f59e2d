// Keystone::Resource and Keystone::ResourceInstance: every asset is described by one master
// (the resource, registered in its family's manager, holding the loaded data) and one
// instance per user (bound to the user's attribute through SetInstance).
//
// A master loads while at least one instance asks for it and unloads after its manager's
// idle time without requests. Released instances return to the master's instance cache,
// stay loaded there and are handed out again. The master's m_childLock also guards the
// cache and the list of handed-out instances; as everywhere, nothing calls into the loader
// while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/kernel/String.h"
#include "engine/resources/Loadable.h"

namespace Keystone
{

class ResourceManager;
class ResourceInstance;

class Resource : public ILoadable
{
    KS_PLUGIN_CLASS(Resource, "Resource")

public:
    // What a master uses when it has no manager.
    static constexpr uint32_t kDefaultCacheSize = 4;
    static constexpr float kDefaultIdleSeconds = 5.0f;
    // Time a master may spend queued, loading or queued for unload before it leaves the
    // manager's update list, in seconds.
    static constexpr float kPendingUpdateSeconds = 10.0f;

    Resource();
    ~Resource() override;

    int32_t GetPluginKind() const override { return kPluginKindContainer; }
    const char* GetDescription() const override { return "ResourceBase"; }
    void Declare(const char* key) override;

    // --- Instances --------------------------------------------------------------------------
    // A cached instance (the oldest, unless it is still loading), or a new one of
    // GetInstanceClassKey; handed out and counted in use.
    ResourceInstance* GetInstance();
    // The oldest cached instance when it is of the given class and not loading, re-initialised as
    // a new one and handed out like GetInstance's; null otherwise.
    ResourceInstance* TakeCachedInstance(int32_t classIndex);
    // Binds a free instance (a copy, or one read from a definition) to this master.
    virtual void InitInstance(ResourceInstance* instance);
    // The class key of this family's instances ("" for the base).
    virtual const char* GetInstanceClassKey() const { return ""; }
    // Keeps between one and two cache sizes of loaded spare instances: trims or fills by one.
    virtual void _TrimInstanceCache();
    // Called by an instance's Delete: back to the cache, or destroyed when the cache is full
    // or the master is not loaded.
    void _ReturnInstance(ResourceInstance* instance);
    // Takes the instance off this master's list of handed-out instances (nothing when it is
    // not on it).
    void _UnlistInstance(ResourceInstance* instance);

    // --- Loading ------------------------------------------------------------------------------
    // Pins the resource: loads it and keeps it loaded.
    void KeepLoaded();
    // Loads the master when it is unloaded and keeps it from idling out; cheap to call every
    // time the master is used.
    void LoadIfNeeded();
    void RequestLoad() override;
    void RequestUnload() override;
    bool onLoad() override;
    bool onUnload() override;
    bool CanDelete() override;
    void CopyAttributes(PluginNode* from) override;
    // A registered resource asks its manager to remove it (the manager calls Delete again from
    // its next update); otherwise the instances are deleted and the loader takes the object.
    void Delete() override;
    // Main thread, from the manager for the masters on its update list.
    void Update() override;

    // --- State ------------------------------------------------------------------------------
    ResourceManager* GetManager() const { return m_manager.load(); }
    void SetManager(ResourceManager* manager) { m_manager.store(manager); }
    int32_t GetUsers() const { return m_users.load(); }
    int32_t GetRequestedInstances() const { return m_requestedInstances.load(); }
    bool IsKeptLoaded() const { return m_keepLoaded.load(); }
    void SetKeepLoaded(bool keep) { m_keepLoaded.store(keep); }
    float GetIdleTime() const { return m_idleTime.load(); }
    void SetIdleTime(float seconds) { m_idleTime.store(seconds); }
    std::size_t GetCacheCount();
    std::size_t GetInstanceCount();
    uint32_t GetCacheSize() const;
    float GetIdleSeconds() const;
    // Whether Delete has handed the object to the loader.
    bool IsDeleteRequested() const { return m_DeleteRequested.load(); }

    // Script "Load": asks for loading once when nothing has been asked yet; 1 when it did.
    int32_t LoadFromScript();

protected:
    friend class ResourceInstance;
    friend class ResourceManager;

    // A new object of the instance class, or null when the class has no prototype.
    ResourceInstance* _CreateInstanceObject();
    // Gives the instance this master's name and manager key.
    void _NameInstance(ResourceInstance* instance);
    // The oldest cached instance (of the class when classIndex >= 0), re-initialised and handed
    // out; null when there is none.
    ResourceInstance* _PopCachedInstance(int32_t classIndex);
    // Lists the instance as handed out, counts it in use and gives it this master's name.
    void _HandOut(ResourceInstance* instance);
    // Runs action on every instance of this master outside the child lock: the list is copied
    // and each instance referenced under the lock, so the action may call into the loader.
    template <class Action>
    void _ForEachInstance(Action action);
    // With m_childLock held. The list of handed-out instances is unordered: each entry knows
    // its place, and removal moves the last entry into the hole, so that masters with
    // thousands of instances hand them back in constant time.
    void _ListInstanceLocked(ResourceInstance* instance);
    void _UnlistInstanceLocked(ResourceInstance* instance);

    std::atomic<int32_t> m_users{0};
    std::atomic<int32_t> m_requestedInstances{0};
    std::atomic<int32_t> m_updateRequest{0};
    std::atomic<bool> m_keepLoaded{false};
    std::atomic<float> m_idleTime{0.0f};
    std::atomic<ResourceManager*> m_manager{nullptr};
    std::deque<ResourceInstance*> m_instanceCache;
    std::vector<ResourceInstance*> m_instances;
    std::atomic<bool> m_DeleteRequested{false};
};

class ResourceInstance : public ILoadable
{
    KS_PLUGIN_CLASS(ResourceInstance, "ResourceInstance")

public:
    // Loads or updates spent with the master unloaded before the master is asked again.
    static constexpr uint32_t kMasterRetryLimit = 100;

    ResourceInstance();
    ~ResourceInstance() override;

    int32_t GetPluginKind() const override { return kPluginKindContainer; }
    const char* GetDescription() const override { return "ResourceInstanceBase"; }
    void Declare(const char* key) override;
    bool IsStoreable() const override;

    // Hook run before the owner deletes the instance (sound instances stop playing).
    virtual void onRelease() {}
    // Whether a spare from the master's cache, re-initialised by onInit and given this object's
    // attributes, is as good as a new object for a copy of it: true for classes whose whole
    // state is their attributes and what onInit resets. A template copies its instances at
    // every spawn, and taking spares spares building, loading and destroying them each time.
    virtual bool IsReusableAsCopy() const { return false; }

    void RequestLoad() override;
    bool onLoad() override;
    bool onUnload() override;
    void onLoadAborted() override;
    void Update() override;
    void Delete() override;
    // Final: RenewAsCopyOf does what it does without the call.
    void CopyAttributes(PluginNode* from) final;
    // Makes the instance again what a spare of the source's master made a copy of the source
    // is (onInit, the source's master, CopyAttributes(source)), without writing texts twice:
    // "Name" and "InstanceManager" come from the binding to the master alone, "TypeName" is
    // left when it equals the source's. The effect pool renews its instances so.
    void RenewAsCopyOf(ResourceInstance* source);

    Resource* GetMaster() const { return m_master.load(); }
    void SetMaster(Resource* master) { m_master.store(master); }
    bool IsLoadRequested() const { return m_loadRequested.load() != 0; }
    bool IsInUse() const { return m_inUse.load() != 0; }
    bool IsInCache() const { return m_inCache.load(); }
    bool IsDiscarded() const { return m_discard.load(); }
    void SetDiscard(bool discard) { m_discard.store(discard); }
    const String& GetInstanceManager() const { return m_instanceManager; }
    void SetInstanceManager(const char* key) { m_instanceManager = key; }

    // Flag changes that move the master's counters by exactly one; true when the flag changed.
    // Setting the load request also puts the master on its manager's update list.
    bool _SetLoadRequested();
    bool _ClearLoadRequested();
    bool _SetInUse();
    bool _ClearInUse();
    // Counts an update or load spent with the master unloaded; asks the master to load again
    // after kMasterRetryLimit of them.
    void _CheckMaster();

protected:
    friend class Resource;

    std::atomic<int32_t> m_loadRequested{0};
    std::atomic<int32_t> m_inUse{0};
    std::atomic<uint32_t> m_masterRetries{0};
    std::atomic<Resource*> m_master{nullptr};
    std::atomic<bool> m_inCache{false};
    std::atomic<bool> m_discard{false};
    String m_instanceManager;
    // The master whose list of handed-out instances holds this one, and the place there
    // (written under that master's m_childLock).
    std::atomic<Resource*> m_ListedIn{nullptr};
    std::size_t m_ListedAt = 0;
};

// A new object made by the prototype filed under the class key (under the plugin-tree lock),
// or null when the tree holds no node of that key.
PluginNode* CreateByClassKey(const char* key);

} // namespace Keystone
