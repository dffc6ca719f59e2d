// ClientHits: the host's account of the hits each client reports of its own character (packets
// 4 and 5). A client may strike as hard as its character can strike now, as the host knows it,
// and as often as its weapons fire: per client and victim a budget of damage fills at the pace
// its character's means deal that victim in a second (a blast counted once), up to a few
// seconds' worth and one more hit (for packets that arrive together after a stall), and each
// hit taken spends its damage. A blast striking many victims spends from each victim's budget.
//
// The host learns of a client's ultra and power-ups a moment before or after the client does:
// an ultra or a damage power-up it saw on the client's character lately still counts for a
// short grace, so that the last hits of either, arriving late, land.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "game/actors/Character.h"

class ClientHits
{
public:
    static constexpr uint64_t kGraceUs = 3'000'000;
    // The budget holds this many seconds of the character's hits, and one more of its largest.
    static constexpr float kBurstSeconds = 2.0f;
    // Victims kept per client at most; past that those whose budget is full again are forgotten.
    static constexpr std::size_t kMaxVictims = 512;

    // The sender's means now, with an ultra or a stronger power-up seen within the grace.
    Character::HitMeans Means(uint64_t sender, const Character::HitMeans& now, uint64_t nowUs);
    // The sender's ultra was seen running (its steering machine reported it).
    void NoteUltra(uint64_t sender, uint64_t nowUs);
    // Spends the damage from the sender's budget on the victim; false, spending nothing, when the
    // budget does not hold it.
    bool Spend(uint64_t sender, uint32_t victimID, float damage, const Character::HitReach& reach,
               uint64_t nowUs);
    // A client gone, or the session over.
    void Forget(uint64_t sender);
    void Clear();

private:
    struct Seen
    {
        uint64_t ultraUs = 0;
        bool ultraSeen = false;
        float weaponFactor = 1.0f;
        float meleeFactor = 1.0f;
        uint64_t factorsUs = 0;
    };
    struct Budget
    {
        float left = 0.0f;
        uint64_t atUs = 0;
    };
    static bool Within(uint64_t sinceUs, uint64_t nowUs, uint64_t spanUs)
    {
        return nowUs >= sinceUs && nowUs - sinceUs <= spanUs;
    }

    std::map<uint64_t, Seen> m_Seen;
    std::map<std::pair<uint64_t, uint32_t>, Budget> m_Budgets;
};
