/*
 * Adapts the game GUI, its images, the menu fonts and the menu texts to the interface through
 * which the engine GUI asks for them. One stateless object does the forwarding and is registered
 * by address, so it has to be installed before widgets can reach these services.
 */
#include "game/frontend/GUIFrontEnd.h"

#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/MenuFont.h"
#include "ui/fonts/Font.h"
#include "ui/gui/FrontEnd.h"
#include "ui/gui/GUIRect.h"

namespace Keystone
{

namespace
{

class GameGUIFrontEnd final : public IGUIFrontEnd
{
public:
    // The full qualification matters: a bare GetMenuFont here would find this member and call
    // itself.
    Font* GetMenuFont(int32_t size, int32_t face) override { return ::Keystone::GetMenuFont(static_cast<float>(size), face); }
    // Menus navigate over the game GUI's root.
    GUIBase* GetNavigationRoot() override
    {
        const GameGUI* gui = GetGameGUI();
        return gui != nullptr ? gui->GetRoot() : nullptr;
    }

    // --- Vector UI: atlas images and localised menu texts ----------------------------------------
    TextureResourceBase* GetGUITexture(const char* name) override { return ::GetGUITexture(name); }
    std::string GetMenuText(const char* key) override { return ::GetMenuText(key); }
};

GameGUIFrontEnd g_FrontEnd;

} // namespace

void InstallGameGUIFrontEnd()
{
    IGUIFrontEnd::Install(&g_FrontEnd);
}

void RemoveGameGUIFrontEnd()
{
    // Clears the slot only while it still holds this object, so another front end installed since
    // stays in place.
    if (IGUIFrontEnd::Get() == &g_FrontEnd)
        IGUIFrontEnd::Install(nullptr);
}

} // namespace Keystone
