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
    if (m_thread != nullptr || !pass)
        return false;
    m_intervalMs = intervalMs;
    m_pass = std::move(pass);
    m_begin = std::move(begin);
    m_end = std::move(end);
    m_running.store(true);
    m_thread = StartThread(&PeriodicThread::ThreadMain, this);
    if (m_thread == nullptr)
    {
        m_running.store(false);
        return false;
    }
    if (raisePriority)
        RaiseThreadPriority(m_thread);
    return true;
}

void PeriodicThread::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        m_running.store(false);
    }
    m_wake.notify_all();
    if (m_thread != nullptr)
    {
        m_thread->Join();
        delete m_thread;
        m_thread = nullptr;
    }
}

uint32_t PeriodicThread::ThreadMain(void* self)
{
    static_cast<PeriodicThread*>(self)->Run();
    return 0;
}

void PeriodicThread::Run()
{
    if (m_begin)
        m_begin();
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(m_intervalMs),
                            [this] { return !m_running.load(); });
            if (!m_running.load())
                break;
        }
        m_pass();
        m_passes.fetch_add(1);
    }
    if (m_end)
        m_end();
}

} // namespace Keystone::Detail
