// A local user's statistics file as the online layer starts on it: a whole, well-formed file
// reads back exactly as it was written; anything else is set aside as "<file>.bad" and the user
// starts empty. Values set and stored afterwards survive a second start.
#include "FuzzSupport.h"

#include <cstdlib>
#include <string>

#include "platform/online/OnlineLog.h"
#include "platform/online/Stats.h"

using namespace Keystone::Online;

namespace
{

// The profile folder with its "online" folder, made once for the process; each input only
// replaces the statistics file (and drops what the previous input set aside).
struct Store
{
    KeystoneFuzz::ScratchFolder folder{"stats_store"};
    std::filesystem::path online = folder.Path() / "online";
    std::filesystem::path file = online / "stats-7.txt";
    std::filesystem::path bad = online / "stats-7.txt.bad";

    Store()
    {
        SetLogHandler([](const std::string&) {});
        std::filesystem::create_directories(online);
    }
};

Store& GetStore()
{
    static Store store;
    return store;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    GetStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Store& store = GetStore();
    const std::filesystem::path& online = store.online;
    std::error_code ignored;
    std::filesystem::remove(store.bad, ignored);
    KeystoneFuzz::WriteBytes(store.file, data, size);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    StatsRecord parsed;
    std::string error;
    const bool valid = ParseStatsFile(text, parsed, error);
    if (valid)
    {
        StatsRecord again;
        if (!ParseStatsFile(FormatStatsFile(parsed), again, error) || FormatStatsFile(again) != FormatStatsFile(parsed))
            std::abort();
    }

    StatsOptions options;
    options.profileFolder = store.folder.Path();
    options.user = 7;
    auto stats = UserStats::Start(options);
    if (!valid && !std::filesystem::exists(online / "stats-7.txt.bad"))
        std::abort();
    stats->DefineAchievements({{"Achievement/A", "A", "a"}});
    stats->RequestCurrentStats();
    stats->RunCallbacks();
    int32_t before = 0;
    const bool isInt = stats->GetStat("Stat/I", &before) && parsed.floats.count("Stat/I") == 0 &&
                       parsed.rates.count("Stat/I") == 0;
    // A value that differs from any stored one, the largest included.
    const int32_t changed = before ^ 1;
    if (isInt && !stats->SetStat("Stat/I", changed))
        std::abort();
    stats->SetAchievement("Achievement/A");
    if (!stats->StoreStats())
        std::abort();
    stats->RunCallbacks();
    stats.reset();

    auto second = UserStats::Start(options);
    second->DefineAchievements({{"Achievement/A", "A", "a"}});
    second->RequestCurrentStats();
    second->RunCallbacks();
    int32_t after = 0;
    bool achieved = false;
    if (isInt && (!second->GetStat("Stat/I", &after) || after != changed))
        std::abort();
    if (!second->GetAchievement("Achievement/A", &achieved) || !achieved)
        std::abort();
    return 0;
}
