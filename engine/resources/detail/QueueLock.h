// The lock of the loader's queue and lists: recursive, held for a few instructions at a time by
// the main thread (requests) and the loader threads (taking and settling loads). A thread that
// finds it held spins for about as long as such a hold lasts before it sleeps, so that a request
// made while a loader thread takes work costs neither a sleep nor, at release, a wake-up call.
// Taken through a scope guard (std::lock_guard).
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Keystone::Detail
{

// Tells the processor that this thread is waiting in a loop (it saves power and leaves the
// core to its other hardware thread).
inline void PauseProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

class QueueLock
{
public:
    QueueLock() = default;
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

    void lock();
    void unlock();

private:
    // Spins (each a processor pause) before a waiter sleeps.
    static constexpr int kSpins = 200;

    // 0 free, 1 held, 2 held with a sleeper that the release wakes.
    std::atomic<std::uint32_t> m_State{0};
    // The holding thread (the address of a thread-local of it) and its levels; the levels are
    // touched by the holder only.
    std::atomic<const void*> m_Owner{nullptr};
    std::uint32_t m_Depth = 0;
};

} // namespace Keystone::Detail
