// The statistics half of the online layer: one `UserStats` per local user keeps that user's
// integer, float and average-rate statistics, achievements (named by the game's definitions) and
// local leaderboards in "online/stats-<user id>.txt" of the profile folder, written atomically.
//
// It answers as a storefront's statistics service would: values are readable only after
// `RequestCurrentStats` has been answered, changes stay in memory until `StoreStats`, and every
// callback and call result runs only inside `RunCallbacks`, on the thread that owns the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/online/LobbyBackend.h"

namespace Keystone::Online
{

using StatsCallHandle = uint64_t;   // 0: no call
using LeaderboardHandle = uint64_t; // 0: none

// Results as the callbacks carry them.
enum class StatsResult : int32_t
{
    OK = 1,
    Fail = 2,
    FileNotFound = 9,
};

enum class LeaderboardSort : int32_t
{
    Ascending = 1,  // lower is better
    Descending = 2, // higher is better
};
enum class LeaderboardUpload : int32_t
{
    KeepBest = 1,
    ForceUpdate = 2,
};

struct UserStatsReceived
{
    uint64_t gameId = 0;
    StatsResult result = StatsResult::Fail;
    UserId user = 0;
};
struct UserStatsStored
{
    uint64_t gameId = 0;
    StatsResult result = StatsResult::Fail;
};
struct UserAchievementStored
{
    uint64_t gameId = 0;
    std::string achievement;
};
struct LeaderboardFindResult
{
    LeaderboardHandle leaderboard = 0;
    bool found = false;
};

// What a stats file holds, as read or about to be written.
struct StatsRecord
{
    struct Rate
    {
        double count = 0.0;
        double seconds = 0.0;
    };
    struct Board
    {
        LeaderboardSort sort = LeaderboardSort::Descending;
        bool hasScore = false;
        int32_t score = 0;
    };
    std::map<std::string, int32_t> ints;
    std::map<std::string, float> floats;
    std::map<std::string, Rate> rates;
    std::map<std::string, bool> achievements;
    std::map<std::string, Board> boards;
};

// Names are 1 to kMaxStatNameBytes printable ASCII bytes without spaces.
constexpr std::size_t kMaxStatNameBytes = 128;
constexpr std::size_t kMaxStatsFileBytes = 1024 * 1024;
constexpr std::size_t kMaxStatsEntries = 4096;
bool IsValidStatName(std::string_view name);
// False (reason in `error`) for anything but a whole, well-formed file.
bool ParseStatsFile(std::string_view text, StatsRecord& record, std::string& error);
std::string FormatStatsFile(const StatsRecord& record);

struct StatsOptions
{
    // The folder holding "online/"; empty: the user data folder.
    std::filesystem::path profileFolder;
    // The local user; 0: the profile's identity (made when missing).
    UserId user = 0;
    // Nothing read or written (a guest of the profile).
    bool inMemory = false;
    uint32_t appId = 0;
};

// One achievement as the game defines it: its key and its display texts.
struct AchievementDefinition
{
    std::string name;
    std::string displayName;
    std::string description;
};

class UserStats
{
public:
    // Never fails: an unusable folder keeps the statistics in memory (logged). A damaged file is
    // set aside as "<file>.bad" (logged) and the user starts empty.
    static std::unique_ptr<UserStats> Start(StatsOptions options);
    ~UserStats();
    UserStats(const UserStats&) = delete;
    UserStats& operator=(const UserStats&) = delete;

    uint32_t GetAppID() const { return m_AppId; }
    UserId GetUserId() const { return m_User; }
    // A local user is always logged on.
    bool BLoggedOn() const { return m_User != 0; }
    bool IsInMemory() const { return m_InMemory; }
    const std::filesystem::path& GetFilePath() const { return m_Path; }

    // Achievements exist only once defined; defining one again replaces its texts.
    void DefineAchievements(const std::vector<AchievementDefinition>& definitions);

    // Answered by `UserStatsReceived` in the next `RunCallbacks`.
    bool RequestCurrentStats();
    // Every getter and setter fails until the stats have been received; an invalid name fails.
    bool GetStat(const std::string& name, int32_t* value) const;
    // A rate statistic answers its summed count over its summed seconds.
    bool GetStat(const std::string& name, float* value) const;
    bool SetStat(const std::string& name, int32_t value);
    bool SetStat(const std::string& name, float value);
    // Adds the count and the span; non-finite or negative spans are refused.
    bool UpdateAvgRateStat(const std::string& name, float countThisSession, double sessionLength);
    bool GetAchievement(const std::string& name, bool* achieved) const;
    bool SetAchievement(const std::string& name);
    // "name" or "desc"; null for an unknown achievement or key.
    const char* GetAchievementDisplayAttribute(const std::string& name, const std::string& key) const;
    // Writes the file (atomically); `UserStatsStored` answers with OK or Fail, and one
    // `UserAchievementStored` follows for each achievement newly stored.
    bool StoreStats();

    // Answered by the call result bound to the handle; the board is made when missing.
    StatsCallHandle FindOrCreateLeaderboard(const std::string& name, LeaderboardSort sort);
    // Empty for an unknown handle.
    const char* GetLeaderboardName(LeaderboardHandle board) const;
    // The board keeps the better score by its sort; stored at once. 0 for an unknown handle.
    StatsCallHandle UploadLeaderboardScore(LeaderboardHandle board, LeaderboardUpload method, int32_t score);
    // This user's score on the board; false when none.
    bool GetLeaderboardScore(LeaderboardHandle board, int32_t* score) const;

    void RunCallbacks();

    using CallbackId = uint32_t;
    CallbackId OnUserStatsReceived(std::function<void(const UserStatsReceived&)> handler);
    CallbackId OnUserStatsStored(std::function<void(const UserStatsStored&)> handler);
    CallbackId OnUserAchievementStored(std::function<void(const UserAchievementStored&)> handler);
    void Unregister(CallbackId id);
    // Ids are unique in the process, so a handler of an earlier service never matches.
    bool IsRegistered(CallbackId id) const;
    // Binds the answer of a leaderboard search; binding the handle again replaces the handler.
    void SetFindResult(StatsCallHandle call, std::function<void(const LeaderboardFindResult&, bool ioFailure)> handler);
    void CancelFindResult(StatsCallHandle call);

private:
    UserStats() = default;
    static CallbackId NextCallbackId();
    // Writes what the service holds: the stored statistics and the boards.
    bool Write(std::string& error);
    bool IsAchievement(const std::string& name) const { return m_Definitions.count(name) != 0; }

    uint32_t m_AppId = 0;
    UserId m_User = 0;
    bool m_InMemory = false;
    bool m_Received = false;
    std::filesystem::path m_Path;
    StatsRecord m_Record;
    StatsRecord m_StoredRecord; // as the file last held it
    std::map<std::string, AchievementDefinition> m_Definitions;
    std::vector<std::string> m_BoardNames; // handle - 1
    std::vector<std::function<void()>> m_Pending;
    StatsCallHandle m_NextCall = 1;
    std::map<CallbackId, std::function<void(const UserStatsReceived&)>> m_ReceivedHandlers;
    std::map<CallbackId, std::function<void(const UserStatsStored&)>> m_StoredHandlers;
    std::map<CallbackId, std::function<void(const UserAchievementStored&)>> m_AchievementHandlers;
    std::map<StatsCallHandle, std::function<void(const LeaderboardFindResult&, bool)>> m_FindResults;
};

} // namespace Keystone::Online
