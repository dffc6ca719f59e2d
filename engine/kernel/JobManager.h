#pragma once

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Job.h"
#include "engine/kernel/JobQueue.h"
#include "engine/kernel/PluginNode.h"

#include <cstdint>

namespace Keystone
{

// The engine's job workers as a lifecycle plugin: threads (four unless the program asks for
// another count) serving one first-in first-out queue of IThreadJob objects, started when the
// manager is constructed (before any plugin is initialised) and stopped by the shutdown sequence
// (StopJobManager) or at the latest when the manager is destroyed. Jobs are queued from any
// thread through the process-wide manager.
class JobManager : public PluginNode
{
    KS_PLUGIN_CLASS(JobManager, "JobManager")

public:
    // workerCount: the threads to start (the plugin tree's manager has the default four). A
    // program measuring how work scales, or a machine with fewer cores, chooses its own.
    explicit JobManager(uint32_t workerCount = JobQueue::kDefaultWorkerCount);
    ~JobManager() override;

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "JobManager"; }

    // Queues a job and takes ownership of it; false (and the job deleted unrun) once stopping.
    bool AddJob(IThreadJob* job) { return m_Queue.AddJob(job); }
    // Queues a job before every queued one (JobQueue::AddJobFirst).
    bool AddJobFirst(IThreadJob* job) { return m_Queue.AddJobFirst(job); }
    // Waits until no job of the type is pending (JobQueue::WaitForJobs).
    void WaitForJobs(int32_t type) const { m_Queue.WaitForJobs(type); }
    // Runs what is queued, then ends and joins the workers (JobQueue::Stop).
    void Stop() { m_Queue.Stop(); }

    JobQueue& GetQueue() { return m_Queue; }
    const JobQueue& GetQueue() const { return m_Queue; }

    // The manager constructed last and not yet destroyed; null when there is none.
    static JobManager* GetInstance() { return CurrentInstance<JobManager>::Get(); }

private:
    JobQueue m_Queue;
    CurrentInstance<JobManager> m_Current{this};
};

// The shutdown step behind Keystone::StopJobManager (Shutdown.h), installed by the manager's
// constructor: finds the job manager in the plugin tree (FindPlugin, under the plugin-tree
// lock), then stops it outside the lock. Does nothing when the tree has no job manager.
void StopJobManagerInTree();

} // namespace Keystone
