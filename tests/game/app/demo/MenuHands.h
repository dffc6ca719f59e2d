// The main menu walked as a player walks it, on the input driver's devices: waits for a page to
// be open and idle, the focus moved by the pad's d-pad or the arrow keys, a click on a control's
// middle, a label's text. Every wait is the driver's, bounded by frames.
#pragma once

#include <cstdint>
#include <string>

#include "game/flow/Game.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "tests/support/GameInput.h"
#include "ui/vector/Containers.h"
#include "ui/vector/Controls.h"

namespace Keystone::Test
{

class MenuHands
{
public:
    // Pad bits (XInput layout) and keys (virtual-key codes) the menus read.
    static constexpr uint16_t kPadUp = 0x0001;
    static constexpr uint16_t kPadDown = 0x0002;
    static constexpr uint16_t kPadStart = 0x0010;
    static constexpr uint16_t kPadA = 0x1000;
    static constexpr uint16_t kPadB = 0x2000;
    static constexpr int kKeyReturn = 0x0D;
    static constexpr int kKeyUp = 0x26;
    static constexpr int kKeyDown = 0x28;

    MenuHands(GameInput& input, GUIMainMenu& menu) : m_Input(input), m_Menu(menu) {}

    // How a run's trace names where the game stands: the menu's state while the menu shows
    // ("menu:3"), the game's state while it loads and plays ("game:2"). The game peer prints its
    // trace so, and the together test reads it back.
    static std::string MenuStep(int32_t menuState) { return "menu:" + std::to_string(menuState); }
    static std::string PlayStep(int32_t gameState) { return "game:" + std::to_string(gameState); }
    static std::string TraceStep(int32_t gameState, int32_t menuState)
    {
        return gameState == Game::GS_MENU ? MenuStep(menuState) : PlayStep(gameState);
    }

    // Frames until the menu shows the state with its page (when given) open and idle.
    bool Reach(MainMenuState wanted, GUIMainMenu::Page* page)
    {
        return m_Input.WaitFor(
            [&]
            {
                return m_Menu.GetCurrentState() == wanted && !m_Menu.IsClosing() &&
                       (page == nullptr || page->GetState() == GUIMainMenu::PAGE_IDLE);
            });
    }

    // The pad's d-pad moves the focus, up to ten steps, until the control has it.
    bool FocusByPad(const GUIMainMenu::Control* control, uint16_t direction)
    {
        for (int step = 0; step < 10 && control != nullptr && m_Menu.GetFocus() != control; ++step)
            if (!m_Input.TapPadButton(direction))
                return false;
        return control != nullptr && m_Menu.GetFocus() == control;
    }

    // The arrow keys move the focus, up to ten steps, until the control has it.
    bool FocusByKeys(const GUIMainMenu::Control* control, int key)
    {
        for (int step = 0; step < 10 && control != nullptr && m_Menu.GetFocus() != control; ++step)
            if (!m_Input.TapKey(key))
                return false;
        return control != nullptr && m_Menu.GetFocus() == control;
    }

    // The pointer clicks the control's middle (client pixels are the back buffer's).
    bool ClickOn(const GUIMainMenu::Control* control)
    {
        const auto* item = dynamic_cast<const LatticeFramework::FlashItem*>(control);
        if (item == nullptr)
            return false;
        return m_Input.Click(int(item->m_WorldRect.x + item->m_WorldRect.width / 2),
                             int(item->m_WorldRect.y + item->m_WorldRect.height / 2));
    }

    // A label's or a button's text; "<missing>" when the page has no such control.
    static std::string Text(GUIMainMenu::Page* page, const char* name)
    {
        const GUIMainMenu::Control* control = GUIMainMenu::FindControl(page, name);
        if (const auto* label = dynamic_cast<const LatticeFramework::FlashLabel*>(control))
            return label->m_Text;
        if (const auto* button = dynamic_cast<const LatticeFramework::FlashButton*>(control))
            return button->m_Text;
        return "<missing>";
    }

private:
    GameInput& m_Input;
    GUIMainMenu& m_Menu;
};

} // namespace Keystone::Test
