#include "engine/kernel/Timer.h"

#include <chrono>

namespace Keystone
{

namespace
{
int64_t ReadSteadyClock(void*)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

Timer::Clock Timer::MonotonicClock()
{
    return {&ReadSteadyClock, nullptr, 1000000000};
}

Timer::Timer() : Timer(MonotonicClock()) {}

Timer::Timer(const Clock& clock) : m_clock(clock)
{
    m_start = m_lastStep = m_lastReading = ReadCounter();
}

int64_t Timer::ReadCounter() const
{
    return m_clock.read(m_clock.context);
}

int64_t Timer::ToMicroseconds(int64_t ticks) const
{
    // Whole seconds and the remainder apart: exact (truncated) at any frequency and span,
    // where a floating-point product can land a hair below a whole microsecond.
    const int64_t f = m_clock.frequency;
    if (f <= 0)
        return 0;
    return (ticks / f) * 1000000 + (ticks % f) * 1000000 / f;
}

int64_t Timer::Update()
{
    const int64_t now = ReadCounter();
    m_lastReading = now;
    m_totalUs = ToMicroseconds(now - m_start);
    m_stepUs = ToMicroseconds(now - m_lastStep);
    m_lastStep = now;
    return m_stepUs;
}

int64_t Timer::GetElapsed() const
{
    return ToMicroseconds(ReadCounter() - m_start);
}

void Timer::Reset()
{
    m_start = m_lastStep = m_lastReading = ReadCounter();
    m_totalUs = 0;
    m_stepUs = 0;
}

} // namespace Keystone
