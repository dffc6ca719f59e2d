#include "ui/vector/detail/MenuFonts.h"

#include "ui/gui/FrontEnd.h"

namespace Keystone::LatticeFramework::Detail
{

Keystone::Font* MenuFontOfKey(uint32_t fontKey)
{
    IGUIFrontEnd* frontEnd = IGUIFrontEnd::Get();
    if (frontEnd == nullptr)
        return nullptr;
    return frontEnd->GetMenuFont(static_cast<int32_t>(fontKey & 0xFFFFu), static_cast<int32_t>(fontKey >> 16));
}

std::string MenuText(const std::string& text, bool localise)
{
    if (!localise)
        return text;
    IGUIFrontEnd* frontEnd = IGUIFrontEnd::Get();
    return frontEnd != nullptr ? frontEnd->GetMenuText(text.c_str()) : text;
}

TextureResourceBase* GUITexture(const char* name)
{
    IGUIFrontEnd* frontEnd = IGUIFrontEnd::Get();
    return frontEnd != nullptr ? frontEnd->GetGUITexture(name) : nullptr;
}

} // namespace Keystone::LatticeFramework::Detail
