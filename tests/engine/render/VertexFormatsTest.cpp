/*
 * Checks vertex layouts, colour packing and half-float conversion without a device. A type number
 * holds a layout in its low byte and a kind of second-stream data above it; the tests turn such
 * numbers into flags, strides and declarations. Types registered at run time share one table, so
 * the test that fills it resets it before and after.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/VertexFormatsDX.h"

namespace Keystone::Test
{

TEST(VertexFormatsTest, StridesOfPredefinedAndSecondaryTypes)
{
    const uint32_t strides[12] = {0, 12, 16, 28, 32, 32, 36, 64, 48, 80, 52, 12};
    for (uint32_t type = 0; type < 12; ++type)
        EXPECT_EQ(VertexFormats::GetVertexStride(type), strides[type]) << type;
    EXPECT_EQ(VertexFormats::GetVertexStride(0x0502), 80u); // 16 + 64 of stream 1
    EXPECT_EQ(VertexFormats::GetVertexTypeFlags(0x0600),
              VertexFormats::GetVertexTypeFlags(0)); // kind 6: nothing
    EXPECT_EQ(VertexFormats::GetVertexTypeFlags(0x10104), VertexFormats::GetVertexTypeFlags(0x0104));
    EXPECT_STREQ(VertexFormats::GetElementName(VE_SKIN), "SKIN");
    // Null comes back for 0x8000, a lone bit, and for 0x0003, two bits at once, so a caller must
    // check before printing.
    EXPECT_EQ(VertexFormats::GetElementName(0x8000), nullptr);
    EXPECT_EQ(VertexFormats::GetElementName(0x0003), nullptr);
}

TEST(VertexFormatsTest, DeclarationLayoutFollowsMemoryOrder)
{
    const auto elements = DX9::VertexFormatsDX::BuildElements(VertexFormats::GetVertexTypeFlags(0x030A));
    // Type 10: POSITION, NORMAL, COLOR, UV0, TANGENT in memory; kind 3: two float4 on stream 1.
    ASSERT_EQ(elements.size(), 7u);
    EXPECT_EQ(elements[2].usage, Gfx::DeclUsage::Color);
    EXPECT_EQ(elements[2].offset, 24);
    EXPECT_EQ(elements[4].usage, Gfx::DeclUsage::Tangent);
    // 36 is position 12 + normal 12 + colour 4 + UV 8; the tangent's 16 bytes then give type 10
    // its stride of 52.
    EXPECT_EQ(elements[4].offset, 36);
    EXPECT_EQ(elements[6].stream, 1);
    EXPECT_EQ(elements[6].offset, 16);
    EXPECT_EQ(elements[6].usageIndex, 4);
    EXPECT_EQ(DX9::VertexFormatsDX::BuildFVF(VertexFormats::GetVertexTypeFlags(4)),
              0x002u | 0x040u | (2u << 8));
}

TEST(VertexFormatsTest, UserTypesAreSharedAndCappedAt64)
{
    VertexFormats::ResetUserVertexTypesForTests();
    // Ids start at 0x81, and repeating the same flags returns the same id without using another
    // slot.
    EXPECT_EQ(VertexFormats::RegisterVertexType(VE_POSITION | VE_UV3), 0x81u);
    EXPECT_EQ(VertexFormats::RegisterVertexType(VE_POSITION | VE_UV3), 0x81u);
    EXPECT_EQ(VertexFormats::GetVertexStride(0x81), 20u);
    for (uint16_t i = 2; i <= 64; ++i)
        EXPECT_EQ(VertexFormats::RegisterVertexType(static_cast<uint16_t>(0x1000 | i)), 0x80u | i);
    EXPECT_EQ(VertexFormats::RegisterVertexType(0x1FFF), 0u); // the 65th is refused
    EXPECT_EQ(VertexFormats::GetUserVertexTypeCount(), 65u);
    VertexFormats::ResetUserVertexTypesForTests();
}

TEST(VertexFormatsTest, PackColorBytes)
{
    // Full intensity packs to 254, not 255. The first argument lands in the lowest byte, the
    // fourth in the highest.
    EXPECT_EQ(PackColorBytes(1, 1, 1, 1), 0xFEFEFEFEu);
    EXPECT_EQ(PackColorBytes(-1, 0, 0, 2), 0xFE000000u);
    EXPECT_EQ(PackColorBytes(0.5f, 0, 0, 0), 127u);
}

TEST(VertexFormatsTest, HalfFloatRoundTripOverAllValues)
{
    for (uint32_t h = 0; h < 65536; ++h)
    {
        const float f = HalfToFloat(static_cast<uint16_t>(h));
        const uint16_t back = FloatToHalf(f);
        // NaN equals nothing, so it only has to stay NaN; its bits may change.
        if (std::isnan(f))
        {
            EXPECT_TRUE(std::isnan(HalfToFloat(back))) << h;
            continue;
        }
        if (h == 0x8000) // negative zero is flushed to +0
        {
            EXPECT_EQ(back, 0u);
            continue;
        }
        ASSERT_EQ(back, h) << "half " << h << " float " << f;
    }
}

TEST(VertexFormatsTest, FloatToHalfRoundingAndLimits)
{
    // 1 + 2^-11 lies halfway between 0x3C00 and 0x3C01; rounding ties to even would give 0x3C00.
    EXPECT_EQ(FloatToHalf(1.0f + 0x1p-11f), 0x3C01u); // a tie goes away from zero
    EXPECT_EQ(FloatToHalf(-(1.0f + 0x1p-11f)), 0xBC01u);
    // Cleared first so that the flag tested below comes from converting 70000, which exceeds the
    // largest half, 65504.
    std::feclearexcept(FE_OVERFLOW);
    EXPECT_EQ(FloatToHalf(70000.0f), 0x7C00u);
    EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW));
    EXPECT_EQ(FloatToHalf(65504.0f), 0x7BFFu);
    EXPECT_EQ(FloatToHalf(1e-9f), 0u);
    EXPECT_EQ(FloatToHalf(-1e-9f), 0u);
    EXPECT_EQ(FloatToHalf(0x1p-24f), 1u);
}

} // namespace Keystone::Test
