#include "engine/kernel/Event.h"

#include <chrono>

namespace Keystone
{

void AutoEvent::Set()
{
    // Notified under the mutex: the released thread may destroy the event as soon as its wait
    // returns, which must not happen while this call still touches it.
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Set)
    {
        return;
    }
    m_Set = true;
    m_Changed.notify_one();
}

void AutoEvent::Reset()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Set = false;
}

bool AutoEvent::Wait(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    auto isSet = [this] { return m_Set; };
    if (milliseconds == kWaitInfinite)
    {
        m_Changed.wait(lock, isSet);
    }
    else if (!m_Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet))
    {
        return false;
    }
    m_Set = false;
    return true;
}

bool AutoEvent::IsSet() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Set;
}

AutoEvent* CreateAutoEvent(bool initiallySet)
{
    return new AutoEvent(initiallySet);
}

void SetEventState(AutoEvent* event, bool state)
{
    if (event == nullptr)
    {
        return;
    }
    if (state)
    {
        event->Set();
    }
    else
    {
        event->Reset();
    }
}

bool WaitForEvent(AutoEvent* event, uint32_t milliseconds)
{
    return event != nullptr && event->Wait(milliseconds);
}

bool WaitForEvent(Thread* thread, uint32_t milliseconds)
{
    return thread != nullptr && thread->Wait(milliseconds);
}

void CloseSystemHandle(AutoEvent* event)
{
    delete event;
}

} // namespace Keystone
