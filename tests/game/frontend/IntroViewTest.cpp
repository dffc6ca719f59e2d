// The intro film before the main menu: it plays the shipped demo film on the game's frame time
// (a long frame skips film frames), hands over to the main page when it ends, goes straight to
// the menu with a log line when the film is missing or broken, is skipped by "-safe", and starts
// again from its first frame on the next visit when it was left early.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/kernel/CommandLine.h"
#include "engine/render/image/TextureImage.h"
#include "engine/resources/FileSystem.h"
#include "game/flow/Game.h"
#include "game/flow/VideoPlayer.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/IntroView.h"
#include "tests/game/frontend/IntroTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tools/film/FilmTool.h"

namespace Keystone::Test
{
namespace
{

// A base folder for the film, the file system over it and the game in its intro state.
class IntroViewTest : public ::testing::Test
{
protected:
    void SetUp() override { EnterIntroState(); }
    void TearDown() override
    {
        m_View.reset();
        if (m_Files)
            m_Files->onUninit();
        SetCommandLine(std::string());
        LeaveIntroState();
    }
    void Mount()
    {
        m_View.reset();
        if (m_Files)
            m_Files->onUninit();
        m_Files = std::make_unique<FileSystem>(m_Folder.Str());
        m_Files->onInit();
        m_View = std::make_unique<IntroView>();
    }
    // The red of the shown frame's pixel (x, y), which the demo film's frames all differ in.
    int ShownRed(std::int32_t x, std::int32_t y) const
    {
        const TextureImage* image = m_View->GetFrameImage();
        return image->GetData()[(static_cast<std::size_t>(y) * image->GetWidth() + x) * 4 + 2];
    }
    static int FilmRed(int frame, std::int32_t x, std::int32_t y)
    {
        std::uint8_t bgr[3] = {};
        FilmTool::DemoFilmPixel(frame, x, y, bgr);
        return bgr[2];
    }

    TempFolder m_Folder;
    std::unique_ptr<FileSystem> m_Files;
    std::unique_ptr<IntroView> m_View;
};

TEST_F(IntroViewTest, TheFilmPlaysOnTheFrameTimeAndHandsOverToTheMainPage)
{
    InstallShippedFilm(m_Folder.Path());
    Mount();
    m_View->Update();
    ASSERT_EQ(m_View->GetPhase(), IntroView::kPlaying);
    ASSERT_NE(m_View->GetFrameImage(), nullptr);
    ASSERT_EQ(m_View->GetFrameImage()->GetWidth(), FilmTool::kDemoFilmWidth);
    EXPECT_EQ(m_View->GetPlayer().GetFrame(), 0u); // 50 ms in
    EXPECT_EQ(ShownRed(30, 10), FilmRed(0, 30, 10));
    m_View->Update();
    EXPECT_EQ(m_View->GetPlayer().GetFrame(), 1u); // 100 ms
    EXPECT_EQ(ShownRed(30, 10), FilmRed(1, 30, 10));
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_INTRO);

    // A stall of 350 ms shows the frame the film has reached, not the next one.
    Game::SetFixedFrameSeconds(0.35f);
    m_View->Update();
    EXPECT_EQ(m_View->GetPlayer().GetFrame(), 4u);
    EXPECT_EQ(ShownRed(30, 10), FilmRed(4, 30, 10));

    // The film's second runs out: the view waits for loads (none here) and asks for the main page.
    Game::SetFixedFrameSeconds(0.05f);
    int frames = 0;
    while (GameGUI::GetMenuState() == GameGUI::MMS_INTRO && frames < 100)
    {
        m_View->Update();
        ++frames;
    }
    EXPECT_EQ(frames, 12); // 450 ms to 1000 ms, then the update that finds the end
    EXPECT_EQ(m_View->GetPhase(), IntroView::kWaiting);
    EXPECT_FALSE(m_View->GetPlayer().IsOpen());
}

TEST_F(IntroViewTest, AMissingOrBrokenFilmGoesStraightToTheMenuWithALogLine)
{
    struct Case
    {
        const char* name;
        bool write;
        const char* bytes;
        const char* said;
    };
    for (const Case& c : {Case{"missing", false, "", "VideoPlayeR: AVIERR_FILEOPEN\n"},
                          Case{"broken", true, "RIFF\x10\0\0\0AVI LIST", "VideoPlayeR: BAD AVIERR_BADFORMAT\n"}})
    {
        SCOPED_TRACE(c.name);
        GameGUI::SetMenuState(GameGUI::MMS_INTRO);
        if (c.write)
            m_Folder.Write(std::string("base/") + VideoPlayer::kFilmName, std::string(c.bytes, 16));
        Mount();
        LogCapture log;
        ::testing::internal::CaptureStdout();
        m_View->Update();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.said);
        EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_MENU);
        EXPECT_EQ(m_View->GetPhase(), IntroView::kWaiting);
        EXPECT_TRUE(log.Contains("the intro film cannot be played"));
    }
}

TEST_F(IntroViewTest, SafeModeSkipsTheFilm)
{
    InstallShippedFilm(m_Folder.Path());
    SetCommandLine("-windowed -safe");
    Mount();
    ::testing::internal::CaptureStdout();
    m_View->Update();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(m_View->GetPhase(), IntroView::kWaiting);
    EXPECT_EQ(m_View->GetFrameImage(), nullptr); // the film was never opened
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_MENU);
}

TEST_F(IntroViewTest, LeftEarlyTheFilmStartsAgainOnTheNextVisit)
{
    InstallShippedFilm(m_Folder.Path());
    Mount();
    for (int i = 0; i < 5; ++i)
        m_View->Update();
    EXPECT_EQ(m_View->GetPlayer().GetFrame(), 2u);
    GameGUI::SetMenuState(GameGUI::MMS_MENU);
    m_View->Update();
    EXPECT_EQ(m_View->GetPhase(), IntroView::kNotStarted);
    EXPECT_FALSE(m_View->GetPlayer().IsOpen());
    GameGUI::SetMenuState(GameGUI::MMS_INTRO);
    m_View->Update();
    EXPECT_EQ(m_View->GetPhase(), IntroView::kPlaying);
    EXPECT_EQ(m_View->GetPlayer().GetFrame(), 0u);
}

} // namespace
} // namespace Keystone::Test
