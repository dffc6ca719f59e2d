// The intro film on the screen: the shipped demo film played to its fourth frame through the
// texture "AviTex" and drawn over the whole 64 x 64 picture by the GUI (saved under the build
// folder), checked at the frame's moving white bar and at a pixel of its colour wash.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/kernel/Input.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/Resource.h"
#include "game/flow/Game.h"
#include "game/flow/VideoPlayer.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/ShaderTree.h"
#include "tests/game/frontend/IntroTestSupport.h"
#include "tools/film/FilmTool.h"
#include "ui/gui/GUI.h"

namespace Keystone::Test
{
namespace
{

constexpr int kIntroPictureSize = 64;

class IntroPictureTest : public ::testing::Test
{
protected:
    ShaderTree tree;
    GUI* gui = nullptr;

    void SetUp() override
    {
        tree.Start("intro-picture", true, false,
                   [this](Plugins* root)
                   {
                       CreatePlugin<Resource>(root);
                       CreatePlugin<ResourceInstance>(root);
                       CreatePlugin<Input>(root);
                       gui = CreatePlugin<GUI>(root);
                       CreatePlugin<TextureImage>(root);
                       CreatePlugin<ImageManager>(root);
                       TextureManager* textures = CreatePlugin<TextureManager>(root);
                       CreatePlugin<DX9::TextureDX>(textures);
                       CreatePlugin<DX9::DynamicTextureDX>(textures);
                   });
        tree.InitAll();
        ASSERT_TRUE(tree.renderer->IsDeviceReady());
        InstallShippedFilm(tree.folder);
        EnterIntroState();
    }

    void TearDown() override
    {
        tree.Stop();
        LeaveIntroState();
    }
};

TEST_F(IntroPictureTest, TheFilmsFrameCoversTheScreen)
{
    auto* menu = new GUIMainMenu("Main menu");
    gui->GetRoot()->AddChild(menu);
    menu->GetMenuRoot()->m_KeepAspect = false; // the square picture shows the whole frame
    menu->SetState(MMS_INTRO);
    // The menu's update enters the intro; each drawn frame moves the film on by 50 ms.
    auto frame = [&]
    {
        gui->Update();
        tree.renderer->Update();
        tree.renderer->ProcessMainThreadCalls(true);
    };
    frame();
    ASSERT_EQ(menu->GetIntroPhase(), GUIMainMenu::INTRO_PLAYING);
    DynamicTexture* texture = menu->GetFilmTexture();
    ASSERT_NE(texture, nullptr);
    // No loader thread here: the texture loads on the test's.
    ASSERT_TRUE(texture->onLoad());
    for (int i = 0; i < 12 && menu->GetVideoPlayer().GetFrame() < 3u; ++i)
        frame();
    ASSERT_TRUE(texture->IsReady());
    ASSERT_EQ(menu->GetVideoPlayer().GetFrame(), 3u); // 350 ms in, at 100 ms a frame
    // The film held still: the next drawn frame shows the picture now on the device.
    Game::SetFixedFrameSeconds(0.000001f);
    tree.renderer->ProcessMainThreadCalls(true);
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        tree.renderer->SetClearColor(0xFF0000FFu);
        tree.renderer->Update();
        if (tree.renderer->IsDrawValid())
            break;
        tree.renderer->ProcessMainThreadCalls(true);
    }
    const std::vector<Rgba> pixels = ReadBackBuffer(tree.renderer, "game-frontend-intro-frame");
    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * kIntroPictureSize + x]; };

    // Frame 3's bar stands at film columns 14 to 17, screen columns 19 to 23.
    const Rgba bar = at(21, 32);
    EXPECT_TRUE(bar.r > 240 && bar.g > 240 && bar.b > 240) << int(bar.r) << " " << int(bar.g) << " " << int(bar.b);
    // Screen (48, 10) shows film pixel (36, 4) of the wash, filtered with its neighbours.
    std::uint8_t bgr[3] = {};
    FilmTool::DemoFilmPixel(3, 36, 4, bgr);
    const Rgba wash = at(48, 10);
    EXPECT_NEAR(wash.b, bgr[0], 10);
    EXPECT_NEAR(wash.g, bgr[1], 10);
    EXPECT_NEAR(wash.r, bgr[2], 10);
    // Nothing of the blue clear shows.
    EXPECT_FALSE(at(1, 1).b == 255 && at(1, 1).r == 0 && at(1, 1).g == 0);
}

} // namespace
} // namespace Keystone::Test
