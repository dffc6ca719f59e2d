// The HUD notice: its time runs in game time (a local pause freezes it), it fades by a fifth of
// the gap a frame, a new notice replaces the shown one at once, the styles that draw nothing
// still count down, and plain text stands 40 layout units below a speech box's.
#include <gtest/gtest.h>

#include <cmath>

#include "game/frontend/GUINotice.h"
#include "tests/game/frontend/HUDScreenFixture.h"

namespace Keystone::Test
{
namespace
{

class NoticeTest : public HUDScreenFixture
{
protected:
    void SetUp() override
    {
        HUDScreenFixture::SetUp();
        // The game GUI's root covers the screen; the notice takes its size.
        hud = MakeGameRoot();
        notice = new GUINotice();
        hud->AddChild(notice);
    }

    // The texts the notice drew since the last call.
    std::vector<DrawnText> Drawn()
    {
        std::vector<DrawnText> drawn = BlockFont::s_Drawn;
        BlockFont::s_Drawn.clear();
        return drawn;
    }

    GUIBase* hud = nullptr;
    GUINotice* notice = nullptr;
};

TEST_F(NoticeTest, ItFadesInByAFifthAndOutOnceLessThanAFiftiethOfASecondIsLeft)
{
    notice->Show("Reach the gate", 0.5f, 0);
    Frame();
    EXPECT_FLOAT_EQ(notice->m_NoticeAlpha, 0.2f);
    std::vector<DrawnText> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].text, "Reach the gate");
    EXPECT_FLOAT_EQ(drawn[0].colour.w, 0.2f);
    EXPECT_FLOAT_EQ(drawn[0].colour.x, 0.2f);
    Frame();
    EXPECT_NEAR(notice->m_NoticeAlpha, 0.36f, 1e-6f);
    // 0.5 s is 30 frames; from the frame less than 0.05 s is left the target is 0.
    int frames = 2;
    while (notice->m_TargetAlpha > 0.0f && frames < 100)
    {
        Frame();
        ++frames;
    }
    EXPECT_GE(frames, 27); // 0.45 s, within the clock's rounding of a frame
    EXPECT_LE(frames, 28);
    EXPECT_LT(notice->m_TimeLeft, 0.05f);
    // It fades out for ever closer to 0 and never reaches it exactly in floats... until it does.
    for (int i = 0; i < 600 && notice->IsShown(); ++i)
        Frame();
    EXPECT_FALSE(notice->IsShown());
    Drawn();
    Frame();
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(NoticeTest, ALocalPauseFreezesItUntilTheGameGoesOn)
{
    // Shown for 2 s; the local game is paused after 1 s and stays paused for 5 s: the notice
    // still shows when play resumes, and goes about a second later.
    notice->Show("Hold the line", 2.0f, 0);
    for (int i = 0; i < 60; ++i)
        Frame();
    game->SetPausedValue(true);
    EXPECT_FLOAT_EQ(application->GetTimeFactor(), 0.0f);
    const float left = notice->m_TimeLeft;
    for (int i = 0; i < 300; ++i)
        Frame();
    EXPECT_FLOAT_EQ(notice->m_TimeLeft, left);
    EXPECT_TRUE(notice->IsShown());
    EXPECT_NEAR(notice->m_NoticeAlpha, 1.0f, 1e-3f);
    game->SetPausedValue(false);
    for (int i = 0; i < 55; ++i)
        Frame();
    EXPECT_NEAR(notice->m_NoticeAlpha, 1.0f, 1e-3f);
    for (int i = 0; i < 60; ++i)
        Frame();
    EXPECT_LT(notice->m_NoticeAlpha, 0.01f);
}

TEST_F(NoticeTest, StylesOneAndTwelveToSixteenCountDownUnseen)
{
    for (const uint8_t style : {1, 12, 16, 200})
    {
        notice->Show("unseen", 0.2f, style);
        EXPECT_EQ(notice->m_Style, style > 16 ? 16 : style);
        Drawn();
        for (int i = 0; i < 5; ++i)
            Frame();
        EXPECT_TRUE(notice->IsShown()) << int(style);
        EXPECT_TRUE(Drawn().empty()) << int(style);
        EXPECT_LT(notice->m_TimeLeft, 0.2f - 4.0f / 60.0f) << int(style);
        for (int i = 0; i < 400 && notice->IsShown(); ++i)
            Frame();
        // Faded out: the style goes back to plain text.
        EXPECT_EQ(notice->m_Style, 0) << int(style);
    }
}

TEST_F(NoticeTest, ANewNoticeReplacesTextTimeAndStyleAtOnce)
{
    notice->Show("first", 3.0f, 4);
    for (int i = 0; i < 30; ++i)
        Frame();
    const float alpha = notice->m_NoticeAlpha;
    notice->Show("second", 1.0f, 2);
    EXPECT_EQ(notice->m_Text, "second");
    EXPECT_FLOAT_EQ(notice->m_TimeLeft, 1.0f);
    EXPECT_EQ(notice->m_Style, 2);
    EXPECT_FLOAT_EQ(notice->m_NoticeAlpha, alpha); // no fade between them
    Drawn();
    Frame();
    std::vector<DrawnText> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].text, "second");
    // The enemy's box colours its text green.
    EXPECT_NEAR(drawn[0].colour.x, 0.7f * drawn[0].colour.y, 1e-5f);
}

TEST_F(NoticeTest, PlainTextStandsFortyLayoutUnitsBelowASpeechBoxesText)
{
    // A layout unit is the screen's height / 1080 pixels.
    auto textAt = [&](uint8_t style)
    {
        notice->Show("Gate", 1.0f, style);
        Drawn();
        Frame();
        std::vector<DrawnText> drawn = Drawn();
        EXPECT_EQ(drawn.size(), 1u);
        return drawn.empty() ? Vector2{} : drawn[0].position;
    };
    const Vector2 box = textAt(3);
    const Vector2 plain = textAt(0);
    const float k = screenHeight / 1080.0f;
    EXPECT_NEAR(plain.y - box.y, 40.0f * k, 1.0f);
    EXPECT_FLOAT_EQ(plain.x, box.x);
    // Scaled about the screen's middle column: "Gate" (40 pixels) centred across the screen's
    // width in layout units, 48 units right of centre.
    const float textX = 48.0f + std::floor((screenWidth - 40.0f) * 0.5f);
    EXPECT_NEAR(box.x, std::floor(textX * k + screenWidth * 0.5f * (1.0f - k)), 1.0f);
}

} // namespace
} // namespace Keystone::Test
