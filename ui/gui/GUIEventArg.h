// GUI events carry two 32-bit arguments, but the topmost and navigation queries pass an element
// or a record. A GUIEventArg stands for such a pointer while the query runs: its token goes into
// the argument and the receiver resolves it back. Tokens are the calling thread's own and live
// exactly as long as the GUIEventArg (queries are synchronous), so a stale or made-up value
// resolves to nothing rather than to freed memory.
#pragma once

#include <cstdint>

namespace Keystone
{

class GUIEventArg
{
public:
    explicit GUIEventArg(const void* pointer);
    ~GUIEventArg();
    GUIEventArg(const GUIEventArg&) = delete;
    GUIEventArg& operator=(const GUIEventArg&) = delete;

    uint32_t Token() const { return m_Token; }
    // The pointer a live token stands for; null for 0 and for any other value.
    static const void* Resolve(uint32_t token);

private:
    uint32_t m_Token;
};

} // namespace Keystone
