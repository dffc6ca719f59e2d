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

Timer::Timer(const Clock& clock) : m_Clock(clock)
{
    m_Start = m_LastStep = m_LastReading = ReadCounter();
}

int64_t Timer::ReadCounter() const
{
    return m_Clock.read(m_Clock.context);
}

int64_t Timer::ToMicroseconds(int64_t ticks) const
{
    // Whole seconds and the remainder apart: exact (truncated) at any frequency and span,
    // where a floating-point product can land a hair below a whole microsecond.
    const int64_t f = m_Clock.frequency;
    if (f <= 0)
        return 0;
    return (ticks / f) * 1000000 + (ticks % f) * 1000000 / f;
}

int64_t Timer::Update()
{
    const int64_t now = ReadCounter();
    m_LastReading = now;
    m_TotalUs = ToMicroseconds(now - m_Start);
    m_StepUs = ToMicroseconds(now - m_LastStep);
    m_LastStep = now;
    return m_StepUs;
}

int64_t Timer::GetElapsed() const
{
    return ToMicroseconds(ReadCounter() - m_Start);
}

void Timer::Reset()
{
    m_Start = m_LastStep = m_LastReading = ReadCounter();
    m_TotalUs = 0;
    m_StepUs = 0;
}

} // namespace Keystone
