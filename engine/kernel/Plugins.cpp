/*
 * Implements the root node: it finds plugins by key, passes each lifecycle call on to the shared
 * lifecycle list, and takes the whole tree down at shutdown. Registration fills and sorts that
 * list; start-up and frame calls walk it forwards, the uninit calls backwards. Lookups try direct
 * children, then a cache, then a search of the tree, all under the plugin-tree lock, and replacing
 * a node has to clear its cache entry. The counted reference at the end lets holders outside the
 * tree keep a node.
 */
#include "engine/kernel/Plugins.h"

#include <algorithm>
#include <exception>

#include "engine/kernel/DebugOutput.h"
#include "platform/memory/HugePages.h"

namespace Keystone
{

namespace
{
std::atomic<Plugins*> g_Root{nullptr};
}

Plugins::Plugins() = default;

Plugins::~Plugins()
{
    if (g_Root.load() == this)
        g_Root.store(nullptr);
}

Plugins* Plugins::GetRoot()
{
    return g_Root.load();
}

void Plugins::SetRoot(Plugins* root)
{
    g_Root.store(root);
}

PluginNode* Plugins::Get(const char* key)
{
    Plugins* root = GetRoot();
    if (root == nullptr)
        return nullptr;
    return root->FindPlugin(key);
}

PluginNode* Plugins::FindPlugin(const char* key)
{
    KernelLockGuard guard(PluginTreeLock());
    return _Lookup(key);
}

// Callers hold the plugin-tree lock, since this reads and fills m_Cache. A miss is not cached, so
// a plugin created later under the key is still found.
PluginNode* Plugins::_Lookup(const char* key)
{
    if (key == nullptr)
        return nullptr;
    if (PluginNode* child = FindChild(key))
        return child;
    auto cached = m_Cache.find(key);
    if (cached != m_Cache.end())
        return cached->second;
    for (auto& entry : m_Children)
    {
        if (entry.second == nullptr)
            continue;
        if (PluginNode* found = entry.second->FindDescendant(key))
        {
            m_Cache.emplace(key, found);
            return found;
        }
    }
    return nullptr;
}

bool Plugins::onReplaceChild(const char* key)
{
    PluginNode* cachedNode = nullptr;
    {
        KernelLockGuard guard(PluginTreeLock());
        auto cached = m_Cache.find(key);
        if (cached == m_Cache.end())
            return false;
        cachedNode = cached->second;
        m_Cache.erase(cached);
    }
    // The entry is already erased, so no lookup gets the node from the cache while it is being
    // deleted. The lock is let go first because Delete is virtual and can run plugin code.
    cachedNode->Delete();
    return true;
}

void Plugins::_ForgetCached(const char* key, const PluginNode* node)
{
    KernelLockGuard guard(PluginTreeLock());
    auto cached = m_Cache.find(key);
    // The entry may by now hold a different node of the same key, which has to stay.
    if (cached != m_Cache.end() && cached->second == node)
        m_Cache.erase(cached);
}

const std::vector<PluginNode*>& Plugins::GetLifecyclePlugins()
{
    return _LifecycleList();
}

// ---------------------------------------------------------------------------------------
// Broadcasts

void Plugins::onRegister()
{
    PluginNode::onRegister();
    std::vector<PluginNode*>& list = _LifecycleList();
    // std::sort is not stable, so plugins of equal priority have no guaranteed order among
    // themselves.
    std::sort(list.begin(), list.end(),
              [](const PluginNode* a, const PluginNode* b)
              { return a->GetUpdatePriority() < b->GetUpdatePriority(); });
    // The count is fixed first: plugins appended during the loop are not called in this pass, and
    // indexing survives the vector growing.
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count; ++i)
        list[i]->onRegister();
}

void Plugins::onInit()
{
    // The objects the engine's plugins are about to make, and the frames' objects after them,
    // go on huge pages where the system has them (see HugePages.h).
    if (this == GetRoot())
        Platform::BackHeapWithHugePages();
    m_Initialised = true;
    Declare(GetClassName());
    m_TypeName = GetClassName();
    m_Name = GetClassName();
    std::vector<PluginNode*>& list = _LifecycleList();
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count; ++i)
        list[i]->onInit();
}

void Plugins::onAllPluginsInit()
{
    std::vector<PluginNode*>& list = _LifecycleList();
    // The size is read again at each step, so plugins appended by a callback get this call too.
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i]->onAllPluginsInit();
}

void Plugins::Update()
{
    if (this == GetRoot())
        Platform::AdviseHeapGrowth();
    std::vector<PluginNode*>& list = _LifecycleList();
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count; ++i)
        list[i]->Update();
}

void Plugins::onPreUninit()
{
    std::vector<PluginNode*>& list = _LifecycleList();
    // The test comes before the decrement: three entries are visited as 2, 1, 0, and an empty list
    // ends the loop at once.
    for (std::size_t i = list.size(); i-- > 0;)
        list[i]->onPreUninit();
}

void Plugins::onUninit()
{
    if (!m_Initialised)
        return;
    std::vector<PluginNode*>& list = _LifecycleList();
    for (std::size_t i = list.size(); i-- > 0;)
    {
        if (list[i]->GetPluginKind() == kPluginKindLifecycle)
            list[i]->onUninit();
    }
    m_Initialised = false;
}

void Plugins::onAllPluginsUninit()
{
    std::vector<PluginNode*>& list = _LifecycleList();
    for (std::size_t i = list.size(); i-- > 0;)
        list[i]->onAllPluginsUninit();
}

// ---------------------------------------------------------------------------------------
// Shutdown sweep

void Plugins::Delete()
{
    _SetShutdownMode(true);
    FreeClassKindMatrix();

    if (GetLiveCount() != 0)
        AddRef(); // keep the root alive through the deletion of the tree
    _BaseDelete();

    // The root may already be destroyed here, so this branch uses static functions only.
    if (GetLiveCount() == 0)
    {
        // Nothing survived, not even the root.
        _LifecycleList().clear();
        _SetReleaseEnabled(false);
        return;
    }

    std::vector<PluginNode*> deletedButHeld;
    std::vector<PluginNode*> neverDeleted;
    for (PluginNode* node : GetLiveNodes())
    {
        if (node->GetPluginKind() == kPluginKindLifecycle)
            continue;
        (node->IsDeleted() ? deletedButHeld : neverDeleted).push_back(node);
    }

    if (!neverDeleted.empty())
    {
        DebugOutput("Objects still has references: \n");
        for (PluginNode* node : neverDeleted)
            DebugOutputF("%s (%s) has %i references\n", node->GetName().c_str(), node->GetTypeName().c_str(),
                         node->GetRefCount());
    }

    // Each pass drops at most one reference per node, so a node held three times goes in the third
    // pass. The loop ends after a pass that released nothing.
    for (bool released = true; released;)
    {
        released = false;
        for (PluginNode* node : deletedButHeld)
        {
            try
            {
                // IsLive must come first: an earlier release may have destroyed this node, and
                // then its count and kind can't be read.
                if (!IsLive(node) || node->GetRefCount() <= 0 ||
                    node->GetPluginKind() == kPluginKindLifecycle)
                    continue;
                node->Release();
                released = true;
            }
            catch (const std::exception& error)
            {
                DebugOutputF("Keystone::Plugins::Delete: releasing a node failed: %s\n", error.what());
            }
            catch (...)
            {
                DebugOutput("Keystone::Plugins::Delete: releasing a node failed\n");
            }
        }
    }

    std::vector<PluginNode*> lifecycle;
    // The shared list is emptied before the releases, so code run by a destructor does not meet
    // freed nodes in it.
    lifecycle.swap(_LifecycleList());
    for (PluginNode* node : lifecycle)
        node->Release();

    Release(); // destroys the root
    _SetReleaseEnabled(false);
}

void Plugins::ResetForTests()
{
    _LifecycleList().clear();
    _ForgetLiveNodes();
    _SetShutdownMode(false);
    _SetReleaseEnabled(true);
    SetRoot(nullptr);
}

// ---------------------------------------------------------------------------------------
// PluginRef

PluginRef& PluginRef::operator=(const PluginRef& other)
{
    if (this != &other)
    {
        m_Name = other.m_Name;
        Set(other.m_Node);
    }
    return *this;
}

void PluginRef::Set(PluginNode* node)
{
    if (node == m_Node)
        return;
    // The new node is counted before the old one is released, since the old one may hold the last
    // other reference to it.
    if (node != nullptr)
        node->AddRef();
    PluginNode* old = m_Node;
    m_Node = node;
    PluginNode::ReleaseNode(old);
}

} // namespace Keystone
