#include "engine/kernel/JobManager.h"

#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"


namespace Keystone
{

JobManager::JobManager(uint32_t workerCount) : m_Queue(workerCount)
{
    SetJobManagerStopStep(&StopJobManagerInTree);
}

JobManager::~JobManager()
{
    m_Queue.Stop();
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
