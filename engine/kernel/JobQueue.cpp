#include "engine/kernel/JobQueue.h"

namespace Keystone
{

JobQueue::JobQueue(uint32_t workerCount)
{
    m_workers.reserve(workerCount);
    for (uint32_t i = 0; i < workerCount; ++i)
    {
        auto worker = std::make_unique<Worker>();
        worker->queue = this;
        worker->thread = StartThread(&JobQueue::WorkerMain, worker.get());
        if (worker->thread != nullptr)
        {
            m_workers.push_back(std::move(worker));
        }
    }
    m_workerCount.store(m_workers.size());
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
        ScopedLock guard(m_lock);
        // Tested under the queue lock, which Stop also takes to set the flag: a job that gets
        // in here is queued before the stop begins and is therefore still run.
        if (m_stopping.load())
        {
            guard.Unlock();
            delete job;
            return false;
        }
        job->m_type = 0;
        ++m_pending[0];
        m_queue.push_back(job);
        ++m_queued;
    }
    m_wake.Set();
    return true;
}

void JobQueue::WaitForJobs(int32_t type) const
{
    if (type < 0)
    {
        return;
    }
    if (type >= JOB_TYPE_COUNT)
    {
        while (m_queued.load() != 0)
        {
            SleepMilliseconds(0);
        }
        return;
    }
    while (m_pending[type].load() != 0)
    {
        SleepMilliseconds(0);
    }
}

int32_t JobQueue::GetPendingCount(int32_t type) const
{
    if (type < 0 || type >= JOB_TYPE_COUNT)
    {
        return 0;
    }
    return m_pending[type].load();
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
        ScopedLock guard(m_lock);
        if (m_queue.empty())
        {
            guard.Unlock();
            // The event is not reset before waiting: a job queued since the look above has set
            // it and must not be missed.
            m_wake.Wait(IDLE_WAIT_MS);
            continue;
        }
        IThreadJob* job = m_queue.front();
        m_queue.pop_front();
        const bool more = !m_queue.empty();
        if (job->m_type >= 0 && job->m_type < JOB_TYPE_COUNT)
        {
            --m_pending[job->m_type];
        }
        --m_queued;
        guard.Unlock();

        if (more)
        {
            // One signal wakes one worker; pass it on so that a burst of jobs spreads.
            m_wake.Set();
        }
        else
        {
            m_drained.Set();
        }
        job->Run();
        delete job;
    }
}

void JobQueue::DeleteQueuedJobs()
{
    ScopedLock guard(m_lock);
    while (!m_queue.empty())
    {
        IThreadJob* job = m_queue.front();
        m_queue.pop_front();
        if (job->m_type >= 0 && job->m_type < JOB_TYPE_COUNT)
        {
            --m_pending[job->m_type];
        }
        --m_queued;
        delete job;
    }
}

void JobQueue::Stop()
{
    std::lock_guard<std::mutex> guard(m_stopMutex);
    if (m_stopped)
    {
        return;
    }
    {
        ScopedLock guard(m_lock);
        m_stopping.store(true);
    }

    const ThreadId self = CurrentThreadId();
    bool calledFromWorker = false;
    for (const auto& worker : m_workers)
    {
        calledFromWorker = calledFromWorker || worker->thread->GetId() == self;
    }

    // Jobs queued before the stop still run. A job that stops the queue itself would wait for
    // its own worker here, so in that case the rest of the queue is dropped below instead.
    if (!calledFromWorker)
    {
        while (!m_workers.empty() && m_queued.load() != 0)
        {
            m_drained.Wait(IDLE_WAIT_MS);
        }
    }

    for (const auto& worker : m_workers)
    {
        worker->stop.store(true);
    }
    for (const auto& worker : m_workers)
    {
        if (worker->thread->GetId() == self)
        {
            continue;
        }
        // Every Set lets one idle worker out of its wait; a worker busy with a job ends when the
        // job returns.
        while (!worker->thread->Wait(1))
        {
            m_wake.Set();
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
    for (const auto& worker : m_workers)
    {
        CloseSystemHandle(worker->thread);
        worker->thread = nullptr;
    }
    m_workers.clear();
    m_workerCount.store(0);
    m_stopped = true;
}

} // namespace Keystone
