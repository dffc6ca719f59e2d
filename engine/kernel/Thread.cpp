#include "engine/kernel/Thread.h"

#include "engine/kernel/CrashHandler.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Keystone
{

ThreadId CurrentThreadId()
{
    thread_local const ThreadId id = static_cast<ThreadId>(gettid());
    return id;
}

void SleepMilliseconds(uint32_t milliseconds)
{
    if (milliseconds == 0)
    {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t ProcessorCount()
{
    // The processors the calling thread may run on: a container's or a launcher's CPU set
    // (taskset, cgroups) holds a process to fewer than the machine has online, and threads sized
    // to the machine would only wait for each other there.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
    {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return static_cast<uint32_t>(count);
    }
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<uint32_t>(count) : 1u;
}

// Shared between the handle and the running thread, so that closing the handle early leaves
// the thread nothing dangling to write to.
struct Thread::State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    ThreadId id = 0;
    bool finished = false;
    uint32_t exitCode = 0;
};

Thread::Thread() : m_State(std::make_shared<State>()) {}

Thread::~Thread()
{
    std::lock_guard<std::mutex> guard(m_State->mutex);
    if (m_State->thread.joinable())
    {
        m_State->thread.detach();
    }
}

bool Thread::Wait(uint32_t milliseconds) const
{
    std::unique_lock<std::mutex> lock(m_State->mutex);
    auto done = [this] { return m_State->finished; };
    if (milliseconds == kWaitInfinite)
    {
        m_State->changed.wait(lock, done);
        return true;
    }
    return m_State->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
}

bool Thread::Join()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_State->mutex);
        if (!m_State->thread.joinable() || m_State->thread.get_id() == std::this_thread::get_id())
        {
            return false;
        }
        thread = std::move(m_State->thread);
    }
    thread.join();
    return true;
}

uint32_t Thread::GetExitCode() const
{
    std::lock_guard<std::mutex> guard(m_State->mutex);
    return m_State->exitCode;
}

ThreadId Thread::GetId() const
{
    // The new thread publishes its id as its first step; a caller that asks sooner waits for it.
    std::unique_lock<std::mutex> lock(m_State->mutex);
    m_State->changed.wait(lock, [this] { return m_State->id != 0; });
    return m_State->id;
}

Thread* StartThread(ThreadEntry entry, void* argument)
{
    if (entry == nullptr)
    {
        return nullptr;
    }
    std::unique_ptr<Thread> handle(new Thread());
    std::shared_ptr<Thread::State> state = handle->m_State;
    try
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->thread = std::thread(
            [state, entry, argument]
            {
                PrepareThreadCrashStack();
                {
                    std::lock_guard<std::mutex> started(state->mutex);
                    state->id = CurrentThreadId();
                }
                state->changed.notify_all();
                const uint32_t code = entry(argument);
                {
                    std::lock_guard<std::mutex> ended(state->mutex);
                    state->exitCode = code;
                    state->finished = true;
                }
                state->changed.notify_all();
            });
    }
    catch (const std::system_error&)
    {
        return nullptr;
    }
    return handle.release();
}

void CloseSystemHandle(Thread* thread)
{
    delete thread;
}

void RaiseThreadPriority(ThreadId thread)
{
    if (thread == 0)
    {
        return;
    }
    // Linux has one niceness per thread; one step below the current one is "above normal".
    // Without the right to lower it the call fails, which is fine: this is only a wish.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0)
    {
        return;
    }
    (void)setpriority(PRIO_PROCESS, thread, current - 1);
}

void RaiseThreadPriority(const Thread* thread)
{
    if (thread != nullptr)
    {
        RaiseThreadPriority(thread->GetId());
    }
}

void SetIdealProcessor(ThreadId thread, uint32_t index)
{
    // Linux has no soft processor preference, only a hard affinity mask. Pinning a thread
    // would turn a placement wish into a constraint (a pinned loader thread waits for its one
    // core even while others idle), so the wish is accepted and the scheduler places it.
    (void)thread;
    (void)index;
}

void SetIdealProcessor(const Thread* thread, uint32_t index)
{
    if (thread != nullptr)
    {
        SetIdealProcessor(thread->GetId(), index);
    }
}

} // namespace Keystone
