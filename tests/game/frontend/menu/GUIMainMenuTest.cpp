// The main menu's machine over the shipped screen file: requests and closing animations, the
// mission start, popups, the chat line's typing, focus navigation by keys, mouse and pad.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine/scene/Scene.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/game/frontend/menu/MenuTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

namespace Vec = LatticeFramework;

class GUIMainMenuTest : public MenuFixture
{
};

class GUIMainMenuWithoutFileTest : public MenuFixture
{
protected:
    GUIMainMenuWithoutFileTest() { withScreenFile = false; }
};

TEST_F(GUIMainMenuTest, ThePagesOpenFromTheShippedFile)
{
    MakeMenu();
    for (GUIMainMenu::Page* page : {menu->GetTopPanel(), menu->GetModePanel(), menu->GetOnlinePanel(),
                                    menu->GetOptionsPage(), menu->GetPopupPage(1), menu->GetPopupPage(2)})
    {
        ASSERT_NE(page, nullptr);
        EXPECT_GE(page->m_StateTimelines.size(), 3u);
    }
    EXPECT_NE(GUIMainMenu::FindControl(menu->GetTopPanel(), "PLAY_ONLINE"), nullptr);
    // The game-mode panel waits opened, the online panel closed.
    EXPECT_EQ(menu->GetModePanel()->GetState(), 0u);
    EXPECT_EQ(menu->GetOnlinePanel()->GetState(), 2u);
}

TEST_F(GUIMainMenuWithoutFileTest, WithoutItsFileEveryPageIsAbsentAndChangesHappenAtOnce)
{
    MakeMenu();
    EXPECT_EQ(menu->GetTopPanel(), nullptr);
    EXPECT_EQ(menu->GetPopupPage(2), nullptr);
    menu->SetState(MMS_MENU);
    Frame();
    EXPECT_EQ(menu->GetCurrentState(), MMS_MENU);
    menu->SetState(MMS_OPTIONS);
    Frame();
    EXPECT_EQ(menu->GetCurrentState(), MMS_OPTIONS);
    EXPECT_FALSE(menu->IsClosing());
    // A popup without its page cannot be answered: it goes as refused.
    int refused = 0;
    menu->ShowPopup("Exit_Ask", 3, nullptr, [&] { ++refused; });
    Frame();
    EXPECT_EQ(menu->GetPopupKind(), 0);
    EXPECT_EQ(refused, 1);
}

TEST_F(GUIMainMenuTest, OfTwoRequestsInOneFrameTheLastIsEnteredAfterTheClosingAnimation)
{
    MakeMenu();
    EnterState(MMS_MENU);
    menu->SetState(MMS_CREDITS);
    menu->SetState(MMS_OPTIONS);
    Frame();
    EXPECT_TRUE(menu->IsClosing());
    EXPECT_EQ(menu->GetCurrentState(), MMS_MENU);
    EXPECT_EQ(menu->GetOnlinePanel()->GetState(), 2u);
    int frames = 1;
    while (menu->GetCurrentState() == MMS_MENU && frames < 100)
    {
        Frame();
        ++frames;
    }
    EXPECT_GT(frames, 2);
    EXPECT_EQ(menu->GetCurrentState(), MMS_OPTIONS);
    EXPECT_EQ(menu->GetPreviousState(), MMS_MENU);
    EXPECT_EQ(menu->GetOptionsPage()->GetState(), 0u);
}

// A page's closing plays in its own time: the machine and the page's own handler do not both
// move it in one frame.
TEST_F(GUIMainMenuTest, EveryClosingPagePlaysItsClosingOncePerFrame)
{
    MakeMenu();
    struct ClosingCase
    {
        MainMenuState state;
        GUIMainMenu::Page* page;
    };
    for (const ClosingCase& c : {ClosingCase{MMS_CREATE_GAME, menu->GetCreatePage()},
                                 ClosingCase{MMS_OPTIONS, menu->GetOptionsPage()},
                                 ClosingCase{MMS_LOBBY, menu->GetLobbyPage()},
                                 ClosingCase{MMS_JOIN_GAME, menu->GetJoinPage()},
                                 ClosingCase{MMS_MISSION_END, menu->GetMissionEndPage()},
                                 ClosingCase{MMS_MENU, menu->GetOnlinePanel()}})
    {
        SCOPED_TRACE(static_cast<int>(c.state));
        ASSERT_NE(c.page, nullptr);
        EnterState(c.state);
        if (c.state == MMS_MENU)
        {
            // The online panel, the page this state closes, shown as the online choice shows it.
            c.page->SetState(0);
            Frames(60);
        }
        menu->SetState(MMS_CREDITS);
        Frame();
        ASSERT_TRUE(menu->IsClosing());
        ASSERT_NE(c.page->m_Player.m_Timeline, nullptr);
        const uint32_t lengthMs = c.page->m_Player.m_Timeline->m_Duration;
        ASSERT_GT(lengthMs, 64u);
        uint32_t elapsedMs = 16;
        for (int i = 0; i < 400 && menu->IsClosing(); ++i, elapsedMs += 16)
            Frame();
        EXPECT_EQ(menu->GetCurrentState(), MMS_CREDITS);
        EXPECT_GE(elapsedMs, lengthMs) << "a " << lengthMs << " ms closing ended in " << elapsedMs << " ms";
        EXPECT_LE(elapsedMs, lengthMs + 32);
    }
}

TEST_F(GUIMainMenuTest, AStartLeavesTheMissionEndCurrentAndALaterRequestOpensItsPage)
{
    MakeMenu();
    EnterState(MMS_MENU);
    game->SetSceneName("proving");
    LogCapture log;
    menu->SetState(MMS_START_GAME);
    // The game's loading state takes the menu out of the GUI: no frame of it runs after the start.
    for (int i = 0; i < 60 && menu->GetCurrentState() != MMS_MISSION_END; ++i)
        Frame();
    EXPECT_EQ(game->GetState(), Game::GS_LOADING);
    EXPECT_EQ(menu->GetCurrentState(), MMS_MISSION_END);
    EXPECT_EQ(menu->GetRequestedState(), MMS_START_GAME);
    EXPECT_TRUE(log.Contains("MMS_START_GAME"));
    EXPECT_TRUE(log.Contains("SetScene('proving')"));
    // Drawn again while still attached, the start does not start a second time.
    const uint32_t loads = game->GetSceneLoadCount();
    menu->Draw();
    EXPECT_EQ(game->GetSceneLoadCount(), loads);
    game->SetState(Game::GS_MENU);
    menu->SetState(MMS_MISSION_END);
    EXPECT_EQ(menu->GetFocus(), GUIMainMenu::FindControl(menu->GetMissionEndPage(), "MAIN_MENU"));
}

TEST_F(GUIMainMenuTest, AStartWaitsWhileTheBackdropSceneLoads)
{
    runLoads = false;
    MakeMenu();
    EnterState(MMS_MENU);
    // The backdrop the menu asked for is still loading.
    ASSERT_TRUE(scene->IsLoading());
    menu->SetState(MMS_START_GAME);
    Frames(30);
    EXPECT_EQ(game->GetState(), Game::GS_MENU);
    EXPECT_EQ(menu->GetCurrentState(), MMS_START_GAME);
    GameSceneFixture::Frame();
    GameSceneFixture::Frame();
    ASSERT_FALSE(scene->IsLoading());
    Frame();
    EXPECT_EQ(game->GetState(), Game::GS_LOADING);
    EXPECT_EQ(menu->GetCurrentState(), MMS_MISSION_END);
}

TEST_F(GUIMainMenuTest, PopupKindsLabelTheirButtonsAndAnswerThroughTheirCallbacks)
{
    MakeMenu();
    EnterState(MMS_MENU);
    struct Case
    {
        int kind;
        int page;
        const char* yesLabel;
        const char* noLabel;
        int key;
        int expectYes, expectNo;
    };
    for (const Case& c :
         {Case{0, 1, nullptr, "OK", kKeyReturn, 1, 0}, Case{1, 1, nullptr, "CANCEL", kKeyEscape, 1, 0},
          Case{2, 2, "OK", "CANCEL", kKeyReturn, 1, 0}, Case{3, 2, "YES", "NO", kKeyEscape, 0, 1}})
    {
        SCOPED_TRACE(c.kind);
        int yes = 0, no = 0;
        menu->ShowPopup(
            "Exit_Ask", c.kind, [&] { ++yes; }, [&] { ++no; });
        EXPECT_EQ(menu->GetPopupKind(), c.page);
        GUIMainMenu::Page* page = menu->GetPopupPage(c.page);
        EXPECT_EQ(dynamic_cast<Vec::FlashLabel*>(page->FindChild("TITLE_TXT"))->m_Text, "Exit_Ask");
        if (c.yesLabel != nullptr)
            EXPECT_EQ(dynamic_cast<Vec::FlashButton*>(page->FindChild("YES"))->m_Text, c.yesLabel);
        EXPECT_EQ(dynamic_cast<Vec::FlashButton*>(page->FindChild("NO"))->m_Text, c.noLabel);
        Frames(40);
        // The page under the popup is frozen: the key reaches only the popup.
        Press(c.key);
        EXPECT_EQ(yes, c.expectYes);
        EXPECT_EQ(no, c.expectNo);
        EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
        Frames(40);
        EXPECT_EQ(menu->GetPopupKind(), 0);
    }
}

TEST_F(GUIMainMenuTest, InTheGameOnlyThePopupIsHandled)
{
    MakeMenu();
    EnterState(MMS_MENU);
    game->SetState(Game::GS_GAME);
    menu->SetState(MMS_OPTIONS);
    int no = 0;
    menu->ShowPopup("Exit_Ask", 3, nullptr, [&] { ++no; });
    Frames(40);
    Press(kKeyEscape);
    EXPECT_EQ(no, 1);
    Frames(40);
    EXPECT_EQ(menu->GetPopupKind(), 0);
    EXPECT_EQ(menu->GetCurrentState(), MMS_MENU);
}

// A player who answers at once (Down, Return while the question still opens) loses no key: the
// keys wait, in order, until the popup has opened. The Return that pressed "EXIT" and showed the
// question is not one of them.
TEST_F(GUIMainMenuTest, KeysPressedWhileAPopupOpensAnswerItOnceItHasOpened)
{
    MakeMenu();
    EnterState(MMS_MENU);
    auto Opened = [](const GUIMainMenu::Page* page)
    { return page->m_Player.m_Status == LatticeFramework::TimelinePlayer::STATUS_FINISHED; };
    struct Case
    {
        std::vector<int> keys;
        int expectYes, expectNo;
    };
    const Case cases[] = {{{kKeyDown, kKeyReturn}, 0, 1},         {{kKeyReturn}, 1, 0},
                          {{kKeyDown, kKeyUp, kKeyReturn}, 1, 0}, {{kKeyEscape, kKeyReturn}, 0, 1},
                          {{kKeyRight, kKeyReturn}, 0, 1},        {{kKeyRight, kKeyLeft, kKeyReturn}, 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keys.size());
        int yes = 0, no = 0;
        menu->ShowPopup(
            "Exit_Ask", 3, [&] { ++yes; }, [&] { ++no; });
        GUIMainMenu::Page* page = menu->GetPopupPage(2);
        for (int key : c.keys)
            Press(key);
        ASSERT_EQ(page->GetState(), GUIMainMenu::PAGE_OPENING);
        EXPECT_EQ(yes + no, 0);
        for (int i = 0; i < 200 && !Opened(page); ++i)
            Frame();
        ASSERT_TRUE(Opened(page));
        EXPECT_EQ(yes, c.expectYes);
        EXPECT_EQ(no, c.expectNo);
        Frames(40);
        EXPECT_EQ(menu->GetPopupKind(), 0);
    }

    // "EXIT" pressed by Return: the question opens and waits for its own answer.
    GUIMainMenu::Control* exit = menu->GetTopPanel()->FindChild("EXIT");
    ASSERT_NE(exit, nullptr);
    menu->SetFocus(exit);
    Press(kKeyReturn);
    ASSERT_EQ(menu->GetPopupKind(), 2);
    Frames(40);
    EXPECT_EQ(menu->GetPopupKind(), 2);
    EXPECT_TRUE(Opened(menu->GetPopupPage(2)));
    Press(kKeyEscape);
    Frames(40);
    EXPECT_EQ(menu->GetPopupKind(), 0);
}

// Yes and No stand side by side: once the question has opened, Right steps to No and Left back
// to Yes, as Down and Up do.
TEST_F(GUIMainMenuTest, LeftAndRightStepBetweenYesAndNoOfAnOpenedQuestion)
{
    MakeMenu();
    EnterState(MMS_MENU);
    const struct
    {
        std::vector<int> keys;
        int expectYes, expectNo;
    } cases[] = {{{kKeyRight, kKeyReturn}, 0, 1},
                 {{kKeyRight, kKeyLeft, kKeyReturn}, 1, 0},
                 {{kKeyLeft, kKeyReturn}, 1, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.keys.size());
        int yes = 0, no = 0;
        menu->ShowPopup(
            "Exit_Ask", 3, [&] { ++yes; }, [&] { ++no; });
        Frames(40);
        for (int key : c.keys)
            Press(key);
        EXPECT_EQ(yes, c.expectYes);
        EXPECT_EQ(no, c.expectNo);
        Frames(40);
        EXPECT_EQ(menu->GetPopupKind(), 0);
    }
}

TEST_F(GUIMainMenuTest, TheChatLineTakesMappedCharactersUpToItsLimit)
{
    MakeMenu();
    auto type = [&](uint32_t code) { menu->OnInput(GUIBase::GUI_CHAR, code, 0); };
    type(8); // backspace on an empty line
    EXPECT_EQ(menu->GetChatInput(), "");
    type(0x0105); // a Polish letter the fonts keep at a code of their own
    EXPECT_EQ(menu->GetChatInput(), std::string(1, '\x10'));
    type(0x4E2D); // not in the character map
    type(10);
    type(13);
    EXPECT_EQ(menu->GetChatInput().size(), 1u);
    while (menu->GetChatInput().size() < 61)
        type('a');
    type(9); // four spaces would pass the limit
    EXPECT_EQ(menu->GetChatInput().size(), 61u);
    type('?');
    type(9);
    EXPECT_EQ(menu->GetChatInput().size(), 62u);
    type('b');
    type('c');
    type('d');
    EXPECT_EQ(menu->GetChatInput().size(), 64u);
    EXPECT_EQ(menu->GetChatInput().back(), 'c');
    type(8);
    EXPECT_EQ(menu->GetChatInput().size(), 63u);
    EXPECT_EQ(menu->OnInput(GUIBase::GUI_KEY_DOWN, kKeyReturn, 0), GUIBase::GUI_RESULT_HANDLED);
    EXPECT_EQ(menu->GetChatInput(), "");
    menu->AppendChatLine("");
    menu->AppendChatLine("one");
    menu->AppendChatLine("two\n");
    EXPECT_EQ(menu->GetChatLog(), "one\ntwo\n");
}

TEST_F(GUIMainMenuTest, KeysSkipNothingButDisabledButtonsAndARestingMouseTakesTheFocusBack)
{
    MakeMenu();
    EnterState(MMS_MENU);
    GUIMainMenu::Page* top = menu->GetTopPanel();
    GUIMainMenu::Control* online = top->FindChild("PLAY_ONLINE");
    GUIMainMenu::Control* offline = top->FindChild("PLAY_OFFLINE");
    GUIMainMenu::Control* options = top->FindChild("OPTIONS");
    // Without the online service "PLAY_ONLINE" is disabled and the focus starts below it.
    EXPECT_EQ(ButtonState(online), GUIMainMenu::BUTTON_DISABLED);
    EXPECT_EQ(menu->GetFocus(), offline);
    Press(kKeyUp);
    EXPECT_EQ(menu->GetFocus(), offline);
    const int hovers = menu->GetHoverSoundCount();
    Press(kKeyDown);
    EXPECT_EQ(menu->GetFocus(), options);
    EXPECT_EQ(ButtonState(offline), GUIMainMenu::BUTTON_NORMAL);
    EXPECT_EQ(ButtonState(options), GUIMainMenu::BUTTON_HIGHLIGHTED);
    EXPECT_EQ(menu->GetHoverSoundCount(), hovers + 1);
    // The mouse resting on "PLAY_OFFLINE" takes the focus back in the frame a key moves it.
    const auto [x, y] = Centre(offline);
    MoveMouse(x, y);
    Frame();
    EXPECT_EQ(menu->GetFocus(), offline);
    Press(kKeyDown);
    EXPECT_EQ(menu->GetFocus(), offline);
    EXPECT_EQ(menu->GetHoverSoundCount(), hovers + 4);
}

TEST_F(GUIMainMenuTest, APadCountsOnlyWhenConnected)
{
    MakeMenu();
    EnterState(MMS_MENU);
    GUIMainMenu::Control* offline = menu->GetTopPanel()->FindChild("PLAY_OFFLINE");
    ASSERT_EQ(menu->GetFocus(), offline);
    constexpr uint16_t kDown = 0x0002;
    Pad(false, 0, kDown);
    menu->Update();
    EXPECT_EQ(menu->GetFocus(), offline);
    Pad(true, 0, kDown);
    menu->Update();
    EXPECT_EQ(menu->GetFocus(), menu->GetTopPanel()->FindChild("OPTIONS"));
    // Held: no new press.
    Pad(true, kDown, kDown);
    menu->Update();
    EXPECT_EQ(menu->GetFocus(), menu->GetTopPanel()->FindChild("OPTIONS"));
    // A released A chooses it.
    Pad(true, 0x1000, 0);
    menu->Update();
    EXPECT_EQ(menu->GetRequestedState(), MMS_OPTIONS);
    Pad(false, 0, 0);
}

} // namespace
} // namespace Keystone::Test
