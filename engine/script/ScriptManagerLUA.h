// Keystone::ScriptManagerLUA: the Lua 5.1 script manager. Owns the one Lua state of the process
// (through Keystone::LuaBridge) and runs every chunk under the manager lock: at once on the
// main thread, from the call queue at the next Update, or from the delayed list once its delay
// has passed; yieldable chunks run as coroutines that Sleep suspends.
#pragma once

#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "engine/script/LuaChunkCache.h"
#include "engine/script/ScriptManager.h"

namespace Keystone
{

class LuaBridge;

class ScriptManagerLUA : public ScriptManager
{
    KS_PLUGIN_CLASS(ScriptManagerLUA, "ScriptManager")

public:
    ScriptManagerLUA();
    ~ScriptManagerLUA() override;

    void onCreate() override;
    void onAllPluginsInit() override;
    void Update() override;
    void onUninit() override;
    const char* GetDescription() const override { return "ScriptManagerLUA"; }

    void SetContext(PluginNode* context) override;
    void ExposeSingleton(const char* className, PluginNode* object) override;
    void Run(const char* text, PluginNode* context, bool yieldable, float delay) override;
    void RunChunk(const ScriptChunk& chunk, PluginNode* context, bool yieldable, float delay) override;
    void RunNow(const char* text, PluginNode* context) override;
    SValue Eval(const char* text, PluginNode* context) override;
    int32_t Sleep(float seconds) override;
    SValue ReturnArray(uint32_t count, const SValue* values) override;

    // One update of the scripts with the given frame time in seconds: locals clean-up, the
    // delayed list, the call queue, a step of the collector. Update calls it with the frame
    // clock's last step (no time factor).
    void UpdateScripts(float seconds);

    // Lists an object among those that have a locals table (a reference is held until the
    // object is deleted, then the table is dropped).
    void AddLocalsOwner(Scriptable* object);

    // How many runs are in progress (nested runs count each).
    int32_t GetRunDepth() const { return m_RunDepth; }
    std::size_t GetQueuedCount() const { return m_Queue.size(); }
    std::size_t GetDelayedCount() const { return m_Delayed.size(); }

    LuaBridge& GetBridge() { return *m_Bridge; }
    // The compiled script texts run through Run and RunNow.
    const LuaChunkCache& GetTextCache() const { return m_Texts; }
    // Whether the caller is on the application's main thread (without an application: the
    // thread that constructed the manager).
    bool IsMainThread() const;

    // The runner of the input's key and mouse bindings.
    static void RunBinding(const char* text);
    static void RunConsoleLine(const char* text);

private:
    void _Queue(ScriptCall&& call);
    void _Submit(ScriptCall&& call, bool honourRunning);
    void _RunScript(ScriptCall& call);
    // Makes the context the run's own; answers what _LeaveContext needs to put the outer
    // context back without building its table again.
    int _EnterContext(PluginNode* context, PluginNode* outer);
    void _LeaveContext(int saved, PluginNode* outer);
    void _ReleaseThread(ScriptCall& call);
    void _DropRecords();
    float _FrameDeltaSeconds();

    std::unique_ptr<LuaBridge> m_Bridge;
    std::vector<PluginNode*> m_ContextStack; // each entry holds a reference
    std::vector<ScriptCall*> m_RunStack;
    std::vector<ScriptCall> m_Delayed;
    std::deque<ScriptCall> m_Queue;
    std::vector<PluginNode*> m_LocalsOwners; // each entry holds a reference
    // Runs in progress. A count, not a flag: a nested RunNow that returns leaves the outer run
    // still running, so its later Run calls are still queued.
    int32_t m_RunDepth = 0;
    std::thread::id m_MainThread;
    // Compiled chunks by text: the texts run, the expressions evaluated, and the statement texts
    // evaluated through an assignment.
    LuaChunkCache m_Texts;
    LuaChunkCache m_Expressions;
    LuaChunkCache m_Assignments;
};

} // namespace Keystone
