/*
 * Runs per-frame worker tasks on threads of their own and drains a queue of objects notified by
 * whichever thread calls Process. Each task loops between two events: SignalTasks sets its start
 * event, and WaitTasks blocks on the done event that the loop sets after Run. Both halves guard
 * their list with a lock, but the runner drops its lock before it waits or joins, while the queue
 * keeps its lock during Notify.
 */
#include "engine/render/RendererTasks.h"

#include <algorithm>

#include "engine/kernel/Thread.h"

namespace Keystone
{

IRendererTask::~IRendererTask() = default;

RendererTaskRunner::~RendererTaskRunner()
{
    RemoveAll();
}

uint32_t RendererTaskRunner::TaskThread(void* argument)
{
    auto* task = static_cast<IRendererTask*>(argument);
    while (task->m_Running.load())
    {
        task->m_StartEvent.Wait(kWaitInfinite);
        // Checked again after the wait because Finish also sets the start event, just to wake the
        // thread so it can end without another Run.
        if (task->m_Running.load())
            task->Run();
        task->m_DoneEvent.Set();
    }
    if (task->m_SelfRemoved)
    {
        // Removed from inside its own Run: nobody can join this thread, so it lets go of its
        // handle and deletes the task itself.
        CloseSystemHandle(task->m_Thread);
        delete task;
    }
    return 0;
}

bool RendererTaskRunner::AddTask(IRendererTask* task)
{
    if (task == nullptr)
        return false;
    std::lock_guard guard(m_Lock);
    if (std::find(m_Tasks.begin(), m_Tasks.end(), task) != m_Tasks.end())
        return true;
    task->m_Running.store(true);
    task->m_Thread = StartThread(&RendererTaskRunner::TaskThread, task);
    if (task->m_Thread == nullptr)
        return false;
    // Listed only once the thread exists, so a failed start leaves the task with the caller.
    m_Tasks.push_back(task);
    return true;
}

void RendererTaskRunner::Finish(IRendererTask* task, bool fromOwnThread)
{
    if (fromOwnThread)
    {
        // A thread cannot join itself: it ends once Run returns and deletes the task then.
        task->m_SelfRemoved = true;
        task->m_Running.store(false);
        return;
    }
    // Cleared before the start event is set; in the other order the woken thread could still read
    // true, call Run and wait again, and Join would hang.
    task->m_Running.store(false);
    task->m_StartEvent.Set();
    task->m_Thread->Join();
    CloseSystemHandle(task->m_Thread);
    task->m_Thread = nullptr;
    delete task;
}

void RendererTaskRunner::RemoveTask(IRendererTask* task)
{
    {
        std::lock_guard guard(m_Lock);
        auto it = std::find(m_Tasks.begin(), m_Tasks.end(), task);
        if (it == m_Tasks.end())
            return;
        m_Tasks.erase(it);
    }
    // Done outside the lock, since Join may wait for a Run that itself calls into the runner and
    // needs the lock.
    Finish(task, task->m_Thread->GetId() == CurrentThreadId());
}

void RendererTaskRunner::RemoveAll()
{
    std::vector<IRendererTask*> tasks;
    {
        std::lock_guard guard(m_Lock);
        tasks.swap(m_Tasks);
    }
    for (IRendererTask* task : tasks)
        Finish(task, task->m_Thread->GetId() == CurrentThreadId());
}

void RendererTaskRunner::SignalTasks()
{
    std::lock_guard guard(m_Lock);
    for (IRendererTask* task : m_Tasks)
        task->m_StartEvent.Set();
}

void RendererTaskRunner::WaitTasks()
{
    // Each listed task must have been signalled for this frame, or the wait on its done event
    // never ends.
    std::vector<IRendererTask*> tasks;
    {
        std::lock_guard guard(m_Lock);
        tasks = m_Tasks;
    }
    for (IRendererTask* task : tasks)
    {
        task->m_DoneEvent.Wait(kWaitInfinite);
        task->m_DoneEvent.Reset();
    }
}

std::size_t RendererTaskRunner::GetTaskCount() const
{
    std::lock_guard guard(m_Lock);
    return m_Tasks.size();
}

bool RendererTaskRunner::HasTask(const IRendererTask* task) const
{
    std::lock_guard guard(m_Lock);
    return std::find(m_Tasks.begin(), m_Tasks.end(), task) != m_Tasks.end();
}

MainThreadQueue::MainThreadQueue() : m_Clock(Timer::MonotonicClock()) {}

void MainThreadQueue::Post(INotify* object)
{
    ScopedLock guard(m_Lock);
    m_Queue.push_back(object);
}

void MainThreadQueue::PostFirst(INotify* object)
{
    ScopedLock guard(m_Lock);
    m_Queue.push_front(object);
}

bool MainThreadQueue::MoveToFront(INotify* object)
{
    ScopedLock guard(m_Lock);
    const auto count = std::count(m_Queue.begin(), m_Queue.end(), object);
    if (count == 0)
        return false;
    m_Queue.erase(std::remove(m_Queue.begin(), m_Queue.end(), object), m_Queue.end());
    // Keeps the number of entries: moving A in A, B, A, C gives A, A, B, C.
    m_Queue.insert(m_Queue.begin(), static_cast<std::size_t>(count), object);
    return true;
}

void MainThreadQueue::Remove(INotify* object)
{
    ScopedLock guard(m_Lock);
    m_Queue.erase(std::remove(m_Queue.begin(), m_Queue.end(), object), m_Queue.end());
}

uint32_t MainThreadQueue::Process(bool all)
{
    if (IsEmpty())
        return 0;
    Timer timer(m_Clock);
    uint32_t ran = 0;
    ScopedLock guard(m_Lock);
    while (!m_Queue.empty())
    {
        INotify* object = m_Queue.front();
        m_Queue.pop_front();
        object->Notify(0);
        ++ran;
        if (m_Queue.empty())
            break;
        // Tested after a call, so at least one object runs per pass. With calls of 2500
        // microseconds, the pass goes on at 2500, stops at 5000 and returns 2; the rest stay
        // queued.
        if (!all && timer.GetElapsed() >= kBudgetMicroseconds)
            break;
    }
    return ran;
}

bool MainThreadQueue::IsEmpty() const
{
    ScopedLock guard(m_Lock);
    return m_Queue.empty();
}

std::size_t MainThreadQueue::GetSize() const
{
    ScopedLock guard(m_Lock);
    return m_Queue.size();
}

} // namespace Keystone
