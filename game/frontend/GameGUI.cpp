#include "game/frontend/GameGUI.h"

GameGUI& GameGUI::Get()
{
    static GameGUI s_Instance;
    return s_Instance;
}

void GameGUI::ShowNotice(const char* text, float, int, bool)
{
    m_Notice = text != nullptr ? text : "";
}

void GameGUI::Reset()
{
    *this = GameGUI();
}
