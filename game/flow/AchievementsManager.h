// AchievementsManager: what the statistics and achievements are built from. What stands so far
// is the part characters feed: kills (with whether the victim burned), hit points healed and
// the damage totals. The records stay on this machine until the statistics service exists.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class AchievementsManager
{
public:
    // A kill by the local player: the victim's creature type, the damage type of the blow and
    // whether the victim burned.
    struct Kill
    {
        int32_t creatureType = 0;
        int32_t damageType = 0;
        bool burn = false;
    };

    static AchievementsManager& Get();

    void RecordKill(int32_t creatureType, int32_t damageType, bool burn)
    {
        m_Kills.push_back({creatureType, damageType, burn});
    }
    void AddHpHealed(float amount) { m_HpHealed += amount; }
    void AddDamageDealt(float amount) { m_DamageDealt += amount; }
    void AddDamageToPlayers(float amount) { m_DamageToPlayers += amount; }

    // Integer statistics counted by the game ("Stat/RollOnFire", "Stat/Reloads", ...).
    void IncrementStat(const std::string& name) { ++m_Stats[name]; }
    int32_t GetStat(const std::string& name) const
    {
        const auto found = m_Stats.find(name);
        return found != m_Stats.end() ? found->second : 0;
    }

    const std::vector<Kill>& GetKills() const { return m_Kills; }
    float GetHpHealed() const { return m_HpHealed; }
    float GetDamageDealt() const { return m_DamageDealt; }
    float GetDamageToPlayers() const { return m_DamageToPlayers; }
    // The local player's deaths.
    void AddLocalPlayerDeath() { ++m_LocalPlayerDeaths; }
    int32_t GetLocalPlayerDeaths() const { return m_LocalPlayerDeaths; }
    // The local player's pickups this mission: ultra charges and weapons (ammunition included).
    void AddUltraChargePickup() { ++m_UltraChargePickups; }
    void AddWeaponPickup() { ++m_WeaponPickups; }
    int32_t GetUltraChargePickups() const { return m_UltraChargePickups; }
    int32_t GetWeaponPickups() const { return m_WeaponPickups; }

    // Forgets everything (a new game, or a test).
    void Reset();
    // A new mission: its own record (kills, healing, damage, deaths, pickups) starts empty; the
    // statistics stay.
    void ResetMission();
    // A campaign mission ended: the missions played and won are counted, and a won mission sets
    // its bit (episode x 3 + mission) of "Stat/Progress/Campaign".
    void OnCampaignMissionEnd(bool won, int32_t kind, int32_t number);
    // A survival game ended.
    void OnSurvivalEnd() { IncrementStat("Stat/SurvivalGames"); }
    bool HasStat(const std::string& name) const { return m_Stats.count(name) != 0; }
    void SetStat(const std::string& name, int32_t value) { m_Stats[name] = value; }

    // Achievements (kill combos so far): unlocked once, kept on this machine until the
    // statistics service stores them.
    bool IsAchieved(const std::string& name) const { return m_Achieved.count(name) != 0; }
    void UnlockAchievement(const std::string& name) { m_Achieved.insert(name); }

private:
    std::set<std::string> m_Achieved;
    std::vector<Kill> m_Kills;
    float m_HpHealed = 0.0f;
    float m_DamageDealt = 0.0f;
    float m_DamageToPlayers = 0.0f;
    std::map<std::string, int32_t> m_Stats;
    int32_t m_LocalPlayerDeaths = 0;
    int32_t m_UltraChargePickups = 0;
    int32_t m_WeaponPickups = 0;
};
