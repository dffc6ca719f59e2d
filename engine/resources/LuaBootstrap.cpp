#include "engine/resources/LuaBootstrap.h"

namespace Keystone::LuaData
{
// Made at build time from engine/resources/lua/bootstrap.lua (see lua/LuaBootstrap.cmake).
extern const unsigned char kBootstrap[];
extern const unsigned int kBootstrapSize;
} // namespace Keystone::LuaData

namespace Keystone
{

bool LuaBootstrapText(std::string& text)
{
    text.assign(reinterpret_cast<const char*>(LuaData::kBootstrap), LuaData::kBootstrapSize);
    return true;
}

} // namespace Keystone
