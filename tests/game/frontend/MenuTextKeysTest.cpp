// The text keys the front end's pages show under their controls' own names: the main menu's and
// the pause menu's, each in the order the pages apply them, and each with its English text in the
// shipped menu texts (a key without one would show its bare name on the page).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game/frontend/GUIPause.h"
#include "game/frontend/menu/GUIMainMenu.h"

namespace Keystone::Test
{
namespace
{

const std::vector<std::string> kMainMenuKeys = {
    "TXT_SELECT",         "TXT_CANCEL",          "CHOOSE_MISSION",   "CAMPAIGN_TXT",
    "EPISODE_TXT",        "PERMISSIONS_TXT",     "MATCH_SETTINGS",   "SELECT_CHARACTER_TXT",
    "TEAMMATES_TXT",      "TXT_VOICE_CHAT",      "SERVERS",          "SERVERS_TXT",
    "PLAYERS_TXT",        "NETWORK_TXT",         "MAP_TXT",          "MISSION_DETAILS_TXT",
    "Sore_TXT",           "KILLS_TXT",           "OPTIONS",          "RESOLUTION_BTN",
    "ASPECT_BTN",         "ANTIALIASING_BTN",    "SFX_AUDIO_TXT",    "MUSIC_AUDIO_TXT",
    "VISUAL_QUALITY_BTN", "TEXTURE_QUALITY_BTN", "POST_PROCESS_BTN", "FULLSCREEN_BTN",
    "LANGUAGE_BTN",       "SFX_SLIDER_BTN",      "MUSIC_SLIDER_BTN", "TXT_STEAM_DESC",
};

const std::vector<std::string> kPauseKeys = {
    "MUSIC_SLIDER_BTN", "SFX_SLIDER_BTN", "SHOOT_TXT",     "MELEE_TXT",    "AIM_TXT",       "CHWEAPON_TXT",
    "UPOWER_TXT",       "ROLL_TXT",       "RELOAD_TXT",    "GRENADE_TXT",  "MOVE_TXT",      "ZOOM_TXT_2",
    "SHOOT_TXT_2",      "UPOWER_TXT_2",   "GRENADE_TXT_2", "RELOAD_TXT_3", "MOVE_TXT_2",    "CHWEAPON_TXT_3",
    "MELEE_TXT_3",      "ROLL_TXT_3",     "AIM_TXT_2",     "VCHAT_TXT_2",
};

std::string ShippedMenuTexts(const char* name = "menu_en.script")
{
    const std::filesystem::path file =
        std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base" / "loc" / name;
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "MenuTexts.KEY =" or "MenuTexts["KEY"] =" at the start of a line.
bool HasEnglishText(const std::string& texts, const std::string& key)
{
    return texts.find("\nMenuTexts." + key + " =") != std::string::npos ||
           texts.find("\nMenuTexts[\"" + key + "\"] =") != std::string::npos;
}

TEST(MenuTextKeys, EachPageAppliesItsKeysInOrderAndEachHasAnEnglishText)
{
    const struct
    {
        const char* page;
        std::vector<std::string> shipped;
        const std::vector<std::string>& expected;
    } pages[] = {
        {"main menu", std::vector<std::string>(std::begin(MenuTextKeys), std::end(MenuTextKeys)), kMainMenuKeys},
        {"pause menu",
         std::vector<std::string>(std::begin(GUIPause::kPauseTextKeys), std::end(GUIPause::kPauseTextKeys)),
         kPauseKeys},
    };
    const std::string texts = ShippedMenuTexts();
    ASSERT_FALSE(texts.empty()) << "data/base/loc/menu_en.script is missing";
    for (const auto& page : pages)
    {
        EXPECT_EQ(page.shipped, page.expected) << page.page;
        EXPECT_EQ(std::set<std::string>(page.shipped.begin(), page.shipped.end()).size(), page.shipped.size())
            << page.page << ": a key twice";
        for (const std::string& key : page.shipped)
            EXPECT_TRUE(HasEnglishText(texts, key)) << page.page << ": no English text for " << key;
    }
}

// What the set-up pages say of themselves (a campaign without missions, no lobby directory) has
// its English text; the directory's names the place it was looked for, once.
TEST(MenuTextKeys, ThePagesOwnNoticesHaveTheirEnglishTexts)
{
    const std::string texts = ShippedMenuTexts();
    ASSERT_FALSE(texts.empty());
    for (const char* key : {GUIMainMenu::kNoMissionsKey, GUIMainMenu::kNoLobbyDirectoryKey})
        EXPECT_TRUE(HasEnglishText(texts, key)) << key;
    const std::size_t at = texts.find(std::string("\nMenuTexts.") + GUIMainMenu::kNoLobbyDirectoryKey + " =");
    ASSERT_NE(at, std::string::npos);
    const std::string line = texts.substr(at + 1, texts.find('\n', at + 1) - at - 1);
    const std::size_t place = line.find("%s");
    EXPECT_NE(place, std::string::npos) << line;
    EXPECT_EQ(line.find("%s", place + 2), std::string::npos) << line;
    EXPECT_EQ(line.find('%', place + 2), std::string::npos) << line;
}

// The spectator camera's notice, shown every frame while a player of a network game waits to come
// back, is made of three script values: each must be a text of the shipped English texts, or the
// script manager logs an error for each of them every frame.
TEST(MenuTextKeys, TheSpectatorNoticeHasItsEnglishTexts)
{
    const std::string texts = ShippedMenuTexts("texts_en.script");
    ASSERT_FALSE(texts.empty()) << "data/base/loc/texts_en.script is missing";
    EXPECT_NE(texts.find("\nSpectatorCamera = SpectatorCamera or {}"), std::string::npos);
    for (const char* key : {"watching", "pressToSelect", "respawnIn"})
        EXPECT_NE(texts.find("\nSpectatorCamera." + std::string(key) + " = \""), std::string::npos) << key;
}

} // namespace
} // namespace Keystone::Test
