/*
 * Keeps compiled Lua chunks by key in two registry tables, a newer and an older generation, so
 * that a repeated load can skip the compile callback. Load looks in the newer table, then the
 * older, moves what it finds there forward, and compiles otherwise. When the newer one is full,
 * _Rotate drops the older and starts an empty one. Each path leaves one value above the caller's
 * top.
 */
#include "engine/script/LuaChunkCache.h"

#include <lua5.1/lua.hpp>

namespace Keystone
{

namespace
{

// What Load pushes at most above the caller's top, with the compiler's own needs left to it.
constexpr int kStackNeeded = 6;

} // namespace

// A byte limit of 0 sends every non-empty key straight to the compile callback.
LuaChunkCache::LuaChunkCache(std::size_t entries, std::size_t bytes)
    : m_MaxEntries(entries > 0 ? entries : 1), m_MaxBytes(bytes), m_Current(LUA_NOREF), m_Previous(LUA_NOREF)
{
}

// Resets the references without releasing them in Lua, so the tables stay in the registry for as
// long as that state lives.
void LuaChunkCache::Forget()
{
    m_Current = m_Previous = LUA_NOREF;
    m_CurrentCount = m_CurrentBytes = m_PreviousCount = 0;
}

void LuaChunkCache::_Rotate(lua_State* thread, int slot)
{
    // luaL_unref ignores LUA_NOREF, so the first rotation needs no test.
    luaL_unref(thread, LUA_REGISTRYINDEX, m_Previous);
    m_Previous = m_Current;
    m_PreviousCount = m_CurrentCount;
    lua_newtable(thread);
    m_Current = luaL_ref(thread, LUA_REGISTRYINDEX);
    m_CurrentCount = m_CurrentBytes = 0;
    lua_rawgeti(thread, LUA_REGISTRYINDEX, m_Current);
    // The caller's slot must name the new table, because Load stores the entry through it next.
    lua_replace(thread, slot);
}

int LuaChunkCache::Load(lua_State* thread, const char* key, std::size_t size, Compile compile, void* data,
                        bool keepFailure)
{
    if (size > m_MaxBytes || !lua_checkstack(thread, kStackNeeded))
    {
        return compile(thread, data);
    }
    const int top = lua_gettop(thread);
    const int table = top + 1;
    const int name = top + 2;
    const int found = top + 3;
    if (m_Current == LUA_NOREF)
    {
        lua_newtable(thread);
        m_Current = luaL_ref(thread, LUA_REGISTRYINDEX);
    }
    lua_rawgeti(thread, LUA_REGISTRYINDEX, m_Current);
    lua_pushlstring(thread, key, size);
    lua_pushvalue(thread, name);
    lua_rawget(thread, table);
    bool inCurrent = !lua_isnil(thread, found);
    if (!inCurrent && m_Previous != LUA_NOREF)
    {
        // Found in the older generation: taken out of it, to be put in the newer one.
        lua_rawgeti(thread, LUA_REGISTRYINDEX, m_Previous);
        lua_pushvalue(thread, name);
        lua_rawget(thread, -2);
        if (!lua_isnil(thread, -1))
        {
            lua_pushvalue(thread, name);
            lua_pushnil(thread);
            lua_rawset(thread, -4);
            --m_PreviousCount;
        }
        lua_replace(thread, found);
        lua_settop(thread, found);
    }

    int status = 0;
    bool fresh = false;
    if (lua_isfunction(thread, found))
    {
        lua_getfenv(thread, found);
        // A function is reused only while its environment is still this thread's globals table;
        // otherwise it is compiled again.
        fresh = lua_rawequal(thread, -1, LUA_GLOBALSINDEX) != 0;
        lua_pop(thread, 1);
    }
    else if (keepFailure && lua_isboolean(thread, found))
    {
        fresh = true;
        status = LUA_ERRSYNTAX;
    }
    if (!fresh)
    {
        // Drops the stale value so that the callback's single result lands in the `found` slot.
        lua_settop(thread, name);
        status = compile(thread, data);
        if (status != 0 && !(keepFailure && status == LUA_ERRSYNTAX))
        {
            // Not kept: the message in place of the table, the rest gone.
            lua_replace(thread, table);
            lua_settop(thread, table);
            return status;
        }
        if (status != 0)
        {
            // Only false is stored for a syntax error, not its message; the caller gets nil with
            // LUA_ERRSYNTAX.
            lua_pop(thread, 1);
            lua_pushboolean(thread, 0);
        }
    }
    else if (inCurrent)
    {
        lua_replace(thread, table);
        lua_settop(thread, table);
        if (status != 0)
        {
            lua_pushnil(thread);
            lua_replace(thread, table);
        }
        return status;
    }

    // Kept in the newer generation (a new entry, or one back from the older).
    if (!inCurrent)
    {
        // With a limit of 2 entries, a third key moves the first two to the older generation and
        // becomes entry 1 of the new one. A recompiled entry already in the newer table is
        // overwritten and not counted again.
        if (m_CurrentCount >= m_MaxEntries || m_CurrentBytes + size > m_MaxBytes)
        {
            _Rotate(thread, table);
        }
        ++m_CurrentCount;
        m_CurrentBytes += size;
    }
    lua_pushvalue(thread, name);
    lua_pushvalue(thread, found);
    lua_rawset(thread, table);
    if (status != 0)
    {
        lua_pushnil(thread);
        lua_replace(thread, found);
    }
    lua_replace(thread, table);
    lua_settop(thread, table);
    return status;
}

} // namespace Keystone
