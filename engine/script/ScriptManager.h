// Keystone::ScriptManager: the one lifecycle plugin through which all script execution goes.
// Engine and game code hand it short chunks together with the object the chunk is about (the
// context, `this` in the script); the manager runs them at once, queues them for its next
// Update (requests from other threads, or made while a script runs), or after a delay. A
// yieldable chunk runs as a coroutine that Sleep suspends and Update resumes.
//
// This class is the language-independent interface; Keystone::ScriptManagerLUA is the Lua 5.1
// implementation and stands in for it under the class key "ScriptManager".
#pragma once

#include <cstdint>
#include <string>

#include "engine/kernel/CurrentInstance.h"
#include "engine/resources/ResourceManager.h"

struct lua_State;

namespace Keystone
{

class Script;

// A loaded chunk: bytes that Lua loads as they are (source text or a precompiled chunk).
struct ScriptChunk
{
    const char* data = nullptr;
    uint32_t size = 0;
};

// One request to run a chunk. Copies take one more reference to the context; a suspended
// coroutine keeps its thread and registry reference through every copy.
class ScriptCall
{
public:
    ScriptCall() = default;
    ScriptCall(PluginNode* context, std::string text, bool isChunk, bool yieldable, float delay);
    ScriptCall(const ScriptCall& other);
    ScriptCall(ScriptCall&& other) noexcept;
    ScriptCall& operator=(const ScriptCall& other);
    ScriptCall& operator=(ScriptCall&& other) noexcept;
    ~ScriptCall();

    PluginNode* context = nullptr;
    // The chunk's bytes (source text, or a loaded chunk when isChunk is set).
    std::string text;
    bool isChunk = false;
    // Null until the first run; then the coroutine of a yieldable record, or the main state.
    lua_State* thread = nullptr;
    float delay = 0.0f;
    bool yieldable = false;
    // Registry reference that keeps the coroutine alive; 0 until one is taken.
    int registryRef = 0;

private:
    void SetContext(PluginNode* node);
};

// The manager is also the resource manager of the "Script" family: script resources are
// declared in its definitions, loaded from their files by the resource loader and run by name.
// Its lock (the resource manager's) guards the call queue, the delayed list and every Lua call.
class ScriptManager : public ResourceManager
{
    KS_PLUGIN_CLASS(ScriptManager, "ScriptManager")

public:
    ScriptManager();
    ~ScriptManager() override = default;

    // The process-wide script manager (the most recently constructed or initialised one).
    static ScriptManager* Get() { return CurrentInstance<ScriptManager>::Get(); }

    void Declare(const char* key) override;
    void onCreate() override;
    void onInit() override;
    void onUninit() override;
    const char* GetDescription() const override { return "ScriptManagerBase"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetSectionName() const override { return "Script"; }
    bool HasDefinitions() const override { return true; }

    // --- The script interface (see the class comment). Thread-safe unless noted.
    virtual void SetContext(PluginNode* context);
    virtual void ExposeAttribute(const char* className, const Scriptable::Attribute& attribute);
    virtual void ExposeFunction(const char* className, const Scriptable::Function& function);
    virtual void ExposeSingleton(const char* className, PluginNode* object);
    // Runs "scripts\<name>" (yieldable, no context) through Run.
    virtual void DoFile(const char* name);
    // Runs a script resource with the context: at once (by the Run rules) when it is loaded,
    // otherwise once the resource loader has loaded it, after the delay.
    virtual void RunScriptResource(Script* script, PluginNode* context, float delay);
    virtual void Run(const char* text, PluginNode* context, bool yieldable, float delay);
    virtual void RunChunk(const ScriptChunk& chunk, PluginNode* context, bool yieldable, float delay);
    // Runs at once on the calling thread, not yieldable, whether or not a script runs.
    virtual void RunNow(const char* text, PluginNode* context);
    // The value of an expression, evaluated with the context as `this`.
    virtual SValue Eval(const char* text, PluginNode* context);
    // Suspends the running coroutine for that many seconds of frame time: -1 when it did.
    virtual int32_t Sleep(float seconds);
    // While a script function runs: hands the values to the script as an array (index 0 up).
    virtual SValue ReturnArray(uint32_t count, const SValue* values);

    PluginNode* GetContext() const { return m_Context; }
    // The script resource of that name ("*text" finds one whose name contains the text).
    Script* FindScript(const char* name);

    // Publishes the classes to the scripts once their tables are complete: every attribute and
    // function, and every lifecycle plugin with members as the global "g" + class key.
    void ExposeClasses();

    // Reads "scripts\<name>" for DoFile; false when the file is missing or empty.
    static bool ReadScriptFile(const char* name, std::string& text);

protected:
    // Runs a loaded script's text or chunk with the context (the Run rules decide when).
    void _RunLoadedScript(Script* script, PluginNode* context, float delay);

    PluginNode* m_Context = nullptr;

private:
    friend class ScriptManager_INotifyExecute;

    static void ExposeClassesHook();
    static void RunScriptHook(PluginNode* context, const char* scriptName);

    CurrentInstance<ScriptManager> m_Current{this};
};

// The context argument of a script function: the object a value holds, as a plugin node.
PluginNode* ContextArgument(const SValue& value);

} // namespace Keystone
