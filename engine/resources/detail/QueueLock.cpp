#include "engine/resources/detail/QueueLock.h"

namespace Keystone::Detail
{
namespace
{

// Each thread's identity for the lock: the address of its own copy of this.
thread_local const char t_ThreadTag = 0;

} // namespace

void QueueLock::lock()
{
    const void* self = &t_ThreadTag;
    // Only this thread ever stores its own tag, so the look needs no ordering.
    if (m_Owner.load(std::memory_order_relaxed) == self)
    {
        ++m_Depth;
        return;
    }
    bool taken = false;
    for (int i = 0; i < kSpins && !taken; ++i)
    {
        std::uint32_t expected = 0;
        taken =
            m_State.load(std::memory_order_relaxed) == 0 &&
            m_State.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
        if (!taken)
            PauseProcessor();
    }
    if (!taken)
    {
        // Marked as having a sleeper: whoever releases next wakes one.
        while (m_State.exchange(2, std::memory_order_acquire) != 0)
            m_State.wait(2, std::memory_order_relaxed);
    }
    m_Owner.store(self, std::memory_order_relaxed);
    m_Depth = 1;
}

void QueueLock::unlock()
{
    if (m_Owner.load(std::memory_order_relaxed) != &t_ThreadTag)
        return;
    if (--m_Depth > 0)
        return;
    m_Owner.store(nullptr, std::memory_order_relaxed);
    if (m_State.exchange(0, std::memory_order_release) == 2)
        m_State.notify_one();
}

} // namespace Keystone::Detail
