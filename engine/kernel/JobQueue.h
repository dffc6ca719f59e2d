#pragma once

#include "engine/kernel/Job.h"
#include "engine/kernel/Thread.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Keystone
{

// First-in first-out queue of jobs served by a fixed set of worker threads, which start with
// the queue. Workers take jobs in queue order, run them and delete them; with several workers
// the jobs start in queue order but may end in any order.
//
// An idle worker sleeps until a job is queued or the queue stops: it has no time limit, so a
// queue without work costs no processor time. Each queued job wakes one idle worker.
//
// Life cycle: running -> stopping (Stop: new jobs are refused, queued ones still run) ->
// stopped (every worker has ended; nothing is left queued).
class JobQueue
{
public:
    static constexpr uint32_t kDefaultWorkerCount = 4;
    // Job types 0 .. kJobTypeCount - 1 keep a pending count; WaitForJobs with a type at or
    // above it waits for the whole queue.
    static constexpr int32_t kJobTypeCount = 255;

    explicit JobQueue(uint32_t workerCount = kDefaultWorkerCount);
    // Stops the queue first (see Stop).
    ~JobQueue();

    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Queues a job (as type 0) and takes ownership of it. Once Stop has begun the job is refused:
    // it is deleted at once, unrun, and the answer is false. A null job is refused as well.
    bool AddJob(IThreadJob* job);
    // As AddJob, but the job goes before every job queued: work something waits on now (a frame
    // that cannot draw without it) overtakes work queued ahead of need.
    bool AddJobFirst(IThreadJob* job);

    // Waits (blocked, not spinning) until no job of the given type is pending; a job stops being
    // pending when a worker takes it, before it runs. A type of kJobTypeCount or more waits
    // until the queue is empty; a negative type never has jobs pending. Returns at once, without
    // taking the queue's lock, when nothing of the type is pending.
    void WaitForJobs(int32_t type) const;

    // Refuses new jobs, waits until the queued ones have been taken, tells the workers to end,
    // waits for every one of them (also for a job still running) and deletes anything still
    // queued. Safe to call again and from several threads; the later calls wait for the first.
    // A job that calls Stop is not waited for by it (its worker ends after the job returns).
    void Stop();

    bool IsStopping() const { return m_Stopping.load(); }
    int32_t GetPendingCount(int32_t type) const;
    size_t GetQueuedCount() const { return m_Queued.load(); }
    // Workers started and not yet joined by Stop (the system may refuse to start some).
    size_t GetWorkerCount() const { return m_WorkerCount.load(); }

    // Workers asleep waiting for a job right now.
    size_t GetIdleWorkerCount() const { return m_IdleWorkers.load(); }
    // How many times a worker came out of its idle sleep, and how many of those found neither a
    // job nor a stop (a wake-up for nothing). Both only grow; they show that idle workers
    // sleep until there is something to do.
    uint64_t GetWakeCount() const { return m_Wakes.load(); }
    uint64_t GetIdleWakeCount() const { return m_IdleWakes.load(); }

private:
    struct Worker
    {
        JobQueue* queue = nullptr;
        Thread* thread = nullptr;
        bool stop = false; // under m_Mutex
    };

    static uint32_t WorkerMain(void* argument);
    void RunWorker(Worker& worker);
    // With m_Mutex held: takes the front job off the queue and its counts.
    IThreadJob* TakeFrontJob();
    bool Queue(IThreadJob* job, bool first);
    void DeleteQueuedJobs();

    // Counts are changed under m_Mutex and read without it (the pending-count fast path).
    std::array<std::atomic<int32_t>, kJobTypeCount> m_Pending{};
    std::deque<IThreadJob*> m_Queue;
    std::atomic<size_t> m_Queued{0};
    // Guards the queue, the counts' changes and the workers' stop requests.
    mutable std::mutex m_Mutex;
    // One notification per queued job; all workers at the stop.
    std::condition_variable m_WorkQueued;
    // Notified whenever a job is taken: WaitForJobs and the stop's drain wait on it.
    mutable std::condition_variable m_JobTaken;
    mutable size_t m_TakenWaiters = 0; // under m_Mutex
    std::atomic<size_t> m_IdleWorkers{0};
    std::atomic<uint64_t> m_Wakes{0};
    std::atomic<uint64_t> m_IdleWakes{0};
    std::atomic<bool> m_Stopping{false};
    std::mutex m_StopMutex;
    bool m_Stopped = false;
    std::vector<std::unique_ptr<Worker>> m_Workers;
    std::atomic<size_t> m_WorkerCount{0};
};

} // namespace Keystone
