#include "engine/script/LuaBootstrap.h"

#include <cstdint>

#include "engine/resources/CompressedBlock.h"

namespace Keystone::LuaData
{
// A compressed block made at build time from engine/resources/lua/bootstrap.lua (see
// lua/LuaBootstrap.cmake).
extern const unsigned char kBootstrap[];
extern const unsigned int kBootstrapSize;
} // namespace Keystone::LuaData

namespace Keystone
{

bool LuaBootstrapText(std::string& text)
{
    text.clear();
    void* buffer = nullptr;
    std::uint32_t size = 0;
    if (!UncompressBlockAlloc(LuaData::kBootstrap, LuaData::kBootstrapSize, &buffer, &size))
    {
        return false;
    }
    text.assign(static_cast<const char*>(buffer), size);
    FreeBlockBuffer(buffer);
    return true;
}

} // namespace Keystone
