#include "engine/kernel/JobQueue.h"

namespace Keystone
{

JobQueue::JobQueue(uint32_t workerCount)
{
    m_Workers.reserve(workerCount);
    for (uint32_t i = 0; i < workerCount; ++i)
    {
        auto worker = std::make_unique<Worker>();
        worker->queue = this;
        worker->thread = StartThread(&JobQueue::WorkerMain, worker.get());
        if (worker->thread != nullptr)
        {
            m_Workers.push_back(std::move(worker));
        }
    }
    m_WorkerCount.store(m_Workers.size());
}

JobQueue::~JobQueue()
{
    Stop();
}

bool JobQueue::AddJob(IThreadJob* job)
{
    return Queue(job, false);
}

bool JobQueue::AddJobFirst(IThreadJob* job)
{
    return Queue(job, true);
}

bool JobQueue::Queue(IThreadJob* job, bool first)
{
    if (job == nullptr)
    {
        return false;
    }
    {
        std::unique_lock<std::mutex> guard(m_Mutex);
        // Tested under the queue's lock, which Stop also takes to set the flag: a job that gets
        // in here is queued before the stop begins and is therefore still run.
        if (m_Stopping.load())
        {
            guard.unlock();
            delete job;
            return false;
        }
        job->m_Type = 0;
        ++m_Pending[0];
        if (first)
            m_Queue.push_front(job);
        else
            m_Queue.push_back(job);
        ++m_Queued;
    }
    // One job, one worker. A worker busy with a job looks at the queue again before it sleeps,
    // so a notification that finds every worker busy is not needed.
    m_WorkQueued.notify_one();
    return true;
}

void JobQueue::WaitForJobs(int32_t type) const
{
    if (type < 0)
    {
        return;
    }
    auto nothingPending = [this, type]
    { return type >= kJobTypeCount ? m_Queued.load() == 0 : m_Pending[type].load() == 0; };
    // The renderer and the scenes ask every frame and nearly always find nothing pending.
    if (nothingPending())
    {
        return;
    }
    std::unique_lock<std::mutex> guard(m_Mutex);
    ++m_TakenWaiters;
    m_JobTaken.wait(guard, nothingPending);
    --m_TakenWaiters;
}

int32_t JobQueue::GetPendingCount(int32_t type) const
{
    if (type < 0 || type >= kJobTypeCount)
    {
        return 0;
    }
    return m_Pending[type].load();
}

uint32_t JobQueue::WorkerMain(void* argument)
{
    Worker* worker = static_cast<Worker*>(argument);
    worker->queue->RunWorker(*worker);
    return 0;
}

IThreadJob* JobQueue::TakeFrontJob()
{
    IThreadJob* job = m_Queue.front();
    m_Queue.pop_front();
    if (job->m_Type >= 0 && job->m_Type < kJobTypeCount)
    {
        --m_Pending[job->m_Type];
    }
    --m_Queued;
    return job;
}

void JobQueue::RunWorker(Worker& worker)
{
    std::unique_lock<std::mutex> guard(m_Mutex);
    while (!worker.stop)
    {
        if (m_Queue.empty())
        {
            // No time limit: an idle worker costs nothing until a job or the stop arrives.
            ++m_IdleWorkers;
            m_WorkQueued.wait(guard);
            --m_IdleWorkers;
            ++m_Wakes;
            if (m_Queue.empty() && !worker.stop)
            {
                // Another worker took the job first, or the system woke the thread.
                ++m_IdleWakes;
            }
            continue;
        }
        IThreadJob* job = TakeFrontJob();
        const bool tellWaiters = m_TakenWaiters > 0;
        guard.unlock();
        if (tellWaiters)
        {
            m_JobTaken.notify_all();
        }
        job->Run();
        delete job;
        guard.lock();
    }
}

void JobQueue::DeleteQueuedJobs()
{
    std::vector<IThreadJob*> left;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        while (!m_Queue.empty())
        {
            left.push_back(TakeFrontJob());
        }
    }
    // A WaitForJobs still waiting (it was called while the queue stopped) finds nothing left.
    m_JobTaken.notify_all();
    // Deleted outside the lock, as the workers delete theirs: a job's destructor may use the queue.
    for (IThreadJob* job : left)
    {
        delete job;
    }
}

void JobQueue::Stop()
{
    std::lock_guard<std::mutex> stopGuard(m_StopMutex);
    if (m_Stopped)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Stopping.store(true);
    }

    const ThreadId self = CurrentThreadId();
    bool calledFromWorker = false;
    for (const auto& worker : m_Workers)
    {
        calledFromWorker = calledFromWorker || worker->thread->GetId() == self;
    }

    {
        std::unique_lock<std::mutex> guard(m_Mutex);
        // Jobs queued before the stop still run. A job that stops the queue itself would wait for
        // its own worker here, so in that case the rest of the queue is dropped below instead.
        if (!calledFromWorker && !m_Workers.empty())
        {
            ++m_TakenWaiters;
            m_JobTaken.wait(guard, [this] { return m_Queue.empty(); });
            --m_TakenWaiters;
        }
        for (const auto& worker : m_Workers)
        {
            worker->stop = true;
        }
    }
    // Every sleeping worker wakes and ends; a worker busy with a job ends when the job returns
    // (it finds its stop request before it would sleep again).
    m_WorkQueued.notify_all();
    for (const auto& worker : m_Workers)
    {
        if (worker->thread->GetId() != self)
        {
            worker->thread->Join();
        }
    }

    DeleteQueuedJobs();
    if (calledFromWorker)
    {
        // The calling worker is still inside its job; a later Stop (at the latest the
        // destructor's) waits for it and closes the handles.
        return;
    }
    for (const auto& worker : m_Workers)
    {
        CloseSystemHandle(worker->thread);
        worker->thread = nullptr;
    }
    m_Workers.clear();
    m_WorkerCount.store(0);
    m_Stopped = true;
}

} // namespace Keystone
