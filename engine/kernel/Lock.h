#pragma once

#include "engine/kernel/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Keystone
{

// Recursive lock with shared claims, used as a base class of managers and as a plain member.
//
// - Lock / TryLock take the exclusive hold. The holder may take it again (each level needs its
//   own Unlock) and may take shared claims freely; they are counted, not waited for.
// - ReadLock takes a shared claim. Claims of different threads run side by side; a claim waits
//   while another thread holds the exclusive lock or is waiting for it, except when the caller
//   already holds a claim (so that nested claims cannot block behind a writer that is itself
//   waiting for them).
// - The exclusive lock is granted only when no other thread holds a claim. A thread that holds
//   claims may ask for the exclusive lock (UpgradeLock, or Lock with claims outstanding): it
//   waits until every other thread's claims are gone, keeping its own.
// - When two claim holders ask for the exclusive lock at the same time, neither could ever get
//   it while keeping its claims. The first one keeps them; the later one lays its claims aside
//   while it waits and has them back once it holds the lock, so what it read under the claim
//   may have changed by then.
// - An exclusive lock of an idle section (no holder, claims or waiters) is one exchange on a
//   state word, and so is its release while nobody else came: ray casts and queries lock their
//   manager each call, from one thread nearly always. Everything else goes through the inner
//   mutex, which marks the word so that no lock is taken past it.
class ICriticalSection
{
public:
    ICriticalSection() = default;
    ~ICriticalSection() = default;

    ICriticalSection(const ICriticalSection&) = delete;
    ICriticalSection& operator=(const ICriticalSection&) = delete;

    // The holder's levels and the idle section's quick path are inline: ray casts and queries
    // take their manager's lock once per call, and a call to each took a share of it beside the
    // exchange itself.
    void Lock()
    {
        const ThreadId self = CurrentThreadId();
        if (m_owner.load(std::memory_order_relaxed) == self)
        {
            // Only the holder changes the count: a plain store, not a locked read-modify-write.
            m_LockCount.store(m_LockCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return;
        }
        uint32_t idle = 0;
        if (m_Word.compare_exchange_strong(idle, kHeldQuick, std::memory_order_acquire,
                                           std::memory_order_relaxed))
        {
            m_owner.store(self, std::memory_order_relaxed);
            m_LockCount.store(1 | kQuickHoldMark, std::memory_order_relaxed);
            return;
        }
        LockSlow(self);
    }
    // Undoes one Lock or successful TryLock; a thread that does not hold the lock changes nothing.
    void Unlock()
    {
        if (m_owner.load(std::memory_order_relaxed) != CurrentThreadId())
            return;
        // Only the holder changes the count: every release costs the quick path's one exchange
        // of the state word, and no more.
        const int32_t before = m_LockCount.load(std::memory_order_relaxed);
        if ((before & ~kQuickHoldMark) != 1)
        {
            m_LockCount.store(before - 1, std::memory_order_relaxed);
            return;
        }
        m_LockCount.store(0, std::memory_order_relaxed);
        const bool quickHold = (before & kQuickHoldMark) != 0;
        if (quickHold)
        {
            m_owner.store(0, std::memory_order_release);
            uint32_t held = kHeldQuick;
            if (m_Word.compare_exchange_strong(held, 0, std::memory_order_release, std::memory_order_relaxed))
                return;
        }
        UnlockSlow(quickHold);
    }
    // Takes the exclusive lock if it can within the time limit in milliseconds (0: one look,
    // no waiting).
    bool TryLock(uint32_t milliseconds);

    void ReadLock();
    // Releases one shared claim of the calling thread; a thread without claims changes nothing.
    void ReadUnlock();
    // Turns one of the caller's shared claims into an exclusive hold: Lock, then ReadUnlock.
    void UpgradeLock();

    // State for assertions and tests; any answer may be stale by the time the caller reads it.
    bool IsLocked() const;
    bool IsLockedByCurrentThread() const;
    ThreadId GetOwner() const;
    // Levels of the exclusive hold (0 when free).
    int32_t GetLockCount() const;
    // Shared claims outstanding, over all threads.
    int32_t GetSharedCount() const;
    // Shared claims of the calling thread.
    int32_t GetOwnSharedCount() const;
    // Threads blocked in Lock, TryLock or ReadLock right now.
    int32_t GetWaitingCount() const;

private:
    struct Claims
    {
        ThreadId thread;
        int32_t count;
    };

    // The state word: held through the quick path, and the slow state is in use (claims,
    // waiters, a hold taken under the inner mutex). The quick path takes only a zero word.
    static constexpr uint32_t kHeldQuick = 1;
    static constexpr uint32_t kSlow = 2;
    // Marks a hold taken through the quick path, in the level count: only the holder may clear
    // the quick bit of the state word, since after its release another thread may already hold
    // the section through the quick path again.
    static constexpr int32_t kQuickHoldMark = int32_t{1} << 30;

    // Lock past the quick path: under the inner mutex, waiting as the state asks.
    void LockSlow(ThreadId self);
    // The last level's release when the quick path could not make it (a hold taken under the
    // inner mutex, or another thread came to the slow path meanwhile).
    void UnlockSlow(bool quickHold);

    int32_t ClaimsOf(ThreadId thread) const;
    void AddClaim(ThreadId thread);
    bool CanTakeExclusive(int32_t ownClaims) const;
    // Nobody holds the exclusive lock, by either path.
    bool IsFreeLocked() const;
    // With m_Mutex held: the word goes back to zero once nobody holds, claims or waits.
    void SettleLocked();

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::atomic<uint32_t> m_Word{0};
    std::atomic<ThreadId> m_owner{0};
    // Changed by the holder only; atomic for the readers of GetLockCount.
    std::atomic<int32_t> m_LockCount{0};
    // Claims that count against writers: every outstanding claim except those laid aside by a
    // claim holder waiting for the exclusive lock.
    int32_t m_SharedCount = 0;
    int32_t m_SetAside = 0;
    int32_t m_WritersWaiting = 0;
    int32_t m_Waiting = 0;
    // The claim holder that waits for the exclusive lock while keeping its claims; 0 when none.
    ThreadId m_Upgrader = 0;
    std::vector<Claims> m_Claims;
};

// Lock for sections of a few instructions: spins (yielding the processor) instead of blocking.
// Not recursive.
class SpinLock
{
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void Lock();
    // One attempt; true when the lock was taken.
    bool TryLock();
    void Unlock();
    bool IsLocked() const { return m_Word.load(std::memory_order_relaxed) != 0; }

private:
    std::atomic<uint32_t> m_Word{0};
};

// Spin lock that the owning thread may take again. Lock answers the hold count before the call.
// TryLock makes no exception for the owner: while the lock is held, by anyone, it fails.
class RecursiveSpinLock
{
public:
    RecursiveSpinLock() = default;
    RecursiveSpinLock(const RecursiveSpinLock&) = delete;
    RecursiveSpinLock& operator=(const RecursiveSpinLock&) = delete;

    uint32_t Lock();
    // Tries to take a free lock within the time limit in milliseconds (0: one attempt).
    bool TryLock(uint32_t milliseconds);
    // Undoes one Lock or successful TryLock; a thread that does not own the lock changes nothing.
    void Unlock();

    bool IsLocked() const { return m_owner.load(std::memory_order_relaxed) != 0; }
    ThreadId GetOwner() const { return m_owner.load(std::memory_order_relaxed); }
    uint32_t GetCount() const { return m_Count.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_Count{0};
    std::atomic<ThreadId> m_owner{0};
};

// Marks a guard that takes the lock only if it can at once, instead of waiting for it:
// `ScopedLock guard(lock, kTryToLock)`, then `guard.OwnsLock()`. The critical section lets its
// holder in again; the spin locks refuse while held, by anyone.
struct TryToLock
{
};
constexpr TryToLock kTryToLock{};

// Holds an engine lock for a scope. Lua errors unwind C++ frames, so a lock taken by hand could
// stay held for ever; the guard releases it on every way out. Unlock releases it early (a second
// Unlock does nothing) and Lock takes it again, for code that must not hold it across a call.
template <class LockType>
class [[nodiscard]] LockGuard
{
public:
    explicit LockGuard(LockType& lock) : m_Lock(lock)
    {
        m_Lock.Lock();
        m_Held = true;
    }
    LockGuard(LockType& lock, TryToLock) : m_Lock(lock)
    {
        if constexpr (requires { lock.TryLock(); })
            m_Held = m_Lock.TryLock();
        else
            m_Held = m_Lock.TryLock(0);
    }
    ~LockGuard()
    {
        if (m_Held)
            m_Lock.Unlock();
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    void Lock()
    {
        if (!m_Held)
        {
            m_Lock.Lock();
            m_Held = true;
        }
    }
    void Unlock()
    {
        if (m_Held)
        {
            m_Held = false;
            m_Lock.Unlock();
        }
    }
    bool OwnsLock() const { return m_Held; }

private:
    LockType& m_Lock;
    bool m_Held = false;
};

// A shared claim on an ICriticalSection for a scope.
class [[nodiscard]] ScopedReadLock
{
public:
    explicit ScopedReadLock(ICriticalSection& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
    ~ScopedReadLock() { m_Lock.ReadUnlock(); }
    ScopedReadLock(const ScopedReadLock&) = delete;
    ScopedReadLock& operator=(const ScopedReadLock&) = delete;

private:
    ICriticalSection& m_Lock;
};

using ScopedLock = LockGuard<ICriticalSection>;
using ScopedSpinLock = LockGuard<SpinLock>;
using ScopedRecursiveSpinLock = LockGuard<RecursiveSpinLock>;

} // namespace Keystone
