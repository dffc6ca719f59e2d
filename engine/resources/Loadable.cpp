#include "engine/resources/Loadable.h"

#include <algorithm>

#include "engine/kernel/Log.h"
#include "engine/kernel/Thread.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"

namespace Keystone
{

namespace
{

// The instance behind a bound child (children are always instances; anything else has no
// load request to count).
ResourceInstance* AsInstance(ILoadable* child)
{
    // The flag is set by the ResourceInstance constructor alone: the cast needs no look-up
    // (these run for every instance bound, loaded and released).
    if (child == nullptr || (child->GetKindFlags() & KIND_INSTANCE) == 0)
        return nullptr;
    return static_cast<ResourceInstance*>(child);
}

// Sets the child's load request and asks it to load when the request is new.
void RequestChildLoad(ILoadable* child)
{
    ResourceInstance* instance = AsInstance(child);
    if (instance == nullptr || instance->_SetLoadRequested())
        child->RequestLoad();
}

// Clears the child's load request and asks it to unload when the request was set.
void RequestChildUnload(ILoadable* child)
{
    ResourceInstance* instance = AsInstance(child);
    if (instance == nullptr || instance->_ClearLoadRequested())
        child->RequestUnload();
}

// A new object of the instance's class with its attributes copied (for an instance that
// also binds the copy to the same master).
ILoadable* CopyInstance(ILoadable* source)
{
    // A spare waiting in the master's cache serves as the new object where its class allows:
    // it is re-initialised as a new one and stays loaded, so that an effect copied from a
    // template many times a frame neither builds nor loads its instances each time.
    ResourceInstance* instance = AsInstance(source);
    if (instance != nullptr && instance->IsReusableAsCopy())
    {
        Resource* master = instance->GetMaster();
        if (ResourceInstance* spare =
                master != nullptr ? master->TakeCachedInstance(source->ObjectClassIndex()) : nullptr)
        {
            spare->CopyAttributes(source);
            return spare;
        }
    }
    PluginNode* object = source->Create();
    if (object == nullptr || object == source)
        return nullptr;
    auto* copy = dynamic_cast<ILoadable*>(object);
    if (copy == nullptr)
    {
        object->Delete();
        return nullptr;
    }
    copy->CopyAttributes(source);
    return copy;
}

} // namespace

ILoadable::ILoadable() = default;

ILoadable::~ILoadable()
{
    if (GetLoadingState() != LS_NONE)
    {
        KS_LOG(WARNING, Keystone::ILoadable::~ILoadable, 412, "%s", "m_loadingState != LS_NONE");
        ILoadable::onUnload();
    }
    _ReleaseInstanceList(false);
}

// ---------------------------------------------------------------------------------------
// Requests

void ILoadable::RequestLoad()
{
    if (GetLoadingState() == LS_LOADED)
        return;
    if (ResourceLoader* loader = ResourceLoader::Get())
        loader->Load(this, nullptr, 0);
    const ChildCopies children(this);
    const LoadingState state = GetLoadingState();
    // Loaded already here, an object without data was loaded in place by the loader: its
    // instances are asked as a queued load's would be.
    if (state == LS_QUEUED || state == LS_LOADING || (state == LS_LOADED && LoadsWithoutData()))
    {
        for (ILoadable* child : children)
            RequestChildLoad(child);
    }
}

void ILoadable::RequestUnload()
{
    const LoadingState state = GetLoadingState();
    if (state == LS_NONE || state == LS_UNLOAD_QUEUED)
        return;
    {
        const ChildCopies children(this);
        for (ILoadable* child : children)
            RequestChildUnload(child);
    }
    if (ResourceLoader* loader = ResourceLoader::Get())
        loader->Unload(this);
}

void ILoadable::_ResetLoadState()
{
    m_stateChanged.store(false, std::memory_order_release);
    m_reloadPending.store(false, std::memory_order_release);
    m_childNeedsUpdate.store(false, std::memory_order_release);
    m_childrenDirty.store(false, std::memory_order_release);
    m_frameWork.store(true, std::memory_order_release);
    m_unloadedUpdates.store(0, std::memory_order_release);
    m_loadingState.store(LS_NONE, std::memory_order_release);
    m_previousState.store(LS_NONE, std::memory_order_release);
    m_LoadFailed.store(false, std::memory_order_release);
}

void ILoadable::RequestReload()
{
    const LoadingState state = GetLoadingState();
    if (m_reloadPending.load() || state < LS_LOADED)
        return;
    m_reloadPending.store(true, std::memory_order_release);
    if (state == LS_LOADED)
        RequestUnload();
}

// ---------------------------------------------------------------------------------------
// Callbacks

bool ILoadable::onLoad()
{
    m_unloadedUpdates.store(0, std::memory_order_release);
    m_frameWork.store(true, std::memory_order_release); // a change of state is answered by the next step
    m_stateChanged.store(true, std::memory_order_release);
    _MarkChanged();
    m_reloadPending.store(false, std::memory_order_release);
    m_LoadFailed.store(false, std::memory_order_release);
    _SetState(LS_LOADED);
    if (ILoadable* owner = m_owner.load())
        owner->m_stateChanged.store(true, std::memory_order_release);
    return true;
}

bool ILoadable::onUnload()
{
    m_unloadedUpdates.store(0, std::memory_order_release);
    m_frameWork.store(true, std::memory_order_release);
    m_stateChanged.store(true, std::memory_order_release);
    _MarkChanged();
    _SetState(LS_NONE);
    if (ILoadable* owner = m_owner.load())
        owner->m_stateChanged.store(true, std::memory_order_release);
    if (m_loadableWork.load() != nullptr)
    {
        KS_LOG(ERROR, Keystone::ILoadable::onUnload, 160,
               "m_loadableWork is valid, loading state is %i (%s)", static_cast<int>(GetLoadingState()),
               GetName().c_str());
    }
    return true;
}

bool ILoadable::onDelete()
{
    if (m_loadableWork.load() != nullptr)
    {
        KS_LOG(ERROR, Keystone::ILoadable::onDelete, 178,
               "m_loadableWork is valid, loading state is %i (%s)", static_cast<int>(GetLoadingState()),
               GetName().c_str());
    }
    return true;
}

bool ILoadable::IsIdle()
{
    return m_loadableWork.load() == nullptr;
}

bool ILoadable::CanDelete()
{
    return m_loadableWork.load() == nullptr && m_childCount.load() == 0;
}

void ILoadable::Delete()
{
    _ReleaseInstances();
    if (ILoadable* owner = m_owner.exchange(nullptr))
    {
        UnsetInstance(owner, this);
        return;
    }
    if (ResourceLoader* loader = ResourceLoader::Get())
    {
        loader->Delete(this);
        return;
    }
    // Without a loader (tools, tests of the bare model) the object ends here.
    if (GetLoadingState() != LS_NONE)
        onUnload();
    onDelete();
    PluginNode::Delete();
}

void ILoadable::_SetState(LoadingState state)
{
    m_previousState.exchange(m_loadingState.load());
    m_loadingState.exchange(state);
}

void ILoadable::_RestorePreviousState()
{
    const int32_t previous = m_previousState.exchange(m_loadingState.load());
    m_loadingState.exchange(previous);
}

// ---------------------------------------------------------------------------------------
// Per-frame step

ILoadable::ChildCopies::ChildCopies(ILoadable* owner)
{
    ScopedRecursiveSpinLock guard(owner->m_childLock);
    const std::vector<ILoadable*>& children = owner->m_children;
    m_Count = children.size();
    if (m_Count > kInline)
    {
        m_Spilled = children;
        m_Data = m_Spilled.data();
    }
    else
        std::copy(children.begin(), children.end(), m_Inline);
    for (ILoadable* child : *this)
        child->AddRef();
}

ILoadable::ChildCopies::~ChildCopies()
{
    for (ILoadable* child : *this)
        child->Release();
}

void ILoadable::_SetFrameWork(bool busy)
{
    // The owners recount which of their instances need a step at their next one. Most calls
    // confirm the flag as it is (a resting instance asked again each step): a load answers
    // those without the exchange's write to the line.
    if (m_frameWork.load() != busy && m_frameWork.exchange(busy) != busy)
        _MarkChanged();
}

void ILoadable::_UpdateLoadable(bool ownerMoved)
{
    if (GetLoadingState() == LS_NONE)
    {
        const uint32_t spent = m_unloadedUpdates.fetch_add(1);
        if (spent > 100)
        {
            m_unloadedUpdates.store(0, std::memory_order_release);
            ILoadable* owner = m_owner.load();
            if (owner != nullptr && owner->GetLoadingState() == LS_LOADED && !m_LoadFailed.load())
            {
                KS_LOG(DETAIL, Keystone::ILoadable::_UpdateLoadable, 251,
                       "Loadable unloaded, loading again: (%s)", GetName().c_str());
                RequestLoad();
            }
        }
    }
    // A marked owner counts again (_ChildNeedsUpdate) under the lock that the copy below takes:
    // one lock for both.
    bool recount = false;
    if (!m_stateChanged.load() && !ownerMoved)
    {
        if (m_childrenDirty.load())
            recount = true;
        else if (!m_childNeedsUpdate.load())
            return;
    }
    if (m_childCount.load() == 0)
    {
        if (recount)
            _ChildNeedsUpdate(false);
        return;
    }

    // The instances are updated and asked to load or unload outside the lock: their requests
    // reach the loader, whose lock must never be awaited while a child lock is held. Every
    // entity runs this each frame, so a few children are copied to the stack, not the heap.
    // Resting instances are left out unless the owner moved or changed state.
    const bool all = ownerMoved || m_stateChanged.load();
    constexpr std::size_t kStackChildren = 16;
    ILoadable* onStack[kStackChildren];
    std::vector<ILoadable*> onHeap;
    ILoadable** children = onStack;
    std::size_t count = 0;
    bool restingLeftOut = false;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        if (recount)
        {
            // Ordered before the reads of the children that follow (see _ChildNeedsUpdate).
            m_childrenDirty.store(false);
            if (!_RecountChildrenLocked())
                return;
        }
        if (m_children.size() > kStackChildren)
        {
            onHeap.resize(m_children.size());
            children = onHeap.data();
        }
        for (ILoadable* child : m_children)
        {
            if (!all && child->m_updateThroughOwner && !child->m_frameWork.load())
            {
                restingLeftOut = true;
                continue;
            }
            child->AddRef();
            children[count++] = child;
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        children[i]->Update();
    // A change of state that came during the step (a loader thread finished a load) is answered
    // at the next one, with every instance, when some were left out of this one. Most steps
    // come with no change: a load tells them without the exchange's write.
    if (!restingLeftOut && m_stateChanged.load() && m_stateChanged.exchange(false))
    {
        const LoadingState state = GetLoadingState();
        if (state == LS_NONE)
        {
            for (std::size_t i = 0; i < count; ++i)
                RequestChildUnload(children[i]);
        }
        else if (state == LS_LOADED || state == LS_LOADING)
        {
            for (std::size_t i = 0; i < count; ++i)
                RequestChildLoad(children[i]);
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        children[i]->Release();
}

bool ILoadable::_MarkChanged()
{
    for (ILoadable* node = this; node != nullptr; node = node->m_owner.load())
        node->m_childrenDirty.store(true, std::memory_order_release);
    return true;
}

bool ILoadable::_ChildNeedsUpdate(bool force)
{
    if (!m_childrenDirty.load() && !force)
        return m_childNeedsUpdate.load();
    // The mark is taken before the children are read: one that a thread sets while they are
    // read stays, and the next step counts again: an ordered store, which the reads below
    // cannot pass. Elsewhere flags are published with release stores (a marking thread's two
    // stores keep their order; nothing reads after them that another thread writes).
    m_childrenDirty.store(false);
    // Without instances (every instance below an entity, asked each time its owner counts)
    // there is no list to lock. A binding adds to the count before it marks the owner, so one
    // that the count misses has set the mark again.
    if (m_childCount.load() == 0)
    {
        m_childNeedsUpdate.store(false, std::memory_order_release);
        return false;
    }
    ScopedRecursiveSpinLock guard(m_childLock);
    return _RecountChildrenLocked();
}

bool ILoadable::_RecountChildrenLocked()
{
    bool result = false;
    for (std::size_t i = 0; i < m_children.size() && !result; ++i)
    {
        ILoadable* child = m_children[i];
        result = (child->m_updateThroughOwner && child->m_frameWork.load()) || child->_ChildNeedsUpdate(true);
    }
    m_childNeedsUpdate.store(result, std::memory_order_release);
    return result;
}

bool ILoadable::_ChildrenLoaded()
{
    ScopedRecursiveSpinLock guard(m_childLock);
    return std::all_of(m_children.begin(), m_children.end(),
                       [](const ILoadable* child) { return child->IsLoaded(); });
}

bool ILoadable::_ChildrenIdle(int32_t depth)
{
    ResourceLoader* loader = ResourceLoader::Get();
    ScopedRecursiveSpinLock guard(m_childLock);
    for (ILoadable* child : m_children)
    {
        if ((loader != nullptr && loader->_IsPendingLocked(child)) || depth + 1 > kMaxInstanceDepth ||
            !child->_ChildrenIdle(depth + 1))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Instance binding

void ILoadable::_SetInstance(ILoadable* owner, ILoadable** slot, uint32_t attributeKey, int32_t index,
                             Scriptable* value)
{
    auto* node = dynamic_cast<PluginNode*>(value);
    const uint32_t kind = node != nullptr ? node->GetKindFlags() : 0;

    // Assigning the instance a slot already holds stores a copy of it: the old one goes.
    ILoadable* copied = nullptr;
    if ((kind & KIND_INSTANCE) != 0 && value == *slot)
        copied = CopyInstance(static_cast<ILoadable*>(*slot));

    if (value == nullptr || *slot != nullptr)
        _RemoveInstanceSlot(owner, slot);
    if (value == nullptr)
        return;

    ILoadable* instance = nullptr;
    if (copied != nullptr)
        instance = copied;
    else if ((kind & KIND_MASTER) != 0)
    {
        // The flag is set by the Resource constructor alone.
        instance = static_cast<Resource*>(node)->GetInstance();
    }
    else if ((kind & KIND_INSTANCE) != 0)
        instance = CopyInstance(static_cast<ILoadable*>(node)); // flagged by ResourceInstance
    else
    {
        KS_LOG(ERROR, Keystone::ILoadable::SetInstance, 512, "%s", "INVALID OBJECT");
        return;
    }
    if (instance == nullptr)
        return;

    LoadingState ownerState = LS_NONE;
    {
        ScopedRecursiveSpinLock guard(owner->m_childLock);
        *slot = instance;
        instance->m_frameWork.store(true, std::memory_order_release); // a spare may have rested in its last life
        instance->m_owner.store(owner, std::memory_order_release);
        instance->m_ownerAttribute = attributeKey;
        instance->m_ownerIndex = index;
        instance->AddRef();
        owner->m_children.push_back(instance);
        owner->m_childCount.fetch_add(1);
        owner->m_stateChanged.store(true, std::memory_order_release);
        owner->m_frameWork.store(true, std::memory_order_release);
        ownerState = owner->GetLoadingState();
    }
    // The instance may need the owner's per-frame update (attached instances do).
    owner->_MarkChanged();

    // Not once the owner has let it go meanwhile (the owner deleted on the main thread while
    // its load binds on a loader thread).
    if ((ownerState == LS_LOADED || ownerState == LS_LOADING) &&
        instance->m_owner.load(std::memory_order_acquire) == owner)
        RequestChildLoad(instance);
}

void ILoadable::_DetachInstance(ILoadable* instance)
{
    if (ResourceInstance* resourceInstance = AsInstance(instance))
        resourceInstance->onRelease();
    instance->m_owner.store(nullptr, std::memory_order_release);
    instance->m_ownerAttribute = 0;
    instance->m_ownerIndex = 0;
    instance->Delete();
    instance->Release();
}

void ILoadable::_RemoveInstanceSlot(ILoadable* owner, ILoadable** slot)
{
    ILoadable* instance = nullptr;
    bool found = false;
    {
        ScopedRecursiveSpinLock guard(owner->m_childLock);
        instance = *slot;
        *slot = nullptr;
        if (instance != nullptr)
        {
            auto it = std::find(owner->m_children.begin(), owner->m_children.end(), instance);
            if (it != owner->m_children.end())
            {
                owner->m_children.erase(it);
                owner->m_childCount.fetch_sub(1);
                owner->m_stateChanged.store(true, std::memory_order_release);
                owner->m_frameWork.store(true, std::memory_order_release);
                found = true;
            }
        }
    }
    if (!found)
        return;
    owner->_MarkChanged();
    _DetachInstance(instance);
}

void ILoadable::_ClearBoundSlotLocked(ILoadable* owner, ILoadable* instance)
{
    const uint32_t key = instance->m_ownerAttribute;
    if (key == 0 || instance->m_ownerIndex < 0)
        return;
    const Scriptable::Attribute* attribute = Scriptable::FindAttributeById(key);
    const uint32_t index = static_cast<uint32_t>(instance->m_ownerIndex);
    if (attribute == nullptr || attribute->type != VT_OBJECT || index >= attribute->count)
        return;
    // Only the element that holds this very instance: one that its setter has filled since, or
    // a binding whose key names another element, is left as it is.
    if (attribute->GetValue(owner, index).AsObject() != static_cast<Scriptable*>(instance))
        return;
    attribute->SetValue(SValue::FromObject(nullptr), owner, index);
}

void ILoadable::_ReleaseInstances()
{
    _ReleaseInstanceList(true);
}

void ILoadable::_ReleaseInstanceList(bool clearSlots)
{
    std::vector<ILoadable*> children;
    {
        ScopedRecursiveSpinLock guard(m_childLock);
        children.swap(m_children);
        m_childCount.store(0, std::memory_order_release);
        // Emptied before any instance is let go: once released, an instance is destroyed (its
        // master is not loaded or keeps enough spares) or handed to the next owner, and a slot
        // still naming it would lead a script's read, or this owner's own code, to either.
        if (clearSlots)
            for (ILoadable* child : children)
                _ClearBoundSlotLocked(this, child);
    }
    if (children.empty())
        return;
    m_frameWork.store(true, std::memory_order_release);
    m_stateChanged.store(true, std::memory_order_release);
    _MarkChanged();
    for (ILoadable* child : children)
        _DetachInstance(child);
}

void ILoadable::UnsetInstance(ILoadable* owner, ILoadable* instance)
{
    if (instance == nullptr || owner == nullptr)
        return;
    const uint32_t key = instance->m_ownerAttribute;
    const Scriptable::Attribute* attribute = key != 0 ? Scriptable::FindAttributeById(key) : nullptr;
    if (attribute == nullptr)
    {
        ILoadable* slot = instance;
        _RemoveInstanceSlot(owner, &slot);
        return;
    }
    const uint32_t index = static_cast<uint32_t>(instance->m_ownerIndex);
    instance->AddRef();
    attribute->Write(SValue::FromObject(nullptr), owner, index);
    if (attribute->GetValue(owner, index).AsObject() != nullptr)
    {
        KS_LOG(ERROR, Keystone::ILoadable::UnsetInstance, 601, "Error clearing attribute %s (%s)",
               attribute->name.c_str(), instance->GetTypeName().c_str());
    }
    // An attribute without a binding setter leaves the instance listed: unbind it here so
    // that it is never orphaned.
    bool stillBound = false;
    {
        ScopedRecursiveSpinLock guard(owner->m_childLock);
        stillBound =
            std::find(owner->m_children.begin(), owner->m_children.end(), instance) != owner->m_children.end();
    }
    if (stillBound)
    {
        ILoadable* slot = instance;
        _RemoveInstanceSlot(owner, &slot);
    }
    instance->Release();
}

void ILoadable::WaitForLoading(uint32_t milliseconds)
{
    for (;;)
    {
        const LoadingState state = GetLoadingState();
        if (state == LS_NONE || state == LS_LOADED)
            return;
        SleepMilliseconds(milliseconds);
    }
}

} // namespace Keystone
