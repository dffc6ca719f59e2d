#include "game/frontend/GameGUI.h"

GameGUI& GameGUI::Get()
{
    static GameGUI s_Instance;
    return s_Instance;
}

void GameGUI::ShowNotice(const char* text, float seconds, int style, bool broadcast)
{
    m_Notice = text != nullptr ? text : "";
    m_NoticeSeconds = seconds;
    m_NoticeStyle = style;
    m_NoticeBroadcast = broadcast;
    ++m_NoticeCount;
}

void GameGUI::Reset()
{
    *this = GameGUI();
}
