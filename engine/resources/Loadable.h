// Keystone::ILoadable: the base of every object whose data is loaded off the main thread
// (resources and their instances, entities, the scene loader, the terrain).
//
// A loadable has a loading state that the loader threads and the main thread change with
// atomic exchanges, and a list of resource instances bound to its object attributes through
// SetInstance. An object that loads makes its bound instances load; one that unloads makes
// them unload.
//
// Locking rule: m_childLock guards the instance list only. Nothing calls into the resource
// loader (whose lock is taken first when both are needed) while holding a child lock: the
// list is copied under the lock, the lock released, and the copy acted on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

struct LoadWork;
class ResourceInstance;
class IAttachHost;
class EntityResourceInstance;

// Kind flags every plugin node carries (constructors OR them in, base class first).
constexpr uint32_t KIND_LOADABLE = 0x1;    // the resource family
constexpr uint32_t KIND_MASTER = 0x2;      // Keystone::Resource
constexpr uint32_t KIND_INSTANCE = 0x4;    // Keystone::ResourceInstance
constexpr uint32_t KIND_ENTITY = 0x8;      // Keystone::Entity
constexpr uint32_t KIND_ATTACHABLE = 0x10; // entity resources and their instances
constexpr uint32_t KIND_GAME_ACTOR = 0x100;

// Deepest instance tree that _ChildrenIdle walks before answering "not idle".
constexpr int32_t kMaxInstanceDepth = 32;

class ILoadable : public PluginNode
{
public:
    enum LoadingState : int32_t
    {
        LS_NONE = 0,         // not loaded, nothing pending
        LS_QUEUED = 1,       // a work item waits on the loader's queue
        LS_LOADING = 2,      // a loader thread runs onLoad
        LS_LOADED = 3,       // loaded
        LS_UNLOAD_QUEUED = 4 // on the loader's unload list
    };

    ILoadable();
    ~ILoadable() override;

    // --- Requests (main thread, and loader threads for objects that load others) -------
    virtual void RequestLoad();
    virtual void RequestUnload();
    virtual void RequestReload();

    // --- Work callbacks -------------------------------------------------------------------
    // Loader thread. Subclasses load first and end with the base call on success; false makes
    // the loader try again later (a bounded number of times, see ResourceLoader).
    virtual bool onLoad();
    // Main thread: the loader unloads or deletes the object.
    virtual bool onUnload();
    virtual bool onDelete();
    // Loader thread: a queued or failed load was given up.
    virtual void onLoadAborted() {}
    virtual bool IsIdle();
    virtual bool CanDelete();
    // Whether onLoad has nothing to read or wait for: it only marks the object loaded, as the
    // base's does, and calls nothing of the loader. Such an object whose bound instances are
    // all loaded already is loaded by the loader on the requesting thread, without a round trip
    // through the queue and a loader thread that would only flip its state frames later (an
    // effect spawned from a template whose resources are loaded). A class whose onLoad does
    // more, or whose subclasses' may, answers false (the default).
    virtual bool LoadsWithoutData() const { return false; }

    // The object as an entity instances attach to, or as an attachable instance; null for
    // other classes. Instances follow their owner every frame through these: a virtual call,
    // where a cast would walk the class tree each time.
    virtual IAttachHost* AsAttachHost() { return nullptr; }
    virtual EntityResourceInstance* AsEntityResourceInstance() { return nullptr; }

    // Unbinds the instances, then detaches from the owner or hands the object to the loader,
    // which unloads it and destroys it later on the main thread.
    void Delete() override;

    // --- Per-frame step and queries ---------------------------------------------------------
    bool _MarkChanged();
    bool _ChildNeedsUpdate(bool force);

    // --- Instance binding -------------------------------------------------------------------
    // What every object-typed attribute setter calls. A master stores a fresh instance of
    // it, an instance stores a copy of itself, null empties the slot; anything else logs
    // "INVALID OBJECT" and leaves the slot empty.
    template <class T>
    static void SetInstance(ILoadable* owner, T*& slot, uint32_t attributeKey, int32_t index,
                            Scriptable* value)
    {
        static_assert(std::is_base_of_v<ILoadable, T>);
        _SetInstance(owner, reinterpret_cast<ILoadable**>(&slot), attributeKey, index, value);
    }
    static void _SetInstance(ILoadable* owner, ILoadable** slot, uint32_t attributeKey, int32_t index,
                             Scriptable* value);
    // Detaches one instance from its owner (through the owning attribute when there is one).
    static void UnsetInstance(ILoadable* owner, ILoadable* instance);
    template <class T>
    static void _RemoveInstance(ILoadable* owner, T*& slot)
    {
        _RemoveInstanceSlot(owner, reinterpret_cast<ILoadable**>(&slot));
    }
    static void _RemoveInstanceSlot(ILoadable* owner, ILoadable** slot);
    // Unbinds and lets go of every instance, emptying the attribute elements that held them:
    // an owner that lives on after its Delete (a script still names it) answers null for them,
    // never an instance that has gone back to its master, to the next owner or been destroyed.
    void _ReleaseInstances();

    // Sleeps in steps of the given milliseconds while a load or unload is under way. Returns
    // once the object is loaded or unloaded, also when the loader gave up on it.
    void WaitForLoading(uint32_t milliseconds);

    // --- State ----------------------------------------------------------------------------
    LoadingState GetLoadingState() const { return static_cast<LoadingState>(m_loadingState.load()); }
    LoadingState GetPreviousState() const { return static_cast<LoadingState>(m_previousState.load()); }
    bool IsLoaded() const { return GetLoadingState() == LS_LOADED; }
    // Set when the loader gave up loading the object; automatic reloads leave it alone until
    // an explicit request queues a new load.
    bool HasLoadFailed() const { return m_LoadFailed.load(); }
    ILoadable* GetOwner() const { return m_owner.load(); }
    uint32_t GetOwnerAttribute() const { return m_ownerAttribute; }
    int32_t GetOwnerIndex() const { return m_ownerIndex; }
    int32_t GetChildCount() const { return m_childCount.load(); }
    bool IsReloadPending() const { return m_reloadPending.load(); }
    bool IsStateChanged() const { return m_stateChanged.load(); }
    bool UpdatesThroughOwner() const { return m_updateThroughOwner; }
    // Whether an instance updated through its owner has work of its own each frame. One that
    // has none (it waits for a change) is passed over by its owner's per-frame step until it
    // is woken: by _SetFrameWork(true), a change of its loading state or its bindings, or its
    // owner moving. Instances start awake.
    bool HasFrameWork() const { return m_frameWork.load(); }
    void _SetFrameWork(bool busy);
    // Whether the next per-frame step visits the instances (tests, and owners that prefetch).
    bool _WillUpdateChildren() const
    {
        return m_stateChanged.load() || m_childrenDirty.load() || m_childNeedsUpdate.load();
    }
    // A referenced copy of the instance list, each entry released when the copy goes. The few
    // instances most objects have are copied on the stack: every spawned effect's load request
    // walks its instances, and a list made on the heap each time costs more than the walk.
    class ChildCopies
    {
    public:
        explicit ChildCopies(ILoadable* owner);
        ~ChildCopies();
        ChildCopies(const ChildCopies&) = delete;
        ChildCopies& operator=(const ChildCopies&) = delete;
        ILoadable* const* begin() const { return m_Data; }
        ILoadable* const* end() const { return m_Data + m_Count; }

    private:
        static constexpr std::size_t kInline = 16;
        ILoadable* m_Inline[kInline] = {};
        std::vector<ILoadable*> m_Spilled;
        ILoadable* const* m_Data = m_Inline;
        std::size_t m_Count = 0;
    };

    // Stores the old state as the previous one, then the new state (two exchanges).
    void _SetState(LoadingState state);
    // Swaps the state and the previous state back (an unload taken off the list).
    void _RestorePreviousState();

protected:
    friend class ResourceLoader;
    friend class ResourceInstance;
    friend class Resource;
    // Tests run the per-frame step and the idle query directly.
    friend class LoadableTestAccess;

    // The per-frame step of the loadable and its children (Update of the derived classes).
    // ownerMoved: the object moved since the last step, so that every instance follows it,
    // resting ones included.
    void _UpdateLoadable(bool ownerMoved = false);
    // Called by the loader with its lock held: no instance below is queued, loading or listed.
    bool _ChildrenIdle(int32_t depth);
    // Every bound instance is loaded (true without instances).
    bool _ChildrenLoaded();
    // Counts again whether an instance below needs the per-frame step, with m_childLock held
    // and the mark already cleared; stores the answer and returns it.
    bool _RecountChildrenLocked();

    // Binding steps shared by the typed helpers.
    static void _DetachInstance(ILoadable* instance);
    // Empties the owner's attribute element that the instance's binding names, when it still
    // holds that instance (no setter runs). With the owner's m_childLock held.
    static void _ClearBoundSlotLocked(ILoadable* owner, ILoadable* instance);
    // _ReleaseInstances; clearSlots false for the destructor, whose derived parts are gone.
    void _ReleaseInstanceList(bool clearSlots);
    // Back to the load state of a new object (an object kept for reuse, its bindings and
    // children kept as they are).
    void _ResetLoadState();

    std::atomic<bool> m_stateChanged{false};
    std::atomic<bool> m_reloadPending{false};
    std::atomic<bool> m_childNeedsUpdate{false};
    std::atomic<bool> m_childrenDirty{false};
    bool m_updateThroughOwner = false;
    std::atomic<bool> m_frameWork{true};
    RecursiveSpinLock m_childLock;
    std::atomic<int32_t> m_childCount{0};
    std::atomic<uint32_t> m_unloadedUpdates{0};
    std::atomic<int32_t> m_loadingState{LS_NONE};
    std::atomic<int32_t> m_previousState{LS_NONE};
    std::atomic<LoadWork*> m_loadableWork{nullptr};
    std::atomic<ILoadable*> m_owner{nullptr};
    uint32_t m_ownerAttribute = 0;
    int32_t m_ownerIndex = 0;
    std::vector<ILoadable*> m_children;
    std::atomic<bool> m_LoadFailed{false};
    // The loader's bookkeeping, under its lock: the places of the object on its unload and
    // delete lists, so that a membership test or a removal costs the same on any list length.
    // A place is trusted only where the list holds the object there (kNotListed: on none).
    static constexpr std::size_t kNotListed = ~std::size_t{0};
    std::size_t m_UnloadListAt = kNotListed;
    std::size_t m_DeleteListAt = kNotListed;
};

} // namespace Keystone
