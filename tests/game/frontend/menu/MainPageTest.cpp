// The main page's three panels driven by keys and clicks, the labelled page's ways to the options,
// a mission and the quit, the character cycle and the credits text.

#include <gtest/gtest.h>

#include <string>

#include "engine/kernel/Application.h"

#include "game/frontend/FrontEndLookups.h"
#include "tests/game/frontend/menu/MenuTestSupport.h"
#include "ui/vector/Controls.h"

namespace Keystone::Test
{
namespace
{

class MainPageTest : public MenuFixture
{
protected:
    GUIMainMenu::Control* Top(const char* name) { return menu->GetTopPanel()->FindChild(name); }
    GUIMainMenu::Control* Mode(const char* name) { return menu->GetModePanel()->FindChild(name); }
    GUIMainMenu::Control* Online(const char* name) { return menu->GetOnlinePanel()->FindChild(name); }
};

TEST_F(MainPageTest, PlayingOfflineOpensTheModesAndALocalGameGoesStraightToTheSetUp)
{
    MakeMenu();
    EnterState(MMS_MENU);
    EXPECT_EQ(menu->GetMainPageLevel(), 0);
    // "MenuRight" chooses only on the game-mode panel.
    Press(kKeyRight);
    EXPECT_EQ(menu->GetMainPageLevel(), 0);
    Press(kKeyReturn);
    EXPECT_EQ(menu->GetMainPageLevel(), 1);
    EXPECT_EQ(game->GetGameType(), 0);
    EXPECT_EQ(game->GetLocalCharacterChoice(), PlayerSlot::kRandom);
    EXPECT_EQ(menu->GetFocus(), Mode("COMING_SOON"));
    Frames(30);
    // "MenuLeft" goes back only from the online panel: here it does nothing.
    Press(kKeyLeft);
    EXPECT_EQ(menu->GetMainPageLevel(), 1);
    Press(kKeyUp);
    EXPECT_EQ(menu->GetFocus(), Mode("COOP"));
    // No closing animation of its own and no backdrop reload: on at once.
    const uint32_t loads = game->GetSceneLoadCount();
    Window(Platform::WindowEventType::KeyDown, kKeyRight);
    Frame();
    EXPECT_EQ(game->GetGameMode(), Game::GM_COOPERATIVE);
    EXPECT_EQ(menu->GetRequestedState(), MMS_CREATE_GAME);
    EXPECT_TRUE(menu->IsClosing());
    Frame();
    EXPECT_EQ(menu->GetCurrentState(), MMS_CREATE_GAME);
    EXPECT_EQ(game->GetSceneLoadCount(), loads);
}

TEST_F(MainPageTest, ANetworkGameOpensTheOnlinePanelAndBackReturnsToTheChosenMode)
{
    MakeMenu();
    EnterState(MMS_MENU);
    Press(kKeyReturn); // "PLAY_OFFLINE"
    Frames(30);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    Press(kKeyReturn); // "COMING_SOON"
    EXPECT_EQ(menu->GetMainPageLevel(), 2);
    EXPECT_EQ(game->GetGameMode(), Game::GM_SURVIVAL);
    EXPECT_EQ(menu->GetFocus(), Online("CREATE"));
    Frames(30);
    // "QUICK_MATCH" stays out of reach.
    EXPECT_EQ(ButtonState(Online("QUICK_MATCH")), GUIMainMenu::BUTTON_DISABLED);
    Press(kKeyUp);
    EXPECT_EQ(menu->GetFocus(), Online("CREATE"));
    Press(kKeyLeft);
    EXPECT_EQ(menu->GetMainPageLevel(), 1);
    EXPECT_EQ(menu->GetFocus(), Mode("COMING_SOON"));
    Frames(30);
    Press(kKeyEscape);
    EXPECT_EQ(menu->GetMainPageLevel(), 0);
    EXPECT_EQ(menu->GetFocus(), Top("PLAY_OFFLINE"));
}

// The online panel moves only once the top panel has opened: a play button chosen soon after finds
// it still on its way out, and the game-mode panel opens alone, the online panel at its end.
TEST_F(MainPageTest, APlayButtonChosenWhileTheOnlinePanelStillClosesOpensTheModesAlone)
{
    using Player = LatticeFramework::TimelinePlayer;
    GUIMainMenu::Page* online = nullptr;
    auto stillClosing = [&]
    {
        return online->GetState() == GUIMainMenu::PAGE_CLOSING && online->m_Player.m_Status != Player::STATUS_FINISHED;
    };
    auto topOpened = [&]
    {
        for (int i = 0; i < 100 && menu->GetTopPanel()->GetState() != GUIMainMenu::PAGE_IDLE; ++i)
            Frame();
    };
    MakeMenu();
    online = menu->GetOnlinePanel();
    menu->SetState(MMS_MENU);
    Frame();
    topOpened();
    // From the menu's start: the panel set closing as the menu was built.
    ASSERT_TRUE(stillClosing());
    Press(kKeyReturn);
    ASSERT_EQ(menu->GetMainPageLevel(), 1);
    EXPECT_EQ(online->m_Player.m_Status, Player::STATUS_FINISHED);
    // Back from the online panel to the top at once, then play again.
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    Frames(30);
    Press(kKeyReturn);
    ASSERT_EQ(menu->GetMainPageLevel(), 2);
    Frames(30);
    Press(kKeyLeft);
    Press(kKeyEscape);
    ASSERT_EQ(menu->GetMainPageLevel(), 0);
    topOpened();
    ASSERT_TRUE(stillClosing());
    Press(kKeyReturn);
    ASSERT_EQ(menu->GetMainPageLevel(), 1);
    EXPECT_EQ(online->m_Player.m_Status, Player::STATUS_FINISHED);
    EXPECT_EQ(menu->GetModePanel()->GetState(), GUIMainMenu::PAGE_OPENING);
}

TEST_F(MainPageTest, ReturningFromTheJoinPageFocusesJoin)
{
    MakeMenu();
    EnterState(MMS_MENU);
    Press(kKeyReturn);
    Frames(30);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    Press(kKeyReturn);
    Frames(30);
    Press(kKeyDown);
    EXPECT_EQ(menu->GetFocus(), Online("JOIN"));
    Press(kKeyReturn);
    EXPECT_EQ(menu->GetRequestedState(), MMS_JOIN_GAME);
    EnterState(MMS_JOIN_GAME);
    EnterState(MMS_MENU);
    EXPECT_EQ(menu->GetMainPageLevel(), 2);
    EXPECT_EQ(menu->GetFocus(), Online("JOIN"));
}

TEST_F(MainPageTest, ExitAsksAndYesQuitsWhileOptionsAndCreditsOpenTheirStates)
{
    MakeMenu();
    EnterState(MMS_MENU);
    const auto [ex, ey] = Centre(Top("EXIT"));
    Click(ex, ey); // the pointer's arrival gives the focus
    Frame();       // released over the focused button
    EXPECT_EQ(menu->GetPopupKind(), 2);
    Frames(40);
    Press(kKeyEscape);
    Frames(40);
    EXPECT_EQ(menu->GetPopupKind(), 0);
    const auto [cx, cy] = Centre(Top("CREDITS"));
    MoveMouse(cx, cy);
    Frame();
    EXPECT_EQ(menu->GetFocus(), Top("CREDITS"));
    Press(kKeyReturn);
    EXPECT_EQ(menu->GetRequestedState(), MMS_CREDITS);
}

// A tap (or a pointer moved and clicked at once) brings the move, the press and the release in
// one frame: the click is for the button under the pointer, not the one focused before.
TEST_F(MainPageTest, AClickArrivingWithThePointerInOneFramePressesTheButtonUnderIt)
{
    MakeMenu();
    EnterState(MMS_MENU);
    const struct
    {
        const char* button;
        int32_t popup;
        int32_t state;
    } cases[] = {{"EXIT", 2, MMS_MENU}, {"CREDITS", 0, MMS_CREDITS}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        EnterState(MMS_MENU);
        ASSERT_NE(menu->GetFocus(), Top(c.button));
        const auto [x, y] = Centre(Top(c.button));
        MoveMouse(x, y);
        Window(Platform::WindowEventType::MouseDown, 0, x, y);
        Window(Platform::WindowEventType::MouseUp, 0, x, y);
        Frame();
        EXPECT_EQ(menu->GetPopupKind(), c.popup);
        EXPECT_EQ(menu->GetRequestedState(), c.state);
        if (c.popup != 0)
        {
            Frames(40);
            Press(kKeyEscape);
            Frames(40);
            EXPECT_EQ(menu->GetPopupKind(), 0);
        }
        MoveMouse(0, 0);
        Frame();
    }
}

// The main page as a player meets it: its buttons carry their texts, and clicks reach the options
// and back, a mission of either local mode, and the quit.
class LabelledMainPageTest : public MainPageTest
{
protected:
    void CreateMorePlugins() override
    {
        MainPageTest::CreateMorePlugins();
        application = CreatePlugin<Application>(root);
    }
    // A click on the control's centre, released over it a frame later.
    void ClickOn(const GUIMainMenu::Control* control)
    {
        const auto [x, y] = Centre(control);
        Click(x, y);
        Frame();
    }
    static std::string Label(const GUIMainMenu::Control* control)
    {
        const auto* button = dynamic_cast<const LatticeFramework::FlashButton*>(control);
        return button != nullptr ? button->m_Text : std::string("(no button)");
    }
    Application* application = nullptr;
};

TEST_F(LabelledMainPageTest, ClicksReachTheOptionsAndBackAMissionOfEitherModeAndTheQuit)
{
    MakeMenu();
    EnterState(MMS_MENU);
    EXPECT_EQ(Label(Top("PLAY_ONLINE")), "PlayOnline");
    EXPECT_EQ(Label(Top("PLAY_OFFLINE")), "PlayOffline");
    // The page's text keys name it after the options page's title ("OPTIONS", also "Options").
    EXPECT_EQ(Label(Top("OPTIONS")), "OPTIONS");
    EXPECT_EQ(Label(Top("EXIT")), "Exit");
    EXPECT_EQ(Label(Top("CREDITS")), "Credits");

    ClickOn(Top("OPTIONS"));
    EXPECT_EQ(menu->GetRequestedState(), MMS_OPTIONS);
    EnterState(MMS_OPTIONS);
    Press(kKeyEscape);
    EnterState(MMS_MENU);
    EXPECT_EQ(menu->GetMainPageLevel(), 0);

    ClickOn(Top("EXIT"));
    ASSERT_EQ(menu->GetPopupKind(), 2);
    Frames(40);
    const GUIMainMenu::Page* question = menu->GetPopupPage(2);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(Label(question->FindChild("YES")), "YES");
    EXPECT_FALSE(application->IsQuitRequested());
    ClickOn(question->FindChild("YES"));
    EXPECT_TRUE(application->IsQuitRequested());
    Frames(40);
    EXPECT_EQ(menu->GetPopupKind(), 0);

    const struct
    {
        const char* button;
        const char* label;
        int32_t mode;
    } modes[] = {{"COOP", "Campaign", Game::GM_COOPERATIVE}, {"COMING_SOON", "Survival", Game::GM_SURVIVAL}};
    scripts->RunNow("gGame.SetMapList(StructFromTable({ 'demo', 'C', 'demo', 'SX' }))", nullptr);
    for (const auto& mode : modes)
    {
        SCOPED_TRACE(mode.button);
        game->SetState(Game::GS_MENU);
        EnterState(MMS_MENU);
        ClickOn(Top("PLAY_OFFLINE"));
        ASSERT_EQ(menu->GetMainPageLevel(), 1);
        Frames(30);
        EXPECT_EQ(Label(Mode(mode.button)), mode.label);
        ClickOn(Mode(mode.button));
        EXPECT_EQ(game->GetGameMode(), mode.mode);
        // A local game goes on to the set-up page, "Next" to the lobby, whose start begins the
        // mission.
        Frames(40);
        ASSERT_EQ(menu->GetCurrentState(), MMS_CREATE_GAME);
        ClickOn(menu->GetCreatePage()->FindChild("NEXT_BTN"));
        for (int i = 0; i < 200 && menu->GetCurrentState() != MMS_LOBBY; ++i)
            Frame();
        ASSERT_EQ(menu->GetCurrentState(), MMS_LOBBY);
        Frames(40);
        // The pad's Start begins it.
        Pad(true, 0, 0x0010);
        menu->Update();
        Pad(false, 0, 0);
        for (int i = 0; i < 200 && game->GetState() == Game::GS_MENU; ++i)
            Frame();
        EXPECT_EQ(game->GetState(), Game::GS_LOADING);
    }
}

TEST(CharacterCycleTest, StepsRoundThePlayableCharactersAndRandom)
{
    EXPECT_EQ(NextPlayerCharacter(104), 105);
    EXPECT_EQ(NextPlayerCharacter(105), 96);
    EXPECT_EQ(PreviousPlayerCharacter(96), 105);
    EXPECT_EQ(NextPlayerCharacter(50), 97);
}

TEST_F(MainPageTest, ALocalGameStepsTheCharacterChoice)
{
    MakeMenu();
    game->SetLocalCharacterChoice(104);
    menu->StepCharacter(true);
    EXPECT_EQ(game->GetLocalCharacterChoice(), 105);
    EXPECT_EQ(game->GetPlayerSlot(game->GetLocalPlayerSlot()).characterType, 105);
    menu->StepCharacter(true);
    EXPECT_EQ(game->GetLocalCharacterChoice(), 96);
    menu->StepCharacter(false);
    EXPECT_EQ(game->GetLocalCharacterChoice(), 105);
}

TEST(CreditsTextTest, HeadingsAreMarkedByLeadingDollarSigns)
{
    const auto lines = GUIMainMenu::ParseCredits("  $$Title\nA$B\n\n$\tCrew\nlast");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].heading);
    EXPECT_EQ(lines[0].text, "Title\n");
    EXPECT_FALSE(lines[1].heading);
    EXPECT_EQ(lines[1].text, "A$B\n");
    EXPECT_EQ(lines[2].text, "\n");
    EXPECT_TRUE(lines[3].heading);
    EXPECT_EQ(lines[3].text, "Crew\n");
    EXPECT_EQ(lines[4].text, "last");
}

TEST(CreditsTextTest, LongLinesAndLongFilesComeThroughWhole)
{
    // Each conversion takes at most 8191 units: a longer line goes through in pieces, also with
    // a two-byte letter across a piece's edge.
    std::string line(4095, 'a');
    line += "\xC3\xA9";
    line += std::string(10000 - 4096, 'b');
    const auto one = GUIMainMenu::ParseCredits(line);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].text.size(), 10000u);
    EXPECT_EQ(one[0].text[4095], '\xE9');
    std::string file;
    for (int i = 0; i < 20000; ++i)
        file += "line " + std::to_string(i) + "\n";
    const auto many = GUIMainMenu::ParseCredits(file);
    ASSERT_EQ(many.size(), 20000u);
    EXPECT_EQ(many.back().text, "line 19999\n");
}

TEST_F(MainPageTest, CreditsReadTheLanguagesFileAndAMissingOneLeavesThemEmpty)
{
    MakeMenu();
    EXPECT_TRUE(menu->GetCredits().empty());
    WriteFile("loc/Credits.en.txt", "$Team\nSomeone\n");
    menu->LoadCredits();
    ASSERT_EQ(menu->GetCredits().size(), 2u);
    EXPECT_TRUE(menu->GetCredits()[0].heading);
}

} // namespace
} // namespace Keystone::Test
