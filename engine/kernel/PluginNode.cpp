#include "engine/kernel/PluginNode.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/DebugOutput.h"
#include "engine/kernel/KernelLocks.h"
#include "engine/kernel/Log.h"

namespace Keystone
{

namespace
{

std::atomic<bool> g_ReleaseEnabled{true};
std::atomic<bool> g_ShutdownMode{false};
std::atomic<PluginNode::RunScriptHandler> g_RunScriptHandler{nullptr};

// "RunScript": the script of that name, run by whoever installed the handler.
void RunNamedScript(PluginNode& node, const std::string& name)
{
    if (PluginNode::RunScriptHandler handler = g_RunScriptHandler.load())
        handler(&node, name.c_str());
}

// Never destroyed: nodes may outlive static destructors at process exit.
std::list<PluginNode*>& LiveList()
{
    static auto* list = new std::list<PluginNode*>();
    return *list;
}

// The entries of nodes gone from the live list, kept for the next nodes: objects made and ended
// at a high rate (opened files) move an entry between the two lists instead of allocating and
// freeing one each. Under the live-list lock, like the live list.
std::list<PluginNode*>& SpareEntries()
{
    static auto* list = new std::list<PluginNode*>();
    return *list;
}

void PrintLine(const char* text, uint32_t colour)
{
    if (ILogSink* sink = GetLogSink())
        sink->Print(text, colour);
}

} // namespace

PluginNode::PluginNode()
{
    KernelLockGuard guard(LiveListLock());
    std::list<PluginNode*>& live = LiveList();
    std::list<PluginNode*>& spare = SpareEntries();
    if (spare.empty())
    {
        m_LivePosition = live.insert(live.end(), this);
        return;
    }
    m_LivePosition = spare.begin();
    *m_LivePosition = this;
    live.splice(live.end(), spare, m_LivePosition);
}

PluginNode::~PluginNode()
{
    if (!g_ReleaseEnabled.load())
        return;
    if (m_Initialised && !m_Deleted)
        DebugOutput("Deleting a PluginNode using delete, use ->Delete();\n");
    m_Initialised = false;
    KernelLockGuard guard(LiveListLock());
    // A bounded stock: a burst of many objects ended together leaves its memory free, not kept.
    constexpr std::size_t kMaxSpareEntries = 1024;
    std::list<PluginNode*>& spare = SpareEntries();
    if (spare.size() < kMaxSpareEntries)
        spare.splice(spare.end(), LiveList(), m_LivePosition);
    else
        LiveList().erase(m_LivePosition);
}

bool PluginNode::IsInstance(const Scriptable* other) const
{
    return dynamic_cast<const PluginNode*>(other) != nullptr;
}

void PluginNode::Declare(const char* key)
{
    Scriptable::Declare(key);
    Declarator d(this, key);
    d.Attr("TypeName", &PluginNode::m_TypeName, "PluginNode");
    // Registration is closed while the name is kept: leaving it out adds nothing and writes no
    // default that the renewal overwrites.
    if (!_KeepsTexts())
        d.Attr("Name", &PluginNode::m_Name, "ObjectName", &PluginNode::SetNameCB);
    d.Attr("Locals", &PluginNode::m_Locals);
    d.Func<&RunNamedScript, ExtraArguments::Refuse>("RunScript", "(STRING)", "VOID");
    d.Func<&PluginNode::PrintHelp>("Help", "()", "VOID");
}

// ---------------------------------------------------------------------------------------
// References and deletion

void PluginNode::AddRef()
{
    m_RefCount.fetch_add(1);
}

void PluginNode::Release()
{
    if (g_ShutdownMode.load() && !IsLive(this))
        return;
    if (!g_ReleaseEnabled.load())
        return;
    if (m_RefCount.load() == 1 && !m_Deleted)
    {
        DebugOutputF("Trying to release the last reference of an non-deleted object: %s (%s)\n",
                     m_Name.c_str(), m_TypeName.c_str());
        return;
    }
    if (m_RefCount.fetch_sub(1) == 1)
        delete this;
}

void PluginNode::Delete()
{
    _BaseDelete();
}

void PluginNode::_BaseDelete()
{
    if (g_ShutdownMode.load() && !IsLive(this))
        return;
    if (!g_ReleaseEnabled.load())
        return;
    if (m_Deleted)
    {
        DebugOutputF("Trying to delete an object twice: %s (%s)\n", m_Name.c_str(), m_TypeName.c_str());
        return;
    }
    m_Deleted = true;
    const bool shutdown = g_ShutdownMode.load();
    for (auto& entry : m_Children)
    {
        // Map entries outlive the children they name; in shutdown mode some are gone.
        if (entry.second != nullptr && (!shutdown || IsLive(entry.second)))
            entry.second->_BaseDelete();
    }
    Release();
}

void PluginNode::ReleaseNode(PluginNode* node)
{
    if (node == nullptr || (g_ShutdownMode.load() && !IsLive(node)))
        return;
    node->Release();
}

bool PluginNode::IsLive(const PluginNode* node)
{
    KernelLockGuard guard(LiveListLock());
    const std::list<PluginNode*>& live = LiveList();
    return std::find(live.begin(), live.end(), node) != live.end();
}

std::size_t PluginNode::GetLiveCount()
{
    KernelLockGuard guard(LiveListLock());
    return LiveList().size();
}

std::vector<PluginNode*> PluginNode::GetLiveNodes()
{
    KernelLockGuard guard(LiveListLock());
    return std::vector<PluginNode*>(LiveList().begin(), LiveList().end());
}

bool PluginNode::IsReleaseEnabled()
{
    return g_ReleaseEnabled.load();
}

bool PluginNode::IsShutdownMode()
{
    return g_ShutdownMode.load();
}

void PluginNode::_SetShutdownMode(bool on)
{
    g_ShutdownMode.store(on);
}

void PluginNode::_SetReleaseEnabled(bool on)
{
    g_ReleaseEnabled.store(on);
}

void PluginNode::_ForgetLiveNodes()
{
    KernelLockGuard guard(LiveListLock());
    LiveList().clear();
}

std::vector<PluginNode*>& PluginNode::_LifecycleList()
{
    static auto* list = new std::vector<PluginNode*>();
    return *list;
}

// ---------------------------------------------------------------------------------------
// Lifecycle

void PluginNode::CollectLifecyclePlugins()
{
    if (GetPluginKind() != kPluginKindLifecycle)
        return;
    std::vector<PluginNode*>& list = _LifecycleList();
    for (auto& entry : m_Children)
    {
        PluginNode* child = entry.second;
        if (child == nullptr || child->GetPluginKind() != kPluginKindLifecycle)
            continue;
        if (std::find(list.begin(), list.end(), child) != list.end())
            continue;
        child->AddRef();
        list.push_back(child);
        child->CollectLifecyclePlugins();
    }
}

void PluginNode::onRegister()
{
    m_TypeName = GetClassName();
    m_Name = m_TypeName;
    CollectLifecyclePlugins();
    for (auto& entry : m_Children)
    {
        if (entry.second != nullptr && entry.second->GetPluginKind() == kPluginKindContainer)
            entry.second->onRegister();
    }
}

void PluginNode::onInit()
{
    m_Initialised = true;
    Declare(GetClassName());
    m_TypeName = GetClassName();
    if (!_KeepsTexts())
        m_Name = m_TypeName;
}

namespace
{

// The node whose name texts onInit and Declare leave as they are (PluginNode::KeepTexts).
thread_local const PluginNode* t_KeepTextsOf = nullptr;

} // namespace

PluginNode::KeepTexts::KeepTexts(const PluginNode* node) : m_Previous(t_KeepTextsOf)
{
    t_KeepTextsOf = IsRegistrationOpen() ? nullptr : node;
}

PluginNode::KeepTexts::~KeepTexts()
{
    t_KeepTextsOf = m_Previous;
}

bool PluginNode::_KeepsTexts() const
{
    return t_KeepTextsOf == this;
}

void PluginNode::onUninit()
{
    m_Initialised = false;
}

bool PluginNode::onReplaceChild(const char*)
{
    return false;
}

// ---------------------------------------------------------------------------------------
// Tree

PluginNode* PluginNode::FindChild(const char* key) const
{
    if (key == nullptr)
        return nullptr;
    auto found = m_Children.find(key);
    return found == m_Children.end() ? nullptr : found->second;
}

PluginNode* PluginNode::FindParentOf(const char* key)
{
    if (key == nullptr)
        return nullptr;
    if (m_Children.count(key) != 0)
        return this;
    for (auto& entry : m_Children)
    {
        if (entry.second == nullptr)
            continue;
        if (PluginNode* holder = entry.second->FindParentOf(key))
            return holder;
    }
    return nullptr;
}

PluginNode* PluginNode::FindDescendant(const char* key) const
{
    if (PluginNode* child = FindChild(key))
        return child;
    for (const auto& entry : m_Children)
    {
        if (entry.second == nullptr)
            continue;
        if (PluginNode* found = entry.second->FindDescendant(key))
            return found;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Attributes and script functions

void PluginNode::SetName(const char* name)
{
    m_Name = name;
    for (char* p = m_Name.Data(); *p; ++p)
    {
        if (*p == '\\')
            *p = '/';
    }
    m_Name._UpdateHash();
}

void PluginNode::SetNameCB(const SValue& value, uint32_t)
{
    SetName(value.ToStdString().c_str());
}

namespace
{

// Copies the elements both attributes have, reading through source and writing as a write by
// name does through target; shape (the destination's table entry) gives the count and whether
// this is an object attribute, whose null values are not copied.
void CopyAttributeValues(const Scriptable::Attribute& shape, const Scriptable::Attribute& source,
                         const Scriptable::Attribute& target, const Scriptable* from, Scriptable* to)
{
    const uint32_t count = std::min(shape.count, source.count);
    uint32_t j = 0;
    // One attribute on both sides without a setter: element to element, no value between.
    if (&source == &target && !target.setter && shape.type == target.type && shape.type != VT_OBJECT)
    {
        while (j < count && target.CopyElement(from, to, j))
            ++j;
    }
    for (; j < count; ++j)
    {
        SValue value = source.GetValue(from, j);
        if (shape.type == VT_OBJECT)
        {
            if (value.GetType() == VT_OBJECT && value.AsObject() != nullptr)
                target.Write(SValue::FromObject(value.AsObject()), to, j);
            continue;
        }
        target.Write(value, to, j);
    }
}

} // namespace

void PluginNode::CopyAttributes(PluginNode* from)
{
    if (from == nullptr)
        return;
    from->AddRef();
    const int32_t classIndex = ObjectClassIndex();
    const AttributeTable& table = GetAttributeTable(classIndex);
    const AttributeTable& named = GetNamedAttributeTable(classIndex);
    if (from->ObjectClassIndex() == classIndex && named.size() == table.size())
    {
        // One class: each name reaches the same attribute on both sides, known from the
        // class's tables without looking a name up (templates copy their instances this way).
        for (std::size_t i = 0; i < table.size(); ++i)
            CopyAttributeValues(*table[i], *named[i], *named[i], from, this);
    }
    else
    {
        for (const Attribute* attribute : table)
        {
            const Attribute* source = FindAttribute(from, attribute->name.c_str());
            if (source == nullptr)
                continue;
            const Attribute* target = FindAttribute(this, attribute->name.c_str());
            if (target == nullptr)
                continue;
            CopyAttributeValues(*attribute, *source, *target, from, this);
        }
    }
    from->Release();
}

void PluginNode::_CopyOwnClassAttributes(PluginNode* from, const void* const* rewritten, std::size_t rewrittenCount)
{
    const int32_t classIndex = ObjectClassIndex();
    const AttributeTable& table = GetAttributeTable(classIndex);
    const AttributeTable& named = GetNamedAttributeTable(classIndex);
    if (from == nullptr || from->ObjectClassIndex() != classIndex || named.size() != table.size())
    {
        CopyAttributes(from);
        return;
    }
    from->AddRef();
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const Attribute& attribute = *named[i];
        if (table[i]->count == 0)
            continue; // a heading: nothing to copy
        const void* at = attribute.ElementAddress(static_cast<Scriptable*>(this), 0);
        if (std::find(rewritten, rewritten + rewrittenCount, at) != rewritten + rewrittenCount)
            continue;
        // A text stored as it is (no setter), equal in text and hash: the copy would store
        // the same.
        if (attribute.type == VT_STRING && table[i]->type == VT_STRING && !attribute.setter &&
            attribute.count == 1 && table[i]->count == 1 && attribute.elementSize == sizeof(String) &&
            *static_cast<const String*>(at) ==
                *static_cast<const String*>(attribute.ElementAddress(static_cast<const Scriptable*>(from), 0)))
            continue;
        CopyAttributeValues(*table[i], attribute, attribute, from, this);
    }
    from->Release();
}

void PluginNode::SetRunScriptHandler(RunScriptHandler handler)
{
    g_RunScriptHandler.store(handler);
}

void PluginNode::PrintHelp()
{
    PrintLine("---------------", 4);
    PrintLine(Format("Type: %s", m_TypeName.c_str()), 9);
    PrintLine("ATTRIBUTES:", 10);
    for (const Attribute* attribute : GetAttributeTable(ObjectClassIndex()))
    {
        if (attribute->IsGroupHeading())
        {
            PrintLine(Format("    ---| %s |---", attribute->name.c_str()), 13);
            continue;
        }
        char arrayText[64] = "";
        if (attribute->count > 1)
            std::snprintf(arrayText, sizeof(arrayText), "[%u]", attribute->count);
        const std::string value = attribute->GetValue(this, 0).ToStdString();
        PrintLine(Format("   %s %s%s: %s (%s)", GetValueTypeName(attribute->type), attribute->name.c_str(),
                         arrayText, "", value.c_str()),
                  11);
    }
    PrintLine("", 7);
    PrintLine("FUNCTIONS:", 10);
    for (const Function* function : GetFunctionTable(ObjectClassIndex()))
        PrintLine(Format("    %s", function->name.c_str()), 11);
    PrintLine("---------------", 4);
    PrintLine("", 7);
}

} // namespace Keystone
