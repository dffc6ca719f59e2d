#include "game/flow/AchievementsManager.h"

AchievementsManager& AchievementsManager::Get()
{
    static AchievementsManager s_Instance;
    return s_Instance;
}

void AchievementsManager::Reset()
{
    m_Kills.clear();
    m_HpHealed = 0.0f;
    m_DamageDealt = 0.0f;
    m_DamageToPlayers = 0.0f;
    m_Stats.clear();
    m_LocalPlayerDeaths = 0;
    m_UltraChargePickups = 0;
    m_WeaponPickups = 0;
}
