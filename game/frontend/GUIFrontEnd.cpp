#include "game/frontend/GUIFrontEnd.h"

#include "engine/kernel/Profiler.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/MenuFont.h"
#include "ui/fonts/Font.h"
#include "ui/gui/FrontEnd.h"

namespace Keystone
{

namespace
{

// The game GUI's own font when it is defined, else the built-in face standing in for it.
constexpr const char* kSystemFont = "gui/sys_font";
constexpr const char* kSystemFontStandIn = "internal/font10";

class GameGUIFrontEnd final : public IGUIFrontEnd
{
public:
    Font* GetMenuFont(int32_t size, int32_t face) override { return ::Keystone::GetMenuFont(size, face); }
    // The game GUI has no root element of its own yet: menus navigate over the GUI's root.
    GUIBase* GetNavigationRoot() override { return nullptr; }

    // --- Vector UI: atlas images and localised menu texts ----------------------------------------
    TextureResourceBase* GetGUITexture(const char* name) override { return ::GetGUITexture(name); }
    std::string GetMenuText(const char* key) override { return ::GetMenuText(key); }
};

GameGUIFrontEnd g_FrontEnd;

} // namespace

void InstallGameGUIFrontEnd()
{
    IGUIFrontEnd::Install(&g_FrontEnd);
    Profiler* profiler = Profiler::GetInstance();
    FontManager* fonts = FontManager::Get();
    if (profiler == nullptr || fonts == nullptr)
        return;
    Font* font = fonts->FindFont(kSystemFont);
    profiler->SetWatchedNode(font != nullptr ? font : fonts->FindFont(kSystemFontStandIn));
}

void RemoveGameGUIFrontEnd()
{
    if (IGUIFrontEnd::Get() == &g_FrontEnd)
        IGUIFrontEnd::Install(nullptr);
}

} // namespace Keystone
