// The modal popup: its fade in and out, the callback its result picks, leaving its parent and
// deleting itself, the OK button pressed by pad B, and the pointer moves it keeps from what lies
// behind it.
#include <gtest/gtest.h>

#include <cmath>

#include "game/frontend/GUIModalPopup.h"
#include "tests/game/frontend/HUDScreenFixture.h"
#include "ui/gui/GUIButton.h"

namespace Keystone::Test
{
namespace
{

class ModalPopupTest : public HUDScreenFixture
{
protected:
    void SetUp() override
    {
        HUDScreenFixture::SetUp();
        popup = new GUIModalPopup("Connection Lost", "Connection Lost");
        popup->GetPanel()->m_Texture = &panelPicture; // the table's picture needs a texture manager
        popup->m_OnAccept = [this](GUIModalPopup*) { ++accepts; };
        popup->m_OnCancel = [this](GUIModalPopup*) { ++cancels; };
        gameRoot = MakeGameRoot();
        gameRoot->AddChild(popup);
    }

    // Frames until the popup has left its parent (at most the count given).
    int FramesUntilDetached(int most)
    {
        for (int i = 1; i <= most; ++i)
        {
            Frame();
            if (!GUIBase::IsLive(popup) || popup->GetParent() == nullptr)
                return i;
        }
        return -1;
    }

    SizedTexture panelPicture{512, 256};
    GUIModalPopup* popup = nullptr;
    GUIRect* gameRoot = nullptr;
    int accepts = 0;
    int cancels = 0;
};

TEST_F(ModalPopupTest, ItStartsDarkAndUnansweredAndFadesInByEightHundredthsOfTheGap)
{
    EXPECT_EQ(popup->m_UserValue, GUIModalPopup::kResultNone);
    EXPECT_FALSE(popup->m_QueryTransparent);
    EXPECT_FLOAT_EQ(popup->m_Color.w, 0.8f);
    EXPECT_EQ(popup->GetOKButton()->m_PadButtons, 0x2020u);
    EXPECT_FLOAT_EQ(popup->m_Alpha, 0.0f);
    Frame();
    EXPECT_FLOAT_EQ(popup->m_Alpha, 0.08f);
    Frame();
    EXPECT_NEAR(popup->m_Alpha, 0.08f + 0.92f * 0.08f, 1e-6f);
    for (int i = 0; i < 200; ++i)
        Frame();
    EXPECT_NEAR(popup->m_Alpha, 1.0f, 1e-4f);
    EXPECT_EQ(accepts + cancels, 0);
}

TEST_F(ModalPopupTest, TheResultPicksTheCallbackOnceTheFadeOutEnds)
{
    // A result of 0 (OK) or any other than 1 accepts; 1 cancels. The callback runs once, on the
    // frame the opacity falls below 0.01, after the popup left its parent.
    const struct
    {
        int64_t result;
        int accepts, cancels;
    } cases[] = {{0, 1, 0}, {1, 0, 1}, {5, 1, 0}};
    for (const auto& c : cases)
    {
        accepts = cancels = 0;
        popup->Open(gameRoot);
        for (int i = 0; i < 60; ++i)
            Frame();
        popup->m_UserValue = c.result;
        const float before = popup->m_Alpha;
        Frame();
        EXPECT_NEAR(popup->m_Alpha, before * 0.8f, 1e-5f);
        // 0.8^n below 0.01 from about 1: the 21st fade step.
        const int frames = FramesUntilDetached(40);
        EXPECT_EQ(frames, static_cast<int>(std::ceil(std::log(0.01 / (before * 0.8)) / std::log(0.8)))) << c.result;
        EXPECT_LT(popup->m_Alpha, 0.01f);
        EXPECT_EQ(accepts, c.accepts) << c.result;
        EXPECT_EQ(cancels, c.cancels) << c.result;
        Frame(); // detached: drawn no more, no second call
        EXPECT_EQ(accepts + cancels, 1);
    }
}

TEST_F(ModalPopupTest, DeleteOnCloseDeletesItAfterTheCallback)
{
    popup->m_DeleteOnClose = true;
    GUIModalPopup* seenByCallback = nullptr;
    popup->m_OnAccept = [&](GUIModalPopup* p) { seenByCallback = p; };
    popup->m_UserValue = GUIModalPopup::kResultOK;
    GUIModalPopup* was = popup;
    EXPECT_GT(FramesUntilDetached(60), 0);
    EXPECT_EQ(seenByCallback, was);
    EXPECT_FALSE(GUIBase::IsLive(was));
    EXPECT_TRUE(gameRoot->GetChildren().empty());
}

TEST_F(ModalPopupTest, PadBPressesOKAndTheFadeOutAccepts)
{
    for (int i = 0; i < 30; ++i)
        Frame();
    Root().OnInput(GUIBase::GUI_PAD_BUTTON_DOWN, 0, 0x2000);
    Frame();
    Root().OnInput(GUIBase::GUI_PAD_BUTTON_UP, 0, 0x2000);
    EXPECT_EQ(popup->m_UserValue, GUIModalPopup::kResultOK);
    EXPECT_GT(FramesUntilDetached(60), 0);
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(cancels, 0);
}

TEST_F(ModalPopupTest, PointerMovesStopAtThePopupAndStayOnTop)
{
    // An element added after the popup would sit above it; the popup's draw brings it back up.
    auto* behind = new GUIRect("behind");
    behind->m_Size = Vector2{screenWidth, screenHeight};
    gameRoot->AddChild(behind);
    Frame();
    EXPECT_EQ(gameRoot->GetChildren().back(), popup);
    MoveTo(400, 300);
    Frame();
    EXPECT_TRUE(popup->m_Hovered);
    // The move stopped at the popup: the screen-sized element under it never saw the pointer.
    EXPECT_FALSE(behind->m_Hovered);
    EXPECT_NE(popup->OnInput(GUIBase::GUI_MOUSE_MOVE, 0, Input::PackWords(402, 302)), 0);
    // Once it has faded out and gone, the element under it takes the pointer again.
    popup->m_UserValue = GUIModalPopup::kResultOK;
    FramesUntilDetached(60);
    MoveTo(410, 310);
    Frame();
    EXPECT_TRUE(behind->m_Hovered);
}

} // namespace
} // namespace Keystone::Test
