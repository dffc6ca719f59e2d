/*
 * Runs the built-in bootstrap text in a bare Lua state and checks that the globals it should
 * define are tables or functions.
 */
#include "engine/script/LuaBootstrap.h"

#include <gtest/gtest.h>
#include <lua5.1/lua.hpp>

#include <string>

namespace Keystone::Test
{

namespace
{

// Returning 0 tells Lua that there are no results, so the bootstrap gets nil wherever it uses one
// as a value.
int Nothing(lua_State*)
{
    return 0;
}

} // namespace

// The built-in bootstrap unpacks, compiles and defines every metatable the bridge pushes with,
// also in a state whose natives do nothing.
TEST(LuaBootstrap, DefinesTheMetatables)
{
    std::string text;
    ASSERT_TRUE(Keystone::LuaBootstrapText(text));
    ASSERT_FALSE(text.empty());

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    for (const char* name :
         {"_log", "_isatt", "_set", "_get", "_call", "_addLocals", "_localsKey", "_setAttribArr",
          "_getAttribArrSize", "_getAttribArr", "_setVector", "_getVector", "_setStruct", "_getStruct",
          "_Struct", "_gcStruct", "_Copy", "_gc"})
    {
        // Lua looks globals up when a line runs, so the natives must be in place before the
        // lua_pcall below.
        lua_register(L, name, &Nothing);
    }
    // The leading = makes Lua use the rest of the name as it stands, so error messages begin with
    // bootstrap and the line.
    ASSERT_EQ(luaL_loadbuffer(L, text.data(), text.size(), "=bootstrap"), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
    for (const char* name :
         {"__KeystoneMetatable", "__ObjectGC", "__KeystoneAttribArrayMetatable", "__KeystoneArrayMetatable",
          "__KeystoneStructMetatable", "__StructDestructor", "__KeystoneVectorMetatable"})
    {
        lua_getglobal(L, name);
        EXPECT_TRUE(lua_istable(L, -1)) << name;
        lua_pop(L, 1);
    }
    for (const char* name : {"__addStructValue", "StructFromTable"})
    {
        lua_getglobal(L, name);
        EXPECT_TRUE(lua_isfunction(L, -1)) << name;
        lua_pop(L, 1);
    }
    lua_close(L);
}

} // namespace Keystone::Test
