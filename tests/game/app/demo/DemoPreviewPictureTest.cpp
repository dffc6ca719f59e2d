// The character preview over the lobby page, inside the test's process on a copy of the shipped
// data: the chosen character, armed, drawn in three dimensions into the box the page gives it,
// and nothing of it (nor of its scene's clearing) anywhere else on the page. Frames read back and
// saved under the build folder.
// Kept out of the thread-sanitizer run: the GL driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/render/dx9/RendererDX.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr int kPreviewPictureFrameLimit = 6000; // every wait below ends long before; a stuck one fails here

class DemoPreviewPicture : public DemoGameFixture
{
protected:
    DemoPreviewPicture() : DemoGameFixture(kPreviewPictureFrameLimit) {}

    std::vector<Rgba> Read(DX9::RendererDX* renderer, const std::string& name)
    {
        desc = renderer->GetBackBufferSurface()->GetDesc();
        return ReadBackBuffer(renderer, name);
    }
    static bool Differs(const Rgba& p, const Rgba& q)
    {
        return std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b)) > 24;
    }
    // Pixels that differ between the two frames, inside the box and outside it.
    void Compare(const std::vector<Rgba>& a, const std::vector<Rgba>& b, const int32_t box[4], int& inside,
                 int& outside) const
    {
        inside = outside = 0;
        for (int y = 0; y < int(desc.height); ++y)
            for (int x = 0; x < int(desc.width); ++x)
            {
                const size_t at = size_t(y) * desc.width + size_t(x);
                if (!Differs(a[at], b[at]))
                    continue;
                const bool in = x >= box[0] && x < box[0] + box[2] && y >= box[1] && y < box[1] + box[3];
                ++(in ? inside : outside);
            }
    }

    Gfx::SurfaceDesc desc{};
};

TEST_F(DemoPreviewPicture, TheChosenCharacterShowsArmedInsideThePreviewBoxOnly)
{
    EngineState state = StartGame();
    ASSERT_NE(state.application, nullptr);
    state.application->SetFrameCapEnabled(false);
    Game* game = Game::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(game, nullptr);
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(game->GetGUI(), nullptr);
    GameGUI* gui = game->GetGUI();
    GUIMainMenu* menu = gui->GetMainMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
    menu->SetState(MMS_LOBBY);
    ASSERT_TRUE(RunUntil(state, [&] { return menu->GetCurrentState() == MMS_LOBBY; }));
    // The page's opening played out, its pictures in and its shaders built: a still page,
    // the same in two frames read ten apart.
    const int w = int(renderer->GetBackBufferWidth()), h = int(renderer->GetBackBufferHeight());
    // The box as the lobby page gives it: the screen's shape, a little over half its height.
    const int32_t box[4] = {w / 2 - w * 3 / 10, h / 5, w * 3 / 5, h * 3 / 5};
    std::vector<Rgba> before;
    int frame = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (PendingShaderJobs().load() != 0 || ++frame % 10 != 0)
                                 return false;
                             std::vector<Rgba> now = Read(renderer, "demo/preview-off");
                             int inside = 0, outside = 0;
                             if (!before.empty())
                                 Compare(before, now, box, inside, outside);
                             const bool still = !before.empty() && inside + outside == 0;
                             before = std::move(now);
                             return still;
                         }))
        << "the page never stood still: nothing to compare against";

    game->SetLocalCharacterChoice(96);
    gui->SetCharacterPreview(box, 1.0f);
    // The model and its rifle load behind the first frames; then it stands in the box.
    ASSERT_TRUE(RunUntil(state, [&] { return gui->IsPreviewArmed(); }));
    EXPECT_EQ(gui->GetPreviewModelName(), "Comunista");
    int inside = 0, outside = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (PendingShaderJobs().load() != 0)
                                 return false;
                             Compare(before, Read(renderer, "demo/preview-on"), box, inside, outside);
                             return inside > box[2] * box[3] / 50;
                         }))
        << "the character never showed in the box: " << inside << " pixels changed";
    // Nothing outside the box: the model, the depth clear and the viewport all kept to it, and
    // the page drawn after it in screen space as before.
    EXPECT_EQ(outside, 0);

    // Switched off, the page is as it was.
    gui->SetCharacterPreview(nullptr, 1.0f);
    for (int i = 0; i < 3; ++i)
        state.root->Update();
    Compare(before, Read(renderer, "demo/preview-gone"), box, inside, outside);
    EXPECT_EQ(inside + outside, 0);
    Quit(state);
}

} // namespace
} // namespace Keystone::Test
