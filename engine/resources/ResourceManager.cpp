/*
 * Keeps a family of resources from creation to deletion, with lookups under a read lock and
 * changes under the manager's own lock. CreateResource builds a resource outside the lock and
 * registers it last, while RemoveResource takes away the name and queues the ID for Update to
 * delete. Requests for the update list that find the lock busy wait in a second queue under its
 * own mutex, and Update replays them before it handles removals and then runs the masters. onInit
 * opens the registry, and onPreUninit closes both queues and deletes what is left.
 */
#include "engine/resources/ResourceManager.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/kernel/Profiler.h"
#include "engine/resources/ResourceGeneration.h"

namespace Keystone
{

namespace
{

// The first manager initialised gets index 1 and with it the duty of advancing g_UpdateCounter.
std::atomic<uint32_t> g_ManagerCounter{1};
std::atomic<uint32_t> g_UpdateCounter{1};
// Bumped when a resource is registered, loses its name, leaves the list or goes at shutdown, so a
// caller holding a copy of the list can compare numbers to see whether it is stale.
std::atomic<uint32_t> g_ListGeneration{1};
std::atomic<EntityResourceManager*> g_EntityResourceManager{nullptr};

} // namespace

ResourceManager::ResourceManager() = default;

// onPreUninit empties the queue, so entries are left here when it never ran. Each still holds the
// reference taken by _Defer.
ResourceManager::~ResourceManager()
{
    std::lock_guard<std::mutex> guard(m_DeferredMutex);
    for (DeferredRequest& entry : m_Deferred)
        entry.resource->Release();
    m_Deferred.clear();
}

// The script's GetResource turns a negative index into null before the cast to size_t, where it
// would become a huge number. An index past the end gets null from GetResourceAt.
void ResourceManager::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    // By name or by ID; without an argument no value at all.
    d.Func<[](ResourceManager& m, const SValue& which)
           {
               return which.GetType() == VT_STRING ? m.FindResource(which.AsString()->c_str())
                                                   : m.FindResourceByID(static_cast<uint32_t>(which.ToInt()));
           }>("Find", "(OBJECT)", "OBJECT", TooFew(SValue::FromType(VT_NONE)));
    d.Func<[](ResourceManager&, const SValue&) {}>("List", "(STRING)", "VOID"); // lists nothing
    d.Func<[](ResourceManager& m) { return int32_t(m.GetResourceCount()); }>("GetCount", "()", "INT");
    d.Func<[](ResourceManager& m, int32_t i) { return i >= 0 ? m.GetResourceAt(std::size_t(i)) : nullptr; }>(
        "GetResource", "(INT)", "OBJECT");
}

uint32_t ResourceListGeneration()
{
    return g_ListGeneration.load(std::memory_order_acquire);
}

uint32_t ResourceManager::GetUpdateCounter()
{
    return g_UpdateCounter.load();
}

void ResourceManager::ResetCountersForTests()
{
    g_ManagerCounter.store(1);
    g_UpdateCounter.store(1);
}

// ---------------------------------------------------------------------------------------
// Registry

Resource* ResourceManager::_FindByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // The wildcard scans m_resources, so it still finds a removed resource that waits for Update,
    // while an exact name no longer does. A lone "*" leaves an empty text, which strstr finds in
    // any name, so the first resource is returned.
    if (name[0] == '*')
    {
        const char* text = name + 1;
        for (Resource* resource : m_resources)
        {
            if (std::strstr(resource->GetName().c_str(), text) != nullptr)
                return resource;
        }
        return nullptr;
    }
    auto it = m_names.find(name);
    return it != m_names.end() ? _FindByID(it->second) : nullptr;
}

Resource* ResourceManager::_FindByID(uint32_t id)
{
    for (Resource* resource : m_resources)
    {
        if (resource->GetSerial() == id)
            return resource;
    }
    return nullptr;
}

// The lock covers the search alone and no reference is added for the caller, so the pointer is
// good only until an update deletes the resource.
Resource* ResourceManager::FindResource(const char* name)
{
    if (name == nullptr)
        return nullptr;
    ScopedReadLock guard(*this);
    return _FindByName(name);
}

Resource* ResourceManager::FindResourceByID(uint32_t id)
{
    ScopedReadLock guard(*this);
    return _FindByID(id);
}

bool ResourceManager::IsListed(const Resource* resource)
{
    ScopedReadLock guard(*this);
    return std::find(m_resources.begin(), m_resources.end(), resource) != m_resources.end();
}

std::size_t ResourceManager::GetResourceCount()
{
    ScopedReadLock guard(*this);
    return m_resources.size();
}

// Indices follow registration order and shift down when an earlier resource is erased, so an index
// should not be kept across updates.
Resource* ResourceManager::GetResourceAt(std::size_t index)
{
    ScopedReadLock guard(*this);
    return index < m_resources.size() ? m_resources[index] : nullptr;
}

bool ResourceManager::IsEmpty()
{
    ScopedReadLock guard(*this);
    // Unused instances count too: a manager without resources is not empty while it still holds
    // some.
    return m_freeInstances.empty() && m_resources.empty();
}

Resource* ResourceManager::CreateResource(const char* classKey, const char* name)
{
    if (m_Children.empty() || name == nullptr || name[0] == '\0')
        return nullptr;
    std::string key = classKey != nullptr ? classKey : "";
    if (key.empty())
    {
        // Takes the first master in the order of m_Children, and gives up when no child is one.
        for (const auto& [childKey, child] : m_Children)
        {
            if (child != nullptr && (child->GetKindFlags() & KIND_MASTER) != 0)
            {
                key = childKey;
                break;
            }
        }
        if (key.empty())
            return nullptr;
    }

    Resource* existing = nullptr;
    {
        ScopedReadLock guard(*this);
        if (m_Closed)
            return nullptr;
        auto it = m_names.find(name);
        if (it != m_names.end())
            existing = _FindByID(it->second);
    }
    if (existing != nullptr)
    {
        // A match is returned without a new onInit or LoadData. Otherwise the old resource loses
        // its name now but stays in m_resources until the next update, so for a while both can be
        // listed.
        if (existing->GetTypeName() == key.c_str())
            return existing;
        RemoveResource(existing->GetSerial());
    }

    PluginNode* prototype = FindChild(key.c_str());
    if (prototype == nullptr)
        return nullptr;
    PluginNode* object = prototype->Create();
    auto* resource = dynamic_cast<Resource*>(object);
    // Create may hand back the prototype itself, which must survive. Only a separate object of the
    // wrong type is deleted.
    if (resource == nullptr || object == prototype)
    {
        if (object != nullptr && object != prototype)
            object->Delete();
        return nullptr;
    }
    // These steps run without the manager's lock and before registration, so another thread cannot
    // find the resource by name or ID until its data call has returned.
    resource->SetManager(this);
    resource->onInit();
    resource->SetName(name);
    resource->LoadData();
    {
        // Looked at again with the registration: the main thread may have shut the manager down
        // while a loader thread (finishing a load during the shutdown drain) made this one.
        ScopedLock guard(*this);
        if (!m_Closed)
        {
            m_resources.push_back(resource);
            // Overwrites an entry of the same name, so from here the name leads to the newest
            // resource.
            m_names[resource->GetName().c_str()] = resource->GetSerial();
            g_ListGeneration.fetch_add(1, std::memory_order_acq_rel);
            return resource;
        }
    }
    // Unregistered, it goes straight to the loader, which destroys it with the rest.
    KS_LOG(INFO, Keystone::ResourceManager::CreateResource, 1,
           "Not registering %s: the manager has shut down", name);
    resource->Delete();
    return nullptr;
}

void ResourceManager::RemoveResource(uint32_t id)
{
    ScopedLock guard(*this);
    Resource* resource = _FindByID(id);
    if (resource == nullptr)
        return;
    m_removals.push_back(id);
    auto it = m_names.find(resource->GetName().c_str());
    // The name may already belong to a replacement. If "rock" was 12 and is now 15, removing 12
    // again must leave the entry for 15 in place.
    if (it != m_names.end() && it->second == id)
        m_names.erase(it);
    g_ListGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------
// Update list

void ResourceManager::_Defer(Resource* resource, int32_t request, bool add)
{
    // The closed flag and the push share one mutex, so onPreUninit either collects this entry and
    // releases it or has already made the call return without taking a reference.
    std::lock_guard<std::mutex> guard(m_DeferredMutex);
    // Once the manager has deleted its resources nothing would run the request, and the reference
    // it holds would outlive the resource.
    if (m_DeferredClosed)
        return;
    resource->AddRef();
    m_Deferred.push_back(DeferredRequest{resource, request, add});
}

void ResourceManager::AddToUpdateList(Resource* resource)
{
    if (resource == nullptr)
        return;
    // The number is drawn before the lock is tried, so a request that gets through also outdates
    // those still queued. If a removal was deferred as 4 and this add becomes 5, the next update
    // sees 4 against 5 and drops the removal.
    const int32_t request = resource->m_updateRequest.fetch_add(1) + 1;
    {
        ScopedLock guard(*this, kTryToLock);
        if (!guard.OwnsLock())
        {
            _Defer(resource, request, true);
            return;
        }
        // Keeps a resource on the list once at most, so it is updated once per pass and one erase
        // is enough to remove it.
        if (std::find(m_updateList.begin(), m_updateList.end(), resource) == m_updateList.end())
            m_updateList.push_back(resource);
    }
    // Asked for after the lock taken above is given back. A resource whose load has failed is not
    // asked again from here.
    if (resource->GetLoadingState() == ILoadable::LS_NONE && !resource->HasLoadFailed())
        resource->RequestLoad();
}

void ResourceManager::RemoveFromUpdateList(Resource* resource)
{
    if (resource == nullptr)
        return;
    const int32_t request = resource->m_updateRequest.fetch_add(1) + 1;
    ScopedLock guard(*this, kTryToLock);
    if (!guard.OwnsLock())
    {
        _Defer(resource, request, false);
        return;
    }
    auto it = std::find(m_updateList.begin(), m_updateList.end(), resource);
    if (it != m_updateList.end())
        m_updateList.erase(it);
}

void ResourceManager::_RunDeferredRequests()
{
    // The queue is swapped out and the mutex freed before anything runs, because AddToUpdateList
    // and RemoveFromUpdateList may call _Defer, which locks the same mutex and would deadlock.
    std::vector<DeferredRequest> requests;
    {
        std::lock_guard<std::mutex> guard(m_DeferredMutex);
        requests.swap(m_Deferred);
    }
    for (DeferredRequest& entry : requests)
    {
        Resource* resource = entry.resource;
        const bool latest =
            !resource->IsDeleteRequested() && resource->m_updateRequest.load() == entry.request;
        const ILoadable::LoadingState state = resource->GetLoadingState();
        // The state may have changed since the request was queued, so it is checked again: an add
        // needs a resource that is not unloaded, a removal needs an unloaded one without requested
        // instances.
        const bool unloaded = state == ILoadable::LS_NONE || state == ILoadable::LS_UNLOAD_QUEUED;
        // A stale request (a later one was made since) is dropped: only the latest counts.
        if (latest && entry.add && !unloaded)
            AddToUpdateList(resource);
        else if (latest && !entry.add && unloaded && resource->GetRequestedInstances() == 0)
            RemoveFromUpdateList(resource);
        // Gives back the reference from _Defer, whether the request was applied or dropped.
        resource->Release();
    }
}

bool ResourceManager::IsOnUpdateList(Resource* resource)
{
    ScopedReadLock guard(*this);
    return std::find(m_updateList.begin(), m_updateList.end(), resource) != m_updateList.end();
}

std::size_t ResourceManager::GetUpdateListSize()
{
    ScopedReadLock guard(*this);
    return m_updateList.size();
}

std::size_t ResourceManager::GetDeferredRequestCount()
{
    std::lock_guard<std::mutex> guard(m_DeferredMutex);
    return m_Deferred.size();
}

void ResourceManager::ReloadAll()
{
    // Works on a copy so that reload requests run without the lock and may change m_updateList
    // without upsetting the loop.
    std::vector<Resource*> list;
    {
        ScopedLock guard(*this);
        list = m_updateList;
    }
    for (Resource* resource : list)
        resource->RequestReload();
}

void ResourceManager::UnloadAll()
{
    std::vector<Resource*> list;
    {
        ScopedLock guard(*this);
        list = m_updateList;
    }
    for (Resource* resource : list)
    {
        // A master owned by other resources is kept when the topmost one is kept loaded.
        Resource* top = resource;
        // Climbs only while the owner is itself a master. If A belongs to master B and B to master
        // C, the flag of C decides whether A is unloaded.
        for (ILoadable* owner = top->GetOwner();
             owner != nullptr && (owner->GetKindFlags() & KIND_MASTER) != 0; owner = owner->GetOwner())
            top = static_cast<Resource*>(owner);
        if (!top->IsKeptLoaded())
            resource->RequestUnload();
    }
}

// ---------------------------------------------------------------------------------------
// Lifecycle

void ResourceManager::onInit()
{
    {
        // Has to come before LoadDefinitions, since CreateResource returns null while m_Closed is
        // set.
        ScopedLock guard(*this);
        m_Closed = false;
    }
    m_managerIndex = g_ManagerCounter.fetch_add(1);
    PluginNode::onInit();
    LoadDefinitions();
}

void ResourceManager::Update()
{
    KS_PROFILE_SCOPE("Keystone::ResourceManager::Update");
    // Counted before the lock is tried, so the frame number moves on even when this manager has to
    // skip its own work.
    if (m_managerIndex == 1)
        g_UpdateCounter.fetch_add(1);
    ScopedLock guard(*this, kTryToLock);
    // A busy lock costs one frame: removals and deferred requests stay queued for the next call.
    if (!guard.OwnsLock())
        return;
    _RunDeferredRequests();
    // An ID queued twice finds no resource the second time and is just popped.
    while (!m_removals.empty())
    {
        const uint32_t id = m_removals.front();
        auto listed = std::find_if(m_resources.begin(), m_resources.end(),
                                   [id](const Resource* resource) { return resource->GetSerial() == id; });
        if (listed != m_resources.end())
        {
            Resource* resource = *listed;
            m_resources.erase(listed);
            g_ListGeneration.fetch_add(1, std::memory_order_acq_rel);
            // The pointer must leave the update list before Delete, or the pass below would call
            // Update on a deleted resource.
            auto updating = std::find(m_updateList.begin(), m_updateList.end(), resource);
            if (updating != m_updateList.end())
                m_updateList.erase(updating);
            {
                std::lock_guard<std::mutex> describe(m_DescribeMutex);
                m_Descriptors.erase(id);
            }
            resource->Delete();
        }
        m_removals.pop_front();
    }
    const uint32_t counter = g_UpdateCounter.load();
    // With index 3 the masters run when the counter is 3, 6, 9 and so on, which spreads the work
    // of several managers over frames. Index 0 means onInit has not run and would divide by zero.
    if (m_managerIndex != 0 && counter % m_managerIndex == 0)
    {
        // A copy: a master's update may join or leave the list.
        const std::vector<Resource*> list = m_updateList;
        for (Resource* resource : list)
            resource->Update();
    }
}

void ResourceManager::onPreUninit()
{
    // Requests still deferred hold references to resources deleted below: they are dropped first,
    // and none is taken from here on.
    std::vector<DeferredRequest> deferred;
    {
        std::lock_guard<std::mutex> deferredGuard(m_DeferredMutex);
        m_DeferredClosed = true;
        deferred.swap(m_Deferred);
    }
    for (DeferredRequest& entry : deferred)
        entry.resource->Release();
    // Waits for the lock, unlike Update, because the shutdown work cannot be left to a later
    // frame.
    ScopedLock guard(*this);
    // Nothing registers from here on: the resources are deleted below, and a removal asked
    // later would wait for an update that never comes, so a resource registered now would
    // never be deleted at all.
    m_Closed = true;
    m_updateList.clear();
    std::vector<ResourceInstance*> freeInstances;
    freeInstances.swap(m_freeInstances);
    for (ResourceInstance* instance : freeInstances)
    {
        instance->SetDiscard(true);
        instance->Delete();
    }
    while (!m_resources.empty())
    {
        Resource* resource = m_resources.front();
        resource->SetKeepLoaded(false);
        // Taken off the list before Delete, so m_resources does not hold a pointer to a deleted
        // resource.
        m_resources.erase(m_resources.begin());
        resource->Delete();
    }
    m_names.clear();
    g_ListGeneration.fetch_add(1, std::memory_order_acq_rel);
    m_removals.clear();
    m_pendingReferences.clear();
}

void ResourceManager::onUninit()
{
    PluginNode::onUninit();
}

// ---------------------------------------------------------------------------------------
// Script interface

const Scriptable::Attribute& ResourceManager::_DescribeResource(Resource* resource, const char* name)
{
    static const Attribute missing;
    if (resource == nullptr)
        return missing;
    const uint32_t id = resource->GetSerial();
    // Update takes this mutex while it holds the manager's lock, so code under it must not ask for
    // the manager's lock: the opposite order could deadlock. The callers finish their lookup first
    // for that reason.
    std::lock_guard<std::mutex> guard(m_DescribeMutex);
    std::unique_ptr<Attribute>& entry = m_Descriptors[id];
    // A different name replaces the descriptor, which ends the life of references returned earlier
    // for this ID. Update ends it too when it removes the resource.
    if (!entry || entry->name != name)
    {
        entry = std::make_unique<Attribute>(VT_OBJECT, name, 0, 1, nullptr);
        // The serial is the resource ID, so a descriptor found by name leads GetDynamicValue to
        // the same resource.
        entry->serial = id;
        entry->elementSize = static_cast<uint32_t>(sizeof(void*));
    }
    return *entry;
}

const Scriptable::Attribute& ResourceManager::GetDynamicAttribute(uint32_t serial)
{
    Resource* resource = FindResourceByID(serial);
    return _DescribeResource(resource, resource != nullptr ? resource->GetName().c_str() : "");
}

const Scriptable::Attribute& ResourceManager::FindDynamicAttribute(const char* name)
{
    return _DescribeResource(FindResource(name), name != nullptr ? name : "");
}

SValue ResourceManager::GetDynamicValue(uint32_t serial, uint32_t index)
{
    Resource* resource = FindResourceByID(serial);
    return resource != nullptr ? SValue::FromObject(resource) : SValue();
}

// A text argument finds by name, any other by serial number; without one there is no result.
// =======================================================================================
// EntityResourceManager

EntityResourceManager::~EntityResourceManager()
{
    EntityResourceManager* self = this;
    // Clears the pointer only if it still names this manager, so one initialised later stays
    // published. The exchange overwrites its first argument on failure, hence the local copy.
    g_EntityResourceManager.compare_exchange_strong(self, nullptr);
}

void EntityResourceManager::onInit()
{
    ResourceManager::onInit();
    // Published after the base has loaded its definitions. The last manager initialised wins.
    g_EntityResourceManager.store(this);
}

EntityResourceManager* EntityResourceManager::Get()
{
    return g_EntityResourceManager.load();
}

} // namespace Keystone
