// The character preview over the lobby page, inside the test's process on a copy of the shipped
// data: the chosen character, armed, drawn in three dimensions into the box the lobby page gives
// it (its "CHARACTER_PLACE" element), and nothing of it beyond that element; the right arrow
// steps to the next character. Frames read back and saved under the build folder.
// Kept out of the thread-sanitizer run: the GL driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/scene/Actor.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "ui/vector/DisplayObjects.h"

namespace Keystone::Test
{
namespace
{

constexpr int kPreviewPictureFrameLimit = 6000; // every wait below ends long before; a stuck one fails here
constexpr int32_t kRightKey = 39;                 // the window layer's virtual-key code

struct PixelBox
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // [x0, x1) x [y0, y1)
    bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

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
    // Pixels that differ between the two frames: inside the box, and outside it within the
    // watched part of the frame (the page's chat cursor blinks elsewhere, on its own clock).
    void Compare(const std::vector<Rgba>& a, const std::vector<Rgba>& b, const PixelBox& box,
                 const PixelBox& watched, int& inside, int& outside) const
    {
        inside = outside = 0;
        for (int y = 0; y < int(desc.height); ++y)
            for (int x = 0; x < int(desc.width); ++x)
            {
                const size_t at = size_t(y) * desc.width + size_t(x);
                if (!Differs(a[at], b[at]))
                    continue;
                if (box.Holds(x, y))
                    ++inside;
                else if (watched.Holds(x, y))
                    ++outside;
            }
    }
    // The character and its rifle stepped behind the preview's camera, or back to their place:
    // the page and the preview's own drawing (its depth clear and viewport) stay as they are.
    static void StepAside(GameGUI* gui, bool aside)
    {
        auto* model = dynamic_cast<Actor*>(gui->GetPreviewModelActor());
        ASSERT_NE(model, nullptr);
        model->Set("Pos", SValue::FromVector3(aside ? Vector3{0.0f, 0.0f, -50.0f} : Vector3{0.0f, 0.0f, 0.0f}));
    }

    Gfx::SurfaceDesc desc{};
};

TEST_F(DemoPreviewPicture, TheChosenCharacterShowsArmedInsideTheLobbysBoxOnly)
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
    // Entering the lobby of a local game chooses the first character; the page gives the preview
    // its box once it has opened, and the model and its rifle load behind the first frames.
    EXPECT_EQ(game->GetLocalCharacterChoice(), 96);
    ASSERT_TRUE(RunUntil(state, [&] { return gui->IsPreviewEnabled() && gui->IsPreviewArmed(); }));
    EXPECT_EQ(gui->GetPreviewModelName(), "Comunista");

    // The lobby's box: its "CHARACTER_PLACE" element's rectangle on the screen.
    const auto* place =
        dynamic_cast<const LatticeFramework::FlashItem*>(GUIMainMenu::FindControl(menu->GetLobbyPage(), "CHARACTER_PLACE"));
    ASSERT_NE(place, nullptr);
    const LatticeFramework::RectFL2& r = place->m_WorldRect;
    const PixelBox element{int(r.x), int(r.y), int(r.x + r.width), int(r.y + r.height)};
    ASSERT_GT(element.x1 - element.x0, 20);
    ASSERT_GT(element.y1 - element.y0, 20);
    // The preview's viewport is the element's height and the screen's shape, centred on it.
    const int32_t* viewport = gui->GetPreviewViewport();
    EXPECT_EQ(viewport[1], element.y0);
    EXPECT_EQ(viewport[3], element.y1 - element.y0);
    EXPECT_NEAR(viewport[0] + viewport[2] / 2, (element.x0 + element.x1) / 2, 2);
    // Where the preview could reach: its viewport, and a margin about it. The page stands still
    // there (the chat box and its blinking cursor lie elsewhere).
    constexpr int kMargin = 8;
    const PixelBox watched{viewport[0] - kMargin, viewport[1] - kMargin, viewport[0] + viewport[2] + kMargin,
                           viewport[1] + viewport[3] + kMargin};

    // The page still, its shaders built, the character out of sight: the same in two frames
    // read ten apart.
    StepAside(gui, true);
    std::vector<Rgba> before;
    int frame = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (PendingShaderJobs().load() != 0 || ++frame % 10 != 0)
                                 return false;
                             std::vector<Rgba> now = Read(renderer, "demo/preview-aside");
                             int inside = 0, outside = 0;
                             if (!before.empty())
                                 Compare(before, now, element, watched, inside, outside);
                             const bool still = !before.empty() && inside + outside == 0;
                             before = std::move(now);
                             return still;
                         }))
        << "the page never stood still: nothing to compare against";

    // Back in its place the character stands in the box, lit, and nothing of it reaches
    // beyond the element.
    StepAside(gui, false);
    int inside = 0, outside = 0;
    const int area = (element.x1 - element.x0) * (element.y1 - element.y0);
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (PendingShaderJobs().load() != 0)
                                 return false;
                             Compare(before, Read(renderer, "demo/preview-comunista"), element, watched, inside, outside);
                             return inside > area / 20;
                         }))
        << "the character never showed in the box: " << inside << " pixels changed";
    EXPECT_EQ(outside, 0);
    EXPECT_TRUE(gui->IsPreviewArmed());
    // Lit, not a dark shape: the colour of the chosen character's clothes shows in the box.
    const auto lit = [&](const std::vector<Rgba>& picture, auto isClothes)
    {
        int count = 0;
        for (int y = element.y0; y < element.y1; ++y)
            for (int x = element.x0; x < element.x1; ++x)
                count += isClothes(picture[size_t(y) * desc.width + size_t(x)]) ? 1 : 0;
        return count;
    };
    const auto red = [](const Rgba& p) { return p.r > 120 && p.r > 2 * p.g && p.r > 2 * p.b; };
    const auto blue = [](const Rgba& p) { return p.b > 120 && p.b > p.r + 60 && p.b > p.g + 30; };
    EXPECT_GT(lit(Read(renderer, "demo/preview-comunista"), red), area / 40) << "the character is not lit";

    // The right arrow steps to the next character, whom the box shows in blue.
    TapKey(state, kRightKey);
    ASSERT_TRUE(RunUntil(state, [&] { return gui->GetPreviewModelName() == "Americano" && gui->IsPreviewArmed(); }));
    EXPECT_EQ(game->GetLocalCharacterChoice(), 97);
    std::vector<Rgba> next;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             next = Read(renderer, "demo/preview-americano");
                             return lit(next, blue) > area / 40;
                         }))
        << "the next character never showed";
    EXPECT_EQ(lit(next, red), 0);
    Quit(state);
}

} // namespace
} // namespace Keystone::Test
