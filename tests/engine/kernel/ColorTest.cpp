/*
 * Checks how a packed 32-bit colour splits into four float channels, and that the white constant
 * exists at compile time and keeps its exact values through ToVector4.
 */
#include "engine/kernel/Color.h"

#include <gtest/gtest.h>

namespace Keystone::Test
{

TEST(ColorTest, PackedValuesUnpackByChannel)
{
    struct Case
    {
        uint32_t packed;
        float r, g, b, a;
    };
    // The top byte is alpha, followed by red, green and blue, each divided by 255: 0x80336699
    // gives a = 128/255, r = 51/255, g = 102/255 and b = 153/255. The rows with a single full byte
    // would show two swapped channels.
    const Case cases[] = {
        {0xFFFFFFFFu, 1.0f, 1.0f, 1.0f, 1.0f},
        {0x00000000u, 0.0f, 0.0f, 0.0f, 0.0f},
        {0xFF000000u, 0.0f, 0.0f, 0.0f, 1.0f},
        {0x00FF0000u, 1.0f, 0.0f, 0.0f, 0.0f},
        {0x0000FF00u, 0.0f, 1.0f, 0.0f, 0.0f},
        {0x000000FFu, 0.0f, 0.0f, 1.0f, 0.0f},
        {0x80336699u, 0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 0x80 / 255.0f},
    };
    for (const Case& c : cases)
    {
        const Color colour = Color::FromPacked(c.packed);
        EXPECT_FLOAT_EQ(colour.r, c.r) << std::hex << c.packed;
        EXPECT_FLOAT_EQ(colour.g, c.g) << std::hex << c.packed;
        EXPECT_FLOAT_EQ(colour.b, c.b) << std::hex << c.packed;
        EXPECT_FLOAT_EQ(colour.a, c.a) << std::hex << c.packed;
    }
}

TEST(ColorTest, WhiteIsExactlyOneInEveryChannelBeforeAnythingRuns)
{
    // A constant: no initialiser has to run before a colour attribute takes it as its default.
    static_assert(kColorWhite.r == 1.0f && kColorWhite.g == 1.0f && kColorWhite.b == 1.0f &&
                  kColorWhite.a == 1.0f);
    const Vector4 v = kColorWhite.ToVector4();
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 1.0f);
    EXPECT_EQ(v.z, 1.0f);
    EXPECT_EQ(v.w, 1.0f);
}

} // namespace Keystone::Test
