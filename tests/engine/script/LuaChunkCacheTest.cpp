/*
 * Checks that a cache of compiled Lua texts compiles a text once, runs it as often as asked and
 * stays within its bound. The first fixture works on a bare Lua state and hands the cache a
 * compiler that counts its calls, which tells a cached function from a fresh one. The later tests
 * go through the script manager, where caching must not show: context, globals, error reports and
 * sleeping runs have to come out as if each text were compiled anew.
 */
#include "engine/script/LuaChunkCache.h"

#include <gtest/gtest.h>
#include <lua5.1/lua.hpp>

#include <string>

#include "ScriptTestSupport.h"

namespace Keystone::Test
{

namespace
{

// A compiler that counts its compiles of one text.
struct CountedText
{
    std::string text;
    int compiles = 0;
};

// The text serves as its own chunk name. luaL_loadbuffer leaves either the function or the error
// message on the stack, so one value is pushed in both cases.
int CompileCounted(lua_State* thread, void* data)
{
    auto* source = static_cast<CountedText*>(data);
    ++source->compiles;
    return luaL_loadbuffer(thread, source->text.data(), source->text.size(), source->text.c_str());
}

// A bare state with the base library, closed at the end of the test.
class ChunkCacheState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
    }
    void TearDown() override
    {
        // The cache is a member and is destroyed only after TearDown, so it has to forget what it
        // holds while the state is still open.
        cache.Forget();
        lua_close(L);
    }

    // Loads the text through the cache and runs it; answers the load's status.
    int LoadAndRun(lua_State* thread, CountedText& source, bool keepFailure = false)
    {
        const int top = lua_gettop(thread);
        const int status =
            cache.Load(thread, source.text.data(), source.text.size(), &CompileCounted, &source, keepFailure);
        // A load pushes exactly one value whatever its status: the function, the error message, or
        // nil for a kept failure.
        EXPECT_EQ(lua_gettop(thread), top + 1) << source.text;
        if (status == 0)
        {
            // The streamed text is evaluated only if the check fails, and then pcall has left the
            // error message on top.
            EXPECT_EQ(lua_pcall(thread, 0, 0, 0), 0) << lua_tostring(thread, -1);
        }
        lua_settop(thread, top);
        return status;
    }

    double Global(const char* name)
    {
        lua_getglobal(L, name);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    lua_State* L = nullptr;
    // Small limits, so that a handful of texts reaches the bound and the 2000-character text below
    // is too long to keep.
    LuaChunkCache cache{4, 1024};
};

} // namespace

TEST_F(ChunkCacheState, ATextIsCompiledOnceAndRunsEachTime)
{
    CountedText add{"n = (n or 0) + 1"};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(LoadAndRun(L, add), 0);
    }
    EXPECT_EQ(add.compiles, 1);
    EXPECT_EQ(Global("n"), 3);
    EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(ChunkCacheState, FailuresAreCompiledAgainUnlessKept)
{
    CountedText broken{"x = = 1"};
    for (int i = 0; i < 2; ++i)
    {
        const int top = lua_gettop(L);
        EXPECT_EQ(cache.Load(L, broken.text.data(), broken.text.size(), &CompileCounted, &broken),
                  LUA_ERRSYNTAX);
        ASSERT_EQ(lua_gettop(L), top + 1);
        EXPECT_NE(std::string(lua_tostring(L, -1)).find("unexpected symbol near '='"), std::string::npos);
        lua_settop(L, top);
    }
    EXPECT_EQ(broken.compiles, 2);
    EXPECT_EQ(cache.Size(), 0u);

    // Kept: compiled once, and later loads answer the same status with nil for the message.
    CountedText kept{"y = = 2"};
    EXPECT_EQ(LoadAndRun(L, kept, true), LUA_ERRSYNTAX);
    const int top = lua_gettop(L);
    EXPECT_EQ(cache.Load(L, kept.text.data(), kept.text.size(), &CompileCounted, &kept, true), LUA_ERRSYNTAX);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, top);
    EXPECT_EQ(kept.compiles, 1);
}

TEST_F(ChunkCacheState, TheBoundHoldsAndTextsInUseStay)
{
    CountedText hot{"hot = (hot or 0) + 1"};
    // Each pass loads one new text and then the hot one, so 200 one-off texts go through a cache
    // made for a few while the hot text stays in use.
    for (int i = 0; i < 200; ++i)
    {
        CountedText once{"last = " + std::to_string(i)};
        EXPECT_EQ(LoadAndRun(L, once), 0);
        EXPECT_EQ(LoadAndRun(L, hot), 0);
        EXPECT_LE(cache.Size(), cache.Capacity());
    }
    EXPECT_EQ(Global("last"), 199);
    EXPECT_EQ(Global("hot"), 200);
    // Found in the older generation each time it was about to age out, it came back.
    EXPECT_EQ(hot.compiles, 1);

    // A text longer than a generation's bytes is never kept.
    CountedText large{"big = '" + std::string(2000, 'x') + "'"};
    EXPECT_EQ(LoadAndRun(L, large), 0);
    EXPECT_EQ(LoadAndRun(L, large), 0);
    EXPECT_EQ(large.compiles, 2);
    EXPECT_LE(cache.Size(), cache.Capacity());
}

TEST_F(ChunkCacheState, AFunctionWhoseEnvironmentChangedIsCompiledAgain)
{
    // The second run starts in the globals again, as a fresh compile would.
    CountedText moves{"count = (count or 0) + 1; setfenv(1, {})"};
    // If the changed function were reused, count would start from nil in the empty table and the
    // lookup of setfenv there would give nil, so the run would fail. Compiled again, it finds
    // count = 1 in the globals and makes it 2.
    EXPECT_EQ(LoadAndRun(L, moves), 0);
    EXPECT_EQ(LoadAndRun(L, moves), 0);
    EXPECT_EQ(Global("count"), 2);
    EXPECT_EQ(moves.compiles, 2);
}

TEST_F(ChunkCacheState, ThreadsShareTheCompiledFunctions)
{
    lua_State* co = lua_newthread(L);
    // luaL_ref takes the thread off the stack and anchors it in the registry, so the collector
    // can't free it while co is in use.
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    CountedText add{"m = (m or 0) + 1"};
    EXPECT_EQ(LoadAndRun(co, add), 0);
    EXPECT_EQ(LoadAndRun(L, add), 0);
    EXPECT_EQ(add.compiles, 1);
    EXPECT_EQ(Global("m"), 2);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// Through the manager: the texts scripts run, evaluate and fail to compile.
using ManagerChunkCacheTest = ScriptFixture;

TEST_F(ManagerChunkCacheTest, RepeatedRunsSeeTheirContextAndTheCurrentGlobals)
{
    thing->count = 3;
    other->count = 5;
    Do("function Hook() return 1 end");
    const char* text = "seen = this.Count + Hook()";
    // The first run gives 3 + 1 = 4. The second has the same text but another context and a new
    // Hook, 5 + 10 = 15, so both must be looked up when the function runs.
    manager->Run(text, thing, false, 0.0f);
    EXPECT_EQ(Number("seen"), 4);
    Do("function Hook() return 10 end");
    manager->Run(text, other, false, 0.0f);
    EXPECT_EQ(Number("seen"), 15);
    EXPECT_EQ(Number("Hook()"), 10);
    Do("function Hook() return 20 end");
    EXPECT_EQ(Number("Hook()"), 20);

    // The statement form of an evaluation, twice.
    for (int i = 0; i < 2; ++i)
    {
        Do("done = nil");
        EXPECT_EQ(Number("7; done = true"), 7);
        EXPECT_TRUE(Truth("done"));
    }
}

TEST_F(ManagerChunkCacheTest, ErrorsAreReportedEachTimeWithTheTextAsChunkName)
{
    log->Clear();
    for (int i = 0; i < 3; ++i)
    {
        // The middle pass is yieldable, so the same failed compile is reported on both ways of
        // running.
        manager->Run("ranBad = true; x = = 1", nullptr, i == 1, 0.0f);
        manager->Run("error('boom')", nullptr, false, 0.0f);
        manager->Eval("1 +", nullptr);
    }
    EXPECT_EQ(log->Count("unexpected symbol near '='"), 3);
    EXPECT_EQ(log->Count("[string \"error('boom')\"]:1: boom"), 3);
    EXPECT_EQ(log->Count("[string \"temp_result = 1 +\"]:1: unexpected symbol near '<eof>'"), 3);
    // Three errors in three passes make nine lines, so a repeated failure is neither swallowed nor
    // reported twice.
    EXPECT_EQ(log->Lines().size(), 9u);
    EXPECT_TRUE(IsNil("ranBad"));
    EXPECT_EQ(manager->GetRunDepth(), 0);
}

TEST_F(ManagerChunkCacheTest, SleepingRunsOfOneTextShareItsFunction)
{
    const char* text = "c = (c or 0) + 1; Sleep(1); c = c + 10";
    manager->Run(text, nullptr, true, 0.0f);
    manager->Run(text, nullptr, true, 0.0f);
    // Both runs have added 1 and stopped in Sleep. Each keeps its own place in the code, so the
    // update lets both add 10: 2 + 20 = 22.
    EXPECT_EQ(Number("c"), 2);
    EXPECT_EQ(manager->GetDelayedCount(), 2u);
    manager->UpdateScripts(1.5f);
    EXPECT_EQ(Number("c"), 22);
    EXPECT_EQ(manager->GetDelayedCount(), 0u);
}

TEST_F(ManagerChunkCacheTest, TextsBuiltAtEachCallStayWithinTheBound)
{
    const LuaChunkCache& texts = manager->GetTextCache();
    for (std::size_t i = 0; i < 3 * texts.Capacity(); ++i)
    {
        manager->Run(("built = " + std::to_string(i)).c_str(), nullptr, false, 0.0f);
    }
    EXPECT_LE(texts.Size(), texts.Capacity());
    EXPECT_EQ(Number("built"), double(3 * texts.Capacity() - 1));
}

} // namespace Keystone::Test
