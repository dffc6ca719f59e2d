#include "engine/kernel/FramePacer.h"

namespace Keystone
{

void FramePacer::SetRefreshRate(uint32_t hz)
{
    m_RefreshHz = hz != 0 ? hz : kDefaultRefreshHz;
    m_PeriodUs = 1000000 / int64_t(m_RefreshHz);
}

void FramePacer::SetPresentWaits(bool waits)
{
    if (waits == m_PresentWaits)
        return;
    m_PresentWaits = waits;
    m_Disproved = false;
    m_FastFrames = 0;
    m_HasSlot = false;
}

void FramePacer::Restart()
{
    m_HasSlot = false;
    m_HasLast = false;
    m_FastFrames = 0;
}

int64_t FramePacer::NextFrame(int64_t nowUs)
{
    // Frames that come much faster than the display can show them disprove a presentation said
    // to wait for it. Capped frames are never that fast, so only uncapped ones are watched.
    if (m_PresentWaits && !m_Disproved && m_HasLast)
    {
        if ((nowUs - m_LastFrameUs) * kTooFastDivisor < m_PeriodUs)
            ++m_FastFrames;
        else
            m_FastFrames = 0;
        m_Disproved = m_FastFrames >= kTooFastFrames;
    }
    m_HasLast = true;
    m_LastFrameUs = nowUs;

    if (!IsCapping())
    {
        m_HasSlot = false;
        return 0;
    }
    if (!m_HasSlot || nowUs >= m_NextSlotUs + m_PeriodUs)
    {
        // The first capped frame, or one more than a period late: a new grid from now.
        m_HasSlot = true;
        m_NextSlotUs = nowUs + m_PeriodUs;
        return 0;
    }
    const int64_t slot = m_NextSlotUs;
    m_NextSlotUs += m_PeriodUs;
    return nowUs >= slot ? 0 : slot - nowUs;
}

} // namespace Keystone
