#include "engine/kernel/FastCast.h"

namespace Keystone::Detail
{

namespace
{

thread_local CastMemoEntry t_CastMemo[kCastMemoSlots];

} // namespace

CastMemoEntry& CastMemoSlot(const void* vtable, const std::type_info* to)
{
    // Vtables and type records are at least pointer-aligned: their low bits carry nothing.
    const auto a = reinterpret_cast<std::uintptr_t>(vtable) >> 3;
    const auto b = reinterpret_cast<std::uintptr_t>(to) >> 3;
    const std::uintptr_t mixed = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xff51afd7ed558ccdull;
    return t_CastMemo[(mixed >> 40) & (kCastMemoSlots - 1)];
}

} // namespace Keystone::Detail
