#include "engine/kernel/Event.h"

#include <chrono>

namespace Keystone
{

void AutoEvent::Set()
{
    // Notified under the mutex: the released thread may destroy the event as soon as its wait
    // returns, which must not happen while this call still touches it.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_set)
    {
        return;
    }
    m_set = true;
    m_changed.notify_one();
}

void AutoEvent::Reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_set = false;
}

bool AutoEvent::Wait(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto isSet = [this] { return m_set; };
    if (milliseconds == WAIT_INFINITE)
    {
        m_changed.wait(lock, isSet);
    }
    else if (!m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet))
    {
        return false;
    }
    m_set = false;
    return true;
}

bool AutoEvent::IsSet() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_set;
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
