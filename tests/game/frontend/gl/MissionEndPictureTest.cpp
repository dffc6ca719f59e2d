// The mission-end page as a player meets it, drawn by the game's own main menu from the shipped
// screen file in the menu's faces on a headless GL device (llvmpipe through EGL) at 1280 x 720,
// pictured (saved under the build folder): a ten-digit score stays on its row, inside its box,
// where it used to wrap its last digits onto a second line below the row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/script/ScriptManager.h"
#include "engine/script/ScriptManagerLUA.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/game/frontend/gl/FrontEndPicturePlugins.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"
#include "ui/vector/RenderContext2D.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kEndWidth = 1280;
constexpr uint16_t kEndHeight = 720;

class MissionEndPictureTest : public ::testing::Test
{
protected:
    ShaderTree tree;
    GUI* gui = nullptr;
    ResourceLoader* loader = nullptr;
    Game* game = nullptr;
    GUIMainMenu* menu = nullptr;

    void SetUp() override
    {
        tree.Start("mission-end-picture", true, false,
                   [this](Plugins* root)
                   {
                       AddFrontEndPicturePlugins(root, loader, gui);
                       CreatePlugin<ScriptManagerLUA>(root);
                       CreatePlugin<SoundManager>(root);
                       game = CreatePlugin<Game>(root);
                       CreatePlugin<NetworkManager>(root);
                   });
        tree.renderer->SetAppliedWindowState(kEndWidth, kEndHeight, 0, false);
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        CopyShippedFiles(tree.folder,
                         {"gui/flash/mainmenu.ttr2", "gui/flash/mainmenu.png",
                          "gui/flash/Lobby_Characters.png", "gui/menu/Main_menu_background.png",
                          "loc/menu_en.script"},
                         true);
        tree.InitAll();
        ASSERT_TRUE(tree.renderer->IsDeviceReady());
        ASSERT_NE(game->GetGUI(), nullptr);
        menu = game->GetGUI()->GetMainMenu();
        ASSERT_NE(menu, nullptr);
        // The menu's English texts, as the game's start script reads them.
        ASSERT_NE(ScriptManager::Get(), nullptr);
        ScriptManager::Get()->RunNow("dofile('loc/menu_en.script')", nullptr);
        game->SetUserName("Longname Player");
        game->SetState(Game::GS_MENU);
        Game::SetFixedFrameSeconds(0.05f);
    }

    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        LatticeFramework::RenderContext2D::Destroy();
        tree.Stop();
    }

    void Frame()
    {
        gui->Update();
        tree.renderer->SetClearColor(0xFF000000u);
        tree.renderer->Update();
        SettleFrontEndLoads(loader, tree.renderer);
    }

    // The page with slot 0's score, settled: the page opened and the faces loaded.
    std::vector<Rgba> PageWithScore(int64_t score, const std::string& name)
    {
        game->GetPlayerSlot(0).score = score;
        game->GetPlayerSlot(0).kills = 42;
        for (int i = 0; i < 20; ++i)
            Frame();
        return ReadBackBuffer(tree.renderer, "game-frontend-mission-end/" + name);
    }

    const Rgba& At(const std::vector<Rgba>& pixels, int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * kEndWidth + static_cast<std::size_t>(x)];
    }
};

TEST_F(MissionEndPictureTest, ATenDigitScoreStaysOnItsRow)
{
    menu->SetState(MMS_MISSION_END);
    for (int i = 0; i < 100 && (menu->GetCurrentState() != MMS_MISSION_END || menu->IsClosing()); ++i)
        Frame();
    ASSERT_EQ(menu->GetCurrentState(), MMS_MISSION_END);
    const std::vector<Rgba> shortScore = PageWithScore(7, "short-score");
    const std::vector<Rgba> longScore = PageWithScore(1234567890, "ten-digit-score");
    auto* label = dynamic_cast<LatticeFramework::FlashLabel*>(menu->GetMissionEndPage()->FindChild("P1_SCORE"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->m_Text.substr(0, 4), "1234");
    const LatticeFramework::RectFL2 box = label->m_WorldRect;
    ASSERT_GT(box.width, 0.0f);
    ASSERT_GT(box.height, 0.0f);
    // Over the score's column, from the row above down to the rows below: the two pictures
    // differ only inside the score's box (a pixel of slack for the edges of the glyphs).
    const int left = std::max(0, int(box.x) - 4);
    const int right = std::min(int(kEndWidth) - 1, int(box.x + box.width) + 4);
    const int top = std::max(0, int(box.y - 2 * box.height));
    const int bottom = std::min(int(kEndHeight) - 1, int(box.y + 4 * box.height));
    int inside = 0;
    int outside = 0;
    int lowest = -1;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
        {
            if (At(shortScore, x, y) == At(longScore, x, y))
                continue;
            const bool within = y >= int(box.y) - 1 && y <= int(box.y + box.height) + 1;
            (within ? inside : outside) += 1;
            if (!within)
                lowest = std::max(lowest, y);
        }
    EXPECT_GT(inside, 50) << "no score drawn in its box";
    EXPECT_EQ(outside, 0) << "the score's ink leaves its box, down to row " << lowest << " (box "
                          << box.y << " to " << box.y + box.height << ")";
}

} // namespace
} // namespace Keystone::Test
