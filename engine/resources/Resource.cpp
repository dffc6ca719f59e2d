/*
 * Manages loadable masters and the instances made from them, with a cache of spare instances per
 * master. An instance is taken from the cache or created by class key, bound to its master, listed
 * and counted as in use; its Delete normally leads back to the cache instead of destroying it.
 * Flags on the instances move two counters on the master, and Update reads the count of requested
 * loads to decide whether to load, stay loaded or unload after idling. The instance list and the
 * cache are guarded by m_childLock, while states, flags and back pointers are atomics. The master
 * has to be stored in an instance before its flags are set, because the counters are found through
 * that pointer.
 */
#include "engine/resources/Resource.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/kernel/KernelLocks.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

// Gives null for a null or empty key, a missing root or an unknown key. Lookup and creation share
// one hold of the tree lock, so the node found cannot be changed under that lock before Create
// runs.
PluginNode* CreateByClassKey(const char* key)
{
    if (key == nullptr || *key == '\0')
        return nullptr;
    Plugins* root = Plugins::GetRoot();
    if (root == nullptr)
        return nullptr;
    KernelLockGuard guard(PluginTreeLock());
    PluginNode* node = root->FindPlugin(key);
    return node != nullptr ? node->Create() : nullptr;
}

namespace
{

float FrameSeconds()
{
    ResourceLoader* loader = ResourceLoader::Get();
    return loader != nullptr ? loader->GetFrameSeconds() : 0.0f;
}

void AddIdleTime(std::atomic<float>& idle, float seconds)
{
    // A failed exchange reloads current, so the sum is made again from the latest value. If idle
    // was 5.0 and another thread stores 0.0 first, adding 0.5 ends at 0.5, not 5.5, and the reset
    // is not lost.
    float current = idle.load();
    while (!idle.compare_exchange_weak(current, current + seconds))
    {
    }
}

} // namespace

// =======================================================================================
// Resource

Resource::Resource()
{
    m_KindFlags |= KIND_LOADABLE | KIND_MASTER;
}

Resource::~Resource()
{
    // Both lists are emptied by swapping under the lock and worked through after it, so Release
    // and Delete run without the lock held here.
    std::deque<ResourceInstance*> cached;
    std::vector<ResourceInstance*> handedOut;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        cached.swap(m_instanceCache);
        handedOut.swap(m_instances);
    }
    // Instances outlive their master only as orphans: they must never reach a freed master.
    for (ResourceInstance* instance : handedOut)
    {
        instance->m_master.store(nullptr, std::memory_order_release);
        // With this mark cleared, the instance's destructor does not call _UnlistInstance on a
        // master that is gone.
        instance->m_ListedIn.store(nullptr, std::memory_order_release);
    }
    for (ResourceInstance* instance : cached)
    {
        // A null master and the discard mark both steer Delete to real destruction; otherwise it
        // would hand the spare back to this master. Release gives up the reference the cache held.
        instance->m_master.store(nullptr, std::memory_order_release);
        instance->m_inCache.store(false, std::memory_order_release);
        instance->m_discard.store(true, std::memory_order_release);
        instance->Release();
        instance->Delete();
    }
}

void Resource::Declare(const char* key)
{
    ILoadable::Declare(key);
    Declarator d(this, key);
    d.Func<&Resource::LoadFromScript>("Load", "()", "VOID");
    d.Func<[](Resource& r) { r.RequestReload(); return 1; }>("Reload", "()", "VOID");
    d.Func<&Scriptable::GetSerial>("GetID", "()", "INT");
}

uint32_t Resource::GetCacheSize() const
{
    ResourceManager* manager = m_manager.load();
    return manager != nullptr ? manager->GetCacheSize() : kDefaultCacheSize;
}

float Resource::GetIdleSeconds() const
{
    ResourceManager* manager = m_manager.load();
    return manager != nullptr ? manager->GetIdleSeconds() : kDefaultIdleSeconds;
}

std::size_t Resource::GetCacheCount()
{
    ScopedRecursiveSpinLock guard(m_childLock);
    return m_instanceCache.size();
}

std::size_t Resource::GetInstanceCount()
{
    ScopedRecursiveSpinLock guard(m_childLock);
    return m_instances.size();
}

// ---------------------------------------------------------------------------------------
// Instances

ResourceInstance* Resource::_CreateInstanceObject()
{
    PluginNode* object = CreateByClassKey(GetInstanceClassKey());
    if (object == nullptr)
        return nullptr;
    auto* instance = dynamic_cast<ResourceInstance*>(object);
    if (instance == nullptr)
    {
        // The class key can name a plugin of another type; the object just made is then deleted
        // here, as nobody else holds it.
        object->Delete();
        return nullptr;
    }
    return instance;
}

void Resource::_NameInstance(ResourceInstance* instance)
{
    // An instance handed out again mostly has both texts already: equal ones are left, so
    // that a spawn does not write them (in buffers of their own, far from the instance).
    const String& name = GetName();
    // Equal text alone is not enough to skip the write: a stored hash that does not match its
    // text, or a backslash in the name, still sends the name through SetName.
    if (!(instance->GetName() == name) || name.Hash() != String::HashText(name.c_str(), name.Length()) ||
        std::memchr(name.c_str(), '\\', name.Length()) != nullptr)
        instance->SetName(name.c_str());
    ResourceManager* manager = m_manager.load();
    const char* key = manager != nullptr ? manager->GetClassName() : "";
    // The stored text's length serves for key too, since the hash is compared only after both
    // texts have proved equal.
    if (!(instance->m_instanceManager == key) ||
        instance->m_instanceManager.Hash() != String::HashText(key, instance->m_instanceManager.Length()))
        instance->m_instanceManager = key;
}

ResourceInstance* Resource::GetInstance()
{
    // -1 accepts a spare of whatever class is at the front of the cache.
    if (ResourceInstance* cached = _PopCachedInstance(-1))
        return cached;
    ResourceInstance* instance = _CreateInstanceObject();
    if (instance == nullptr)
        return nullptr;
    // Stored before _HandOut, because _SetInUse there raises m_users on the master it finds in the
    // instance.
    instance->m_master.store(this, std::memory_order_release);
    _HandOut(instance);
    return instance;
}

ResourceInstance* Resource::TakeCachedInstance(int32_t classIndex)
{
    // A negative index would switch off the class check in _PopCachedInstance, so it is refused
    // here.
    return classIndex >= 0 ? _PopCachedInstance(classIndex) : nullptr;
}

// Looks at the front entry alone. If that one has the wrong class or is still loading, the result
// is null even when a later spare would fit, and GetInstance then creates a new object.
ResourceInstance* Resource::_PopCachedInstance(int32_t classIndex)
{
    ResourceInstance* instance = nullptr;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        if (m_instanceCache.empty() ||
            (classIndex >= 0 && m_instanceCache.front()->ObjectClassIndex() != classIndex))
            return nullptr;
        // A spare still loading (cached spares load again as they come back) stays until its
        // load is done: a loader thread is writing it, and the re-initialisation below would
        // write the same fields from this thread.
        const LoadingState state = m_instanceCache.front()->GetLoadingState();
        if (state == LS_QUEUED || state == LS_LOADING)
            return nullptr;
        instance = m_instanceCache.front();
        m_instanceCache.pop_front();
        instance->m_inCache.store(false, std::memory_order_release);
    }
    // Handed out again as good as new, still loaded.
    instance->onInit();
    instance->m_master.store(this, std::memory_order_release);
    // Drops the reference the cache took when the spare was put in.
    instance->Release();
    _HandOut(instance);
    return instance;
}

// Lists the instance under the lock, then counts and names it outside, which keeps the text work
// out of the locked part.
void Resource::_HandOut(ResourceInstance* instance)
{
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        _ListInstanceLocked(instance);
    }
    instance->_SetInUse();
    _NameInstance(instance);
}

void Resource::_ListInstanceLocked(ResourceInstance* instance)
{
    // The position is kept in the instance so that unlisting needs no search. The caller holds
    // m_childLock, as push_back and this index must agree.
    instance->m_ListedAt = m_instances.size();
    instance->m_ListedIn.store(this, std::memory_order_release);
    m_instances.push_back(instance);
}

void Resource::_UnlistInstanceLocked(ResourceInstance* instance)
{
    if (instance->m_ListedIn.load() != this)
        return;
    // The last entry fills the gap, so removal takes constant time but does not keep the order.
    // From [A, B, C], unlisting A moves C to position 0, sets its m_ListedAt to 0 and leaves [C,
    // B].
    const std::size_t at = instance->m_ListedAt;
    if (at < m_instances.size() && m_instances[at] == instance)
    {
        ResourceInstance* last = m_instances.back();
        m_instances[at] = last;
        last->m_ListedAt = at;
        m_instances.pop_back();
    }
    instance->m_ListedIn.store(nullptr, std::memory_order_release);
    instance->m_ListedAt = 0;
}

void Resource::_UnlistInstance(ResourceInstance* instance)
{
    // A quick test without the lock; _UnlistInstanceLocked repeats it under the lock, since
    // another thread may have unlisted the instance in between.
    if (instance == nullptr || instance->m_ListedIn.load() != this)
        return;
    ScopedRecursiveSpinLock guard(m_childLock);
    _UnlistInstanceLocked(instance);
}

void Resource::InitInstance(ResourceInstance* instance)
{
    if (instance == nullptr)
        return;
    // An instance is listed by one master only: bound to this one, it leaves the one it had.
    Resource* previous = instance->m_ListedIn.load();
    // The previous master takes and frees its own lock inside this call, before this master's lock
    // is taken, so the two are not nested here.
    if (previous != nullptr && previous != this)
        previous->_UnlistInstance(instance);
    instance->m_master.store(this, std::memory_order_release);
    _NameInstance(instance);
    // Listed here already (an instance renewed in place stays on its master's list), it is
    // left without taking the lock: the mark is written under the lock together with the list.
    if (instance->m_ListedIn.load() != this)
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        // Tested again under the lock: another thread may have listed the instance since the first
        // test, and a second entry would break the one position held in m_ListedAt.
        if (instance->m_ListedIn.load() != this)
            _ListInstanceLocked(instance);
    }
    instance->_SetInUse();
}

// Reached from ResourceInstance::Delete for an instance without owner or discard mark. It goes
// into the cache, or is destroyed when the cache is full or this master is not loaded.
void Resource::_ReturnInstance(ResourceInstance* instance)
{
    std::size_t cached = 0;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        _UnlistInstanceLocked(instance);
        cached = m_instanceCache.size();
    }

    // With a cache size of 4, a return that finds 7 spares is cached as the eighth, and one that
    // finds 8 is destroyed.
    if (cached >= 2 * static_cast<std::size_t>(GetCacheSize()) || GetLoadingState() != LS_LOADED)
    {
        // Without this mark, Delete would come straight back to this method.
        instance->m_discard.store(true, std::memory_order_release);
        instance->Delete();
        return;
    }
    // The cache's own reference, given up when the spare is handed out, trimmed or dropped by
    // RequestUnload.
    instance->AddRef();
    instance->_ClearInUse();
    // Takes the instance out of m_requestedInstances. If it is loaded, the RequestLoad below
    // returns at once, so the resting spare does not keep the master from idling.
    instance->_ClearLoadRequested();
    // A spare with an owner left in it would go to UnsetInstance when the cache later deletes it.
    instance->m_owner.store(nullptr, std::memory_order_release);
    instance->m_ownerAttribute = 0;
    instance->m_ownerIndex = 0;
    instance->m_inCache.store(true, std::memory_order_release);
    // Cached instances stay loaded, ready for the next user.
    instance->RequestLoad();
    ScopedRecursiveSpinLock guard(m_childLock);
    m_instanceCache.push_back(instance);
}

// Moves the cache towards its size in small steps: a call drops at most one spare and adds at most
// one.
void Resource::_TrimInstanceCache()
{
    // Only when the lock is free: a loader thread finishing a load never waits here.
    ScopedRecursiveSpinLock trimGuard(m_childLock, kTryToLock);
    if (!trimGuard.OwnsLock())
        return;
    const std::size_t cacheSize = GetCacheSize();
    ResourceInstance* discard = nullptr;
    // With a cache size of 4, a ninth spare is dropped while the master has users; below 4 a
    // loaded master gets one more. From 4 to 8 nothing changes.
    if (m_instanceCache.size() > 2 * cacheSize && m_users.load() > 0)
    {
        discard = m_instanceCache.front();
        m_instanceCache.pop_front();
    }
    const bool fill = GetLoadingState() == LS_LOADED && m_instanceCache.size() < cacheSize;
    // Unlocked before the slow part, so that creating the object, which takes the plugin tree
    // lock, does not happen under m_childLock.
    trimGuard.Unlock();

    if (discard != nullptr)
    {
        discard->m_inCache.store(false, std::memory_order_release);
        discard->Release();
        // Marked before Delete, which would otherwise return the spare to the cache it has just
        // left.
        discard->m_discard.store(true, std::memory_order_release);
        discard->Delete();
    }
    if (!fill)
        return;
    ResourceInstance* instance = _CreateInstanceObject();
    if (instance == nullptr)
        return;
    instance->AddRef();
    instance->_ClearInUse();
    instance->_ClearLoadRequested();
    instance->m_master.store(this, std::memory_order_release);
    _NameInstance(instance);
    instance->m_owner.store(nullptr, std::memory_order_release);
    instance->m_ownerAttribute = 0;
    instance->m_ownerIndex = 0;
    instance->m_inCache.store(true, std::memory_order_release);
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        m_instanceCache.push_back(instance);
    }
    // The spare is already in the cache here; _PopCachedInstance leaves it there while its state
    // is queued or loading.
    instance->RequestLoad();
}

// ---------------------------------------------------------------------------------------
// Loading

void Resource::KeepLoaded()
{
    // From here on Update takes its keep-loaded branch, which asks for the load again whenever the
    // master is found unloaded without a failure, and holds the idle time at zero.
    RequestLoad();
    m_idleTime.store(0.0f, std::memory_order_release);
    m_keepLoaded.store(true, std::memory_order_release);
}

void Resource::LoadIfNeeded()
{
    // A load that failed before is not tried again here, though the idle time is still reset.
    if (GetLoadingState() == LS_NONE && !HasLoadFailed())
        RequestLoad();
    m_idleTime.store(0.0f, std::memory_order_release);
}

// Works on a copy of the list with a reference held on each entry, and runs the action outside the
// lock. The action may therefore unlist or delete instances without upsetting the loop. Cached
// spares are not visited.
template <class Action>
void Resource::_ForEachInstance(Action action)
{
    std::vector<ResourceInstance*> instances;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        instances = m_instances;
        for (ResourceInstance* instance : instances)
            instance->AddRef();
    }
    for (ResourceInstance* instance : instances)
    {
        action(instance);
        instance->Release();
    }
}

void Resource::RequestLoad()
{
    m_idleTime.store(0.0f, std::memory_order_release);
    if (GetLoadingState() != LS_LOADED)
    {
        // Instances asked before their master is ready do no harm to the order: their onLoad
        // returns false until the master is loaded.
        _ForEachInstance([](ResourceInstance* instance) { instance->RequestLoad(); });
    }
    ILoadable::RequestLoad();
}

// Spares are destroyed, while instances in use are merely asked to unload and stay listed. The
// references taken under the lock keep the latter alive until their turn.
void Resource::RequestUnload()
{
    m_idleTime.store(0.0f, std::memory_order_release);
    std::deque<ResourceInstance*> cached;
    std::vector<ResourceInstance*> instances;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        cached.swap(m_instanceCache);
        instances = m_instances;
        for (ResourceInstance* instance : instances)
            instance->AddRef();
    }
    for (ResourceInstance* instance : cached)
    {
        instance->m_inCache.store(false, std::memory_order_release);
        instance->Release();
        instance->m_discard.store(true, std::memory_order_release);
        instance->Delete();
    }
    for (ResourceInstance* instance : instances)
    {
        instance->RequestUnload();
        instance->Release();
    }
    ILoadable::RequestUnload();
}

bool Resource::onLoad()
{
    m_idleTime.store(0.0f, std::memory_order_release);
    // Update may have taken the master off this list during a long wait. It has to be on it again
    // for idle time and cache upkeep to go on.
    if (ResourceManager* manager = m_manager.load())
        manager->AddToUpdateList(this);
    _TrimInstanceCache();
    return ILoadable::onLoad();
}

bool Resource::onUnload()
{
    m_idleTime.store(0.0f, std::memory_order_release);
    // Instances resting over a loaded master count the frames it stays unloaded again.
    _ForEachInstance([](ResourceInstance* instance) { instance->_SetFrameWork(true); });
    return ILoadable::onUnload();
}

bool Resource::CanDelete()
{
    // Instances still in use block the deletion, on top of whatever the base class requires.
    return ILoadable::CanDelete() && m_users.load() <= 0;
}

void Resource::CopyAttributes(PluginNode* from)
{
    ILoadable::CopyAttributes(from);
    if (from != nullptr && (from->GetKindFlags() & KIND_LOADABLE) != 0)
    {
        // Takes over the manager alone; the source's instances, spares and counters stay with the
        // source.
        if (auto* source = dynamic_cast<Resource*>(from))
            m_manager.store(source->m_manager.load(), std::memory_order_release);
    }
}

void Resource::Delete()
{
    ResourceManager* manager = m_manager.load();
    // While the manager lists this master, deletion goes through RemoveResource and nothing below
    // runs in this call.
    if (manager != nullptr && manager->IsListed(this))
    {
        manager->RemoveResource(GetSerial());
        return;
    }
    _ForEachInstance([](ResourceInstance* instance) { instance->Delete(); });
    m_DeleteRequested.store(true, std::memory_order_release);
    ILoadable::Delete();
}

void Resource::Update()
{
    _UpdateLoadable();
    ResourceManager* manager = m_manager.load();
    const std::size_t cacheSize = GetCacheSize();

    if (m_keepLoaded.load())
    {
        if (GetLoadingState() == LS_NONE && !HasLoadFailed())
            RequestLoad();
        m_idleTime.store(0.0f, std::memory_order_release);
        const std::size_t cached = GetCacheCount();
        // With a cache size of 4, counts of 5 to 7 skip the trim and its lock, as there is nothing
        // to drop or add.
        if (cached <= cacheSize || cached >= 2 * cacheSize)
            _TrimInstanceCache();
        return;
    }

    switch (GetLoadingState())
    {
        case LS_NONE:
            if (m_requestedInstances.load() > 0 && !HasLoadFailed())
                RequestLoad();
            break;
        case LS_LOADED:
            if (m_requestedInstances.load() != 0)
            {
                m_idleTime.store(0.0f, std::memory_order_release);
                _TrimInstanceCache();
            }
            else
            {
                // The limit is tested before this frame is added. With a limit of 10 and frames of
                // 0.5, an idle time of 10.0 becomes 10.5 here, and the unload is requested at the
                // next update.
                if (m_idleTime.load() > GetIdleSeconds())
                    RequestUnload();
                AddIdleTime(m_idleTime, FrameSeconds());
                _TrimInstanceCache();
            }
            break;
        default:
            AddIdleTime(m_idleTime, FrameSeconds());
            // A state that stays pending too long stops costing updates. The master comes back on
            // the list through onLoad or when an instance newly requests a load.
            if (m_idleTime.load() > kPendingUpdateSeconds)
            {
                if (manager != nullptr)
                    manager->RemoveFromUpdateList(this);
                m_idleTime.store(0.0f, std::memory_order_release);
            }
            break;
    }
}

// Returns 0 unless the master was fully unloaded, so also when it is already loaded. 1 means that
// a load was requested, not that it succeeded.
int32_t Resource::LoadFromScript()
{
    if (GetLoadingState() != LS_NONE)
        return 0;
    RequestLoad();
    // Asked a second time if the first request left the state unchanged.
    if (GetLoadingState() == LS_NONE)
        RequestLoad();
    m_idleTime.store(0.0f, std::memory_order_release);
    return 1;
}

// =======================================================================================
// ResourceInstance

ResourceInstance::ResourceInstance()
{
    m_KindFlags |= KIND_LOADABLE | KIND_INSTANCE;
    m_instanceManager.Reserve(32);
}

ResourceInstance::~ResourceInstance()
{
    // Never left behind on a master's list as a freed entry.
    if (Resource* listedIn = m_ListedIn.load())
        listedIn->_UnlistInstance(this);
}

void ResourceInstance::Declare(const char* key)
{
    ILoadable::Declare(key);
    Declarator d(this, key);
    if (!_KeepsTexts()) // binding to the master writes it again (see RenewAsCopyOf)
        d.Attr("InstanceManager", &ResourceInstance::m_instanceManager, "");
    d.Func<&ResourceInstance::GetMaster>("GetMaster", "()", "OBJECT");
    d.Func<&ILoadable::GetOwner>("GetOwner", "()", "OBJECT");
    d.Func<&Scriptable::GetSerial>("GetID", "()", "INT");
    d.Func<[](ResourceInstance& i) { i.WaitForLoading(1); return 1; }>("WaitUntilLoaded", "()", "VOID");
}

bool ResourceInstance::IsStoreable() const
{
    Resource* master = m_master.load();
    // With a master set, its answer replaces the instance's own.
    return master != nullptr ? master->IsStoreable() : ILoadable::IsStoreable();
}

namespace
{

// Moves the flag to `to` (0 or 1); when it changed, moves the master's counter by one in the
// same direction. True when the flag changed.
bool SwitchCountedFlag(std::atomic<int32_t>& flag, int32_t to, Resource* master,
                       std::atomic<int32_t> Resource::*counter)
{
    // The exchange tests and sets in one step. If two threads set a flag from 0 to 1, one reads
    // back 0 and adds 1 to the counter, the other reads 1 and leaves it. With a null master the
    // flag changes but nothing is counted.
    if (flag.exchange(to) == to)
        return false;
    if (master != nullptr)
        (master->*counter).fetch_add(to != 0 ? 1 : -1);
    return true;
}

} // namespace

bool ResourceInstance::_SetLoadRequested()
{
    Resource* master = m_master.load();
    if (!SwitchCountedFlag(m_loadRequested, 1, master, &Resource::m_requestedInstances))
        return false;
    if (master != nullptr)
    {
        // Update acts on m_requestedInstances, so a master that had left the update list must be
        // on it again to notice the new request.
        if (ResourceManager* manager = master->GetManager())
            manager->AddToUpdateList(master);
    }
    return true;
}

bool ResourceInstance::_ClearLoadRequested()
{
    return SwitchCountedFlag(m_loadRequested, 0, m_master.load(), &Resource::m_requestedInstances);
}

bool ResourceInstance::_SetInUse()
{
    return SwitchCountedFlag(m_inUse, 1, m_master.load(), &Resource::m_users);
}

bool ResourceInstance::_ClearInUse()
{
    return SwitchCountedFlag(m_inUse, 0, m_master.load(), &Resource::m_users);
}

void ResourceInstance::_CheckMaster()
{
    Resource* master = m_master.load();
    if (master == nullptr || master->GetLoadingState() != LS_NONE)
        return;
    // fetch_add gives the count before the addition. With a limit of 3, four calls merely count
    // and the fifth asks the master to load, after which counting starts over.
    if (m_masterRetries.fetch_add(1) > kMasterRetryLimit)
    {
        KS_LOG(DETAIL, Keystone::ResourceInstance::_CheckMaster, 131, "Master unloaded, loading again: %s",
               GetName().c_str());
        m_masterRetries.store(0, std::memory_order_release);
        if (!master->HasLoadFailed())
            master->RequestLoad();
    }
}

void ResourceInstance::RequestLoad()
{
    if (GetLoadingState() == LS_LOADED)
        return;
    Resource* master = m_master.load();
    // The master is about to unload, so a load of the instance alone would find it gone. The
    // request goes to the master as a reload instead.
    if (master != nullptr && master->GetLoadingState() == LS_UNLOAD_QUEUED)
    {
        master->RequestReload();
        return;
    }
    ILoadable::RequestLoad();
}

bool ResourceInstance::onLoad()
{
    Resource* master = m_master.load();
    if (master != nullptr && master->GetLoadingState() == LS_LOADED)
        return ILoadable::onLoad();
    // Returning false leaves the instance not loaded; each such attempt over an unloaded master
    // counts towards asking that master to load.
    _CheckMaster();
    return false;
}

bool ResourceInstance::onUnload()
{
    m_masterRetries.store(0, std::memory_order_release);
    // Lowers the master's m_requestedInstances, so that a master nobody requests can reach its
    // idle limit.
    _ClearLoadRequested();
    return ILoadable::onUnload();
}

void ResourceInstance::onLoadAborted()
{
    // An aborted load must give its request back too, or the count would hold the master's idle
    // time at zero.
    _ClearLoadRequested();
}

void ResourceInstance::Update()
{
    Resource* master = m_master.load();
    // Covers an instance that stayed loaded while its master was unloaded; its onLoad would not
    // run to notice this.
    if (GetLoadingState() == LS_LOADED && master != nullptr && master->GetLoadingState() != LS_LOADED)
        _CheckMaster();
    _UpdateLoadable();
}

// Ends in one of three ways: an owner is told to let go of the instance, a discarded or masterless
// one is destroyed, and the rest return to their master.
void ResourceInstance::Delete()
{
    _ClearInUse();
    // The exchange hands the owner to one caller alone, so a further Delete, even from within
    // UnsetInstance, goes on to the paths below.
    if (ILoadable* owner = m_owner.exchange(nullptr))
    {
        UnsetInstance(owner, this);
        return;
    }
    Resource* master = m_master.load();
    if (m_discard.load() || master == nullptr)
    {
        // A discarded instance leaves the list of the master it was handed out by at once.
        if (Resource* listedIn = m_ListedIn.load())
            listedIn->_UnlistInstance(this);
        m_discard.store(true, std::memory_order_release);
        ILoadable::Delete();
        return;
    }
    master->_ReturnInstance(this);
}

void ResourceInstance::RenewAsCopyOf(ResourceInstance* source)
{
    Resource* master = source != nullptr ? source->m_master.load() : nullptr;
    // Without a usable source, or with one of another class, the short way below does not apply
    // and a full reset and copy is done. A null source leaves a null master.
    if (master == nullptr || source == this || source->ObjectClassIndex() != ObjectClassIndex())
    {
        onInit();
        m_master.store(master, std::memory_order_release);
        CopyAttributes(source);
        return;
    }
    // The texts: "Name" and "InstanceManager" are written by the binding to the master below
    // whatever they held, so neither the reset nor the copy writes them; "TypeName", the class
    // key again after the reset, is left when it equals the source's.
    {
        KeepTexts keep(this);
        onInit();
    }
    m_master.store(master, std::memory_order_release);
    // The addresses of the two fields the copy leaves out, since InitInstance writes both through
    // _NameInstance.
    const void* const rewritten[] = {&m_Name, &m_instanceManager};
    _CopyOwnClassAttributes(source, rewritten, std::size(rewritten));
    master->InitInstance(this);
}

void ResourceInstance::CopyAttributes(PluginNode* from)
{
    ILoadable::CopyAttributes(from);
    // The flag is set by the ResourceInstance constructor alone: no walk of the class tree at
    // each of a template's copies.
    if (from == nullptr || (from->GetKindFlags() & KIND_INSTANCE) == 0)
        return;
    auto* source = static_cast<ResourceInstance*>(from);
    // A copy is bound to the source's master as well, which names it, lists it and counts it as in
    // use.
    if (Resource* master = source->m_master.load())
        master->InitInstance(this);
}

} // namespace Keystone
