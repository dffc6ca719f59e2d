#include "engine/kernel/Lock.h"

#include <chrono>
#include <thread>

namespace Keystone
{

// ---------------------------------------------------------------------------------------------
// ICriticalSection

int32_t ICriticalSection::ClaimsOf(ThreadId thread) const
{
    for (const Claims& claims : m_claims)
    {
        if (claims.thread == thread)
        {
            return claims.count;
        }
    }
    return 0;
}

void ICriticalSection::AddClaim(ThreadId thread)
{
    ++m_sharedCount;
    for (Claims& claims : m_claims)
    {
        if (claims.thread == thread)
        {
            ++claims.count;
            return;
        }
    }
    m_claims.push_back({thread, 1});
}

bool ICriticalSection::CanTakeExclusive(int32_t ownClaims) const
{
    return m_owner == 0 && m_sharedCount == ownClaims;
}

void ICriticalSection::Lock()
{
    const ThreadId self = CurrentThreadId();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_owner == self)
    {
        ++m_lockCount;
        return;
    }

    const int32_t own = ClaimsOf(self);
    int32_t kept = own;
    if (own > 0)
    {
        if (m_upgrader == 0)
        {
            m_upgrader = self;
        }
        else
        {
            // Another claim holder already waits for the exclusive lock and for our claims to
            // go; keeping them would leave both of us waiting for ever.
            m_sharedCount -= own;
            m_setAside += own;
            kept = 0;
            m_changed.notify_all();
        }
    }

    if (!CanTakeExclusive(kept))
    {
        ++m_writersWaiting;
        ++m_waiting;
        m_changed.wait(lock, [this, kept] { return CanTakeExclusive(kept); });
        --m_waiting;
        --m_writersWaiting;
    }

    if (m_upgrader == self)
    {
        m_upgrader = 0;
    }
    if (kept != own)
    {
        m_setAside -= own;
        m_sharedCount += own;
    }
    m_owner = self;
    m_lockCount = 1;
}

void ICriticalSection::Unlock()
{
    const ThreadId self = CurrentThreadId();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_owner != self)
    {
        return;
    }
    if (--m_lockCount == 0)
    {
        m_owner = 0;
        if (m_waiting > 0)
        {
            m_changed.notify_all();
        }
    }
}

bool ICriticalSection::TryLock(uint32_t milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const ThreadId self = CurrentThreadId();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_owner == self)
    {
        ++m_lockCount;
        return true;
    }

    // A timed attempt never lays its claims aside: it gives up instead.
    const int32_t own = ClaimsOf(self);
    if (!CanTakeExclusive(own))
    {
        if (milliseconds == 0)
        {
            return false;
        }
        ++m_writersWaiting;
        ++m_waiting;
        const bool taken =
            m_changed.wait_until(lock, deadline, [this, own] { return CanTakeExclusive(own); });
        --m_waiting;
        --m_writersWaiting;
        if (!taken)
        {
            // Readers held back while this attempt waited may go on now.
            if (m_waiting > 0)
            {
                m_changed.notify_all();
            }
            return false;
        }
    }
    m_owner = self;
    m_lockCount = 1;
    return true;
}

void ICriticalSection::ReadLock()
{
    const ThreadId self = CurrentThreadId();
    std::unique_lock<std::mutex> lock(m_mutex);
    // The exclusive holder and threads with claims outstanding go straight in: making them wait
    // would wait for themselves.
    if (m_owner != self && ClaimsOf(self) == 0 && (m_owner != 0 || m_writersWaiting > 0))
    {
        ++m_waiting;
        m_changed.wait(lock, [this] { return m_owner == 0 && m_writersWaiting == 0; });
        --m_waiting;
    }
    AddClaim(self);
}

void ICriticalSection::ReadUnlock()
{
    const ThreadId self = CurrentThreadId();
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_claims.begin(); it != m_claims.end(); ++it)
    {
        if (it->thread != self)
        {
            continue;
        }
        if (--it->count == 0)
        {
            m_claims.erase(it);
        }
        --m_sharedCount;
        if (m_waiting > 0)
        {
            m_changed.notify_all();
        }
        return;
    }
}

void ICriticalSection::UpgradeLock()
{
    Lock();
    ReadUnlock();
}

bool ICriticalSection::IsLocked() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_owner != 0;
}

bool ICriticalSection::IsLockedByCurrentThread() const
{
    const ThreadId self = CurrentThreadId();
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_owner == self;
}

ThreadId ICriticalSection::GetOwner() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_owner;
}

int32_t ICriticalSection::GetLockCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lockCount;
}

int32_t ICriticalSection::GetSharedCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sharedCount + m_setAside;
}

int32_t ICriticalSection::GetOwnSharedCount() const
{
    const ThreadId self = CurrentThreadId();
    std::lock_guard<std::mutex> guard(m_mutex);
    return ClaimsOf(self);
}

int32_t ICriticalSection::GetWaitingCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waiting;
}

// ---------------------------------------------------------------------------------------------
// SpinLock

void SpinLock::Lock()
{
    uint32_t expected = 0;
    while (!m_word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
    {
        expected = 0;
        std::this_thread::yield();
    }
}

bool SpinLock::TryLock()
{
    uint32_t expected = 0;
    return m_word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void SpinLock::Unlock()
{
    // A store rather than a decrement: an unmatched Unlock must not leave the word stuck.
    m_word.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// RecursiveSpinLock

uint32_t RecursiveSpinLock::Lock()
{
    const ThreadId self = CurrentThreadId();
    if (m_owner.load(std::memory_order_relaxed) != self)
    {
        ThreadId expected = 0;
        while (!m_owner.compare_exchange_weak(expected, self, std::memory_order_acquire,
                                              std::memory_order_relaxed))
        {
            expected = 0;
            std::this_thread::yield();
        }
    }
    return m_count.fetch_add(1, std::memory_order_relaxed);
}

bool RecursiveSpinLock::TryLock(uint32_t milliseconds)
{
    const ThreadId self = CurrentThreadId();
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(milliseconds);
    for (;;)
    {
        ThreadId expected = 0;
        if (m_owner.compare_exchange_strong(expected, self, std::memory_order_acquire,
                                            std::memory_order_relaxed))
        {
            m_count.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        if (milliseconds == 0 || std::chrono::steady_clock::now() - start > limit)
        {
            return false;
        }
        std::this_thread::yield();
    }
}

void RecursiveSpinLock::Unlock()
{
    const ThreadId self = CurrentThreadId();
    if (m_owner.load(std::memory_order_relaxed) != self)
    {
        return;
    }
    if (m_count.fetch_sub(1, std::memory_order_relaxed) == 1)
    {
        m_owner.store(0, std::memory_order_release);
    }
}

} // namespace Keystone
