#include "engine/kernel/FramePacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Keystone::Test
{

TEST(FramePacer, ThePeriodComesFromTheRefreshRateAnd60HzWithoutOne)
{
    struct Case
    {
        uint32_t hz;
        uint32_t rate;
        int64_t periodUs;
    };
    const Case cases[] = {
        {0, 60, 16666}, {60, 60, 16666}, {144, 144, 6944}, {30, 30, 33333}, {1, 1, 1000000}};
    for (const Case& c : cases)
    {
        FramePacer pacer;
        pacer.SetRefreshRate(c.hz);
        EXPECT_EQ(pacer.GetRefreshRate(), c.rate) << c.hz;
        EXPECT_EQ(pacer.GetPeriodUs(), c.periodUs) << c.hz;
    }
}

// Each row: the clock at a frame's call and the wait expected, on a 100 Hz grid (10 ms slots).
TEST(FramePacer, FramesKeepToAGridOfOnePeriod)
{
    struct Step
    {
        int64_t nowUs;
        int64_t waitUs;
    };
    const Step steps[] = {
        {1000, 0},     // the first frame starts the grid: the next slot is at 11000
        {1000, 10000}, // a frame with no work waits the whole period
        {12000, 9000}, // the slot after 11000 is 21000
        {33000, 0},    // late for 31000: goes at once, and the next slot stays at 41000
        {34000, 7000}, // so the average rate holds
        {70000, 0},    // more than a period late (slot 51000): a new grid, next slot 80000
        {71000, 9000}, // slot 80000
        {90000, 0},    // exactly on its slot
    };
    FramePacer pacer;
    pacer.SetRefreshRate(100);
    EXPECT_TRUE(pacer.IsCapping());
    for (const Step& step : steps)
        EXPECT_EQ(pacer.NextFrame(step.nowUs), step.waitUs) << "at " << step.nowUs;
}

TEST(FramePacer, PresentingThatWaitsPacesTheFramesItself)
{
    FramePacer pacer;
    pacer.SetRefreshRate(100);
    pacer.SetPresentWaits(true);
    EXPECT_FALSE(pacer.IsCapping());
    // Frames a period apart, as presenting with vsync gives them: never a wait.
    for (int64_t t = 0; t < 100 * 10000; t += 10000)
        EXPECT_EQ(pacer.NextFrame(t), 0);
    EXPECT_FALSE(pacer.IsCapping());

    // Reported as not waiting any more: capped from the next frame.
    pacer.SetPresentWaits(false);
    EXPECT_TRUE(pacer.IsCapping());
    EXPECT_EQ(pacer.NextFrame(2000000), 0);
    EXPECT_EQ(pacer.NextFrame(2000000), 10000);
}

// Presenting said to wait while frames come far faster than the display refreshes (a driver that
// ignores vsync): after a run of such frames the pacer caps them anyway, until the report changes.
TEST(FramePacer, FramesMuchFasterThanTheRefreshDisproveThatPresentingWaits)
{
    FramePacer pacer;
    pacer.SetRefreshRate(100);
    pacer.SetPresentWaits(true);
    int64_t now = 0;
    // A slow frame now and then breaks the run.
    for (uint32_t i = 0; i + 1 < FramePacer::kTooFastFrames; ++i)
        EXPECT_EQ(pacer.NextFrame(now += 1000), 0);
    EXPECT_EQ(pacer.NextFrame(now += 10000), 0);
    EXPECT_FALSE(pacer.IsCapping());

    std::vector<int64_t> waits;
    for (uint32_t i = 0; i <= FramePacer::kTooFastFrames + 1; ++i)
        waits.push_back(pacer.NextFrame(now += 1000));
    EXPECT_TRUE(pacer.IsCapping());
    // The frame that completes the run starts the grid; the one after waits for its slot.
    EXPECT_EQ(waits[FramePacer::kTooFastFrames - 2], 0);
    EXPECT_EQ(waits[FramePacer::kTooFastFrames - 1], 0);
    EXPECT_EQ(waits[FramePacer::kTooFastFrames], 9000);

    // A new report is believed again.
    pacer.SetPresentWaits(false);
    pacer.SetPresentWaits(true);
    EXPECT_FALSE(pacer.IsCapping());
    EXPECT_EQ(pacer.NextFrame(now += 1000), 0);
}

TEST(FramePacer, RestartForgetsTheGrid)
{
    FramePacer pacer;
    pacer.SetRefreshRate(100);
    EXPECT_EQ(pacer.NextFrame(500000), 0);
    pacer.Restart();
    // A new clock may start again at 0: no wait for a slot of the old one.
    EXPECT_EQ(pacer.NextFrame(0), 0);
    EXPECT_EQ(pacer.NextFrame(0), 10000);
}

} // namespace Keystone::Test
