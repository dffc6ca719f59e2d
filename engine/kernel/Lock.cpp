/*
 * Implements the waiting side of a recursive exclusive/shared lock, and two spin locks. Threads
 * that cannot use the single exchange on m_Word take m_Mutex, set kSlow so that the exchange fails
 * for others too, and wait on m_Changed until the counters allow the grant. Releases update the
 * owner or the claims, wake the waiters and let SettleLocked return the word to zero once nothing
 * is outstanding. The spin locks share none of this state: they exchange one atomic word and yield
 * between attempts.
 */
#include "engine/kernel/Lock.h"

#include <chrono>
#include <thread>

namespace Keystone
{

// ---------------------------------------------------------------------------------------------
// ICriticalSection

int32_t ICriticalSection::ClaimsOf(ThreadId thread) const
{
    for (const Claims& claims : m_Claims)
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
    ++m_SharedCount;
    for (Claims& claims : m_Claims)
    {
        if (claims.thread == thread)
        {
            ++claims.count;
            return;
        }
    }
    m_Claims.push_back({thread, 1});
}

// Needs m_Mutex held. Both words are tested because the quick path sets kHeldQuick before it
// stores the owner and clears the owner before the bit, so an owner of 0 alone does not prove the
// section free.
bool ICriticalSection::IsFreeLocked() const
{
    return m_owner.load(std::memory_order_acquire) == 0 && (m_Word.load() & kHeldQuick) == 0;
}

// ownClaims is the part of m_SharedCount that belongs to the caller: with 3 counted and 1 its own,
// two are other threads' and the lock is refused.
bool ICriticalSection::CanTakeExclusive(int32_t ownClaims) const
{
    return IsFreeLocked() && m_SharedCount == ownClaims;
}

void ICriticalSection::SettleLocked()
{
    if (!IsFreeLocked() || m_SharedCount != 0 || m_SetAside != 0 || m_Waiting != 0 || m_WritersWaiting != 0 ||
        m_Upgrader != 0 || !m_Claims.empty())
    {
        return;
    }
    // Release pairs with the acquire of the quick path's exchange, so the next quick holder sees
    // what was written under the earlier slow holds.
    uint32_t expected = kSlow;
    m_Word.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
}

void ICriticalSection::LockSlow(ThreadId self)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Turns a quick holder's word from 1 to 3: its release exchange expects 1, fails and goes on
    // to UnlockSlow, which notifies. Without the mark that release would wake nobody.
    m_Word.fetch_or(kSlow);
    const int32_t own = ClaimsOf(self);
    int32_t kept = own;
    if (own > 0)
    {
        if (m_Upgrader == 0)
        {
            m_Upgrader = self;
        }
        else
        {
            // Another claim holder already waits for the exclusive lock and for our claims to
            // go; keeping them would leave both of us waiting for ever.
            m_SharedCount -= own;
            // Example: A and B hold one claim each, and A waits for m_SharedCount to be 1. B
            // lowers it from 2 to 1, which lets A in, and then waits for 0 itself. B's entry in
            // m_Claims stays, so its count is not lost.
            m_SetAside += own;
            kept = 0;
            m_Changed.notify_all();
        }
    }

    if (!CanTakeExclusive(kept))
    {
        ++m_WritersWaiting;
        ++m_Waiting;
        m_Changed.wait(lock, [this, kept] { return CanTakeExclusive(kept); });
        --m_Waiting;
        --m_WritersWaiting;
    }

    if (m_Upgrader == self)
    {
        m_Upgrader = 0;
    }
    if (kept != own)
    {
        m_SetAside -= own;
        m_SharedCount += own;
    }
    // The word keeps kSlow during this hold and the count carries no kQuickHoldMark, so the last
    // Unlock comes to UnlockSlow.
    m_owner.store(self, std::memory_order_relaxed);
    m_LockCount.store(1, std::memory_order_relaxed);
}

void ICriticalSection::UnlockSlow(bool quickHold)
{
    std::unique_lock<std::mutex> guard(m_Mutex);
    if (quickHold)
    {
        // Another thread came to the slow path while we held the section: it may be waiting
        // for this release.
        m_Word.fetch_and(~kHeldQuick);
    }
    else
    {
        m_owner.store(0, std::memory_order_release);
    }
    if (m_Waiting > 0)
    {
        // Readers and writers wait on one condition variable with different tests; waking a single
        // thread could pick one that still cannot go on.
        m_Changed.notify_all();
    }
    SettleLocked();
}

bool ICriticalSection::TryLock(uint32_t milliseconds)
{
    const ThreadId self = CurrentThreadId();
    if (m_owner.load(std::memory_order_relaxed) == self)
    {
        m_LockCount.store(m_LockCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return true;
    }
    uint32_t idle = 0;
    if (m_Word.compare_exchange_strong(idle, kHeldQuick, std::memory_order_acquire,
                                       std::memory_order_relaxed))
    {
        m_owner.store(self, std::memory_order_relaxed);
        m_LockCount.store(1 | kQuickHoldMark, std::memory_order_relaxed);
        return true;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Word.fetch_or(kSlow);
    // A timed attempt never lays its claims aside: it gives up instead.
    const int32_t own = ClaimsOf(self);
    if (!CanTakeExclusive(own))
    {
        if (milliseconds == 0)
        {
            SettleLocked();
            return false;
        }
        ++m_WritersWaiting;
        ++m_Waiting;
        // On timeout the condition is tested once more, so a lock that has come free by then is
        // still taken.
        const bool taken =
            m_Changed.wait_until(lock, deadline, [this, own] { return CanTakeExclusive(own); });
        --m_Waiting;
        --m_WritersWaiting;
        if (!taken)
        {
            // Readers held back while this attempt waited may go on now.
            if (m_Waiting > 0)
            {
                m_Changed.notify_all();
            }
            SettleLocked();
            return false;
        }
    }
    m_owner.store(self, std::memory_order_relaxed);
    m_LockCount.store(1, std::memory_order_relaxed);
    return true;
}

void ICriticalSection::ReadLock()
{
    const ThreadId self = CurrentThreadId();
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Word.fetch_or(kSlow);
    // The exclusive holder and threads with claims outstanding go straight in: making them wait
    // would wait for themselves.
    if (m_owner.load(std::memory_order_relaxed) != self && ClaimsOf(self) == 0 &&
        (!IsFreeLocked() || m_WritersWaiting > 0))
    {
        ++m_Waiting;
        m_Changed.wait(lock, [this] { return IsFreeLocked() && m_WritersWaiting == 0; });
        --m_Waiting;
    }
    // Added under the same mutex hold as the test, so no writer slips in between. While the claim
    // stands, SettleLocked leaves kSlow set and other threads' exclusive attempts go through the
    // mutex.
    AddClaim(self);
}

void ICriticalSection::ReadUnlock()
{
    const ThreadId self = CurrentThreadId();
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (auto it = m_Claims.begin(); it != m_Claims.end(); ++it)
    {
        if (it->thread != self)
        {
            continue;
        }
        if (--it->count == 0)
        {
            // Entries do not stay at a count of 0, since SettleLocked needs m_Claims empty before
            // it clears the word. The iterator is invalid after this and is not used again.
            m_Claims.erase(it);
        }
        --m_SharedCount;
        if (m_Waiting > 0)
        {
            m_Changed.notify_all();
        }
        SettleLocked();
        return;
    }
}

// The claim is dropped only once the exclusive lock is held, so no other writer gets in between
// unless LockSlow had to lay the claim aside. Without a claim this is a plain Lock.
void ICriticalSection::UpgradeLock()
{
    Lock();
    ReadUnlock();
}

bool ICriticalSection::IsLocked() const
{
    return m_owner.load() != 0;
}

bool ICriticalSection::IsLockedByCurrentThread() const
{
    return m_owner.load() == CurrentThreadId();
}

ThreadId ICriticalSection::GetOwner() const
{
    return m_owner.load();
}

int32_t ICriticalSection::GetLockCount() const
{
    // A quick hold two levels deep is stored as (1 << 30) + 2; the mask leaves 2.
    return m_LockCount.load() & ~kQuickHoldMark;
}

int32_t ICriticalSection::GetSharedCount() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_SharedCount + m_SetAside;
}

int32_t ICriticalSection::GetOwnSharedCount() const
{
    const ThreadId self = CurrentThreadId();
    std::lock_guard<std::mutex> guard(m_Mutex);
    return ClaimsOf(self);
}

int32_t ICriticalSection::GetWaitingCount() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Waiting;
}

// ---------------------------------------------------------------------------------------------
// SpinLock

void SpinLock::Lock()
{
    uint32_t expected = 0;
    while (!m_Word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
    {
        // A failed exchange writes the value it saw into expected. Left at 1, the next attempt
        // would match a held lock and take it as well.
        expected = 0;
        std::this_thread::yield();
    }
}

bool SpinLock::TryLock()
{
    uint32_t expected = 0;
    return m_Word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void SpinLock::Unlock()
{
    // A store rather than a decrement: an unmatched Unlock must not leave the word stuck.
    m_Word.store(0, std::memory_order_release);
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
    // The count belongs to the owner alone (handed over with the owner word's release and
    // acquire): plain stores, so that a lock taken and let go costs one exchange.
    const uint32_t count = m_Count.load(std::memory_order_relaxed);
    m_Count.store(count + 1, std::memory_order_relaxed);
    // The outermost Lock answers 0, the first nested one 1.
    return count;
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
            m_Count.store(m_Count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return true;
        }
        // Tested after the attempt, so even a limit of 0 gets one try. An owner calling this with
        // a longer limit spins until the limit has passed.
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
    const uint32_t count = m_Count.load(std::memory_order_relaxed);
    // Lowered before the owner word is released: once that is 0 another thread may own the lock
    // and change the count. Going from 2 to 1 keeps the owner; from 1 to 0 frees the lock.
    m_Count.store(count - 1, std::memory_order_relaxed);
    if (count == 1)
    {
        m_owner.store(0, std::memory_order_release);
    }
}

} // namespace Keystone
