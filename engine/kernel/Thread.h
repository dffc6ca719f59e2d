#pragma once

#include <cstdint>
#include <memory>

namespace Keystone
{

// Numeric id of a running thread (the kernel's thread id). Never 0, so 0 can mean "no thread".
using ThreadId = uint32_t;

// Time limit meaning "wait as long as it takes".
constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// Id of the calling thread; cheap after the first call on a thread.
ThreadId CurrentThreadId();

// Gives up the rest of the time slice (0) or sleeps the given number of milliseconds.
void SleepMilliseconds(uint32_t milliseconds);

// Number of processors the calling thread may run on (at least 1): those online, or fewer when
// its CPU set is held to fewer.
uint32_t ProcessorCount();

// Entry point of a thread started by StartThread; its result becomes the thread's exit code.
using ThreadEntry = uint32_t (*)(void* argument);

// Handle on a thread started by StartThread. Closing the handle (CloseSystemHandle or
// deleting it) never stops the thread: a thread that is still running is left to run on its own.
class Thread
{
public:
    ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits at most the given time for the entry point to return; true once it has.
    bool Wait(uint32_t milliseconds) const;

    // Waits until the thread has ended and reclaims it. Answers false when called by the thread
    // itself (it cannot wait for its own end) or when the thread was already joined.
    bool Join();

    bool IsFinished() const { return Wait(0); }
    uint32_t GetExitCode() const;
    ThreadId GetId() const;

private:
    struct State;
    friend Thread* StartThread(ThreadEntry entry, void* argument);

    Thread();

    std::shared_ptr<State> m_State;
};

// Starts a thread running entry(argument) at once, with the default stack size. Returns null
// when the system refuses to create the thread.
Thread* StartThread(ThreadEntry entry, void* argument);

// Closes a thread handle (null is allowed). The thread keeps running if it has not ended.
void CloseSystemHandle(Thread* thread);

// Scheduling hints. They are attempts only: the system may refuse them (no permission, an
// unknown processor) and the caller carries on regardless.
// RaiseThreadPriority asks for an above-normal share of the processor.
void RaiseThreadPriority(ThreadId thread);
void RaiseThreadPriority(const Thread* thread);
// SetIdealProcessor names the processor the thread would best run on. Linux offers no soft
// preference, so the wish is accepted and left to the scheduler.
void SetIdealProcessor(ThreadId thread, uint32_t index);
void SetIdealProcessor(const Thread* thread, uint32_t index);

} // namespace Keystone
