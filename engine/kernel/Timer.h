#pragma once

#include <cstdint>

namespace Keystone
{

// Frame clock over the monotonic counter. Update() steps it: the time since the previous
// step becomes the step, and the total is the time since the start. Microseconds throughout.
class Timer
{
public:
    // Counter source, in ticks of `frequency` per second. Tests pass a fake one.
    struct Clock
    {
        int64_t (*read)(void* context);
        void* context;
        int64_t frequency;
    };

    Timer();
    explicit Timer(const Clock& clock);
    virtual ~Timer() = default;

    // Reads the counter; returns the microseconds since the last step and makes now the last step.
    virtual int64_t Update();
    // Microseconds since the start, without stepping.
    int64_t GetElapsed() const;
    // Start and last step become now; total and step go back to 0.
    void Reset();

    int64_t GetTotalUs() const { return m_TotalUs; }
    int64_t GetStepUs() const { return m_StepUs; }

    // The process's monotonic counter, in nanoseconds.
    static Clock MonotonicClock();

private:
    int64_t ReadCounter() const;
    int64_t ToMicroseconds(int64_t ticks) const;

    int64_t m_TotalUs = 0;
    int64_t m_StepUs = 0;
    int64_t m_LastReading = 0;
    int64_t m_Start = 0;
    int64_t m_LastStep = 0;
    Clock m_Clock;
};

} // namespace Keystone
