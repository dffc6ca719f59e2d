#include "game/flow/AchievementsManager.h"

AchievementsManager& AchievementsManager::Get()
{
    static AchievementsManager s_Instance;
    return s_Instance;
}

void AchievementsManager::Reset()
{
    ResetMission();
    m_Stats.clear();
    m_Achieved.clear();
}

void AchievementsManager::ResetMission()
{
    m_Kills.clear();
    m_HpHealed = 0.0f;
    m_DamageDealt = 0.0f;
    m_DamageToPlayers = 0.0f;
    m_LocalPlayerDeaths = 0;
    m_UltraChargePickups = 0;
    m_WeaponPickups = 0;
}

void AchievementsManager::OnCampaignMissionEnd(bool won, int32_t kind, int32_t number)
{
    IncrementStat("Stat/CampaignMissions");
    if (!won)
        return;
    IncrementStat("Stat/CampaignMissionsWon");
    const int32_t mission = kind * 3 + number;
    if (kind >= 0 && kind < 3 && number >= 0 && number < 3)
        m_Stats["Stat/Progress/Campaign"] |= 1 << mission;
}
