// The front end's lookups: menu, map and character texts from the localisation scripts (also
// through the front-end services the game installs), the game fonts by face and size, the
// character cycle, the campaign progress and the list of maps of the current mode.

#include <gtest/gtest.h>

#include "game/frontend/FrontEndLookups.h"
#include "game/flow/AchievementsManager.h"
#include "game/frontend/GUIFrontEnd.h"
#include "game/frontend/MenuFont.h"
#include "tests/game/GameTestSupport.h"
#include "ui/fonts/Font.h"
#include "ui/gui/FrontEnd.h"

namespace Keystone::Test
{

// The text tests ask once before RunNow defines their tables, so the answer without a table is
// covered too. Those first checks must stay ahead of the script.
class FrontEndLookupsTest : public GameSceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        fonts = CreatePlugin<FontManager>(root);
    }
    FontManager* fonts = nullptr;
};

TEST_F(FrontEndLookupsTest, MenuTextsReadTheScriptTableOrSayTheyAreMissing)
{
    EXPECT_EQ(GetMenuText("PLAY"), "PLAY(NO LOCALIZADO)"); // no table yet
    // COUNT is a number on purpose: GetMenuText turns it into "3", while GetMenuTextOrSpace
    // answers a space for a number.
    scripts->RunNow("MenuTexts = { PLAY = 'Play', COUNT = 3 }", nullptr);
    struct Case
    {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"PLAY", "Play"},
        {"COUNT", "3"},
        {"QUIT", "QUIT(NO LOCALIZADO)"},
        {"it's']; y = 1 --", "it's']; y = 1 --(NO LOCALIZADO)"}, // a key never ends the expression early
    };
    for (const Case& k : cases)
        EXPECT_EQ(GetMenuText(k.key), k.text) << k.key;
    // Had the last key closed the lookup, its tail would have set y to 1.
    EXPECT_TRUE(scripts->Eval("y == nil", nullptr).ToBool());

    // The installed front end must give the same text as the direct call. The assertion on Get
    // stops the test before a null pointer is used.
    InstallGameGUIFrontEnd();
    ASSERT_NE(IGUIFrontEnd::Get(), nullptr);
    EXPECT_EQ(IGUIFrontEnd::Get()->GetMenuText("PLAY"), "Play");
    // Removing it makes Get answer null again, so the installed front end does not outlast this
    // test.
    RemoveGameGUIFrontEnd();
    EXPECT_EQ(IGUIFrontEnd::Get(), nullptr);
}

// Keys a lobby's host wrote are only looked up: a text answers, anything else is a space, and a
// key built to break out of the lookup runs nothing.
TEST_F(FrontEndLookupsTest, MenuTextOrSpaceLooksAHostsKeyUpAndNeverRunsIt)
{
    EXPECT_EQ(GetMenuTextOrSpace("Campaign"), " "); // no table yet
    // Sentinel starts at 1, and three of the keys below carry an assignment of 2, 3 or 4. The one
    // with a backslash before its quote covers escaping that looks at quotes alone, and the one
    // with a line feed covers a key that spans lines.
    scripts->RunNow("MenuTexts = { Campaign = 'Campaign', Count = 3, Sub = {} } Sentinel = 1", nullptr);
    struct Case
    {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"Campaign", "Campaign"},
        {"Count", " "}, // a number is no text
        {"Sub", " "},
        {"Missing", " "},
        {"", " "},
        {"x'] os.exit() --", " "},
        {"x'] Sentinel = 2 --", " "},
        {"x\\'] Sentinel = 3 --", " "},
        {"x\n] Sentinel = 4 --", " "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetMenuTextOrSpace(c.key), c.text) << c.key;
    // Still 1, so none of those assignments ran; a different number would tell which key got
    // through.
    EXPECT_EQ(scripts->Eval("Sentinel", nullptr).ToInt(), 1);
}

TEST_F(FrontEndLookupsTest, MapAndCharacterTextsReadTheirEntriesAndAnUndefinedOneIsEmpty)
{
    // No table yet: empty, never the missing-text mark.
    EXPECT_EQ(GetMapTitle(0), "");
    EXPECT_EQ(GetCharacterName(96), "");
    // MapTexts is a flat list with three entries a map: title, text, loading text. Script tables
    // count from 1, so map i starts at entry 3 * i + 1. Map 2 reads entries 7, 8 and 9 (c1, c2,
    // c3), and map 3 would need entry 10, which is not there, so its title is empty. The character
    // tables are keyed by the character's own number instead, and a number stored as a name comes
    // back as text.
    scripts->RunNow("MapTexts = { 'a1', 'a2', 'a3', 'b1', 'b2', 'b3', 'c1', 'c2', 'c3' }\n"
                    "CharacterName = { [96] = 'Comrade', [97] = 7 }\n"
                    "CharacterDesc = { [105] = 'Random' }",
                    nullptr);
    struct Case
    {
        // Held as a string because the lookups run while the array is being built, which is why
        // the script has to come first.
        std::string got;
        const char* expected;
    };
    const Case cases[] = {
        {GetMapTitle(0), "a1"},       {GetMapText(0), "a2"},         {GetMapLoadingText(0), "a3"},
        {GetMapTitle(2), "c1"},       {GetMapText(2), "c2"},         {GetMapLoadingText(2), "c3"},
        {GetMapTitle(3), ""},         {GetCharacterName(96), "Comrade"}, {GetCharacterName(97), "7"},
        {GetCharacterName(98), ""},   {GetCharacterDesc(105), "Random"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST_F(FrontEndLookupsTest, TheGameFontsAreMadeOnceByFaceAndWholeSizeAndKeptLoaded)
{
    for (const char* file : {"fonts/ATWRITER.ttf", "fonts/CREABBB_.ttf", "fonts/LCD2N___.ttf"})
        WriteFile(file, "face");
    // The size is cut, not rounded: 18.9 gives 18. The second argument only counts as zero or not,
    // so 7 ends up in the name as 1 and shares its font with 1.
    Font* font = GetMenuFont(18.9f, 7);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetName(), "gui/menu/18_1");
    EXPECT_EQ(font->GetFileName(), "fonts/ATWRITER.ttf");
    EXPECT_EQ(font->GetFontSize(), 18);
    EXPECT_TRUE(font->IsKeptLoaded());
    EXPECT_FALSE(font->IsStoreable());
    // The same pointer, not merely an equal font: a repeated request finds the one already made.
    EXPECT_EQ(GetMenuFont(18.0f, 1), font);
    EXPECT_EQ(GetMenuFont(18.9f, 7), font);
    // Same size but a zero flag, so this has to be a separate font.
    Font* plain = GetMenuFont(18.0f, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain, font);
    Font* plainLarger = GetMenuFont(19.0f, 0);
    ASSERT_NE(plainLarger, nullptr);
    EXPECT_EQ(plainLarger->GetFileName(), "fonts/CREABBB_.ttf");
    struct Case
    {
        Font* font;
        const char* name;
        const char* file;
    };
    // The chat size is cut the same way, 16.5 to 16.
    const Case cases[] = {
        {GetChatFont(16.5f), "gui/chat/16", "fonts/ATWRITER.ttf"},
        {GetTimerFont(40.0f), "gui/timer/40", "fonts/LCD2N___.ttf"},
        {GetObjectiveCounterFont(24.0f), "gui/objcounter/24", ""}, // no file: the built-in face
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.font, nullptr) << c.name;
        EXPECT_EQ(c.font->GetName(), c.name);
        EXPECT_EQ(c.font->GetFileName(), c.file);
    }
}

TEST_F(FrontEndLookupsTest, TheCharacterCycleWrapsAndTheCampaignTestsItsBit)
{
    // The cycle runs from 96 to 105 and wraps at both ends.
    EXPECT_EQ(NextPlayerCharacter(105), 96);
    EXPECT_EQ(PreviousPlayerCharacter(96), 105);
    EXPECT_EQ(NextPlayerCharacter(50), 97); // outside the cycle: counts as 96
    EXPECT_EQ(PreviousPlayerCharacter(100), 99);
    // The manager is shared through Get, so it is cleared before the test for a known start and
    // again at the end to leave no progress behind.
    AchievementsManager::Get().Reset();
    EXPECT_FALSE(IsCampaignMissionComplete(1)); // no statistic
    // 0x2 sets bit 1 alone. The mission number is taken modulo 32 to pick the bit: 33 and 1 both
    // land on bit 1, while 32 lands on bit 0, which is clear.
    AchievementsManager::Get().SetStat("Stat/Progress/Campaign", 0x2);
    EXPECT_TRUE(IsCampaignMissionComplete(33)); // bit 1
    EXPECT_TRUE(IsCampaignMissionComplete(1));
    EXPECT_FALSE(IsCampaignMissionComplete(32));
    AchievementsManager::Get().Reset();
}

TEST_F(FrontEndLookupsTest, TheCurrentModesMapsAreTheListsIndicesThatModeMayPlay)
{
    // The list alternates a map name with the letters of the modes that may play it, so six
    // entries make three maps. C admits maps 0 and 2 here, S admits 1 and 2, and c, marked CS, is
    // in both answers.
    scripts->RunNow("gGame.SetMapList(StructFromTable({ 'a', 'C', 'b', 'S', 'c', 'CS' }))", nullptr);
    EXPECT_EQ(GetCurrentModeMaps(), (std::vector<uint32_t>{0, 2}));
    game->Set("GameMode", SValue::FromInt(Game::GM_SURVIVAL));
    EXPECT_EQ(GetCurrentModeMaps(), (std::vector<uint32_t>{1, 2}));
    game->Set("GameMode", SValue::FromInt(Game::GM_COOPERATIVE));
}

// The set-up pages open on the current set-up's campaign and episode.
TEST_F(FrontEndLookupsTest, TheCurrentCampaignAndEpisodeFollowTheModeAndTheCurrentMap)
{
    EXPECT_EQ(game->GetLeaderboardKind(), 0); // an empty list
    EXPECT_EQ(game->GetCurrentMapNumber(), 0);
    // Four cooperative maps are one more than a campaign of three holds: map 2 is campaign 0,
    // number 2, and map 3 opens campaign 1 at number 0. The last map has index 4 and answers kind
    // 3 in survival but 4 in timed survival, so there the mode decides the kind.
    scripts->RunNow("gGame.SetMapList(StructFromTable({ 'a', 'C', 'b', 'C', 'c', 'C', 'd', 'C', 's', 'SX' }))",
                    nullptr);
    struct Case
    {
        int32_t mode;
        uint32_t map;
        int32_t campaign;
        int32_t number;
    };
    for (const Case& c : {Case{Game::GM_COOPERATIVE, 0, 0, 0}, Case{Game::GM_COOPERATIVE, 2, 0, 2},
                          Case{Game::GM_COOPERATIVE, 3, 1, 0}, Case{Game::GM_SURVIVAL, 4, 3, 0},
                          Case{Game::GM_TIMED_SURVIVAL, 4, 4, 0}})
    {
        game->SetGameMode(c.mode);
        game->SetCurrentMapIndex(c.map);
        EXPECT_EQ(game->GetLeaderboardKind(), c.campaign) << c.mode << " " << c.map;
        EXPECT_EQ(game->GetCurrentMapNumber(), c.number) << c.mode << " " << c.map;
    }
    game->SetGameMode(Game::GM_COOPERATIVE);
}

} // namespace Keystone::Test
