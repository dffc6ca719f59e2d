#include "engine/script/LuaBridge.h"

#include <lua5.1/lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "engine/kernel/FastCast.h"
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
// Arguments a call converts on the stack, without allocating.
constexpr int kInlineArguments = 4;

// Full userdata blocks. Scripts cannot make userdata with these contents, so a tag check is
// enough to tell ours from anything a script passes in.
constexpr uint32_t kObjectHolderTag = 0x4B534F42; // "KSOB"
constexpr uint32_t kStructHolderTag = 0x4B535354; // "KSST"
constexpr uint32_t kDeadTag = 0;

// Live vector views an object holder keeps at hand (registry references, by attribute).
constexpr int kHolderViews = 2;
// Members an object holder keeps at hand (the latest ones looked up by name through it).
constexpr int kHolderMembers = 4;

// A counted reference Lua holds on an object (and, for a live vector, on the view of its
// floats). While a holder with the live tag exists, its object and view are safe to use.
struct ObjectHolder
{
    uint32_t tag;
    int32_t viewSize;
    LuaBridge* bridge;
    Scriptable* object;
    float* view;
    // The views of the object's vector attributes read through this holder's table, so that
    // the next read hands out the same view without building it (dropped with the holder).
    const void* viewKeys[kHolderViews];
    int viewRefs[kHolderViews];
    int nextView;
    // The function whose closure the holder's cache table keeps at index 1 (the latest one
    // handed out), so that calling the same method again costs no lookup by name.
    const void* lastMethod;
    // The static members (LuaBridge::Member) found lately by name through this holder, with
    // the class they were found on. A name is the address of a Lua string the bridge keeps
    // alive (one per text), so equal addresses mean equal names.
    const char* memberNames[kHolderMembers];
    int32_t memberClasses[kHolderMembers];
    const void* members[kHolderMembers];
    int nextMember;
};

struct StructHolder
{
    uint32_t tag;
    StructValue table;
};

// Globals under which the bootstrap defines its metatables, in the order of
// LuaBridge::Metatable. They are kept in the registry, so that a script that replaces the
// globals of the same names cannot break the pushes.
const char* const kMetatableNames[] = {"__KeystoneMetatable",       "__ObjectGC",
                                       "__KeystoneVectorMetatable", "__KeystoneStructMetatable",
                                       "__StructDestructor",        "__KeystoneAttribArrayMetatable",
                                       "__KeystoneArrayMetatable"};

// Upvalues every native shares: the bridge, then the field names the hot paths read, kept as
// Lua strings so that a lookup needs no hashing of text.
enum Upvalue : int
{
    kUpBridge = 1,
    kUpPtr,
    kUpHolder,
    kUpSize,
    kUpvalueCount = kUpSize
};

int AbsIndex(lua_State* L, int index)
{
    return (index > 0 || index <= LUA_REGISTRYINDEX) ? index : lua_gettop(L) + index + 1;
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

// Pushes table[field] for a field name kept as an upvalue (natives only).
void RawGetUp(lua_State* L, int table, Upvalue field)
{
    lua_pushvalue(L, lua_upvalueindex(field));
    lua_rawget(L, table);
}

// The live object holder at the index, or null.
ObjectHolder* HolderAt(lua_State* L, int index)
{
    // A light userdata has no length, so the length alone tells a block of ours by its size.
    auto* holder = static_cast<ObjectHolder*>(lua_touserdata(L, index));
    if (holder == nullptr || lua_objlen(L, index) != sizeof(ObjectHolder))
    {
        return nullptr;
    }
    return holder->tag == kObjectHolderTag ? holder : nullptr;
}

// A Lua number as a 32-bit integer: nearest, halves to even (what the engine's own conversions
// do); values above 2^31 up to 2^32 keep their bits, so unsigned ids pass unchanged.
int32_t NumberToInt(lua_Number n)
{
    // Whole numbers in range, the usual case, need no rounding.
    if (n > -2147483648.0 && n < 2147483648.0)
    {
        const auto whole = static_cast<int32_t>(n);
        if (static_cast<lua_Number>(whole) == n)
        {
            return whole;
        }
    }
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

// Element `index` of a static attribute inside the object (what Attribute::ElementAddress
// answers, without the call on the hot paths).
inline void* AddressOf(const Scriptable::Attribute& attribute, Scriptable* object, uint32_t index)
{
    return reinterpret_cast<char*>(object) + attribute.offset + std::ptrdiff_t(attribute.elementSize) * index;
}

Quaternion QuatAt(const float* p)
{
    return Quaternion{p[0], p[1], p[2], p[3]};
}

} // namespace

// The natives, registered as closures with the bridge and the shared field names as upvalues.
struct LuaNatives
{
    using Member = LuaBridge::Member;
    using Attribute = Scriptable::Attribute;
    using Function = Scriptable::Function;

    // What a name is on an object; the codes _isatt answers.
    enum Kind : int
    {
        kAttribute = 1,
        kFunction = 0,
        kUnknown = -1,
        kGlobal = -2,
        kContextAttribute = -3,
        kContextFunction = -4
    };

    // Upvalues of a method closure, after the shared ones.
    enum MethodUpvalue : int
    {
        kUpMethodHolder = kUpvalueCount + 1,
        kUpMethodTarget
    };

    static LuaBridge& Bridge(lua_State* L)
    {
        return *static_cast<LuaBridge*>(lua_touserdata(L, lua_upvalueindex(kUpBridge)));
    }

    // Pushes the shared upvalues (for a closure made by a native).
    static void PushSharedUpvalues(lua_State* L)
    {
        for (int i = 1; i <= kUpvalueCount; ++i)
        {
            lua_pushvalue(L, lua_upvalueindex(i));
        }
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

    // The object an engine table (at index 1) stands for. The live holder in its "__udata" is
    // the counted reference itself, so it vouches for its object at once (O(1)); a table without
    // one (the globals) is taken by its "__ptr" when Lua holds that address. Leaves "__udata" at
    // holderIndex (nil when it is not the table's holder).
    static Scriptable* TableObject(lua_State* L, int holderIndex, ObjectHolder*& held, LuaBridge*& bridge)
    {
        held = nullptr;
        if (lua_type(L, 1) != LUA_TTABLE)
        {
            bridge = &Bridge(L);
            return nullptr;
        }
        RawGetUp(L, 1, kUpHolder);
        if (ObjectHolder* holder = HolderAt(L, holderIndex))
        {
            held = holder;
            bridge = holder->bridge;
            return holder->object;
        }
        bridge = &Bridge(L);
        lua_pushnil(L);
        lua_replace(L, holderIndex);
        RawGetUp(L, 1, kUpPtr);
        void* p = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
        lua_pop(L, 1);
        return bridge->IsKnownObject(p) ? static_cast<Scriptable*>(p) : nullptr;
    }

    // Pushes the cache table of a holder (its environment): the method closures handed out
    // through that object table, by name. Returns its index.
    static int PushHolderCache(lua_State* L, int holderIndex)
    {
        lua_getfenv(L, holderIndex);
        if (lua_rawequal(L, -1, LUA_GLOBALSINDEX))
        {
            // A new holder still has the globals as its environment.
            lua_pop(L, 1);
            // Index 1 (the latest closure) in the array part: read without hashing a number.
            lua_createtable(L, 1, 2);
            lua_pushvalue(L, -1);
            lua_setfenv(L, holderIndex);
        }
        return lua_gettop(L);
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
    static Scriptable* MemberArguments(lua_State* L)
    {
        Scriptable* object = ObjectArgument(L, 2);
        return object != nullptr && lua_type(L, 3) == LUA_TSTRING ? object : nullptr;
    }

    static bool IsGlobalsObject(const LuaBridge& bridge, const Scriptable* object)
    {
        return bridge.m_KernelClassIndex >= 0 && object->ObjectClassIndex() == bridge.m_KernelClassIndex;
    }

    static bool HasDynamic(Scriptable* object, lua_State* L, int key)
    {
        return object->HasDynamicAttributes() &&
               object->FindDynamicAttribute(lua_tostring(L, key)).type != VT_VOID;
    }

    // What the key names on the object. On the globals (the kernel), a run's context comes
    // first. `member` receives the static member the answer rests on.
    static int Classify(lua_State* L, LuaBridge& bridge, Scriptable* object, bool isGlobals, int key,
                        const Member*& member)
    {
        member = nullptr;
        if (lua_type(L, key) != LUA_TSTRING)
        {
            return isGlobals ? kGlobal : kUnknown;
        }
        if (isGlobals)
        {
            Scriptable* context = bridge.m_Owner.GetContext();
            if (context != nullptr && context != bridge.m_Kernel)
            {
                if (const Member* found = bridge.FindMember(L, context, key))
                {
                    return found->attribute != nullptr ? kContextAttribute : kContextFunction;
                }
                if (HasDynamic(context, L, key))
                {
                    return kContextAttribute;
                }
            }
            else if (context != nullptr && std::strcmp(lua_tostring(L, key), "this") == 0)
            {
                member = bridge.FindMember(L, object, key);
                return kAttribute;
            }
        }
        member = bridge.FindMember(L, object, key);
        if (member != nullptr)
        {
            return member->attribute != nullptr ? kAttribute : kFunction;
        }
        if (HasDynamic(object, L, key))
        {
            return kAttribute;
        }
        return isGlobals ? kGlobal : kUnknown;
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
        const Member* member = nullptr;
        lua_pushinteger(L, Classify(L, bridge, object, isGlobals, 3, member));
        return 1;
    }

    // Pushes element `index` of a static attribute by its type; the index is checked.
    static int PushElement(lua_State* L, LuaBridge& bridge, Scriptable* object, const Attribute& attribute,
                           uint32_t index)
    {
        if (index >= attribute.count)
        {
            return 0;
        }
        void* address = AddressOf(attribute, object, index);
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

    static bool IsVector(ValueType type) { return type >= VT_VECTOR2 && type <= VT_QUATERNION; }

    // What reading a member gives: its value, or an array view of it. Through an object
    // table's holder, a live vector view is made once and handed out again.
    [[gnu::noinline]] static int GetMember(lua_State* L, LuaBridge& bridge, Scriptable* object,
                                           const Member* member, int key, ObjectHolder* holder = nullptr)
    {
        if (member != nullptr && member->attribute != nullptr)
        {
            const Attribute& attribute = *member->attribute;
            if (attribute.count == 1 && holder != nullptr && IsVector(attribute.type))
            {
                for (int i = 0; i < kHolderViews; ++i)
                {
                    if (holder->viewKeys[i] == &attribute)
                    {
                        lua_rawgeti(L, LUA_REGISTRYINDEX, holder->viewRefs[i]);
                        return 1;
                    }
                }
                PushElement(L, bridge, object, attribute, 0);
                // The view holds a holder of its own, never this one: no cycle keeps it.
                const int slot = holder->nextView;
                holder->nextView = (slot + 1) % kHolderViews;
                if (holder->viewRefs[slot] != LUA_NOREF)
                {
                    luaL_unref(L, LUA_REGISTRYINDEX, holder->viewRefs[slot]);
                }
                lua_pushvalue(L, -1);
                holder->viewRefs[slot] = luaL_ref(L, LUA_REGISTRYINDEX);
                holder->viewKeys[slot] = &attribute;
                return 1;
            }
            if (attribute.count == 1)
            {
                return PushElement(L, bridge, object, attribute, 0);
            }
            if (attribute.count > 1)
            {
                bridge.PushAttribArray(L, object, attribute.serial, attribute.type);
                return 1;
            }
            return 0;
        }
        if (object->HasDynamicAttributes())
        {
            const Attribute& dynamic = object->FindDynamicAttribute(lua_tostring(L, key));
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

    // Writes element `index` of a static attribute as a write by name does. A plain number into
    // a float or int member without a setter is stored as the conversion would store it.
    static void WriteAttribute(lua_State* L, LuaBridge& bridge, Scriptable* object,
                               const Attribute& attribute, uint32_t index, int value)
    {
        if (!attribute.setter && attribute.elementSize != 0 && index < attribute.count &&
            lua_type(L, value) == LUA_TNUMBER)
        {
            if (attribute.type == VT_FLOAT)
            {
                const float v = static_cast<float>(lua_tonumber(L, value));
                std::memcpy(AddressOf(attribute, object, index), &v, sizeof v);
                return;
            }
            if (attribute.type == VT_INT)
            {
                const int32_t v = NumberToInt(lua_tonumber(L, value));
                std::memcpy(AddressOf(attribute, object, index), &v, sizeof v);
                return;
            }
        }
        attribute.Write(bridge.ReadValue(L, value, attribute.type), object, index);
    }

    static void SetMember(lua_State* L, LuaBridge& bridge, Scriptable* object, const Member* member, int key,
                          int value)
    {
        if (member != nullptr && member->attribute != nullptr)
        {
            if (member->attribute->count >= 1)
            {
                WriteAttribute(L, bridge, object, *member->attribute, 0, value);
            }
            return;
        }
        if (object->HasDynamicAttributes())
        {
            const Attribute& dynamic = object->FindDynamicAttribute(lua_tostring(L, key));
            if (dynamic.type != VT_VOID)
            {
                object->SetDynamicValue(dynamic.serial, bridge.ReadValue(L, value, dynamic.type), 0);
            }
        }
    }

    static int _get(lua_State* L)
    {
        Scriptable* object = MemberArguments(L);
        if (object == nullptr)
        {
            return 0;
        }
        LuaBridge& bridge = Bridge(L);
        return GetMember(L, bridge, object, bridge.FindMember(L, object, 3), 3);
    }

    static int _set(lua_State* L)
    {
        Scriptable* object = MemberArguments(L);
        if (object != nullptr)
        {
            LuaBridge& bridge = Bridge(L);
            SetMember(L, bridge, object, bridge.FindMember(L, object, 3), 3, 4);
        }
        return 0;
    }

    // The Lua argument `i` (at index first + i) as the script function receives it, by the type
    // it declares for it (none past its declared ones).
    static SValue ReadArgument(lua_State* L, const LuaBridge& bridge, const Function& function, int first,
                               int i)
    {
        const ValueType hint =
            static_cast<uint32_t>(i) < std::min(function.argumentCount, Scriptable::kMaxFunctionArguments)
                ? function.argumentTypes[i]
                : VT_VOID;
        const int index = first + i;
        // Numbers, the usual arguments, converted here as ReadValue would.
        if (lua_type(L, index) == LUA_TNUMBER)
        {
            const lua_Number n = lua_tonumber(L, index);
            return hint == VT_INT ? SValue::FromInt(NumberToInt(n))
                                  : SValue::FromFloat(static_cast<float>(n));
        }
        return bridge.ReadValue(L, index, hint);
    }

    // Calls a script function with the Lua arguments from `first` on.
    static int CallFunction(lua_State* L, LuaBridge& bridge, Scriptable* object, const Function* function,
                            int first)
    {
        if (function == nullptr || function->thunk == nullptr)
        {
            return 0;
        }
        // More arguments than the array holds are cut to its size. Reading them leaves the
        // stack as it is.
        const int top = lua_gettop(L);
        const int given = std::clamp(top - first + 1, 0, kMaxCallArguments);
        if (given > kInlineArguments)
        {
            return CallWithManyArguments(L, bridge, object, *function, first, top, given);
        }
        // A few arguments are made in place on the stack, each straight in its slot (a value
        // built elsewhere and moved would be read back whole right after its narrow stores,
        // which stalls the processor), and destroyed however the call ends (a Lua error
        // unwinds through here).
        alignas(SValue) unsigned char storage[kInlineArguments * sizeof(SValue)];
        struct Made
        {
            SValue* args;
            int count = 0;
            ~Made() { std::destroy_n(args, count); }
        } made{std::launder(reinterpret_cast<SValue*>(storage))};
        for (int i = 0; i < given; ++i)
        {
            new (made.args + i) SValue(ReadArgument(L, bridge, *function, first, i));
            made.count = i + 1;
        }
        return Invoke(L, bridge, object, *function, top, given, made.args);
    }

    // A call with more arguments than the stack slots take: they are converted on the heap.
    [[gnu::noinline]] static int CallWithManyArguments(lua_State* L, LuaBridge& bridge, Scriptable* object,
                                                       const Function& function, int first, int top,
                                                       int given)
    {
        std::vector<SValue> args;
        args.reserve(static_cast<size_t>(given));
        for (int i = 0; i < given; ++i)
        {
            args.push_back(ReadArgument(L, bridge, function, first, i));
        }
        return Invoke(L, bridge, object, function, top, given, args.data());
    }

    // Runs the function's thunk on the converted arguments and pushes its result; `top` is the
    // stack top before the call.
    static int Invoke(lua_State* L, LuaBridge& bridge, Scriptable* object, const Function& function, int top,
                      int given, const SValue* args)
    {
        SValue result;
        {
            // The thread that makes this call, so that Sleep suspends this one and no other.
            struct Restore
            {
                LuaBridge& bridge;
                lua_State* outer;
                ~Restore() { bridge.m_CallingThread = outer; }
            } restore{bridge, bridge.m_CallingThread};
            bridge.m_CallingThread = L;
            // Function::Call is inline: a function without argument rules goes straight to its
            // thunk; one declared without a thunk answers nothing.
            const SValue& out = function.Call(object, result, static_cast<uint32_t>(given), args);
            if (&out != &result)
            {
                result = out;
            }
        }

        switch (result.GetType())
        {
            case VT_INT:
                // -1 is the suspension signal, but only when this thread really did suspend; a
                // function that answers -1 otherwise gives the number -1.
                lua_pushnumber(L, static_cast<lua_Number>(result.AsInt()));
                return result.AsInt() == -1 && lua_status(L) == LUA_YIELD ? -1 : 1;
            case VT_FLOAT:
                lua_pushnumber(L, static_cast<lua_Number>(result.AsFloat()));
                return 1;
            case VT_NONE:
                // No result, unless ReturnArray has pushed its table on this thread.
                return lua_gettop(L) > top ? 1 : 0;
            default:
                bridge.PushValue(L, result);
                return 1;
        }
    }

    static int _call(lua_State* L)
    {
        Scriptable* object = MemberArguments(L);
        if (object == nullptr)
        {
            return 0;
        }
        return CallFunction(L, Bridge(L), object, Scriptable::FindFunction(object, lua_tostring(L, 3)), 4);
    }

    // What a method closure calls, in one block of its own (one upvalue read per call).
    struct MethodTarget
    {
        const ObjectHolder* holder; // null for the kernel
        Scriptable* object;
        const Function* function;
    };

    // A method closure: the object's holder (nil for the kernel) keeps the object while the
    // closure lives.
    static int MethodCall(lua_State* L)
    {
        const auto* target =
            static_cast<const MethodTarget*>(lua_touserdata(L, lua_upvalueindex(kUpMethodTarget)));
        LuaBridge* bridge = nullptr;
        if (target->holder != nullptr)
        {
            // The holder upvalue (set only to a live holder of the object) keeps it while the
            // closure lives.
            if (target->holder->tag != kObjectHolderTag)
            {
                return 0;
            }
            bridge = target->holder->bridge;
        }
        else
        {
            // Without a holder the object must still be held.
            bridge = &Bridge(L);
            if (!bridge->IsKnownObject(target->object))
            {
                return 0;
            }
        }
        return CallFunction(L, *bridge, target->object, target->function, 1);
    }

    // Pushes the closure that calls the function on the object. One closure per holder and
    // name is made and kept in the holder's environment table (the kernel's in the registry).
    // `holder` is the holder at holderIndex (0 and null for none).
    static int PushMethod(lua_State* L, LuaBridge& bridge, Scriptable* object, const Function* function,
                          int key, ObjectHolder* holder, int holderIndex)
    {
        int cache = 0;
        if (holder != nullptr)
        {
            if (holder->lastMethod == function)
            {
                lua_getfenv(L, holderIndex);
                lua_rawgeti(L, -1, 1);
                return 1;
            }
            cache = PushHolderCache(L, holderIndex);
        }
        else if (object == bridge.m_Kernel && bridge.m_KernelMethodsRef != LUA_NOREF)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, bridge.m_KernelMethodsRef);
            cache = lua_gettop(L);
        }
        if (cache != 0)
        {
            lua_pushvalue(L, key);
            lua_rawget(L, cache);
            if (lua_isfunction(L, -1))
            {
                KeepLastMethod(L, holder, function, cache);
                return 1;
            }
            lua_pop(L, 1);
        }
        PushSharedUpvalues(L);
        if (holder != nullptr)
        {
            lua_pushvalue(L, holderIndex);
        }
        else
        {
            lua_pushnil(L);
        }
        new (lua_newuserdata(L, sizeof(MethodTarget))) MethodTarget{holder, object, function};
        lua_pushcclosure(L, &MethodCall, kUpMethodTarget);
        if (cache != 0)
        {
            lua_pushvalue(L, key);
            lua_pushvalue(L, -2);
            lua_rawset(L, cache);
            KeepLastMethod(L, holder, function, cache);
        }
        return 1;
    }

    // Notes the closure on top as the holder's latest method (a kernel method has no holder).
    static void KeepLastMethod(lua_State* L, ObjectHolder* holder, const Function* function, int cache)
    {
        if (holder != nullptr)
        {
            lua_pushvalue(L, -1);
            lua_rawseti(L, cache, 1);
            holder->lastMethod = function;
        }
    }

    // Pushes the table of the run's context (the global "this").
    static void PushContext(lua_State* L)
    {
        lua_pushliteral(L, "this");
        lua_rawget(L, LUA_GLOBALSINDEX);
    }

    // Pushes the bootstrap's closure that calls the context's function of that name.
    static int PushContextFunction(lua_State* L, int key)
    {
        LuaBridge& bridge = Bridge(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, bridge.m_ContextFunctionRef);
        if (!lua_isfunction(L, -1))
        {
            lua_pop(L, 1);
            return 0;
        }
        lua_pushvalue(L, key);
        lua_call(L, 1, 1);
        return 1;
    }

    // Per-object script variables: a plain table stored in the globals under a key made from the
    // object's address. The manager drops it once the object has been deleted.
    static bool IsLocalsKey(lua_State* L, int key)
    {
        size_t length = 0;
        const char* text = lua_type(L, key) == LUA_TSTRING ? lua_tolstring(L, key, &length) : nullptr;
        return text != nullptr && length == 2 && text[0] == '_' && text[1] == 'L';
    }

    // Pushes the locals key and whether a table is stored under it.
    static bool PushLocalsKey(lua_State* L, const void* object)
    {
        const std::string key = LuaBridge::LocalsKey(object);
        lua_pushlstring(L, key.data(), key.size());
        lua_pushvalue(L, -1);
        lua_rawget(L, LUA_GLOBALSINDEX);
        const bool stored = !lua_isnil(L, -1);
        lua_pop(L, 1);
        return stored;
    }

    static int PushLocals(lua_State* L, Scriptable* object)
    {
        if (PushLocalsKey(L, object))
        {
            lua_rawget(L, LUA_GLOBALSINDEX);
            return 1;
        }
        Bridge(L).m_Owner.AddLocalsOwner(object);
        lua_newtable(L);
        lua_pushvalue(L, -2);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
        return 1;
    }

    static void SetLocals(lua_State* L, Scriptable* object, int value)
    {
        if (!PushLocalsKey(L, object))
        {
            Bridge(L).m_Owner.AddLocalsOwner(object);
        }
        lua_pushvalue(L, value);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }

    // Pushes the value at the index as a global keeps it: engine values get a fresh, detached
    // form; numbers, texts and plain tables stay as they are.
    static void PushCopy(lua_State* L, int index)
    {
        if (lua_type(L, index) == LUA_TTABLE)
        {
            lua_pushliteral(L, "__type_hint");
            lua_rawget(L, index);
            const bool engineValue = lua_type(L, -1) == LUA_TNUMBER;
            lua_pop(L, 1);
            if (engineValue)
            {
                LuaBridge& bridge = Bridge(L);
                SValue value = bridge.ReadValue(L, index);
                if (value.GetType() != VT_VOID && value.GetType() != VT_NONE)
                {
                    bridge.PushValue(L, value);
                    return;
                }
            }
        }
        lua_pushvalue(L, index);
    }

    // The start of both metamethods of objects: the object the table (argument 1) stands for,
    // with its holder right after the `arguments`, and what the key (argument 2) names on it.
    struct Indexed
    {
        LuaBridge* bridge = nullptr;
        Scriptable* object = nullptr;
        ObjectHolder* held = nullptr; // the table's holder sits right after the arguments
        int kind = kUnknown;
        const Member* member = nullptr;
    };

    static Indexed IndexedObject(lua_State* L, int arguments)
    {
        lua_settop(L, arguments);
        Indexed e;
        e.object = TableObject(L, arguments + 1, e.held, e.bridge);
        if (e.object != nullptr)
        {
            e.kind = Classify(L, *e.bridge, e.object, IsGlobalsObject(*e.bridge, e.object), 2, e.member);
        }
        return e;
    }

    // The common case of both metamethods: an object table (argument 1) with its live holder and
    // a name (argument 2) that is a static member of an object other than the globals. Pushes
    // the holder (at top + 1) and answers the member; null leaves the stack as it was.
    // A direct call with fewer arguments finds the holder where the value would be, which reads
    // as no value, as nil does; further arguments lie below the holder and are not read.
    static const Member* HeldMember(lua_State* L, ObjectHolder*& holder)
    {
        if (lua_type(L, 2) != LUA_TSTRING || lua_type(L, 1) != LUA_TTABLE)
        {
            return nullptr;
        }
        RawGetUp(L, 1, kUpHolder);
        holder = HolderAt(L, -1);
        const Member* member = holder != nullptr ? HolderMember(L, *holder, 2) : nullptr;
        if (member == nullptr)
        {
            lua_pop(L, 1);
        }
        return member;
    }

    // The static member a name (a string at `key`) stands for on a holder's object, other than
    // the globals; from the holder's own few when it has looked the name up lately.
    static const Member* HolderMember(lua_State* L, ObjectHolder& holder, int key)
    {
        const char* name = lua_tostring(L, key);
        const int32_t classIndex = holder.object->ObjectClassIndex();
        for (int i = 0; i < kHolderMembers; ++i)
        {
            if (holder.memberNames[i] == name && holder.memberClasses[i] == classIndex)
            {
                return static_cast<const Member*>(holder.members[i]);
            }
        }
        LuaBridge& bridge = *holder.bridge;
        if (IsGlobalsObject(bridge, holder.object))
        {
            return nullptr;
        }
        const Member* member = bridge.FindMember(L, holder.object, key);
        // Only a kept answer may be kept here: its name string lives as long as the state.
        if (member != nullptr && member != &bridge.m_Uncached)
        {
            const int slot = holder.nextMember;
            holder.nextMember = (slot + 1) % kHolderMembers;
            holder.memberNames[slot] = name;
            holder.memberClasses[slot] = classIndex;
            holder.members[slot] = member;
        }
        return member;
    }

    // __index of objects, and of the globals once the script kernel stands behind them.
    static int ObjectIndex(lua_State* L)
    {
        // The common cases inline, the rest out of line: the hot paths stay short.
        ObjectHolder* holder = nullptr;
        const Member* member = HeldMember(L, holder);
        if (member == nullptr)
        {
            return ObjectIndexByKind(L);
        }
        if (const Attribute* attribute = member->attribute)
        {
            if (attribute->count == 1 && attribute->type == VT_FLOAT)
            {
                float v;
                std::memcpy(&v, AddressOf(*attribute, holder->object, 0), sizeof v);
                lua_pushnumber(L, static_cast<lua_Number>(v));
                return 1;
            }
            // A vector view this holder has handed out already.
            for (int i = 0; i < kHolderViews; ++i)
            {
                if (holder->viewKeys[i] == attribute)
                {
                    lua_rawgeti(L, LUA_REGISTRYINDEX, holder->viewRefs[i]);
                    return 1;
                }
            }
            return GetMember(L, *holder->bridge, holder->object, member, 2, holder);
        }
        if (holder->lastMethod == member->function)
        {
            // The closure handed out last through this holder, at 1 in its cache table.
            lua_getfenv(L, -1);
            lua_rawgeti(L, -1, 1);
            return 1;
        }
        return PushMethod(L, *holder->bridge, holder->object, member->function, 2, holder, lua_gettop(L));
    }

    // __index for what HeldMember does not answer: by what the key names on the object.
    [[gnu::noinline]] static int ObjectIndexByKind(lua_State* L)
    {
        const Indexed e = IndexedObject(L, 2);
        if (e.object == nullptr)
        {
            return 0;
        }
        LuaBridge& bridge = *e.bridge;
        switch (e.kind)
        {
            case kAttribute:
                return GetMember(L, bridge, e.object, e.member, 2, e.held);
            case kFunction:
                return PushMethod(L, bridge, e.object, e.member->function, 2, e.held,
                                  e.held != nullptr ? 3 : 0);
            case kGlobal:
                lua_pushvalue(L, 2);
                lua_rawget(L, 1);
                return 1;
            case kContextAttribute:
                PushContext(L);
                lua_pushvalue(L, 2);
                lua_gettable(L, -2);
                return 1;
            case kContextFunction:
                return PushContextFunction(L, 2);
            default:
                break;
        }
        return IsLocalsKey(L, 2) ? PushLocals(L, e.object) : 0;
    }

    static int ObjectNewIndex(lua_State* L)
    {
        ObjectHolder* holder = nullptr;
        if (const Member* member = HeldMember(L, holder))
        {
            SetMember(L, *holder->bridge, holder->object, member, 2, 3);
            return 0;
        }
        const Indexed e = IndexedObject(L, 3);
        if (e.object == nullptr)
        {
            return 0;
        }
        LuaBridge& bridge = *e.bridge;
        switch (e.kind)
        {
            case kAttribute:
                SetMember(L, bridge, e.object, e.member, 2, 3);
                return 0;
            case kFunction:
            case kContextFunction:
                return 0;
            case kGlobal:
                // An ordinary global keeps functions as they are and a detached copy of the rest.
                lua_pushvalue(L, 2);
                if (lua_type(L, 3) == LUA_TFUNCTION)
                {
                    lua_pushvalue(L, 3);
                }
                else
                {
                    PushCopy(L, 3);
                }
                lua_rawset(L, 1);
                return 0;
            case kContextAttribute:
                PushContext(L);
                lua_pushvalue(L, 2);
                lua_pushvalue(L, 3);
                lua_settable(L, -3);
                return 0;
            default:
                break;
        }
        if (IsLocalsKey(L, 2))
        {
            SetLocals(L, e.object, 3);
        }
        return 0;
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
            return PushElement(L, Bridge(L), e.object, *e.declared, e.index);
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
            WriteAttribute(L, bridge, e.object, *e.declared, e.index, 5);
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
        return ComponentOfLetter(key[0], size);
    }

    static int ComponentOfLetter(char letter, int size)
    {
        int component = -1;
        switch (letter)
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

    // The size a view is used with: what the table or caller asks (at sizeIndex), cut to what
    // was registered; false when either is missing.
    static bool CutViewSize(lua_State* L, int sizeIndex, int registered, int& size)
    {
        if (lua_type(L, sizeIndex) != LUA_TNUMBER)
        {
            return false;
        }
        const lua_Number asked = lua_tonumber(L, sizeIndex);
        if (registered == 0 || !(asked >= 2.0))
        {
            return false;
        }
        size = std::min(registered, static_cast<int>(std::min<lua_Number>(asked, 4.0)));
        return true;
    }

    // The live view a native is addressed to, with its size cut to what was registered.
    static float* ViewArgument(lua_State* L, int sizeIndex, int addressIndex, int& size)
    {
        if (lua_type(L, addressIndex) != LUA_TLIGHTUSERDATA || lua_type(L, sizeIndex) != LUA_TNUMBER)
        {
            return nullptr;
        }
        void* address = lua_touserdata(L, addressIndex);
        return CutViewSize(L, sizeIndex, Bridge(L).ViewSize(address), size) ? static_cast<float*>(address)
                                                                            : nullptr;
    }

    // The view a vector table (at an absolute index) stands for. Its live holder vouches for the
    // view at once (and stays on the stack); any other address must be one Lua holds, and then
    // "__ptr" stays on the stack (nil for a detached vector).
    static float* TableView(lua_State* L, int table, int& size)
    {
        if (lua_type(L, table) != LUA_TTABLE)
        {
            lua_pushnil(L);
            return nullptr;
        }
        // A live view's own holder is the counted reference on it: its view and size at once.
        RawGetUp(L, table, kUpHolder);
        const ObjectHolder* holder = HolderAt(L, -1);
        if (holder != nullptr && holder->view != nullptr)
        {
            size = holder->viewSize;
            return holder->view;
        }
        lua_pop(L, 1);
        RawGetUp(L, table, kUpPtr);
        if (lua_type(L, -1) != LUA_TLIGHTUSERDATA)
        {
            return nullptr;
        }
        void* address = lua_touserdata(L, -1);
        RawGetUp(L, table, kUpSize);
        const bool valid = CutViewSize(L, -1, Bridge(L).ViewSize(address), size);
        lua_pop(L, 1);
        return valid ? static_cast<float*>(address) : nullptr;
    }

    static ValueType VectorType(int size)
    {
        return size == 2 ? VT_VECTOR2 : size == 3 ? VT_VECTOR3 : VT_VECTOR4;
    }

    // Reads what the key names on a view: a component, the whole vector (no key), or on a
    // quaternion its angles and axes.
    [[gnu::noinline]] static int GetVector(lua_State* L, float* v, int size, int key)
    {
        const int keyType = lua_type(L, key);
        if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)
        {
            Bridge(L).PushVector(L, size, v, VectorType(size));
            return 1;
        }
        if (size == 4 && keyType == LUA_TSTRING)
        {
            const char* name = lua_tostring(L, key);
            if (strcasecmp(name, "yaw") == 0 || strcasecmp(name, "pitch") == 0 ||
                strcasecmp(name, "roll") == 0)
            {
                float yaw = 0, pitch = 0, roll = 0;
                QuaternionToEuler(QuatAt(v), &yaw, &pitch, &roll);
                lua_pushnumber(L, strcasecmp(name, "yaw") == 0     ? yaw
                                  : strcasecmp(name, "pitch") == 0 ? pitch
                                                                   : roll);
                return 1;
            }
            // The axes are rows of the rotation matrix: forward z (2), up y (1), right x (0).
            const int row = strcasecmp(name, "fw") == 0   ? 2
                            : strcasecmp(name, "up") == 0 ? 1
                            : strcasecmp(name, "rt") == 0 ? 0
                                                          : -1;
            if (row >= 0)
            {
                const Matrix3 m = QuaternionToMatrix3(QuatAt(v));
                const float axis[3] = {m[row][0], m[row][1], m[row][2]};
                Bridge(L).PushVector(L, 3, axis, VT_VECTOR3);
                return 1;
            }
        }
        const int component = ComponentOf(L, key, size);
        if (component < 0)
        {
            return 0;
        }
        lua_pushnumber(L, v[component]);
        return 1;
    }

    // Writes what the key names on a view (values from `value` on): a component, the whole
    // vector (no key), or on a quaternion one of its angles.
    static void SetVector(lua_State* L, float* v, int size, int key, int value)
    {
        const int keyType = lua_type(L, key);
        if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)
        {
            for (int i = 0; i < size && lua_type(L, value + i) == LUA_TNUMBER; ++i)
            {
                v[i] = static_cast<float>(lua_tonumber(L, value + i));
            }
            return;
        }
        if (size == 4 && keyType == LUA_TSTRING)
        {
            const char* name = lua_tostring(L, key);
            const bool isYaw = strcasecmp(name, "yaw") == 0;
            const bool isPitch = strcasecmp(name, "pitch") == 0;
            const bool isRoll = strcasecmp(name, "roll") == 0;
            if (isYaw || isPitch || isRoll)
            {
                float yaw = 0, pitch = 0, roll = 0;
                QuaternionToEuler(QuatAt(v), &yaw, &pitch, &roll);
                (isYaw ? yaw : isPitch ? pitch : roll) = static_cast<float>(lua_tonumber(L, value));
                const Quaternion q = QuaternionFromEulerDegrees(yaw, pitch, roll);
                v[0] = q.x;
                v[1] = q.y;
                v[2] = q.z;
                v[3] = q.w;
                return;
            }
        }
        const int component = ComponentOf(L, key, size);
        if (component >= 0)
        {
            v[component] = static_cast<float>(lua_tonumber(L, value));
        }
    }

    static int _getVector(lua_State* L)
    {
        int size = 0;
        float* v = ViewArgument(L, 1, 2, size);
        return v == nullptr ? 0 : GetVector(L, v, size, 3);
    }

    static int _setVector(lua_State* L)
    {
        int size = 0;
        if (float* v = ViewArgument(L, 1, 2, size))
        {
            SetVector(L, v, size, 3, 4);
        }
        return 0;
    }

    // The live view's holder of a vector table (argument 1), and the component its key
    // (argument 2) names by its letter (-1 for none). With a live view the holder stays on the
    // stack (a direct call with fewer arguments finds it where the key or value would be);
    // without one, null and the stack as it was. Reading the key as text turns a number key
    // into its text in place: on a live view neither names a component, and nothing is stored
    // under a key.
    static const ObjectHolder* LiveViewKey(lua_State* L, int& component)
    {
        component = -1;
        if (lua_type(L, 1) != LUA_TTABLE)
        {
            return nullptr;
        }
        RawGetUp(L, 1, kUpHolder);
        const ObjectHolder* holder = HolderAt(L, -1);
        if (holder == nullptr || holder->view == nullptr)
        {
            lua_pop(L, 1);
            return nullptr;
        }
        size_t length = 0;
        const char* key = lua_tolstring(L, 2, &length);
        if (key != nullptr && length == 1)
        {
            component = ComponentOfLetter(key[0], holder->viewSize);
        }
        return holder;
    }

    // __index of vectors: a live one reads through its view; a detached one holds x, y, z, w
    // itself, so a missing key is nil. One component of a live view, the common case, inline.
    static int VectorIndex(lua_State* L)
    {
        int component = -1;
        if (const ObjectHolder* holder = LiveViewKey(L, component))
        {
            if (component >= 0)
            {
                lua_pushnumber(L, holder->view[component]);
                return 1;
            }
            return GetVector(L, holder->view, holder->viewSize, 2);
        }
        return VectorIndexByKey(L);
    }

    // __index of vectors for a table without a live holder: a view Lua holds reads through it;
    // a detached vector holds x, y, z, w itself, so a missing key is nil.
    [[gnu::noinline]] static int VectorIndexByKey(lua_State* L)
    {
        // Called as a metamethod with exactly the table and the key; what a direct call passes
        // beyond them lands above and is read as no key.
        int size = 0;
        float* v = TableView(L, 1, size);
        return v == nullptr ? 0 : GetVector(L, v, size, 2);
    }

    static int VectorNewIndex(lua_State* L)
    {
        // The common case inline: one component of a live view (a direct call with fewer
        // arguments reads the holder as the value, which counts as 0, as nil does).
        int component = -1;
        if (const ObjectHolder* holder = LiveViewKey(L, component))
        {
            if (component >= 0)
            {
                holder->view[component] = static_cast<float>(lua_tonumber(L, 3));
                return 0;
            }
            lua_pop(L, 1);
        }
        return VectorNewIndexByKey(L);
    }

    // __newindex of vectors for what the inline case does not answer: a view Lua holds writes
    // through it; a detached vector stores what it is given.
    [[gnu::noinline]] static int VectorNewIndexByKey(lua_State* L)
    {
        lua_settop(L, 3);
        int size = 0;
        float* v = TableView(L, 1, size);
        if (v != nullptr)
        {
            SetVector(L, v, size, 2, 3);
        }
        else if (lua_isnil(L, 4))
        {
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 3);
            lua_rawset(L, 1);
        }
        return 0;
    }

    static int _Struct(lua_State* L)
    {
        Bridge(L).PushStruct(L, StructValue(), nullptr);
        return 1;
    }

    // The struct (argument 1) and member name (argument 2) a struct native is addressed to.
    static StructHolder* StructMember(lua_State* L, const char*& key)
    {
        StructHolder* holder = StructArgument(L, 1);
        key = holder != nullptr && !lua_isnoneornil(L, 2) ? lua_tostring(L, 2) : nullptr;
        return key != nullptr ? holder : nullptr;
    }

    static int _getStruct(lua_State* L)
    {
        const char* key = nullptr;
        StructHolder* holder = StructMember(L, key);
        const SValue* member = holder != nullptr ? holder->table.Get(key) : nullptr;
        if (member == nullptr)
        {
            return 0;
        }
        Bridge(L).PushValue(L, *member);
        return 1;
    }

    static int _setStruct(lua_State* L)
    {
        const char* key = nullptr;
        if (StructHolder* holder = StructMember(L, key))
        {
            holder->table.Set(key, Bridge(L).ReadValue(L, 3));
        }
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
        PushCopy(L, 1);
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
        for (int& ref : holder->viewRefs)
        {
            if (ref != LUA_NOREF)
            {
                luaL_unref(L, LUA_REGISTRYINDEX, ref);
            }
            ref = LUA_NOREF;
        }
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

LuaBridge::LuaBridge(ScriptManagerLUA& owner) : m_Owner(owner)
{
    std::fill(std::begin(m_MetatableRefs), std::end(m_MetatableRefs), LUA_NOREF);
}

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

    lua_newtable(m_L);
    m_NamesRef = luaL_ref(m_L, LUA_REGISTRYINDEX);
    lua_newtable(m_L);
    m_KernelMethodsRef = luaL_ref(m_L, LUA_REGISTRYINDEX);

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
    std::fill(std::begin(m_MetatableRefs), std::end(m_MetatableRefs), LUA_NOREF);
    m_ContextFunctionRef = m_NamesRef = m_KernelMethodsRef = m_ThisRef = LUA_NOREF;
    m_ThisTablesRef = LUA_NOREF;
    m_ThisObject = nullptr;
    m_MemberCache.clear();
    std::fill(std::begin(m_Recent), std::end(m_Recent), RecentMember{});
    m_Members.clear();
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
        // The metamethods of objects and vectors.
        {"_objectIndex", &LuaNatives::ObjectIndex},
        {"_objectNewIndex", &LuaNatives::ObjectNewIndex},
        {"_vectorIndex", &LuaNatives::VectorIndex},
        {"_vectorNewIndex", &LuaNatives::VectorNewIndex},
    };
    for (const luaL_Reg& native : natives)
    {
        lua_pushstring(m_L, native.name);
        lua_pushlightuserdata(m_L, this);
        lua_pushliteral(m_L, "__ptr");
        lua_pushliteral(m_L, "__udata");
        lua_pushliteral(m_L, "__size");
        lua_pushcclosure(m_L, native.func, kUpvalueCount);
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
    for (int i = 0; i < kMetatableCount; ++i)
    {
        m_MetatableRefs[i] = KeepGlobal(kMetatableNames[i]);
    }
    m_ContextFunctionRef = KeepGlobal("__KeystoneContextFunction");
}

int LuaBridge::KeepGlobal(const char* name)
{
    lua_pushstring(m_L, name);
    lua_rawget(m_L, LUA_GLOBALSINDEX);
    if (!lua_istable(m_L, -1) && !lua_isfunction(m_L, -1))
    {
        lua_pop(m_L, 1);
        return LUA_NOREF;
    }
    return luaL_ref(m_L, LUA_REGISTRYINDEX);
}

void LuaBridge::SetKeptMetatable(lua_State* L, int index, Metatable metatable)
{
    index = AbsIndex(L, index);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_MetatableRefs[metatable]);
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

const LuaBridge::Member* LuaBridge::FindMember(lua_State* L, const Scriptable* object, int key)
{
    const char* name = lua_tostring(L, key);
    const int32_t classIndex = object->ObjectClassIndex();
    // Filled only once registration has closed; the state is closed before classes reopen.
    const MemberKey cacheKey{classIndex, name};
    RecentMember& recent = m_Recent[MemberKeyHash()(cacheKey) % kRecentMembers];
    if (recent.key == cacheKey)
    {
        return recent.member;
    }
    auto resolve = [&]
    {
        Member member;
        member.attribute = Scriptable::FindAttribute(object, name);
        member.function = member.attribute == nullptr ? Scriptable::FindFunction(object, name) : nullptr;
        return member;
    };
    if (classIndex < 0 || m_NamesRef == LUA_NOREF || Scriptable::IsRegistrationOpen())
    {
        // While classes may still change, nothing is kept.
        m_Uncached = resolve();
        return m_Uncached.attribute != nullptr || m_Uncached.function != nullptr ? &m_Uncached : nullptr;
    }
    auto found = m_MemberCache.find(cacheKey);
    if (found != m_MemberCache.end())
    {
        recent = RecentMember{cacheKey, found->second};
        return found->second;
    }
    // First use of the name on this class: the answer is kept (null for no member), and the
    // name string with it.
    const Member member = resolve();
    const Member* kept = nullptr;
    if (member.attribute != nullptr || member.function != nullptr)
    {
        m_Members.push_back(member);
        kept = &m_Members.back();
    }
    m_MemberCache.emplace(cacheKey, kept);
    recent = RecentMember{cacheKey, kept};
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_NamesRef);
    lua_pushvalue(L, key);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return kept;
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

    SetKeptMetatable(m_L, LUA_GLOBALSINDEX, kObjectMetatable);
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
    new (block) ObjectHolder{kObjectHolderTag, viewSize, this, object, view, {}, {LUA_NOREF, LUA_NOREF}, 0,
                             nullptr,          {},       {},   {},     0};
    AddObjectRef(object, view, viewSize);
    SetKeptMetatable(L, -1, kObjectFinalizer);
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
    SetKeptMetatable(L, table, kObjectMetatable);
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
    SetKeptMetatable(L, table, kVectorMetatable);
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
    SetKeptMetatable(L, table, kVectorMetatable);
}

void LuaBridge::PushStruct(lua_State* L, const StructValue& table, Scriptable* owner)
{
    lua_createtable(L, 0, 3);
    const int t = lua_gettop(L);
    lua_pushnumber(L, VT_STRUCT);
    RawSetField(L, t, "__type_hint");

    void* block = lua_newuserdata(L, sizeof(StructHolder));
    new (block) StructHolder{kStructHolderTag, table};
    SetKeptMetatable(L, -1, kStructFinalizer);
    RawSetField(L, t, "__ptr");

    if (owner != nullptr)
    {
        PushHolder(L, owner, nullptr, 0);
        RawSetField(L, t, "__udata");
    }
    SetKeptMetatable(L, t, kStructMetatable);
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
    SetKeptMetatable(L, t, kAttribArrayMetatable);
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
    SetKeptMetatable(L, t, kArrayMetatable);
}

// --- References Lua holds ---------------------------------------------------------------------

void LuaBridge::AddObjectRef(Scriptable* object, float* view, int viewSize)
{
    if (auto* node = FastCast<PluginNode>(object))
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
    if (auto* node = FastCast<PluginNode>(object))
    {
        node->Release();
    }
}

bool LuaBridge::IsKnownObject(const void* object) const
{
    // The kernel is held for the state's whole life.
    return object != nullptr && (object == m_Kernel || m_Objects.count(object) != 0);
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

void LuaBridge::ReleaseRef(int& ref)
{
    if (m_L != nullptr && ref != LUA_NOREF)
    {
        luaL_unref(m_L, LUA_REGISTRYINDEX, ref);
    }
    ref = LUA_NOREF;
}

void LuaBridge::SetThis(Scriptable* context)
{
    if (m_L == nullptr)
    {
        return;
    }
    if (context != nullptr && context == m_ThisObject && m_ThisRef != LUA_NOREF)
    {
        lua_pushliteral(m_L, "this");
        lua_rawget(m_L, LUA_GLOBALSINDEX);
        lua_rawgeti(m_L, LUA_REGISTRYINDEX, m_ThisRef);
        const bool same = lua_rawequal(m_L, -1, -2) != 0;
        lua_pop(m_L, 2);
        if (same)
        {
            return;
        }
    }
    ReleaseRef(m_ThisRef);
    m_ThisObject = nullptr;
    lua_pushliteral(m_L, "this");
    PushThis(context);
    if (context != nullptr)
    {
        lua_pushvalue(m_L, -1);
        m_ThisRef = luaL_ref(m_L, LUA_REGISTRYINDEX);
        m_ThisObject = context;
    }
    lua_rawset(m_L, LUA_GLOBALSINDEX);
}

// The same objects' scripts run every frame (each creature's update line, in turn with the
// others'): a new table and holder for "this" at each run was most of the garbage the collector
// chased. The table is kept per object in a table whose values are weak: it lasts while a script
// holds it or until the collector's cycle ends, then is made anew. Only an engine node is kept
// so: its holder holds a count on it, so no other object can take its address while the table
// waits for the collector. A property read still makes a new table at each read.
void LuaBridge::PushThis(Scriptable* context)
{
    if (context == nullptr || FastCast<PluginNode>(context) == nullptr)
    {
        PushObject(m_L, context);
        return;
    }
    if (m_ThisTablesRef == LUA_NOREF)
    {
        lua_newtable(m_L);
        lua_createtable(m_L, 0, 1);
        lua_pushliteral(m_L, "v");
        lua_setfield(m_L, -2, "__mode");
        lua_setmetatable(m_L, -2);
        m_ThisTablesRef = luaL_ref(m_L, LUA_REGISTRYINDEX);
    }
    lua_rawgeti(m_L, LUA_REGISTRYINDEX, m_ThisTablesRef);
    const int tables = lua_gettop(m_L);
    lua_pushlightuserdata(m_L, context);
    lua_rawget(m_L, tables);
    if (!lua_istable(m_L, -1))
    {
        lua_pop(m_L, 1);
        PushObject(m_L, context);
        lua_pushlightuserdata(m_L, context);
        lua_pushvalue(m_L, -2);
        lua_rawset(m_L, tables);
    }
    lua_remove(m_L, tables);
}

int LuaBridge::SaveThis()
{
    if (m_L == nullptr)
    {
        return LUA_NOREF;
    }
    lua_pushliteral(m_L, "this");
    lua_rawget(m_L, LUA_GLOBALSINDEX);
    return luaL_ref(m_L, LUA_REGISTRYINDEX);
}

void LuaBridge::RestoreThis(int saved, Scriptable* context)
{
    if (m_L == nullptr)
    {
        return;
    }
    if (saved == LUA_NOREF)
    {
        SetThis(context);
        return;
    }
    ReleaseRef(m_ThisRef);
    m_ThisObject = nullptr;
    lua_pushliteral(m_L, "this");
    lua_rawgeti(m_L, LUA_REGISTRYINDEX, saved);
    lua_rawset(m_L, LUA_GLOBALSINDEX);
    if (context != nullptr)
    {
        m_ThisRef = saved;
        m_ThisObject = context;
    }
    else
    {
        ReleaseRef(saved);
    }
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
