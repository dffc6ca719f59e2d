#pragma once

#include <cstdint>

namespace Keystone
{

// A unit of work for the job workers. The queue that takes a job owns it: a worker calls Run
// once and then deletes the job.
class IThreadJob
{
public:
    virtual ~IThreadJob() = default;
    virtual void Run() = 0;

    // Written by the queue when the job is queued.
    int32_t GetType() const { return m_Type; }

protected:
    friend class JobQueue;
    int32_t m_Type = 0;
};

} // namespace Keystone
