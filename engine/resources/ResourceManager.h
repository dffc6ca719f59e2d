// Keystone::ResourceManager: the plugin that owns one family of resources. It keeps the
// registry (by name and by object ID), the update list of masters that need per-frame
// attention, and a queue of deferred removals.
//
// Locking: the manager is its own lock (an ICriticalSection base). Update and the update-list
// operations only ever try it without waiting, so a loader thread finishing a load never
// waits for the main thread's update and the main thread never waits for a loader thread.
// A request that finds the lock busy is deferred: it carries a sequence number and is applied
// by the next update only while it is still the resource's latest request.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"
#include "engine/resources/Resource.h"

namespace Keystone
{

class IXML;
class IXMLElement;

class ResourceManager : public PluginNode, public ICriticalSection
{
    KS_PLUGIN_CLASS(ResourceManager, "ResourceManager")

public:
    static constexpr uint32_t kDefaultCacheSize = 4;
    static constexpr float kDefaultIdleSeconds = 5.0f;

    ResourceManager();
    ~ResourceManager() override;

    int32_t GetPluginKind() const override { return kPluginKindContainer; }
    const char* GetDescription() const override { return "ResourceManagerBase"; }
    void Declare(const char* key) override;

    void onInit() override;
    // Resolves the object references the definitions left open (every manager has read its
    // file by then, so references may point at masters of other managers).
    void onAllPluginsInit() override;
    void onPreUninit() override;
    void Update() override;
    void onUninit() override;

    // --- Registry -------------------------------------------------------------------------
    // "*text" finds the first resource (registration order) whose name contains the text.
    Resource* FindResource(const char* name);
    Resource* FindResourceByID(uint32_t id);
    // A new resource of the class key (a direct child prototype of this manager) under the
    // name; an existing one of the same type name is returned as it is, one of another type
    // is removed and replaced. An empty key takes the first master prototype. Null once
    // onPreUninit has run: the manager has deleted its resources then and runs no more updates,
    // so nothing would ever delete one registered later (what was made goes to the loader).
    Resource* CreateResource(const char* classKey, const char* name);
    // Unregisters the name at once; the lists change and the resource is deleted by the next
    // update.
    void RemoveResource(uint32_t id);
    // Whether the resource is still registered (by object ID).
    bool IsListed(const Resource* resource);
    virtual bool IsEmpty();
    std::size_t GetResourceCount();
    Resource* GetResourceAt(std::size_t index);

    // --- Update list ------------------------------------------------------------------------
    // Any thread.
    void AddToUpdateList(Resource* resource);
    void RemoveFromUpdateList(Resource* resource);
    bool IsOnUpdateList(Resource* resource);
    std::size_t GetUpdateListSize();
    std::size_t GetDeferredRequestCount();
    void ReloadAll();
    virtual void UnloadAll();

    // --- Definitions ("resources/<section>.xml") ---------------------------------------
    // The file is outside input: unknown types, missing managers or masters and nesting
    // deeper than kMaxDefinitionDepth are reported and skipped, the rest is read.
    static constexpr int32_t kMaxDefinitionDepth = 8;
    virtual const char* GetSectionName() const { return ""; }
    virtual bool HasDefinitions() const { return false; }
    virtual void LoadDefinitions();
    // Reads one object element (and its nested objects) and returns the object made, or null.
    virtual PluginNode* CreateFromXML(IXMLElement* element, int32_t depth);
    // Writes the object's storeable attributes as "Att" children of the parent element, in
    // a form CreateFromXML reads back exactly.
    virtual void SaveObject(IXML* xml, IXMLElement* parent, Scriptable* object);
    // Called with each top-level element after its object was read (nothing in the base).
    virtual void onDefinitionElement(IXMLElement* element) {}
    // Writes every registered resource to the definitions file; false when it cannot be
    // written.
    bool SaveDefinitions();
    std::size_t GetFreeInstanceCount();
    std::size_t GetPendingReferenceCount();

    // --- Settings -----------------------------------------------------------------------------
    uint32_t GetCacheSize() const { return m_cacheSize.load(); }
    void SetCacheSize(uint32_t size) { m_cacheSize.store(size); }
    float GetIdleSeconds() const { return m_idleSeconds.load(); }
    void SetIdleSeconds(float seconds) { m_idleSeconds.store(seconds); }
    uint32_t GetManagerIndex() const { return m_managerIndex; }

    // The frame counter the first initialised manager advances; managers update their masters
    // on every n-th frame, n being their index.
    static uint32_t GetUpdateCounter();
    // Back to the start values (index counter and frame counter at 1). For tests.
    static void ResetCountersForTests();

    // --- Script interface -------------------------------------------------------------------
    bool HasDynamicAttributes() const override { return true; }
    const Attribute& GetDynamicAttribute(uint32_t serial) override;
    const Attribute& FindDynamicAttribute(const char* name) override;
    SValue GetDynamicValue(uint32_t serial, uint32_t index) override;
    void SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index) override {}

protected:
    // An object-typed attribute read from the definitions, assigned once every plugin is up.
    struct PendingReference
    {
        PluginNode* owner = nullptr;
        std::string attribute;
        int32_t index = 0;
        PluginNode* object = nullptr; // made from the nested element; may be null
    };

    struct DeferredRequest
    {
        Resource* resource = nullptr; // holds one reference
        int32_t request = 0;
        bool add = false;
    };

    // With the lock held.
    Resource* _FindByName(const char* name);
    Resource* _FindByID(uint32_t id);
    void _Defer(Resource* resource, int32_t request, bool add);
    void _RunDeferredRequests();
    // The descriptor a script reads a resource through, kept per resource ID.
    const Attribute& _DescribeResource(Resource* resource, const char* name);

    std::vector<PendingReference> m_pendingReferences;
    std::deque<uint32_t> m_removals;
    std::map<std::string, uint32_t> m_names;
    std::vector<ResourceInstance*> m_freeInstances;
    std::vector<Resource*> m_resources;
    std::vector<Resource*> m_updateList;
    std::atomic<uint32_t> m_cacheSize{kDefaultCacheSize};
    std::atomic<float> m_idleSeconds{kDefaultIdleSeconds};
    uint32_t m_managerIndex = 0;

    std::mutex m_DeferredMutex;
    std::vector<DeferredRequest> m_Deferred;
    bool m_DeferredClosed = false; // set by onPreUninit; under m_DeferredMutex
    // Set by onPreUninit, cleared by onInit; under the manager's lock. No resource is
    // registered while it is set.
    bool m_Closed = false;

    std::mutex m_DescribeMutex;
    std::map<uint32_t, std::unique_ptr<Attribute>> m_Descriptors;
};

// The name and class key of an object element (the "Val" of its children named "Name" and
// "TypeName") and the node filed under that key; null when either is empty or no node has it.
PluginNode* FindObjectPrototype(IXMLElement* element, std::string& name, std::string& key);

// Writes the object's attributes as "Att" children of the parent element ("Name", then "Index"
// for arrays, then "Val"), in ascending byte order of the attribute names, as definition and
// scene files hold them. A nested object is written into its own "Att" element by writeNested,
// which answers false to leave that element out.
using NestedObjectWriter = std::function<bool(IXMLElement* element, Scriptable* nested)>;
void WriteAttributeElements(IXML* xml, IXMLElement* parent, Scriptable* object,
                            const NestedObjectWriter& writeNested);

// The same for families whose resources attach to entities. It publishes itself as the
// engine's entity resource manager when initialised.
class EntityResourceManager : public ResourceManager
{
    KS_PLUGIN_CLASS(EntityResourceManager, "EntityResourceManager")

public:
    ~EntityResourceManager() override;
    const char* GetDescription() const override { return "EntityResourceManagerBase"; }
    void onInit() override;

    static EntityResourceManager* Get();
};

} // namespace Keystone
