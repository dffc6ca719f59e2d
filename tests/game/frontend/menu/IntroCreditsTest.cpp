// The menu's intro film (played on the game's frame time, skipped by "-safe", a missing film
// logged and passed over), then the credits' timing and the ending's hand-over to them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/kernel/CommandLine.h"
#include "engine/render/image/TextureImage.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/VideoPlayer.h"
#include "tests/game/frontend/IntroTestSupport.h"
#include "tests/game/frontend/menu/MenuTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Threads.h"
#include "tools/film/FilmTool.h"

namespace Keystone::Test
{
namespace
{

class IntroCreditsTest : public MenuFixture
{
protected:
    IntroCreditsTest() { withScreenFile = false; }
    void SetUp() override
    {
        MenuFixture::SetUp();
        Game::SetFixedFrameSeconds(0.05f);
    }
    void TearDown() override
    {
        SetCommandLine(std::string());
        MenuFixture::TearDown();
    }
    void StartIntro()
    {
        MakeMenu();
        menu->SetState(MMS_INTRO);
    }
    int ShownRed(std::int32_t x, std::int32_t y) const
    {
        const TextureImage* image = menu->GetIntroImage();
        return image->GetData()[(static_cast<std::size_t>(y) * image->GetWidth() + x) * 4 + 2];
    }
    static int FilmRed(int frame, std::int32_t x, std::int32_t y)
    {
        std::uint8_t bgr[3] = {};
        FilmTool::DemoFilmPixel(frame, x, y, bgr);
        return bgr[2];
    }
};

TEST_F(IntroCreditsTest, TheFilmPlaysOnTheFrameTimeOverWhiteAndHandsOverToTheMainPage)
{
    InstallShippedFilm(BasePath().parent_path());
    StartIntro();
    Frame();
    EXPECT_EQ(renderer->GetClearColor(), 0xFFFFFFFFu);
    ASSERT_EQ(menu->GetIntroPhase(), GUIMainMenu::INTRO_PLAYING);
    ASSERT_NE(menu->GetIntroImage(), nullptr);
    ASSERT_EQ(menu->GetIntroImage()->GetWidth(), FilmTool::kDemoFilmWidth);
    EXPECT_EQ(menu->GetVideoPlayer().GetFrame(), 0u); // 50 ms in
    EXPECT_EQ(ShownRed(30, 10), FilmRed(0, 30, 10));
    Frame();
    EXPECT_EQ(menu->GetVideoPlayer().GetFrame(), 1u);
    EXPECT_EQ(ShownRed(30, 10), FilmRed(1, 30, 10));
    // A stall of 350 ms shows the frame the film has reached, not the next one.
    Game::SetFixedFrameSeconds(0.35f);
    Frame();
    EXPECT_EQ(menu->GetVideoPlayer().GetFrame(), 4u);
    EXPECT_EQ(ShownRed(30, 10), FilmRed(4, 30, 10));
    Game::SetFixedFrameSeconds(0.05f);
    int frames = 0;
    while (menu->GetRequestedState() == MMS_INTRO && frames < 100)
    {
        Frame();
        ++frames;
    }
    EXPECT_EQ(frames, 12); // 450 ms to 1000 ms, then the frame that finds the end
    EXPECT_EQ(menu->GetIntroPhase(), GUIMainMenu::INTRO_WAITING);
    EXPECT_FALSE(menu->GetVideoPlayer().IsOpen());
    Frame();
    EXPECT_EQ(menu->GetCurrentState(), MMS_MENU);
    EXPECT_EQ(renderer->GetClearColor(), 0u);
}

TEST_F(IntroCreditsTest, AMissingOrBrokenFilmGoesOnToTheWaitWithALogLine)
{
    struct Case
    {
        const char* name;
        bool write;
        const char* bytes;
        const char* said;
    };
    for (const Case& c :
         {Case{"missing", false, "", "VideoPlayeR: AVIERR_FILEOPEN\n"},
          Case{"broken", true, "RIFF\x10\0\0\0AVI LIST", "VideoPlayeR: BAD AVIERR_BADFORMAT\n"}})
    {
        SCOPED_TRACE(c.name);
        if (c.write)
            WriteFile(VideoPlayer::kFilmName, std::string(c.bytes, 16));
        StartIntro();
        LogCapture log;
        ::testing::internal::CaptureStdout();
        Frame();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.said);
        EXPECT_EQ(menu->GetIntroPhase(), GUIMainMenu::INTRO_WAITING);
        EXPECT_TRUE(log.Contains("the intro film cannot be played"));
        // The backdrop scene the menu asked for loads (the wait gives the loader its threads
        // back, so the load finishes off this thread), then the main page follows.
        for (int i = 0; i < 20 && menu->GetRequestedState() != MMS_MENU; ++i)
        {
            WaitUntil([this] { return loader->IsLoadingFinished(); });
            Frame();
        }
        EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
    }
}

TEST_F(IntroCreditsTest, SafeModeSkipsTheFilmAndTheBackgroundFadesInOver63Frames)
{
    InstallShippedFilm(BasePath().parent_path());
    SetCommandLine("-windowed -safe");
    StartIntro();
    // A load in flight keeps the wait going.
    loader->SetLoadDelay(1);
    ::testing::internal::CaptureStdout();
    Frame();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(menu->GetIntroPhase(), GUIMainMenu::INTRO_WAITING);
    EXPECT_EQ(menu->GetIntroImage(), nullptr); // the film was never opened
    EXPECT_FLOAT_EQ(menu->GetMenuRoot()->m_Alpha, 0.016f);
    int frames = 1;
    while (menu->GetMenuRoot()->m_Alpha < 1.0f && frames < 100)
    {
        menu->Draw();
        ++frames;
    }
    EXPECT_EQ(frames, 63);
}

TEST_F(IntroCreditsTest, TheSpinnerTurnsOnceASecond)
{
    SetCommandLine("-safe");
    runLoads = false; // the backdrop scene's load keeps the intro waiting
    StartIntro();
    int64_t clock = 0;
    menu->SetSpinnerClock([&clock] { return clock; });
    for (int cell = 0; cell < 16; ++cell)
    {
        clock = cell * 62'500 + 100;
        Frame();
        EXPECT_EQ(menu->GetSpinnerCell(), cell);
    }
    clock = 1'000'100;
    menu->Draw();
    EXPECT_EQ(menu->GetSpinnerCell(), 0);
}

TEST_F(IntroCreditsTest, EmptyCreditsTake35Seconds)
{
    MakeMenu();
    EnterState(MMS_MENU);
    menu->SetState(MMS_CREDITS);
    Frame();
    ASSERT_EQ(menu->GetCurrentState(), MMS_CREDITS);
    int frames = 0;
    while (menu->GetRequestedState() == MMS_CREDITS && frames < 2000)
    {
        Frame();
        ++frames;
    }
    EXPECT_NEAR(static_cast<float>(frames) * 0.05f, 35.0f, 0.2f);
    EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
    EXPECT_TRUE(AchievementsManager::Get().IsAchieved(GUIMainMenu::kRecruiter));
}

// The roll keeps the clock's 40 units a second at any frame rate the pages' animations follow,
// and a hitch moves it no further than their longest step (a tenth of a second, 4 units: less
// than a line), so no line is skipped unseen.
TEST_F(IntroCreditsTest, TheCreditsRollFortyUnitsASecondAtAnyFrameRateAndAHitchSkipsNoLine)
{
    struct Case
    {
        const char* name;
        float frameSeconds;
        int frames;
        float units; // how far the roll moves over those frames
    };
    const Case cases[] = {
        {"60 frames a second, one second", 1.0f / 60.0f, 60, 40.0f},
        {"10 frames a second, one second", 0.1f, 10, 40.0f},
        {"30 frames a second, one second", 1.0f / 30.0f, 30, 40.0f},
        {"one frame of a 2 s hitch", 2.0f, 1, 4.0f},
    };
    MakeMenu();
    EnterState(MMS_MENU);
    menu->SetState(MMS_CREDITS);
    Frame();
    ASSERT_EQ(menu->GetCurrentState(), MMS_CREDITS);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Game::SetFixedFrameSeconds(c.frameSeconds);
        const float before = menu->GetCreditsScroll();
        for (int i = 0; i < c.frames; ++i)
            menu->Draw();
        EXPECT_NEAR(40.0f * (menu->GetCreditsScroll() - before), c.units, 0.01f);
    }
    EXPECT_EQ(menu->GetRequestedState(), MMS_CREDITS);
}

TEST_F(IntroCreditsTest, TheEndingShowsTenSecondsThenTheCreditsReturnToTheMissionEnd)
{
    MakeMenu();
    EnterState(MMS_MENU);
    menu->SetState(MMS_ENDING);
    Frame();
    ASSERT_EQ(menu->GetCurrentState(), MMS_ENDING);
    Game::SetFixedFrameSeconds(0.1f);
    int frames = 0;
    while (menu->GetRequestedState() == MMS_ENDING && frames < 500)
    {
        Frame();
        ++frames;
    }
    EXPECT_NEAR(static_cast<float>(frames) * 0.1f, 10.0f, 0.25f);
    Frame();
    ASSERT_EQ(menu->GetCurrentState(), MMS_CREDITS);
    for (int i = 0; i < 2000 && menu->GetRequestedState() == MMS_CREDITS; ++i)
        Frame();
    EXPECT_EQ(menu->GetRequestedState(), MMS_MISSION_END);
}

TEST_F(IntroCreditsTest, EscapeLeavesTheCredits)
{
    MakeMenu();
    EnterState(MMS_MENU);
    menu->SetState(MMS_CREDITS);
    Frame();
    Press(kKeyEscape);
    EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
}

} // namespace
} // namespace Keystone::Test
