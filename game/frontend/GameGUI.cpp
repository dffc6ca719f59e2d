#include "game/frontend/GameGUI.h"

#include "game/net/NetworkManager.h"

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
    // Broadcast notices: the other machines of a network game show it too.
    if (broadcast)
    {
        if (NetworkManager* network = NetworkManager::Get())
            network->SendNotice(m_Notice, style);
    }
}

void GameGUI::Reset()
{
    SetMainMenu(nullptr);
    *this = GameGUI();
}
