// Script access to engine objects against a bare C function in the same Lua state: reading and
// writing a float attribute, reading and writing a vector component, and calling a reflected
// method with two arguments. Each benchmark iteration runs a compiled loop of kLoop accesses and
// the bare call's loop beside it; the ratio is the median over the repetitions of each one's.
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

// Each benchmark times its access loop and the bare call's loop side by side in every
// iteration (MeasurePair), so both sides of its ratio come from the same repetition.
void PairedLoops(benchmark::State& state, const char* body, const char* bareBody)
{
    ScriptWorld& world = World();
    const int chunk = world.Compile(body);
    const int bare = world.Compile(bareBody);
    world.Run(chunk); // warm: caches, first allocations
    world.Run(bare);
    KeystoneBench::MeasurePair(
        state, [&] { world.Run(chunk); }, [&] { world.Run(bare); });
    state.SetItemsProcessed(state.iterations() * kLoop);
}

constexpr const char* kBare = "local x = bare()";
constexpr const char* kBareTwoArgs = "local x = bare(i, 2)";

void BM_AttributeRead(benchmark::State& state)
{
    PairedLoops(state, "local x = this.Health", kBare);
}
void BM_AttributeWrite(benchmark::State& state)
{
    PairedLoops(state, "this.Health = i", kBare);
}
void BM_VectorComponentRead(benchmark::State& state)
{
    PairedLoops(state, "local x = this.Pos.x", kBare);
}
void BM_VectorComponentWrite(benchmark::State& state)
{
    PairedLoops(state, "this.Pos.x = i", kBare);
}
void BM_MethodCall(benchmark::State& state)
{
    PairedLoops(state, "local x = this.Add(i, 2)", kBareTwoArgs);
}

BENCHMARK(BM_AttributeRead)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(BM_AttributeWrite)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(BM_VectorComponentRead)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(BM_VectorComponentWrite)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(BM_MethodCall)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {
             {"attribute read (this.Health) / bare call", "BM_AttributeRead", "ratio", 3.0},
             {"attribute write (this.Health = i) / bare call", "BM_AttributeWrite", "ratio", 3.0},
             {"vector component read (this.Pos.x) / bare call", "BM_VectorComponentRead", "ratio", 6.0},
             {"vector component write (this.Pos.x = i) / bare call", "BM_VectorComponentWrite", "ratio", 6.0},
             {"method call, two args (this.Add(i, 2)) / bare call", "BM_MethodCall", "ratio", 5.0},
         }});
}
