#include "engine/script/LuaBridge.h"

#include <lua5.1/lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"
#include "engine/resources/FileSystem.h"
#include "engine/script/LuaBootstrap.h"
#include "engine/script/ScriptManagerLUA.h"

namespace Keystone
{

namespace
{

// Most arguments a script function call passes on; further Lua arguments are dropped.
constexpr int kMaxCallArguments = 128;

// Full userdata blocks. Scripts cannot make userdata with these contents, so a tag check is
// enough to tell ours from anything a script passes in.
constexpr uint32_t kObjectHolderTag = 0x4B534F42; // "KSOB"
constexpr uint32_t kStructHolderTag = 0x4B535354; // "KSST"
constexpr uint32_t kDeadTag = 0;

struct ObjectHolder
{
    uint32_t tag;
    Scriptable* object;
    float* view;
};

struct StructHolder
{
    uint32_t tag;
    StructValue table;
};

// Registry keys of the metatables the bootstrap defines (kept there so that a script that
// replaces the globals of the same names cannot break the pushes).
const char* const kMetatableNames[] = {"__KeystoneMetatable",       "__ObjectGC",
                                       "__KeystoneVectorMetatable", "__KeystoneStructMetatable",
                                       "__StructDestructor",        "__KeystoneAttribArrayMetatable",
                                       "__KeystoneArrayMetatable"};

std::string RegistryKey(const char* name)
{
    return std::string("Keystone.") + name;
}

void RawSetField(lua_State* L, int table, const char* key)
{
    // Value on top of the stack; table is an absolute index.
    lua_pushstring(L, key);
    lua_insert(L, -2);
    lua_rawset(L, table);
}

void RawGetField(lua_State* L, int table, const char* key)
{
    lua_pushstring(L, key);
    lua_rawget(L, table);
}

int AbsIndex(lua_State* L, int index)
{
    return (index > 0 || index <= LUA_REGISTRYINDEX) ? index : lua_gettop(L) + index + 1;
}

// A Lua number as a 32-bit integer: nearest, halves to even (what the engine's own conversions
// do); values above 2^31 up to 2^32 keep their bits, so unsigned ids pass unchanged.
int32_t NumberToInt(lua_Number n)
{
    if (!(n == n))
    {
        return 0;
    }
    const double r = std::nearbyint(n);
    if (r >= 2147483648.0)
    {
        return r < 4294967296.0 ? static_cast<int32_t>(static_cast<uint32_t>(r)) : INT32_MAX;
    }
    if (r < -2147483648.0)
    {
        return INT32_MIN;
    }
    return static_cast<int32_t>(r);
}

// An array index from Lua: a number with a whole value, else -1.
int64_t IndexArgument(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TNUMBER)
    {
        return -1;
    }
    const lua_Number n = lua_tonumber(L, index);
    if (!(n >= 0.0) || n >= 4294967296.0 || std::floor(n) != n)
    {
        return -1;
    }
    return static_cast<int64_t>(n);
}

Quaternion QuatAt(const float* p)
{
    return Quaternion{p[0], p[1], p[2], p[3]};
}

} // namespace

// The natives, registered as closures with the bridge as their first upvalue.
struct LuaNatives
{
    static LuaBridge& Bridge(lua_State* L)
    {
        return *static_cast<LuaBridge*>(lua_touserdata(L, lua_upvalueindex(1)));
    }

    // The object a native is addressed to: a light userdata that Lua holds a reference on.
    static Scriptable* ObjectArgument(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        {
            return nullptr;
        }
        void* p = lua_touserdata(L, index);
        if (!Bridge(L).IsKnownObject(p))
        {
            return nullptr;
        }
        return static_cast<Scriptable*>(p);
    }

    static StructHolder* StructArgument(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(StructHolder))
        {
            return nullptr;
        }
        auto* holder = static_cast<StructHolder*>(lua_touserdata(L, index));
        return holder->tag == kStructHolderTag ? holder : nullptr;
    }

    // The object (argument 2) and member name (argument 3) that a native is addressed to.
    static bool MemberArguments(lua_State* L, Scriptable*& object, const char*& name)
    {
        object = ObjectArgument(L, 2);
        if (object == nullptr || lua_type(L, 3) != LUA_TSTRING)
        {
            return false;
        }
        name = lua_tostring(L, 3);
        return true;
    }

    static int _log(lua_State*) { return 0; }

    // 1 attribute, 0 function, -1 unknown, -2 ordinary global, -3 attribute of the context,
    // -4 function of the context.
    static int _isatt(lua_State* L)
    {
        LuaBridge& bridge = Bridge(L);
        Scriptable* object = ObjectArgument(L, 2);
        if (object == nullptr || lua_isnoneornil(L, 3))
        {
            return 0;
        }
        const bool isGlobals = lua_type(L, 1) == LUA_TNUMBER &&
                               lua_tointeger(L, 1) == bridge.KernelClassIndex() &&
                               bridge.KernelClassIndex() >= 0;
        if (lua_type(L, 3) == LUA_TSTRING)
        {
            const char* name = lua_tostring(L, 3);
            if (isGlobals)
            {
                Scriptable* context = bridge.m_Owner.GetContext();
                if (context != nullptr && context != bridge.m_Kernel)
                {
                    if (Scriptable::FindAttribute(context, name) != nullptr)
                    {
                        lua_pushinteger(L, -3);
                        return 1;
                    }
                    if (Scriptable::FindFunction(context, name) != nullptr)
                    {
                        lua_pushinteger(L, -4);
                        return 1;
                    }
                    if (context->HasDynamicAttributes() &&
                        context->FindDynamicAttribute(name).type != VT_VOID)
                    {
                        lua_pushinteger(L, -3);
                        return 1;
                    }
                }
                else if (context != nullptr && std::strcmp(name, "this") == 0)
                {
                    lua_pushinteger(L, 1);
                    return 1;
                }
            }
            if (Scriptable::FindAttribute(object, name) != nullptr)
            {
                lua_pushinteger(L, 1);
                return 1;
            }
            if (Scriptable::FindFunction(object, name) != nullptr)
            {
                lua_pushinteger(L, 0);
                return 1;
            }
            if (object->HasDynamicAttributes() && object->FindDynamicAttribute(name).type != VT_VOID)
            {
                lua_pushinteger(L, 1);
                return 1;
            }
        }
        lua_pushinteger(L, isGlobals ? -2 : -1);
        return 1;
    }

    // Pushes element `index` of a static attribute by its type; the index is checked.
    static int PushElement(lua_State* L, Scriptable* object, const Scriptable::Attribute& attribute,
                           uint32_t index)
    {
        LuaBridge& bridge = Bridge(L);
        if (index >= attribute.count)
        {
            return 0;
        }
        void* address = attribute.ElementAddress(object, index);
        switch (attribute.type)
        {
            case VT_INT:
            case VT_ENUM:
            {
                int32_t v;
                std::memcpy(&v, address, sizeof v);
                lua_pushnumber(L, static_cast<lua_Number>(v));
                return 1;
            }
            case VT_BOOL:
                lua_pushboolean(L, *static_cast<const uint8_t*>(address) != 0);
                return 1;
            case VT_FLOAT:
            {
                float v;
                std::memcpy(&v, address, sizeof v);
                lua_pushnumber(L, static_cast<lua_Number>(v));
                return 1;
            }
            case VT_STRING:
            {
                const String* text = static_cast<const String*>(address);
                lua_pushlstring(L, text->c_str(), text->Length());
                return 1;
            }
            case VT_OBJECT:
            {
                Scriptable* target = attribute.readObject ? attribute.readObject(address)
                                                          : *static_cast<Scriptable* const*>(address);
                bridge.PushObject(L, target);
                return 1;
            }
            case VT_VECTOR2:
            case VT_VECTOR3:
            case VT_VECTOR4:
            case VT_QUATERNION:
                bridge.PushLiveVector(L, GetVectorComponentCount(attribute.type),
                                      static_cast<float*>(address), attribute.type, object);
                return 1;
            case VT_STRUCT:
                bridge.PushStruct(L, *static_cast<const StructValue*>(address), object);
                return 1;
            default:
                lua_pushnil(L);
                return 1;
        }
    }

    static int _get(lua_State* L)
    {
        LuaBridge& bridge = Bridge(L);
        Scriptable* object = nullptr;
        const char* name = nullptr;
        if (!MemberArguments(L, object, name))
        {
            return 0;
        }
        if (const Scriptable::Attribute* attribute = Scriptable::FindAttribute(object, name))
        {
            if (attribute->count == 1)
            {
                return PushElement(L, object, *attribute, 0);
            }
            if (attribute->count > 1)
            {
                bridge.PushAttribArray(L, object, attribute->serial, attribute->type);
                return 1;
            }
            return 0;
        }
        if (object->HasDynamicAttributes())
        {
            const Scriptable::Attribute& dynamic = object->FindDynamicAttribute(name);
            if (dynamic.type != VT_VOID)
            {
                if (dynamic.count > 1)
                {
                    bridge.PushAttribArray(L, object, dynamic.serial, dynamic.type);
                }
                else
                {
                    bridge.PushValue(L, object->GetDynamicValue(dynamic.serial, 0));
                }
                return 1;
            }
        }
        return 0;
    }

    static int _set(lua_State* L)
    {
        LuaBridge& bridge = Bridge(L);
        Scriptable* object = nullptr;
        const char* name = nullptr;
        if (!MemberArguments(L, object, name))
        {
            return 0;
        }
        if (const Scriptable::Attribute* attribute = Scriptable::FindAttribute(object, name))
        {
            if (attribute->count >= 1)
            {
                attribute->Write(bridge.ReadValue(L, 4, attribute->type), object, 0);
            }
            return 0;
        }
        if (object->HasDynamicAttributes())
        {
            const Scriptable::Attribute& dynamic = object->FindDynamicAttribute(name);
            if (dynamic.type != VT_VOID)
            {
                object->SetDynamicValue(dynamic.serial, bridge.ReadValue(L, 4, dynamic.type), 0);
            }
        }
        return 0;
    }

    static int _call(lua_State* L)
    {
        LuaBridge& bridge = Bridge(L);
        Scriptable* object = nullptr;
        const char* name = nullptr;
        if (!MemberArguments(L, object, name))
        {
            return 0;
        }
        const Scriptable::Function* function = Scriptable::FindFunction(object, name);
        if (function == nullptr || function->thunk == nullptr)
        {
            return 0;
        }
        // More arguments than the array holds are cut to its size.
        const int given = std::min(lua_gettop(L) - 3, kMaxCallArguments);
        std::vector<SValue> args(static_cast<size_t>(std::max(given, 0)));
        for (int i = 0; i < given; ++i)
        {
            const ValueType hint = static_cast<uint32_t>(i) < function->argumentCount &&
                                           i < static_cast<int>(Scriptable::kMaxFunctionArguments)
                                       ? function->argumentTypes[i]
                                       : VT_VOID;
            args[static_cast<size_t>(i)] = bridge.ReadValue(L, 4 + i, hint);
        }

        const int top = lua_gettop(L);
        SValue result;
        {
            // The thread that makes this call, so that Sleep suspends this one and no other.
            bridge.m_CallThreads.push_back(L);
            struct Pop
            {
                std::vector<lua_State*>& threads;
                ~Pop() { threads.pop_back(); }
            } pop{bridge.m_CallThreads};
            const SValue& out = function->Call(object, result, static_cast<uint32_t>(given), args.data());
            if (&out != &result)
            {
                result = out;
            }
        }

        // -1 is the suspension signal, but only when this thread really did suspend; a function
        // that answers -1 otherwise gives the number -1.
        if (result.GetType() == VT_INT && result.AsInt() == -1 && lua_status(L) == LUA_YIELD)
        {
            lua_pushnumber(L, -1);
            return -1;
        }
        if (result.GetType() == VT_NONE)
        {
            // No result, unless ReturnArray has pushed its table on this thread.
            return lua_gettop(L) > top ? 1 : 0;
        }
        bridge.PushValue(L, result);
        return 1;
    }

    static int _addLocals(lua_State* L)
    {
        Scriptable* object = ObjectArgument(L, 2);
        if (object != nullptr)
        {
            Bridge(L).m_Owner.AddLocalsOwner(object);
        }
        return 0;
    }

    static int _localsKey(lua_State* L)
    {
        if (ObjectArgument(L, 1) == nullptr)
        {
            return 0;
        }
        const std::string key = LuaBridge::LocalsKey(lua_touserdata(L, 1));
        lua_pushlstring(L, key.data(), key.size());
        return 1;
    }

    // The static attribute with that serial number, only when it is the object's own attribute
    // of that name (an id of another class must not address this object's memory).
    static const Scriptable::Attribute* OwnAttribute(Scriptable* object, lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TNUMBER)
        {
            return nullptr;
        }
        const lua_Number n = lua_tonumber(L, index);
        if (!(n >= 0.0) || n >= 4294967296.0)
        {
            return nullptr;
        }
        const Scriptable::Attribute* attribute = Scriptable::FindAttributeById(static_cast<uint32_t>(n));
        if (attribute == nullptr || Scriptable::FindAttribute(object, attribute->name.c_str()) != attribute)
        {
            return nullptr;
        }
        return attribute;
    }

    static bool SerialArgument(lua_State* L, int index, uint32_t& serial)
    {
        if (lua_type(L, index) != LUA_TNUMBER)
        {
            return false;
        }
        const lua_Number n = lua_tonumber(L, index);
        if (!(n >= 0.0) || n >= 4294967296.0)
        {
            return false;
        }
        serial = static_cast<uint32_t>(n);
        return true;
    }

    // An element of an attribute array: the object (argument 2), the attribute's serial number
    // (3), the element index (4), and the static and dynamic attribute of that number when the
    // index lies within its count.
    struct ElementArguments
    {
        Scriptable* object = nullptr;
        uint32_t serial = 0;
        uint32_t index = 0;
        const Scriptable::Attribute* declared = nullptr;
        const Scriptable::Attribute* dynamic = nullptr;
    };

    static bool ElementOf(lua_State* L, ElementArguments& e)
    {
        e.object = ObjectArgument(L, 2);
        if (e.object == nullptr || !SerialArgument(L, 3, e.serial))
        {
            return false;
        }
        const int64_t index = IndexArgument(L, 4);
        if (index < 0)
        {
            return false;
        }
        e.index = static_cast<uint32_t>(index);
        const Scriptable::Attribute* declared = OwnAttribute(e.object, L, 3);
        if (declared != nullptr && index < declared->count)
        {
            e.declared = declared;
        }
        if (declared == nullptr && e.object->HasDynamicAttributes())
        {
            const Scriptable::Attribute& dynamic = e.object->GetDynamicAttribute(e.serial);
            if (dynamic.type != VT_VOID && index < dynamic.count)
            {
                e.dynamic = &dynamic;
            }
        }
        return true;
    }

    static int _getAttribArr(lua_State* L)
    {
        ElementArguments e;
        if (!ElementOf(L, e))
        {
            return 0;
        }
        if (e.declared != nullptr)
        {
            return PushElement(L, e.object, *e.declared, e.index);
        }
        if (e.dynamic != nullptr)
        {
            SValue value = e.object->GetDynamicValue(e.serial, e.index);
            if (!value.IsVoid())
            {
                Bridge(L).PushValue(L, value);
                return 1;
            }
        }
        return 0;
    }

    static int _setAttribArr(lua_State* L)
    {
        LuaBridge& bridge = Bridge(L);
        ElementArguments e;
        if (!ElementOf(L, e))
        {
            return 0;
        }
        if (e.declared != nullptr)
        {
            e.declared->Write(bridge.ReadValue(L, 5, e.declared->type), e.object, e.index);
        }
        if (e.dynamic != nullptr)
        {
            e.object->SetDynamicValue(e.serial, bridge.ReadValue(L, 5, e.dynamic->type), e.index);
        }
        return 0;
    }

    static int _getAttribArrSize(lua_State* L)
    {
        Scriptable* object = ObjectArgument(L, 2);
        if (object == nullptr)
        {
            return 0;
        }
        if (const Scriptable::Attribute* attribute = OwnAttribute(object, L, 3))
        {
            lua_pushnumber(L, attribute->count);
            return 1;
        }
        return 0;
    }

    // The component a key names on a vector of `size`: x, y, z, w by the first character, only
    // below the size; -1 for anything else.
    static int ComponentOf(lua_State* L, int index, int size)
    {
        size_t length = 0;
        const char* key = lua_tolstring(L, index, &length);
        if (key == nullptr || length == 0)
        {
            return -1;
        }
        int component = -1;
        switch (key[0])
        {
            case 'x':
                component = 0;
                break;
            case 'y':
                component = 1;
                break;
            case 'z':
                component = 2;
                break;
            case 'w':
                component = 3;
                break;
            default:
                return -1;
        }
        return component < size ? component : -1;
    }

    // The live view a native is addressed to, with its size cut to what was registered.
    static float* ViewArgument(lua_State* L, int sizeIndex, int addressIndex, int& size)
    {
        if (lua_type(L, addressIndex) != LUA_TLIGHTUSERDATA || lua_type(L, sizeIndex) != LUA_TNUMBER)
        {
            return nullptr;
        }
        void* address = lua_touserdata(L, addressIndex);
        const int registered = Bridge(L).ViewSize(address);
        const lua_Number asked = lua_tonumber(L, sizeIndex);
        if (registered == 0 || !(asked >= 2.0))
        {
            return nullptr;
        }
        size = std::min(registered, static_cast<int>(std::min<lua_Number>(asked, 4.0)));
        return static_cast<float*>(address);
    }

    static int _getVector(lua_State* L)
    {
        LuaBridge& bridge = Bridge(L);
        int size = 0;
        float* v = ViewArgument(L, 1, 2, size);
        if (v == nullptr)
        {
            return 0;
        }
        const int keyType = lua_type(L, 3);
        if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)
        {
            bridge.PushVector(L, size, v, size == 2 ? VT_VECTOR2 : size == 3 ? VT_VECTOR3 : VT_VECTOR4);
            return 1;
        }
        if (size == 4 && keyType == LUA_TSTRING)
        {
            const char* key = lua_tostring(L, 3);
            if (strcasecmp(key, "yaw") == 0 || strcasecmp(key, "pitch") == 0 || strcasecmp(key, "roll") == 0)
            {
                float yaw = 0, pitch = 0, roll = 0;
                QuaternionToEuler(QuatAt(v), &yaw, &pitch, &roll);
                lua_pushnumber(L, strcasecmp(key, "yaw") == 0     ? yaw
                                  : strcasecmp(key, "pitch") == 0 ? pitch
                                                                  : roll);
                return 1;
            }
            // The axes are rows of the rotation matrix: forward z (2), up y (1), right x (0).
            const int row = strcasecmp(key, "fw") == 0   ? 2
                            : strcasecmp(key, "up") == 0 ? 1
                            : strcasecmp(key, "rt") == 0 ? 0
                                                         : -1;
            if (row >= 0)
            {
                const Matrix3 m = QuaternionToMatrix3(QuatAt(v));
                const float axis[3] = {m[row][0], m[row][1], m[row][2]};
                bridge.PushVector(L, 3, axis, VT_VECTOR3);
                return 1;
            }
        }
        const int component = ComponentOf(L, 3, size);
        if (component < 0)
        {
            return 0;
        }
        lua_pushnumber(L, v[component]);
        return 1;
    }

    static int _setVector(lua_State* L)
    {
        int size = 0;
        float* v = ViewArgument(L, 1, 2, size);
        if (v == nullptr)
        {
            return 0;
        }
        const int keyType = lua_type(L, 3);
        if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)
        {
            for (int i = 0; i < size && lua_type(L, 4 + i) == LUA_TNUMBER; ++i)
            {
                v[i] = static_cast<float>(lua_tonumber(L, 4 + i));
            }
            return 0;
        }
        if (size == 4 && keyType == LUA_TSTRING)
        {
            const char* key = lua_tostring(L, 3);
            const bool isYaw = strcasecmp(key, "yaw") == 0;
            const bool isPitch = strcasecmp(key, "pitch") == 0;
            const bool isRoll = strcasecmp(key, "roll") == 0;
            if (isYaw || isPitch || isRoll)
            {
                float yaw = 0, pitch = 0, roll = 0;
                QuaternionToEuler(QuatAt(v), &yaw, &pitch, &roll);
                const float value = static_cast<float>(lua_tonumber(L, 4));
                (isYaw ? yaw : isPitch ? pitch : roll) = value;
                const Quaternion q = QuaternionFromEulerDegrees(yaw, pitch, roll);
                v[0] = q.x;
                v[1] = q.y;
                v[2] = q.z;
                v[3] = q.w;
                return 0;
            }
        }
        const int component = ComponentOf(L, 3, size);
        if (component >= 0)
        {
            v[component] = static_cast<float>(lua_tonumber(L, 4));
        }
        return 0;
    }

    static int _Struct(lua_State* L)
    {
        Bridge(L).PushStruct(L, StructValue(), nullptr);
        return 1;
    }

    static int _getStruct(lua_State* L)
    {
        StructHolder* holder = StructArgument(L, 1);
        if (holder == nullptr || lua_isnoneornil(L, 2))
        {
            return 0;
        }
        const char* key = lua_tostring(L, 2);
        if (key == nullptr)
        {
            return 0;
        }
        const SValue* member = holder->table.Get(key);
        if (member == nullptr)
        {
            return 0;
        }
        Bridge(L).PushValue(L, *member);
        return 1;
    }

    static int _setStruct(lua_State* L)
    {
        StructHolder* holder = StructArgument(L, 1);
        if (holder == nullptr || lua_isnoneornil(L, 2))
        {
            return 0;
        }
        const char* key = lua_tostring(L, 2);
        if (key == nullptr)
        {
            return 0;
        }
        holder->table.Set(key, Bridge(L).ReadValue(L, 3));
        return 0;
    }

    static int _gcStruct(lua_State* L)
    {
        if (StructHolder* holder = StructArgument(L, 1))
        {
            holder->tag = kDeadTag;
            holder->table.~StructValue();
        }
        return 0;
    }

    static int _Copy(lua_State* L)
    {
        // Only engine values get a fresh form; numbers, texts and plain tables come back as they
        // are (a number never passes through a 32-bit float here).
        if (lua_type(L, 1) == LUA_TTABLE)
        {
            lua_pushstring(L, "__type_hint");
            lua_rawget(L, 1);
            const bool engineValue = lua_type(L, -1) == LUA_TNUMBER;
            lua_pop(L, 1);
            if (engineValue)
            {
                LuaBridge& bridge = Bridge(L);
                SValue value = bridge.ReadValue(L, 1);
                if (value.GetType() != VT_VOID && value.GetType() != VT_NONE)
                {
                    bridge.PushValue(L, value);
                    return 1;
                }
            }
        }
        lua_settop(L, 1);
        return 1;
    }

    static int _gc(lua_State* L)
    {
        if (lua_type(L, 1) != LUA_TUSERDATA || lua_objlen(L, 1) != sizeof(ObjectHolder))
        {
            return 0;
        }
        auto* holder = static_cast<ObjectHolder*>(lua_touserdata(L, 1));
        if (holder->tag != kObjectHolderTag)
        {
            return 0;
        }
        holder->tag = kDeadTag;
        Bridge(L).DropObjectRef(holder->object, holder->view);
        holder->object = nullptr;
        return 0;
    }

    static int dofile(lua_State* L)
    {
        const char* path = lua_tostring(L, 1);
        std::string text;
        if (path == nullptr || !LuaBridge::ReadDataFile(path, text) || text.empty())
        {
            return 0;
        }
        const int base = lua_gettop(L);
        int status = luaL_loadbuffer(L, text.data(), text.size(), path);
        if (status == 0)
        {
            status = lua_pcall(L, 0, 1, 0);
        }
        if (status != 0)
        {
            Bridge(L).ReportErrors(L, status, false, base);
            return 0;
        }
        return 1;
    }

    static int loadfile(lua_State* L)
    {
        const char* path = lua_tostring(L, 1);
        std::string text;
        if (path == nullptr || !LuaBridge::ReadDataFile(path, text) || text.empty())
        {
            return 0;
        }
        lua_pushlstring(L, text.data(), text.size());
        return 1;
    }
};

namespace
{

// The bridge of a state, for the panic handler (which gets no upvalues).
LuaBridge* BridgeOfState(lua_State* L)
{
    lua_pushstring(L, "Keystone.Bridge");
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* bridge = static_cast<LuaBridge*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return bridge;
}

int Panic(lua_State* L)
{
    if (LuaBridge* bridge = BridgeOfState(L))
    {
        bridge->DumpStack(L);
    }
    const char* text = lua_tostring(L, -1);
    KS_LOG_AT(kLogError, kColourError, "LUA Error: %s\n", "%s",
              text ? text : "(error object is not a string)");
    return 0;
}

} // namespace

LuaBridge::LuaBridge(ScriptManagerLUA& owner) : m_Owner(owner) {}

LuaBridge::~LuaBridge()
{
    Close();
}

void LuaBridge::Open()
{
    if (m_L != nullptr)
    {
        return;
    }
    m_L = luaL_newstate();
    if (m_L == nullptr)
    {
        KS_LOG_ERROR("Keystone::ScriptManagerLUA::ScriptManagerLUA(61)", "%s", "cannot create the Lua state");
        return;
    }
    lua_atpanic(m_L, &Panic);
    lua_pushstring(m_L, "Keystone.Bridge");
    lua_pushlightuserdata(m_L, this);
    lua_rawset(m_L, LUA_REGISTRYINDEX);

    lua_gc(m_L, LUA_GCSTOP, 0);
    luaL_openlibs(m_L);
    lua_gc(m_L, LUA_GCRESTART, 0);
    RegisterNatives();
    RunBootstrap();
}

void LuaBridge::Close()
{
    if (m_L == nullptr)
    {
        return;
    }
    // Finalisers release engine objects; whatever their destructors ask of the scripts finds
    // the state gone instead of a state half closed.
    lua_State* L = m_L;
    m_L = nullptr;
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    lua_close(L);
    // Closing ran every finaliser; whatever is left was never handed to a table.
    m_Objects.clear();
    m_Views.clear();
    m_Kernel = nullptr;
    m_KernelClassIndex = -1;
}

void LuaBridge::RegisterNatives()
{
    static const luaL_Reg natives[] = {
        {"_log", &LuaNatives::_log},
        {"_isatt", &LuaNatives::_isatt},
        {"_set", &LuaNatives::_set},
        {"_get", &LuaNatives::_get},
        {"_call", &LuaNatives::_call},
        {"_addLocals", &LuaNatives::_addLocals},
        {"_setAttribArr", &LuaNatives::_setAttribArr},
        {"_getAttribArrSize", &LuaNatives::_getAttribArrSize},
        {"_getAttribArr", &LuaNatives::_getAttribArr},
        {"_setVector", &LuaNatives::_setVector},
        {"_getVector", &LuaNatives::_getVector},
        {"_setStruct", &LuaNatives::_setStruct},
        {"_getStruct", &LuaNatives::_getStruct},
        {"_Struct", &LuaNatives::_Struct},
        {"_gcStruct", &LuaNatives::_gcStruct},
        {"_Copy", &LuaNatives::_Copy},
        {"dofile", &LuaNatives::dofile},
        {"loadfile", &LuaNatives::loadfile},
        {"_gc", &LuaNatives::_gc},
        // The locals key is made in C++ only (see LocalsKey).
        {"_localsKey", &LuaNatives::_localsKey},
    };
    for (const luaL_Reg& native : natives)
    {
        lua_pushstring(m_L, native.name);
        lua_pushlightuserdata(m_L, this);
        lua_pushcclosure(m_L, native.func, 1);
        lua_rawset(m_L, LUA_GLOBALSINDEX);
    }
}

void LuaBridge::RunBootstrap()
{
    std::string text;
    int status = LUA_ERRSYNTAX;
    if (LuaBootstrapText(text))
    {
        status = luaL_loadbuffer(m_L, text.data(), text.size(), "=bootstrap");
        if (status == 0)
        {
            status = lua_pcall(m_L, 0, 0, 0);
        }
    }
    else
    {
        lua_pushstring(m_L, "the built-in bootstrap block cannot be unpacked");
    }
    if (status != 0)
    {
        const char* message = lua_tostring(m_L, -1);
        std::printf("ScriptManagerLUA> Error in Lua Metatable: %s\n", message ? message : "");
        std::fflush(stdout);
        lua_pop(m_L, 1);
    }
    for (const char* name : kMetatableNames)
    {
        KeepMetatable(name);
    }
}

void LuaBridge::KeepMetatable(const char* name)
{
    const std::string key = RegistryKey(name);
    lua_pushlstring(m_L, key.data(), key.size());
    lua_pushstring(m_L, name);
    lua_rawget(m_L, LUA_GLOBALSINDEX);
    if (!lua_istable(m_L, -1))
    {
        lua_pop(m_L, 2);
        return;
    }
    lua_rawset(m_L, LUA_REGISTRYINDEX);
}

void LuaBridge::SetKeptMetatable(lua_State* L, int index, const char* name)
{
    index = AbsIndex(L, index);
    const std::string key = RegistryKey(name);
    lua_pushlstring(L, key.data(), key.size());
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1))
    {
        lua_setmetatable(L, index);
    }
    else
    {
        // The bootstrap did not define it: the value goes without.
        lua_pop(L, 1);
    }
}

void LuaBridge::PrepareGlobals(Scriptable* kernel, int32_t kernelClassIndex)
{
    if (m_L == nullptr || kernel == nullptr)
    {
        return;
    }
    m_Kernel = kernel;
    m_KernelClassIndex = kernelClassIndex;
    // The kernel lives as long as the state; the globals table addresses it without a holder.
    m_Objects[kernel] += 1;

    PushObject(m_L, kernel);
    lua_pushstring(m_L, "this");
    lua_insert(m_L, -2);
    lua_rawset(m_L, LUA_GLOBALSINDEX);

    lua_pushstring(m_L, "__type_id");
    lua_pushnumber(m_L, kernelClassIndex);
    lua_rawset(m_L, LUA_GLOBALSINDEX);
    lua_pushstring(m_L, "__ptr");
    lua_pushlightuserdata(m_L, kernel);
    lua_rawset(m_L, LUA_GLOBALSINDEX);

    SetKeptMetatable(m_L, LUA_GLOBALSINDEX, "__KeystoneMetatable");
}

// --- Conversions ----------------------------------------------------------------------------

SValue LuaBridge::ReadValue(lua_State* L, int index, ValueType hint) const
{
    index = AbsIndex(L, index);
    switch (lua_type(L, index))
    {
        case LUA_TBOOLEAN:
            return SValue::FromBool(lua_toboolean(L, index) != 0);
        case LUA_TSTRING:
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            return SValue::FromString(std::string(text, length));
        }
        case LUA_TNUMBER:
        {
            const lua_Number n = lua_tonumber(L, index);
            if (hint == VT_INT)
            {
                return SValue::FromInt(NumberToInt(n));
            }
            return SValue::FromFloat(static_cast<float>(n));
        }
        case LUA_TTABLE:
            break;
        default:
            return SValue();
    }

    RawGetField(L, index, "__type_hint");
    if (lua_type(L, -1) != LUA_TNUMBER)
    {
        lua_pop(L, 1);
        return SValue();
    }
    const int typeHint = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);

    if (typeHint == VT_OBJECT)
    {
        RawGetField(L, index, "__ptr");
        Scriptable* object = nullptr;
        if (lua_type(L, -1) == LUA_TLIGHTUSERDATA && IsKnownObject(lua_touserdata(L, -1)))
        {
            object = static_cast<Scriptable*>(lua_touserdata(L, -1));
        }
        lua_pop(L, 1);
        return SValue::FromObject(object);
    }
    if (typeHint >= VT_VECTOR2 && typeHint <= VT_QUATERNION)
    {
        const ValueType type = static_cast<ValueType>(typeHint);
        const int size = GetVectorComponentCount(type);
        float v[4] = {0, 0, 0, 0};
        RawGetField(L, index, "__ptr");
        const int view = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? ViewSize(lua_touserdata(L, -1)) : 0;
        if (view > 0)
        {
            std::memcpy(v, lua_touserdata(L, -1), sizeof(float) * static_cast<size_t>(std::min(size, view)));
            lua_pop(L, 1);
        }
        else
        {
            lua_pop(L, 1);
            static const char* const names[] = {"x", "y", "z", "w"};
            for (int i = 0; i < size; ++i)
            {
                RawGetField(L, index, names[i]);
                if (lua_type(L, -1) == LUA_TNUMBER)
                {
                    v[i] = static_cast<float>(lua_tonumber(L, -1));
                }
                lua_pop(L, 1);
            }
        }
        return SValue::FromFloats(type, v);
    }
    if (typeHint == VT_STRUCT)
    {
        RawGetField(L, index, "__ptr");
        SValue value;
        if (lua_type(L, -1) == LUA_TUSERDATA && lua_objlen(L, -1) == sizeof(StructHolder))
        {
            auto* holder = static_cast<StructHolder*>(lua_touserdata(L, -1));
            if (holder->tag == kStructHolderTag)
            {
                value = SValue::FromStruct(holder->table);
            }
        }
        lua_pop(L, 1);
        return value;
    }
    return SValue();
}

void LuaBridge::PushValue(lua_State* L, const SValue& value)
{
    switch (value.GetType())
    {
        case VT_INT:
        case VT_ENUM:
            lua_pushnumber(L, static_cast<lua_Number>(value.AsInt()));
            return;
        case VT_BOOL:
            lua_pushboolean(L, value.AsBool());
            return;
        case VT_FLOAT:
            lua_pushnumber(L, static_cast<lua_Number>(value.AsFloat()));
            return;
        case VT_STRING:
        {
            const String* text = value.AsString();
            if (text != nullptr)
            {
                lua_pushlstring(L, text->c_str(), text->Length());
            }
            else
            {
                lua_pushstring(L, "");
            }
            return;
        }
        case VT_OBJECT:
            PushObject(L, value.AsObject());
            return;
        case VT_VECTOR2:
        case VT_VECTOR3:
        case VT_VECTOR4:
        case VT_QUATERNION:
            PushVector(L, GetVectorComponentCount(value.GetType()), value.AsFloats(), value.GetType());
            return;
        case VT_STRUCT:
            if (const StructValue* table = value.AsStruct())
            {
                PushStruct(L, *table, nullptr);
            }
            else
            {
                PushStruct(L, StructValue(), nullptr);
            }
            return;
        default:
            lua_pushnil(L);
            return;
    }
}

void LuaBridge::PushHolder(lua_State* L, Scriptable* object, float* view, int viewSize)
{
    void* block = lua_newuserdata(L, sizeof(ObjectHolder));
    auto* holder = new (block) ObjectHolder{kObjectHolderTag, object, view};
    (void)holder;
    AddObjectRef(object, view, viewSize);
    SetKeptMetatable(L, -1, "__ObjectGC");
}

void LuaBridge::PushObject(lua_State* L, Scriptable* object)
{
    if (object == nullptr)
    {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 0, 4);
    const int table = lua_gettop(L);
    lua_pushnumber(L, object->ObjectClassIndex());
    RawSetField(L, table, "__type_id");
    lua_pushnumber(L, VT_OBJECT);
    RawSetField(L, table, "__type_hint");
    lua_pushlightuserdata(L, object);
    RawSetField(L, table, "__ptr");
    PushHolder(L, object, nullptr, 0);
    RawSetField(L, table, "__udata");
    SetKeptMetatable(L, table, "__KeystoneMetatable");
}

void LuaBridge::PushVector(lua_State* L, int size, const float* components, ValueType type)
{
    lua_createtable(L, 0, 6);
    const int table = lua_gettop(L);
    lua_pushnumber(L, size);
    RawSetField(L, table, "__size");
    lua_pushnumber(L, size + 5);
    RawSetField(L, table, "__type_hint");
    static const char* const names[] = {"x", "y", "z", "w"};
    for (int i = 0; i < 4; ++i)
    {
        lua_pushnumber(L, i < size ? components[i] : 0.0f);
        RawSetField(L, table, names[i]);
    }
    (void)type;
    SetKeptMetatable(L, table, "__KeystoneVectorMetatable");
}

void LuaBridge::PushLiveVector(lua_State* L, int size, float* address, ValueType type, Scriptable* node)
{
    lua_createtable(L, 0, 5);
    const int table = lua_gettop(L);
    lua_pushnumber(L, size);
    RawSetField(L, table, "__size");
    lua_pushnumber(L, size + 5);
    RawSetField(L, table, "__type_hint");
    lua_pushlightuserdata(L, address);
    RawSetField(L, table, "__ptr");
    lua_pushlightuserdata(L, node);
    RawSetField(L, table, "__node");
    PushHolder(L, node, address, size);
    RawSetField(L, table, "__udata");
    (void)type;
    SetKeptMetatable(L, table, "__KeystoneVectorMetatable");
}

void LuaBridge::PushStruct(lua_State* L, const StructValue& table, Scriptable* owner)
{
    lua_createtable(L, 0, 3);
    const int t = lua_gettop(L);
    lua_pushnumber(L, VT_STRUCT);
    RawSetField(L, t, "__type_hint");

    void* block = lua_newuserdata(L, sizeof(StructHolder));
    new (block) StructHolder{kStructHolderTag, table};
    SetKeptMetatable(L, -1, "__StructDestructor");
    RawSetField(L, t, "__ptr");

    if (owner != nullptr)
    {
        PushHolder(L, owner, nullptr, 0);
        RawSetField(L, t, "__udata");
    }
    SetKeptMetatable(L, t, "__KeystoneStructMetatable");
}

void LuaBridge::PushAttribArray(lua_State* L, Scriptable* object, uint32_t serial, ValueType type)
{
    lua_createtable(L, 0, 5);
    const int t = lua_gettop(L);
    lua_pushnumber(L, object->ObjectClassIndex());
    RawSetField(L, t, "__type_id");
    lua_pushnumber(L, type);
    RawSetField(L, t, "__type_hint");
    lua_pushlightuserdata(L, object);
    RawSetField(L, t, "__ptr");
    PushHolder(L, object, nullptr, 0);
    RawSetField(L, t, "__udata");
    lua_pushnumber(L, serial);
    RawSetField(L, t, "__varId");
    SetKeptMetatable(L, t, "__KeystoneAttribArrayMetatable");
}

void LuaBridge::PushArray(lua_State* L, uint32_t count, const SValue* values)
{
    lua_createtable(L, static_cast<int>(std::min<uint32_t>(count, 1u << 20)), 1);
    const int t = lua_gettop(L);
    lua_pushnumber(L, count);
    RawSetField(L, t, "__size");
    for (uint32_t i = 0; i < count; ++i)
    {
        PushValue(L, values[i]);
        lua_rawseti(L, t, static_cast<int>(i));
    }
    SetKeptMetatable(L, t, "__KeystoneArrayMetatable");
}

// --- References Lua holds ---------------------------------------------------------------------

void LuaBridge::AddObjectRef(Scriptable* object, float* view, int viewSize)
{
    if (auto* node = dynamic_cast<PluginNode*>(object))
    {
        node->AddRef();
    }
    m_Objects[object] += 1;
    if (view != nullptr)
    {
        View& v = m_Views[view];
        v.size = std::max(v.size, viewSize);
        v.count += 1;
    }
}

void LuaBridge::DropObjectRef(Scriptable* object, float* view)
{
    if (view != nullptr)
    {
        auto it = m_Views.find(view);
        if (it != m_Views.end() && --it->second.count <= 0)
        {
            m_Views.erase(it);
        }
    }
    auto it = m_Objects.find(object);
    if (it != m_Objects.end() && --it->second <= 0)
    {
        m_Objects.erase(it);
    }
    if (auto* node = dynamic_cast<PluginNode*>(object))
    {
        node->Release();
    }
}

bool LuaBridge::IsKnownObject(const void* object) const
{
    return object != nullptr && m_Objects.count(object) != 0;
}

int LuaBridge::ViewSize(const void* address) const
{
    auto it = m_Views.find(address);
    return it == m_Views.end() ? 0 : it->second.size;
}

// --- Globals ----------------------------------------------------------------------------------

void LuaBridge::SetGlobalObject(const char* name, Scriptable* object)
{
    if (m_L == nullptr)
    {
        return;
    }
    lua_pushstring(m_L, name);
    PushObject(m_L, object);
    lua_rawset(m_L, LUA_GLOBALSINDEX);
}

void LuaBridge::SetThis(Scriptable* context)
{
    SetGlobalObject("this", context);
}

std::string LuaBridge::LocalsKey(const void* object)
{
    return std::string("__") + Format("%p", object);
}

void LuaBridge::ClearLocals(const void* object)
{
    if (m_L == nullptr)
    {
        return;
    }
    const std::string key = LocalsKey(object);
    lua_pushlstring(m_L, key.data(), key.size());
    lua_pushnil(m_L);
    lua_rawset(m_L, LUA_GLOBALSINDEX);
}

// --- Errors -----------------------------------------------------------------------------------

void LuaBridge::ReportErrors(lua_State* thread, int status, bool yieldable, int base)
{
    if (status == 0 || (status == LUA_YIELD && yieldable))
    {
        return;
    }
    while (lua_gettop(thread) > base)
    {
        const int type = lua_type(thread, -1);
        const char* text = (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tostring(thread, -1)
                                                                        : "(error object is not a string)";
        KS_LOG_AT(kLogError, kColourError, "LUA: %s", "%s", text);
        lua_pop(thread, 1);
    }
}

void LuaBridge::DumpStack(lua_State* thread)
{
    ILogSink* console = GetLogSink();
    if (console == nullptr || thread == nullptr)
    {
        return;
    }
    console->Print("--stack--", 7);
    const int top = lua_gettop(thread);
    for (int i = 1; i <= top; ++i)
    {
        switch (lua_type(thread, i))
        {
            case LUA_TBOOLEAN:
                console->Print(lua_toboolean(thread, i) ? "true" : "false", 7);
                break;
            case LUA_TSTRING:
                console->Print(Format("`%s'", lua_tostring(thread, i)), 7);
                break;
            default:
                console->Print(lua_typename(thread, lua_type(thread, i)), 7);
                break;
        }
    }
    console->Print("--", 7);
}

bool LuaBridge::ReadDataFile(const char* path, std::string& text)
{
    text.clear();
    FileSystem* files = FileSystem::Get();
    if (files == nullptr || path == nullptr)
    {
        return false;
    }
    FilePtr file(files->Open(NormalizePath(path), 0));
    if (!file || file->GetLength() == 0)
    {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(file->GetData()), file->GetLength());
    return true;
}

} // namespace Keystone
