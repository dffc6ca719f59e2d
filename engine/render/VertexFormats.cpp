/*
 * Resolves packed vertex types to element flags, and flags to sizes and names, and keeps the
 * process-wide table of user types. A stride takes two steps: GetVertexTypeFlags picks the table
 * entry and GetFlagsStride sums the sizes of its bits. RegisterVertexType appends to the table
 * that GetUserVertexTypeFlags reads, then tells the declarations hook. The float-to-half
 * conversion for values the inline FloatToHalf does not answer is here as well.
 */
#include "engine/render/VertexFormats.h"

#include <array>
#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "engine/kernel/Log.h"
#include "engine/render/RenderTypes.h"

namespace Keystone
{

uint16_t PassFlagOfColorWrite(ColorWrite colorWrite)
{
    switch (colorWrite)
    {
        case 0:
            return kPassColorWriteDisabled;
        case 2:
            return kPassDepthAsRed;
        case 3:
            return kPassViewLengthAsRed;
        default:
            return 0;
    }
}

// Leftover vertices are dropped, so 7 make 2 listed triangles. The strip cases test the count
// first because it is unsigned: 1 - 2 would wrap to a huge number instead of giving 0.
uint32_t PrimitiveCount(int32_t primitiveType, uint32_t count)
{
    switch (primitiveType)
    {
        case PRIM_POINTLIST:
            return count;
        case PRIM_LINELIST:
            return count / 2;
        case PRIM_LINESTRIP:
            return count > 0 ? count - 1 : 0;
        case PRIM_TRIANGLELIST:
            return count / 3;
        case PRIM_TRIANGLESTRIP:
            return count > 1 ? count - 2 : 0;
        default:
            return 0;
    }
}

namespace
{

constexpr uint16_t kPredefinedFlags[kPredefinedVertexTypes] = {
    0x000, 0x001, 0x009, 0x039, 0x069, 0x023, 0x02B, 0x223, 0x027, 0x227, 0x02F, 0x028,
};

constexpr uint16_t kSecondaryFlags[kSecondaryKinds] = {
    0,
    VE_SECONDARY_1XFLOAT1,
    VE_SECONDARY_1XFLOAT4,
    VE_SECONDARY_2XFLOAT4,
    VE_SECONDARY_3XFLOAT4,
    VE_SECONDARY_4XFLOAT4,
};

struct ElementInfo
{
    const char* name;
    uint32_t size;
};

// The position of an entry is the bit number of its flag in VertexElementFlags, so the order must
// match that enum. Bit 15 has no entry, hence the limit of 15 in the lookups.
constexpr ElementInfo kElements[15] = {
    {"POSITION", 12},
    {"NORMAL", 12},
    {"TANGENT", 16},
    {"COLOR", 4},
    {"COLOR2", 4},
    {"UV0", 8},
    {"UV1", 8},
    {"UV2", 8},
    {"UV3", 8},
    {"SKIN", 32},
    {"SECONDARY_1XFLOAT1", 4},
    {"SECONDARY_1XFLOAT4", 16},
    {"SECONDARY_2XFLOAT4", 32},
    {"SECONDARY_3XFLOAT4", 48},
    {"SECONDARY_4XFLOAT4", 64},
};

// The user table: entry 0 is never handed out. Readers search under a shared claim, a new entry
// is appended under the exclusive lock; the lock is a function-local static, made once.
struct UserTable
{
    std::shared_mutex lock;
    std::array<uint16_t, kMaxUserVertexTypes + 1> flags{};
    std::atomic<uint32_t> count{1};
};

UserTable& Users()
{
    static UserTable table;
    return table;
}

std::atomic<VertexFormats::DeclarationsHook> g_DeclarationsHook{nullptr};

} // namespace

namespace VertexFormats
{

uint16_t GetVertexTypeFlags(uint32_t packedType)
{
    const uint32_t type = packedType & 0xFF;
    uint16_t flags = 0;
    if ((type & kUserVertexTypeBit) != 0)
        flags = GetUserVertexTypeFlags(type & 0x7F);
    else if (type < kPredefinedVertexTypes)
        flags = kPredefinedFlags[type];
    const uint32_t low16 = packedType & 0xFFFF;
    // Lets through kinds 1 to 5 only, which keeps the index inside kSecondaryFlags: 0x0304 is type
    // 4 with kind 3 and adds VE_SECONDARY_2XFLOAT4, while 0x0604 adds no secondary flag.
    if (low16 >= 256 && low16 < 1536)
        flags |= kSecondaryFlags[(packedType >> 8) & 0xFF];
    return flags;
}

uint32_t GetElementSize(uint16_t flag)
{
    if (flag == 0 || !std::has_single_bit(flag))
        return 0;
    const int bit = std::countr_zero(flag);
    return bit < 15 ? kElements[bit].size : 0;
}

uint32_t GetFlagsStride(uint16_t flags)
{
    uint32_t stride = 0;
    // POSITION, COLOR and UV0 together give 12 + 4 + 8 = 24 bytes.
    for (int bit = 0; bit < 15; ++bit)
        if ((flags & (1u << bit)) != 0)
            stride += kElements[bit].size;
    return stride;
}

uint32_t GetVertexStride(uint32_t packedType)
{
    return GetFlagsStride(GetVertexTypeFlags(packedType));
}

const char* GetElementName(uint16_t flag)
{
    if (flag == 0 || !std::has_single_bit(flag))
        return nullptr;
    const int bit = std::countr_zero(flag);
    return bit < 15 ? kElements[bit].name : nullptr;
}

uint32_t GetUserVertexTypeCount()
{
    return Users().count.load();
}

uint16_t GetUserVertexTypeFlags(uint32_t index)
{
    UserTable& users = Users();
    // The count can be checked before locking because registration only appends: outside the test
    // reset, an index below it stays valid.
    if (index == 0 || index >= users.count.load())
        return 0;
    std::shared_lock guard(users.lock);
    return users.flags[index];
}

uint32_t RegisterVertexType(uint16_t flags)
{
    UserTable& users = Users();
    {
        std::shared_lock guard(users.lock);
        const uint32_t count = users.count.load();
        for (uint32_t i = 0; i < count; ++i)
            if (users.flags[i] == flags && i != 0)
                return i | kUserVertexTypeBit;
    }
    uint32_t index = 0;
    {
        std::unique_lock guard(users.lock);
        const uint32_t count = users.count.load();
        // Another thread may have appended the same flags between the two claims.
        for (uint32_t i = 1; i < count; ++i)
            if (users.flags[i] == flags)
                return i | kUserVertexTypeBit;
        // The count includes the reserved entry, so it reads 65 once all 64 types are taken.
        if (count > kMaxUserVertexTypes)
        {
            KS_LOG(ERROR, Keystone::VertexFormats::RegisterVertexType, 1, "Too many vertex types (%u)",
                   kMaxUserVertexTypes);
            return 0;
        }
        // The flags are stored before the count, since GetUserVertexTypeFlags looks at the count
        // without the lock.
        users.flags[count] = flags;
        users.count.store(count + 1);
        index = count;
    }
    // Runs after the lock is released, so the hook can look up the new type's flags without
    // deadlocking. A repeated registration has returned earlier and does not call it.
    if (DeclarationsHook hook = g_DeclarationsHook.load())
        hook(index | kUserVertexTypeBit);
    return index | kUserVertexTypeBit;
}

void SetDeclarationsHook(DeclarationsHook hook)
{
    g_DeclarationsHook.store(hook);
}

// Types handed out earlier resolve to no flags afterwards, until their index is registered again.
void ResetUserVertexTypesForTests()
{
    UserTable& users = Users();
    std::unique_lock guard(users.lock);
    users.flags.fill(0);
    users.count.store(1);
}

} // namespace VertexFormats

uint16_t FloatToHalfGeneral(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t absBits = bits & 0x7FFFFFFFu;
    if (absBits > 0x7F800000u)
    {
        // NaN stays a NaN: the top mantissa bits are kept, and one is set when they are all zero.
        const uint32_t payload = (absBits >> 13) & 0x3FFu;
        return static_cast<uint16_t>(sign | 0x7C00u | (payload != 0 ? payload : 0x200u));
    }
    // An infinite input stays infinite without raising FE_OVERFLOW, unlike a finite one that is
    // too large.
    if (absBits == 0x7F800000u)
        return static_cast<uint16_t>(sign | 0x7C00u);
    const float magnitude = std::fabs(value);
    // The largest finite half is 65504; anything that rounds past it (ties away from zero at
    // 65520) is an overflow.
    if (magnitude >= 65520.0f)
    {
        std::feraiseexcept(FE_OVERFLOW);
        return static_cast<uint16_t>(sign | 0x7C00u);
    }
    // Below half the smallest subnormal (2^-25) nothing is left: +0.
    if (magnitude < 0x1p-25f)
        return 0;
    const int32_t exponent = static_cast<int32_t>(absBits >> 23) - 127;
    if (exponent < -14)
    {
        // Subnormal half: magnitude / 2^-24, rounded half away from zero.
        const float scaled = magnitude * 0x1p24f;
        // A value just under 2^-14 may round up to 1024, which is 0x400, the bits of the smallest
        // normal half, so the carry needs no special case.
        const uint32_t rounded = static_cast<uint32_t>(scaled + 0.5f);
        return static_cast<uint16_t>(sign | rounded);
    }
    // The exponent bias changes from 127 to 15: 1.0 has exponent 0 and gives 15 << 10 = 0x3C00,
    // and 1 + 2^-11 has the highest dropped bit set and rounds to 0x3C01.
    uint32_t halfBits = static_cast<uint32_t>(exponent + 15) << 10 | ((absBits >> 13) & 0x3FFu);
    // Ties go away from zero: add the dropped half unit; a carry into the exponent is correct.
    if ((absBits & 0x1000u) != 0)
        halfBits += 1;
    return static_cast<uint16_t>(sign | halfBits);
}

} // namespace Keystone
