/*
 * Decides which refusals get a log line. Count answers at once and tallies what it holds back,
 * TakeDue later hands out tallies that no new refusal has carried, and both restart the interval
 * with the time they are given. Nothing here locks, so the calls must not overlap.
 */
#include "game/net/RefusalLog.h"

RefusalLog::Note RefusalLog::Count(uint64_t sender, int32_t packet, const std::string& reason, uint64_t nowUs)
{
    Key key{sender, packet, reason};
    auto found = m_Kept.find(key);
    if (found == m_Kept.end())
    {
        if (m_Kept.size() >= kMaxKept)
            Forget(nowUs);
        // Still full of senders that keep sending: written, and not kept.
        if (m_Kept.size() < kMaxKept)
            m_Kept.emplace(std::move(key), Kept{nowUs, 0});
        return Note{true, 0};
    }
    Kept& kept = found->second;
    // A clock that went back (a test's, or a new one) counts as a full interval.
    if (nowUs < kept.writtenUs || nowUs - kept.writtenUs >= kIntervalUs)
    {
        // The tally goes out with this line and starts again at zero: after five silent repeats
        // the note says 5.
        const Note note{true, kept.repeats};
        kept = Kept{nowUs, 0};
        return note;
    }
    ++kept.repeats;
    return Note{false, 0};
}

std::vector<RefusalLog::Pending> RefusalLog::TakeDue(uint64_t nowUs)
{
    std::vector<Pending> due;
    for (auto& [key, kept] : m_Kept)
    {
        if (kept.repeats == 0 || (nowUs >= kept.writtenUs && nowUs - kept.writtenUs < kIntervalUs))
            continue;
        due.push_back(Pending{std::get<0>(key), std::get<1>(key), std::get<2>(key), kept.repeats});
        kept = Kept{nowUs, 0};
    }
    return due;
}

void RefusalLog::Forget(uint64_t nowUs)
{
    for (auto it = m_Kept.begin(); it != m_Kept.end();)
    {
        const Kept& kept = it->second;
        // An entry with unreported repeats stays, however old, or TakeDue would lose its count.
        const bool quiet =
            kept.repeats == 0 && (nowUs < kept.writtenUs || nowUs - kept.writtenUs >= kIntervalUs);
        it = quiet ? m_Kept.erase(it) : std::next(it);
    }
}
