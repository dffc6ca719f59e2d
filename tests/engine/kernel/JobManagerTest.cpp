/*
 * Checks JobManager as a plugin: created under the root, it becomes the process-wide instance,
 * passes jobs to its queue and goes away with the tree. The first test follows a whole life, from
 * creation through register and init to the shutdown's stop and the sweep. The others replace one
 * manager by another and stop when there is none. The jobs refer to counters on the test's stack,
 * so the counters are declared first and the workers are ended before a test returns.
 */
#include "engine/kernel/JobManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Shutdown.h"
#include "tests/support/PluginTree.h"
#include "tests/support/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace Keystone::Test
{

namespace
{

class ManagerCountingJob : public IThreadJob
{
public:
    ManagerCountingJob(std::atomic<int>& runs, std::atomic<int>& deletions) : m_Runs(runs), m_Deletions(deletions) {}
    ~ManagerCountingJob() override { ++m_Deletions; }
    void Run() override { ++m_Runs; }

private:
    std::atomic<int>& m_Runs;
    std::atomic<int>& m_Deletions;
};

} // namespace

using JobManagerTest = PluginTreeFixture;

TEST_F(JobManagerTest, IsALifecyclePluginThatServesJobsUntilTheShutdownStopsIt)
{
    JobManager* manager = CreatePlugin<JobManager>(root);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetPluginKind(), Keystone::kPluginKindLifecycle);
    EXPECT_STREQ(manager->GetClassName(), "JobManager");
    EXPECT_STREQ(manager->GetDescription(), "JobManager");
    EXPECT_EQ(manager->GetQueue().GetWorkerCount(), 4u);
    EXPECT_EQ(JobManager::GetInstance(), manager);
    Keystone::Scriptable::CloseRegistration();
    root->onRegister();
    root->onInit();
    EXPECT_EQ(FindPlugin<JobManager>(), manager);

    std::atomic<int> runs{0};
    std::atomic<int> deletions{0};
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(JobManager::GetInstance()->AddJob(new ManagerCountingJob(runs, deletions)));
    }
    StopJobManager();
    // Nothing waited for the jobs before: the stop itself runs what is still queued before the
    // workers end.
    EXPECT_EQ(runs.load(), 20);
    EXPECT_EQ(manager->GetQueue().GetWorkerCount(), 0u);

    EXPECT_FALSE(manager->AddJob(new ManagerCountingJob(runs, deletions)));
    EXPECT_EQ(runs.load(), 20);
    // 20 jobs that ran and the refused one make 21. AddJob takes ownership even when it returns
    // false, so the caller must not delete the job.
    EXPECT_EQ(deletions.load(), 21);

    Sweep();
    EXPECT_EQ(JobManager::GetInstance(), nullptr);
    EXPECT_TRUE(debug.Text().empty()) << debug.Text();
}

TEST_F(JobManagerTest, AReplacementTakesOverTheProcessWideManager)
{
    JobManager* first = CreatePlugin<JobManager>(root);
    // The same class under the same parent replaces the first plugin, so `first` must not be used
    // from here on.
    JobManager* second = CreatePlugin<JobManager>(root);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(root->FindChild("JobManager"), second);
    EXPECT_EQ(JobManager::GetInstance(), second);
    (void)first; // deleted by the replacement; its workers were joined on the way

    std::atomic<int> runs{0};
    std::atomic<int> deletions{0};
    ASSERT_TRUE(second->AddJob(new ManagerCountingJob(runs, deletions)));
    // This returns once the job is taken, perhaps before it has finished. The counts are read only
    // after the sweep, which ends the workers.
    second->WaitForJobs(Keystone::JobQueue::kJobTypeCount);
    Sweep();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(JobManager::GetInstance(), nullptr);
}

TEST_F(JobManagerTest, StoppingWithoutAManagerDoesNothing)
{
    StopJobManager();
    Sweep();
    StopJobManager(); // no root either
    EXPECT_EQ(JobManager::GetInstance(), nullptr);
}

} // namespace Keystone::Test
