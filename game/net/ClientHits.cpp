#include "game/net/ClientHits.h"

#include <algorithm>
#include <cmath>

namespace
{

// A budget untouched this long has filled again (each of a character's means deals a victim at
// least its own hit a second, so its budget fills within kBurstSeconds + 1 seconds).
constexpr uint64_t kIdleUs = 10'000'000;
// Rounding between the two machines' sums.
constexpr float kRelativeSlack = 0.05f;
constexpr float kSlack = 1.0f;

} // namespace

Character::HitMeans ClientHits::Means(uint64_t sender, const Character::HitMeans& now, uint64_t nowUs)
{
    Seen& seen = m_Seen[sender];
    Character::HitMeans means = now;
    if (now.ultra)
    {
        seen.ultraSeen = true;
        seen.ultraUs = nowUs;
    }
    else if (seen.ultraSeen && Within(seen.ultraUs, nowUs, kGraceUs))
        means.ultra = true;
    if (!Within(seen.factorsUs, nowUs, kGraceUs))
    {
        seen.weaponFactor = 1.0f;
        seen.meleeFactor = 1.0f;
    }
    // A factor seen now is kept from now; a stronger one seen lately still counts.
    if (now.weaponFactor >= seen.weaponFactor && now.meleeFactor >= seen.meleeFactor)
    {
        seen.weaponFactor = now.weaponFactor;
        seen.meleeFactor = now.meleeFactor;
        seen.factorsUs = nowUs;
    }
    means.weaponFactor = std::max(now.weaponFactor, seen.weaponFactor);
    means.meleeFactor = std::max(now.meleeFactor, seen.meleeFactor);
    return means;
}

void ClientHits::NoteUltra(uint64_t sender, uint64_t nowUs)
{
    Seen& seen = m_Seen[sender];
    seen.ultraSeen = true;
    seen.ultraUs = nowUs;
}

bool ClientHits::Spend(uint64_t sender, uint32_t victimID, float damage, const Character::HitReach& reach,
                       uint64_t nowUs)
{
    if (!(damage > 0.0f))
        return true;
    const float perSecond = std::max(0.0f, reach.perSecond);
    const float capacity = kBurstSeconds * perSecond + std::max(0.0f, reach.largest);
    if (m_Budgets.size() >= kMaxVictims)
    {
        for (auto it = m_Budgets.begin(); it != m_Budgets.end();)
            it = Within(it->second.atUs, nowUs, kIdleUs) ? std::next(it) : m_Budgets.erase(it);
    }
    const auto [found, made] = m_Budgets.try_emplace({sender, victimID}, Budget{capacity, nowUs});
    Budget& budget = found->second;
    if (!made)
    {
        // A clock that went back counts as a long pause.
        const float seconds =
            nowUs >= budget.atUs ? static_cast<float>(nowUs - budget.atUs) / 1e6f : kBurstSeconds + 1.0f;
        budget.left = std::min(capacity, budget.left + perSecond * seconds);
        budget.atUs = nowUs;
    }
    if (damage > budget.left * (1.0f + kRelativeSlack) + kSlack || !std::isfinite(damage))
        return false;
    budget.left = std::max(0.0f, budget.left - damage);
    return true;
}

void ClientHits::Forget(uint64_t sender)
{
    m_Seen.erase(sender);
    for (auto it = m_Budgets.begin(); it != m_Budgets.end();)
        it = it->first.first == sender ? m_Budgets.erase(it) : std::next(it);
}

void ClientHits::Clear()
{
    m_Seen.clear();
    m_Budgets.clear();
}
