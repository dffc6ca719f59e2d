// The game GUI's side of the main menu: which game states it hangs under the GUI's root in and
// what it is asked for when the game changes state.

#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "ui/gui/GUI.h"

using namespace Keystone;

void GameGUI::SetMainMenu(GUIMainMenu* menu)
{
    if (m_MainMenu == menu)
        return;
    // The GUI's root deletes what hangs under it when it goes first: only a live menu is ours.
    if (m_MainMenu != nullptr && GUIBase::IsLive(m_MainMenu))
        delete m_MainMenu;
    m_MainMenu = menu;
    if (menu == nullptr)
        return;
    if (m_MenuState != MMS_NONE)
        menu->SetState(static_cast<MainMenuState>(m_MenuState));
    _OnMainMenuGameState(m_GameState);
}

void GameGUI::SetMenuState(int32_t state)
{
    m_MenuState = state;
    if (m_MainMenu != nullptr)
        m_MainMenu->SetState(static_cast<MainMenuState>(state));
}

int32_t GameGUI::GetMenuState() const
{
    return m_MainMenu != nullptr ? m_MainMenu->GetRequestedState() : m_MenuState;
}

void GameGUI::_OnMainMenuGameState(int32_t state)
{
    if (m_MainMenu == nullptr)
        return;
    GUI* gui = GUI::Get();
    GUIBase* root = gui != nullptr ? gui->GetRoot() : nullptr;
    if (state == Game::GS_MENU)
    {
        if (m_MainMenu->GetParent() == nullptr && root != nullptr)
            root->AddChild(m_MainMenu);
        SetMenuState(MMS_INTRO);
        return;
    }
    // Outside the menu it stays out of the tree: a pending mission start would start again.
    if (GUIBase* parent = m_MainMenu->GetParent())
        parent->RemoveChild(m_MainMenu);
    if (state == Game::GS_GAME)
        SetMenuState(MMS_MENU);
}
