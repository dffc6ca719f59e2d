// The game camera's two views drawn by the game renderer on the demo's tool-made terrain, inside
// the test's process through the whole engine the game starts: the following view, which keeps
// the hero in the middle of the picture, and the view of a camera node the level places
// ("Overview", standing near the ground and looking level across the map), switched to by a
// designer's script line. Both pictures are read back and saved. Kept out of the
// thread-sanitizer run: the GL driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/scene/GameCamera.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

// The node as a level places it, added to the copy of the demo level: near the map's south edge,
// its rotation the identity (looking level along +z, into the map); its height is set once the
// ground beneath it is known.
constexpr float kOverviewX = 64.0f;
constexpr float kOverviewZ = 2.0f;
constexpr const char* kOverviewNode =
    "<CameraNode><Att Name=\"Name\" Val=\"Overview\"/><Att Name=\"TypeName\" Val=\"CameraNode\"/>"
    "<Att Name=\"Pos\" Val=\"(64,0,2)\"/></CameraNode>\n";

// Ground drawn: neither dark nor the intro's white clear colour, which the sky keeps.
bool CameraPictureLit(const Rgba& p)
{
    const bool white = p.r >= 250 && p.g >= 250 && p.b >= 250;
    return !white && int(p.r) + int(p.g) + int(p.b) > 60;
}

// The share (0 to 1) of the rows' pixels that have the rows' most common colour exactly: the
// clear colour behind the terrain is one colour, the lit terrain is not.
float CameraPictureUniformShare(const std::vector<Rgba>& pixels, int width, int row0, int row1)
{
    std::map<uint32_t, int> counts;
    for (int y = row0; y < row1; ++y)
        for (int x = 0; x < width; ++x)
        {
            const Rgba& p = pixels[size_t(y) * size_t(width) + size_t(x)];
            ++counts[uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b)];
        }
    int most = 0;
    for (const auto& entry : counts)
        most = std::max(most, entry.second);
    return float(most) / float(std::max(1, (row1 - row0) * width));
}

float CameraPictureLitShare(const std::vector<Rgba>& pixels, int width, int row0, int row1)
{
    int lit = 0;
    for (int y = row0; y < row1; ++y)
        for (int x = 0; x < width; ++x)
            lit += CameraPictureLit(pixels[size_t(y) * size_t(width) + size_t(x)]) ? 1 : 0;
    return float(lit) / float(std::max(1, (row1 - row0) * width));
}

class CameraPicture : public DemoGameFixture
{
protected:
    // The small window's frames are quick, and the level's shaders build in the background over
    // thousands of them; a stuck wait still fails here.
    CameraPicture() : DemoGameFixture(20000) {}
};

TEST_F(CameraPicture, TheFollowingViewCentresTheHeroAndTheOverviewNodeShowsWhatItFaces)
{
    {
        std::ofstream scene(folder.Path() / "base" / "scenes" / "demo.scene", std::ios::app);
        scene << kOverviewNode;
    }
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state));
    HideHUD();
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(renderer, nullptr);
    Character* hero = game->GetPlayerSlot(0).character;
    ASSERT_NE(hero, nullptr);
    auto* camera = dynamic_cast<GameCamera*>(game->GetGameCamera());
    ASSERT_NE(camera, nullptr);

    // The following view, once the level's shaders are built and something is drawn (near the
    // hero's start the water, while the near terrain blocks may still be missing).
    std::vector<Rgba> shown;
    int frame = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frame % 20 != 0)
                                 return false;
                             shown = ReadBackBuffer(renderer, "camera/follow");
                             const Gfx::SurfaceDesc d = renderer->GetBackBufferSurface()->GetDesc();
                             return CameraPictureUniformShare(shown, int(d.width), 0, int(d.height)) < 0.9f;
                         }))
        << "the following view stays one colour";
    const Gfx::SurfaceDesc desc = renderer->GetBackBufferSurface()->GetDesc();
    const int width = int(desc.width), rows = int(desc.height);
    // The view is placed round its look-at point, which is the picture's middle; with the cursor
    // in the middle (where the fixture leaves it) the hero stands a few units beyond it, in the
    // upper half of a 45-degree view, not at its top edge.
    auto* follow = dynamic_cast<GameCameraNode*>(camera->GetCameraNode());
    ASSERT_NE(follow, nullptr);
    const Vector3 middle = Matrix4TransformPoint(camera->GetViewProjectionMatrix(), follow->GetLookAt());
    EXPECT_NEAR(middle.x, 0.0f, 0.02f);
    EXPECT_NEAR(middle.y, 0.0f, 0.02f);
    const Vector3 feet = hero->GetPos();
    const Vector3 ndc =
        Matrix4TransformPoint(camera->GetViewProjectionMatrix(), Vector3{feet.x, feet.y + 0.9f, feet.z});
    EXPECT_LT(std::fabs(ndc.x), 0.1f) << "the hero is off the middle sideways";
    EXPECT_GT(ndc.y, 0.0f) << "the hero stands below the middle";
    EXPECT_LT(ndc.y, 0.6f) << "the hero stands near the top edge";
    EXPECT_FLOAT_EQ(camera->GetFov(), 45.0f);

    // As a designer's line switches it, at once: the node's view, level across the map from a
    // little above the ground. Once the ground is drawn it covers a good part of the picture's
    // lower quarter (the map's edge cuts it off to one side); the clear colour beyond the
    // terrain's far edge, one colour, fills its upper quarter, where the following view, looking
    // down, shows the ground and the water.
    scripts->RunNow(("gSceneManager.Overview.Pos = Vector3(" + std::to_string(kOverviewX) + ", " +
                     std::to_string(Map::GetTerrainHeight(kOverviewX, kOverviewZ) + 3.0f) + ", " +
                     std::to_string(kOverviewZ) + ")")
                        .c_str(),
                    nullptr);
    scripts->RunNow("gGame.GetCamera().SetCamera('Overview', 0)", nullptr);
    frame = 0;
    EXPECT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frame % 10 != 0)
                                 return false;
                             shown = ReadBackBuffer(renderer, "camera/overview");
                             return CameraPictureLitShare(shown, width, rows * 3 / 4, rows) > 0.4f;
                         }))
        << "the ground below the node's horizon is missing";
    ASSERT_NE(camera->GetCameraNode(), nullptr);
    EXPECT_STREQ(camera->GetCameraNode()->GetName().c_str(), "Overview");
    EXPECT_GT(CameraPictureUniformShare(shown, width, 0, rows / 4), 0.9f) << "the node's view shows no sky";
    EXPECT_LT(CameraPictureLitShare(shown, width, 0, rows / 4), 0.1f) << "ground above the node's horizon";

    Quit(state);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
}

} // namespace
} // namespace Keystone::Test
