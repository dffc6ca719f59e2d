// RefusalLog: how often the host (or a client) writes that it refused a peer's packet. The first
// refusal of a sender, packet id and reason is written at once; its repeats are counted, and the
// next line for them comes no sooner than an interval later, saying how many came in between. A
// peer that keeps sending what is refused stays seen without filling the log: at most one line
// per sender, packet and reason an interval.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

class RefusalLog
{
public:
    static constexpr uint64_t kIntervalUs = 10'000'000;
    // Senders, packets and reasons kept at most; past that the oldest quiet ones are forgotten
    // (a forgotten one is written again at once when it comes back).
    static constexpr std::size_t kMaxKept = 256;

    // What to do with one refusal now.
    struct Note
    {
        bool write = false;   // write its line now
        uint32_t repeats = 0; // refusals of the same kind not written since the last line
    };
    Note Count(uint64_t sender, int32_t packet, const std::string& reason, uint64_t nowUs);

    // Repeats that were not written and whose interval has run out, without a new refusal to
    // carry them: one entry each, its count cleared (the next refusal of its kind is written at
    // once).
    struct Pending
    {
        uint64_t sender = 0;
        int32_t packet = 0;
        std::string reason;
        uint32_t repeats = 0;
    };
    std::vector<Pending> TakeDue(uint64_t nowUs);

    void Clear() { m_Kept.clear(); }
    std::size_t Size() const { return m_Kept.size(); }

private:
    struct Kept
    {
        uint64_t writtenUs = 0; // when its last line was written
        uint32_t repeats = 0;
    };
    using Key = std::tuple<uint64_t, int32_t, std::string>;
    void Forget(uint64_t nowUs);

    std::map<Key, Kept> m_Kept;
};
