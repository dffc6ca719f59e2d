#pragma once

#include <cstdint>

namespace Keystone
{

// Caps the frame rate at the display's refresh when presenting a frame does not wait for the
// display (no vsync, vsync the driver ignores, an off-screen or headless window): without it the
// frame loop would draw as fast as the processor allows, for nobody to see.
//
// The caller asks once per frame how long to wait before the frame goes on (NextFrame). The
// frames follow a grid of one refresh period: a frame that comes early waits for its slot, one
// that comes late goes at once and the next keeps the grid (so the average rate holds), and
// one more than a period late starts a new grid (no burst to catch up).
//
// Whether presenting waits is what the renderer reports; the pacer checks the report against
// the clock: when frames keep coming much faster than the refresh while presenting is said to
// wait, it stops believing it and caps, until the report changes.
class FramePacer
{
public:
    static constexpr uint32_t kDefaultRefreshHz = 60;
    // Frames this much shorter than the period (a fraction of it) count as too fast for
    // presenting to have waited; this many of them in a row disprove the report.
    static constexpr int64_t kTooFastDivisor = 2;
    static constexpr uint32_t kTooFastFrames = 30;

    // The display's refresh rate in hertz; 0 (unknown) takes kDefaultRefreshHz.
    void SetRefreshRate(uint32_t hz);
    uint32_t GetRefreshRate() const { return m_RefreshHz; }
    int64_t GetPeriodUs() const { return m_PeriodUs; }

    // Whether presenting a frame waits for the display. A change of the report is believed
    // again even where the previous one was disproved.
    void SetPresentWaits(bool waits);
    // Whether the frames are capped now (presenting is not known to wait).
    bool IsCapping() const { return !m_PresentWaits || m_Disproved; }

    // Called at the same point of every frame with the frame clock (microseconds, never going
    // back): the time to wait before the frame goes on, 0 for none.
    int64_t NextFrame(int64_t nowUs);

    // Forgets the grid and the observed frames (a new clock, a window made again).
    void Restart();

private:
    uint32_t m_RefreshHz = kDefaultRefreshHz;
    int64_t m_PeriodUs = 1000000 / kDefaultRefreshHz;
    bool m_PresentWaits = false;
    bool m_Disproved = false;
    bool m_HasSlot = false;
    int64_t m_NextSlotUs = 0; // the earliest start of the next frame
    bool m_HasLast = false;
    int64_t m_LastFrameUs = 0;
    uint32_t m_FastFrames = 0;
};

} // namespace Keystone
