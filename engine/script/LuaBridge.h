// The Lua side of the script manager: one Lua 5.1 state, the natives that scripts reach engine
// objects through, the conversions between Lua values and script values, and the error
// reporting. Kept out of the widely included headers: only ScriptManagerLUA.cpp, the kernel and
// the tests include it, and it names no Lua header itself.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/kernel/Scriptable.h"

struct lua_State;

namespace Keystone
{

class PluginNode;
class ScriptManagerLUA;

class LuaBridge
{
public:
    explicit LuaBridge(ScriptManagerLUA& owner);
    ~LuaBridge();
    LuaBridge(const LuaBridge&) = delete;
    LuaBridge& operator=(const LuaBridge&) = delete;

    // Creates the state: panic handler, all standard libraries, the natives, the bootstrap.
    void Open();
    // Full collection, then closes the state (every finaliser runs, every reference Lua held on
    // an engine object or struct is dropped).
    void Close();
    lua_State* State() const { return m_L; }

    // Makes the globals table stand for the script kernel (bare names reach its functions).
    void PrepareGlobals(Scriptable* kernel, int32_t kernelClassIndex);
    int32_t KernelClassIndex() const { return m_KernelClassIndex; }

    // --- Conversions (Lua value at a stack index <-> script value).
    SValue ReadValue(lua_State* L, int index, ValueType hint = VT_VOID) const;
    void PushValue(lua_State* L, const SValue& value);
    void PushObject(lua_State* L, Scriptable* object);
    void PushVector(lua_State* L, int size, const float* components, ValueType type);
    void PushLiveVector(lua_State* L, int size, float* address, ValueType type, Scriptable* node);
    void PushStruct(lua_State* L, const StructValue& table, Scriptable* owner);
    void PushAttribArray(lua_State* L, Scriptable* object, uint32_t serial, ValueType type);
    void PushArray(lua_State* L, uint32_t count, const SValue* values);

    // --- Globals.
    void SetGlobalObject(const char* name, Scriptable* object);
    // Makes the object the global "this"; the table already there stays when it stands for
    // the same object.
    void SetThis(Scriptable* context);
    // A reference to the value of "this" (to hand back to RestoreThis), and putting it back as
    // the value for that context without building its table again.
    int SaveThis();
    void RestoreThis(int saved, Scriptable* context);

    // Logs every value above `base` on the thread's stack, top first, as "LUA: %s", and removes
    // them. Nothing for a success, or for a suspension of a yieldable run.
    void ReportErrors(lua_State* thread, int status, bool yieldable, int base = 0);
    // Writes the stack to the console: "--stack--", one line per value, "--".
    void DumpStack(lua_State* thread);

    // The key under which an object's locals table is stored in the globals: two underscores
    // and the "%p" text of its address. The one place this key is made.
    static std::string LocalsKey(const void* object);
    // Drops an object's locals table.
    void ClearLocals(const void* object);

    // The Lua thread that is executing the innermost script-function call (null outside one).
    lua_State* CallingThread() const { return m_CallingThread; }

    // Whether Lua holds a counted reference on the object (so its address may be used).
    bool IsKnownObject(const void* object) const;

    // Reads a data file for dofile and loadfile (the path as given, relative to the base folder).
    static bool ReadDataFile(const char* path, std::string& text);

private:
    friend struct LuaNatives;

    struct View
    {
        int size = 0;
        int count = 0;
    };

    // A static member of a class found by name: an attribute, else a function.
    struct Member
    {
        const Scriptable::Attribute* attribute = nullptr;
        const Scriptable::Function* function = nullptr;
    };

    // The bootstrap's metatables, in the order of their names in LuaBridge.cpp.
    enum Metatable : int
    {
        kObjectMetatable,
        kObjectFinalizer,
        kVectorMetatable,
        kStructMetatable,
        kStructFinalizer,
        kAttribArrayMetatable,
        kArrayMetatable,
        kMetatableCount
    };

    void RegisterNatives();
    void RunBootstrap();
    // A registry reference to the bootstrap's global of that name (a table or function), or
    // LUA_NOREF.
    int KeepGlobal(const char* name);
    // Gives the value at the index the bootstrap's metatable.
    void SetKeptMetatable(lua_State* L, int index, Metatable metatable);
    // The static member the name (a string at `key`) stands for on the object's class, null
    // when none. Kept per class and name once registration has closed.
    const Member* FindMember(lua_State* L, const Scriptable* object, int key);

    void AddObjectRef(Scriptable* object, float* view, int viewSize);
    void DropObjectRef(Scriptable* object, float* view);
    // The size of the live view registered at the address, 0 when there is none.
    int ViewSize(const void* address) const;

    void PushHolder(lua_State* L, Scriptable* object, float* view, int viewSize);
    void ReleaseRef(int& ref);

    ScriptManagerLUA& m_Owner;
    lua_State* m_L = nullptr;
    int32_t m_KernelClassIndex = -1;
    Scriptable* m_Kernel = nullptr;
    // Objects Lua holds counted references on, with the number of holders.
    std::unordered_map<const void*, int> m_Objects;
    // Live vector views that Lua tables hold, by address.
    std::unordered_map<const void*, View> m_Views;
    // The thread of the innermost script-function call; each call keeps the one it replaces in
    // a local and puts it back when it ends, however it ends.
    lua_State* m_CallingThread = nullptr;

    // Registry references: the metatables, the bootstrap's context-function maker, the kernel's
    // method closures.
    static constexpr int kNoRef = -2; // LUA_NOREF
    int m_MetatableRefs[kMetatableCount];
    int m_ContextFunctionRef = kNoRef;
    int m_KernelMethodsRef = kNoRef;
    // Members by class and name. A name is a Lua string, and Lua keeps one copy of each text,
    // so its address identifies it; the names table keeps every such string alive (an address
    // is never reused for another text while the state lives).
    struct MemberKey
    {
        int32_t classIndex;
        const char* name;
        bool operator==(const MemberKey& other) const
        {
            return classIndex == other.classIndex && name == other.name;
        }
    };
    struct MemberKeyHash
    {
        std::size_t operator()(const MemberKey& key) const
        {
            // Texts are 16-byte aligned: the low bits say nothing.
            const std::size_t h = (reinterpret_cast<std::uintptr_t>(key.name) >> 4) +
                                  static_cast<std::size_t>(key.classIndex) * 0x9E3779B9u;
            return h ^ (h >> 8);
        }
    };
    std::unordered_map<MemberKey, const Member*, MemberKeyHash> m_MemberCache;
    // The latest answers in front of the map, one slot per hash (most lookups end here).
    struct RecentMember
    {
        MemberKey key{-1, nullptr};
        const Member* member = nullptr;
    };
    static constexpr std::size_t kRecentMembers = 256;
    RecentMember m_Recent[kRecentMembers];
    std::deque<Member> m_Members;
    int m_NamesRef = kNoRef;
    // The answer while registration is open (nothing is kept then).
    Member m_Uncached;
    // The object whose table the global "this" holds (as referenced), if it still does.
    Scriptable* m_ThisObject = nullptr;
    int m_ThisRef = kNoRef;
    // The tables "this" named, by object, their values weak (see PushThis).
    int m_ThisTablesRef = kNoRef;
    void PushThis(Scriptable* context);
};

} // namespace Keystone
