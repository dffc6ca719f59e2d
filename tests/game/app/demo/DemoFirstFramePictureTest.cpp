// The first frame of play after the loading screen, as a new player's game meets it: no shader
// cache, the demo chosen once the menu stands. Read back on a 1280 x 720 screen and saved under
// the build folder, it must already show the level (the lit terrain over the frame), the local
// player's panel in full (the selected weapon's card, the clip and spare counts with every digit)
// and the minimap's frame, not a black world that fills in over the next seconds while the
// level's shaders compile and its pictures and glyphs go up.
// Kept out of the thread-sanitizer run: the GL driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Shader.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/script/ScriptManager.h"
#include "game/flow/Game.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GUIPlayer.h"
#include "game/frontend/GameGUI.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr int kFirstFrameLimit = 20000; // every wait below ends long before; a stuck one fails here

struct Frame
{
    std::vector<Rgba> pixels;
    int width = 0;
    int height = 0;

    Rgba At(int x, int y) const
    {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return pixels[size_t(y) * size_t(width) + size_t(x)];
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
};

Frame ReadFrame(DX9::RendererDX* renderer, const std::string& name)
{
    Frame frame;
    frame.pixels = ReadBackBuffer(renderer, name);
    const Gfx::SurfaceDesc desc = renderer->GetBackBufferSurface()->GetDesc();
    frame.width = int(desc.width);
    frame.height = int(desc.height);
    return frame;
}

bool Lit(const Rgba& p)
{
    return int(p.r) + int(p.g) + int(p.b) > 60;
}

class DemoFirstFramePicture : public DemoGameFixture
{
protected:
    DemoFirstFramePicture() : DemoGameFixture(kFirstFrameLimit, 1280, 720) { readSharedShaders = false; }
};

TEST_F(DemoFirstFramePicture, TheFirstFrameAfterTheLoadingScreenShowsTheLevelAndThePanelInFull)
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
    // The menu's own variants built, as a player's game has them by the time a mission is chosen.
    ASSERT_TRUE(RunUntil(state, [&] { return PendingShaderJobs().load() == 0; }));

    const auto start = std::chrono::steady_clock::now();
    scripts->RunNow("gGame.Load('demo')", nullptr);
    int loadingFrames = 0;
    while (game->GetState() != Game::GS_GAME && loadingFrames < kFirstFrameLimit)
    {
        state.root->Update();
        ++loadingFrames;
    }
    ASSERT_EQ(game->GetState(), Game::GS_GAME);
    const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "loaded in %d frames, %.1f s; %d shader jobs pending\n", loadingFrames, loadSeconds,
                 PendingShaderJobs().load());

    // The first frame of play, the overlay's tints left out (they pulse with the application's
    // clock, so no two frames match under them).
    ASSERT_NE(game->GetGUI(), nullptr);
    if (GUIInGame* overlay = game->GetGUI()->GetInGame())
        overlay->m_Visible = false;
    state.root->Update();
    const Frame first = ReadFrame(renderer, "demo/first-frame-of-play");
    // Nothing the first frame drew waited for a shader variant or a picture still on its way.
    EXPECT_EQ(renderer->GetLastFrameWaits(), 0u);
    // Held from here: the creatures neither come nor strike, the hero stays where he stands.
    state.application->SetTimeFactor(0.0f);
    ASSERT_NE(PhysicManager::Get(), nullptr);
    PhysicManager::Get()->SetPaused(true);
    ASSERT_EQ(first.width, 1280);
    ASSERT_EQ(first.height, 720);

    const int lit = first.Count(0, 0, first.width - 1, first.height - 1, Lit);
    EXPECT_GT(lit, first.width * first.height * 3 / 4) << "the first frame of play is black where the level stands";

    // The panel as it stands a while later, the game still held (its pictures and faces in by
    // then whatever happened): the first frame showed the same card and counts.
    GUIPlayer* panel = game->GetGUI() != nullptr ? game->GetGUI()->GetPlayerHud(0) : nullptr;
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->GetShown().local);
    EXPECT_GT(panel->GetShown().cards, 0);
    for (int i = 0; i < 20; ++i)
        state.root->Update();
    const Frame later = ReadFrame(renderer, "demo/first-frame-of-play-later");
    const int px = int(panel->m_WorldPos.x), py = int(panel->m_WorldPos.y);
    // The selected card stands above the panel with its amber border.
    const auto amber = [](const Rgba& p)
    { return p.r > 180 && p.g > 100 && p.g < 200 && p.b < 100 && int(p.r) - int(p.b) > 110; };
    const int laterAmber = later.Count(0, py - 250, 300, py - 1, amber);
    ASSERT_GT(laterAmber, 100) << "no selected card later either";
    EXPECT_GT(first.Count(0, py - 250, 300, py - 1, amber), laterAmber * 9 / 10)
        << "the first frame of play lacks the weapon's card";
    // The clip and spare counts in white on the panel's plate, every digit of them.
    const auto white = [](const Rgba& p) { return p.r > 225 && p.g > 225 && p.b > 225; };
    const int laterCounts = later.Count(px + 120, py + 40, px + 223, py + 76, white);
    ASSERT_GT(laterCounts, 20) << "no counts later either";
    EXPECT_NEAR(first.Count(px + 120, py + 40, px + 223, py + 76, white), laterCounts, laterCounts / 10 + 2)
        << "the first frame of play lacks the counts or some of their digits";
    // The minimap's frame in the lower right corner, its light wood all round the map.
    const auto wood = [](const Rgba& p)
    {
        return std::abs(int(p.r) - 198) < 30 && std::abs(int(p.g) - 178) < 30 && std::abs(int(p.b) - 148) < 30 &&
               int(p.r) - int(p.b) > 35;
    };
    const int laterWood = later.Count(later.width - 200, later.height - 200, later.width - 1, later.height - 1, wood);
    ASSERT_GT(laterWood, 300) << "no minimap frame later either";
    EXPECT_GT(first.Count(first.width - 200, first.height - 200, first.width - 1, first.height - 1, wood),
              laterWood * 9 / 10)
        << "the first frame of play lacks the minimap's frame";
    ResumeAndQuit(state);
}

} // namespace
} // namespace Keystone::Test
