#include "engine/kernel/JobManager.h"

#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"

#include <atomic>

namespace Keystone
{

namespace
{
std::atomic<JobManager*> g_jobManager{nullptr};
} // namespace

JobManager::JobManager() : m_queue(JobQueue::DEFAULT_WORKER_COUNT)
{
    g_jobManager.store(this);
    SetJobManagerStopStep(&StopJobManagerInTree);
}

JobManager::~JobManager()
{
    m_queue.Stop();
    // A manager that took this one's place keeps the process-wide pointer.
    JobManager* self = this;
    g_jobManager.compare_exchange_strong(self, nullptr);
}

JobManager* JobManager::GetInstance()
{
    return g_jobManager.load();
}

void StopJobManagerInTree()
{
    // FindPlugin holds the plugin-tree lock only for the lookup; the stop, which waits for the
    // workers, runs outside it.
    if (JobManager* manager = FindPlugin<JobManager>())
    {
        manager->Stop();
    }
}

} // namespace Keystone
