/*
 * Checks that statistics, achievements and leaderboard scores are kept per local user in a profile
 * file and reach the caller in the right order. Values can be used only after a request and a
 * RunCallbacks, and results are delivered inside RunCallbacks. Statistics last only if StoreStats
 * is called, while leaderboard scores are stored at once. Several tests therefore end one object
 * and start another on the same folder, to see what was really written. The last test tries the
 * file format on its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/online/OnlineLog.h"
#include "platform/online/Stats.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;

// Gives the objects of one test the same folder and the same log, so that a later one finds what
// an earlier one stored.
class OnlineStats : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetLogHandler([this](const std::string& line) { m_Log.push_back(line); });
    }
    // The handler captures this fixture, so it is taken away before the fixture is destroyed.
    void TearDown() override { SetLogHandler({}); }

    // User 7 and app 5 are the values the received callback is checked against, and the user's
    // number is also part of the file name. The achievement is defined on each start, before
    // values are requested.
    std::unique_ptr<UserStats> Start(UserId user = 7)
    {
        StatsOptions options;
        options.profileFolder = m_Folder.Path();
        options.user = user;
        options.appId = 5;
        auto stats = UserStats::Start(options);
        stats->DefineAchievements({{"Achievement/Immortal", "Immortal", "No death"}});
        return stats;
    }
    // Started and its values received.
    std::unique_ptr<UserStats> Received(UserId user = 7)
    {
        // The request alone is not enough: reads and writes of statistics are refused until
        // RunCallbacks has delivered the answer.
        auto stats = Start(user);
        stats->RequestCurrentStats();
        stats->RunCallbacks();
        return stats;
    }
    // Looks for the text within single lines, so a match cannot span two messages.
    bool Logged(const std::string& part) const
    {
        for (const std::string& line : m_Log)
        {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    TempFolder m_Folder;
    std::vector<std::string> m_Log;
};

TEST_F(OnlineStats, ValuesWaitForTheReceivedCallbackAndCallbacksRunOnlyThere)
{
    auto stats = Start();
    int received = 0;
    stats->OnUserStatsReceived([&](const UserStatsReceived& r) {
        ++received;
        EXPECT_EQ(r.gameId, 5u);
        EXPECT_EQ(r.result, StatsResult::OK);
        EXPECT_EQ(r.user, 7u);
    });
    int32_t value = 0;
    EXPECT_FALSE(stats->GetStat("Stat/Reloads", &value));
    EXPECT_FALSE(stats->SetStat("Stat/Reloads", 1));
    ASSERT_TRUE(stats->RequestCurrentStats());
    // The request has been accepted, yet the callback has to wait for RunCallbacks.
    EXPECT_EQ(received, 0);
    stats->RunCallbacks();
    EXPECT_EQ(received, 1);
    EXPECT_TRUE(stats->GetStat("Stat/Reloads", &value));
    EXPECT_EQ(value, 0);
}

// Three objects in a row use the same file: the first sets values and ends without storing, the
// second finds them gone and stores its own, and the third reads those back.
TEST_F(OnlineStats, IntFloatAndRateStatisticsPersistOnlyOnceStored)
{
    {
        auto stats = Received();
        // The type of the argument picks the kind: 12 makes an integer statistic and 2.5f a float
        // one. The name then stays with its kind, so a float for the same name is refused below.
        EXPECT_TRUE(stats->SetStat("Stat/Reloads", 12));
        EXPECT_TRUE(stats->SetStat("Stat/HpHealed", 2.5f));
        EXPECT_FALSE(stats->SetStat("Stat/Reloads", 1.0f)); // one kind per name
        EXPECT_TRUE(stats->UpdateAvgRateStat("Stat/Rate", 10.0f, 4.0));
        EXPECT_TRUE(stats->UpdateAvgRateStat("Stat/Rate", 20.0f, 6.0));
        EXPECT_FALSE(stats->UpdateAvgRateStat("Stat/Rate", 1.0f, -1.0));
        float rate = 0.0f;
        ASSERT_TRUE(stats->GetStat("Stat/Rate", &rate));
        // The two updates give (10 + 20) / (4 + 6) = 3. An average of the two single rates, 2.5
        // and about 3.33, would give about 2.92. The refused update with a negative span adds
        // nothing.
        EXPECT_FLOAT_EQ(rate, 3.0f); // summed counts over summed spans
    }
    {
        auto stats = Received(); // not stored: gone
        // Starts at -1 so that the 0 checked below must have been written by GetStat.
        int32_t reloads = -1;
        ASSERT_TRUE(stats->GetStat("Stat/Reloads", &reloads));
        EXPECT_EQ(reloads, 0);
        stats->SetStat("Stat/Reloads", 12);
        stats->SetStat("Stat/HpHealed", 2.5f);
        stats->UpdateAvgRateStat("Stat/Rate", 30.0f, 10.0);
        int stored = 0;
        stats->OnUserStatsStored([&](const UserStatsStored& s) {
            // A success adds 1 and a failure 100, so a total of 1 means exactly one callback, and
            // that a success.
            stored += s.result == StatsResult::OK ? 1 : 100;
        });
        ASSERT_TRUE(stats->StoreStats());
        stats->RunCallbacks();
        EXPECT_EQ(stored, 1);
    }
    auto stats = Received();
    int32_t reloads = 0;
    float healed = 0.0f;
    float rate = 0.0f;
    EXPECT_TRUE(stats->GetStat("Stat/Reloads", &reloads));
    EXPECT_TRUE(stats->GetStat("Stat/HpHealed", &healed));
    EXPECT_TRUE(stats->GetStat("Stat/Rate", &rate));
    EXPECT_EQ(reloads, 12);
    EXPECT_FLOAT_EQ(healed, 2.5f);
    // The rate survives the file as well: 30 over 10 gives 3.
    EXPECT_FLOAT_EQ(rate, 3.0f);
    // Another local user has a file of their own.
    auto other = Received(8);
    EXPECT_TRUE(other->GetStat("Stat/Reloads", &reloads));
    EXPECT_EQ(reloads, 0);
}

TEST_F(OnlineStats, AchievementsComeFromTheDefinitionsAndAreReportedOnceStored)
{
    auto stats = Received();
    EXPECT_STREQ(stats->GetAchievementDisplayAttribute("Achievement/Immortal", "name"), "Immortal");
    EXPECT_STREQ(stats->GetAchievementDisplayAttribute("Achievement/Immortal", "desc"), "No death");
    EXPECT_EQ(stats->GetAchievementDisplayAttribute("Achievement/Nope", "name"), nullptr);
    EXPECT_FALSE(stats->SetAchievement("Achievement/Nope"));
    // Starts as true, so the false checked below has to come from the call.
    bool achieved = true;
    ASSERT_TRUE(stats->GetAchievement("Achievement/Immortal", &achieved));
    EXPECT_FALSE(achieved);
    ASSERT_TRUE(stats->SetAchievement("Achievement/Immortal"));
    std::vector<std::string> reported;
    // Collects names instead of counting, so a second report of the same achievement would show up
    // as a second entry.
    stats->OnUserAchievementStored([&](const UserAchievementStored& a) { reported.push_back(a.achievement); });
    stats->StoreStats();
    stats->StoreStats(); // already stored: reported once
    stats->RunCallbacks();
    EXPECT_EQ(reported, std::vector<std::string>{"Achievement/Immortal"});
}

// Runs once for each sort order, with a board of its own each time, since the order decides which
// score counts as best.
TEST_F(OnlineStats, LeaderboardsKeepTheBestScoreByTheirSort)
{
    for (const LeaderboardSort sort : {LeaderboardSort::Descending, LeaderboardSort::Ascending})
    {
        const std::string name = sort == LeaderboardSort::Descending ? "Board/High" : "Board/Low";
        auto stats = Received();
        const StatsCallHandle call = stats->FindOrCreateLeaderboard(name, sort);
        ASSERT_NE(call, 0u);
        LeaderboardHandle board = 0;
        // The call handle ties this callback to the search made above. The callback writes to a
        // local by reference, so that local has to live until RunCallbacks has run.
        stats->SetFindResult(call, [&](const LeaderboardFindResult& r, bool io) {
            EXPECT_TRUE(r.found);
            EXPECT_FALSE(io);
            board = r.leaderboard;
        });
        EXPECT_EQ(board, 0u); // only inside RunCallbacks
        stats->RunCallbacks();
        ASSERT_NE(board, 0u);
        EXPECT_EQ(std::string(stats->GetLeaderboardName(board)), name);
        // Descending keeps 900, which replaces 500 and is not replaced by 200. Ascending keeps 500
        // over 900 and then takes 200. An upload that does not beat the kept score still returns a
        // call handle.
        for (int32_t score : {500, 900, 200})
            EXPECT_NE(stats->UploadLeaderboardScore(board, LeaderboardUpload::KeepBest, score), 0u);
        int32_t kept = 0;
        ASSERT_TRUE(stats->GetLeaderboardScore(board, &kept));
        EXPECT_EQ(kept, sort == LeaderboardSort::Descending ? 900 : 200) << name;
        // The first object ends here, so the score read below can come only from the file.
        stats.reset();
        // Boards are stored at once, without a statistics store.
        auto again = Received();
        const StatsCallHandle call2 = again->FindOrCreateLeaderboard(name, sort);
        // The board is looked up again because the earlier handle came from an object that is
        // gone.
        again->SetFindResult(call2, [&](const LeaderboardFindResult& r, bool) { board = r.leaderboard; });
        again->RunCallbacks();
        ASSERT_TRUE(again->GetLeaderboardScore(board, &kept));
        EXPECT_EQ(kept, sort == LeaderboardSort::Descending ? 900 : 200) << name;
    }
}

TEST_F(OnlineStats, ADamagedFileIsSetAsideAndLogged)
{
    // The header is good but the value is no number. The file name carries the user id that
    // Received uses by default, so this is the file it will read.
    WriteAll(m_Folder.Path() / "online" / "stats-7.txt", "ksstats 1\ni Stat/Reloads banana\n");
    auto stats = Received();
    int32_t reloads = -1;
    // The statistic starts again at 0 and can be read; the damaged file does not block the values
    // from arriving.
    EXPECT_TRUE(stats->GetStat("Stat/Reloads", &reloads));
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(std::filesystem::exists(m_Folder.Path() / "online" / "stats-7.txt.bad"));
    EXPECT_TRUE(Logged("is damaged"));
}

// A failed store must not cost the player the values held in memory. The object reads its file
// before the folder takes that place, so only the store meets the obstacle.
TEST_F(OnlineStats, AFailedWriteIsReportedAndKeepsTheValues)
{
    auto stats = Received();
    stats->SetStat("Stat/Reloads", 3);
    // A folder where the file should be: the rename cannot replace it.
    std::filesystem::create_directories(m_Folder.Path() / "online" / "stats-7.txt" / "x");
    // Starts as OK, so Fail can come only from the callback.
    StatsResult result = StatsResult::OK;
    stats->OnUserStatsStored([&](const UserStatsStored& s) { result = s.result; });
    stats->StoreStats();
    stats->RunCallbacks();
    EXPECT_EQ(result, StatsResult::Fail);
    EXPECT_TRUE(Logged("cannot store the statistics"));
    int32_t reloads = 0;
    EXPECT_TRUE(stats->GetStat("Stat/Reloads", &reloads));
    EXPECT_EQ(reloads, 3);
}

// A file starts with its format number, and each line after that starts with a letter for its
// kind. The fields are strict: one space between them and none at the end. Numbers have to fit
// their type: 99999999999 is too large for 32 bits and 1e39 is beyond the largest float, about
// 3.4e38. Also refused are nan, a negative span, a missing value, an unknown letter and a control
// character as a name.
TEST_F(OnlineStats, FileTable)
{
    struct Case
    {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"ksstats 1\n", true},
        {"ksstats 1\r\ni A 1\r\nf B 1.5\r\nr C 1 2\r\na D 1\r\nb E 2 -\r\nb F 1 -4\r\n", true},
        {"", false},
        {"ksstats 2\n", false},
        {"ksstats 1\ni A\n", false},
        {"ksstats 1\ni A 99999999999\n", false},
        {"ksstats 1\nf A nan\n", false},
        {"ksstats 1\nf A 1e39\n", false},
        {"ksstats 1\nr A 1 -2\n", false},
        {"ksstats 1\na A 2\n", false},
        {"ksstats 1\nb A 3 1\n", false},
        {"ksstats 1\ni A  1\n", false},
        {"ksstats 1\ni A 1 \n", false},
        {"ksstats 1\nx A 1\n", false},
        {"ksstats 1\ni \x01 1\n", false},
    };
    for (const Case& c : cases)
    {
        StatsRecord record;
        std::string error;
        EXPECT_EQ(ParseStatsFile(c.text, record, error), c.ok) << c.text;
        if (c.ok)
        {
            StatsRecord again;
            EXPECT_TRUE(ParseStatsFile(FormatStatsFile(record), again, error));
            // Compares texts, not records: a record written, read and written again has to give
            // the same text.
            EXPECT_EQ(FormatStatsFile(again), FormatStatsFile(record));
        }
    }
}

} // namespace
} // namespace Keystone::Test
