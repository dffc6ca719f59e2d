#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/net/BitStream.h"

namespace Keystone::Test
{

TEST(BitStreamTest, ValuesReadBackInOrder)
{
    BitStream out;
    out.WriteU8(200);
    out.WriteU16(0xBEEF);
    out.WriteU32(0x12345678u);
    out.WriteI32(-5);
    out.WriteU64(0x0102030405060708ull);
    out.WriteFloat(-2.5f);
    BitStream in(out.GetBytes());
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    int32_t d = 0;
    uint64_t e = 0;
    float f = 0.0f;
    ASSERT_TRUE(in.ReadU8(a) && in.ReadU16(b) && in.ReadU32(c) && in.ReadI32(d) && in.ReadU64(e) &&
                in.ReadFloat(f));
    EXPECT_EQ(a, 200);
    EXPECT_EQ(b, 0xBEEF);
    EXPECT_EQ(c, 0x12345678u);
    EXPECT_EQ(d, -5);
    EXPECT_EQ(e, 0x0102030405060708ull);
    EXPECT_EQ(f, -2.5f);
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_FALSE(in.Failed());
}

TEST(BitStreamTest, AReadPastTheEndFailsAndLeavesItsOutput)
{
    const uint8_t bytes[3] = {1, 2, 3};
    BitStream in(bytes, sizeof(bytes));
    uint32_t value = 77;
    EXPECT_FALSE(in.ReadU32(value));
    EXPECT_EQ(value, 77u);
    EXPECT_TRUE(in.Failed());
    // Once failed, even a read that would fit answers false.
    uint8_t small = 9;
    EXPECT_FALSE(in.ReadU8(small));
    EXPECT_EQ(small, 9);
    BitStream moved(bytes, sizeof(bytes));
    EXPECT_FALSE(moved.SetReadPosition(4));
    EXPECT_TRUE(moved.Failed());
}

TEST(BitStreamTest, NonFiniteFloatsFailTheCheckedRead)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        BitStream out;
        out.WriteFloat(bad);
        BitStream in(out.GetBytes());
        float value = 1.0f;
        EXPECT_FALSE(in.ReadFiniteFloat(value));
        EXPECT_EQ(value, 1.0f);
    }
}

TEST(BitStreamTest, QuantisedFloatsAsTable)
{
    struct Case
    {
        float value;
        uint8_t step;
        float back;
    };
    // Range [-4, 4] in 255 steps of 8/255.
    const Case cases[] = {
        {-4.0f, 0, -4.0f},
        {4.0f, 255, 4.0f},
        {-9.0f, 0, -4.0f},                                   // clamped
        {9.0f, 255, 4.0f},                                   // clamped
        {0.0f, 128, -4.0f + 8.0f * 128.0f / 255.0f},         // nearest step
        {std::numeric_limits<float>::quiet_NaN(), 0, -4.0f}, // NaN writes the low end
        {std::numeric_limits<float>::infinity(), 255, 4.0f},
    };
    for (const Case& k : cases)
    {
        BitStream out;
        out.WriteQuantizedFloat(k.value, -4.0f, 4.0f);
        ASSERT_EQ(out.GetSize(), 1u);
        EXPECT_EQ(out.GetBytes()[0], k.step) << k.value;
        BitStream in(out.GetBytes());
        float back = 0.0f;
        ASSERT_TRUE(in.ReadQuantizedFloat(back, -4.0f, 4.0f));
        EXPECT_NEAR(back, k.back, 1e-5f) << k.value;
    }
}

} // namespace Keystone::Test
