// Keystone::LuaChunkCache: the compiled functions of script texts, kept by text in the state's
// registry so that a text run again is not compiled again. Bounded: the entries live in two
// generations; once the newer one is full it becomes the older and the older is dropped, so texts
// built anew at each call (numbers written into them) cannot make it grow without limit, while
// a text still in use moves back to the newer generation when it is found in the older.
#pragma once

#include <cstddef>

struct lua_State;

namespace Keystone
{

class LuaChunkCache
{
public:
    // Compiles the text on the thread's stack as luaL_loadbuffer does: pushes the function and
    // answers 0, or pushes the compiler's message and answers its status.
    using Compile = int (*)(lua_State* thread, void* data);

    static constexpr std::size_t kDefaultEntries = 256;
    static constexpr std::size_t kDefaultBytes = 256 * 1024;

    // At most `entries` texts and `bytes` bytes of text per generation; a longer text is never kept.
    explicit LuaChunkCache(std::size_t entries = kDefaultEntries, std::size_t bytes = kDefaultBytes);
    LuaChunkCache(const LuaChunkCache&) = delete;
    LuaChunkCache& operator=(const LuaChunkCache&) = delete;

    // Pushes the function for the text (the key) on the thread's stack and answers 0, compiling
    // it with `compile` when it is not kept. A text that does not compile is not kept: it is
    // compiled again at each call, and so reports the same message each time. With
    // `keepFailure` a syntax error is kept instead, and later calls push nil for the message.
    // A kept function whose environment is no longer the thread's globals (a script changed it
    // with setfenv) is replaced by a new compile, so every run starts as a fresh one would.
    int Load(lua_State* thread, const char* key, std::size_t size, Compile compile, void* data,
             bool keepFailure = false);

    // The state is about to close: its references go with it.
    void Forget();

    // Texts kept in both generations (failures included).
    std::size_t Size() const { return m_CurrentCount + m_PreviousCount; }
    // The most Size can ever answer.
    std::size_t Capacity() const { return 2 * m_MaxEntries; }

private:
    // Makes the newer generation the older one (dropping the older) and starts an empty one;
    // the table at `slot` is replaced by the new generation.
    void _Rotate(lua_State* thread, int slot);

    std::size_t m_MaxEntries;
    std::size_t m_MaxBytes;
    int m_Current;
    int m_Previous;
    std::size_t m_CurrentCount = 0;
    std::size_t m_CurrentBytes = 0;
    std::size_t m_PreviousCount = 0;
};

} // namespace Keystone
