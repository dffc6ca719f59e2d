#pragma once
// Little-endian words in the renderer's own binary files (shader cache, compiled shader blobs).

#include <cstdint>
#include <vector>

namespace Keystone::DX9::Detail
{

inline uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace Keystone::DX9::Detail
