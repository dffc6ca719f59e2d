/*
 * Checks FrameSteps against a clock that the tests move by hand, so the measured times are exact
 * and no test has to sleep. The fixture installs that clock before each test, and afterwards
 * switches timing off and takes the clock out again, because both settings are static and would
 * reach the next test. A test registers names, switches timing on, opens scopes, moves the clock
 * inside them and reads the sums back by name in seconds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/kernel/FrameSteps.h"

namespace Keystone::Test
{

namespace
{

// The steps' time in nanoseconds, moved by the tests.
std::atomic<uint64_t> g_FrameStepsNow{0};

uint64_t FrameStepsTestClock()
{
    return g_FrameStepsNow.load();
}

class FrameStepsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FrameSteps::SetClock(&FrameStepsTestClock);
        g_FrameStepsNow = 0;
    }
    void TearDown() override
    {
        FrameSteps::SetEnabled(false);
        FrameSteps::SetClock(nullptr);
    }
    // Static so that the lambda of the other thread can call it without the fixture. Advance(2)
    // adds 2,000,000 ns.
    static void Advance(uint64_t milliseconds) { g_FrameStepsNow += milliseconds * 1000000u; }
};

} // namespace

TEST_F(FrameStepsTest, ANameIsRegisteredOnce)
{
    const int32_t id = FrameSteps::Register("test-once");
    EXPECT_GE(id, 0);
    EXPECT_EQ(FrameSteps::Register("test-once"), id);
    EXPECT_NE(FrameSteps::Register("test-other"), id);
}

TEST_F(FrameStepsTest, NothingIsCountedWhileOff)
{
    const int32_t id = FrameSteps::Register("test-off");
    {
        FrameSteps::Scope scope(id);
        Advance(5);
    }
    // Switched on only after the scope has closed, so its 5 ms fell in the time when nothing was
    // counted.
    FrameSteps::SetEnabled(true);
    EXPECT_EQ(FrameSteps::GetSeconds("test-off"), 0.0);
    EXPECT_EQ(FrameSteps::GetSeconds("never-registered"), 0.0);
}

// An inner step pauses the outer one: the outer keeps only its own time.
TEST_F(FrameStepsTest, NestedStepsCountOnlyTheirOwnTime)
{
    const int32_t outer = FrameSteps::Register("test-outer");
    const int32_t inner = FrameSteps::Register("test-inner");
    FrameSteps::SetEnabled(true);
    {
        FrameSteps::Scope a(outer);
        Advance(2);
        {
            FrameSteps::Scope b(inner);
            Advance(3);
        }
        Advance(1);
    }
    Advance(10); // outside every step
    // The outer step keeps 2 + 1 = 3 ms. The 3 ms of the inner one and the 10 ms after both are
    // left out.
    EXPECT_NEAR(FrameSteps::GetSeconds("test-outer"), 0.003, 1e-9);
    EXPECT_NEAR(FrameSteps::GetSeconds("test-inner"), 0.003, 1e-9);
    // Switching on again starts the sums over.
    FrameSteps::SetEnabled(true);
    EXPECT_EQ(FrameSteps::GetSeconds("test-outer"), 0.0);
}

TEST_F(FrameStepsTest, OnlyTheThreadThatSwitchedTimingOnIsTimed)
{
    const int32_t id = FrameSteps::Register("test-thread");
    FrameSteps::SetEnabled(true);
    std::thread other([id] {
        FrameSteps::Scope scope(id);
        Advance(4);
    });
    other.join();
    EXPECT_EQ(FrameSteps::GetSeconds("test-thread"), 0.0);
}

} // namespace Keystone::Test
