// The game GUI's menu state is the running main menu's: requests go to it, and the state it was
// last asked for is what the game GUI answers.

#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"

using namespace Keystone;

void GameGUI::SetMenuState(int32_t state)
{
    s_MenuState = state;
    if (GameGUI* gui = GetGameGUI(); gui != nullptr && gui->m_MainMenu != nullptr)
        gui->m_MainMenu->SetState(static_cast<MainMenuState>(state));
}

int32_t GameGUI::GetMenuState()
{
    if (const GameGUI* gui = GetGameGUI(); gui != nullptr && gui->m_MainMenu != nullptr)
        return gui->m_MainMenu->GetRequestedState();
    return s_MenuState;
}
