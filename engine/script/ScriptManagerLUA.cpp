#include "engine/script/ScriptManagerLUA.h"

#include <lua5.1/lua.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "engine/kernel/Application.h"
#include "engine/kernel/Console.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Profiler.h"
#include "engine/script/LuaBridge.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptKernel.h"

namespace Keystone
{

namespace
{

// Above this many kilobytes of script heap an update runs a full collection instead of a step.
constexpr int kFullCollectionKilobytes = 1048576;
// The step each update adds to the collector's own (which already keeps pace with what the
// scripts allocate): enough that a quiet heap of a few hundred kilobytes still finishes a cycle
// within a second or so, releasing the engine objects only Lua held. A step of 64 walked such a
// heap whole every few frames, a twentieth of a busy frame.
constexpr int kCollectionStep = 8;
// Longest name of a published singleton global ("g" + class key).
constexpr std::size_t kMaxGlobalName = 127;

// Feeds "return " and then the expression to the compiler, without joining them.
struct EvalReader
{
    const char* parts[2];
    std::size_t sizes[2];
    int next = 0;
};

const char* ReadEvalPart(lua_State*, void* data, std::size_t* size)
{
    auto* reader = static_cast<EvalReader*>(data);
    if (reader->next >= 2)
    {
        *size = 0;
        return nullptr;
    }
    *size = reader->sizes[reader->next];
    return reader->parts[reader->next++];
}

// The compilers behind the chunk caches, each with what it needs as the data.
struct TextSource
{
    const char* text;
    std::size_t size;
    const char* name;
};

int CompileText(lua_State* thread, void* data)
{
    const auto* source = static_cast<const TextSource*>(data);
    return luaL_loadbuffer(thread, source->text, source->size, source->name);
}

int CompileExpression(lua_State* thread, void* data)
{
    auto* reader = static_cast<EvalReader*>(data);
    return lua_load(thread, &ReadEvalPart, reader, reader->parts[1]);
}

int CompileAssignment(lua_State* thread, void* data)
{
    const auto* expression = static_cast<const TextSource*>(data);
    const std::string chunk = std::string("temp_result = ") + expression->text;
    return luaL_loadbuffer(thread, chunk.data(), chunk.size(), chunk.c_str());
}

} // namespace

ScriptManagerLUA::ScriptManagerLUA() : m_Bridge(std::make_unique<LuaBridge>(*this))
{
    m_MainThread = std::this_thread::get_id();
    m_Bridge->Open();
    Input::SetBindingRunner(&ScriptManagerLUA::RunBinding);
    Console::SetScriptRunner(&ScriptManagerLUA::RunConsoleLine);
}

ScriptManagerLUA::~ScriptManagerLUA()
{
    Input::SetBindingRunner(nullptr);
    Console::SetScriptRunner(nullptr);
    ScopedLock lock(*this);
    _DropRecords();
    m_Bridge->Close();
}

void ScriptManagerLUA::RunBinding(const char* text)
{
    // Key and mouse bindings run as any engine chunk: no context, not yieldable, no delay.
    if (ScriptManager* manager = ScriptManager::Get())
    {
        manager->Run(text, nullptr, false, 0.0f);
    }
}

void ScriptManagerLUA::RunConsoleLine(const char* text)
{
    // A typed line: no context, yieldable, no delay; from the console's thread it is queued
    // for the next Update on the main thread.
    if (ScriptManager* manager = ScriptManager::Get())
    {
        manager->Run(text, nullptr, true, 0.0f);
    }
}

bool ScriptManagerLUA::IsMainThread() const
{
    if (const Application* application = Application::GetInstance())
    {
        return application->IsMainThread();
    }
    return std::this_thread::get_id() == m_MainThread;
}

void ScriptManagerLUA::onCreate()
{
    CreatePlugin<ScriptLUA>(this);
    CreatePlugin<ScriptInstanceLUA>(this);
}

void ScriptManagerLUA::onAllPluginsInit()
{
    {
        ScopedLock lock(*this);
        if (ScriptKernel* kernel = ScriptKernel::Get())
        {
            m_Bridge->PrepareGlobals(kernel, kernel->ObjectClassIndex());
        }
    }
    ScriptManager::onAllPluginsInit();
}

void ScriptManagerLUA::Update()
{
    KS_PROFILE_SCOPE("Keystone::ScriptManagerLUA::Update");
    UpdateScripts(_FrameDeltaSeconds());
    // The resource side (script resources idling out, deferred removals), after the lock.
    ScriptManager::Update();
}

float ScriptManagerLUA::_FrameDeltaSeconds()
{
    // The frame clock's last step, without the time factor.
    const Application* application = Application::GetInstance();
    return application != nullptr ? static_cast<float>(application->GetTimerStepUs()) * 1e-6f : 0.0f;
}

void ScriptManagerLUA::onUninit()
{
    ScopedLock lock(*this);
    SetContext(nullptr);
    m_Bridge->DumpStack(m_Bridge->State());
    _DropRecords();
    m_Bridge->Close();
    ScriptManager::onUninit();
}

void ScriptManagerLUA::_DropRecords()
{
    // The records hold threads of the state that is about to close, and context references.
    m_Delayed.clear();
    m_Queue.clear();
    for (PluginNode* owner : m_LocalsOwners)
    {
        owner->Release();
    }
    m_LocalsOwners.clear();
    for (PluginNode* context : m_ContextStack)
    {
        if (context != nullptr)
        {
            context->Release();
        }
    }
    m_ContextStack.clear();
    m_RunStack.clear();
    // Their tables go with the state.
    m_Texts.Forget();
    m_Expressions.Forget();
    m_Assignments.Forget();
}

void ScriptManagerLUA::SetContext(PluginNode* context)
{
    ScopedLock lock(*this);
    ScriptManager::SetContext(context);
    m_Bridge->SetThis(context);
}

void ScriptManagerLUA::ExposeSingleton(const char* className, PluginNode* object)
{
    ScopedLock lock(*this);
    std::string name = std::string("g") + (className ? className : "");
    if (name.size() > kMaxGlobalName)
    {
        name.resize(kMaxGlobalName);
    }
    m_Bridge->SetGlobalObject(name.c_str(), object);
}

void ScriptManagerLUA::Run(const char* text, PluginNode* context, bool yieldable, float delay)
{
    _Submit(ScriptCall(context, text ? text : "", false, yieldable, delay), true);
}

void ScriptManagerLUA::RunChunk(const ScriptChunk& chunk, PluginNode* context, bool yieldable, float delay)
{
    std::string bytes;
    if (chunk.data != nullptr)
    {
        bytes.assign(chunk.data, chunk.size);
    }
    _Submit(ScriptCall(context, std::move(bytes), true, yieldable, delay), false);
}

void ScriptManagerLUA::_Submit(ScriptCall&& call, bool honourRunning)
{
    ScopedLock lock(*this);
    if (call.delay > 0.0f)
    {
        m_Delayed.push_back(std::move(call));
    }
    else if (!IsMainThread() || (honourRunning && m_RunDepth > 0))
    {
        // Never on another thread, and never nested inside a running script: at the next Update.
        m_Queue.push_back(std::move(call));
    }
    else
    {
        _RunScript(call);
    }
}

void ScriptManagerLUA::RunNow(const char* text, PluginNode* context)
{
    ScopedLock lock(*this);
    ScriptCall call(context, text ? text : "", false, false, 0.0f);
    _RunScript(call);
}

void ScriptManagerLUA::_ReleaseThread(ScriptCall& call)
{
    if (call.registryRef != 0 && m_Bridge->State() != nullptr)
    {
        luaL_unref(m_Bridge->State(), LUA_REGISTRYINDEX, call.registryRef);
    }
    call.registryRef = 0;
    call.thread = nullptr;
}

void ScriptManagerLUA::_RunScript(ScriptCall& call)
{
    lua_State* L = m_Bridge->State();
    if (L == nullptr)
    {
        return;
    }
    bool firstRun = false;
    if (call.thread == nullptr)
    {
        if (call.yieldable)
        {
            lua_State* co = lua_newthread(L);
            if (call.registryRef == 0)
            {
                call.registryRef = luaL_ref(L, LUA_REGISTRYINDEX);
            }
            else
            {
                lua_pop(L, 1);
            }
            call.thread = co;
        }
        else
        {
            call.thread = L;
        }
        firstRun = true;
    }

    if (call.context != nullptr && call.context->IsDeleted())
    {
        KS_LOG(WARNING, Keystone::ScriptManagerLUA::_RunScript, 1445, "%s", "Context deleted");
        if (call.yieldable)
        {
            _ReleaseThread(call);
        }
        return;
    }

    m_RunStack.push_back(&call);
    if (call.context != nullptr)
    {
        call.context->AddRef();
    }
    PluginNode* outer = m_ContextStack.empty() ? nullptr : m_ContextStack.back();
    m_ContextStack.push_back(call.context);
    const int outerThis = _EnterContext(call.context, outer);

    lua_State* thread = call.thread;
    const int base = call.yieldable ? 0 : lua_gettop(thread);
    int status = 0;
    if (firstRun)
    {
        if (call.isChunk)
        {
            status = luaL_loadbuffer(thread, call.text.data(), call.text.size(), "");
        }
        else
        {
            // The same texts come back frame after frame: compiled once, named by the text as a
            // fresh compile would be.
            TextSource source{call.text.data(), call.text.size(), call.text.c_str()};
            status = m_Texts.Load(thread, call.text.data(), call.text.size(), &CompileText, &source);
        }
    }
    if (status == 0)
    {
        ++m_RunDepth;
        status = call.yieldable ? lua_resume(thread, 0) : lua_pcall(thread, 0, 0, 0);
        --m_RunDepth;
    }
    // A chunk that does not compile is not run: calling the compiler's message would replace
    // it with "attempt to call a string value".
    m_Bridge->ReportErrors(thread, status, call.yieldable, base);

    if (call.yieldable)
    {
        // What a coroutine yields or returns is not used.
        lua_settop(thread, 0);
        if (status == LUA_YIELD)
        {
            m_Delayed.push_back(call);
        }
        else
        {
            _ReleaseThread(call);
        }
    }
    else
    {
        lua_settop(thread, base);
    }

    PluginNode* done = m_ContextStack.back();
    m_ContextStack.pop_back();
    _LeaveContext(outerThis, outer);
    if (done != nullptr)
    {
        done->Release();
    }
    m_RunStack.pop_back();
}

int ScriptManagerLUA::_EnterContext(PluginNode* context, PluginNode* outer)
{
    // The outer context's table is kept to be put back afterwards, instead of building it again.
    const int saved =
        outer != nullptr && outer != context && GetContext() == outer ? m_Bridge->SaveThis() : LUA_NOREF;
    SetContext(context);
    return saved;
}

void ScriptManagerLUA::_LeaveContext(int saved, PluginNode* outer)
{
    ScriptManager::SetContext(outer);
    if (saved != LUA_NOREF)
    {
        m_Bridge->RestoreThis(saved, outer);
    }
    else
    {
        // Nothing to build when the outer context is none, or is the one still in place.
        m_Bridge->SetThis(outer);
    }
}

SValue ScriptManagerLUA::Eval(const char* text, PluginNode* context)
{
    ScopedLock lock(*this);
    lua_State* L = m_Bridge->State();
    if (L == nullptr)
    {
        return SValue();
    }
    PluginNode* outer = m_ContextStack.empty() ? nullptr : m_ContextStack.back();
    const int outerThis = _EnterContext(context, outer);
    const int base = lua_gettop(L);
    const char* expression = text ? text : "";
    const std::size_t length = std::strlen(expression);
    SValue result;
    // An expression is compiled as what a chunk returns. Anything else (statements that end in
    // the value, a blank text) takes the long way: the text assigned to a global, which gives
    // the same value and the same error reports.
    // Whether a text is an expression is kept with its compiled form, so a statement text does
    // not try the expression's compile each time.
    EvalReader reader{{"return ", expression}, {7, length}};
    int status = std::strspn(expression, " \t\r\n") < length
                     ? m_Expressions.Load(L, expression, length, &CompileExpression, &reader, true)
                     : -1;
    if (status == 0)
    {
        status = lua_pcall(L, 0, 1, 0);
        if (status != 0)
        {
            m_Bridge->ReportErrors(L, status, false, base);
        }
        else
        {
            result = m_Bridge->ReadValue(L, -1);
        }
    }
    else
    {
        lua_settop(L, base);
        TextSource source{expression, length, nullptr};
        status = m_Assignments.Load(L, expression, length, &CompileAssignment, &source);
        if (status == 0)
        {
            status = lua_pcall(L, 0, 0, 0);
        }
        if (status != 0)
        {
            m_Bridge->ReportErrors(L, status, false, base);
        }
        else
        {
            lua_pushliteral(L, "temp_result");
            lua_rawget(L, LUA_GLOBALSINDEX);
            result = m_Bridge->ReadValue(L, -1);
            lua_pop(L, 1);
            lua_pushliteral(L, "temp_result");
            lua_pushnil(L);
            lua_rawset(L, LUA_GLOBALSINDEX);
        }
    }
    lua_settop(L, base);
    _LeaveContext(outerThis, outer);
    return result;
}

int32_t ScriptManagerLUA::Sleep(float seconds)
{
    ScopedLock lock(*this);
    if (m_RunStack.empty())
    {
        return -1;
    }
    ScriptCall* running = m_RunStack.back();
    lua_State* calling = m_Bridge->CallingThread();
    // Only the thread that makes the call can be suspended, and only when it is the running
    // record's own (a coroutine a script made itself is not ours to suspend).
    if (calling == nullptr || calling != running->thread)
    {
        return -1;
    }
    running->delay = seconds;
    // Raises the Lua error "attempt to yield across metamethod/C-call boundary" when the run
    // is not a coroutine; the run then ends with an error report.
    return lua_yield(calling, 1);
}

SValue ScriptManagerLUA::ReturnArray(uint32_t count, const SValue* values)
{
    ScopedLock lock(*this);
    lua_State* calling = m_Bridge->CallingThread();
    if (m_RunStack.empty() || calling == nullptr)
    {
        return SValue::FromInt(-1);
    }
    m_Bridge->PushArray(calling, count, values);
    return SValue::FromType(VT_NONE);
}

void ScriptManagerLUA::AddLocalsOwner(Scriptable* object)
{
    auto* node = dynamic_cast<PluginNode*>(object);
    if (node == nullptr)
    {
        return;
    }
    ScopedLock lock(*this);
    if (std::find(m_LocalsOwners.begin(), m_LocalsOwners.end(), node) != m_LocalsOwners.end())
    {
        return;
    }
    node->AddRef();
    m_LocalsOwners.push_back(node);
}

void ScriptManagerLUA::UpdateScripts(float seconds)
{
    ScopedLock lock(*this);
    // A script that reaches the update of its own manager does not run the lists again.
    if (m_RunDepth > 0)
    {
        return;
    }

    // Locals of deleted objects. The table goes before the reference does, so no new object
    // can take the address while the old table is still there.
    for (auto it = m_LocalsOwners.begin(); it != m_LocalsOwners.end();)
    {
        PluginNode* owner = *it;
        if (owner->IsDeleted())
        {
            m_Bridge->ClearLocals(owner);
            it = m_LocalsOwners.erase(it);
            owner->Release();
        }
        else
        {
            ++it;
        }
    }

    std::vector<ScriptCall> due;
    due.swap(m_Delayed);
    for (ScriptCall& call : due)
    {
        call.delay -= seconds;
        if (call.delay <= 0.0f)
        {
            _RunScript(call);
        }
        else
        {
            m_Delayed.push_back(std::move(call));
        }
    }

    while (!m_Queue.empty())
    {
        _RunScript(m_Queue.front());
        m_Queue.pop_front();
    }

    if (lua_State* L = m_Bridge->State())
    {
        if (lua_gc(L, LUA_GCCOUNT, 0) > kFullCollectionKilobytes)
        {
            lua_gc(L, LUA_GCCOLLECT, 0);
        }
        else
        {
            lua_gc(L, LUA_GCSTEP, kCollectionStep);
        }
    }
}

} // namespace Keystone
