#include "engine/kernel/Timer.h"

#include <gtest/gtest.h>

namespace Keystone::Test
{

namespace
{
struct FakeCounter
{
    int64_t ticks = 1000;
    static int64_t Read(void* self) { return static_cast<FakeCounter*>(self)->ticks; }
    Timer::Clock Clock(int64_t frequency) { return {&FakeCounter::Read, this, frequency}; }
};
} // namespace

TEST(Timer, StepsAndTotalsInMicroseconds)
{
    FakeCounter counter;
    Timer timer(counter.Clock(1000000000)); // nanosecond ticks
    EXPECT_EQ(timer.GetElapsed(), 0);

    counter.ticks += 16'666'999; // 16.666999 ms: truncated, not rounded
    EXPECT_EQ(timer.Update(), 16666);
    EXPECT_EQ(timer.GetStepUs(), 16666);
    EXPECT_EQ(timer.GetTotalUs(), 16666);

    counter.ticks += 5'000'000;
    EXPECT_EQ(timer.GetElapsed(), 21666); // reading does not step
    EXPECT_EQ(timer.GetStepUs(), 16666);
    EXPECT_EQ(timer.Update(), 5000);
    EXPECT_EQ(timer.GetTotalUs(), 21666);

    // A second update with no time passed gives a zero step.
    EXPECT_EQ(timer.Update(), 0);
}

TEST(Timer, OtherFrequencyAndReset)
{
    FakeCounter counter;
    Timer timer(counter.Clock(10000)); // 100 us per tick
    counter.ticks += 25;
    EXPECT_EQ(timer.Update(), 2500);
    counter.ticks += 10;
    timer.Reset();
    EXPECT_EQ(timer.GetTotalUs(), 0);
    EXPECT_EQ(timer.GetStepUs(), 0);
    counter.ticks += 3;
    EXPECT_EQ(timer.Update(), 300);
    EXPECT_EQ(timer.GetTotalUs(), 300);
}

TEST(Timer, MonotonicClockNeverGoesBack)
{
    Timer timer;
    int64_t total = 0;
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_GE(timer.Update(), 0);
        EXPECT_GE(timer.GetTotalUs(), total);
        total = timer.GetTotalUs();
    }
}

TEST(Timer, WholeMicrosecondsAreExactAtAnyFrequency)
{
    FakeCounter counter;
    Timer us(counter.Clock(1000000));
    counter.ticks += 25000;
    EXPECT_EQ(us.Update(), 25000);

    FakeCounter ns;
    Timer timer(ns.Clock(1000000000));
    // Ten days of nanoseconds: no overflow, no rounding below the whole microsecond.
    ns.ticks += int64_t(864000) * 1000000000 + 25000000;
    EXPECT_EQ(timer.Update(), int64_t(864000) * 1000000 + 25000);
}

} // namespace Keystone::Test
