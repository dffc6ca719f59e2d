// The game GUI's own screens over the demo mission inside the test's process, on a copy of the
// shipped data: the loading screen while the mission loads (its picture, the lit title at the
// top, the spinner in the lower left corner) and the fade that blacks the whole frame, HUD and
// all, as the game fades out of the mission. Frames read back and saved under the build folder.
// Kept out of the thread-sanitizer run: the GL driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/script/ScriptManager.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GUILoading.h"
#include "game/frontend/GameGUI.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr int kHUDPictureFrameLimit = 6000; // every wait below ends long before; a stuck one fails here

class DemoHUDPicture : public DemoGameFixture
{
protected:
    DemoHUDPicture() : DemoGameFixture(kHUDPictureFrameLimit) {}

    void Read(DX9::RendererDX* renderer, const std::string& name)
    {
        pixels = ReadBackBuffer(renderer, name);
        desc = renderer->GetBackBufferSurface()->GetDesc();
    }
    Rgba At(int x, int y) const
    {
        x = std::clamp(x, 0, int(desc.width) - 1);
        y = std::clamp(y, 0, int(desc.height) - 1);
        return pixels[size_t(y) * desc.width + size_t(x)];
    }
    template <typename Test>
    int Count(int x0, int y0, int x1, int y1, Test test) const
    {
        int count = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                count += test(At(x, y)) ? 1 : 0;
        return count;
    }
    // Pixels of the box that differ from the box of the same size at (dx, dy) further on.
    int Differing(int x0, int y0, int x1, int y1, int dx, int dy) const
    {
        int count = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const Rgba p = At(x, y);
                const Rgba q = At(x + dx, y + dy);
                count += std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b)) > 40;
            }
        return count;
    }

    std::vector<Rgba> pixels;
    Gfx::SurfaceDesc desc{};
};

// The loading picture (gui/maps/demo_loading.png, tools/hud/make-hud-images.py): dark green at its
// top shading to brown at its foot, a pale grey band across it from 64 to 80 of its 144 rows.
// The loading picture's evening sky across the middle of the frame (the screen is black without
// it).
bool PaleBand(const Rgba& p)
{
    return p.r > 120 && p.g > 50 && p.b < 110 && int(p.r) - int(p.b) > 60;
}
bool NightSky(const Rgba& p)
{
    return p.b > p.r && p.b > p.g && p.b < 90;
}
bool White(const Rgba& p)
{
    return p.r > 225 && p.g > 225 && p.b > 225;
}

TEST_F(DemoHUDPicture, TheLoadingScreenShowsTheMissionsPictureTitleAndSpinnerThenTheFadeBlacksTheFrame)
{
    EngineState state = StartGame();
    ASSERT_NE(state.application, nullptr);
    state.application->SetFrameCapEnabled(false);
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(game, nullptr);
    ASSERT_NE(scripts, nullptr);
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
    // The menu's shader variants built (the texts' among them) before the load, as a player's
    // game has them by the time a mission is chosen; a load started at once shows its texts only
    // once they are there.
    ASSERT_TRUE(RunUntil(state, [&] { return PendingShaderJobs().load() == 0; }));
    for (int i = 0; i < 30; ++i)
        state.root->Update();

    // The mission loads behind the loading screen: a frame of it once its picture is on the
    // device (each frame read back until then; the screen is up for as long as the load takes).
    // The mission's picture on the device before the load starts: a short load on a quick
    // machine could otherwise end before the picture is in, and the screen would stay black.
    TextureResourceBase* loadingPicture = GetGUITexture("gui/maps/demo_loading.png");
    ASSERT_NE(loadingPicture, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return loadingPicture->IsReady(); }));
    scripts->RunNow("gGame.Load('demo')", nullptr);
    bool pictured = false;
    bool everTitled = false;
    bool both = false;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (game->GetState() != Game::GS_LOADING)
                                 return game->GetState() == Game::GS_GAME;
                             if (GUILoading::s_LoadingPicture == nullptr || !GUILoading::s_LoadingPicture->IsReady())
                                 return false;
                             Read(renderer, "demo/hud-loading");
                             const int w = int(desc.width), h = int(desc.height);
                             const bool band =
                                 Count(w / 4, h * 72 / 144 - 2, w * 3 / 4, h * 72 / 144 + 2, PaleBand) > w / 2 * 5 * 3 / 4;
                             // The texts come once their fonts are in.
                             const bool titled = Count(w / 4, 0, w * 3 / 4, h / 5, White) > 20;
                             pictured = pictured || band;
                             everTitled = everTitled || titled;
                             both = band && titled;
                             return both;
                         }));
    ASSERT_TRUE(pictured) << "the mission loaded before its loading picture showed";
    ASSERT_TRUE(everTitled) << "the mission loaded before its title showed: \"" << GUILoading::s_LoadingTitle << "\"";
    ASSERT_TRUE(both) << "the title and the picture never showed in one frame";
    {
        const int w = int(desc.width), h = int(desc.height);
        // The picture over the whole frame: its night sky at the top, corners included.
        EXPECT_TRUE(NightSky(At(3, 3)) && NightSky(At(w - 4, 3))) << At(3, 3) << " " << At(w - 4, 3);
        // The title lit at the top: white letters in the top fifth, none in the band below it
        // (the loading text stands at the foot).
        EXPECT_GT(Count(w / 4, 0, w * 3 / 4, h / 5, White), 20) << "no title";
        EXPECT_EQ(Count(0, h / 4, w - 1, h * 60 / 144, White), 0);
        // The spinner in the lower left corner, 64 pixels a side: it differs from the same corner
        // on the right, where the picture alone shows (the picture shades from top to foot only).
        EXPECT_GT(Differing(4, h - 60, 60, h - 4, w - 64, 0), 200) << "no spinner";
    }
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_GAME; }));

    // Play, once the level's shaders are built: the lit terrain fills the picture.
    int frame = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frame % 20 != 0)
                                 return false;
                             Read(renderer, "demo/hud-play");
                             const int lit = Count(0, 0, int(desc.width) - 1, int(desc.height) - 1, [](const Rgba& p)
                                                   { return int(p.r) + int(p.g) + int(p.b) > 60; });
                             return lit > int(pixels.size()) * 3 / 4;
                         }));

    // The game fades out of the mission (to the menu over four seconds): at its darkest, half
    // way, the whole frame is black, HUD and all (a frame read before it is drawn holds nothing,
    // not even opaque black).
    game->FadeToState(Game::GS_MENU, 4.0f);
    bool black = false;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (game->GetFadeAlpha() < 0.97f || game->GetGUI() == nullptr ||
                                 game->GetGUI()->GetFadeColor().w < 0.97f)
                                 return game->GetState() == Game::GS_MENU && game->GetFadeAlpha() < 0.5f;
                             Read(renderer, "demo/hud-faded");
                             const int dark = Count(0, 0, int(desc.width) - 1, int(desc.height) - 1, [](const Rgba& p)
                                                    { return int(p.r) + int(p.g) + int(p.b) < 30 && p.a > 200; });
                             black = dark > int(pixels.size()) * 99 / 100;
                             return black;
                         }));
    EXPECT_TRUE(black) << "the fade never blacked the frame";
    Quit(state);
}

} // namespace
} // namespace Keystone::Test
