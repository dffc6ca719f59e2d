/*
 * Runs a callback on its own thread, waiting one interval before each pass, the first included.
 * Start stores the callbacks and launches Run, which sleeps, passes and asks the work check
 * whether to sleep on without limit. Stop and Wake change their flags under m_WakeMutex and then
 * notify.
 */
#include "engine/audio/detail/PeriodicThread.h"

#include <chrono>

#include "engine/kernel/Thread.h"

namespace Keystone::Detail
{

PeriodicThread::~PeriodicThread()
{
    Stop();
}

bool PeriodicThread::Start(uint32_t intervalMs, std::function<void()> pass, bool raisePriority,
                           std::function<void()> begin, std::function<void()> end)
{
    if (m_Thread != nullptr || !pass)
        return false;
    m_IntervalMs = intervalMs;
    m_Pass = std::move(pass);
    m_Begin = std::move(begin);
    m_End = std::move(end);
    // Set before the thread exists, since Run leaves its loop as soon as it reads false.
    m_Running.store(true);
    m_Thread = StartThread(&PeriodicThread::ThreadMain, this);
    if (m_Thread == nullptr)
    {
        m_Running.store(false);
        return false;
    }
    if (raisePriority)
        RaiseThreadPriority(m_Thread);
    return true;
}

void PeriodicThread::Stop()
{
    {
        // Under the mutex the flag cannot change between Run's test of it and its sleep, which
        // would lose the notification.
        std::lock_guard<std::mutex> guard(m_WakeMutex);
        m_Running.store(false);
    }
    m_Wake.notify_all();
    if (m_Thread != nullptr)
    {
        m_Thread->Join();
        delete m_Thread;
        m_Thread = nullptr;
    }
}

uint32_t PeriodicThread::ThreadMain(void* self)
{
    static_cast<PeriodicThread*>(self)->Run();
    return 0;
}

void PeriodicThread::Wake()
{
    {
        std::lock_guard<std::mutex> guard(m_WakeMutex);
        m_WorkArrived = true;
    }
    m_Wake.notify_all();
}

void PeriodicThread::Run()
{
    if (m_Begin)
        m_Begin();
    bool waitForWork = false;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_WakeMutex);
            if (waitForWork)
            {
                // A Wake since the work check was made is not missed: it left the flag set.
                m_Idle.store(true);
                m_Wake.wait(lock, [this] { return !m_Running.load() || m_WorkArrived; });
                m_Idle.store(false);
            }
            // Only a stop cuts this wait short. After a Wake the next pass still comes a full
            // interval later, 10 ms for an interval of 10.
            m_Wake.wait_for(lock, std::chrono::milliseconds(m_IntervalMs),
                            [this] { return !m_Running.load(); });
            if (!m_Running.load())
                break;
            // Work that arrives from here on is seen by this pass's check or wakes the next.
            m_WorkArrived = false;
        }
        m_Pass();
        m_Passes.fetch_add(1);
        waitForWork = m_HasWork && !m_HasWork();
    }
    if (m_End)
        m_End();
}

} // namespace Keystone::Detail
