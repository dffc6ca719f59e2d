// The demo's hero drawn in the game's own frame: the shipped data loaded inside the test's process
// through the whole engine the game starts, a frame read back with the hero shown and one with
// its skinned model taken out of the scene. Where the hero stands the two must differ (the skinned
// characters once had no material, so nothing of theirs reached the screen). Kept out of the
// thread-sanitizer run: the GL driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Shader.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/scene/Camera.h"
#include "game/actors/Character.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Game.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/game/app/demo/DemoPictures.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

namespace fs = std::filesystem;

constexpr int kHeroRounds = 100;      // pairs of frames waited for the hero's shaders

class DemoHeroPicture : public DemoGameFixture
{
protected:
    // The small window's frames are quick, and the level's shaders build in the background over
    // thousands of them; a stuck wait still fails here.
    DemoHeroPicture() : DemoGameFixture(20000) {}
};

TEST_F(DemoHeroPicture, TheHerosSkinnedBodyIsDrawnWhereHeStands)
{
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state));
    Game* game = Game::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(renderer, nullptr);
    Character* hero = game->GetPlayerSlot(0).character;
    ASSERT_NE(hero, nullptr);
    SkinModelInstance* body = hero->GetSkinModel();
    ASSERT_NE(body, nullptr) << "the hero has no skinned model";

    // Once the level's shaders are built (in the background) the lit terrain fills the picture.
    std::vector<Rgba> shown;
    int frame = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frame % 20 != 0)
                                 return false;
                             shown = ReadBackBuffer(renderer, "demo/hero-shown");
                             int lit = 0;
                             for (const Rgba& p : shown)
                                 lit += int(p.r) + int(p.g) + int(p.b) > 60 ? 1 : 0;
                             return lit > int(shown.size()) * 3 / 4;
                         }))
        << "the terrain stays dark or missing";
    const Gfx::SurfaceDesc desc = renderer->GetBackBufferSurface()->GetDesc();
    const int width = int(desc.width), rows = int(desc.height);
    ASSERT_NE(game->GetGameCamera(), nullptr);

    // The world's clock and its physics stand still so that the two frames show the same moment
    // (the pause would cover the picture with its page).
    state.application->SetTimeFactor(0.0f);
    ASSERT_NE(PhysicManager::Get(), nullptr);
    PhysicManager::Get()->SetPaused(true);
    const BodyBox box = ProjectBodyBox(*game->GetGameCamera(), hero->GetPos(), 1.8f, width, rows);
    ASSERT_LE(box.x0, box.x1);
    ASSERT_LE(box.y0, box.y1);

    // The hero's own shader variant may still be building in the background: the shaders asked
    // for so far are let finish (however long the machine takes), then frames with and without
    // the hero are compared until they differ, within a bound. The hero's body covers a
    // good part of its box (a sliver would be a stray edge).
    ASSERT_TRUE(RunUntil(state, [] { return PendingShaderJobs().load() == 0; }))
        << "the level's shaders never finish building";
    const int area = (box.x1 - box.x0 + 1) * (box.y1 - box.y0 + 1);
    int changed = 0;
    for (int round = 0; round < kHeroRounds && changed <= area / 10; ++round)
    {
        state.root->Update();
        state.root->Update();
        shown = ReadBackBuffer(renderer, "demo/hero-shown");
        body->SetActive(false);
        state.root->Update();
        state.root->Update();
        const std::vector<Rgba> hidden = ReadBackBuffer(renderer, "demo/hero-hidden");
        body->SetActive(true);
        ASSERT_EQ(hidden.size(), shown.size());
        changed = CountChangedPixels(shown, hidden, width, box);
    }
    EXPECT_GT(changed, area / 10) << "the hero's box (" << box.x0 << ", " << box.y0 << ") - (" << box.x1 << ", "
                                  << box.y1 << ") is the same with and without the hero";

    ResumeAndQuit(state);
}

} // namespace
} // namespace Keystone::Test
