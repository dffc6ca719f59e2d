/*
 * Finds scripts, gets them loaded and routes their text or chunk to the run functions, which in
 * this class have empty bodies. A named script is run at once when loaded; otherwise a notify
 * object waits for the loader and comes back through _RunLoadedScript. ScriptCall describes a
 * pending run and holds a counted reference to its context node. The manager also walks the class
 * tables and passes attributes, functions and singletons to Expose functions, which are empty here
 * as well. Two static hooks let the kernel reach the manager without a pointer to it.
 */
#include "engine/script/ScriptManager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/script/LuaBridge.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/script/Script.h"

namespace Keystone
{

// --- ScriptCall -------------------------------------------------------------------------------

ScriptCall::ScriptCall(PluginNode* context, std::string text, bool isChunk, bool yieldable, float delay)
    : text(std::move(text)), isChunk(isChunk), delay(delay), yieldable(yieldable)
{
    // SetContext releases whatever the member held, so the member has to be null before this call.
    // Inside the body the plain name means the parameter.
    SetContext(context);
}

ScriptCall::ScriptCall(const ScriptCall& other)
    : text(other.text), isChunk(other.isChunk), thread(other.thread), delay(other.delay),
      yieldable(other.yieldable), registryRef(other.registryRef)
{
    // The copy takes its own reference on the context. The thread and registryRef are copied as
    // plain values, so both objects then name the same ones.
    SetContext(other.context);
}

// The reference on the context moves over without touching the count; the source is left with
// null, so its destructor releases nothing.
ScriptCall::ScriptCall(ScriptCall&& other) noexcept
    : context(std::exchange(other.context, nullptr)), text(std::move(other.text)), isChunk(other.isChunk),
      thread(other.thread), delay(other.delay), yieldable(other.yieldable), registryRef(other.registryRef)
{
}

ScriptCall& ScriptCall::operator=(const ScriptCall& other)
{
    // Builds a temporary copy and hands it to the move assignment, so the reference counting is
    // written in one place.
    if (this != &other)
    {
        *this = ScriptCall(other);
    }
    return *this;
}

ScriptCall& ScriptCall::operator=(ScriptCall&& other) noexcept
{
    if (this != &other)
    {
        // Gives back the old context first; the next line overwrites the pointer and its reference
        // would be lost.
        SetContext(nullptr);
        context = std::exchange(other.context, nullptr);
        text = std::move(other.text);
        isChunk = other.isChunk;
        thread = other.thread;
        delay = other.delay;
        yieldable = other.yieldable;
        registryRef = other.registryRef;
    }
    return *this;
}

ScriptCall::~ScriptCall()
{
    SetContext(nullptr);
}

void ScriptCall::SetContext(PluginNode* node)
{
    if (node != nullptr)
    {
        // The new node is referenced before the old one is released. When both are the same node
        // with a count of 1, it goes 1, 2, 1; the other order would drop it to 0 and could destroy
        // it.
        node->AddRef();
    }
    if (context != nullptr)
    {
        context->Release();
    }
    context = node;
}

// --- ScriptManager ----------------------------------------------------------------------------

PluginNode* ContextArgument(const SValue& value)
{
    // Anything that is not an object gives no context, and so does an object that is not a
    // PluginNode, through the failed dynamic_cast.
    if (value.GetType() != VT_OBJECT)
    {
        return nullptr;
    }
    return dynamic_cast<PluginNode*>(value.AsObject());
}

ScriptManager::ScriptManager()
{
    // The hooks are plain static functions without an object, so they look the manager up again
    // when they are called.
    Scriptable::SetClassExposureHook(&ScriptManager::ExposeClassesHook);
    PluginNode::SetRunScriptHandler(&ScriptManager::RunScriptHook);
}

void ScriptManager::Declare(const char* key)
{
    ResourceManager::Declare(key);
    Declarator<ScriptManager> d(this, key);
    // Both answer 1 when they ran something; the context is optional.
    d.Func<[](ScriptManager& m, const std::string& name, const SValue& context)
           {
               Script* script = m.FindScript(name.c_str());
               if (script == nullptr)
                   return 0;
               // The answer 1 means the script was found; if it is not loaded yet, its run follows
               // after the load.
               m.RunScriptResource(script, ContextArgument(context), 0.0f);
               return 1;
           }>("Run", "(STRING, OBJECT)", "VOID", Defaults(SValue()));
    d.Func<[](ScriptManager& m, const std::string& text, const SValue& context)
           {
               m.Run(text.c_str(), ContextArgument(context), false, 0.0f);
               return 1;
           }>("DoString", "(STRING, OBJECT)", "VOID", Defaults(SValue()));
    d.Func<[](ScriptManager& m, const std::string& name) { m.DoFile(name.c_str()); return 1; },
           ExtraArguments::Refuse>("DoFile", "(STRING)", "VOID");
    d.Func<&ScriptManager::Sleep, ExtraArguments::Refuse>("Sleep", "(FLOAT)", "VOID");
}

void ScriptManager::onCreate()
{
    CreatePlugin<Script>(this);
    CreatePlugin<ScriptInstance>(this);
}

void ScriptManager::onInit()
{
    ResourceManager::onInit();
    // Scripts keep no spare instances.
    SetCacheSize(0);
    m_Current.Claim();
}

void ScriptManager::onUninit()
{
    SetContext(nullptr);
    ResourceManager::onUninit();
}

Script* ScriptManager::FindScript(const char* name)
{
    return dynamic_cast<Script*>(FindResource(name));
}

void ScriptManager::RunScriptResource(Script* script, PluginNode* context, float delay)
{
    if (script == nullptr)
    {
        return;
    }
    if (script->IsLoaded())
    {
        // The delay only counts for a run that waited for its load.
        _RunLoadedScript(script, context, 0.0f);
        return;
    }
    // With a delay of 2, a script that must load first is run with 2 once loaded, while a loaded
    // one has already run above with 0. The notify object holds references on script and context,
    // and the loader deletes it after use.
    auto* notify = new ScriptManager_INotifyExecute(script, context, delay);
    if (ResourceLoader* loader = ResourceLoader::Get())
    {
        loader->Load(script, notify, 0);
    }
    else
    {
        // Without a loader nobody would take the object over; deleting it releases its references,
        // and the run is dropped.
        delete notify;
    }
}

void ScriptManager::_RunLoadedScript(Script* script, PluginNode* context, float delay)
{
    script->SetIdleTime(0.0f);
    ScriptChunk chunk;
    // A chunk takes precedence over the text. Both are fetched as copies, so the script's mutex is
    // free again during the run and the script may be reloaded from within it.
    if (script->GetChunk(chunk))
    {
        RunChunk(chunk, context, script->IsYieldable(), delay);
    }
    else
    {
        const std::string text = script->GetText();
        Run(text.c_str(), context, script->IsYieldable(), delay);
    }
}

void ScriptManager::RunScriptHook(PluginNode* context, const char* scriptName)
{
    ScriptManager* manager = ScriptManager::Get();
    if (manager == nullptr)
    {
        return;
    }
    if (Script* script = manager->FindScript(scriptName))
    {
        manager->RunScriptResource(script, context, 0.0f);
    }
}

void ScriptManager::SetContext(PluginNode* context)
{
    m_Context = context;
}

void ScriptManager::ExposeAttribute(const char*, const Scriptable::Attribute&) {}

void ScriptManager::ExposeFunction(const char*, const Scriptable::Function&) {}

void ScriptManager::ExposeSingleton(const char*, PluginNode*) {}

bool ScriptManager::ReadScriptFile(const char* name, std::string& text)
{
    // A null name counts as empty. An empty file gives false just like an unreadable one, so
    // DoFile reports both as not found.
    const std::string path = std::string("scripts\\") + (name ? name : "");
    return LuaBridge::ReadDataFile(path.c_str(), text) && !text.empty();
}

void ScriptManager::DoFile(const char* name)
{
    std::string text;
    if (!ReadScriptFile(name, text))
    {
        KS_LOG(ERROR, Keystone::ScriptManager::DoFile, 137, "File not found: scripts/%s", name ? name : "");
        return;
    }
    Run(text.c_str(), nullptr, true, 0.0f);
}

// Does nothing in this class, so DoFile, "DoString" and loaded scripts have no effect unless a
// derived manager supplies the run.
void ScriptManager::Run(const char*, PluginNode*, bool, float) {}

void ScriptManager::RunChunk(const ScriptChunk&, PluginNode*, bool, float) {}

void ScriptManager::RunNow(const char*, PluginNode*) {}

SValue ScriptManager::Eval(const char*, PluginNode*)
{
    return SValue::FromInt(0);
}

int32_t ScriptManager::Sleep(float)
{
    return -1;
}

SValue ScriptManager::ReturnArray(uint32_t, const SValue*)
{
    return SValue::FromInt(-1);
}

void ScriptManager::ExposeClassesHook()
{
    if (ScriptManager* manager = FindPlugin<ScriptManager>())
    {
        manager->ExposeClasses();
    }
}

void ScriptManager::ExposeClasses()
{
    Plugins* root = Plugins::GetRoot();
    if (root == nullptr)
    {
        return;
    }
    // The classes in name order, each with the node that stands for it in the tree. Their
    // tables were filled (Declare, then the name maps) before this runs.
    std::vector<std::pair<std::string, int32_t>> classes;
    const int32_t count = Scriptable::GetClassCount();
    for (int32_t i = 0; i < count; ++i)
    {
        if (const char* key = Scriptable::GetClassKey(i))
        {
            classes.emplace_back(key, i);
        }
    }
    // Pairs compare by name and then by index, which makes the order independent of registration.
    // Sorting must come before the next loop, which keeps pointers into this vector.
    std::sort(classes.begin(), classes.end());
    std::vector<std::pair<const std::pair<std::string, int32_t>*, PluginNode*>> found;
    for (const auto& c : classes)
    {
        // Classes without a node in the plugin tree are left out of both passes below.
        if (PluginNode* node = root->FindPlugin(c.first.c_str()))
        {
            found.emplace_back(&c, node);
        }
    }
    // Attributes of all found classes are exposed before the first function or singleton, hence
    // two loops over the same list.
    for (const auto& [c, node] : found)
    {
        for (const Scriptable::Attribute* attribute : Scriptable::GetAttributeTable(c->second))
        {
            // An attribute with an element size of 0 is skipped.
            if (attribute->elementSize != 0)
            {
                ExposeAttribute(c->first.c_str(), *attribute);
            }
        }
    }
    for (const auto& [c, node] : found)
    {
        const auto& functions = Scriptable::GetFunctionTable(c->second);
        const auto& attributes = Scriptable::GetAttributeTable(c->second);
        for (const Scriptable::Function* function : functions)
        {
            ExposeFunction(c->first.c_str(), *function);
        }
        // A singleton is exposed for lifecycle plugins that have at least one function or
        // attribute; for others Create is not called. The attribute table counts here even if its
        // entries were skipped above.
        if ((!functions.empty() || !attributes.empty()) && node->GetPluginKind() == kPluginKindLifecycle)
        {
            ExposeSingleton(c->first.c_str(), node->Create());
        }
    }
}

// --- Script functions -------------------------------------------------------------------------

} // namespace Keystone
