// The bit of a material feature in a feature key's defines.
#pragma once

#include <cstdint>

namespace Keystone::Test
{

constexpr uint64_t Bit(uint32_t bit)
{
    return uint64_t{1} << bit;
}

} // namespace Keystone::Test
