// The job manager's worker count: the program's choice is how many jobs run at the same time,
// and the plugin tree's manager keeps the default four.
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/JobManager.h"
#include "tests/support/PluginTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Keystone::Test
{

namespace
{

// Counts the jobs running at once; each waits until `gathered` of them are running together
// (0: no wait), so a manager with fewer workers than that never finishes them.
struct WorkersGate
{
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int highest = 0;
    int gathered = 0;
    int finished = 0;
};

class WorkersGateJob : public IThreadJob
{
public:
    explicit WorkersGateJob(WorkersGate& gate) : m_Gate(gate) {}
    void Run() override
    {
        std::unique_lock<std::mutex> lock(m_Gate.mutex);
        ++m_Gate.running;
        if (m_Gate.running > m_Gate.highest)
            m_Gate.highest = m_Gate.running;
        m_Gate.changed.notify_all();
        m_Gate.changed.wait(lock, [this] { return m_Gate.highest >= m_Gate.gathered; });
        --m_Gate.running;
        ++m_Gate.finished;
    }

private:
    WorkersGate& m_Gate;
};

} // namespace

using JobManagerWorkersTest = PluginTreeFixture;

TEST_F(JobManagerWorkersTest, ThePluginTreesManagerStartsFourWorkers)
{
    JobManager* manager = CreatePlugin<JobManager>(root);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetQueue().GetWorkerCount(), JobQueue::kDefaultWorkerCount);
    EXPECT_EQ(JobQueue::kDefaultWorkerCount, 4u);
}

TEST_F(JobManagerWorkersTest, AChosenCountRunsThatManyJobsAtOnceAndNoMore)
{
    for (uint32_t workers : {1u, 2u, 6u})
    {
        SCOPED_TRACE(workers);
        WorkersGate gate;
        // Every worker busy at the same moment proves the count; twice as many jobs as workers
        // show that no more than that ever run together.
        gate.gathered = int(workers);
        {
            JobManager manager(workers);
            EXPECT_EQ(manager.GetQueue().GetWorkerCount(), workers);
            EXPECT_EQ(JobManager::GetInstance(), &manager);
            for (uint32_t i = 0; i < workers * 2; ++i)
                ASSERT_TRUE(manager.AddJob(new WorkersGateJob(gate)));
            manager.Stop();
            EXPECT_EQ(manager.GetQueue().GetWorkerCount(), 0u);
        }
        EXPECT_EQ(gate.finished, int(workers * 2));
        EXPECT_EQ(gate.highest, int(workers));
        EXPECT_EQ(JobManager::GetInstance(), nullptr);
    }
}

} // namespace Keystone::Test
