// Keystone::Plugins: the root of the plugin tree, created once by the entry point. It
// collects the lifecycle plugins, orders them by update priority and broadcasts the
// lifecycle to them; its Delete is the shutdown sweep that reports leaked nodes.
// Also: the lookups by class key (FindPlugin<T>, Plugins::Get) and the counted, named
// reference Keystone::PluginRef.
#pragma once

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/kernel/KernelLocks.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class Plugins : public PluginNode
{
public:
    Plugins();
    ~Plugins() override;

    static Plugins* GetRoot();
    static void SetRoot(Plugins* root);

    // Node of the key under the plugin-tree lock: a direct child of the root, else the lookup
    // cache, else the first depth-first hit below the root's children (then cached).
    static PluginNode* Get(const char* key);
    // The same lookup on this root (also under the plugin-tree lock).
    PluginNode* FindPlugin(const char* key);

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    bool onReplaceChild(const char* key) override;
    // Drops the cache entry of the key when it holds that node (plugin creation replaced it).
    void _ForgetCached(const char* key, const PluginNode* node);

    // Broadcasts, in the order the entry point calls them.
    void onRegister() override;
    void onInit() override;
    void onAllPluginsInit() override;
    void Update() override;
    void onPreUninit() override;
    void onUninit() override;
    void onAllPluginsUninit() override;
    // The shutdown sweep: deletes the tree, reports nodes still referenced ("Objects still has
    // references"), releases what was deleted but still held, destroys the lifecycle plugins
    // in ascending priority and the root, then turns releasing off for good.
    void Delete() override;

    // The lifecycle plugins in broadcast order.
    static const std::vector<PluginNode*>& GetLifecyclePlugins();

    // Scene loads in progress; the main loop does not end while this is above 0.
    void BeginSceneLoad() { m_SceneLoads.fetch_add(1); }
    void EndSceneLoad() { m_SceneLoads.fetch_sub(1); }
    int32_t GetSceneLoadCount() const { return m_SceneLoads.load(); }

    // Returns every process-wide switch of the tree to its start value (release on,
    // shutdown mode off, no root, empty lifecycle and live lists). For tests, with no nodes
    // alive (or only nodes the test frees itself).
    static void ResetForTests();

private:
    PluginNode* _Lookup(const char* key);

    std::unordered_map<std::string, PluginNode*> m_Cache;
    std::atomic<int32_t> m_SceneLoads{0};
};

// The object of class T: the singleton node of T's key, or a new object made by the
// prototype of T's key (which the caller then owns and ends with Delete). Null when the tree
// holds no node of the key.
template <class T>
T* FindPlugin()
{
    Plugins* root = Plugins::GetRoot();
    if (root == nullptr)
        return nullptr;
    KernelLockGuard guard(PluginTreeLock());
    PluginNode* node = root->FindPlugin(T::ClassKey);
    if (node == nullptr)
        return nullptr;
    PluginNode* object = node->Create();
    T* typed = dynamic_cast<T*>(object);
    if (typed == nullptr && object != nullptr && object != node)
        object->Delete();
    return typed;
}

// A named, counted reference to a node: holds one reference while it points at a node.
class PluginRef
{
public:
    PluginRef() = default;
    explicit PluginRef(PluginNode* node) { Set(node); }
    PluginRef(const PluginRef& other) : m_Name(other.m_Name) { Set(other.m_Node); }
    PluginRef& operator=(const PluginRef& other);
    ~PluginRef() { Reset(); }

    // Takes a reference on the new node (may be null) and releases the old one.
    void Set(PluginNode* node);
    void Reset() { Set(nullptr); }
    PluginNode* Get() const { return m_Node; }
    explicit operator bool() const { return m_Node != nullptr; }

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }

private:
    PluginNode* m_Node = nullptr;
    std::string m_Name;
};

} // namespace Keystone
