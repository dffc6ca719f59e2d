// Keystone::PluginNode: the base of every long-lived engine and game object. A node lives in
// one tree (children filed by class key, one per key), carries an atomic reference count, a
// type name, an object name and its own script variables ("Locals"), and answers the
// lifecycle operations that the root Keystone::Plugins broadcasts to lifecycle plugins.
//
// Rules of life:
//  - Nodes are created with CreatePlugin<T> (CreatePlugin.h) into the tree, or by a
//    prototype's Create(); they are never destroyed with a plain delete. The owner (the tree,
//    or whoever called Create) calls Delete(); every other holder calls Release().
//  - A Release that would drop the last reference of a node not yet deleted is refused with
//    a message on the debugger output; the count is left as it was.
//
// Writing a plugin class:
//
//     class SoundManager : public PluginNode
//     {
//         KS_PLUGIN_CLASS(SoundManager, "SoundManager")   // key, index, kind test, size
//     public:
//         int32_t GetPluginKind() const override { return 1; }   // lifecycle plugin
//         void onCreate() override { SetUpdatePriority(0); CreatePlugin<Sound>(this); }
//         void Declare(const char* key) override;               // see Scriptable.h
//     };
//
//     class Sound : public PluginNode
//     {
//         KS_PLUGIN_CLASS(Sound, "Sound")
//         KS_PROTOTYPE(Sound)   // Create() makes a new Sound (constructed, then onInit)
//     };
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "engine/kernel/Scriptable.h"

namespace Keystone
{

// Plugin kinds (GetPluginKind).
constexpr int32_t kPluginKindPassive = 0;   // never in the lifecycle list
constexpr int32_t kPluginKindLifecycle = 1; // collected by the root, gets every lifecycle call
constexpr int32_t kPluginKindContainer = 2; // not collected, but its onRegister is called

// Update priorities of the engine's lifecycle plugins (ascending order each frame).
constexpr int32_t kPriorityFileSystem = -50;
constexpr int32_t kPriorityConsole = -10;
constexpr int32_t kPriorityRenderer = -1;
constexpr int32_t kPriorityDefault = 0;
constexpr int32_t kPriorityApplication = 10;
constexpr int32_t kPriorityGame = 20;
constexpr int32_t kPriorityLate = 30;

class PluginNode : public Scriptable
{
public:
    static constexpr const char* ClassKey = "PluginNode";
    static inline int32_t ClassIndex = -1;

    using ChildMap = std::map<std::string, PluginNode*>;

    PluginNode();
    ~PluginNode() override;

    // --- Scriptable ---------------------------------------------------------------------
    bool IsInstance(const Scriptable* other) const override;
    void Declare(const char* key) override;
    const char* GetObjectName() const override { return m_Name.c_str(); }

    // --- Node operations ----------------------------------------------------------------
    virtual std::size_t GetSize() const { return sizeof(PluginNode); }
    // Singletons return themselves; prototype classes return a new object (KS_PROTOTYPE).
    virtual PluginNode* Create() { return this; }
    // Marks the node deleted, deletes its children (base step) and drops the owner's reference.
    virtual void Delete();
    // Called by CreatePlugin once the node is filed (children already handed over).
    virtual void onCreate() {}
    virtual void onAllPluginsInit() {}
    virtual void onPreUninit() {}
    virtual void onAllPluginsUninit() {}
    // Names the node after its key, collects lifecycle plugins below it, registers containers.
    virtual void onRegister();
    // Sets initialised, resets the attributes (Declare) and names the node after its key.
    virtual void onInit();
    virtual void Update() {}
    virtual void onUninit();
    virtual const char* GetClassName() const { return ClassKey; }
    virtual const char* GetDescription() const { return ""; }
    virtual int32_t GetPluginKind() const { return kPluginKindPassive; }
    // Copies every attribute of this class that the other node also has, as writes by name
    // would (between two nodes of one class straight through the class's tables).
    virtual void CopyAttributes(PluginNode* from);
    // Asked before the child of that key is replaced; true when this node deleted it itself.
    virtual bool onReplaceChild(const char* key);

    // --- References ---------------------------------------------------------------------
    void AddRef();
    void Release();
    int32_t GetRefCount() const { return m_RefCount.load(); }
    // Release through a pointer that may already be gone in shutdown mode (a holder that is
    // destroyed after the sweep freed what it points at).
    static void ReleaseNode(PluginNode* node);
    // Whether the node is in the live-object list (linear search under the live-list lock).
    static bool IsLive(const PluginNode* node);

    // --- Tree ---------------------------------------------------------------------------
    PluginNode* FindChild(const char* key) const;
    // This node when it has a child of the key, else the first holder below, depth first.
    PluginNode* FindParentOf(const char* key);
    PluginNode* FindDescendant(const char* key) const;
    const ChildMap& GetChildren() const { return m_Children; }
    ChildMap& _GetChildren() { return m_Children; }

    // --- Fields -------------------------------------------------------------------------
    const String& GetName() const { return m_Name; }
    const String& GetTypeName() const { return m_TypeName; }
    // Stores the name with every backslash turned into a slash (as the "Name" setter does).
    void SetName(const char* name);
    void SetTypeName(const char* name) { m_TypeName = name; }
    StructValue& GetLocals() { return m_Locals; }
    int32_t GetUpdatePriority() const { return m_UpdatePriority; }
    void SetUpdatePriority(int32_t priority) { m_UpdatePriority = priority; }
    uint32_t GetKindFlags() const { return m_KindFlags; }
    void SetKindFlags(uint32_t flags) { m_KindFlags = flags; }
    bool IsInitialised() const { return m_Initialised; }
    bool IsDeleted() const { return m_Deleted; }

    // --- Script interface ---------------------------------------------------------------
    void SetNameCB(const SValue& value, uint32_t index);
    // Prints the "Help" description to the console sink.
    void PrintHelp();

    // Who runs "RunScript": the script manager installs itself here.
    using RunScriptHandler = void (*)(PluginNode* context, const char* scriptName);
    static void SetRunScriptHandler(RunScriptHandler handler);

    // --- Process-wide switches ----------------------------------------------------------
    static bool IsReleaseEnabled();
    static bool IsShutdownMode();
    // Number of nodes alive (constructed and not yet destroyed).
    static std::size_t GetLiveCount();
    // Nodes alive, in construction order (a copy taken under the live-list lock).
    static std::vector<PluginNode*> GetLiveNodes();

    // Builds a new object of a prototype class: constructed, then onInit.
    template <class T>
    static T* MakePrototypeObject()
    {
        T* object = new T();
        object->onInit();
        return object;
    }

protected:
    // A node made again a copy of another of its class, whose name texts the renewal writes
    // again at its end whatever they hold (RenewAsCopyOf of resource instances): while set for
    // this node, onInit and Declare leave "Name" (and the instance's "InstanceManager") as they
    // are instead of writing texts overwritten at once. Only with registration closed, when
    // Declare adds no attribute.
    class KeepTexts
    {
    public:
        explicit KeepTexts(const PluginNode* node);
        ~KeepTexts();
        KeepTexts(const KeepTexts&) = delete;
        KeepTexts& operator=(const KeepTexts&) = delete;

    private:
        const PluginNode* m_Previous;
    };
    bool _KeepsTexts() const;
    // CopyAttributes from a node of this very class, leaving out the attributes stored in the
    // given members (the caller writes them again) and the texts without a setter that are
    // equal already (text and hash): the same values as the full copy.
    void _CopyOwnClassAttributes(PluginNode* from, const void* const* rewritten, std::size_t rewrittenCount);

    // The deletion step of Delete without the virtual dispatch (children get this step).
    void _BaseDelete();
    // Adds lifecycle plugins below this node to the lifecycle list (depth first).
    void CollectLifecyclePlugins();

    static void _SetShutdownMode(bool on);
    static void _ForgetLiveNodes();
    static void _SetReleaseEnabled(bool on);
    static std::vector<PluginNode*>& _LifecycleList();

    ChildMap m_Children;
    PluginNode* m_Self = this;
    int32_t m_UpdatePriority = 0;
    uint32_t m_KindFlags = 0;
    bool m_Initialised = false;
    bool m_Deleted = false;
    std::atomic<int32_t> m_RefCount{1};
    std::list<PluginNode*>::iterator m_LivePosition;
    String m_TypeName;
    String m_Name;
    StructValue m_Locals;

    friend class Plugins;
};

} // namespace Keystone

// Inside a plugin class body: its class key and class index, the class test behind the
// class-kind matrix, the class name and the size. Leaves the class body public.
#define KS_PLUGIN_CLASS(ClassName, Key)                                                                      \
public:                                                                                                      \
    static constexpr const char* ClassKey = Key;                                                             \
    static inline int32_t ClassIndex = -1;                                                                   \
    const char* GetClassName() const override                                                                \
    {                                                                                                        \
        return ClassKey;                                                                                     \
    }                                                                                                        \
    bool IsInstance(const ::Keystone::Scriptable* other) const override                                      \
    {                                                                                                        \
        return dynamic_cast<const ClassName*>(other) != nullptr;                                             \
    }                                                                                                        \
    std::size_t GetSize() const override                                                                     \
    {                                                                                                        \
        return sizeof(ClassName);                                                                            \
    }

// Inside a prototype class body: Create() returns a new object of the class.
#define KS_PROTOTYPE(ClassName)                                                                              \
public:                                                                                                      \
    ::Keystone::PluginNode* Create() override                                                                \
    {                                                                                                        \
        return ::Keystone::PluginNode::MakePrototypeObject<ClassName>();                                     \
    }
