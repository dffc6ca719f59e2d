// The intro's wait for the loads on the screen ("-safe", so no film): the main menu's background
// fades in by 0.016 a frame over a blue clear colour while a load is in flight, the loading
// spinner stands 64 pixels square in the lower left corner showing the cell of the spinner's
// clock, and the main page follows once the load is done. Pictured on a 256 x 144 screen (saved
// under the build folder) at two cells, checked against the shipped pictures' pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Thread.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/ResourceLoader.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/frontend/LoadingSpinner.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/game/frontend/IntroTestSupport.h"
#include "tests/game/frontend/gl/FrontEndPicturePlugins.h"
#include "tools/menuart/MenuArtTool.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kWaitWidth = 256;
constexpr uint16_t kWaitHeight = 144;
constexpr uint32_t kWaitClear = 0xFF0000FFu; // blue

class IntroWaitPictureTest : public ::testing::Test
{
protected:
    ShaderTree tree;
    GUI* gui = nullptr;
    ResourceLoader* loader = nullptr;

    void SetUp() override
    {
        tree.Start("intro-wait", true, false,
                   [this](Plugins* root) { AddFrontEndPicturePlugins(root, loader, gui); });
        tree.renderer->SetAppliedWindowState(kWaitWidth, kWaitHeight, 0, false);
        // No loader threads: the test runs the loads when it wants them done.
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        tree.InitAll();
        ASSERT_TRUE(tree.renderer->IsDeviceReady());
        CopyShippedFiles(tree.folder, {MenuArt::kBackgroundFile, MenuArt::kSpinnerFile}, false);
        SetCommandLine("-safe");
        EnterIntroState();
    }

    void TearDown() override
    {
        tree.Stop();
        SetCommandLine(std::string());
        LeaveIntroState();
    }

    // Runs what the loader and the device queued.
    void Settle()
    {
        for (int i = 0; i < 4; ++i)
        {
            loader->Update();
            while (ResourceLoaderTestAccess::RunOneLoad(*loader))
            {
            }
            if (ResourceManager* textures = TextureManager::Get())
                textures->Update();
            tree.renderer->ProcessMainThreadCalls(true);
        }
    }

    std::vector<Rgba> Picture(const std::string& name)
    {
        for (int attempt = 0; attempt < 6; ++attempt)
        {
            tree.renderer->SetClearColor(kWaitClear);
            tree.renderer->Update();
            if (tree.renderer->IsDrawValid())
                break;
            tree.renderer->ProcessMainThreadCalls(true);
        }
        EXPECT_TRUE(tree.renderer->IsDrawValid());
        return ReadBackBuffer(tree.renderer, "game-frontend-intro-wait/" + name);
    }

    static const Rgba& At(const std::vector<Rgba>& pixels, int x, int y)
    {
        return pixels[static_cast<std::size_t>(y) * kWaitWidth + static_cast<std::size_t>(x)];
    }

    // Screen pixel (x, y) shows the background's 2 x 2 pixels from (2x, 2y), filtered together.
    static void ExpectBackground(const std::vector<Rgba>& pixels, int x, int y)
    {
        int sum[3] = {};
        for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dx = 0; dx < 2; ++dx)
            {
                std::uint8_t rgba[4] = {};
                MenuArt::BackgroundPixel(2 * uint32_t(x) + dx, 2 * uint32_t(y) + dy, rgba);
                for (int i = 0; i < 3; ++i)
                    sum[i] += rgba[i];
            }
        const Rgba& shown = At(pixels, x, y);
        EXPECT_NEAR(shown.r, sum[0] / 4, 8) << "at " << x << ", " << y;
        EXPECT_NEAR(shown.g, sum[1] / 4, 8) << "at " << x << ", " << y;
        EXPECT_NEAR(shown.b, sum[2] / 4, 8) << "at " << x << ", " << y;
    }

    // The spinner's dot `dot` on the screen: its square stands at (0, height - 64).
    static const Rgba& Dot(const std::vector<Rgba>& pixels, std::uint32_t dot)
    {
        int x = 0, y = 0;
        MenuArt::SpinnerDotCentre(dot, x, y);
        return At(pixels, x, kWaitHeight - 64 + y);
    }

    static bool IsSpinnerColour(const Rgba& p)
    {
        return std::abs(p.r - 255) < 12 && std::abs(p.g - 214) < 12 && std::abs(p.b - 150) < 12;
    }
};

TEST_F(IntroWaitPictureTest, TheBackgroundFadesInWithTheSpinnerTurningUntilTheLoadsAreDone)
{
    auto* menu = new GUIMainMenu("Main menu");
    gui->GetRoot()->AddChild(menu);
    menu->SetState(MMS_INTRO);
    int64_t clock = 5 * 62'500 + 1'000; // cell 5
    menu->SetSpinnerClock([&clock] { return clock; });
    // A frame: the menu's update, then its draw, which moves the intro on.
    auto frame = [&]
    {
        gui->Update();
        tree.renderer->Update();
    };
    frame();
    ASSERT_EQ(menu->GetIntroPhase(), GUIMainMenu::INTRO_WAITING);
    // The wait puts every processor twice over on the loads (the loader keeps at most eight).
    EXPECT_EQ(loader->GetNumThreads(),
              std::min<int32_t>(ResourceLoader::kMaxThreads, static_cast<int32_t>(2 * ProcessorCount())));
    // Back to loads the test runs itself; what a thread took meanwhile finishes on it.
    ResourceLoader::SetNumThreads(0, loader);
    // Its own pictures are the loads in flight: it waits for them.
    EXPECT_EQ(menu->GetRequestedState(), MMS_INTRO);
    EXPECT_FLOAT_EQ(menu->GetMenuRoot()->m_Alpha, 0.016f);
    auto ready = [](const char* file)
    {
        auto* texture = dynamic_cast<TextureResourceBase*>(
            TextureManager::Get()->FindResource((std::string("_gui/") + file).c_str()));
        return texture != nullptr && texture->IsReady();
    };
    for (int round = 0; round < 100000 && !(ready(GUIMainMenu::kBackground) && ready(LoadingSpinner::kImage)); ++round)
    {
        Settle();
        std::this_thread::yield();
    }
    for (const char* file : {GUIMainMenu::kBackground, LoadingSpinner::kImage})
        ASSERT_TRUE(ready(file)) << file;
    // One more load the test holds back keeps the intro waiting.
    std::filesystem::copy_file(tree.folder / "base" / MenuArt::kBackgroundFile,
                               tree.folder / "base" / "gui" / "held.png");
    GetGUITexture("gui/held.png");

    // 1 / 0.016: the background is whole on the 63rd frame.
    int frames = 1;
    while (menu->GetMenuRoot()->m_Alpha < 1.0f && frames < 200)
    {
        frame();
        ++frames;
    }
    EXPECT_EQ(frames, 63);
    EXPECT_EQ(menu->GetRequestedState(), MMS_INTRO);
    EXPECT_EQ(menu->GetSpinnerCell(), 5);

    const std::vector<Rgba> five = Picture("cell-5");
    // The background over the whole screen, sky and sea, where the spinner is not.
    for (auto [x, y] : {std::pair{200, 20}, std::pair{20, 20}, std::pair{200, 120}, std::pair{100, 130}})
        ExpectBackground(five, x, y);
    // Cell 5: its head (dot 5) solid, dot 9 far down its tail faint over the sea.
    EXPECT_TRUE(IsSpinnerColour(Dot(five, 5)))
        << int(Dot(five, 5).r) << " " << int(Dot(five, 5).g) << " " << int(Dot(five, 5).b);
    EXPECT_FALSE(IsSpinnerColour(Dot(five, 9)));
    EXPECT_GT(Dot(five, 9).r, 40) << "no dot of the ring there";

    // Four sixteenths later the head has gone a quarter turn round.
    clock += 4 * 62'500;
    const std::vector<Rgba> nine = Picture("cell-9");
    EXPECT_TRUE(IsSpinnerColour(Dot(nine, 9)));
    EXPECT_FALSE(IsSpinnerColour(Dot(nine, 5)));
    ExpectBackground(nine, 200, 20);

    // The held load done, the main page follows.
    Settle();
    frame();
    EXPECT_EQ(menu->GetRequestedState(), MMS_MENU);
}

} // namespace
} // namespace Keystone::Test
