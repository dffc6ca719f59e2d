// The options page: values read from the live settings, stepped by keys and clicks, applied and
// linked into the configuration; the language at once.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/audio/SoundManager.h"
#include "game/flow/Config.h"
#include "tests/game/frontend/menu/MenuTestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

// Config and SoundManager stand ready before any test body runs, while MakeMenu is left to the
// tests. A test can therefore put settings in place first and check that the page picks them up.
class OptionsPageTest : public MenuFixture
{
protected:
    void CreateMorePlugins() override
    {
        MenuFixture::CreateMorePlugins();
        config = CreatePlugin<Config>(root);
        sounds = CreatePlugin<SoundManager>(root);
    }
    void SetUp() override
    {
        MenuFixture::SetUp();
        // Of these three the first test sees only 1280x720 and 1024x768 on the page, in that
        // order: 800x600 is not offered and the larger mode comes first.
        Renderer::SetDisplayModesForTests({{800, 600}, {1024, 768}, {1280, 720}});
    }
    void TearDown() override
    {
        // The list is set through a static call and would outlast this test, so it is emptied
        // again.
        Renderer::SetDisplayModesForTests({});
        MenuFixture::TearDown();
    }
    GUIMainMenu::OptionRow& Row(int row) { return menu->GetOptionRow(row); }
    // A row without a value control gives an empty string, so a comparison fails instead of
    // dereferencing null.
    std::string Shown(int row) { return Row(row).value != nullptr ? Row(row).value->m_Text : std::string(); }

    // The settings file each test saves is its own.
    TempFolder user;
    // Must stay declared after user: members are initialised in declaration order, and this one
    // reads the folder's path.
    ScopedEnv xdg{"XDG_DATA_HOME", (user.Path() / "xdg").c_str()};
    Config* config = nullptr;
    SoundManager* sounds = nullptr;
};

TEST_F(OptionsPageTest, RowsShowTheLiveSettings)
{
    // Times ten, 0.25 and 0.35 come to 2.5 and 3.5, and the rows are expected to show 2 and 4: a
    // tie goes to the even step. Plain rounding up would show 3 for the first, truncation 3 for
    // the second.
    sounds->Set("Volume", SValue::FromFloat(0.25f), 0);
    sounds->Set("Volume", SValue::FromFloat(0.35f), 1);
    // Half volume is set only so that the check for 1.0 below can tell that opening the page
    // changed it.
    sounds->Set("MainVolume", SValue::FromFloat(0.5f));
    config->Set("AspectRatio", SValue::FromInt(5));
    MakeMenu();
    EXPECT_EQ(Row(GUIMainMenu::ROW_RESOLUTION).texts, (std::vector<std::string>{"1280x720", "1024x768"}));
    EXPECT_EQ(Row(GUIMainMenu::ROW_RESOLUTION).index, 0u);
    EXPECT_EQ(Shown(GUIMainMenu::ROW_SFX_VOLUME), "2");
    EXPECT_EQ(Shown(GUIMainMenu::ROW_MUSIC_VOLUME), "4");
    EXPECT_EQ(Shown(GUIMainMenu::ROW_ASPECT), "16:10");
    EXPECT_TRUE(Row(GUIMainMenu::ROW_ASPECT).value->m_Localise);
    EXPECT_EQ(Shown(GUIMainMenu::ROW_LANGUAGE), "English");
    // Opening the page puts the master volume back at full, whatever leaves it.
    EXPECT_FLOAT_EQ(sounds->GetMainVolume(), 1.0f);
    // A negative aspect (no setter bounds it) shows "Auto".
    config->Set("AspectRatio", SValue::FromInt(-1));
    // Reads the settings into the rows again without making a new menu.
    menu->FillOptionValues();
    EXPECT_EQ(Shown(GUIMainMenu::ROW_ASPECT), "Auto");
    EXPECT_EQ(Row(GUIMainMenu::ROW_ASPECT).index, 0u);
}

TEST_F(OptionsPageTest, WithoutAModeTheResolutionArrowsAreDisabled)
{
    // Replaces the fixture's list before the menu is made. The only mode left is one the page does
    // not offer, so the row has no texts to step through.
    Renderer::SetDisplayModesForTests({{800, 600}});
    MakeMenu();
    EnterState(MMS_OPTIONS);
    EXPECT_TRUE(Row(GUIMainMenu::ROW_RESOLUTION).texts.empty());
    EXPECT_EQ(ButtonState(Row(GUIMainMenu::ROW_RESOLUTION).left), GUIMainMenu::BUTTON_DISABLED);
    EXPECT_EQ(ButtonState(Row(GUIMainMenu::ROW_RESOLUTION).right), GUIMainMenu::BUTTON_DISABLED);
}

TEST_F(OptionsPageTest, KeysStepTheFocusedRowOncePerPressAndTwoValueRowsToggle)
{
    MakeMenu();
    // The first row has the focus from the start; nothing reacts while the page opens.
    menu->SetState(MMS_OPTIONS);
    // A single frame instead of EnterState leaves the page still opening, so the Down press below
    // must be ignored. After 40 more frames the focus is checked again, which shows that the press
    // was not kept for later either.
    Frame();
    ASSERT_EQ(menu->GetCurrentState(), MMS_OPTIONS);
    EXPECT_EQ(menu->GetFocus(), Row(GUIMainMenu::ROW_RESOLUTION).value);
    EXPECT_EQ(ButtonState(Row(GUIMainMenu::ROW_RESOLUTION).value), GUIMainMenu::BUTTON_HIGHLIGHTED);
    Press(kKeyDown);
    EXPECT_EQ(menu->GetFocus(), Row(GUIMainMenu::ROW_RESOLUTION).value);
    Frames(40);
    ASSERT_EQ(menu->GetFocus(), Row(GUIMainMenu::ROW_RESOLUTION).value);
    // To "VISUAL_QUALITY", down to its first value: its left arrow is disabled.
    for (int i = 0; i < GUIMainMenu::ROW_VISUAL_QUALITY; ++i)
        Press(kKeyDown);
    GUIMainMenu::OptionRow& quality = Row(GUIMainMenu::ROW_VISUAL_QUALITY);
    ASSERT_EQ(menu->GetFocus(), quality.value);
    // The starting quality is not fixed by the test, so it is stepped down to 0. The loop ends
    // only because each press lowers the index.
    while (quality.index > 0)
        Press(kKeyLeft);
    Frame();
    EXPECT_EQ(ButtonState(quality.left), GUIMainMenu::BUTTON_DISABLED);
    // A held key steps once.
    Window(Platform::WindowEventType::KeyDown, kKeyRight);
    // Five frames pass between key down and key up. A step per frame would carry the index well
    // past 1.
    Frames(5);
    Window(Platform::WindowEventType::KeyUp, kKeyRight);
    EXPECT_EQ(quality.index, 1u);
    // From 1, five presses would reach 6 if nothing stopped them; the row holds at 4, its last
    // value.
    for (int i = 0; i < 5; ++i)
        Press(kKeyRight);
    Frame();
    EXPECT_EQ(quality.index, 4u);
    EXPECT_EQ(Shown(GUIMainMenu::ROW_VISUAL_QUALITY), "VeryHigh");
    EXPECT_EQ(ButtonState(quality.right), GUIMainMenu::BUTTON_DISABLED);
    // "POST_PROCESS": either arrow flips it, both stay enabled.
    Press(kKeyDown);
    Press(kKeyDown);
    GUIMainMenu::OptionRow& post = Row(GUIMainMenu::ROW_POST_PROCESS);
    ASSERT_EQ(menu->GetFocus(), post.value);
    // The starting value depends on the settings, so the checks compare with it: right differs,
    // right again is back, left differs.
    const uint32_t before = post.index;
    Press(kKeyRight);
    EXPECT_NE(post.index, before);
    Press(kKeyRight);
    EXPECT_EQ(post.index, before);
    Press(kKeyLeft);
    EXPECT_NE(post.index, before);
    Frame();
    EXPECT_NE(ButtonState(post.left), GUIMainMenu::BUTTON_DISABLED);
    EXPECT_NE(ButtonState(post.right), GUIMainMenu::BUTTON_DISABLED);
    // Return on a row does nothing.
    Press(kKeyReturn);
    EXPECT_EQ(menu->GetRequestedState(), MMS_OPTIONS);
}

TEST_F(OptionsPageTest, AClickOnAnArrowStepsItsRowAndTakesTheFocus)
{
    sounds->Set("Volume", SValue::FromFloat(0.5f), 0);
    sounds->Set("Volume", SValue::FromFloat(0.5f), 1);
    MakeMenu();
    EnterState(MMS_OPTIONS);
    GUIMainMenu::OptionRow& sfx = Row(GUIMainMenu::ROW_SFX_VOLUME);
    // Both volumes start at 0.5, index 5. The click must raise this row to 6 and leave the music
    // row at 5.
    const auto [x, y] = Centre(sfx.right);
    Click(x, y);
    EXPECT_EQ(sfx.index, 6u);
    EXPECT_EQ(Shown(GUIMainMenu::ROW_SFX_VOLUME), "6");
    EXPECT_EQ(Row(GUIMainMenu::ROW_MUSIC_VOLUME).index, 5u);
    EXPECT_EQ(menu->GetFocus(), sfx.value);
}

TEST_F(OptionsPageTest, ApplyingSetsTheValuesLinksThemOnceAndSaves)
{
    MakeMenu();
    EnterState(MMS_OPTIONS);
    Row(GUIMainMenu::ROW_SFX_VOLUME).index = 7;
    Row(GUIMainMenu::ROW_POST_PROCESS).index = 0;
    Row(GUIMainMenu::ROW_ASPECT).index = 2;
    menu->ApplyOptions();
    // Applied twice on purpose: a link added on each call would be counted as 2 below.
    menu->ApplyOptions();
    EXPECT_FLOAT_EQ(sounds->GetVolume(0), 0.7f);
    EXPECT_EQ(config->GetAspectRatio(), 2);
    const auto& links = config->GetLinks();
    EXPECT_EQ(std::count(links.begin(), links.end(), "gSoundManager.Volume[0]"), 1);
    EXPECT_EQ(std::count(links.begin(), links.end(), "gApplication.Fullscreen"), 1);
    EXPECT_EQ(std::count(links.begin(), links.end(), "gGame.State"), 0);
}

TEST_F(OptionsPageTest, ApplyWithReturnOnApplyAndBackDropsTheRowsButNotTheLanguage)
{
    MakeMenu();
    EnterState(MMS_OPTIONS);
    Row(GUIMainMenu::ROW_LANGUAGE).index = 1;
    Row(GUIMainMenu::ROW_SFX_VOLUME).index = 3;
    // One frame is enough to carry the language into the configuration, while the volume index
    // waits in its row for an apply that never comes.
    Frame();
    EXPECT_EQ(config->GetLanguage(), 1);
    Press(kKeyEscape);
    EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
    EXPECT_FLOAT_EQ(sounds->GetVolume(0), 1.0f);
    EnterState(MMS_MENU);
    // Reopening fills the rows from the settings: the volume is still 1.0, so index 10 replaces
    // the 3 left in the row, and the language stays at 1.
    EnterState(MMS_OPTIONS);
    EXPECT_EQ(Row(GUIMainMenu::ROW_LANGUAGE).index, 1u);
    EXPECT_EQ(Row(GUIMainMenu::ROW_SFX_VOLUME).index, 10u);
    // Up from the first row wraps nowhere; "APPLY" is the list's last entry.
    for (int i = 0; i < GUIMainMenu::kOptionRowCount; ++i)
        Press(kKeyDown);
    // Focus started on row 0, so one press per row has moved it just past the last row, onto
    // "APPLY". Return there turns index 4 into volume 0.4 and asks for the main menu.
    Row(GUIMainMenu::ROW_SFX_VOLUME).index = 4;
    Press(kKeyReturn);
    EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
    EXPECT_FLOAT_EQ(sounds->GetVolume(0), 0.4f);
}

} // namespace
} // namespace Keystone::Test
