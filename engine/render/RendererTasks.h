// The renderer's two threading services, each a unit of its own:
//
// RendererTaskRunner: one thread per IRendererTask. SignalTasks wakes every task at the start of
// a frame, WaitTasks waits for each at its end, so Run() executes alongside the frame. A removed
// task's thread is joined before the task is deleted (once); a task that removes itself from its
// own Run() is deleted by its thread when that ends.
//
// MainThreadQueue: INotify objects posted from any thread, run on the main thread by Process, at
// most kBudgetMicroseconds of them per pass unless all are asked for. The clock is injectable.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Timer.h"
#include "engine/render/RendererInterfaces.h"

namespace Keystone
{

class RendererTaskRunner
{
public:
    RendererTaskRunner() = default;
    ~RendererTaskRunner(); // removes every task
    RendererTaskRunner(const RendererTaskRunner&) = delete;
    RendererTaskRunner& operator=(const RendererTaskRunner&) = delete;

    // Starts the task's thread (it waits for the first signal) and lists it; a task already
    // listed is left alone. False when the thread cannot be started (the task is then not owned).
    bool AddTask(IRendererTask* task);
    // Stops the task's thread, joins it and deletes the task. Unknown tasks are ignored.
    void RemoveTask(IRendererTask* task);
    // Removes every task, in list order.
    void RemoveAll();
    void SignalTasks();
    void WaitTasks();
    std::size_t GetTaskCount() const;
    bool HasTask(const IRendererTask* task) const;

private:
    static uint32_t TaskThread(void* argument);
    static void Finish(IRendererTask* task, bool fromOwnThread);

    mutable std::mutex m_Lock;
    std::vector<IRendererTask*> m_Tasks;
};

class MainThreadQueue
{
public:
    static constexpr int64_t kBudgetMicroseconds = 4000;

    MainThreadQueue();

    // Appends under the queue lock; any thread.
    void Post(INotify* object);
    // Appends before every queued entry: what a frame waits for runs ahead of what was posted
    // ahead of need.
    void PostFirst(INotify* object);
    // Moves the object's queued entries to the front; false when none is queued.
    bool MoveToFront(INotify* object);
    // Drops every queued entry of the object (it is being destroyed).
    void Remove(INotify* object);
    // Runs Notify(0) on queued objects, front first, under the queue lock, until the queue is
    // empty or (unless all) the budget is spent. Returns how many ran.
    uint32_t Process(bool all);
    bool IsEmpty() const;
    std::size_t GetSize() const;
    // Tests: the counter the budget is measured with.
    void SetClock(const Timer::Clock& clock) { m_Clock = clock; }

private:
    mutable ICriticalSection m_Lock;
    std::deque<INotify*> m_Queue;
    Timer::Clock m_Clock;
};

} // namespace Keystone
