#pragma once

#include "engine/kernel/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Keystone
{

// Auto-reset event: Set lets exactly one waiting thread through (or the next one to wait, when
// nobody waits) and the event falls back to reset as that thread passes. Setting an event that
// is already set changes nothing.
class AutoEvent
{
public:
    explicit AutoEvent(bool initiallySet = false) : m_Set(initiallySet) {}

    AutoEvent(const AutoEvent&) = delete;
    AutoEvent& operator=(const AutoEvent&) = delete;

    void Set();
    void Reset();

    // Waits at most the given time (kWaitInfinite: no limit) for the event to be set and
    // resets it on the way out. True when the event was set, false on time-out.
    bool Wait(uint32_t milliseconds);

    // Whether the event is set right now, without consuming it.
    bool IsSet() const;

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Set;
};

// Handle-style helpers over AutoEvent.
AutoEvent* CreateAutoEvent(bool initiallySet);
// Sets the event when state is true, resets it when false.
void SetEventState(AutoEvent* event, bool state);
// Waits for the event with a time limit; true when it was set.
bool WaitForEvent(AutoEvent* event, uint32_t milliseconds);
// Waits for a thread to end with a time limit; true when it has.
bool WaitForEvent(Thread* thread, uint32_t milliseconds);
void CloseSystemHandle(AutoEvent* event);

} // namespace Keystone
