// The running game's screen-file page: the demo's main menu opens as a copy of its page symbol,
// playing its opening state; a missing file leaves the view empty rather than failing the game.

#include <gtest/gtest.h>

#include <filesystem>

#include "game/frontend/ScreenPageView.h"
#include "tests/game/GameTestSupport.h"
#include "ui/vector/Containers.h"

namespace Keystone::Test
{

class ScreenPageViewTest : public GameSceneFixture
{
protected:
    void WriteData() override
    {
        const std::filesystem::path demo =
            std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base" / "gui" / "flash" / "mainmenu.ttr2";
        std::filesystem::create_directories(BasePath() / "gui" / "flash");
        std::filesystem::copy_file(demo, BasePath() / "gui" / "flash" / "mainmenu.ttr2");
    }
};

TEST_F(ScreenPageViewTest, TheMainMenuOpensItsPageAndAMissingFileLeavesTheViewEmpty)
{
    ::testing::internal::CaptureStdout();
    {
        ScreenPageView menu("gui/Flash/MainMenu", 0, 1280.0f, 720.0f);
        ASSERT_NE(menu.GetPage(), nullptr);
        EXPECT_EQ(menu.GetPage()->GetState(), 0u);
        EXPECT_EQ(menu.GetPage()->m_Player.m_Status, LatticeFramework::TimelinePlayer::STATUS_PLAYING);
        EXPECT_NE(menu.GetPage()->FindChild("PLAY_ONLINE"), nullptr);

        ScreenPageView missing("gui/Flash/Nothing", 0, 1280.0f, 720.0f);
        EXPECT_EQ(missing.GetPage(), nullptr);
        missing.Update(); // an empty view plays and draws nothing
        missing.Draw();
    }
    // The game's pause menu read the file at start-up: the view copies its page from that one
    // read of the front end's cache, and the missing file is the only one opened here.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("mainmenu.ttr2"), std::string::npos) << out;
    EXPECT_NE(out.find("nothing.ttr2"), std::string::npos) << out;
}

} // namespace Keystone::Test
