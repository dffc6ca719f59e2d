// The main menu of the whole game inside the test's process, on a copy of the shipped data, driven
// as a player drives it: keys and the virtual pad through the window's and the pad reader's hooks,
// frames read back and saved under the build folder. Kept out of the thread-sanitizer run: the GL
// driver's own threads are not instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/render/Shader.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/script/ScriptManager.h"
#include "game/app/EntryPoint.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/platform/window/VirtualPad.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"

namespace Keystone::Test
{
namespace
{

constexpr int kMenuFrameLimit = 3000; // every wait below ends long before; a stuck one fails here

// The menu's colours (gui/flash/mainmenu.json): a button's face and the focused button's face.
constexpr Rgba kMenuFace{0x34, 0x58, 0x7f, 0xff};
constexpr Rgba kMenuOver{0xe8, 0x9a, 0x28, 0xff};

bool MenuNear(const Rgba& a, const Rgba& b, int tolerance)
{
    return std::abs(int(a.r) - int(b.r)) <= tolerance && std::abs(int(a.g) - int(b.g)) <= tolerance &&
           std::abs(int(a.b) - int(b.b)) <= tolerance;
}

class DemoMenuScenario : public DemoGameFixture
{
protected:
    DemoMenuScenario(int width = 640, int height = 360) : DemoGameFixture(kMenuFrameLimit, width, height) {}

    // A click at the centre of a control's recorded screen rectangle; the pointer stays there.
    void ClickOn(EngineState& state, const GUIMainMenu::Control* control)
    {
        const auto* item = dynamic_cast<const LatticeFramework::FlashItem*>(control);
        ASSERT_NE(item, nullptr);
        const LatticeFramework::RectFL2& r = item->m_WorldRect;
        const int x = int(r.x + r.width * 0.5f);
        const int y = int(r.y + r.height * 0.5f);
        SendPointer(Platform::WindowEventType::MouseMove, x, y);
        state.root->Update();
        SendPointer(Platform::WindowEventType::MouseDown, x, y);
        state.root->Update();
        SendPointer(Platform::WindowEventType::MouseUp, x, y);
        state.root->Update();
    }
    // The pointer parked in the window's corner, over no button: a resting pointer over a button
    // takes the focus back from the keys.
    void ParkPointer() { SendPointer(Platform::WindowEventType::MouseMove, 1, 1); }

    static GUIMainMenu* Menu()
    {
        Game* game = Game::Get();
        return game != nullptr && game->GetGUI() != nullptr ? game->GetGUI()->GetMainMenu() : nullptr;
    }

    // The page a state shows (the top panel for the main page).
    static GUIMainMenu::Page* PageOf(GUIMainMenu* menu, MainMenuState state)
    {
        switch (state)
        {
            case MMS_MENU:
                return menu->GetMainPageLevel() == 0 ? menu->GetTopPanel() : menu->GetModePanel();
            case MMS_OPTIONS:
                return menu->GetOptionsPage();
            default:
                return nullptr;
        }
    }

    // Frames until the menu stands in the state with nothing pending and its page opened (the
    // pages open on the application's clock, which runs uncapped here: a frame may take a
    // millisecond or a hundred).
    bool Settle(EngineState& state, MainMenuState wanted)
    {
        int idle = 0;
        return RunUntil(state,
                        [&]
                        {
                            GUIMainMenu* menu = Menu();
                            if (menu == nullptr || menu->GetCurrentState() != wanted ||
                                menu->GetRequestedState() != wanted || menu->IsClosing())
                            {
                                idle = 0;
                                return false;
                            }
                            const GUIMainMenu::Page* page = PageOf(menu, wanted);
                            const bool opened = page == nullptr || page->GetState() == GUIMainMenu::PAGE_IDLE;
                            idle = opened ? idle + 1 : 0;
                            return idle > 2;
                        });
    }

    // Frames until one is read back whose control shows a face, focused or not (a frame read
    // while the next is being drawn may hold nothing yet).
    bool Picture(EngineState& state, DX9::RendererDX* renderer, const char* name, std::vector<Rgba>& pixels,
                 Gfx::SurfaceDesc& desc, const GUIMainMenu::Control* control)
    {
        // The labels' variants compile on the loader's threads, after the faces' on a loaded
        // machine: the picture is taken once the face shows and two frames in a row were drawn
        // with no compile pending.
        int quiet = 0;
        return RunUntil(state,
                        [&]
                        {
                            quiet = PendingShaderJobs().load() == 0 ? quiet + 1 : 0;
                            if (quiet < 2)
                                return false; // no frame worth reading (and saving) yet
                            pixels = ReadBackBuffer(renderer, name);
                            desc = renderer->GetBackBufferSurface()->GetDesc();
                            const Rgba face = FaceOf(pixels, desc, control);
                            return quiet >= 2 && (MenuNear(face, kMenuFace, 12) || MenuNear(face, kMenuOver, 12));
                        });
    }

    // The pixel of the frame at a control's face: its left end, where no label covers it.
    static Rgba FaceOf(const std::vector<Rgba>& pixels, const Gfx::SurfaceDesc& desc,
                       const GUIMainMenu::Control* control)
    {
        const auto* item = dynamic_cast<const LatticeFramework::FlashItem*>(control);
        if (item == nullptr || pixels.empty())
            return Rgba{};
        const LatticeFramework::RectFL2& r = item->m_WorldRect;
        const float left = std::min(r.x, r.x + r.width);
        const float top = std::min(r.y, r.y + r.height);
        const int x = std::clamp(int(left + std::fabs(r.width) * 0.05f + 1.0f), 0, int(desc.width) - 1);
        const int y = std::clamp(int(top + std::fabs(r.height) * 0.5f), 0, int(desc.height) - 1);
        return pixels[size_t(y) * desc.width + size_t(x)];
    }
};

TEST_F(DemoMenuScenario, TheOptionsPageOpensWithItsFirstRowFocused)
{
    EngineState state = StartGame("-nosound");
    ASSERT_NE(state.application, nullptr);
    state.application->SetFrameCapEnabled(false);
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(Settle(state, MMS_MENU));
    GUIMainMenu* menu = Menu();
    ASSERT_NE(menu, nullptr);
    ParkPointer();
    // Down to "OPTIONS", whichever play button starts with the focus.
    GUIMainMenu::Control* options = menu->GetTopPanel()->FindChild("OPTIONS");
    for (int i = 0; i < 4 && menu->GetFocus() != options; ++i)
        TapKey(state, 0x28);
    ASSERT_EQ(menu->GetFocus(), options);
    TapKey(state, 0x0D);
    // From the page's first frame, while it opens, the first row has the focus.
    GUIMainMenu::OptionRow& first = menu->GetOptionRow(GUIMainMenu::ROW_RESOLUTION);
    GUIMainMenu::OptionRow& second = menu->GetOptionRow(GUIMainMenu::ROW_ASPECT);
    ASSERT_NE(first.value, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return menu->GetCurrentState() == MMS_OPTIONS; }));
    EXPECT_EQ(menu->GetOptionsPage()->GetState(), GUIMainMenu::PAGE_OPENING);
    EXPECT_EQ(menu->GetFocus(), first.value);
    ASSERT_TRUE(Settle(state, MMS_OPTIONS));

    // No key since: the first row keeps the focus and shows it.
    EXPECT_EQ(menu->GetFocus(), first.value);
    std::vector<Rgba> pixels;
    Gfx::SurfaceDesc desc{};
    ASSERT_TRUE(Picture(state, renderer, "demo/menu-options-opened", pixels, desc, second.value));
    EXPECT_TRUE(MenuNear(FaceOf(pixels, desc, first.value), kMenuOver, 12)) << FaceOf(pixels, desc, first.value);
    EXPECT_TRUE(MenuNear(FaceOf(pixels, desc, second.value), kMenuFace, 12)) << FaceOf(pixels, desc, second.value);
    Quit(state);
}

// In the smallest window (640 x 360, a third of the pages' 1920 x 1080) the labels shrink with
// their buttons: no label's ink reaches past its button's box, left, right, above or below, and
// every label shows inside its box.
TEST_F(DemoMenuScenario, LabelsStayInsideTheirButtonsInTheSmallestWindow)
{
    EngineState state = StartGame("-nosound");
    ASSERT_NE(state.application, nullptr);
    state.application->SetFrameCapEnabled(false);
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(renderer, nullptr);
    ParkPointer();
    ASSERT_TRUE(Settle(state, MMS_MENU));
    GUIMainMenu* menu = Menu();
    ASSERT_NE(menu, nullptr);
    const char* names[] = {"PLAY_ONLINE", "PLAY_OFFLINE", "OPTIONS", "EXIT", "CREDITS"};
    std::vector<const GUIMainMenu::Control*> buttons;
    for (const char* name : names)
        if (const GUIMainMenu::Control* button = menu->GetTopPanel()->FindChild(name))
            buttons.push_back(button);
    ASSERT_FALSE(buttons.empty());
    std::vector<Rgba> pixels;
    Gfx::SurfaceDesc desc{};
    ASSERT_TRUE(Picture(state, renderer, "demo/menu-main-640x360", pixels, desc, buttons.back()));
    ASSERT_EQ(desc.width, 640u);
    auto ink = [&](int x, int y)
    {
        if (x < 0 || y < 0 || x >= int(desc.width) || y >= int(desc.height))
            return false;
        const Rgba& p = pixels[size_t(y) * desc.width + size_t(x)];
        return p.r >= 190 && p.g >= 190 && p.b >= 190; // the labels' white, not a face's colour
    };
    for (const GUIMainMenu::Control* button : buttons)
    {
        const auto* item = dynamic_cast<const LatticeFramework::FlashItem*>(button);
        ASSERT_NE(item, nullptr);
        const LatticeFramework::RectFL2& r = item->m_WorldRect;
        const int left = int(std::floor(std::min(r.x, r.x + r.width)));
        const int right = int(std::ceil(std::max(r.x, r.x + r.width)));
        const int top = int(std::floor(std::min(r.y, r.y + r.height)));
        const int bottom = int(std::ceil(std::max(r.y, r.y + r.height)));
        ASSERT_GT(right - left, 20) << button->m_Name;
        // A band around the box half its width wide at either end and a quarter of its height above
        // and below (the buttons stand farther apart than that).
        const int marginX = (right - left) / 2;
        const int marginY = (bottom - top) / 4;
        int inside = 0;
        int outside = 0;
        for (int y = top - marginY; y <= bottom + marginY; ++y)
            for (int x = left - marginX; x <= right + marginX; ++x)
            {
                if (!ink(x, y))
                    continue;
                const bool within = x >= left && x <= right && y >= top && y <= bottom;
                (within ? inside : outside) += 1;
            }
        EXPECT_GT(inside, 10) << button->m_Name << ": its label shows";
        EXPECT_EQ(outside, 0) << button->m_Name << ": its label passes its box " << left << "," << top
                              << " to " << right << "," << bottom;
    }
    Quit(state);
}

// The front end as a player goes through it, in safe mode (the window 1024 x 768): the pad down to
// "OPTIONS", the sound volume up by keys, the language stepped to "Polski" (its texts the test's: the
// labels change at once), a click on "APPLY"; a second game over the same user folder starts with
// both; "CREDITS" and Escape back, "EXIT" answered "NO", then "EXIT" answered "YES" quits.
class DemoMenuSafeScenario : public DemoMenuScenario
{
protected:
    DemoMenuSafeScenario() : DemoMenuScenario(1024, 768) {}

    EngineState Start()
    {
        EngineState state = StartGame("-nosound -safe");
        EXPECT_NE(state.application, nullptr);
        if (state.application != nullptr)
            state.application->SetFrameCapEnabled(false);
        return state;
    }
    // Down (or up) until the control has the focus; whether it got it.
    bool FocusBy(EngineState& state, const GUIMainMenu::Control* control, int32_t key = 0x28)
    {
        GUIMainMenu* menu = Menu();
        for (int i = 0; i < 12 && menu->GetFocus() != control; ++i)
            TapKey(state, key);
        return menu->GetFocus() == control;
    }
};

TEST_F(DemoMenuSafeScenario, OptionsSetByPadKeysAndAClickHoldInTheNextGameWhichQuitsFromItsExitQuestion)
{
    // The Polish texts, the test's own.
    std::ofstream(folder.Path() / "base" / "loc" / "menu_po.script")
        << "dofile('loc/menu_en.script')\nMenuTexts.Apply = 'Zastosuj'\nMenuTexts.Options = 'Opcje'\n";
    {
        EngineState state = Start();
        ASSERT_NE(state.application, nullptr);
        ParkPointer();
        ASSERT_TRUE(Settle(state, MMS_MENU));
        GUIMainMenu* menu = Menu();
        ASSERT_NE(menu, nullptr);
        SoundManager* sounds = SoundManager::Get();
        ASSERT_NE(sounds, nullptr);
        sounds->SetVolumeCB(SValue::FromFloat(0.5f), 0);
        // The pad down to "OPTIONS" and its A: pads are looked for about once a second.
        VirtualPad pad;
        ASSERT_TRUE(pad.IsValid()) << SDL_GetError();
        Input* input = Input::GetInstance();
        ASSERT_TRUE(RunUntil(state, [&] { return input->IsPadConnected(0); }));
        auto press = [&](SDL_GameControllerButton button)
        {
            pad.Button(button, true);
            state.root->Update();
            state.root->Update();
            pad.Button(button, false);
            state.root->Update();
            state.root->Update();
        };
        GUIMainMenu::Control* options = menu->GetTopPanel()->FindChild("OPTIONS");
        for (int i = 0; i < 6 && menu->GetFocus() != options; ++i)
            press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        ASSERT_EQ(menu->GetFocus(), options);
        press(SDL_CONTROLLER_BUTTON_A);
        ASSERT_TRUE(Settle(state, MMS_OPTIONS));
        GUIMainMenu::OptionRow& sound = menu->GetOptionRow(GUIMainMenu::ROW_SFX_VOLUME);
        GUIMainMenu::OptionRow& language = menu->GetOptionRow(GUIMainMenu::ROW_LANGUAGE);
        ASSERT_EQ(sound.index, 5u);
        ASSERT_TRUE(FocusBy(state, sound.value));
        TapKey(state, 0x27);
        EXPECT_EQ(sound.index, 6u);
        ASSERT_TRUE(FocusBy(state, language.value));
        EXPECT_EQ(GetMenuText("Apply"), "Apply");
        TapKey(state, 0x27);
        EXPECT_EQ(language.index, 1u);
        state.root->Update();
        // At once, before anything is applied.
        EXPECT_EQ(Config::Get()->GetLanguage(), 1);
        EXPECT_EQ(GetMenuText("Apply"), "Zastosuj");
        ClickOn(state, menu->GetOptionsPage()->FindChild("APPLY"));
        ASSERT_TRUE(Settle(state, MMS_MENU));
        EXPECT_NEAR(sounds->GetVolume(0), 0.6f, 1e-4f);
        Quit(state);
    }
    ScopedPluginTree::ResetGlobals();

    EngineState state = Start();
    ASSERT_NE(state.application, nullptr);
    ParkPointer();
    ASSERT_TRUE(Settle(state, MMS_MENU));
    GUIMainMenu* menu = Menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Config::Get()->GetLanguage(), 1);
    EXPECT_EQ(GetMenuText("Options"), "Opcje");
    ASSERT_NE(SoundManager::Get(), nullptr);
    EXPECT_NEAR(SoundManager::Get()->GetVolume(0), 0.6f, 1e-4f);
    // Credits, and Escape back.
    ASSERT_TRUE(FocusBy(state, menu->GetTopPanel()->FindChild("CREDITS")));
    TapKey(state, 0x0D);
    ASSERT_TRUE(Settle(state, MMS_CREDITS));
    TapKey(state, 0x1B);
    ASSERT_TRUE(Settle(state, MMS_MENU));
    // Exit: "NO" keeps the game, "YES" quits it.
    GUIMainMenu::Control* exit = menu->GetTopPanel()->FindChild("EXIT");
    auto ask = [&]
    {
        ASSERT_TRUE(FocusBy(state, exit, 0x26) || FocusBy(state, exit));
        TapKey(state, 0x0D);
        ASSERT_EQ(menu->GetPopupKind(), 2);
        const GUIMainMenu::Page* question = menu->GetPopupPage(2);
        ASSERT_TRUE(RunUntil(state, [&] { return question->m_Player.m_Status == LatticeFramework::TimelinePlayer::STATUS_FINISHED; }));
    };
    ask();
    ASSERT_TRUE(FocusBy(state, menu->GetPopupPage(2)->FindChild("NO")));
    TapKey(state, 0x0D);
    ASSERT_TRUE(RunUntil(state, [&] { return menu->GetPopupKind() == 0; }));
    EXPECT_FALSE(state.application->IsQuitRequested());
    ask();
    ASSERT_TRUE(FocusBy(state, menu->GetPopupPage(2)->FindChild("YES"), 0x26));
    TapKey(state, 0x0D);
    EXPECT_TRUE(state.application->IsQuitRequested());
    Quit(state);
}

} // namespace
} // namespace Keystone::Test
