// Keystone::IGUIFrontEnd: what the engine's user-interface libraries ask of the game's front end
// (fonts, GUI images, localised texts). The game installs its implementation when it starts;
// tests install their own. Without one installed, Get answers null and the callers fall back to
// drawing and measuring nothing.
#pragma once

#include <cstdint>
#include <string>

namespace Keystone
{

class Font;
class TextureResourceBase;

class IGUIFrontEnd
{
public:
    virtual ~IGUIFrontEnd() = default;

    // The installed front end, or null. Installing null removes it.
    static IGUIFrontEnd* Get();
    static void Install(IGUIFrontEnd* frontEnd);

    // --- Vector UI: atlas images, menu fonts and localised menu texts ----------------------------
    // The engine texture of a GUI image file (the name with its extension), created on first use;
    // null when the texture manager could not make one.
    virtual TextureResourceBase* GetGUITexture(const char* name) = 0;
    // The menu font of a pixel size and a face (0 the first menu face, any other the second).
    virtual Font* GetMenuFont(int32_t size, int32_t face) = 0;
    // The localised text of a menu-text key.
    virtual std::string GetMenuText(const char* key) = 0;
};

} // namespace Keystone
