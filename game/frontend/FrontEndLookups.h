// The front end's lookups the vector UI asks for through the GUI front-end services: the engine
// texture of a GUI image file and the localised menu texts of the localisation scripts.
#pragma once

#include <string>

namespace Keystone
{
class TextureResourceBase;
} // namespace Keystone

// The engine texture "_gui/<name>" of a GUI image file, made and kept loaded on first use; null
// when the texture manager cannot make one.
Keystone::TextureResourceBase* GetGUITexture(const char* name);
// MenuTexts[key] of the localisation scripts as text; the key followed by "(NO LOCALIZADO)" when
// the entry is missing.
std::string GetMenuText(const char* key);
