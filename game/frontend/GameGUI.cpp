#include "game/frontend/GameGUI.h"

#include "engine/script/ScriptManager.h"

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

std::string GetBillboardText(const char* key)
{
    const std::string name = key != nullptr ? key : "";
    Keystone::ScriptManager* scripts = Keystone::ScriptManager::Get();
    if (scripts == nullptr || name.find_first_of("'\\\n") != std::string::npos)
        return name;
    const Keystone::SValue text =
        scripts->Eval(("Billboards and Billboards['" + name + "']").c_str(), nullptr);
    return text.GetType() == Keystone::VT_STRING ? text.ToStdString() : name;
}
