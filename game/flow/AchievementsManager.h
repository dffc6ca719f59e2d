// AchievementsManager ("Achievements" definitions): the player's statistics, achievements and
// leaderboards. Every statistic and achievement is an AchievementResource, every leaderboard a
// LeaderboardResource, found by their resource name ("Stat/Kill/Zombie_Base",
// "Achievement/Immortal", ...). Game code changes values here; the statistics service of the
// online layer (through the network manager) sends the current values after start, takes the
// changed ones when a store is requested and keeps the leaderboards. Characters, actions and
// pickups also feed the mission record (deaths, pickups, damage) the end-of-mission achievements
// read.
//
// Get() answers the manager in the plugin tree; without one (tools, tests of other parts) a
// stand-alone manager without definitions keeps the counts, so every caller may count.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

class AchievementResource : public Keystone::EntityResource
{
    KS_PLUGIN_CLASS(AchievementResource, Keystone::ClassKeys::AchievementResource)
    KS_PROTOTYPE(AchievementResource)

public:
    // "Type": where the service keeps the value.
    enum AchievementType : int32_t
    {
        TYPE_ACHIEVEMENT = 0,    // "Completed"
        TYPE_ON_STAT = 1,        // "Completed" (reached through a statistic's target)
        TYPE_STAT_INT = 2,       // "IntStat"
        TYPE_STAT_FLOAT = 3,     // "FltStat"
        TYPE_STAT_AVG_RATE = 4,  // "FltStat" and "Denominator" sent, "Average" read back
    };
    static const char* const kTypeNames[6];

    const char* GetDescription() const override { return "AchievementResource"; }
    const char* GetInstanceClassKey() const override { return Keystone::ClassKeys::AchievementResourceInstance; }
    void Declare(const char* key) override;

    int32_t GetType() const { return m_Type; }
    const Keystone::String& GetDbKey() const { return m_DbKey; }
    bool IsCompleted() const { return m_Completed; }
    int32_t GetIntStat() const { return m_IntStat; }
    float GetFltStat() const { return m_FltStat; }
    int32_t GetTargetInt() const { return m_TargetInt; }
    float GetTargetFlt() const { return m_TargetFlt; }
    float GetAverage() const { return m_Average; }
    float GetDenominator() const { return m_Denominator; }
    void SetDisplayTexts(const char* name, const char* description);
    void SetAverage(float value) { m_Average = value; }

    // Each stores the value and marks the resource changed when the value differs; the mark
    // stays until the value is stored (an equal write never clears it). The statistics then
    // complete the resource when it reaches its target.
    void SetCompleted(bool value);
    void SetIntStat(int32_t value);
    void SetFltStat(float value);
    bool IsChanged() const { return m_Changed; }
    void SetChanged(bool changed) { m_Changed = changed; }

    void SetTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetCompletedCB(const Keystone::SValue& value, uint32_t index);
    void SetIntStatCB(const Keystone::SValue& value, uint32_t index);
    void SetFltStatCB(const Keystone::SValue& value, uint32_t index);

private:
    void _CheckTarget();

    int32_t m_Type = TYPE_ACHIEVEMENT;
    Keystone::String m_DbKey;
    Keystone::String m_DisplayName;
    Keystone::String m_Description;
    bool m_Completed = false;
    int32_t m_TargetInt = 0;
    float m_TargetFlt = 0.0f;
    int32_t m_IntStat = 0;
    float m_FltStat = 0.0f;
    float m_Average = 0.0f;
    float m_Denominator = 1.0f;
    bool m_Changed = false;
};

class AchievementResourceInstance : public Keystone::EntityResourceInstance
{
    KS_PLUGIN_CLASS(AchievementResourceInstance, Keystone::ClassKeys::AchievementResourceInstance)
    KS_PROTOTYPE(AchievementResourceInstance)

public:
    const char* GetDescription() const override { return "AchievementResourceInstance"; }
};

class LeaderboardResource : public Keystone::Resource
{
    KS_PLUGIN_CLASS(LeaderboardResource, Keystone::ClassKeys::LeaderboardResource)
    KS_PROTOTYPE(LeaderboardResource)

public:
    int32_t GetPluginKind() const override { return Keystone::kPluginKindPassive; }
    const char* GetDescription() const override { return "LeaderboardResource"; }
    const char* GetInstanceClassKey() const override { return Keystone::ClassKeys::LeaderboardResourceInstance; }
    void Declare(const char* key) override;
    void onCreate() override;

    const Keystone::String& GetDBName() const { return m_DBName; }
    bool IsSearchPending() const { return m_SearchPending; }
    uint64_t GetHandle() const { return m_Handle; }
    ~LeaderboardResource() override;
    // Starts the search of the board on the service (nothing while one is pending).
    void FindOnService();
    // Forgets a pending search (the service, or the board, goes away).
    void CancelSearch();
    // The service's answer: the handle is kept when the board's name matches "DBName".
    void OnFindResult(uint64_t board, bool found, bool ioFailure);

private:
    Keystone::String m_DBName;
    bool m_SearchPending = false;
    uint64_t m_Call = 0;
    uint64_t m_Handle = 0;
};

class LeaderboardResourceInstance : public Keystone::ResourceInstance
{
    KS_PLUGIN_CLASS(LeaderboardResourceInstance, Keystone::ClassKeys::LeaderboardResourceInstance)
    KS_PROTOTYPE(LeaderboardResourceInstance)

public:
    int32_t GetPluginKind() const override { return Keystone::kPluginKindPassive; }
    const char* GetDescription() const override { return "LeaderboardResourceInstance"; }
};

class AchievementsManager : public Keystone::EntityResourceManager
{
    KS_PLUGIN_CLASS(AchievementsManager, Keystone::ClassKeys::AchievementsManager)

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

    AchievementsManager();
    ~AchievementsManager() override;
    const char* GetDescription() const override { return "AchievementsManager"; }
    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetSectionName() const override { return "Achievements"; }
    bool HasDefinitions() const override { return true; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onInit() override;
    // The statistics service starts, the values are asked for and the boards searched.
    void onAllPluginsInit() override;
    void onPreUninit() override;
    void Update() override;

    AchievementResource* FindAchievement(const char* name);

    // --- What game code counts --------------------------------------------------------------
    // "Completed" of the achievement of that name; false for a null or unknown name (an unknown
    // one is remembered as asked for).
    bool UnlockAchievement(const char* name);
    // "IntStat" += 1; false without such a resource (the count is then kept here, unlisted).
    bool IncrementStat(const std::string& name);
    bool AddHpHealed(float amount);
    bool SetCampaignProgress(int32_t value);
    bool SetCampaignScore(float value);
    void RecordKill(int32_t creatureType, int32_t damageType, bool burn);
    void AddDamageDealt(float amount) { m_DamageDealt += amount; }
    void AddDamageToPlayers(float amount) { m_DamageToPlayers += amount; }
    void AddLocalPlayerDeath() { ++m_LocalPlayerDeaths; }
    // The local player's pickups this mission: ultra charges (item type 5) and weapons.
    void AddUltraChargePickup() { ++m_UltraChargePickups; }
    void AddWeaponPickup() { ++m_WeaponPickups; }

    // An integer statistic: the resource's "IntStat", else the unlisted count.
    int32_t GetStat(const std::string& name);
    bool HasStat(const std::string& name);
    void SetStat(const std::string& name, int32_t value);

    const std::vector<Kill>& GetKills() const { return m_Kills; }
    float GetHpHealed() const { return m_HpHealed; }
    float GetDamageDealt() const { return m_DamageDealt; }
    float GetDamageToPlayers() const { return m_DamageToPlayers; }
    int32_t GetLocalPlayerDeaths() const { return m_LocalPlayerDeaths; }
    int32_t GetUltraChargePickups() const { return m_UltraChargePickups; }
    int32_t GetWeaponPickups() const { return m_WeaponPickups; }

    // Forgets the mission record and the unlisted counts (a new game, or a test).
    void Reset();
    // A new mission: its record (kills, healing, damage, deaths, pickups) starts empty.
    void ResetMission();

    // --- Mission ends ---------------------------------------------------------------------------
    // A campaign mission (episode `kind` 0-2, mission `number` 0-2) ended: its best score,
    // the progress bit kind x 3 + number, the campaign achievements; the score is uploaded and
    // a store requested, won or not.
    void OnCampaignMissionEnd(bool won, int32_t kind, int32_t number);
    // A survival game ended: its best score, the upload, a store request.
    void OnSurvivalEnd();
    void UploadLeaderboardScores();

    // --- Storing ----------------------------------------------------------------------------------
    void RequestUserStats();
    void RequestStore() { m_StoreRequested = true; }
    bool IsStoreRequested() const { return m_StoreRequested; }
    bool AreStatsReceived() const { return m_StatsReceived; }
    uint64_t GetGameId() const { return m_GameId; }
    // The service's answers.
    void OnUserStatsReceived(uint64_t gameId, int32_t result);
    void OnUserStatsStored(uint64_t gameId, int32_t result);
    void OnAchievementStored(uint64_t gameId);

    // Whether the achievement was unlocked (an unknown name: whether it was asked for).
    bool IsAchieved(const char* name);

private:
    void FindLeaderboards();
    void _StoreStats();
    void _ConnectService();
    void _DisconnectService();
    int32_t _LocalScore() const;

    uint64_t m_GameId = 0;
    bool m_StatsReceived = false;
    bool m_StoreRequested = false;
    std::vector<uint32_t> m_Callbacks; // registered with the service
    // Unknown achievements asked for (no resource defines them).
    std::set<std::string> m_UnlistedAchieved;
    // Mission record.
    std::vector<Kill> m_Kills;
    float m_HpHealed = 0.0f;
    float m_DamageDealt = 0.0f;
    float m_DamageToPlayers = 0.0f;
    int32_t m_LocalPlayerDeaths = 0;
    int32_t m_UltraChargePickups = 0;
    int32_t m_WeaponPickups = 0;
    // Counts of names no resource defines.
    std::map<std::string, int32_t> m_Unlisted;
    Keystone::CurrentInstance<AchievementsManager> m_Current{this};
};
