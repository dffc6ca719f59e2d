/*
 * Checks JobQueue, whose worker threads take jobs in the order queued, run them and delete them. A
 * job counts as pending only until a worker takes it, so the tests hold workers inside gated jobs
 * to make that moment visible. Stop refuses new jobs, finishes the queued ones and ends the
 * workers. Jobs keep references to locals of the test, so those locals have to outlive the jobs.
 * Where threads have to meet, the tests wait for events or conditions and do not rely on a fixed
 * delay.
 */
#include "engine/kernel/JobQueue.h"
#include "engine/kernel/Event.h"
#include "tests/support/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Keystone::Test
{

namespace
{

// Atomic because jobs run and are deleted on worker threads while the test reads the numbers.
struct Counters
{
    std::atomic<int> runs{0};
    std::atomic<int> deletions{0};
};

class CountingJob : public IThreadJob
{
public:
    explicit CountingJob(Counters& counters) : m_Counters(counters) {}
    ~CountingJob() override { ++m_Counters.deletions; }
    void Run() override { ++m_Counters.runs; }

private:
    Counters& m_Counters;
};

// Appends its number under the lock, so the vector shows the order in which the jobs ran.
class RecordingJob : public IThreadJob
{
public:
    RecordingJob(std::mutex& mutex, std::vector<int>& order, int number)
        : m_Mutex(mutex), m_Order(order), m_Number(number)
    {
    }
    void Run() override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Order.push_back(m_Number);
    }

private:
    std::mutex& m_Mutex;
    std::vector<int>& m_Order;
    int m_Number;
};

// Runs until the test opens its gate.
class GatedJob : public IThreadJob
{
public:
    // Shared by the test and one job. It must outlive the job, whose destructor still writes
    // `deleted`.
    struct Gate
    {
        AutoEvent started;
        AutoEvent open;
        // Runs on the worker after the gate opens and before `finished` is set, so it sees the
        // state while the job is still running.
        std::function<void()> whileRunning;
        std::atomic<bool> finished{false};
        std::atomic<bool> deleted{false};
    };

    explicit GatedJob(Gate& gate) : m_Gate(gate) {}
    ~GatedJob() override { m_Gate.deleted = true; }
    void Run() override
    {
        // Signals before it blocks: once a test has seen `started`, it knows that this job holds a
        // worker until `open` is set.
        m_Gate.started.Set();
        m_Gate.open.Wait(kWaitInfinite);
        if (m_Gate.whileRunning)
        {
            m_Gate.whileRunning();
        }
        m_Gate.finished = true;
    }

private:
    Gate& m_Gate;
};

} // namespace

TEST(JobQueue, StartsItsWorkersAndRunsAndDeletesEveryJob)
{
    Counters counters;
    {
        JobQueue queue;
        EXPECT_EQ(queue.GetWorkerCount(), JobQueue::kDefaultWorkerCount);
        for (int i = 0; i < 200; ++i)
        {
            ASSERT_TRUE(queue.AddJob(new CountingJob(counters)));
        }
        queue.WaitForJobs(JobQueue::kJobTypeCount);
        EXPECT_EQ(queue.GetQueuedCount(), 0u);
    }
    // Read only after the queue has been destroyed. WaitForJobs returns when the last job is
    // taken, and that job might still be running inside the block.
    EXPECT_EQ(counters.runs.load(), 200);
    EXPECT_EQ(counters.deletions.load(), 200);
}

TEST(JobQueue, OneWorkerRunsJobsInTheOrderQueued)
{
    std::mutex mutex;
    std::vector<int> order;
    std::vector<int> expected;
    {
        JobQueue queue(1);
        for (int i = 0; i < 50; ++i)
        {
            queue.AddJob(new RecordingJob(mutex, order, i));
            expected.push_back(i);
        }
        // The stop runs what is left and ends the worker, so `order` can be read afterwards
        // without the lock.
        queue.Stop();
    }
    EXPECT_EQ(order, expected);
}

TEST(JobQueue, BusyWorkersLeaveTheRestToTheFreeOneInQueueOrder)
{
    std::mutex mutex;
    std::vector<int> order;
    std::vector<int> expected;
    // One gate fewer than there are workers, so exactly one worker stays free and the order of the
    // recorded jobs is fixed.
    GatedJob::Gate gates[JobQueue::kDefaultWorkerCount - 1]; // outlive the queue and its jobs
    JobQueue queue;
    for (GatedJob::Gate& gate : gates)
    {
        queue.AddJob(new GatedJob(gate));
        // Waiting for each start makes sure that the job has a worker of its own before the next
        // one is queued.
        gate.started.Wait(kWaitInfinite);
    }
    for (int i = 0; i < 40; ++i)
    {
        queue.AddJob(new RecordingJob(mutex, order, i));
        expected.push_back(i);
    }
    WaitUntil(
        [&]
        {
            std::lock_guard<std::mutex> guard(mutex);
            return order.size() == expected.size();
        });
    EXPECT_EQ(order, expected);
    // The gates must open before the function ends, or the queue's destructor would wait forever
    // for the blocked jobs.
    for (GatedJob::Gate& gate : gates)
    {
        gate.open.Set();
    }
}

TEST(JobQueue, AJobStopsBeingPendingWhenTakenNotWhenFinished)
{
    GatedJob::Gate gate;
    Counters counters;
    JobQueue queue(1);
    queue.AddJob(new GatedJob(gate));
    gate.started.Wait(kWaitInfinite);
    queue.AddJob(new CountingJob(counters));
    // Two jobs are unfinished, but the gated one has been taken already, so only the second counts
    // as pending.
    EXPECT_EQ(queue.GetPendingCount(0), 1);
    EXPECT_EQ(queue.GetQueuedCount(), 1u);

    // Types nobody queues, and types out of range, have nothing pending.
    queue.WaitForJobs(1);
    queue.WaitForJobs(254);
    queue.WaitForJobs(-1);
    EXPECT_EQ(queue.GetPendingCount(-1), 0);
    EXPECT_EQ(queue.GetPendingCount(255), 0);

    gate.open.Set();
    queue.WaitForJobs(0);
    EXPECT_EQ(queue.GetPendingCount(0), 0);
    // WaitForJobs returned when the second job was taken. Only the stop guarantees that it has
    // also finished, which the checks below need.
    queue.Stop();
    EXPECT_TRUE(gate.finished.load());
    EXPECT_EQ(counters.runs.load(), 1);
}

TEST(JobQueue, WaitForJobsReturnsWhileTheLastJobStillRuns)
{
    GatedJob::Gate gate;
    JobQueue queue;
    queue.AddJob(new GatedJob(gate));
    queue.WaitForJobs(0);
    // Passing the type count instead of a type waits for all types. Both waits return while the
    // gate is still closed.
    queue.WaitForJobs(JobQueue::kJobTypeCount);
    EXPECT_FALSE(gate.finished.load());
    gate.open.Set();
}

TEST(JobQueue, StopRunsWhatWasQueuedAndThenRefusesAndDeletesNewJobs)
{
    Counters counters;
    JobQueue queue;
    for (int i = 0; i < 100; ++i)
    {
        queue.AddJob(new CountingJob(counters));
    }
    queue.Stop();
    EXPECT_TRUE(queue.IsStopping());
    EXPECT_EQ(queue.GetWorkerCount(), 0u);
    EXPECT_EQ(counters.runs.load(), 100);
    EXPECT_EQ(counters.deletions.load(), 100);

    EXPECT_FALSE(queue.AddJob(new CountingJob(counters)));
    EXPECT_EQ(counters.runs.load(), 100);
    // 100 jobs that ran and the refused one: a job that is turned away is deleted without being
    // run.
    EXPECT_EQ(counters.deletions.load(), 101);
    EXPECT_FALSE(queue.AddJob(nullptr));
    // Neither the refused job nor the null one may leave the pending count raised, or a later wait
    // would never end.
    EXPECT_EQ(queue.GetPendingCount(0), 0);

    queue.Stop(); // a second stop finds nothing to do
}

TEST(JobQueue, StopOnAnIdleQueueEndsEveryWorker)
{
    JobQueue queue;
    queue.Stop();
    EXPECT_EQ(queue.GetWorkerCount(), 0u);
    EXPECT_EQ(queue.GetQueuedCount(), 0u);
}

// The queue and everything its workers use are destroyed right after Stop returns; a job still
// running at that point would touch freed memory (the sanitizers see it) and find Stop returned.
TEST(JobQueue, StopWaitsForAJobThatRunsLongBeforeTheQueueGoes)
{
    auto queue = std::make_unique<JobQueue>();
    GatedJob::Gate gate;
    std::atomic<bool> stopReturned{false};
    // Starts as true, so the test also fails if the callback never runs.
    bool stopReturnedWhileRunning = true;
    gate.whileRunning = [&] { stopReturnedWhileRunning = stopReturned.load(); };
    queue->AddJob(new GatedJob(gate));
    gate.started.Wait(kWaitInfinite);

    // The other thread resets the unique_ptr, so this thread keeps a plain pointer and does not
    // read the owner at the same time.
    JobQueue* stopping = queue.get();
    std::thread stopper(
        [&]
        {
            queue->Stop();
            stopReturned = true;
            queue.reset();
        });
    // The closed gate keeps Stop from returning, so the queue is still alive while it is polled
    // here. Opening the gate only after the stop has begun makes the job finish during the stop.
    WaitUntil([&] { return stopping->IsStopping(); });
    gate.open.Set();
    stopper.join();

    EXPECT_FALSE(stopReturnedWhileRunning);
    EXPECT_TRUE(gate.finished.load());
    EXPECT_TRUE(gate.deleted.load());
}

TEST(JobQueue, JobsQueuedFromJobsRunUntilTheStop)
{
    struct Chain : IThreadJob
    {
        Chain(JobQueue& queue, Counters& counters, int left) : queue(queue), counters(counters), left(left) {}
        void Run() override
        {
            ++counters.runs;
            if (left > 0)
            {
                queue.AddJob(new Chain(queue, counters, left - 1));
            }
        }
        JobQueue& queue;
        Counters& counters;
        int left;
    };
    Counters counters;
    JobQueue queue;
    // Starts with 9 left and each job queues one with one less, down to 0, which makes 10 runs.
    queue.AddJob(new Chain(queue, counters, 9));
    // The stop has to come after the last link, because a stopping queue refuses new jobs and the
    // chain would break off early.
    WaitUntil([&] { return counters.runs.load() == 10; });
    queue.Stop();
    EXPECT_EQ(counters.runs.load(), 10);
}

TEST(JobQueue, AJobMayStopItsOwnQueue)
{
    struct Stopper : IThreadJob
    {
        explicit Stopper(JobQueue& queue) : queue(queue) {}
        void Run() override { queue.Stop(); }
        JobQueue& queue;
    };
    Counters counters;
    GatedJob::Gate gate;
    JobQueue queue;
    queue.AddJob(new GatedJob(gate));
    gate.started.Wait(kWaitInfinite);
    // Stop is now called on one of the queue's own workers, which cannot wait for its own thread
    // to end. The gated job keeps a second worker busy meanwhile, so the stop cannot be complete
    // yet.
    queue.AddJob(new Stopper(queue));
    WaitUntil([&] { return queue.IsStopping(); });
    EXPECT_FALSE(queue.AddJob(new CountingJob(counters)));
    gate.open.Set();
    // This second stop, from outside, waits for the workers that remain. After it the gated job is
    // deleted and the worker count is 0.
    queue.Stop();
    EXPECT_EQ(queue.GetWorkerCount(), 0u);
    EXPECT_TRUE(gate.deleted.load());
    EXPECT_EQ(counters.deletions.load(), 1);
}

// Idle workers sleep until there is work: each job, queued while every worker sleeps, wakes
// exactly one of them, and none comes out of its sleep for nothing. A worker that woke on a
// timer would show here as an extra wake-up.
TEST(JobQueue, IdleWorkersWakeOnlyForWork)
{
    Counters counters;
    JobQueue queue;
    const size_t workers = queue.GetWorkerCount();
    ASSERT_EQ(workers, JobQueue::kDefaultWorkerCount);
    // Every worker must be asleep before the first job. One that was still starting could take the
    // job without a wake-up, and the counts below would be off.
    WaitUntil([&] { return queue.GetIdleWorkerCount() == workers; });
    EXPECT_EQ(queue.GetWakeCount(), 0u);

    constexpr int kJobs = 25;
    for (int i = 0; i < kJobs; ++i)
    {
        queue.AddJob(new CountingJob(counters));
        // Waits for the deletion as well as for sleep: all workers may still look idle just after
        // the job was queued, before one has woken for it.
        WaitUntil([&]
                  { return counters.deletions.load() == i + 1 && queue.GetIdleWorkerCount() == workers; });
        EXPECT_EQ(queue.GetWakeCount(), uint64_t(i + 1));
    }
    EXPECT_EQ(queue.GetIdleWakeCount(), 0u);
    EXPECT_EQ(counters.runs.load(), kJobs);

    // The stop wakes every sleeping worker once, to end it.
    queue.Stop();
    // 25 wake-ups for jobs and one for each of the 4 workers at the stop make 29.
    EXPECT_EQ(queue.GetWakeCount(), uint64_t(kJobs) + workers);
    EXPECT_EQ(queue.GetIdleWakeCount(), 0u);
    EXPECT_EQ(queue.GetIdleWorkerCount(), 0u);
}

// A burst queued while the workers sleep is shared out: every job runs, each wake-up comes from a
// queued job or the stop, and a worker that finds the queue emptied by another goes back to sleep.
TEST(JobQueue, ABurstOfJobsWakesNoMoreWorkersThanJobs)
{
    Counters counters;
    JobQueue queue;
    const size_t workers = queue.GetWorkerCount();
    WaitUntil([&] { return queue.GetIdleWorkerCount() == workers; });
    constexpr int kJobs = 3;
    for (int i = 0; i < kJobs; ++i)
    {
        queue.AddJob(new CountingJob(counters));
    }
    WaitUntil([&] { return counters.deletions.load() == kJobs && queue.GetIdleWorkerCount() == workers; });
    // Between 1 and 3 wake-ups are right. All workers slept, so the first job has to wake one, but
    // a worker that is already awake may take another job without sleeping in between.
    EXPECT_LE(queue.GetWakeCount(), uint64_t(kJobs));
    EXPECT_GE(queue.GetWakeCount(), 1u);
    EXPECT_EQ(counters.runs.load(), kJobs);
}

// WaitForJobs blocks while a job is queued behind a busy worker and returns once it is taken.
TEST(JobQueue, WaitForJobsBlocksUntilTheQueuedJobIsTaken)
{
    GatedJob::Gate gate;
    Counters counters;
    JobQueue queue(1);
    queue.AddJob(new GatedJob(gate));
    gate.started.Wait(kWaitInfinite);
    queue.AddJob(new CountingJob(counters));
    std::atomic<bool> returned{false};
    std::thread waiter(
        [&]
        {
            queue.WaitForJobs(0);
            returned = true;
        });
    // Holds whether or not the waiter has reached its call yet: the only worker sits in the gated
    // job, so the second job cannot have been taken.
    EXPECT_FALSE(returned.load());
    gate.open.Set();
    waiter.join();
    EXPECT_TRUE(returned.load());
    // The waiter returned because the worker finished the gated job and took the next one, which
    // leaves nothing pending.
    EXPECT_EQ(queue.GetPendingCount(0), 0);
}

} // namespace Keystone::Test
