// The campaign's ending and the credits roll on the screen, drawn by the game's own main menu on a
// headless GL device (llvmpipe through EGL) at 1280 x 720 over a blue clear colour, pictured
// (saved under the build folder): the ending is the loading screen (the ending picture, the
// title near the top in the loading screen's title font, its spinner in the lower left corner),
// and the shipped credits roll with no two lines' ink running into each other, nor any line's ink
// past the screen's edges, at 1280 x 720 and at 1024 x 768. The credits are in the shipped menu
// face; the other texts in the built-in face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/script/ScriptManager.h"
#include "engine/script/ScriptManagerLUA.h"
#include "game/flow/Game.h"
#include "game/frontend/GUILoading.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/MenuFont.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/net/NetworkManager.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/game/frontend/gl/FrontEndPicturePlugins.h"
#include "tools/menuart/MenuArtTool.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"
#include "ui/vector/RenderContext2D.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kRollWidth = 1280;
constexpr uint16_t kRollHeight = 720;
constexpr uint32_t kRollClear = 0xFF0000FFu; // blue

class EndingCreditsPictureTest : public ::testing::Test
{
public:
    EndingCreditsPictureTest() = default;
    EndingCreditsPictureTest(int width, int height) : rollWidth(width), rollHeight(height) {}

    int rollWidth = kRollWidth;
    int rollHeight = kRollHeight;
    ShaderTree tree;
    GUI* gui = nullptr;
    ResourceLoader* loader = nullptr;
    Game* game = nullptr;
    GUIMainMenu* menu = nullptr;

    void SetUp() override
    {
        tree.Start("ending-credits", true, false,
                   [this](Plugins* root)
                   {
                       AddFrontEndPicturePlugins(root, loader, gui);
                       CreatePlugin<ScriptManagerLUA>(root);
                       CreatePlugin<SoundManager>(root);
                       game = CreatePlugin<Game>(root);
                       CreatePlugin<NetworkManager>(root);
                   });
        tree.renderer->SetAppliedWindowState(uint16_t(rollWidth), uint16_t(rollHeight), 0, false);
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        CopyShippedFiles(
            tree.folder,
            {MenuArt::kSpinnerFile, "gui/maps/ending.png", "loc/Credits.en.txt", "fonts/CREABBB_.ttf"},
            false);
        tree.InitAll();
        ASSERT_TRUE(tree.renderer->IsDeviceReady());
        const Gfx::SurfaceDesc desc = tree.renderer->GetBackBufferSurface()->GetDesc();
        ASSERT_EQ(int(desc.width), rollWidth);
        ASSERT_EQ(int(desc.height), rollHeight);
        ASSERT_NE(game->GetGUI(), nullptr);
        menu = game->GetGUI()->GetMainMenu();
        ASSERT_NE(menu, nullptr);
        game->SetState(Game::GS_MENU);
        Game::SetFixedFrameSeconds(0.1f);
    }

    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        LatticeFramework::RenderContext2D::Destroy();
        tree.Stop();
    }

    // Runs what the loader and the device queued.
    void Settle() { SettleFrontEndLoads(loader, tree.renderer); }

    // A frame: the GUI's update (the menu's machine), then the draw (the page of the state).
    void Frame()
    {
        gui->Update();
        tree.renderer->SetClearColor(kRollClear);
        tree.renderer->Update();
        Settle();
    }

    GUIMainMenu* Menu() const { return menu; }
    int Width() const { return rollWidth; }
    int Height() const { return rollHeight; }

    std::vector<Rgba> Picture(const std::string& name)
    {
        return ReadBackBuffer(tree.renderer, "game-frontend-ending-credits/" + name);
    }

    const Rgba& At(const std::vector<Rgba>& pixels, int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(rollWidth) + static_cast<std::size_t>(x)];
    }
    static bool IsClear(const Rgba& p) { return p.r < 24 && p.g < 24 && p.b > 230; }
    // The credits' texts are pale (their shadows black, like the menu root without its picture).
    static bool IsTextInk(const Rgba& p) { return p.r > 96 && p.g > 96; }
    static bool IsWhite(const Rgba& p) { return p.r > 220 && p.g > 220 && p.b > 220; }
    static bool IsSpinnerColour(const Rgba& p)
    {
        return std::abs(p.r - 255) < 12 && std::abs(p.g - 214) < 12 && std::abs(p.b - 150) < 12;
    }
};

TEST_F(EndingCreditsPictureTest, TheEndingIsTheLoadingScreenWithItsTitleAtTheTopAndItsSpinner)
{
    ASSERT_NE(ScriptManager::Get(), nullptr);
    ScriptManager::Get()->RunNow("MapTexts = { 'm1', 'm2', 'THE END', 'The tide is turned' }", nullptr);
    menu->SetState(MMS_ENDING);
    // Five seconds in: the screen is whole (it fades in over two and out over the last two).
    for (int i = 0; i < 50; ++i)
        Frame();
    ASSERT_EQ(menu->GetCurrentState(), MMS_ENDING);
    EXPECT_EQ(GUILoading::s_LoadingTitle, "THE END");
    EXPECT_EQ(GUILoading::s_LoadingText, "The tide is turned");
    ASSERT_NE(GUILoading::s_LoadingPicture, nullptr);
    EXPECT_TRUE(GUILoading::s_LoadingPicture->IsReady());
    const std::vector<Rgba> whole = Picture("ending-whole");
    // The ending picture covers the screen: no clear colour shows anywhere.
    int clear = 0;
    for (int y = 0; y < kRollHeight; y += 8)
        for (int x = 0; x < kRollWidth; x += 8)
            clear += IsClear(At(whole, x, y)) ? 1 : 0;
    EXPECT_EQ(clear, 0);
    // The title's white ink near the top, centred (its baseline 50 + 50 x 1280 / 1920 down), in the
    // 50-pixel title font: taller than the 32-pixel text font's capitals.
    Font* titleFont = GetMenuFont(50.0f, 1);
    ASSERT_NE(titleFont, nullptr);
    const int titleWidth = titleFont->GetTextWidth("THE END");
    int inkTop = kRollHeight, inkBottom = -1;
    for (int y = 0; y < kRollHeight / 3; ++y)
        for (int x = (kRollWidth - titleWidth) / 2; x < (kRollWidth + titleWidth) / 2; ++x)
            if (IsWhite(At(whole, x, y)))
            {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
    ASSERT_GE(inkBottom, 0) << "no title at the top";
    EXPECT_LE(inkBottom, 50 + 50 * kRollWidth / 1920 + 4);
    EXPECT_GE(inkBottom - inkTop, 28) << "the title is not in the 50-pixel font";
    // The spinner in the lower left corner, 64 pixels square.
    int spinner = 0;
    for (int y = kRollHeight - 64; y < kRollHeight; ++y)
        for (int x = 0; x < 64; ++x)
            spinner += IsSpinnerColour(At(whole, x, y)) ? 1 : 0;
    EXPECT_GT(spinner, 20) << "no spinner in the lower left corner";
    // Gone at ten seconds, when the credits take over; the loading screen keeps its own alpha.
    for (int i = 0; i < 60 && menu->GetCurrentState() == MMS_ENDING; ++i)
        Frame();
    EXPECT_EQ(menu->GetCurrentState(), MMS_CREDITS);
    EXPECT_FLOAT_EQ(game->GetGUI()->GetLoading()->m_Alpha, 1.0f);
}

// A loading-screen line wider than the screen (a long mission text, at 1280 pixels) is narrowed
// to fit it: its ink stays off the screen's edges, centred, and still spans most of the width.
TEST_F(EndingCreditsPictureTest, ALoadingLineWiderThanTheScreenIsNarrowedToFitIt)
{
    ASSERT_NE(ScriptManager::Get(), nullptr);
    ScriptManager::Get()->RunNow("MapTexts = { 'm1', 'm2', "
                                 "'The valley creatures come in waves, each of them stronger than the last one', "
                                 "'Stay alive as long as you can, and longer still, for the valley needs every one of you' }",
                                 nullptr);
    menu->SetState(MMS_ENDING);
    for (int i = 0; i < 50; ++i)
        Frame();
    ASSERT_EQ(menu->GetCurrentState(), MMS_ENDING);
    Font* titleFont = GetMenuFont(50.0f, 1);
    Font* textFont = GetMenuFont(32.0f, 1);
    ASSERT_NE(titleFont, nullptr);
    ASSERT_NE(textFont, nullptr);
    ASSERT_GT(titleFont->GetTextWidth(GUILoading::s_LoadingTitle.c_str()), kRollWidth) << "the title fits anyway";
    ASSERT_GT(textFont->GetTextWidth(GUILoading::s_LoadingText.c_str()), kRollWidth) << "the line fits anyway";
    const std::vector<Rgba> whole = Picture("ending-long-lines");
    // The title in the top third, the text in the bottom third.
    for (const auto& [first, last] : {std::pair{0, kRollHeight / 3}, std::pair{kRollHeight * 2 / 3, kRollHeight - 1}})
    {
        SCOPED_TRACE(first);
        int left = kRollWidth, right = -1;
        for (int y = first; y <= last; ++y)
            for (int x = 0; x < kRollWidth; ++x)
                if (IsWhite(At(whole, x, y)))
                {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << "no line drawn";
        EXPECT_GE(left, 8) << "the line runs past the screen's left edge";
        EXPECT_LE(right, kRollWidth - 9) << "the line runs past the screen's right edge";
        EXPECT_GE(right - left, kRollWidth * 3 / 4) << "the line is narrowed more than it needs";
        EXPECT_LE(std::abs((left + right) / 2 - kRollWidth / 2), 8) << "the line is not centred";
    }
}

// The roll on the screen: every band of rows holding ink is one line, no taller than its font's
// line, so headings never print over names and no list stacks into itself; and no line, its
// shadow included, reaches the screen's left or right edge (a line wider than the screen would
// be cut there).
void CheckCreditsRoll(EndingCreditsPictureTest& test, const std::string& size)
{
    GUIMainMenu* menu = test.Menu();
    menu->SetState(MMS_CREDITS);
    test.Frame();
    ASSERT_EQ(menu->GetCurrentState(), MMS_CREDITS);
    Font* headingFont = GetMenuFont(45.0f, 0);
    ASSERT_NE(headingFont, nullptr);
    const int width = test.Width();
    const int height = test.Height();
    for (int part = 0; part < 3; ++part)
    {
        SCOPED_TRACE(part);
        // From the first lines up to the long list near the end.
        for (int i = 0; i < (part == 0 ? 150 : 120); ++i)
            test.Frame();
        const std::vector<Rgba> roll = test.Picture("credits-" + size + "-" + std::to_string(part));
        const float lineHeight = headingFont->GetLineHeight();
        ASSERT_GT(lineHeight, 0.0f);
        std::vector<std::pair<int, int>> bands; // first and last row of each run of inked rows
        int start = -1;
        for (int y = 0; y <= height; ++y)
        {
            bool ink = false;
            for (int x = 0; y < height && x < width && !ink; ++x)
                ink = EndingCreditsPictureTest::IsTextInk(test.At(roll, x, y));
            if (ink && start < 0)
                start = y;
            else if (!ink && start >= 0)
            {
                bands.emplace_back(start, y - 1);
                start = -1;
            }
        }
        int whole = 0;
        for (const auto& [first, last] : bands)
        {
            if (first == 0 || last == height - 1)
                continue; // a line cut by the screen's edge
            ++whole;
            EXPECT_LE(last - first + 1, static_cast<int>(lineHeight) + 3)
                << "rows " << first << " to " << last << " hold more than one line";
        }
        EXPECT_GE(whole, 4) << "too few lines on the screen to judge";
        // The two outermost columns on each side hold no text's ink.
        int atEdges = 0;
        for (int y = 0; y < height; ++y)
            for (const int x : {0, 1, width - 2, width - 1})
                atEdges += EndingCreditsPictureTest::IsTextInk(test.At(roll, x, y)) ? 1 : 0;
        EXPECT_EQ(atEdges, 0) << "a line's ink runs past the screen's edge";
    }
}

TEST_F(EndingCreditsPictureTest, NoTwoLinesOfTheCreditsRunIntoEachOtherNorPastTheScreensEdges)
{
    CheckCreditsRoll(*this, "1280x720");
}

// The same roll on a 4:3 screen 1024 pixels wide, where the fonts keep their size.
class EndingCreditsPictureTest4x3 : public EndingCreditsPictureTest
{
protected:
    EndingCreditsPictureTest4x3() : EndingCreditsPictureTest(1024, 768) {}
};

TEST_F(EndingCreditsPictureTest4x3, NoTwoLinesOfTheCreditsRunIntoEachOtherNorPastTheScreensEdges)
{
    CheckCreditsRoll(*this, "1024x768");
}

} // namespace
} // namespace Keystone::Test
