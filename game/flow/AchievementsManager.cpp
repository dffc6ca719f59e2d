/*
 * Counts kills, healing and mission results, turns them into achievements, statistics and
 * leaderboard scores, and exchanges these with the online service. Game code counts into the
 * manager's resources by name; a counter or unlock without a resource goes to a local table
 * instead. Changes only mark a resource as changed: the mission ends ask for a store, and Update
 * carries it out once the service has delivered the user's current values. Leaderboards are
 * searched for by name first, and a score goes up only to a board whose handle has arrived. The
 * service's callbacks and searches hold plain pointers to these objects, so they must be cancelled
 * before the objects go.
 */
#include "game/flow/AchievementsManager.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"
#include "platform/online/Stats.h"

using namespace Keystone;

namespace
{

// Null until the network manager reports the service ready, so each caller has to test it. The
// clean-up code asks the network manager directly instead, because callbacks must be removed even
// when the service is no longer ready.
Online::UserStats* Service()
{
    NetworkManager* network = NetworkManager::Get();
    return network != nullptr && network->IsSteamReady() ? network->GetUserStats() : nullptr;
}

// Each result code is compared with this one value; anything else is logged as a failure.
constexpr int32_t kResultOK = 1;

} // namespace

// ---------------------------------------------------------------------------------------------
// AchievementResource

const char* const AchievementResource::kTypeNames[6] = {"Achievement",
                                                        "Achievement: on acumulated stat",
                                                        "Stat: Incremental, discrete",
                                                        "Stat: Incremental, non-discrete",
                                                        "Stat: Average Rate",
                                                        nullptr};

// Completed, IntStat and FltStat are written through callbacks, so a value set by attribute marks
// the resource as changed and is checked against the targets just like one set from code.
void AchievementResource::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr(VT_ENUM, "Type", &AchievementResource::m_Type, 0, &AchievementResource::SetTypeCB);
    d.Attr("DbKey", &AchievementResource::m_DbKey, "");
    d.Attr("DisplayName", &AchievementResource::m_DisplayName, "");
    d.Attr("Description", &AchievementResource::m_Description, "");
    d.Group("Achievement");
    d.Attr("Completed", &AchievementResource::m_Completed, false, &AchievementResource::SetCompletedCB);
    d.Group("Achievement Target");
    d.Attr("TargetInt", &AchievementResource::m_TargetInt, 0);
    d.Attr("TargetFlt", &AchievementResource::m_TargetFlt, 0.0f);
    d.Group("Current Stats");
    d.Attr("IntStat", &AchievementResource::m_IntStat, 0, &AchievementResource::SetIntStatCB);
    d.Attr("FltStat", &AchievementResource::m_FltStat, 0.0f, &AchievementResource::SetFltStatCB);
    d.Group("Stat config");
    d.Attr("Average", &AchievementResource::m_Average, 0.0f);
    d.Attr("Denominator", &AchievementResource::m_Denominator, 1.0f);
}

void AchievementResource::SetTypeCB(const SValue& value, uint32_t)
{
    const int32_t type = value.ToEnum(kTypeNames);
    // A value outside the known types becomes a plain achievement, so the switches over the type
    // need no case for a bad one.
    m_Type = type >= TYPE_ACHIEVEMENT && type <= TYPE_STAT_AVG_RATE ? type : TYPE_ACHIEVEMENT;
}

void AchievementResource::SetCompletedCB(const SValue& value, uint32_t)
{
    SetCompleted(value.ToBool());
}

void AchievementResource::SetIntStatCB(const SValue& value, uint32_t)
{
    SetIntStat(value.ToInt());
}

void AchievementResource::SetFltStatCB(const SValue& value, uint32_t)
{
    SetFltStat(value.ToFloat());
}

// A null text becomes an empty one, and long texts are cut to 127 and 255 bytes.
void AchievementResource::SetDisplayTexts(const char* name, const char* description)
{
    m_DisplayName = std::string(name != nullptr ? name : "").substr(0, 127).c_str();
    m_Description = std::string(description != nullptr ? description : "").substr(0, 255).c_str();
}

void AchievementResource::SetCompleted(bool value)
{
    // The flag only ever turns on here; writing the same value again neither sets nor clears it.
    // SetChanged is what resets it.
    m_Changed = m_Changed || value != m_Completed;
    m_Completed = value;
}

// The target is checked after each write, so a counter that reaches it completes the achievement
// without any further call.
void AchievementResource::SetIntStat(int32_t value)
{
    m_Changed = m_Changed || value != m_IntStat;
    m_IntStat = value;
    _CheckTarget();
}

void AchievementResource::SetFltStat(float value)
{
    // Infinity and NaN are dropped. A NaN differs even from itself, so it would mark the resource
    // as changed on each write, and every later sum built on it would be NaN too.
    if (!std::isfinite(value))
        return;
    m_Changed = m_Changed || value != m_FltStat;
    m_FltStat = value;
    _CheckTarget();
}

// Completes the resource when either target is reached; a target of 0 or less means there is none.
// With TargetInt 100, 99 does nothing and 100 completes. Completion is not taken back when the
// value falls again.
void AchievementResource::_CheckTarget()
{
    if (m_Completed)
        return;
    if ((m_TargetFlt > 0.0f && m_FltStat >= m_TargetFlt) || (m_TargetInt > 0 && m_IntStat >= m_TargetInt))
    {
        m_Completed = true;
        m_Changed = true;
    }
}

// ---------------------------------------------------------------------------------------------
// LeaderboardResource

void LeaderboardResource::Declare(const char* key)
{
    Resource::Declare(key);
    Declarator d(this, key);
    // The name the service knows the board by. UploadLeaderboardScores picks boards by the
    // resource's own name instead.
    d.Attr("DBName", &LeaderboardResource::m_DBName, "");
}

void LeaderboardResource::onCreate()
{
    CreatePlugin<LeaderboardResourceInstance>(this);
}

// Starts an asynchronous search; the handle arrives later in OnFindResult. A search already under
// way is left alone, so repeated calls do not pile up requests.
void LeaderboardResource::FindOnService()
{
    Online::UserStats* stats = Service();
    if (stats == nullptr || m_SearchPending)
        return;
    m_SearchPending = true;
    // Higher scores are better: the boards sort descending (kept best).
    const Online::StatsCallHandle call =
        stats->FindOrCreateLeaderboard(m_DBName.c_str(), Online::LeaderboardSort::Descending);
    if (call == 0)
        return;
    if (m_Call != 0)
        stats->CancelFindResult(m_Call);
    m_Call = call;
    // The callback captures this object, so a board must not be destroyed with its search open;
    // the destructor cancels it.
    stats->SetFindResult(call, [this](const Online::LeaderboardFindResult& result, bool ioFailure) {
        OnFindResult(result.leaderboard, result.found, ioFailure);
    });
}

LeaderboardResource::~LeaderboardResource()
{
    CancelSearch();
}

// Can be called at any time and more than once. The fields are reset even without a service, which
// lets FindOnService start afresh.
void LeaderboardResource::CancelSearch()
{
    NetworkManager* network = NetworkManager::Get();
    Online::UserStats* stats = network != nullptr ? network->GetUserStats() : nullptr;
    if (stats != nullptr && m_Call != 0)
        stats->CancelFindResult(m_Call);
    m_Call = 0;
    m_SearchPending = false;
}

void LeaderboardResource::OnFindResult(uint64_t board, bool found, bool ioFailure)
{
    // The call is over whatever its result, so its handle is dropped first and CancelSearch will
    // not try to cancel it later.
    m_Call = 0;
    Online::UserStats* stats = Service();
    if (!found || ioFailure || stats == nullptr)
        return;
    const char* name = stats->GetLeaderboardName(board);
    // The answer must carry the name that was asked for. Otherwise the handle is not stored, and
    // scores cannot end up on another board.
    if (std::strcmp(name, m_DBName.c_str()) != 0)
    {
        KS_LOG(ERROR, LeaderboardResource::OnFindResult, 1, "ERROR LOADING LEADERBOARD: %s", name);
        return;
    }
    // Uploading needs both: a handle other than 0 and no search pending.
    m_Handle = board;
    m_SearchPending = false;
}

// ---------------------------------------------------------------------------------------------
// AchievementsManager

AchievementsManager& AchievementsManager::Get()
{
    // The answer can change when a manager claims or gives up its place, so ask again for each use
    // rather than keep the reference.
    if (AchievementsManager* current = CurrentInstance<AchievementsManager>::Get())
        return *current;
    // Never deleted: callers may count at any time, also while no tree stands.
    static AchievementsManager* s_StandAlone = new AchievementsManager();
    return *s_StandAlone;
}

AchievementsManager::AchievementsManager() = default;

AchievementsManager::~AchievementsManager()
{
    // Only the callbacks: the boards cancel their own searches as they go.
    NetworkManager* network = NetworkManager::Get();
    if (Online::UserStats* stats = network != nullptr ? network->GetUserStats() : nullptr)
    {
        for (uint32_t id : m_Callbacks)
            stats->Unregister(id);
    }
}

void AchievementsManager::Declare(const char* key)
{
    EntityResourceManager::Declare(key);
    Declarator d(this, key);
    d.Func<&AchievementsManager::RequestUserStats>("RequestUserStats", "()", "VOID");
    // Scripts get the request, not _StoreStats itself, so the writing stays with Update.
    d.Func<&AchievementsManager::RequestStore>("StoreStats", "()", "VOID");
}

void AchievementsManager::onCreate()
{
    CreatePlugin<AchievementResourceInstance>(this);
    CreatePlugin<AchievementResource>(this);
    CreatePlugin<LeaderboardResource>(this);
}

void AchievementsManager::onInit()
{
    // From here on Get returns this manager. The flags start cleared, so nothing is stored before
    // this session's statistics have arrived.
    m_Current.Claim();
    m_GameId = 0;
    m_StatsReceived = false;
    m_StoreRequested = false;
    EntityResourceManager::onInit();
}

void AchievementsManager::onAllPluginsInit()
{
    EntityResourceManager::onAllPluginsInit();
    // The service is started only if it is not ready yet. If it is still not ready afterwards,
    // FindLeaderboards returns without doing anything.
    if (NetworkManager* network = NetworkManager::Get(); network != nullptr && !network->IsSteamReady())
    {
        Online::StatsOptions options;
        options.appId = NetworkManager::kAppID;
        network->StartUserStats(options);
    }
    FindLeaderboards();
}

void AchievementsManager::onPreUninit()
{
    // Comes before the base class's own step, because it still walks the resources to cancel the
    // board searches.
    _DisconnectService();
    EntityResourceManager::onPreUninit();
}

// Registers the three callbacks with the current service. Asking whether the first one is still
// known there makes repeated calls harmless and also notices a restarted service.
void AchievementsManager::_ConnectService()
{
    Online::UserStats* stats = Service();
    if (stats == nullptr || (!m_Callbacks.empty() && stats->IsRegistered(m_Callbacks.front())))
        return;
    m_Callbacks.clear(); // a service started again: the old one took its callbacks with it
    // Our definitions name the achievements the service knows.
    std::vector<Online::AchievementDefinition> definitions;
    {
        // The lock covers only the walk over the resources and is released before the service is
        // called.
        ScopedLock guard(*this);
        for (std::size_t i = 0; i < GetResourceCount(); ++i)
        {
            auto* resource = dynamic_cast<AchievementResource*>(GetResourceAt(i));
            // Relies on the order of the types: the two achievement kinds come before the
            // statistics, so this test leaves the statistics out.
            if (resource != nullptr && resource->GetType() <= AchievementResource::TYPE_ON_STAT)
                definitions.push_back({resource->GetDbKey().c_str(), resource->Get("DisplayName").ToString().c_str(),
                                       resource->Get("Description").ToString().c_str()});
        }
    }
    stats->DefineAchievements(definitions);
    // Each id is kept, since _DisconnectService and the destructor need it to unregister a
    // callback that points at this object.
    m_Callbacks.push_back(stats->OnUserStatsReceived([this](const Online::UserStatsReceived& r) {
        OnUserStatsReceived(r.gameId, static_cast<int32_t>(r.result));
    }));
    m_Callbacks.push_back(stats->OnUserStatsStored([this](const Online::UserStatsStored& r) {
        OnUserStatsStored(r.gameId, static_cast<int32_t>(r.result));
    }));
    m_Callbacks.push_back(stats->OnUserAchievementStored(
        [this](const Online::UserAchievementStored& r) { OnAchievementStored(r.gameId); }));
}

void AchievementsManager::_DisconnectService()
{
    NetworkManager* network = NetworkManager::Get();
    Online::UserStats* stats = network != nullptr ? network->GetUserStats() : nullptr;
    if (stats != nullptr)
    {
        for (uint32_t id : m_Callbacks)
            stats->Unregister(id);
    }
    // An empty list keeps the destructor from unregistering the same ids again and lets
    // _ConnectService register anew.
    m_Callbacks.clear();
    if (CurrentInstance<AchievementsManager>::Get() != this)
        return; // the stand-alone manager has no boards
    ScopedLock guard(*this);
    for (std::size_t i = 0; i < GetResourceCount(); ++i)
    {
        if (auto* board = dynamic_cast<LeaderboardResource*>(GetResourceAt(i)))
            board->CancelSearch();
    }
}

// The order matters: the callbacks and the game id must be in place before the statistics are
// requested, because OnUserStatsReceived ignores an answer whose id differs from m_GameId.
void AchievementsManager::FindLeaderboards()
{
    Online::UserStats* stats = Service();
    if (stats == nullptr)
        return;
    _ConnectService();
    m_GameId = stats->GetAppID();
    // Only the statistics need a logged-on user here; the board searches below start either way.
    if (stats->BLoggedOn())
        stats->RequestCurrentStats();
    ScopedLock guard(*this);
    for (std::size_t i = 0; i < GetResourceCount(); ++i)
    {
        if (auto* board = dynamic_cast<LeaderboardResource*>(GetResourceAt(i)))
            board->FindOnService();
    }
}

void AchievementsManager::RequestUserStats()
{
    Online::UserStats* stats = Service();
    if (stats != nullptr && stats->BLoggedOn())
        stats->RequestCurrentStats();
}

void AchievementsManager::OnUserStatsReceived(uint64_t gameId, int32_t result)
{
    Online::UserStats* stats = Service();
    // Answers for another game are ignored.
    if (gameId != m_GameId || stats == nullptr)
        return;
    if (result != kResultOK)
    {
        KS_LOG(INFO, AchievementsManager::OnUserStatsReceived, 1, "RequestStats - failed, %d", result);
        return;
    }
    KS_LOG(INFO, AchievementsManager::OnUserStatsReceived, 2, "%s", "Received stats and achievements from Steam");
    // Opens the gate in Update: from now on a requested store may be written.
    m_StatsReceived = true;
    ScopedLock guard(*this);
    for (std::size_t i = 0; i < GetResourceCount(); ++i)
    {
        auto* resource = dynamic_cast<AchievementResource*>(GetResourceAt(i));
        if (resource == nullptr)
            continue;
        const std::string key = resource->GetDbKey().c_str();
        switch (resource->GetType())
        {
        case AchievementResource::TYPE_STAT_INT:
        {
            int32_t value = 0;
            // A statistic the service cannot deliver keeps its local value. The type of the
            // variable selects the integer or the float version of the call.
            if (stats->GetStat(key, &value))
                resource->SetIntStat(value);
            break;
        }
        case AchievementResource::TYPE_STAT_FLOAT:
        case AchievementResource::TYPE_STAT_AVG_RATE:
        {
            float value = 0.0f;
            if (stats->GetStat(key, &value))
                resource->SetFltStat(value);
            break;
        }
        // Both achievement types land here. The service's word is taken over as it is, so it can
        // also clear a local completion.
        default:
        {
            bool achieved = false;
            if (stats->GetAchievement(key, &achieved))
            {
                resource->SetCompleted(achieved);
                resource->SetDisplayTexts(stats->GetAchievementDisplayAttribute(key, "name"),
                                          stats->GetAchievementDisplayAttribute(key, "desc"));
            }
            break;
        }
        }
        // The setters above marked the resource as changed, but these values came from the service
        // and need not be sent back.
        resource->SetChanged(false);
    }
}

void AchievementsManager::OnUserStatsStored(uint64_t gameId, int32_t result)
{
    if (gameId != m_GameId)
        return;
    // Only logs the outcome; a failed store is not requested again from here.
    if (result == kResultOK)
        KS_LOG(INFO, AchievementsManager::OnUserStatsStored, 1, "%s", "Stored stats to Steam");
    else
        KS_LOG(INFO, AchievementsManager::OnUserStatsStored, 2, "StatsStored - failed, %d", result);
}

void AchievementsManager::OnAchievementStored(uint64_t gameId)
{
    if (gameId == m_GameId)
        KS_LOG(INFO, AchievementsManager::OnAchievementStored, 1, "%s", "Stored Achievement for Steam");
    else
        KS_LOG(ERROR, AchievementsManager::OnAchievementStored, 2, "%s", "Achievement FAILED TO STORE");
}

void AchievementsManager::Update()
{
    // A store requested before the statistics arrive waits here, so starting values cannot
    // overwrite the user's saved ones. Several requests between two updates make one store.
    if (m_StatsReceived && m_StoreRequested)
        _StoreStats();
    EntityResourceManager::Update();
}

void AchievementsManager::_StoreStats()
{
    ScopedLock guard(*this);
    // Cleared before the service is looked up, so without a service this request is dropped rather
    // than repeated on each update.
    m_StoreRequested = false;
    Online::UserStats* stats = Service();
    if (stats == nullptr)
        return;
    bool anyChanged = false;
    int32_t chickens = 0;
    int32_t zombies = 0;
    int32_t astronauts = 0;
    for (std::size_t i = 0; i < GetResourceCount(); ++i)
    {
        auto* resource = dynamic_cast<AchievementResource*>(GetResourceAt(i));
        if (resource == nullptr)
            continue;
        // The three kill counts are picked up before the changed test, because the combined
        // achievement below also needs those that did not change.
        const char* name = resource->GetName().c_str();
        if (std::strcmp(name, "Stat/Kill/Zombie_Chicken") == 0)
            chickens = resource->GetIntStat();
        else if (std::strcmp(name, "Stat/Kill/Zombie_Base") == 0)
            zombies = resource->GetIntStat();
        else if (std::strcmp(name, "Stat/Kill/Zombie_Astronaut") == 0)
            astronauts = resource->GetIntStat();
        if (!resource->IsChanged())
            continue;
        anyChanged = true;
        const std::string key = resource->GetDbKey().c_str();
        switch (resource->GetType())
        {
        case AchievementResource::TYPE_STAT_INT:
            stats->SetStat(key, resource->GetIntStat());
            break;
        case AchievementResource::TYPE_STAT_FLOAT:
            stats->SetStat(key, resource->GetFltStat());
            break;
        case AchievementResource::TYPE_STAT_AVG_RATE:
        {
            // The service works out the average from the value and the denominator, so the result
            // is read back from it.
            stats->UpdateAvgRateStat(key, resource->GetFltStat(), static_cast<double>(resource->GetDenominator()));
            float average = 0.0f;
            if (stats->GetStat(key, &average))
                resource->SetAverage(average);
            break;
        }
        default:
            if (resource->IsCompleted())
            {
                stats->SetAchievement(key);
                resource->SetChanged(false);
            }
            break;
        }
    }
    // All three limits are exclusive: the least that unlocks is 723, 821 and 394. A missing
    // counter stays 0 and blocks the unlock.
    if (chickens > 722 && zombies > 820 && astronauts > 393)
    {
        AchievementResource* wtf = FindAchievement("Achievement/WTF");
        if (wtf != nullptr && !wtf->IsCompleted())
        {
            wtf->SetCompleted(true);
            // Sent directly, as the loop that sends completed achievements has already finished.
            stats->SetAchievement(wtf->GetDbKey().c_str());
            anyChanged = true;
        }
    }
    // Without a change there is nothing to commit, and the service is not bothered.
    if (anyChanged)
        stats->StoreStats();
}

// ---------------------------------------------------------------------------------------------
// Counting

AchievementResource* AchievementsManager::FindAchievement(const char* name)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    // Boards are resources of the same manager, so the cast turns the name of a leaderboard into
    // null as well.
    return dynamic_cast<AchievementResource*>(FindResource(name));
}

// Completes the achievement locally; it reaches the service with the next store. A name without a
// resource is remembered for IsAchieved, yet the result is false.
bool AchievementsManager::UnlockAchievement(const char* name)
{
    AchievementResource* achievement = FindAchievement(name);
    if (achievement == nullptr)
    {
        if (name != nullptr)
            m_UnlistedAchieved.insert(name);
        return false;
    }
    achievement->SetCompleted(true);
    return achievement->IsCompleted();
}

bool AchievementsManager::IsAchieved(const char* name)
{
    if (name == nullptr)
        return false;
    if (AchievementResource* achievement = FindAchievement(name))
        return achievement->IsCompleted();
    return m_UnlistedAchieved.count(name) != 0;
}

// False means only that no resource has this name. The count is still kept in m_Unlisted, where
// GetStat finds it.
bool AchievementsManager::IncrementStat(const std::string& name)
{
    AchievementResource* stat = FindAchievement(name.c_str());
    if (stat == nullptr)
    {
        ++m_Unlisted[name];
        return false;
    }
    stat->SetIntStat(stat->GetIntStat() + 1);
    return true;
}

bool AchievementsManager::AddHpHealed(float amount)
{
    // The mission's own total grows even when no statistic exists; ResetMission clears it, while
    // the statistic keeps adding up.
    m_HpHealed += amount;
    AchievementResource* stat = FindAchievement("Stat/HpHealed");
    if (stat == nullptr)
        return false;
    stat->SetFltStat(stat->GetFltStat() + amount);
    return true;
}

// Replaces the whole value. Progress is a bit mask, so the caller must combine it with the old
// bits first, as OnCampaignMissionEnd does.
bool AchievementsManager::SetCampaignProgress(int32_t value)
{
    AchievementResource* stat = FindAchievement("Stat/Progress/Campaign");
    if (stat == nullptr)
    {
        m_Unlisted["Stat/Progress/Campaign"] = value;
        return false;
    }
    stat->SetIntStat(value);
    return true;
}

bool AchievementsManager::SetCampaignScore(float value)
{
    AchievementResource* stat = FindAchievement("Stat/Score/Campaign");
    // Unlike the integer counters, a score without a resource is not kept anywhere.
    if (stat == nullptr)
        return false;
    stat->SetFltStat(value);
    return true;
}

// Gives the integer value only, and 0 for an unknown name; HasStat tells that apart from a real 0.
// It searches with find because the index operator would create the entry and make HasStat true.
int32_t AchievementsManager::GetStat(const std::string& name)
{
    if (AchievementResource* stat = FindAchievement(name.c_str()))
        return stat->GetIntStat();
    const auto found = m_Unlisted.find(name);
    return found != m_Unlisted.end() ? found->second : 0;
}

bool AchievementsManager::HasStat(const std::string& name)
{
    return FindAchievement(name.c_str()) != nullptr || m_Unlisted.count(name) != 0;
}

// Sets the value outright, lower ones included; a caller that wants a best value must compare
// first.
void AchievementsManager::SetStat(const std::string& name, int32_t value)
{
    if (AchievementResource* stat = FindAchievement(name.c_str()))
        stat->SetIntStat(value);
    else
        m_Unlisted[name] = value;
}

void AchievementsManager::RecordKill(int32_t creatureType, int32_t damageType, bool burn)
{
    // The kill is recorded before the type is checked, so the list also holds kills that count for
    // no statistic.
    m_Kills.push_back({creatureType, damageType, burn});
    if (creatureType < 0 || creatureType >= Character::kCreatureTypeCount)
        return;
    ScopedLock guard(*this);
    const char* typeName = Character::kCreatureTypeNames[creatureType];
    if (typeName == nullptr || *typeName == '<')
        return; // "< undefined >": no creature, no statistic
    // A burn counts as one only with damage type 0 or 1, and then replaces the per-creature kill.
    // A burned creature of type 6 raises its Burn statistic and Stat/Kill/Zombies, but not its own
    // Kill statistic.
    const bool burned = burn && (damageType == 0 || damageType == 1);
    IncrementStat(std::string(Format("Stat/%s/%s", burned ? "Burn" : "Kill", typeName)));
    const int32_t t = creatureType;
    // The two groups do not overlap, and types 0 to 4, 21 and 22 belong to neither. A new creature
    // type must be added here to count for a group.
    const bool zombie = (t >= 5 && t <= 15) || t == 19 || t == 24 || t == 25;
    const bool martian = (t >= 16 && t <= 18) || t == 20 || t == 23 || t == 26 || t == 27;
    if (zombie || martian)
    {
        const char* kind = zombie ? "Zombies" : "Martians";
        IncrementStat(std::string(Format("Stat/Kill/%s", kind)));
        // Damage types 7 and 8 count as melee, in addition to the group's kill.
        if (damageType == 7 || damageType == 8)
            IncrementStat(std::string(Format("Stat/KillsMelee/%s", kind)));
    }
    const Game* game = Game::Get();
    if (game != nullptr && game->GetDifficulty() != Game::DIFF_EASY && game->IsSurvivalMode() && t == 20)
        UnlockAchievement("Achievement/Survival/KillTeleporter");
}

// Clears what the manager holds itself; the values in the resources stay.
void AchievementsManager::Reset()
{
    ResetMission();
    m_Unlisted.clear();
    m_UnlistedAchieved.clear();
}

// OnCampaignMissionEnd reads these counters for its unlocks, so call this only after it has run,
// or the deaths and pickups all look like 0.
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

// ---------------------------------------------------------------------------------------------
// Mission ends

int32_t AchievementsManager::_LocalScore() const
{
    Game* game = Game::Get();
    if (game == nullptr)
        return 0;
    const int32_t slot = game->GetLocalPlayerSlot();
    if (slot < 0 || slot >= Game::kPlayerSlotCount)
        return 0;
    const int64_t score = game->GetPlayerSlot(slot).score;
    // The slot's score has 64 bits, the statistics and boards take 32. It is clamped rather than
    // cut: 3000000000 becomes 2147483647, not a negative number.
    return score > INT32_MAX ? INT32_MAX : (score < INT32_MIN ? INT32_MIN : static_cast<int32_t>(score));
}

// Lost missions count as played and still upload a score; the statistics and unlocks inside the
// block need a win and valid episode and mission numbers.
void AchievementsManager::OnCampaignMissionEnd(bool won, int32_t kind, int32_t number)
{
    IncrementStat("Stat/CampaignMissions");
    Game* game = Game::Get();
    const bool campaign = kind >= 0 && kind < 3 && number >= 0 && number < 3;
    if (won && campaign)
    {
        IncrementStat("Stat/CampaignMissionsWon");
        // One index for the score and the progress bit: episode x 3 + mission, so the three
        // episodes never share a mission's statistics.
        const int32_t mission = kind * 3 + number;
        const int32_t score = _LocalScore();
        // The statistic names count from 1: episode 1, mission 2 gives index 5 and the name
        // Stat/Score/Mission_6. Only a better score replaces the old one.
        if (AchievementResource* best = FindAchievement(Format("Stat/Score/Mission_%u", unsigned(mission + 1))))
        {
            if (best->GetIntStat() < score)
                best->SetIntStat(score);
        }
        // Summed in 64 bits, since nine scores near the 32-bit limit would overflow.
        int64_t total = 0;
        for (unsigned i = 1; i <= 9; ++i)
        {
            if (AchievementResource* stat = FindAchievement(Format("Stat/Score/Mission_%u", i)))
                total += stat->GetIntStat();
        }
        // Adds this mission's bit to the old mask: with progress 7, winning index 3 gives 7 | 8 =
        // 15. Winning it again changes nothing.
        SetCampaignProgress(GetStat("Stat/Progress/Campaign") | (1 << mission));
        const int32_t progress = HasStat("Stat/Progress/Campaign") ? GetStat("Stat/Progress/Campaign") : 0;
        if (AchievementResource* campaignScore = FindAchievement("Stat/Score/Campaign");
            campaignScore != nullptr && static_cast<double>(total) > std::trunc(campaignScore->GetFltStat()))
            SetCampaignScore(static_cast<float>(total));
        const int32_t players = game != nullptr ? game->GetPlayerCount() : 1;
        if (players == 4)
            IncrementStat("Stat/FullHouseGames");
        // 511 is all nine bits. The masks below are three bits for each episode: 7 for indexes 0
        // to 2, 0x38 for 3 to 5 and 0x1C0 for 6 to 8.
        if (progress == 511)
            UnlockAchievement("Achievement/Earths_Hero");
        if ((progress & 7) == 7)
            UnlockAchievement("Achievement/Harvester");
        if ((progress & 0x38) == 0x38)
            UnlockAchievement("Achievement/Gravedigger");
        if ((progress & 0x1C0) == 0x1C0)
            UnlockAchievement("Achievement/Astronaut");
        static const char* const kCharacterStats[8] = {
            "Stat/Progress/MissionsCompleted/Comunist", "Stat/Progress/MissionsCompleted/American",
            "Stat/Progress/MissionsCompleted/English",  "Stat/Progress/MissionsCompleted/Chinese",
            "Stat/Progress/MissionsCompleted/Wolfy",    "Stat/Progress/MissionsCompleted/Frany",
            "Stat/Progress/MissionsCompleted/Mummy",    "Stat/Progress/MissionsCompleted/Vampy"};
        // Without a game the slot is -1, so the range test below also keeps the null pointer from
        // being used.
        const int32_t slot = game != nullptr ? game->GetLocalPlayerSlot() : -1;
        const int32_t character =
            slot >= 0 && slot < Game::kPlayerSlotCount ? game->GetPlayerSlot(slot).characterType : PlayerSlot::kEmpty;
        const int32_t index = character - PlayerSlot::kFirstPlayer;
        if (index >= 0 && index < 8)
        {
            // Each character has its own mask of won missions, with the same bit numbers as the
            // campaign progress.
            if (AchievementResource* stat = FindAchievement(kCharacterStats[index]))
                stat->SetIntStat(stat->GetIntStat() | (1 << mission));
            bool all = true;
            // Only the first four characters are needed, one won mission each. A statistic without
            // a resource counts as fulfilled, so it cannot block the unlock.
            for (int32_t i = 0; i < 4; ++i)
            {
                AchievementResource* stat = FindAchievement(kCharacterStats[i]);
                all = all && (stat == nullptr || stat->GetIntStat() != 0);
            }
            if (all)
                UnlockAchievement("Achievement/Royal_Flush");
        }
        // From here on the unlocks depend on the counters of this mission, gathered since the last
        // ResetMission.
        if (m_LocalPlayerDeaths == 0)
            UnlockAchievement("Achievement/Immortal");
        if (m_UltraChargePickups == 0)
            UnlockAchievement("Achievement/Afraid_of_the_light");
        if (m_WeaponPickups == 0)
            UnlockAchievement("Achievement/My_Back_Hurts");
        if (m_DamageDealt == 0.0f)
            UnlockAchievement("Achievement/Flawless_Victory");
        // Needs at least two players, as a lone player has no partner to spare.
        if (m_DamageToPlayers <= 0.0f && players > 1)
            UnlockAchievement("Achievement/Best_friend");
    }
    UploadLeaderboardScores();
    // Only a request: Update writes it once the statistics have been received.
    m_StoreRequested = true;
}

void AchievementsManager::OnSurvivalEnd()
{
    IncrementStat("Stat/SurvivalGames");
    const int32_t score = _LocalScore();
    if (AchievementResource* best = FindAchievement("Stat/Score/Survival/Swamp"); best != nullptr && score > best->GetIntStat())
        best->SetIntStat(score);
    UploadLeaderboardScores();
    m_StoreRequested = true;
}

// Builds the board's name from the mode and the map, then sends the local score to the board
// resource with that name. Other modes, or a game without a map entry, leave the name empty and
// send nothing.
void AchievementsManager::UploadLeaderboardScores()
{
    Online::UserStats* stats = Service();
    Game* game = Game::Get();
    if (stats == nullptr || game == nullptr)
        return;
    const MapListEntry* entry = game->GetCurrentMapEntry();
    std::string name;
    static const char* const kEpisodes[3] = {"Farm", "Cemetery", "Mars"};
    // The kind is range-checked because it indexes kEpisodes. The mission number is used as it is,
    // not raised by one as in the score statistics: kind 2, number 1 gives
    // Leaderboards/Score/Mars/1.
    if (game->GetGameMode() == Game::GM_COOPERATIVE && entry != nullptr && entry->kind >= 0 && entry->kind < 3)
        name = Format("Leaderboards/Score/%s/%u", kEpisodes[entry->kind], static_cast<unsigned>(entry->number));
    else if (game->IsSurvivalMode() && entry != nullptr)
        name = Format("Leaderboards/%s/%s", game->GetGameMode() == Game::GM_SURVIVAL ? "Survival" : "TimeAttack",
                      entry->name.c_str());
    if (name.empty())
        return;
    const int32_t score = _LocalScore();
    ScopedLock guard(*this);
    for (std::size_t i = 0; i < GetResourceCount(); ++i)
    {
        auto* board = dynamic_cast<LeaderboardResource*>(GetResourceAt(i));
        // A board still being searched for is skipped, and its score is not queued for later.
        // KeepBest leaves the comparison with the old score to the service, so a lower one may be
        // sent.
        if (board != nullptr && board->GetHandle() != 0 && !board->IsSearchPending() &&
            name == board->GetName().c_str())
            stats->UploadLeaderboardScore(board->GetHandle(), Online::LeaderboardUpload::KeepBest, score);
    }
}
