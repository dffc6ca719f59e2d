// A thread that runs one pass every interval until it is stopped. Stop wakes it at once and
// waits for it to end, so whatever the passes use may be torn down right after.
//
// With a work check, the thread sleeps without a time limit after a pass that leaves nothing to
// do (no stream playing), until Wake says work has arrived; the passes then go on at the
// interval. An idle sound system thus costs no wake-ups.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Keystone
{
class Thread;
}

namespace Keystone::Detail
{

class PeriodicThread
{
public:
    PeriodicThread() = default;
    ~PeriodicThread();
    PeriodicThread(const PeriodicThread&) = delete;
    PeriodicThread& operator=(const PeriodicThread&) = delete;

    // Starts the thread: begin, then a pass every interval, then end once stopped. False when
    // the system refuses the thread (or one runs already).
    bool Start(uint32_t intervalMs, std::function<void()> pass, bool raisePriority,
               std::function<void()> begin = {}, std::function<void()> end = {});
    // Set before Start: answers whether the passes have anything to do. Called by the thread
    // after each pass, without the thread's own lock held.
    void SetWorkCheck(std::function<bool()> hasWork) { m_HasWork = std::move(hasWork); }
    // Work has arrived: a thread asleep for want of work resumes its passes. Safe from any
    // thread, also while holding a lock the work check takes.
    void Wake();
    // Ends the thread and waits for it; nothing when none runs.
    void Stop();
    bool IsRunning() const { return m_Thread != nullptr; }
    // Passes run so far.
    uint64_t GetPassCount() const { return m_Passes.load(); }
    // Whether the thread sleeps for want of work right now.
    bool IsIdle() const { return m_Idle.load(); }

private:
    static uint32_t ThreadMain(void* self);
    void Run();

    uint32_t m_IntervalMs = 0;
    std::function<void()> m_Pass;
    std::function<void()> m_Begin;
    std::function<void()> m_End;
    std::function<bool()> m_HasWork;
    bool m_WorkArrived = false; // under m_WakeMutex
    std::atomic<bool> m_Idle{false};
    std::atomic<bool> m_Running{false};
    std::atomic<uint64_t> m_Passes{0};
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
    Thread* m_Thread = nullptr;
};

} // namespace Keystone::Detail
