// Lua is built as C++: a Lua error unwinds the C++ frames between the raise and the protected
// call, and every lock taken through a guard on the way must be free again afterwards.
#include "engine/kernel/Lock.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.hpp>

namespace Keystone::Test
{
namespace
{

struct Locks
{
    ICriticalSection section;
    RecursiveSpinLock childLock;
    SpinLock spin;
};

// A native that takes every kind of guard (the critical section twice, once released early and
// taken again) and raises a Lua error while they are held.
int RaiseWhileHeld(lua_State* L)
{
    Locks& locks = *static_cast<Locks*>(lua_touserdata(L, lua_upvalueindex(1)));
    ScopedLock outer(locks.section);
    ScopedLock inner(locks.section);
    inner.Unlock();
    inner.Lock();
    ScopedRecursiveSpinLock child(locks.childLock);
    ScopedSpinLock spin(locks.spin);
    return luaL_error(L, "raised with %d locks held", locks.section.GetLockCount());
}

class LockGuardLuaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_L = luaL_newstate();
        luaL_openlibs(m_L);
        lua_pushlightuserdata(m_L, &m_Locks);
        lua_pushcclosure(m_L, &RaiseWhileHeld, 1);
        lua_setglobal(m_L, "raise");
    }
    void TearDown() override { lua_close(m_L); }

    void ExpectAllFree()
    {
        EXPECT_FALSE(m_Locks.section.IsLocked());
        EXPECT_EQ(m_Locks.section.GetLockCount(), 0);
        EXPECT_FALSE(m_Locks.childLock.IsLocked());
        EXPECT_EQ(m_Locks.childLock.GetCount(), 0u);
        EXPECT_FALSE(m_Locks.spin.IsLocked());
    }

    lua_State* m_L = nullptr;
    Locks m_Locks;
};

TEST_F(LockGuardLuaTest, AnErrorCaughtByTheHostLeavesTheLocksFree)
{
    lua_getglobal(m_L, "raise");
    ASSERT_NE(lua_pcall(m_L, 0, 0, 0), 0);
    EXPECT_STREQ(lua_tostring(m_L, -1), "raised with 2 locks held");
    ExpectAllFree();
}

TEST_F(LockGuardLuaTest, AnErrorCaughtByTheScriptLeavesTheLocksFreeForItsNextCall)
{
    const char* chunk = "local ok1 = pcall(raise)\n"
                        "local ok2, message = pcall(raise)\n"
                        "return ok1, ok2, message";
    ASSERT_EQ(luaL_loadstring(m_L, chunk), 0);
    ASSERT_EQ(lua_pcall(m_L, 0, 3, 0), 0) << lua_tostring(m_L, -1);
    EXPECT_FALSE(lua_toboolean(m_L, -3));
    EXPECT_FALSE(lua_toboolean(m_L, -2));
    // The second call found the locks free: the same two levels, not four.
    EXPECT_STREQ(lua_tostring(m_L, -1), "raised with 2 locks held");
    ExpectAllFree();
}

} // namespace
} // namespace Keystone::Test
