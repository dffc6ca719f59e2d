/*
 * Keeps one table of power-up definitions shared by all players and, per Powerapeable, the list of
 * those running. LoadDefinitions fills the table from script data, and AddPowerUp copies a
 * duration out of it into the list, which UpdatePowerUps counts down. Factors are looked up in the
 * table on each query, so reloading it changes the strength of running power-ups but not their
 * remaining time. The list and the bit mask describe the same set and have to change together.
 */
#include "game/actors/PowerUp.h"

#include "engine/kernel/ScriptValue.h"

using namespace Keystone;

namespace PowerUp
{

// The position is the index used by the definitions and the mask, so reordering the names would
// make them select other power-ups.
const char* const kNames[kCount + 1] = {"RATE_OF_FIRE_UP",
                                        "ACCURACY_UP",
                                        "WEAPON_DAMAGE_UP",
                                        "MELEE_DAMAGE_UP",
                                        "REPEL_AMMO",
                                        "SPEED_UP",
                                        "AIMING_SPEED_UP",
                                        "REVENGE_EXPLOSION",
                                        "ARMOR",
                                        "REGENERATION_UP",
                                        "SCORE_UP",
                                        "ULTRA_CHARGE_UP",
                                        nullptr};

namespace
{

PowerUpInfo g_Definitions[kCount];

// The script table uses decimal text as keys, so field 3 is looked up as "3". Callers treat a null
// result as a missing field.
const SValue* Field(const StructValue& entry, int key)
{
    return entry.Get(std::to_string(key));
}

std::string TextOf(const StructValue& entry, int key, const char* fallback)
{
    const SValue* value = Field(entry, key);
    return value != nullptr ? value->ToStdString() : std::string(fallback);
}

} // namespace

void LoadDefinitions(const StructValue& table)
{
    for (int32_t n = 1; n <= kCount; ++n)
    {
        const SValue* entryValue = table.Get(std::to_string(n));
        const StructValue* entry = entryValue != nullptr ? entryValue->AsStruct() : nullptr;
        // Loading stops at the first gap: with entries "1", "2" and "4", only the first two are
        // read.
        if (entry == nullptr)
            break;
        // Starting from a fresh record gives missing fields their defaults rather than values left
        // from an earlier load.
        PowerUpInfo info;
        info.name = TextOf(*entry, 1, "");
        if (const SValue* v = Field(*entry, 2))
            info.factorKind = v->ToInt();
        if (const SValue* v = Field(*entry, 3))
            info.factorValue = v->ToFloat();
        if (const SValue* v = Field(*entry, 4))
            info.duration = v->ToFloat();
        if (const SValue* v = Field(*entry, 5))
            info.extraValue = v->ToFloat();
        info.startEffect = TextOf(*entry, 6, "");
        info.extraName = TextOf(*entry, 7, "");
        for (int key = 8;; key += 2)
        {
            const SValue* effect = Field(*entry, key);
            const SValue* bone = Field(*entry, key + 1);
            // A pair counts only when complete: with fields 8, 9 and 10 but no 11, one effect is
            // stored.
            if (effect == nullptr || bone == nullptr)
                break;
            info.attachedEffects.emplace_back(effect->ToStdString(), bone->ToStdString());
        }
        g_Definitions[n - 1] = std::move(info);
    }
}

const PowerUpInfo& GetDefinition(int32_t index)
{
    // Static, so the returned reference stays valid after the call.
    static const PowerUpInfo kNone;
    return index >= 0 && index < kCount ? g_Definitions[index] : kNone;
}

void ResetDefinitions()
{
    for (PowerUpInfo& info : g_Definitions)
        info = PowerUpInfo();
}

bool Powerapeable::AddPowerUp(int32_t index)
{
    if (index < 0 || index >= kCount)
        return false;
    const uint32_t bit = 1u << index;
    if ((m_Mask & bit) != 0)
        return false;
    m_Active.push_back({index, GetDefinition(index).duration});
    m_Mask |= bit;
    // Called last, so an override already finds the power-up in the list, the mask and the
    // factors.
    onPowerUpAdded(index);
    return true;
}

void Powerapeable::ClearPowerUps()
{
    if (m_Mask == 0)
        return;
    // The reactions may look at the list: it is emptied once they have all run.
    for (std::size_t i = 0; i < m_Active.size(); ++i)
        onPowerUpRemoved(m_Active[i].index);
    m_Mask = 0;
    m_Active.clear();
}

void Powerapeable::UpdatePowerUps(float dt)
{
    if (m_Mask == 0)
        return;
    for (std::size_t i = 0; i < m_Active.size();)
    {
        m_Active[i].remaining -= dt;
        if (m_Active[i].remaining > 0.0f)
        {
            ++i;
            continue;
        }
        // The index is saved because erase destroys the entry. The next entry then slides into
        // position i, so i is not advanced. Here the removal is reported after the entry is gone,
        // whereas ClearPowerUps reports it beforehand.
        const int32_t index = m_Active[i].index;
        m_Active.erase(m_Active.begin() + static_cast<std::ptrdiff_t>(i));
        m_Mask &= ~(1u << index);
        onPowerUpRemoved(index);
    }
}

float Powerapeable::GetFactor(int32_t kind) const
{
    float factor = 1.0f;
    for (const Active& active : m_Active)
    {
        const PowerUpInfo& info = GetDefinition(active.index);
        // Values of the same kind multiply rather than add: 1.5 and 2 give 3.
        if (info.factorKind == kind)
            factor *= info.factorValue;
    }
    return factor;
}

} // namespace PowerUp
