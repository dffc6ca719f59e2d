// Script access to engine objects against a bare C function in the same Lua state: reading and
// writing a float attribute, reading and writing a vector component, and calling a reflected
// method with two arguments. Each benchmark iteration runs a compiled loop of kLoop accesses.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <lua5.1/lua.hpp>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/script/LuaBridge.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"

using namespace Keystone;

namespace
{

constexpr int kLoop = 1000;

class BenchThing : public PluginNode
{
    KS_PLUGIN_CLASS(BenchThing, "BenchThing")
    KS_PROTOTYPE(BenchThing)

public:
    void Declare(const char* key) override
    {
        PluginNode::Declare(key);
        Declarator<BenchThing> d(this, key);
        d.Attr("Health", &BenchThing::health, 100.0f);
        d.Attr("Pos", &BenchThing::pos, Vector3{});
        d.Func("Add", "(INT, INT)", "INT", 2, &BenchThing::Add_f);
    }

    static SValue& Add_f(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
    {
        result = SValue::FromInt(argCount >= 2 ? args[0].ToInt() + args[1].ToInt() : 0);
        return result;
    }

    float health = 0.0f;
    Vector3 pos;
};

// The baseline: a C function that returns a number.
int Bare(lua_State* L)
{
    lua_pushnumber(L, 1.0);
    return 1;
}

// A plugin tree with the script manager, the kernel and one object, and the loops compiled once.
class ScriptWorld
{
public:
    ScriptWorld()
    {
        SetLogThreshold(kLogError);
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        m_root = new Plugins();
        Plugins::SetRoot(m_root);
        CreatePlugin<ScriptManager>(m_root);
        CreatePlugin<ScriptKernel>(m_root);
        m_manager = CreatePlugin<ScriptManagerLUA>(m_root);
        CreatePlugin<BenchThing>(m_root);
        Scriptable::CloseRegistration();
        m_root->onRegister();
        m_root->onInit();
        m_root->onAllPluginsInit();
        m_thing = FindPlugin<BenchThing>();
        L = m_manager->GetBridge().State();
        lua_register(L, "bare", &Bare);
        m_manager->SetContext(m_thing);
    }

    ~ScriptWorld()
    {
        m_manager->SetContext(nullptr);
        m_root->onPreUninit();
        m_root->onUninit();
        m_root->onAllPluginsUninit();
        m_root->Delete();
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
    }

    // A function running `body` kLoop times (i counts from 1), kept in the registry.
    int Compile(const char* body)
    {
        const std::string text = "local n = ...\nfor i = 1, n do\n" + std::string(body) + "\nend\n";
        if (luaL_loadbuffer(L, text.data(), text.size(), "=bench") != 0)
        {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }

    void Run(int chunk)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        lua_pushinteger(L, kLoop);
        if (lua_pcall(L, 1, 0, 0) != 0)
        {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
    }

    BenchThing* Thing() const { return m_thing; }

private:
    Plugins* m_root = nullptr;
    ScriptManagerLUA* m_manager = nullptr;
    BenchThing* m_thing = nullptr;
    lua_State* L = nullptr;
};

ScriptWorld& World()
{
    // Never destroyed: the process ends right after the report.
    static ScriptWorld* world = new ScriptWorld();
    return *world;
}

void RunLoop(benchmark::State& state, const char* body)
{
    ScriptWorld& world = World();
    const int chunk = world.Compile(body);
    world.Run(chunk); // warm: caches, first allocations
    for (auto _ : state)
        world.Run(chunk);
    state.SetItemsProcessed(state.iterations() * kLoop);
}

void BM_BareCall(benchmark::State& state)
{
    RunLoop(state, "local x = bare()");
}
void BM_BareCallTwoArgs(benchmark::State& state)
{
    RunLoop(state, "local x = bare(i, 2)");
}
void BM_AttributeRead(benchmark::State& state)
{
    RunLoop(state, "local x = this.Health");
}
void BM_AttributeWrite(benchmark::State& state)
{
    RunLoop(state, "this.Health = i");
}
void BM_VectorComponentRead(benchmark::State& state)
{
    RunLoop(state, "local x = this.Pos.x");
}
void BM_VectorComponentWrite(benchmark::State& state)
{
    RunLoop(state, "this.Pos.x = i");
}
void BM_MethodCall(benchmark::State& state)
{
    RunLoop(state, "local x = this.Add(i, 2)");
}

BENCHMARK(BM_BareCall)->Repetitions(5);
BENCHMARK(BM_BareCallTwoArgs)->Repetitions(5);
BENCHMARK(BM_AttributeRead)->Repetitions(5);
BENCHMARK(BM_AttributeWrite)->Repetitions(5);
BENCHMARK(BM_VectorComponentRead)->Repetitions(5);
BENCHMARK(BM_VectorComponentWrite)->Repetitions(5);
BENCHMARK(BM_MethodCall)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {
            {"attribute read (this.Health) / bare call", "BM_AttributeRead", "BM_BareCall", 3.0},
            {"attribute write (this.Health = i) / bare call", "BM_AttributeWrite", "BM_BareCall", 3.0},
            {"vector component read (this.Pos.x) / bare call", "BM_VectorComponentRead", "BM_BareCall", 6.0},
            {"vector component write (this.Pos.x = i) / bare call", "BM_VectorComponentWrite", "BM_BareCall",
             6.0},
            {"method call, two args (this.Add(i, 2)) / bare call", "BM_MethodCall", "BM_BareCallTwoArgs",
             5.0},
        });
}
