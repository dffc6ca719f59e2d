// Vertex element flags, the predefined and user vertex types, strides and element names, and the
// small value packers used for vertex data (colour bytes, half floats).
//
// A packed vertex type (what Renderer::SetVertexType builds) holds the type in its low byte
// (1..11 predefined, index | 0x80 user-registered), the secondary-stream kind in the second
// byte and the declaration set (0 or 1) in the third.
#pragma once

#include <cstdint>

namespace Keystone
{

enum VertexElementFlags : uint16_t
{
    VE_POSITION = 0x0001,
    VE_NORMAL = 0x0002,
    VE_TANGENT = 0x0004,
    VE_COLOR = 0x0008,
    VE_COLOR2 = 0x0010,
    VE_UV0 = 0x0020,
    VE_UV1 = 0x0040,
    VE_UV2 = 0x0080,
    VE_UV3 = 0x0100,
    VE_SKIN = 0x0200,
    VE_SECONDARY_1XFLOAT1 = 0x0400,
    VE_SECONDARY_1XFLOAT4 = 0x0800,
    VE_SECONDARY_2XFLOAT4 = 0x1000,
    VE_SECONDARY_3XFLOAT4 = 0x2000,
    VE_SECONDARY_4XFLOAT4 = 0x4000,
};

constexpr uint32_t kPredefinedVertexTypes = 12; // 0..11, 0 has no elements
constexpr uint32_t kSecondaryKinds = 6;         // 0..5
constexpr uint32_t kMaxUserVertexTypes = 64;    // user indices 1..64
constexpr uint32_t kUserVertexTypeBit = 0x80;

namespace VertexFormats
{

// The element flags of a packed type: the predefined or user table plus the secondary flag.
uint16_t GetVertexTypeFlags(uint32_t packedType);
// Sum of the element sizes of the packed type's flags.
uint32_t GetVertexStride(uint32_t packedType);
// Sum of the element sizes of a flag set.
uint32_t GetFlagsStride(uint16_t flags);
// Byte size of one element flag (0 for a bit without an element).
uint32_t GetElementSize(uint16_t flag);
// The name of a single flag, or null.
const char* GetElementName(uint16_t flag);
// Registers a user vertex type (the same flags always give the same type): index | 0x80.
// The table holds 64 user types; past that the registration is refused with an error and 0.
uint32_t RegisterVertexType(uint16_t flags);
// Number of user table entries (1 + registered types).
uint32_t GetUserVertexTypeCount();
// Element flags of user index 1..64 (0 for an index never handed out).
uint16_t GetUserVertexTypeFlags(uint32_t index);

// Called after a registration once the back end has built its declarations (it builds those of
// the new type); null when no back end listens.
using DeclarationsHook = void (*)(uint32_t userType);
void SetDeclarationsHook(DeclarationsHook hook);

// Test support: forget every user type.
void ResetUserVertexTypesForTests();

} // namespace VertexFormats

// Each channel max(c, 0) x 254, capped at 254, truncated (NaN packs as 0); red lowest, alpha
// highest. Inline: particle passes pack a colour or two for every particle each frame.
inline uint32_t PackColorByte(float c)
{
    // Written as two selects the compiler turns into max and min, without branches: NaN fails
    // the first test and packs as 0, infinity caps at 254.
    const float v = (c > 0.0f ? c : 0.0f) * 254.0f;
    return static_cast<uint32_t>(v < 254.0f ? v : 254.0f);
}
inline uint32_t PackColorBytes(float r, float g, float b, float a)
{
    return PackColorByte(r) | (PackColorByte(g) << 8) | (PackColorByte(b) << 16) | (PackColorByte(a) << 24);
}

// IEEE 754 half-precision conversion: nearest half (ties away from zero), overflow to infinity
// (raising FE_OVERFLOW), NaN kept, magnitudes below the smallest subnormal flushed to +0.
// Reading is inline: particle passes read every record field through it each frame.
inline float HalfToFloat(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t shifted = static_cast<uint32_t>(half & 0x7FFFu) << 13;
    // Without branches: a normal or subnormal half's bits, moved up to a float's, read as a float
    // and multiplied by 2^112 give its value exactly (the product rebiases the exponent and
    // normalises a subnormal); infinity and NaN only need their exponent filled with ones.
    const uint32_t scaled = __builtin_bit_cast(uint32_t, __builtin_bit_cast(float, shifted) * 0x1p112f);
    const uint32_t bits = shifted >= 0x0F800000u ? (shifted | 0x70000000u) : scaled;
    return __builtin_bit_cast(float, sign | bits);
}
// The whole conversion (every range); FloatToHalf answers the common normal range inline.
uint16_t FloatToHalfGeneral(float value);
inline uint16_t FloatToHalf(float value)
{
    const uint32_t bits = __builtin_bit_cast(uint32_t, value);
    const uint32_t absBits = bits & 0x7FFFFFFFu;
    // From the smallest normal half (2^-14) to below where rounding overflows (65520): rebias the
    // exponent, keep ten mantissa bits and round half away from zero (a carry moves up the
    // exponent, as it should).
    if (absBits >= 0x38800000u && absBits < 0x477FF000u)
        return static_cast<uint16_t>(((bits >> 16) & 0x8000u) | (((absBits - 0x38000000u) >> 13) + ((absBits >> 12) & 1u)));
    return FloatToHalfGeneral(value);
}

} // namespace Keystone
