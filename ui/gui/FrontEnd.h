// Keystone::IGUIFrontEnd: the services the engine GUI's widgets ask of the game's front end,
// which lives above ui/ and so cannot be called directly. The game installs its implementation
// once at start-up; without one the widgets do without (no menu-font captions, menu texts keep
// their width, cursor navigation runs over the GUI plugin's root screen).
#pragma once

#include <cstdint>
#include <string>

namespace Keystone
{

class Font;
class GUIBase;
class TextureResourceBase;

class IGUIFrontEnd
{
public:
    // --- Engine GUI widgets ---------------------------------------------------------------------
    // The menu font of the pixel size and face (0 plain), or null.
    virtual Font* GetMenuFont(int32_t size, int32_t face) = 0;
    // The element menu buttons navigate and synthesise clicks over (the game GUI's root), or null
    // for the GUI plugin's root screen.
    virtual GUIBase* GetNavigationRoot() = 0;

    virtual ~IGUIFrontEnd() = default;

    // The installed front end, or null. Install(null) removes it; the caller keeps ownership.
    static IGUIFrontEnd* Get();
    static void Install(IGUIFrontEnd* frontEnd);
    // Changes at each Install: answers kept from a front end stand only while it stays installed.
    static uint32_t GetInstallSerial();

    // --- Vector UI: atlas images and localised menu texts (menu fonts: GetMenuFont above) -------
    // The engine texture of a GUI image file (the name with its extension), created on first use;
    // null when the texture manager could not make one.
    virtual TextureResourceBase* GetGUITexture(const char* name) = 0;
    // The localised text of a menu-text key.
    virtual std::string GetMenuText(const char* key) = 0;
};

} // namespace Keystone
