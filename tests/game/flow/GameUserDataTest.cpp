/*
 * Checks how the game saves its user record, a name and a score on key=value lines, and reads it
 * back, and how outside text becomes the single-byte codes of the fonts. The fixture points
 * XDG_DATA_HOME at a temporary folder before it creates the Game, so the real record of the person
 * running the tests is not touched. Loads that bring no usable score must leave the one in memory
 * alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/flow/Game.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

// The user record in a user data folder of the test's own.
class GameUserDataTest : public PluginTreeFixture
{
protected:
    std::filesystem::path File() const { return temp.Path() / "Ytx" / "userdata.txt"; }

    TempFolder temp;
    // The order of these members matters: the folder must exist before its path goes into the
    // variable, and the variable must be set before the game is created.
    ScopedEnv xdg{"XDG_DATA_HOME", temp.Str().c_str()};
    Game* game = tree.Create<Game>();
};

TEST_F(GameUserDataTest, TheScoreRoundTripsAndAScoreLineAloneIsRead)
{
    // The line break is dropped on saving, so a name cannot add a Score line of its own to the
    // record.
    game->SetUserName("Ann\nScore=9");
    game->SetUserScore(1234);
    ASSERT_TRUE(game->SaveUserData());
    EXPECT_EQ(ReadAll(File()), "Name=AnnScore=9\nScore=1234");
    game->SetUserScore(0);
    game->LoadUserData();
    EXPECT_EQ(game->GetUserScore(), 1234);

    WriteAll(File(), "Score=77");
    game->LoadUserData();
    EXPECT_EQ(game->GetUserScore(), 77);
    // The number does not fit into 32 bits, whose signed maximum is 2147483647, so the 77 read
    // before stays.
    WriteAll(File(), "Name=x\nScore=99999999999");
    game->LoadUserData();
    EXPECT_EQ(game->GetUserScore(), 77); // out of range: kept
}

TEST_F(GameUserDataTest, NoFileIsAFirstStartThatKeepsTheScoreSilently)
{
    LogCapture log;
    game->SetUserScore(5);
    game->LoadUserData();
    EXPECT_EQ(game->GetUserScore(), 5);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

TEST_F(GameUserDataTest, AFileThatCannotBeReadIsAnErrorAndKeepsTheScore)
{
    // A folder where the file should be: it exists, opens and reads nothing but an error.
    std::filesystem::create_directories(File());
    LogCapture log;
    game->SetUserScore(5);
    game->LoadUserData();
    EXPECT_EQ(game->GetUserScore(), 5);
    EXPECT_TRUE(log.Contains("Game::LoadUserData(8)->ERROR: Cannot read userdata"));
}

TEST(GameTextTest, OutsideTextBecomesTheFontsCodes)
{
    struct Case
    {
        std::string utf8;
        std::vector<int> codes;
    };
    // A broken or unsupported character gives one '?', however many bytes it has. A hex escape
    // takes in every hex digit after it, so a letter from a to f must not directly follow one.
    const Case cases[] = {
        {"Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", {90, 97, 15, 243, 28, 26}},  // Zażółć
        {"\xD0\x96", {'?'}},                                                 // Cyrillic Zhe
        {"\xEF\xBB\xBFok", {'o', 'k'}},                                      // byte-order mark
        {"\xC3", {'?'}},                                                     // cut sequence
        {"a\x80z", {'a', '?', 'z'}},                                         // stray continuation
        {"\xC0\xAF", {'?'}},                                                      // overlong
        {"\xED\xA0\x80", {'?'}},                                             // encoded surrogate
        {"\xF0\x9F\x98\x80!", {'?', '!'}},                                   // beyond U+FFFF
        {"\xC4\x8C\xC5\xBE", {128, 147}},                                    // Čž
    };
    for (const Case& c : cases)
    {
        const std::string local = Game::Utf8ToLocal(c.utf8);
        std::vector<int> codes;
        // Plain char may be signed; without the cast code 243 would come out as -13.
        for (const char ch : local)
            codes.push_back(static_cast<unsigned char>(ch));
        EXPECT_EQ(codes, c.codes) << c.utf8;
    }
    // Both conversions cut long input at the same limit.
    EXPECT_EQ(Game::Utf8ToLocal(std::string(9000, 'x')).size(), Game::kMaxTextUnits);
    EXPECT_EQ(Game::WideToLocal(std::u16string(9000, u'y')).size(), Game::kMaxTextUnits);
    EXPECT_STREQ(Game::GetLanguageCode(7), "en");
    // A negative number cannot be an index and falls back to English.
    EXPECT_STREQ(Game::GetLanguageCode(-1), "en");
    EXPECT_STREQ(Game::GetLanguageCode(2), "cz");
}

} // namespace Keystone::Test
