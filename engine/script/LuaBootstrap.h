#pragma once

#include <string>

namespace Keystone
{

// The built-in Lua start-up script of the bridge (metatables over the natives), unpacked from the
// data block that the build embeds in the program. False, with `text` empty, when the block
// cannot be unpacked.
bool LuaBootstrapText(std::string& text);

} // namespace Keystone
