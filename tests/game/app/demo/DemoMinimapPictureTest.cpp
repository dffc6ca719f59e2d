// The minimap over the running demo mission on a 1280 x 720 screen, inside the test's process
// through the whole engine the game starts: the level's picture cut to the panel in the bottom
// right, the frame on its border, the local player's icon in the middle and a pickup the test
// lays 10 units along +x where the view puts it. Held frames (time and physics stopped) with and
// without the panel are read back and saved. Kept out of the thread-sanitizer run: the GL driver's
// own threads are not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/scene/GameCamera.h"
#include "game/actors/Character.h"
#include "game/actors/Player.h"
#include "game/flow/Game.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/GUIMinimap.h"
#include "game/frontend/GUIScreenEdgeIndicators.h"
#include "game/map/Pickup.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "ui/gui/GUI.h"

namespace Keystone::Test
{
namespace
{

class DemoMinimapPicture : public DemoGameFixture
{
protected:
    // Every wait holds within a few hundred frames; a stuck one fails well inside the time limit
    // even on a slow machine, where a frame of this size takes a tenth of a second or more.
    DemoMinimapPicture() : DemoGameFixture(2000, 1280, 720) {}

    // Pixels of the square of the half side about (x, y) that pass the test.
    template <typename Test>
    static int Count(const std::vector<Rgba>& pixels, int width, int x, int y, int half, Test test)
    {
        int count = 0;
        for (int v = y - half; v <= y + half; ++v)
            for (int u = x - half; u <= x + half; ++u)
                count += test(pixels[size_t(v) * size_t(width) + size_t(u)]) ? 1 : 0;
        return count;
    }
    // Pixels of the rectangle (inclusive) that differ between the pictures.
    static int Changed(const std::vector<Rgba>& a, const std::vector<Rgba>& b, int width, int x0, int y0, int x1,
                       int y1)
    {
        int changed = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const Rgba& p = a[size_t(y) * size_t(width) + size_t(x)];
                const Rgba& q = b[size_t(y) * size_t(width) + size_t(x)];
                changed += std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b)) > 24;
            }
        return changed;
    }
};

TEST_F(DemoMinimapPicture, ThePanelShowsTheLevelAroundTheLocalPlayerWithItsIconsAndFrame)
{
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state));
    Game* game = Game::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(renderer, nullptr);
    auto* panel = dynamic_cast<GUIMinimap*>(GUI::Get()->GetRoot()->FindChild("Minimap", true));
    ASSERT_NE(panel, nullptr) << "the game's HUD has no minimap";
    Character* hero = game->GetPlayerSlot(game->GetLocalPlayerSlot()).character;
    ASSERT_NE(hero, nullptr);

    // A pickup 10 units along +x from the hero, as a level's script lays one.
    auto* pickup = dynamic_cast<PickupeableActor*>(Game::CreatePickupActor("MinimapPickup"));
    ASSERT_NE(pickup, nullptr);
    pickup->Set("ItemType", SValue::FromInt(1));
    pickup->SetPosValue(hero->GetPos() + Vector3{10.0f, 0.0f, 0.0f});
    ASSERT_TRUE(RunUntil(state, [&] { return PendingShaderJobs().load() == 0; }));

    // The frame picture known: the panel takes its size (the picture less its 10-pixel border).
    TextureResourceBase* frame = panel->GetFrameTexture();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return frame->IsReady() && panel->m_ClientRect.w == float(frame->GetWidth()) - 20.0f; }))
        << "the frame picture never came";
    // Frames are drawn once the level's shaders are built: until then the picture stays the clear
    // colour. The frame's bronze left of the panel tells a drawn one.
    const auto bronze = [](const Rgba& p) { return p.r > 140 && p.r < 230 && int(p.r) - int(p.b) > 35; };
    int frames = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frames % 20 != 0)
                                 return false;
                             const std::vector<Rgba> drawn = ReadBackBuffer(renderer, "demo/minimap-wait");
                             const GUIArea c = panel->m_ClientRect;
                             return Count(drawn, int(renderer->GetBackBufferSurface()->GetDesc().width), int(c.x) - 5, int(c.y + c.h * 0.5f), 2, bronze) > 15;
                         }))
        << "the minimap is never drawn";
    state.application->SetTimeFactor(0.0f);
    ASSERT_NE(PhysicManager::Get(), nullptr);
    PhysicManager::Get()->SetPaused(true);
    // The HUD's full-screen tints pulse on the application's own clock, which a stopped game
    // clock does not stop: they go for the pictures.
    ASSERT_NE(game->GetGUI(), nullptr);
    ASSERT_NE(game->GetGUI()->GetInGame(), nullptr);
    game->GetGUI()->GetInGame()->m_Visible = false;
    for (int i = 0; i < 3; ++i)
        state.root->Update();
    const std::vector<Rgba> shown = ReadBackBuffer(renderer, "demo/minimap-shown");
    panel->m_Visible = false;
    state.root->Update();
    state.root->Update();
    const std::vector<Rgba> hidden = ReadBackBuffer(renderer, "demo/minimap-hidden");
    panel->m_Visible = true;
    const Gfx::SurfaceDesc desc = renderer->GetBackBufferSurface()->GetDesc();
    const int width = int(desc.width), rows = int(desc.height);
    ASSERT_EQ(width, 1280);
    ASSERT_EQ(rows, 720);

    // In the bottom-right corner, 20 pixels in from the screen's edges.
    const GUIArea client = panel->m_ClientRect;
    EXPECT_EQ(int(client.x + client.w), width - 20);
    EXPECT_EQ(int(client.y + client.h), rows - 20);
    const int x0 = int(client.x), y0 = int(client.y), x1 = int(client.x + client.w) - 1, y1 = int(client.y + client.h) - 1;
    // The level's picture fills the panel: it differs from the scene behind over most of it.
    EXPECT_GT(Changed(shown, hidden, width, x0, y0, x1, y1), int(client.w * client.h) / 2) << "no map picture";
    // The frame's bronze over the border, all round.
    const int midX = (x0 + x1) / 2, midY = (y0 + y1) / 2;
    EXPECT_GT(Count(shown, width, x0 - 5, midY, 2, bronze), 15) << "no frame at the left";
    EXPECT_GT(Count(shown, width, x1 + 5, midY, 2, bronze), 15) << "no frame at the right";
    EXPECT_GT(Count(shown, width, midX, y0 - 5, 2, bronze), 15) << "no frame at the top";
    // Nothing of it beyond the frame: there only the scene's own flicker (grass and water move with
    // the render time) tells the frames apart, in a few pixels.
    const int band = 48 * int(client.h);
    EXPECT_LT(Changed(shown, hidden, width, x0 - 60, y0, x0 - 12, y1), band / 20) << "the map picture spills out";
    EXPECT_LT(Changed(shown, hidden, width, x0, y0 - 60, x1, y0 - 12), band / 20) << "the map picture spills out";

    // The local player's icon, its player's red, in the middle.
    const auto red = [](const Rgba& p) { return p.r > 200 && p.g < 60 && p.b < 60; };
    const float cx = client.x + client.w * 0.5f, cy = client.y + client.h * 0.5f;
    EXPECT_GT(Count(shown, width, int(cx), int(cy), 3, red), 25) << "no local player in the middle";
    // The pickup's gold diamond where the view puts a point 10 units along +x: 500 / panel width
    // pixels a unit, turned with the camera.
    const MinimapView view = MinimapView::Make(GUIMinimap::ViewCentre(), GUIMinimap::CameraYaw(), client);
    const Vector2 at = view.ToScreen(pickup->GetPos());
    EXPECT_NEAR(std::hypot(at.x - cx, at.y - cy), 10.0f * 500.0f / client.w, 0.5f);
    const auto gold = [](const Rgba& p) { return p.r > 200 && p.g > 170 && p.b < 140; };
    EXPECT_GT(Count(shown, width, int(std::lround(at.x)), int(std::lround(at.y)), 2, gold), 8) << "no pickup icon";
    EXPECT_EQ(Count(hidden, width, int(std::lround(at.x)), int(std::lround(at.y)), 2, gold), 0);

    // The camera turned to a yaw of 90 degrees, as a level's script turns it: the view turns with
    // it, and the pickup 10 units along +x stands straight above the local player's icon.
    auto* camera = dynamic_cast<GameCamera*>(game->GetGameCamera());
    ASSERT_NE(camera, nullptr);
    auto* node = dynamic_cast<GameCameraNode*>(camera->GetCameraNode());
    ASSERT_NE(node, nullptr);
    const float before = GUIMinimap::CameraYaw();
    auto yawNear = [](float yaw, float wanted)
    { return std::fabs(std::remainder(yaw - wanted, 360.0f)) < 0.5f; };
    // The camera follows its node as the game's time runs: the time runs for the turn.
    state.application->SetTimeFactor(1.0f);
    const float start = node->GetNodeRotation();
    camera->SetRotation(start + 90.0f - before, 0.0f);
    int turnFrames = 0;
    RunUntil(state, [&] { return ++turnFrames > 30 || yawNear(GUIMinimap::CameraYaw(), 90.0f); });
    if (!yawNear(GUIMinimap::CameraYaw(), 90.0f))
    {
        // The node's rotation runs the other way round from the view's yaw.
        camera->SetRotation(start - (90.0f - before), 0.0f);
        turnFrames = 0;
        RunUntil(state, [&] { return ++turnFrames > 30 || yawNear(GUIMinimap::CameraYaw(), 90.0f); });
    }
    state.application->SetTimeFactor(0.0f);
    for (int i = 0; i < 3; ++i)
        state.root->Update();
    ASSERT_TRUE(yawNear(GUIMinimap::CameraYaw(), 90.0f)) << GUIMinimap::CameraYaw() << " from " << before;
    const std::vector<Rgba> turned = ReadBackBuffer(renderer, "demo/minimap-turned");
    const Vector2 above = MinimapView::Make(GUIMinimap::ViewCentre(), GUIMinimap::CameraYaw(), client).ToScreen(pickup->GetPos());
    EXPECT_NEAR(above.x, cx, 0.5f);
    EXPECT_NEAR(cy - above.y, 10.0f * 500.0f / client.w, 0.5f);
    EXPECT_GT(Count(turned, width, int(std::lround(above.x)), int(std::lround(above.y)), 2, gold), 8)
        << "no pickup icon above the player";
    EXPECT_EQ(Count(turned, width, int(std::lround(at.x)), int(std::lround(at.y)), 2, gold), 0)
        << "the pickup's icon stayed where the unturned view put it";
    EXPECT_GT(Count(turned, width, int(cx), int(cy), 3, red), 25) << "no local player in the middle";
    ResumeAndQuit(state);
}

// A teammate far off the screen: its indicator (the teammate's icon, an arrow in its player's
// colour) stands at the screen's edge where the direction towards it leaves the view; the middle
// of the screen is untouched. Held frames with and without the minimap, whose drawing runs the
// indicators' pass.
TEST_F(DemoMinimapPicture, AnOffScreenTeammateGetsItsIconAndTintedArrowAtTheScreensEdge)
{
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state));
    Game* game = Game::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(renderer, nullptr);
    auto* panel = dynamic_cast<GUIMinimap*>(GUI::Get()->GetRoot()->FindChild("Minimap", true));
    ASSERT_NE(panel, nullptr);
    Character* hero = game->GetPlayerSlot(game->GetLocalPlayerSlot()).character;
    ASSERT_NE(hero, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return PendingShaderJobs().load() == 0; }));
    // A second player on the hero's side, 60 units along +x, as a second player joins.
    const int32_t team = game->GetPlayerSlot(game->GetLocalPlayerSlot()).team;
    ASSERT_NE(game->SetupPlayerSlot(1, 4, 97, team, 0, hero->GetPos() + Vector3{60.0f, 0.0f, 0.0f}, 3, 0, 0), 0);
    Character* mate = game->GetPlayerSlot(1).character;
    ASSERT_NE(mate, nullptr);
    // Drawn frames (the frame's bronze beside the panel), then time held still.
    const auto bronze = [](const Rgba& p) { return p.r > 140 && p.r < 230 && int(p.r) - int(p.b) > 35; };
    int frames = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frames % 20 != 0)
                                 return false;
                             const std::vector<Rgba> drawn = ReadBackBuffer(renderer, "demo/teammate-wait");
                             const GUIArea c = panel->m_ClientRect;
                             return c.w > 0.0f &&
                                    Count(drawn, int(renderer->GetBackBufferSurface()->GetDesc().width), int(c.x) - 5,
                                          int(c.y + c.h * 0.5f), 2, bronze) > 15;
                         }))
        << "the minimap is never drawn";
    state.application->SetTimeFactor(0.0f);
    ASSERT_NE(PhysicManager::Get(), nullptr);
    PhysicManager::Get()->SetPaused(true);
    game->GetGUI()->GetInGame()->m_Visible = false;
    for (int i = 0; i < 3; ++i)
        state.root->Update();
    const std::vector<Rgba> shown = ReadBackBuffer(renderer, "demo/teammate-shown");
    panel->m_Visible = false;
    state.root->Update();
    state.root->Update();
    const std::vector<Rgba> hidden = ReadBackBuffer(renderer, "demo/teammate-hidden");
    panel->m_Visible = true;
    const Gfx::SurfaceDesc desc = renderer->GetBackBufferSurface()->GetDesc();
    const int width = int(desc.width), rows = int(desc.height);

    // Where the pass puts the teammate's indicator on this screen.
    const std::vector<IndicatorTarget> targets = GUIScreenEdgeIndicators::CollectTargets();
    const auto found = std::find_if(targets.begin(), targets.end(),
                                    [&](const IndicatorTarget& t) { return t.IconIndex == mate->GetCreatureType() + 32; });
    ASSERT_NE(found, targets.end()) << "no indicator target for the teammate";
    ASSERT_NE(game->GetGameCamera(), nullptr);
    const std::vector<IndicatorPlacement> placed =
        GUIScreenEdgeIndicators::Place(game->GetGameCamera()->GetViewProjectionMatrix(), {*found},
                                       GUIMinimap::ViewCentre(), float(width), float(rows));
    ASSERT_EQ(placed.size(), 1u);
    const IndicatorPlacement& at = placed[0];
    ASSERT_GT(at.EdgeAlpha, 0.99f) << "the teammate is not off the screen";
    const int x = int(at.ScreenX), y = int(at.ScreenY), half = int(at.IconSize * 0.5f);
    const int x0 = std::max(0, x - half), x1 = std::min(width - 1, x + half);
    const int y0 = std::max(0, y - half), y1 = std::min(rows - 1, y + half);
    // Near the edge the direction leaves by.
    EXPECT_TRUE(x0 < 2 * half || x1 > width - 1 - 2 * half || y0 < 2 * half || y1 > rows - 1 - 2 * half)
        << x << ", " << y;
    EXPECT_GT(Changed(shown, hidden, width, x0, y0, x1, y1), (x1 - x0) * (y1 - y0) / 6) << "no indicator";
    // The arrow in the teammate's player colour about the icon.
    const Vector4 tint = Player::PlayerColour(mate->GetCreatureType());
    const auto tinted = [&](const Rgba& p)
    {
        return std::abs(int(p.r) - int(tint.x * 255.0f)) < 40 && std::abs(int(p.g) - int(tint.y * 255.0f)) < 40 &&
               std::abs(int(p.b) - int(tint.z * 255.0f)) < 40;
    };
    const int reach = int(at.IconSize);
    const int ax = std::clamp(x, reach, width - 1 - reach), ay = std::clamp(y, reach, rows - 1 - reach);
    EXPECT_GT(Count(shown, width, ax, ay, reach, tinted), Count(hidden, width, ax, ay, reach, tinted) + 10)
        << "no arrow in the teammate's colour";
    // The middle of the screen (where the hero stands) is the same with and without the pass.
    EXPECT_LT(Changed(shown, hidden, width, width / 2 - 60, rows / 2 - 60, width / 2 + 60, rows / 2 + 60), 120);
    ResumeAndQuit(state);
}

} // namespace
} // namespace Keystone::Test
