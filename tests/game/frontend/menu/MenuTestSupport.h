// What the main menu's tests share: the game's plugins with an input, a headless renderer of
// 1280 x 720 and the shipped screen file in the base folder; a menu driven frame by frame (input
// moved on, then the menu's update and draw) on a fixed 16 ms frame; keys, mouse and pad 0 fed as
// the window and the pad reader feed them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/kernel/Input.h"
#include "engine/render/Renderer.h"
#include "game/flow/Game.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/game/GameTestSupport.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"

namespace Keystone::Test
{

class MenuFixture : public GameSceneFixture
{
protected:
    static constexpr int kKeyReturn = 13;
    static constexpr int kKeyEscape = 27;
    static constexpr int kKeyLeft = 37;
    static constexpr int kKeyUp = 38;
    static constexpr int kKeyRight = 39;
    static constexpr int kKeyDown = 40;

    void WriteData() override
    {
        const std::filesystem::path shipped =
            std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base";
        std::filesystem::create_directories(BasePath() / "scenes");
        std::filesystem::copy_file(shipped / "scenes" / "character_selection.scene",
                                   BasePath() / "scenes" / "character_selection.scene");
        if (!withScreenFile)
            return;
        std::filesystem::create_directories(BasePath() / "gui" / "flash");
        std::filesystem::copy_file(shipped / "gui" / "flash" / "mainmenu.ttr2",
                                   BasePath() / "gui" / "flash" / "mainmenu.ttr2");
    }

    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        renderer = CreatePlugin<Renderer>(root);
        input = CreatePlugin<Input>(root);
    }

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        renderer->SetAppliedWindowState(1280, 720, 0, false);
        Game::SetFixedFrameSeconds(0.016f);
        game->SetState(Game::GS_MENU);
    }

    void TearDown() override
    {
        menu.reset();
        Game::SetFixedFrameSeconds(0.0f);
        GameSceneFixture::TearDown();
    }

    // The menu under a root of its own, as the GUI's root holds it in the game.
    void MakeMenu()
    {
        menu = std::make_unique<GUIMainMenu>("Main menu");
        screen.AddChild(menu.get());
        screen.Update();
    }

    // One frame: the input moves on (what was fed becomes this frame's), the loads queued so far
    // run (as the loader's threads would), then the menu runs.
    void Frame()
    {
        input->Update();
        if (runLoads)
            GameSceneFixture::Frame();
        screen.Update();
        menu->Draw();
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            Frame();
    }
    // Frames until the state is entered and its page has finished opening.
    void EnterState(MainMenuState state)
    {
        menu->SetState(state);
        for (int i = 0; i < 200 && (menu->GetCurrentState() != state || menu->IsClosing()); ++i)
            Frame();
        ASSERT_EQ(menu->GetCurrentState(), state);
        Frames(40);
    }

    void Window(Platform::WindowEventType type, int key = 0, int x = 0, int y = 0)
    {
        Platform::WindowEvent e;
        e.type = type;
        e.key = key;
        e.button = 0;
        e.x = x;
        e.y = y;
        e.windowWidth = 1280;
        e.windowHeight = 720;
        InputTestAccess::WindowHook(*input, e);
    }
    // A key pressed for one frame and let go in the next.
    void Press(int key)
    {
        Window(Platform::WindowEventType::KeyDown, key);
        Frame();
        Window(Platform::WindowEventType::KeyUp, key);
        Frame();
    }
    void MoveMouse(int x, int y) { Window(Platform::WindowEventType::MouseMove, 0, x, y); }
    void Click(int x, int y)
    {
        MoveMouse(x, y);
        Window(Platform::WindowEventType::MouseDown, 0, x, y);
        Frame();
        Window(Platform::WindowEventType::MouseUp, 0, x, y);
    }
    // Pad 0 as the pad reader leaves it: the reading before and the one now.
    void Pad(bool connected, uint16_t previous, uint16_t current)
    {
        input->m_PadConnected[0] = connected;
        input->m_Pads[0].previous.buttons = previous;
        input->m_Pads[0].current.buttons = current;
    }
    // The centre of a control's recorded screen rectangle.
    static std::pair<int, int> Centre(const GUIMainMenu::Control* control)
    {
        const auto* item = dynamic_cast<const LatticeFramework::FlashItem*>(control);
        EXPECT_NE(item, nullptr);
        if (item == nullptr)
            return {0, 0};
        const LatticeFramework::RectFL2& r = item->m_WorldRect;
        return {static_cast<int>(r.x + r.width * 0.5f), static_cast<int>(r.y + r.height * 0.5f)};
    }
    static int32_t ButtonState(const GUIMainMenu::Control* control)
    {
        const auto* button = dynamic_cast<const LatticeFramework::FlashButton*>(control);
        return button != nullptr ? button->GetState() : -1;
    }

    bool withScreenFile = true;
    bool runLoads = true;
    GUIScreen screen{""};
    Renderer* renderer = nullptr;
    Input* input = nullptr;
    std::unique_ptr<GUIMainMenu> menu;
};

} // namespace Keystone::Test
