#include "ui/vector/detail/MenuFonts.h"

#include <array>

#include "engine/resources/ResourceGeneration.h"
#include "ui/gui/FrontEnd.h"

namespace Keystone::LatticeFramework::Detail
{

Keystone::Font* MenuFontOfKey(uint32_t fontKey)
{
    IGUIFrontEnd* frontEnd = IGUIFrontEnd::Get();
    if (frontEnd == nullptr)
        return nullptr;
    // Every label asks for its font at every draw, and the front end finds it by a name it formats
    // (a string and a search of the font list each time): a found font is kept by key while the
    // same front end stays installed and no resource was listed or unlisted, so it cannot be gone.
    struct Known
    {
        uint32_t serial = 0;
        uint32_t generation = 0;
        uint32_t key = 0;
        Keystone::Font* font = nullptr;
    };
    static thread_local std::array<Known, 8> known;
    const uint32_t serial = IGUIFrontEnd::GetInstallSerial();
    const uint32_t generation = ResourceListGeneration();
    Known& slot = known[(fontKey ^ (fontKey >> 16)) % known.size()];
    if (slot.font != nullptr && slot.key == fontKey && slot.serial == serial && slot.generation == generation)
        return slot.font;
    Keystone::Font* font =
        frontEnd->GetMenuFont(static_cast<int32_t>(fontKey & 0xFFFFu), static_cast<int32_t>(fontKey >> 16));
    // Kept only when nothing was listed or unlisted during the call (a font it made lists one):
    // the next call keeps it then.
    if (font != nullptr && ResourceListGeneration() == generation)
        slot = Known{serial, generation, fontKey, font};
    return font;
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
