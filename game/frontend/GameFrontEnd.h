// GameFrontEnd: the game's answers to what the engine's user-interface libraries ask of a front
// end (Keystone::IGUIFrontEnd). The game plugin installs it when every plugin is up.
#pragma once

#include <cstdint>
#include <string>

#include "ui/gui/FrontEnd.h"

namespace Keystone
{
class Font;
class TextureResourceBase;
} // namespace Keystone

class GameFrontEnd : public Keystone::IGUIFrontEnd
{
public:
    static GameFrontEnd& Get();
    // Makes the game's front end the installed one.
    static void Install() { Keystone::IGUIFrontEnd::Install(&Get()); }

    // --- Vector UI: atlas images, menu fonts and localised menu texts ----------------------------
    Keystone::TextureResourceBase* GetGUITexture(const char* name) override;
    Keystone::Font* GetMenuFont(int32_t size, int32_t face) override;
    std::string GetMenuText(const char* key) override;
};

// The engine texture "_gui/<name>" of a GUI image file, made and kept loaded on first use; null
// when the texture manager cannot make one.
Keystone::TextureResourceBase* GetGUITexture(const char* name);
// MenuTexts[key] of the localisation scripts; the key followed by "(NO LOCALIZADO)" when the
// entry is missing.
std::string GetMenuText(const char* key);
