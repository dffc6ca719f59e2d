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
    if (job == nullptr)
    {
        return false;
    }
    {
        ScopedLock guard(m_Lock);
        // Tested under the queue lock, which Stop also takes to set the flag: a job that gets
        // in here is queued before the stop begins and is therefore still run.
        if (m_Stopping.load())
        {
            guard.Unlock();
            delete job;
            return false;
        }
        job->m_Type = 0;
        ++m_Pending[0];
        m_Queue.push_back(job);
        ++m_Queued;
    }
    m_Wake.Set();
    return true;
}

void JobQueue::WaitForJobs(int32_t type) const
{
    if (type < 0)
    {
        return;
    }
    if (type >= kJobTypeCount)
    {
        while (m_Queued.load() != 0)
        {
            SleepMilliseconds(0);
        }
        return;
    }
    while (m_Pending[type].load() != 0)
    {
        SleepMilliseconds(0);
    }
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

void JobQueue::RunWorker(Worker& worker)
{
    while (!worker.stop.load())
    {
        ScopedLock guard(m_Lock);
        if (m_Queue.empty())
        {
            guard.Unlock();
            // The event is not reset before waiting: a job queued since the look above has set
            // it and must not be missed.
            m_Wake.Wait(kIdleWaitMs);
            continue;
        }
        IThreadJob* job = m_Queue.front();
        m_Queue.pop_front();
        const bool more = !m_Queue.empty();
        if (job->m_Type >= 0 && job->m_Type < kJobTypeCount)
        {
            --m_Pending[job->m_Type];
        }
        --m_Queued;
        guard.Unlock();

        if (more)
        {
            // One signal wakes one worker; pass it on so that a burst of jobs spreads.
            m_Wake.Set();
        }
        else
        {
            m_Drained.Set();
        }
        job->Run();
        delete job;
    }
}

void JobQueue::DeleteQueuedJobs()
{
    ScopedLock guard(m_Lock);
    while (!m_Queue.empty())
    {
        IThreadJob* job = m_Queue.front();
        m_Queue.pop_front();
        if (job->m_Type >= 0 && job->m_Type < kJobTypeCount)
        {
            --m_Pending[job->m_Type];
        }
        --m_Queued;
        delete job;
    }
}

void JobQueue::Stop()
{
    std::lock_guard<std::mutex> guard(m_StopMutex);
    if (m_Stopped)
    {
        return;
    }
    {
        ScopedLock guard(m_Lock);
        m_Stopping.store(true);
    }

    const ThreadId self = CurrentThreadId();
    bool calledFromWorker = false;
    for (const auto& worker : m_Workers)
    {
        calledFromWorker = calledFromWorker || worker->thread->GetId() == self;
    }

    // Jobs queued before the stop still run. A job that stops the queue itself would wait for
    // its own worker here, so in that case the rest of the queue is dropped below instead.
    if (!calledFromWorker)
    {
        while (!m_Workers.empty() && m_Queued.load() != 0)
        {
            m_Drained.Wait(kIdleWaitMs);
        }
    }

    for (const auto& worker : m_Workers)
    {
        worker->stop.store(true);
    }
    for (const auto& worker : m_Workers)
    {
        if (worker->thread->GetId() == self)
        {
            continue;
        }
        // Every Set lets one idle worker out of its wait; a worker busy with a job ends when the
        // job returns.
        while (!worker->thread->Wait(1))
        {
            m_Wake.Set();
        }
        worker->thread->Join();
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
