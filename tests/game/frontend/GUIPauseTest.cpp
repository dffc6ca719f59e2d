// The pause menu over the demo's screen file, with a main menu of the test's own standing in for
// the front end's (focus, input tests, popups): opening and closing, Escape only once opened,
// the volumes by held keys, drags and clicks near the sliders, the controls page, and the exit
// question that leaves the mission at the game's next update; and the game's own pause menu
// asking through the game's own main menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/frontend/GUIPause.h"
#include "game/frontend/ScreenFileHold.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "tests/game/frontend/HUDScreenFixture.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"

namespace Keystone::Test
{
namespace
{

namespace Vec = LatticeFramework;

// The main menu as the pause menu uses it, driven by the test.
class TestMenuHost : public IPauseMenuHost
{
public:
    void Update() override { ++updates; }
    void Draw() override { ++draws; }
    int32_t GetPopupKind() const override { return popupKind; }
    void ShowPopup(const char* messageKey, int32_t kind, Callback yes, Callback no) override
    {
        popups.emplace_back(messageKey);
        popupKinds.push_back(kind);
        popupKind = kind <= 1 ? 1 : 2;
        onYes = std::move(yes);
        onNo = std::move(no);
    }
    void SetFocus(Control* control) override { focus = control; }
    Control* GetFocus() const override { return focus; }
    void NavigateFocusList(const std::vector<Control*>& list) override
    {
        ++navigations;
        if (!list.empty() && std::find(list.begin(), list.end(), focus) == list.end())
            focus = list.front();
    }
    bool MenuAccept() const override { return accept; }
    bool MenuBack() const override { return back; }
    bool MenuLeft(bool) const override { return left; }
    bool MenuRight(bool) const override { return right; }
    Vec::TransformFL2 GetPageTransform() const override { return transform; }

    Vec::TransformFL2 transform;
    Control* focus = nullptr;
    int32_t popupKind = 0;
    std::vector<std::string> popups;
    std::vector<int32_t> popupKinds;
    Callback onYes, onNo;
    bool accept = false, back = false, left = false, right = false;
    int updates = 0, draws = 0, navigations = 0;
};

class PauseTest : public HUDScreenFixture
{
protected:
    void SetUp() override
    {
        HUDScreenFixture::SetUp();
        sounds->SetVolumeCB(SValue::FromFloat(0.5f), GUIPause::kSoundVolume);
        sounds->SetVolumeCB(SValue::FromFloat(0.25f), GUIPause::kMusicVolume);
        // The pages' 1920 x 1080 canvas fitted to the screen, as the menu places them (each page
        // is drawn at 1280 x 720 and scaled by 1.5 onto the canvas by its states).
        host.transform.scaleX = host.transform.scaleY =
            std::min(screenWidth / GUIMainMenu::kCanvasWidth, screenHeight / GUIMainMenu::kCanvasHeight);
        pause = new GUIPause("GUIPause", &host);
        pause->LoadPages();
        ASSERT_NE(pause->GetPausePage(), nullptr);
        ASSERT_NE(pause->GetControlsPage(), nullptr);
        game->SetState(Game::GS_GAME);
    }
    void TearDown() override
    {
        if (GUIBase::IsLive(pause) && pause->GetParent() == nullptr)
            delete pause;
        HUDScreenFixture::TearDown();
    }

    // What the game GUI does on pausing: the game stops, the menu is attached and opened.
    void OpenPause()
    {
        game->SetPausedValue(true);
        Root().AddChild(pause);
        pause->Open();
    }
    void OpenAndWait()
    {
        OpenPause();
        for (int i = 0; i < 200 && !PageOpen(); ++i)
            Frame();
        ASSERT_TRUE(PageOpen());
    }
    bool PageOpen() const
    {
        return pause->GetPausePage()->GetState() == GUIPause::kPageOpening &&
               pause->GetPausePage()->m_Player.m_Status == GUIPause::kPlayFinished;
    }
    Vec::DisplayObjectFL2* Child(const char* name) const { return pause->GetPausePage()->FindChild(name); }
    Vec::FlashSlider* Slider(const char* name) const { return dynamic_cast<Vec::FlashSlider*>(Child(name)); }
    float Volume(int32_t entry) const { return sounds->GetVolume(entry); }

    TestMenuHost host;
    GUIPause* pause = nullptr;
};

TEST_F(PauseTest, OpeningSetsTheSlidersTheFocusAndTheTitles)
{
    EXPECT_EQ(pause->m_UserValue, 0);
    OpenPause();
    EXPECT_EQ(pause->m_UserValue, 1);
    EXPECT_EQ(host.focus, Child("CONTINUE"));
    EXPECT_FLOAT_EQ(Slider("SFX_VOLUME_SLIDER")->m_Value, 0.5f);
    EXPECT_FLOAT_EQ(Slider("MUSIC_VOLUME_SLIDER")->m_Value, 0.25f);
    EXPECT_EQ(dynamic_cast<Vec::FlashLabel*>(Child("TITLE_TXT"))->m_Text, "PAUSE");
    EXPECT_EQ(dynamic_cast<Vec::FlashButton*>(Child("EXIT"))->m_Text, "Exit game");
    EXPECT_TRUE(dynamic_cast<Vec::FlashButton*>(Child("EXIT"))->m_Localise);
    const std::vector<Vec::DisplayObjectFL2*> focusList = {Child("CONTINUE"), Child("CONTROLS"), Child("SFX_SLIDER_BTN"),
                                                           Child("MUSIC_SLIDER_BTN"), Child("EXIT")};
    EXPECT_EQ(pause->GetFocusList(), focusList);
    Frame();
    // The volume rows show their keys; the menu's update and draw run with the pause menu's.
    EXPECT_EQ(dynamic_cast<Vec::FlashButton*>(Child("SFX_SLIDER_BTN"))->m_Text, "SFX_SLIDER_BTN");
    EXPECT_EQ(host.updates, 1);
    EXPECT_EQ(host.draws, 1);
}

TEST_F(PauseTest, EscapeDuringTheOpeningIsIgnoredThenClosesAndTheMenuLeaves)
{
    OpenPause();
    Frame();
    TapKey(27);
    EXPECT_EQ(pause->GetPausePage()->GetState(), GUIPause::kPageOpening);
    EXPECT_TRUE(game->IsPaused());
    for (int i = 0; i < 200 && !PageOpen(); ++i)
        Frame();
    TapKey(27);
    EXPECT_EQ(pause->GetPausePage()->GetState(), GUIPause::kPageClosing);
    EXPECT_FALSE(game->IsPaused());
    EXPECT_FLOAT_EQ(application->GetTimeFactor(), 1.0f);
    EXPECT_EQ(pause->m_UserValue, 1); // until the closing has played
    for (int i = 0; i < 200 && pause->GetParent() != nullptr; ++i)
        Frame();
    EXPECT_EQ(pause->GetParent(), nullptr);
    EXPECT_EQ(pause->m_UserValue, 0);
}

// Keys of a player who pauses and chooses at once: the focus moves while the page opens, and a
// Return pressed meanwhile is answered once, as soon as it has opened.
TEST_F(PauseTest, ReturnDuringTheOpeningIsAnsweredOnceThePageHasOpened)
{
    OpenPause();
    Frame();
    host.focus = Child("EXIT");
    TapKey(13);
    ASSERT_FALSE(PageOpen());
    EXPECT_TRUE(host.popups.empty());
    for (int i = 0; i < 200 && host.popups.empty(); ++i)
        Frame();
    EXPECT_TRUE(PageOpen());
    ASSERT_EQ(host.popups, std::vector<std::string>{"Exit_Ask"});
    // Once: the popup answered, the page takes no second question from the same key.
    host.popupKind = 0;
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(host.popups.size(), 1u);
    // A pause opened afresh forgets a Return left from the last one.
    pause->Close();
    for (int i = 0; i < 200 && pause->GetParent() != nullptr; ++i)
        Frame();
    OpenPause();
    Frame();
    host.focus = Child("CONTROLS");
    TapKey(13);
    pause->Close();
    pause->Open();
    for (int i = 0; i < 200 && !PageOpen(); ++i)
        Frame();
    Frame();
    EXPECT_FALSE(pause->IsControlsShown());
}

// The hover focuses the buttons while the page slides in: a click let go on the focused button
// then is answered once the page has opened, like Return; one let go off it is not.
TEST_F(PauseTest, AClickOnTheFocusedButtonDuringTheOpeningIsAnsweredOnceThePageHasOpened)
{
    for (const bool onTheButton : {true, false})
    {
        SCOPED_TRACE(onTheButton ? "on the button" : "off the button");
        host.popups.clear();
        host.popupKind = 0;
        OpenPause();
        Frame();
        Frame();
        ASSERT_FALSE(PageOpen());
        host.focus = Child("EXIT");
        const auto* exit = dynamic_cast<const Vec::FlashItem*>(Child("EXIT"));
        ASSERT_NE(exit, nullptr);
        const Vec::RectFL2 r = exit->m_WorldRect;
        if (onTheButton)
            MoveTo(static_cast<int>(r.x + r.width * 0.5f), static_cast<int>(r.y + r.height * 0.5f));
        else
            MoveTo(1, 1);
        MouseButton(true);
        Frame();
        MouseButton(false);
        Frame();
        ASSERT_FALSE(PageOpen());
        EXPECT_TRUE(host.popups.empty());
        for (int i = 0; i < 200 && !PageOpen(); ++i)
            Frame();
        for (int i = 0; i < 5; ++i)
            Frame();
        EXPECT_EQ(host.popups, onTheButton ? std::vector<std::string>{"Exit_Ask"} : std::vector<std::string>{});
        pause->Close();
        for (int i = 0; i < 200 && pause->GetParent() != nullptr; ++i)
            Frame();
        MoveTo(0, 0);
    }
}

TEST_F(PauseTest, RightHeldOnTheSoundRowRaisesTheSoundVolumeAHundredthAFrameUpToOne)
{
    OpenAndWait();
    host.focus = Child("SFX_SLIDER_BTN");
    host.right = true;
    for (int i = 0; i < 30; ++i)
        Frame();
    EXPECT_NEAR(Volume(GUIPause::kSoundVolume), 0.8f, 1e-4f);
    EXPECT_NEAR(Slider("SFX_VOLUME_SLIDER")->m_Value, 0.8f, 1e-4f);
    for (int i = 0; i < 40; ++i)
        Frame();
    EXPECT_FLOAT_EQ(Volume(GUIPause::kSoundVolume), 1.0f);
    EXPECT_FLOAT_EQ(Volume(GUIPause::kMusicVolume), 0.25f);
    // Left on the music row lowers only the music, to 0.
    host.right = false;
    host.left = true;
    host.focus = Child("MUSIC_SLIDER_BTN");
    for (int i = 0; i < 30; ++i)
        Frame();
    EXPECT_FLOAT_EQ(Volume(GUIPause::kMusicVolume), 0.0f);
    EXPECT_FLOAT_EQ(Volume(GUIPause::kSoundVolume), 1.0f);
}

TEST_F(PauseTest, ADragGoesOnOffTheSliderUntilTheButtonIsReleased)
{
    OpenAndWait();
    const Vec::RectFL2 r = Slider("SFX_VOLUME_SLIDER")->m_WorldRect;
    ASSERT_GT(r.width, 0.0f);
    const int y = static_cast<int>(r.y + r.height * 0.5f);
    MoveTo(static_cast<int>(r.x + r.width * 0.5f), y);
    MouseButton(true);
    Frame();
    EXPECT_EQ(pause->GetDraggedSlider(), Slider("SFX_VOLUME_SLIDER"));
    EXPECT_NEAR(Volume(GUIPause::kSoundVolume), 0.51f, 0.01f);
    // Far below and left of the track: still dragging, down to 0; then right past its end.
    MoveTo(static_cast<int>(r.x) - 50, y + 200);
    Frame();
    EXPECT_FLOAT_EQ(Volume(GUIPause::kSoundVolume), 0.0f);
    MoveTo(static_cast<int>(r.x + r.width * 0.25f), y + 200);
    Frame();
    EXPECT_NEAR(Volume(GUIPause::kSoundVolume), 0.26f, 0.01f);
    MouseButton(false);
    Frame();
    EXPECT_EQ(pause->GetDraggedSlider(), nullptr);
    MoveTo(static_cast<int>(r.x + r.width * 0.9f), y);
    Frame();
    EXPECT_NEAR(Volume(GUIPause::kSoundVolume), 0.26f, 0.01f);
    EXPECT_FLOAT_EQ(Volume(GUIPause::kMusicVolume), 0.25f);
}

TEST_F(PauseTest, AClickNineAboveTheSliderGrabsItElevenDoesNot)
{
    OpenAndWait();
    const Vec::RectFL2 r = Slider("MUSIC_VOLUME_SLIDER")->m_WorldRect;
    const struct
    {
        float above;
        bool grabs;
    } cases[] = {{11.0f, false}, {9.0f, true}};
    for (const auto& c : cases)
    {
        MoveTo(static_cast<int>(r.x + r.width * 0.75f), static_cast<int>(r.y - c.above));
        MouseButton(true);
        Frame();
        EXPECT_EQ(pause->GetDraggedSlider() != nullptr, c.grabs) << c.above;
        MouseButton(false);
        Frame();
    }
    EXPECT_NEAR(Volume(GUIPause::kMusicVolume), 0.76f, 0.01f);
}

TEST_F(PauseTest, ControlsShowsItsPageAndBackClosesIt)
{
    OpenAndWait();
    host.focus = Child("CONTROLS");
    host.accept = true;
    Frame();
    host.accept = false;
    EXPECT_TRUE(pause->IsControlsShown());
    EXPECT_EQ(pause->GetControlsPage()->GetState(), GUIPause::kPageOpening);
    auto* shoot = dynamic_cast<Vec::FlashLabel*>(pause->GetControlsPage()->FindChild("SHOOT_TXT"));
    ASSERT_NE(shoot, nullptr);
    EXPECT_EQ(shoot->m_Text, "SHOOT_TXT");
    EXPECT_TRUE(shoot->m_Localise);
    // While it shows, the pause page takes nothing: held Right moves no volume.
    host.focus = Child("SFX_SLIDER_BTN");
    host.right = true;
    const int navigations = host.navigations;
    Frame();
    host.right = false;
    EXPECT_FLOAT_EQ(Volume(GUIPause::kSoundVolume), 0.5f);
    EXPECT_EQ(host.navigations, navigations);
    host.back = true;
    Frame();
    host.back = false;
    EXPECT_EQ(pause->GetControlsPage()->GetState(), GUIPause::kPageClosing);
    for (int i = 0; i < 200 && pause->IsControlsShown(); ++i)
        Frame();
    EXPECT_FALSE(pause->IsControlsShown());
    EXPECT_EQ(pause->GetPausePage()->GetState(), GUIPause::kPageOpening); // the menu stays open
}

TEST_F(PauseTest, YesToTheExitQuestionOfflineRestoresTheTimeAndQuitsAtTheNextUpdate)
{
    application->SetTimeFactor(1.0f);
    OpenAndWait();
    EXPECT_FLOAT_EQ(application->GetTimeFactor(), 0.0f);
    host.focus = Child("EXIT");
    host.accept = true;
    Frame();
    host.accept = false;
    ASSERT_EQ(host.popups, std::vector<std::string>{"Exit_Ask"});
    EXPECT_EQ(host.popupKinds.front(), GUIPause::kPopupYesNo);
    EXPECT_FALSE(host.onNo);
    // While the question shows the page takes no input.
    host.focus = Child("SFX_SLIDER_BTN");
    host.right = true;
    Frame();
    host.right = false;
    EXPECT_FLOAT_EQ(Volume(GUIPause::kSoundVolume), 0.5f);
    // "Yes", answered inside the menu's update during the GUI draw.
    host.popupKind = 0;
    host.onYes();
    EXPECT_EQ(pause->GetPausePage()->GetState(), GUIPause::kPageClosing);
    EXPECT_FALSE(game->IsPaused());
    EXPECT_FLOAT_EQ(application->GetTimeFactor(), 1.0f);
    EXPECT_EQ(game->GetState(), Game::GS_GAME); // not inside the draw
    EXPECT_TRUE(game->IsQuitToMainMenuRequested());
    // The game's next update leaves the mission.
    game->Update();
    EXPECT_EQ(game->GetState(), Game::GS_MENU);
    EXPECT_FALSE(game->IsQuitToMainMenuRequested());
}

TEST_F(PauseTest, YesToTheExitQuestionOnlineLeavesTheTimeFactorAlone)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    application->SetTimeFactor(0.5f);
    OpenAndWait();
    host.focus = Child("EXIT");
    host.accept = true;
    Frame();
    host.accept = false;
    ASSERT_TRUE(host.onYes);
    host.onYes();
    EXPECT_FLOAT_EQ(application->GetTimeFactor(), 0.5f);
    EXPECT_TRUE(game->IsQuitToMainMenuRequested());
    EXPECT_EQ(pause->GetPausePage()->GetState(), GUIPause::kPageClosing);
}

// The game's own pause menu, hung where the game hangs it, asks its question through the game's
// one main menu: the focus moves on the menu's keys, and the menu's popup opens, is answered and
// closes while the paused game's clock stands still.
TEST_F(PauseTest, TheGamesPauseMenuAsksThroughTheGamesMainMenu)
{
    GameGUI* gameGUI = game->GetGUI();
    ASSERT_NE(gameGUI, nullptr);
    GUIMainMenu* menu = gameGUI->GetMainMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GUIMainMenu::GetInstance(), menu);
    GUIPause* own = gameGUI->GetPause();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own->GetPausePage(), nullptr);
    Root().AddChild(gameGUI->GetRoot());
    application->SetTimeFactor(1.0f);
    gameGUI->SetPaused(true);
    EXPECT_FLOAT_EQ(application->GetTimeFactor(), 0.0f);
    auto* page = own->GetPausePage();
    for (int i = 0; i < 200 && page->m_Player.m_Status != GUIPause::kPlayFinished; ++i)
        Frame();
    ASSERT_EQ(page->m_Player.m_Status, GUIPause::kPlayFinished);
    EXPECT_EQ(menu->GetFocus(), page->FindChild("CONTINUE"));
    for (int i = 0; i < 4; ++i)
    {
        TapKey(40); // Down
        Frame();
    }
    EXPECT_EQ(menu->GetFocus(), page->FindChild("EXIT"));
    TapKey(13);
    Frame();
    ASSERT_EQ(menu->GetPopupKind(), 2);
    GUIMainMenu::Page* question = menu->GetPopupPage(2);
    ASSERT_NE(question, nullptr);
    for (int i = 0; i < 200 && question->m_Player.m_Status != GUIPause::kPlayFinished; ++i)
        Frame();
    ASSERT_EQ(question->m_Player.m_Status, GUIPause::kPlayFinished) << "the question never opened";
    EXPECT_EQ(game->GetState(), Game::GS_GAME);
    // The question's "YES" takes the focus; Return answers it.
    Frame();
    EXPECT_EQ(menu->GetFocus(), question->FindChild("YES"));
    TapKey(13);
    Frame();
    EXPECT_TRUE(game->IsQuitToMainMenuRequested());
    EXPECT_FALSE(game->IsPaused());
    EXPECT_FLOAT_EQ(application->GetTimeFactor(), 1.0f);
    for (int i = 0; i < 200 && (menu->GetPopupKind() != 0 || own->GetParent() != nullptr); ++i)
        Frame();
    EXPECT_EQ(menu->GetPopupKind(), 0);
    EXPECT_EQ(own->GetParent(), nullptr);
    Root().RemoveChild(gameGUI->GetRoot());
}

// A mission left through the exit question quits at the game's next update, while the pause
// page still plays its closing; a network mission may end under an open pause menu. Either way
// the next mission's pause opens the menu again and, offline, stops that mission's world.
TEST_F(PauseTest, TheNextMissionPausesAgainHoweverTheLastLeftItsPauseMenu)
{
    GameGUI* gameGUI = game->GetGUI();
    ASSERT_NE(gameGUI, nullptr);
    GUIPause* own = gameGUI->GetPause();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own->GetPausePage(), nullptr);
    Root().AddChild(gameGUI->GetRoot());
    auto expectPausedAfresh = [&](const char* after)
    {
        SCOPED_TRACE(after);
        game->SetState(Game::GS_GAME);
        application->SetTimeFactor(1.0f);
        game->SetPausedValue(true);
        EXPECT_TRUE(gameGUI->IsPauseOpen());
        EXPECT_EQ(own->GetParent(), static_cast<GUIBase*>(gameGUI->GetRoot()));
        EXPECT_EQ(own->GetPausePage()->GetState(), GUIPause::kPageOpening);
        EXPECT_TRUE(game->IsPaused());
        EXPECT_FLOAT_EQ(application->GetTimeFactor(), 0.0f);
    };

    // Offline, "Yes": the page is closing when the game's update leaves the mission.
    expectPausedAfresh("the first mission");
    for (int i = 0; i < 200 && own->GetPausePage()->m_Player.m_Status != GUIPause::kPlayFinished; ++i)
        Frame();
    own->ExitAskCallback();
    ASSERT_EQ(own->GetPausePage()->GetState(), GUIPause::kPageClosing);
    game->Update();
    ASSERT_EQ(game->GetState(), Game::GS_MENU);
    EXPECT_FALSE(gameGUI->IsPauseOpen());
    EXPECT_EQ(own->GetParent(), nullptr);
    expectPausedAfresh("a mission left by the exit question");

    // A network mission ending under the open menu (the world ran on behind it).
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    game->ChangeState(Game::GS_MENU);
    EXPECT_FALSE(gameGUI->IsPauseOpen());
    EXPECT_EQ(own->GetParent(), nullptr);
    game->Set("GameType", SValue::FromInt(0));
    expectPausedAfresh("a mission that ended under the menu");
    game->SetPausedValue(false);
    Root().RemoveChild(gameGUI->GetRoot());
}

// A slow machine (5 frames a second) still opens the pause page in about its own time: one long
// frame moves the page by more than a sixtieth of a second.
TEST_F(PauseTest, AtFiveFramesASecondThePausePageOpensWithinTwiceItsLength)
{
    OpenPause();
    ASSERT_NE(pause->GetPausePage()->m_Player.m_Timeline, nullptr);
    const int64_t lengthMs = pause->GetPausePage()->m_Player.m_Timeline->m_Duration;
    ASSERT_GT(lengthMs, 0);
    constexpr int64_t kSlowFrameUs = 200000;
    int64_t elapsedMs = 0;
    for (; elapsedMs <= 4 * lengthMs && !PageOpen(); elapsedMs += kSlowFrameUs / 1000)
        Frame(kSlowFrameUs);
    EXPECT_TRUE(PageOpen());
    EXPECT_LE(elapsedMs, 2 * lengthMs) << "the page took " << elapsedMs << " ms for a " << lengthMs << " ms opening";
    // A hitch of seconds (a level load) still does not skip the opening in one frame.
    pause->Close();
    for (int i = 0; i < 200 && pause->GetParent() != nullptr; ++i)
        Frame();
    OpenPause();
    Frame(3000000);
    EXPECT_FALSE(PageOpen());
}

// The pause key, the exit question and its three answers (yes, no, Escape), offline and online,
// through the game's own GUI and update: the menu closes, the game is left unpaused (a network
// game was never paused: its world runs on for the others), and unless the answer left the
// mission, the next Escape opens the menu again.
enum class ExitAnswer
{
    Yes,
    No,
    Escape,
};
struct ExitQuestionCase
{
    bool network;
    ExitAnswer answer;
};
class PauseKeyTest : public PauseTest, public ::testing::WithParamInterface<ExitQuestionCase>
{
protected:
    // A frame of the game as the engine runs it: input, the GUI's draw (where the pause menu and its
    // popups answer keys), then the game's update (where the pause key is read).
    void GameFrame()
    {
        Frame();
        game->Update();
    }
    void PressInGame(int key)
    {
        Key(key, true);
        GameFrame();
        Key(key, false);
    }
};

TEST_P(PauseKeyTest, TheExitQuestionsAnswerLeavesTheGameUnpausedAndEscapeOpensTheMenuAgain)
{
    const ExitQuestionCase c = GetParam();
    GameGUI* gameGUI = game->GetGUI();
    ASSERT_NE(gameGUI, nullptr);
    GUIMainMenu* menu = gameGUI->GetMainMenu();
    GUIPause* own = gameGUI->GetPause();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own->GetPausePage(), nullptr);
    Root().AddChild(gameGUI->GetRoot());
    struct Unhang
    {
        GUIScreen& root;
        GUIBase* screen;
        ~Unhang() { root.RemoveChild(screen); }
    } unhang{Root(), gameGUI->GetRoot()};
    game->Set("GameType", SValue::FromInt(c.network ? Game::kGameTypeNetwork : 0));
    game->SetState(Game::GS_NONE);
    game->ChangeState(Game::GS_GAME); // play starts
    ASSERT_FALSE(game->IsPaused());
    application->SetTimeFactor(1.0f);
    auto* page = own->GetPausePage();
    auto openByKey = [&]
    {
        PressInGame(27);
        ASSERT_TRUE(gameGUI->IsPauseOpen());
        EXPECT_EQ(game->IsPaused(), !c.network);
        EXPECT_FLOAT_EQ(application->GetTimeFactor(), c.network ? 1.0f : 0.0f);
        for (int i = 0; i < 200 && page->m_Player.m_Status != GUIPause::kPlayFinished; ++i)
            GameFrame();
        ASSERT_EQ(page->m_Player.m_Status, GUIPause::kPlayFinished);
    };
    openByKey();
    menu->SetFocus(page->FindChild("EXIT"));
    PressInGame(13);
    ASSERT_EQ(menu->GetPopupKind(), 2);
    GUIMainMenu::Page* question = menu->GetPopupPage(2);
    ASSERT_NE(question, nullptr);
    for (int i = 0; i < 200 && question->m_Player.m_Status != GUIPause::kPlayFinished; ++i)
        GameFrame();
    GameFrame();
    ASSERT_EQ(menu->GetFocus(), question->FindChild("YES"));
    switch (c.answer)
    {
        case ExitAnswer::Yes:
            PressInGame(13);
            break;
        case ExitAnswer::No:
            PressInGame(40);
            ASSERT_EQ(menu->GetFocus(), question->FindChild("NO"));
            PressInGame(13);
            break;
        case ExitAnswer::Escape:
            PressInGame(27);
            break;
    }
    EXPECT_EQ(game->GetState(), c.answer == ExitAnswer::Yes ? Game::GS_MENU : Game::GS_GAME);
    for (int i = 0; i < 200 && (menu->GetPopupKind() != 0 || own->GetParent() != nullptr); ++i)
        GameFrame();
    EXPECT_EQ(menu->GetPopupKind(), 0);
    EXPECT_EQ(own->GetParent(), nullptr);
    EXPECT_FALSE(gameGUI->IsPauseOpen());
    EXPECT_FLOAT_EQ(application->GetTimeFactor(), 1.0f);
    if (c.answer != ExitAnswer::Yes)
    {
        EXPECT_FALSE(game->IsPaused()) << "the player would stand frozen";
        openByKey();
        EXPECT_FALSE(HasFatalFailure());
        PressInGame(27); // and closes again
        for (int i = 0; i < 200 && own->GetParent() != nullptr; ++i)
            GameFrame();
        EXPECT_FALSE(gameGUI->IsPauseOpen());
        EXPECT_FALSE(game->IsPaused());
    }
}

INSTANTIATE_TEST_SUITE_P(
    LocalAndNetwork, PauseKeyTest,
    ::testing::Values(ExitQuestionCase{false, ExitAnswer::Yes}, ExitQuestionCase{false, ExitAnswer::No},
                      ExitQuestionCase{false, ExitAnswer::Escape}, ExitQuestionCase{true, ExitAnswer::Yes},
                      ExitQuestionCase{true, ExitAnswer::No}, ExitQuestionCase{true, ExitAnswer::Escape}),
    [](const ::testing::TestParamInfo<ExitQuestionCase>& info)
    {
        const char* answer = info.param.answer == ExitAnswer::Yes ? "Yes" : info.param.answer == ExitAnswer::No ? "No" : "Escape";
        return std::string(info.param.network ? "Network" : "Local") + answer;
    });

TEST_F(PauseTest, EveryMenuHoldsTheOneReadOfTheScreenFile)
{
    // The page copies share the file's tiles: each menu holds the file, read once, and it stays
    // while any holds it (the game's own pause menu among them).
    const int holds = ScreenFileHold::GetHoldCount();
    ::testing::internal::CaptureStdout();
    {
        GUIPause second("second", &host);
        second.LoadPages();
        ASSERT_NE(second.GetPausePage(), nullptr);
        EXPECT_NE(second.GetPausePage(), pause->GetPausePage());
        EXPECT_EQ(ScreenFileHold::GetHoldCount(), holds + 1);
        delete pause;
        pause = nullptr;
        second.Open();
        second.Draw(); // its pages still draw from the held file
    }
    EXPECT_EQ(ScreenFileHold::GetHoldCount(), holds - 1);
    GUIPause third("third", &host);
    third.LoadPages();
    EXPECT_NE(third.GetPausePage(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("mainmenu.ttr2"), std::string::npos);
}

} // namespace
} // namespace Keystone::Test
