// The game GUI's own screens over the demo mission inside the test's process, on a copy of the
// shipped data: the loading screen while the mission loads (its picture, the lit title at the
// top, the spinner in the lower left corner) and the fade that blacks the whole frame, HUD and
// all, as the game fades out of the mission; then, on a 1280 x 720 screen with the game held
// (time factor 0, physics paused), the local player's panel with its weapon cards, the overlay's
// damage mark and tints, and a shot crate's health bar. Frames read back and saved under the
// build folder.
// Kept out of the thread-sanitizer run: the GL driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/EntityResource.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GUIGameActorHealth.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GUIModalPopup.h"
#include "game/frontend/GUILoading.h"
#include "game/frontend/GUIPlayer.h"
#include "game/frontend/GameGUI.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "ui/gui/GUIRect.h"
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
    // The first look comes before a frame of the load is drawn: the back buffer still holds the
    // menu's last frame (on a quick machine the intro film, whose colours and white bar pass for
    // the picture's band and a title).
    bool loadDrawn = false;
    bool pictured = false;
    bool everTitled = false;
    bool both = false;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (game->GetState() != Game::GS_LOADING)
                                 return game->GetState() == Game::GS_GAME;
                             if (!std::exchange(loadDrawn, true))
                                 return false;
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

// One frame read back, with its size.
struct Picture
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
    // Pixels of the box (inclusive) that pass the test here and not in the other picture.
    template <typename Test>
    int CountNew(const Picture& other, int x0, int y0, int x1, int y1, Test test) const
    {
        int count = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                count += test(At(x, y)) && !test(other.At(x, y)) ? 1 : 0;
        return count;
    }
    // Pixels of the box (inclusive) whose colour differs from the other picture's.
    int CountChanged(const Picture& other, int x0, int y0, int x1, int y1) const
    {
        int count = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const Rgba p = At(x, y);
                const Rgba q = other.At(x, y);
                count += std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b)) > 24
                             ? 1
                             : 0;
            }
        return count;
    }
};

// The HUD images' colours (tools/hud/make-hud-images.py): the health bar's red (deeper than the
// hero's portrait beside it), a selected card's amber border and an unselected one's grey-brown
// border, the damage mark's red, the world health bar's green, the low-health tint's red and the
// frost tint's pale blue.
bool BarRed(const Rgba& p)
{
    return p.r > 160 && p.g < 45 && p.b < 45;
}
bool CardAmber(const Rgba& p)
{
    return p.r > 180 && p.g > 100 && p.g < 200 && p.b < 100 && int(p.r) - int(p.b) > 110;
}
bool CardPlainBorder(const Rgba& p)
{
    // Warmer than the grey where a card's gun meets its plate.
    return std::abs(int(p.r) - 120) < 18 && std::abs(int(p.g) - 110) < 18 && std::abs(int(p.b) - 95) < 18 &&
           int(p.r) - int(p.b) > 17 && int(p.g) - int(p.b) > 8;
}
bool MarkRed(const Rgba& p)
{
    return p.r > 150 && p.g < 80 && p.b < 80;
}
bool ActorBarGreen(const Rgba& p)
{
    return p.g > 150 && p.r < 130 && p.b < 130 && int(p.g) - int(p.r) > 60;
}
bool TintRed(const Rgba& p)
{
    return p.r > 120 && p.g < 90 && p.b < 90 && int(p.r) - int(p.g) > 80;
}
bool FrostBlue(const Rgba& p)
{
    return p.b > 200 && p.g > 170 && p.r > 120 && int(p.b) - int(p.r) > 20;
}

// The portraits' and the panel frames' colours by character column (96 is column 0).
constexpr int kHeads[9][3] = {{200, 60, 50},  {60, 90, 200},  {60, 160, 70},  {220, 180, 40}, {150, 70, 170},
                              {230, 120, 40}, {40, 170, 170}, {120, 120, 120}, {200, 30, 30}};

bool Near(const Rgba& p, const int (&colour)[3], int tolerance)
{
    return std::abs(int(p.r) - colour[0]) < tolerance && std::abs(int(p.g) - colour[1]) < tolerance &&
           std::abs(int(p.b) - colour[2]) < tolerance;
}

// Whether the screen point lies inside the weapon card of the card slot drawn at the pivot, at
// least `margin` card units in from its edges (the card spans -80..80 by -168..72 about its pivot,
// turned by the slot's angle and scaled by 0.85 when selected, else 0.75).
bool InsideCard(float x, float y, float pivotX, float pivotY, int slot, bool selected, float margin)
{
    constexpr float kAngles[3] = {-25.0f, 0.0f, 25.0f};
    const float a = kAngles[slot] * 3.14159265f / 180.0f;
    const float s = selected ? 0.85f : 0.75f;
    const float dx = (x - pivotX) / s;
    const float dy = (y - pivotY) / s;
    const float lx = dx * std::cos(a) + dy * std::sin(a);
    const float ly = -dx * std::sin(a) + dy * std::cos(a);
    // The card's plate: the upper right of the 160 x 240 rectangle about its pivot, where the
    // picture puts it (a column of 128 x 192 texels, the plate from texel (66, 33) to (123, 90)).
    return lx > 2.5f + margin && lx < 73.75f - margin && ly > -126.75f + margin && ly < -55.5f - margin;
}

// A world point on the screen through the camera's view and projection; false behind it.
bool ToScreen(const Camera& camera, const Vector3& p, int width, int height, float& sx, float& sy)
{
    const Matrix4& m = camera.GetViewProjectionMatrix();
    const float cx = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
    const float cy = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
    const float cw = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
    if (!(cw > 0.0f))
        return false;
    sx = (cx / cw * 0.5f + 0.5f) * float(width);
    sy = (1.0f - (cy / cw * 0.5f + 0.5f)) * float(height);
    return true;
}

class DemoHUDHeldPicture : public DemoGameFixture
{
protected:
    DemoHUDHeldPicture() : DemoGameFixture(kHUDPictureFrameLimit, 1280, 720) {}

    // The frame after a couple more (what changed before is drawn by then), read back and saved.
    static Picture Take(EngineState& state, DX9::RendererDX* renderer, const std::string& name)
    {
        state.root->Update();
        state.root->Update();
        Picture picture;
        picture.pixels = ReadBackBuffer(renderer, name);
        const Gfx::SurfaceDesc desc = renderer->GetBackBufferSurface()->GetDesc();
        picture.width = int(desc.width);
        picture.height = int(desc.height);
        return picture;
    }
};

// The local player's panel at the lower left: its portrait, back plate and frame; the health bar
// 128 pixels long at full health, half of it after a hit that takes half; the weapon cards over
// the panel with the selected one on top (a second weapon given as a level script gives it, then
// the selection changed). The overlay: the damage mark of a hit from behind the hero below him
// only, the frost tint of a low body heat and the red tint of low health at the screen's edges.
// A crate a designer's scene makes destroyable with its health shown: its bar over it is shorter
// once a shot has struck it.
TEST_F(DemoHUDHeldPicture, ThePanelCardsMarkTintsAndACratesBarFollowTheHerosAndTheCratesState)
{
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state, 98)); // the gentleman: the pistol alone
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(game->GetGUI(), nullptr);
    GUIInGame* overlay = game->GetGUI()->GetInGame();
    GUIPlayer* panel = game->GetGUI()->GetPlayerHud(0);
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(panel, nullptr);
    PlayerSlot& slot = game->GetPlayerSlot(game->GetLocalPlayerSlot());
    auto* hero = dynamic_cast<Player*>(slot.character);
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(hero->GetInventory(), nullptr);
    const int column = std::clamp(slot.characterType - 96, 0, 8);

    // The gentleman in his own colour, his pistol in hand and in weapon slot 0 (the game arms him
    // as he joins the level).
    ASSERT_EQ(slot.characterType, 98);
    auto* body = dynamic_cast<ResourceInstance*>(hero->Get("Model").AsObject());
    ASSERT_NE(body, nullptr);
    ASSERT_NE(body->GetMaster(), nullptr);
    EXPECT_EQ(body->GetMaster()->GetName(), "Ingles");
    Inventory* inventory = hero->GetInventory();
    auto armed = [&] { return hero->GetWeaponInstance() != nullptr && inventory->GetWeaponSlot(0) >= 0; };
    ASSERT_TRUE(RunUntil(state, armed)) << "slots " << inventory->GetWeaponSlot(0) << ", "
                                        << inventory->GetWeaponSlot(1)
                                        << (hero->GetWeaponInstance() != nullptr ? " armed" : " unarmed");
    auto* pistol = dynamic_cast<Weapon*>(Inventory::FindWeapon(inventory->GetWeaponSlot(0)));
    ASSERT_NE(pistol, nullptr);
    ASSERT_EQ(hero->GetWeaponInstance()->GetMaster(), pistol);
    // A second weapon in slot 1, stored as a level script gives it: the pistol stays in hand.
    auto* rifle = dynamic_cast<Weapon*>(scripts->Eval("gWeaponManager.Find('AK47')", nullptr).AsObject());
    ASSERT_NE(rifle, nullptr);
    ASSERT_EQ(hero->SetWeaponSlot(rifle, 1, true), 1);
    auto cardReady = [](Weapon* weapon)
    {
        auto* instance = dynamic_cast<ResourceInstance*>(weapon->Get("DisplayImage").AsObject());
        auto* texture = instance != nullptr ? dynamic_cast<TextureResourceBase*>(instance->GetMaster()) : nullptr;
        return texture != nullptr && texture->IsReady();
    };
    // The level drawn (its shaders built: the lit terrain fills the picture) and the cards in.
    int frame = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frame % 20 != 0 || !cardReady(pistol) || !cardReady(rifle))
                                 return false;
                             const std::vector<Rgba> drawn = ReadBackBuffer(renderer, "demo/hud-held-wait");
                             const auto lit = std::count_if(drawn.begin(), drawn.end(), [](const Rgba& p)
                                                            { return int(p.r) + int(p.g) + int(p.b) > 60; });
                             return lit > std::ptrdiff_t(drawn.size()) * 3 / 4;
                         }));
    // Held from here: the creatures neither come nor strike.
    state.application->SetTimeFactor(0.0f);
    ASSERT_NE(PhysicManager::Get(), nullptr);
    PhysicManager::Get()->SetPaused(true);
    // At full health, whatever the first creatures did meanwhile.
    hero->SetHealth(hero->GetMaxHealth(), hero->GetMaxHealth());
    overlay->Reset();

    // The panel with the pistol selected, and the same frame without the panel; the overlay's
    // tints (which pulse on the application's clock) left out of both.
    overlay->m_Visible = false;
    const Picture pistolShown = Take(state, renderer, "demo/hud-panel-pistol");
    panel->m_Visible = false;
    const Picture bare = Take(state, renderer, "demo/hud-panel-hidden");
    panel->m_Visible = true;
    ASSERT_EQ(pistolShown.width, 1280);
    ASSERT_EQ(pistolShown.height, 720);
    ASSERT_TRUE(panel->GetShown().local);
    const int px = int(panel->m_WorldPos.x), py = int(panel->m_WorldPos.y);
    EXPECT_EQ(px, 20);
    EXPECT_EQ(py, 720 - 10 - 128);
    // Portrait (the hero's head colour in its circle), back plate (dark, below the bar at its
    // right) and frame (its left border in the character's frame colour).
    EXPECT_TRUE(Near(pistolShown.At(px + 58, py + 70), kHeads[column], 30)) << pistolShown.At(px + 58, py + 70);
    EXPECT_FALSE(Near(bare.At(px + 58, py + 70), kHeads[column], 30));
    {
        const Rgba plate = pistolShown.At(px + 190, py + 112);
        const Rgba under = bare.At(px + 190, py + 112);
        EXPECT_LT(int(plate.r) + int(plate.g) + int(plate.b), 150) << plate;
        EXPECT_GT(int(under.r) + int(under.g) + int(under.b), int(plate.r) + int(plate.g) + int(plate.b) + 20) << under;
    }
    if (slot.characterType < 100)
    {
        EXPECT_TRUE(Near(pistolShown.At(px + 2, py + 64), kHeads[column], 30)) << pistolShown.At(px + 2, py + 64);
        EXPECT_FALSE(Near(bare.At(px + 2, py + 64), kHeads[column], 30));
    }
    // The health bar: full, 128 pixels from its left end along its middle row.
    auto barRun = [&](const Picture& picture)
    {
        int run = 0;
        while (run < 200 && BarRed(picture.At(px + 88 + run, py + 86)))
            ++run;
        return run;
    };
    EXPECT_NEAR(barRun(pistolShown), 128, 2);
    EXPECT_EQ(barRun(bare), 0);

    // The cards: the pistol's (card slot 0, turned -25 degrees) and the rifle's (slot 1, upright)
    // stand above the panel, touching; the selected one is drawn whole, its border unbroken by
    // the other's.
    const float pivotY = panel->m_WorldPos.y + panel->m_WorldSize.y * 0.18f;
    const float pivotX[2] = {panel->m_WorldPos.x + panel->m_WorldSize.x * 0.1f + 10.0f,
                             panel->m_WorldPos.x + panel->m_WorldSize.x * 0.225f + 10.0f};
    // Pixels above the panel inside the card (slot, selected) that pass the test here and not
    // without the panel.
    auto onCard = [&](const Picture& picture, int card, bool selected, auto test)
    {
        int count = 0;
        for (int y = 300; y < py; ++y)
            for (int x = 0; x < 320; ++x)
                count += InsideCard(float(x) + 0.5f, float(y) + 0.5f, pivotX[card], pivotY, card, selected, 1.0f) &&
                                 test(picture.At(x, y)) && !test(bare.At(x, y))
                             ? 1
                             : 0;
        return count;
    };
    EXPECT_GT(onCard(pistolShown, 0, true, CardAmber), 100) << "no border round the selected pistol's card";
    EXPECT_LT(onCard(pistolShown, 0, true, CardPlainBorder), 10) << "the rifle's card lies over the selected one";
    // Both cards whole on the screen: nothing of them at the screen's left edge, nor in the rows
    // just above the panel, which would go on under it. The grass behind changes scattered pixels
    // from one frame to the next; in those rows a card's pixels are told by their own tones (the
    // plates' greys, the gun's pale grey, the amber border, never the grass's green) or by the
    // shadow's darkening, and a card going on under the panel would cross those rows with forty
    // or more a row.
    auto cardInk = [&](const Picture& picture, int x0, int y0, int x1, int y1)
    { return picture.CountChanged(bare, x0, y0, x1, y1); };
    auto cardTone = [](const Rgba& p)
    {
        const int hi = std::max({int(p.r), int(p.g), int(p.b)});
        const int lo = std::min({int(p.r), int(p.g), int(p.b)});
        return (int(p.g) - int(p.r) < 10 && hi - lo < 40) || CardAmber(p);
    };
    auto cardPixels = [&](const Picture& picture, int x0, int y0, int x1, int y1)
    {
        int count = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const Rgba p = picture.At(x, y);
                const Rgba q = bare.At(x, y);
                const bool darkened = (int(p.r) + int(p.g) + int(p.b)) * 10 < (int(q.r) + int(q.g) + int(q.b)) * 7;
                count += (cardTone(p) && !cardTone(q)) || darkened ? 1 : 0;
            }
        return count;
    };
    EXPECT_GT(cardInk(pistolShown, 0, py - 250, 240, py - 1), 2000) << "no cards";
    EXPECT_GT(cardPixels(pistolShown, 0, py - 250, 240, py - 1), 2000) << "no cards";
    EXPECT_EQ(cardInk(pistolShown, 0, py - 250, 2, py - 1), 0) << "a card runs off the left edge";
    EXPECT_LT(cardPixels(pistolShown, 0, py - 3, 240, py - 1), 6) << "a card goes on under the panel";

    // The rifle selected: its card comes on top.
    hero->ChangeWeapon(1);
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             ResourceInstance* held = hero->GetWeaponInstance();
                             return held != nullptr && held->GetMaster() == rifle;
                         }));
    const Picture rifleShown = Take(state, renderer, "demo/hud-panel-rifle");
    EXPECT_GT(onCard(rifleShown, 1, true, CardAmber), 100) << "no border round the selected rifle's card";
    EXPECT_LT(onCard(rifleShown, 1, true, CardPlainBorder), 10) << "the pistol's card lies over the selected one";
    EXPECT_LT(onCard(rifleShown, 0, false, CardAmber), 10) << "the pistol's card is still drawn selected";
    EXPECT_EQ(cardInk(rifleShown, 0, py - 250, 2, py - 1), 0) << "a card runs off the left edge";
    EXPECT_LT(cardPixels(rifleShown, 0, py - 3, 240, py - 1), 6) << "a card goes on under the panel";

    // A hit from behind the hero (the camera looks along +z) that takes half his health: the bar
    // shows half, the overlay marks the bottom of the hero's place on the screen and no other side.
    auto* claws = dynamic_cast<Weapon*>(scripts->Eval("gWeaponManager.Find('DemoClaws')", nullptr).AsObject());
    ASSERT_NE(claws, nullptr);
    const float maximum = hero->GetMaxHealth();
    ASSERT_GT(maximum, 0.0f);
    const float clawDamage = claws->Get("Damage").ToFloat();
    ASSERT_GT(clawDamage, 0.0f);
    overlay->Reset();
    hero->ApplyWeaponHit(maximum * 0.5f / clawDamage, claws, Vector3{0.0f, 0.0f, 1.0f}, 0, false, 0.0f, 0.0f);
    const float left = hero->GetHealth() / maximum;
    EXPECT_NEAR(left, 0.5f, 0.02f);
    ASSERT_EQ(overlay->GetDamageIndicators().size(), 1u) << "the hit left no mark";
    overlay->m_Visible = true;
    const Picture hit = Take(state, renderer, "demo/hud-hit");
    overlay->m_Visible = false;
    const Picture hitBare = Take(state, renderer, "demo/hud-hit-bare");
    overlay->m_Visible = true;
    EXPECT_NEAR(barRun(hit), 128.0f * left, 2.0f);
    auto* camera = dynamic_cast<Camera*>(SceneManager::Get()->GetCurrentScene()->GetCamera());
    ASSERT_NE(camera, nullptr);
    float hx = 0.0f, hy = 0.0f;
    ASSERT_TRUE(ToScreen(*camera, hero->GetPos(), hit.width, hit.height, hx, hy));
    const int cx = int(hx), cy = int(hy);
    // The mark: a crescent 69 to 83 pixels from the hero's place (256 pixels of a 1080-line
    // screen a side) on the hit's side, its horns ending 27 pixels short of the hero's level.
    EXPECT_GT(hit.CountNew(hitBare, cx - 50, cy + 50, cx + 50, cy + 85, MarkRed), 200) << "no mark below the hero";
    EXPECT_LT(hit.CountNew(hitBare, cx - 50, cy - 85, cx + 50, cy - 50, MarkRed), 10) << "a mark above the hero";
    EXPECT_LT(hit.CountNew(hitBare, cx - 85, cy - 20, cx - 50, cy + 20, MarkRed), 10) << "a mark left of the hero";
    EXPECT_LT(hit.CountNew(hitBare, cx + 50, cy - 20, cx + 85, cy + 20, MarkRed), 10) << "a mark right of the hero";

    // The screen's edges: the top corners and the middle of the left and right edges, where the
    // tints are opaque.
    const int w = hit.width, h = hit.height;
    auto edges = [&](const Picture& picture, const Picture& without, auto test)
    {
        return picture.CountNew(without, 4, 4, 43, 43, test) + picture.CountNew(without, w - 44, 4, w - 5, 43, test) +
               picture.CountNew(without, 4, h / 2 - 20, 43, h / 2 + 19, test) +
               picture.CountNew(without, w - 44, h / 2 - 20, w - 5, h / 2 + 19, test);
    };
    constexpr int kEdgePixels = 4 * 40 * 40;
    EXPECT_LT(edges(hit, hitBare, FrostBlue), kEdgePixels / 20);
    EXPECT_LT(edges(hit, hitBare, TintRed), kEdgePixels / 20);

    // Body heat gone: the frost tint.
    scripts->RunNow("gGame.GetLocalPlayer().BodyHeat = 0", nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return overlay->GetFrostAlpha() > 0.9f; }));
    const Picture frost = Take(state, renderer, "demo/hud-frost");
    EXPECT_GT(edges(frost, hitBare, FrostBlue), kEdgePixels * 8 / 10) << "no frost at the edges";
    EXPECT_LT(edges(frost, hitBare, TintRed), kEdgePixels / 20);
    scripts->RunNow("gGame.GetLocalPlayer().BodyHeat = 100", nullptr);
    overlay->Reset();

    // A tenth of the health left: the red tint.
    hero->SetHealth(maximum * 0.1f, maximum);
    ASSERT_TRUE(RunUntil(state, [&] { return overlay->GetLowHealthAlpha() > 0.8f; }));
    const Picture low = Take(state, renderer, "demo/hud-low-health");
    EXPECT_GT(edges(low, hitBare, TintRed), kEdgePixels * 8 / 10) << "no red at the edges";
    EXPECT_LT(edges(low, hitBare, FrostBlue), kEdgePixels / 20);
    // The middle third of the frame, round the hero, stays as it was: the tint is the picture's
    // vignette, red towards the edges only.
    EXPECT_LT(low.CountChanged(hitBare, w / 3, h / 3, w * 2 / 3, h * 2 / 3), w * h / 9 / 100) << "red in the middle";
    // The connection popup (and any page over the mission) lies over the tint: its darkening
    // reaches the edges, where the tint is strongest.
    game->GetGUI()->ShowConnectionLost();
    GUIModalPopup* popup = game->GetGUI()->GetConnectionLostPopup();
    ASSERT_NE(popup, nullptr);
    for (int i = 0; i < 90; ++i)
        state.root->Update();
    const Picture lost = Take(state, renderer, "demo/hud-low-health-connection-lost");
    for (const auto& [x, y] : {std::pair{4, h / 2}, std::pair{w - 5, h / 2}, std::pair{8, 8}, std::pair{w - 9, 8}})
        EXPECT_LT(int(lost.At(x, y).r), 70) << x << ", " << y << ": " << lost.At(x, y) << " (the tint over the popup)";
    popup->m_UserValue = GUIModalPopup::kResultOK;
    ASSERT_TRUE(RunUntil(state, [&] { return popup->GetParent() == nullptr; }));
    // The bar at a tenth (under the overlay, whose red covers the panel too, the portrait's
    // red would join it).
    overlay->m_Visible = false;
    EXPECT_NEAR(barRun(Take(state, renderer, "demo/hud-low-health-panel")), 12.8f, 2.0f);
    hero->SetHealth(maximum, maximum);

    // The crate: destroyable, 50 health, its bar shown, as a designer's scene sets it, and stood
    // a few steps from the hero, in the view.
    auto* crate = dynamic_cast<MapActor*>(scripts->Eval("gSceneManager.Find('DemoCrate')", nullptr).AsObject());
    ASSERT_NE(crate, nullptr);
    scripts->RunNow("local crate = gSceneManager.Find('DemoCrate')\n"
                    "crate.Destroyable = true\n"
                    "crate.InitialHealth = 50\n"
                    "crate.Health = 50\n"
                    "local p = gGame.GetLocalPlayer().Pos\n"
                    "crate.Pos = Vector3(p.x - 4, p.y, p.z - 2)\n",
                    nullptr);
    const Picture crateBare = Take(state, renderer, "demo/hud-crate-bare");
    EXPECT_EQ(crate->GetHealthBar(), nullptr);
    scripts->RunNow("gSceneManager.Find('DemoCrate').ShowHealth = true", nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return crate->GetHealthBar() != nullptr; }));
    const Vector3 anchor = crate->GetPos() + Vector3{0.0f, crate->GetBoundingBoxMax().y + 1.5f, 0.0f};
    float ax = 0.0f, ay = 0.0f;
    ASSERT_TRUE(ToScreen(*camera, anchor, w, h, ax, ay));
    ASSERT_TRUE(ax > 100 && ax < w - 100 && ay > 60 && ay < h - 60)
        << "the crate's bar is off the screen: " << ax << ", " << ay;
    // The bar's green: its left end and its length along its middle.
    auto barSpan = [&](const Picture& picture, int& first, int& last)
    {
        first = w;
        last = -1;
        for (int y = int(ay) - 40; y <= int(ay) + 40; ++y)
            for (int x = int(ax) - 150; x <= int(ax) + 150; ++x)
                if (ActorBarGreen(picture.At(x, y)) && !ActorBarGreen(crateBare.At(x, y)))
                {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        return last - first + 1;
    };
    const Picture full = Take(state, renderer, "demo/hud-crate-bar");
    int firstFull = 0, lastFull = 0;
    const int fullSpan = barSpan(full, firstFull, lastFull);
    EXPECT_GT(fullSpan, 20) << "no bar over the crate";
    // A pistol bullet strikes it (25 of its 50).
    BulletRecord bullet;
    bullet.position = crate->GetPos();
    bullet.direction = Vector3{0.0f, 0.0f, 1.0f};
    bullet.speed = 60.0f;
    bullet.lifeLeft = 1.0f;
    bullet.weapon = pistol;
    bullet.owner = hero->GetNetworkID();
    EXPECT_GT(crate->OnHit(HIT_BULLET, &bullet, nullptr), 0.0f);
    EXPECT_NEAR(crate->GetHealth(), 25.0f, 0.01f);
    const Picture shot = Take(state, renderer, "demo/hud-crate-shot");
    int firstShot = 0, lastShot = 0;
    const int shotSpan = barSpan(shot, firstShot, lastShot);
    EXPECT_NEAR(firstShot, firstFull, 2) << "the bar's left end moved";
    EXPECT_NEAR(float(shotSpan), float(fullSpan) * 0.5f, 3.0f) << "the shot crate's bar is not half as long";

    // The hold area's ring, as the hold objective shows it: a band round the area's rim on the
    // ground, the ground inside it untouched (not a filled square of the trigger's colour).
    auto* area = dynamic_cast<Scriptable*>(scripts->Eval("gSceneManager.Find('DemoHoldArea')", nullptr).AsObject());
    ASSERT_NE(area, nullptr);
    const Vector3 centre = area->Get("Pos").ToVector3();
    const float radius = area->Get("Radius").ToFloat();
    ASSERT_GT(radius, 2.0f);
    // A point of the area's ground, on the terrain the ring follows.
    auto onGround = [&](float a, float r)
    {
        const float x = centre.x + std::cos(a) * r;
        const float z = centre.z + std::sin(a) * r;
        return Vector3{x, Map::GetTerrainHeight(x, z), z};
    };
    // The ring on the ground alone: the screens over the world (the objective's notice lies over
    // the ring's far side) left out of both pictures.
    GUIRect* screens = game->GetGUI()->GetRoot();
    ASSERT_NE(screens, nullptr);
    screens->m_Visible = false;
    const Picture ringOff = Take(state, renderer, "demo/hud-ring-off");
    scripts->RunNow("local a = gSceneManager.Find('DemoHoldArea') a.Enabled = true a.EnableGroundMesh = true", nullptr);
    // The ring's material and picture load as the trigger first asks for them, and its shader
    // variant is built as it is first drawn (the hold objective shows it for its whole time):
    // pictured once they are in.
    auto* ringMaterial = dynamic_cast<Material*>(MaterialManager::Get()->FindResource("GUI/Area_Trigger_Round"));
    auto* ringPicture =
        dynamic_cast<TextureResourceBase*>(TextureManager::Get()->FindResource("GUI/Area_Trigger_Round"));
    ASSERT_NE(ringMaterial, nullptr);
    ASSERT_NE(ringPicture, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return ringMaterial->IsLoaded() && ringPicture->IsReady(); }));
    state.root->Update();
    ASSERT_TRUE(RunUntil(state, [&] { return PendingShaderJobs().load() == 0; }));
    const Picture ringOn = Take(state, renderer, "demo/hud-ring");
    scripts->RunNow("local a = gSceneManager.Find('DemoHoldArea') a.Enabled = false a.EnableGroundMesh = false",
                    nullptr);
    screens->m_Visible = true;
    auto changedNear = [&](float sx, float sy, int reach)
    {
        return ringOn.CountChanged(ringOff, int(sx) - reach, int(sy) - reach, int(sx) + reach, int(sy) + reach);
    };
    int inside = 0, insideChanged = 0, rim = 0, rimShown = 0;
    for (int k = 0; k < 48; ++k)
    {
        const float a = float(k) * 6.2831853f / 48.0f;
        for (const float r : {0.0f, radius * 0.25f, radius * 0.5f})
        {
            float sx = 0.0f, sy = 0.0f;
            if (!ToScreen(*camera, onGround(a, r), w, h, sx, sy) ||
                sx < 4 || sy < 4 || sx > w - 5 || sy > h - 5)
                continue;
            ++inside;
            insideChanged += changedNear(sx, sy, 0);
        }
        float sx = 0.0f, sy = 0.0f;
        if (ToScreen(*camera, onGround(a, radius * 0.92f), w, h, sx, sy) && sx > 20 && sy > 20 && sx < w - 20 && sy < h - 20)
        {
            ++rim;
            rimShown += changedNear(sx, sy, 6) > 0 ? 1 : 0;
        }
    }
    ASSERT_GT(inside, 40) << "the area is off the screen";
    ASSERT_GT(rim, 12) << "the area's rim is off the screen";
    EXPECT_EQ(insideChanged, 0) << "the ring's colour fills the area";
    EXPECT_GT(rimShown, rim * 7 / 10) << "no ring along the rim: " << rimShown << " of " << rim;

    // The aim mark: the flat disc "gui/Player_Crosshair" in the material "reticle", at the
    // muzzle's height where the cursor points, over the farm's grass. Seen whole, the grass round
    // it notwithstanding, and at half strength once it lies beyond the weapon's range.
    Entity* reticle = hero->GetReticle();
    ASSERT_NE(reticle, nullptr);
    auto* mark = dynamic_cast<EntityResourceInstance*>(reticle->Get("Resource").AsObject());
    ASSERT_NE(mark, nullptr) << "no gui/Player_Crosshair";
    ASSERT_NE(mark->GetMaster(), nullptr);
    EXPECT_EQ(mark->GetMaster()->GetName(), "gui/Player_Crosshair");
    auto* markMaterial = dynamic_cast<ResourceInstance*>(mark->Get("Material").AsObject());
    ASSERT_NE(markMaterial, nullptr);
    ASSERT_NE(markMaterial->GetMaster(), nullptr);
    EXPECT_EQ(markMaterial->GetMaster()->GetName(), "reticle");
    // The cursor below and to the right of the hero, a few steps off, within the pistol's reach.
    SendWindowEvent(Platform::WindowEventType::MouseMove, 0, cx + 110, cy + 70);
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             float sx = 0.0f, sy = 0.0f;
                             return reticle->IsActive() && hero->GetReticleAlpha() == 1.0f &&
                                    ToScreen(*camera, reticle->GetPos(), w, h, sx, sy) &&
                                    std::abs(sx - float(cx + 110)) < 3.0f && std::abs(sy - float(cy + 70)) < 3.0f;
                         }))
        << "the mark does not follow the cursor";
    const Vector3 aim = reticle->GetPos();
    const Picture aimed = Take(state, renderer, "demo/hud-reticle");
    mark->SetActive(false);
    const Picture unaimed = Take(state, renderer, "demo/hud-reticle-hidden");
    mark->SetActive(true);
    // Points of the disc's top (radius 0.35) on the screen, and how many of them the mark changes.
    auto discPoints = [&]
    {
        std::vector<std::pair<int, int>> points;
        for (const float r : {0.0f, 0.12f, 0.24f})
            for (int k = 0; k < 16; ++k)
            {
                const float a = float(k) * 6.2831853f / 16.0f;
                float sx = 0.0f, sy = 0.0f;
                if (ToScreen(*camera, aim + Vector3{std::cos(a) * r, 0.02f, std::sin(a) * r}, w, h, sx, sy))
                    points.emplace_back(int(sx), int(sy));
            }
        return points;
    };
    const auto points = discPoints();
    ASSERT_EQ(points.size(), 48u);
    auto shownAt = [&](const Picture& picture)
    {
        int shown = 0;
        for (const auto& [x, y] : points)
            shown += picture.CountChanged(unaimed, x, y, x, y);
        return shown;
    };
    EXPECT_GT(shownAt(aimed), 44) << "the mark is hidden where the player aims: " << shownAt(aimed) << " of 48";
    auto markStrength = [&](const Picture& picture)
    {
        int sum = 0;
        for (const auto& [x, y] : points)
        {
            const Rgba p = picture.At(x, y);
            const Rgba q = unaimed.At(x, y);
            sum += std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b));
        }
        return sum;
    };
    const int strong = markStrength(aimed);
    // The weapon's reach shortened below the mark's distance: the mark dims to half.
    Resource* held = hero->GetWeaponInstance()->GetMaster();
    const float range = held->Get("Range").ToFloat();
    held->Set("Range", SValue::FromFloat(0.1f));
    ASSERT_TRUE(RunUntil(state, [&] { return hero->GetReticleAlpha() == 0.5f; }));
    const int half = markStrength(Take(state, renderer, "demo/hud-reticle-out-of-range"));
    held->Set("Range", SValue::FromFloat(range));
    EXPECT_GT(half, strong / 4) << strong;
    EXPECT_LT(half, strong * 3 / 4) << strong;

    ResumeAndQuit(state);
}

} // namespace
} // namespace Keystone::Test
