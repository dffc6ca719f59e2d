// The front end's services as the vector UI uses them: the menu font behind a font key, localised
// texts and GUI textures, each answering nothing when no front end is installed.
#pragma once

#include <cstdint>
#include <string>

namespace Keystone
{
class Font;
class TextureResourceBase;
} // namespace Keystone

namespace Keystone::LatticeFramework::Detail
{

// The menu font of size (key & 0xFFFF) and face (key >> 16), or null.
Keystone::Font* MenuFontOfKey(uint32_t fontKey);
// The key's text, localised when asked.
std::string MenuText(const std::string& text, bool localise);
Keystone::TextureResourceBase* GUITexture(const char* name);

} // namespace Keystone::LatticeFramework::Detail
