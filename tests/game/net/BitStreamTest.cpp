/*
 * Writes values through a BitStream and checks the exact bytes, bit counts and values that come
 * back. Written holds the buffer and the writer over it; a test packs fields into it, finishes the
 * stream, then opens a second BitStream on the resulting bytes to read them. Fields carry no tags,
 * so the reads must repeat the order and widths of the writes. The later tests cover the edges:
 * reads past the end, a full buffer, non-finite and out-of-range floats, and string lengths the
 * data cannot back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "game/net/BitStream.h"
#include "tests/support/Allocations.h"

namespace Keystone::Test
{
namespace
{

// A writer over a buffer of its own, and what it wrote.
struct Written
{
    // The 0xEE fill makes bytes the writer never touched distinguishable from zeros it wrote. The
    // writer works on the vector's own storage, so buffer must not be resized while out is in use.
    explicit Written(std::size_t size = 256) : buffer(size, 0xEE) { out = BitStream::Writer(buffer.data(), size); }
    std::vector<uint8_t> Bytes()
    {
        // Finish must come before the copy, because bits of the last, partly filled word may not
        // be in the buffer yet.
        out.Finish();
        return std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(out.GetLength()));
    }
    std::vector<uint8_t> buffer;
    BitStream out;
};

TEST(BitStreamTest, ValuesReadBackInOrder)
{
    Written w;
    w.out.WriteU8(200);
    w.out.WriteU16(0xBEEF);
    w.out.WriteU32(0x12345678u);
    w.out.WriteI32(-5);
    w.out.WriteU64(0x0102030405060708ull);
    w.out.WriteFloat(-2.5f);
    const std::vector<uint8_t> bytes = w.Bytes();
    // Byte-wide fields keep the bytes of a byte writer: little-endian, one after the other.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{200, 0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0xFB, 0xFF, 0xFF, 0xFF, 8, 7, 6,
                                           5, 4, 3, 2, 1, 0x00, 0x00, 0x20, 0xC0}));
    BitStream in(bytes.data(), bytes.size());
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    int32_t d = 0;
    uint64_t e = 0;
    float f = 0.0f;
    // The && chain fixes the read order and stops at the first failure; ASSERT then ends the test
    // before half-read values are compared.
    ASSERT_TRUE(in.ReadU8(a) && in.ReadU16(b) && in.ReadU32(c) && in.ReadI32(d) && in.ReadU64(e) &&
                in.ReadFloat(f));
    EXPECT_EQ(a, 200);
    EXPECT_EQ(b, 0xBEEF);
    EXPECT_EQ(c, 0x12345678u);
    EXPECT_EQ(d, -5);
    EXPECT_EQ(e, 0x0102030405060708ull);
    EXPECT_EQ(f, -2.5f);
    // The fields take 1 + 2 + 4 + 4 + 8 + 4 = 23 bytes, the whole packet, so reading up to the
    // exact end must not count as a failure.
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_FALSE(in.Failed());
}

TEST(BitStreamTest, FieldsSpillIntoTheNextLittleEndianWord)
{
    Written w(16);
    w.out.WriteBits(0xAB, 8);
    w.out.WriteBits(0x1234, 16);
    // This field starts at bit 24: its low byte 0x78 fills the first word and its high byte 0x56
    // opens the second. The total is 40 bits, hence a length of 5.
    w.out.WriteBits(0x5678, 16);
    w.out.Finish();
    EXPECT_EQ(w.out.GetLength(), 5u);
    // Eight bytes are compared although the length is five: the zeros at the end show that Finish
    // stores the last word whole, over the 0xEE fill.
    EXPECT_EQ(std::vector<uint8_t>(w.buffer.begin(), w.buffer.begin() + 8),
              (std::vector<uint8_t>{0xAB, 0x34, 0x12, 0x78, 0x56, 0, 0, 0}));

    // 12 bits at bit 28: 4 in the first word's top, 8 in the next word's bottom.
    Written twelve(16);
    twelve.out.WriteBits(0, 28);
    twelve.out.WriteBits(0xABC, 12);
    twelve.out.Finish();
    uint32_t words[2] = {};
    // Viewing the bytes as 32-bit words gives the expected values on a little-endian machine.
    std::memcpy(words, twelve.buffer.data(), 8);
    EXPECT_EQ(words[0] >> 28, 0xCu);
    EXPECT_EQ(words[1] & 0xFF, 0xABu);
    BitStream in(twelve.buffer.data(), twelve.out.GetLength());
    EXPECT_EQ(in.ReadBits(28), 0u);
    EXPECT_EQ(in.ReadBits(12), 0xABCu);

    // 64 bits as two halves and as eight bytes: the same bits.
    Written halves(16);
    Written bytes(16);
    // Three bits first put the 64-bit values off the byte boundary, so both ways of writing have
    // to split bytes.
    halves.out.WriteBits(1, 3);
    bytes.out.WriteBits(1, 3);
    halves.out.WriteUInt64(0x8877665544332211ull);
    bytes.out.WriteUInt64Bytes(0x8877665544332211ull);
    EXPECT_EQ(halves.Bytes(), bytes.Bytes());
    // Reading straight from the buffer works here because Bytes() above has already finished the
    // writer.
    BitStream back(halves.buffer.data(), halves.out.GetLength());
    back.ReadBits(3);
    EXPECT_EQ(back.ReadUInt64(), 0x8877665544332211ull);
}

TEST(BitStreamTest, ReadWidthsAndTheEndOfTheData)
{
    const uint8_t five[5] = {1, 2, 3, 4, 0x99};
    BitStream in(five, sizeof(five));
    EXPECT_EQ(in.ReadBits(0), 0u);
    EXPECT_EQ(in.GetBitCount(), 0u);
    EXPECT_EQ(in.ReadBits(40), 0x04030201u); // counts as 32
    EXPECT_FALSE(in.Failed());
    // The fifth byte in the low bits of the second word, zero above it.
    EXPECT_EQ(in.ReadBits(8), 0x99u);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(in.ReadBits(32), 0u);
    EXPECT_TRUE(in.Failed());

    // A typed read past the end fails and leaves its output; so do later ones.
    const uint8_t three[3] = {1, 2, 3};
    BitStream cut(three, sizeof(three));
    uint32_t value = 77;
    EXPECT_FALSE(cut.ReadU32(value));
    EXPECT_EQ(value, 77u);
    uint8_t small = 9;
    // One byte would still fit in the three, so this read fails because the earlier failure sticks
    // to the stream.
    EXPECT_FALSE(cut.ReadU8(small));
    EXPECT_EQ(small, 9);
    BitStream moved(three, sizeof(three));
    EXPECT_FALSE(moved.SetReadPosition(4));
    EXPECT_TRUE(moved.Failed());
    BitStream seek(five, sizeof(five));
    // Positions count bytes: from offset 3 the bytes 4 and 0x99 remain, which read low byte first
    // as 0x9904.
    ASSERT_TRUE(seek.SetReadPosition(3));
    uint16_t pair = 0;
    ASSERT_TRUE(seek.ReadU16(pair));
    EXPECT_EQ(pair, 0x9904);
}

TEST(BitStreamTest, TheCapacityTestKeepsTheLastByteFree)
{
    std::vector<uint8_t> buffer(BitStream::kPacketBufferSize);
    BitStream out = BitStream::Writer(buffer.data(), buffer.size());
    // 32767 one-byte writes reach 262136 bits. Eight more would make 262144 and are dropped whole,
    // leaving the count as it was; seven more end at 262143 and are accepted.
    for (int i = 0; i < 262136 / 8; ++i)
        out.WriteBits(0xFF, 8);
    ASSERT_EQ(out.GetBitsWritten(), 262136u);
    out.WriteBits(0x55, 8);
    EXPECT_EQ(out.GetBitsWritten(), 262136u);
    out.WriteBits(0x55, 7);
    EXPECT_EQ(out.GetBitsWritten(), 262143u);
    // No buffer: nothing is written anywhere.
    BitStream none;
    none.WriteU32(1);
    EXPECT_EQ(none.GetLength(), 0u);
}

TEST(BitStreamTest, NonFiniteFloatsFailTheCheckedRead)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        Written w;
        // The plain write lets a non-finite value through, so the rejection rests on the reader,
        // which must also leave its output at 1.0.
        w.out.WriteFloat(bad);
        const std::vector<uint8_t> bytes = w.Bytes();
        BitStream in(bytes.data(), bytes.size());
        float value = 1.0f;
        EXPECT_FALSE(in.ReadFiniteFloat(value));
        EXPECT_EQ(value, 1.0f);
    }
}

TEST(BitStreamTest, ByteQuantisedFloatsAsTable)
{
    struct Case
    {
        float value;
        // The byte sent. For 0 it is (0 + 4) / 8 * 255 = 127.5, rounded up to 128, which reads
        // back as about 0.0157 rather than 0.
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
        Written w;
        w.out.WriteQuantizedFloat(k.value, -4.0f, 4.0f);
        const std::vector<uint8_t> bytes = w.Bytes();
        // One byte must be there before bytes[0] is read below.
        ASSERT_EQ(bytes.size(), 1u);
        EXPECT_EQ(bytes[0], k.step) << k.value;
        BitStream in(bytes.data(), bytes.size());
        float back = 0.0f;
        ASSERT_TRUE(in.ReadQuantizedFloat(back, -4.0f, 4.0f));
        EXPECT_NEAR(back, k.back, 1e-5f) << k.value;
    }
}

TEST(BitStreamTest, QuantisedFloatsWithABitCount)
{
    struct Case
    {
        float value;
        // The step sent, out of 4095 for 12 bits: 0 lies at 2047.5 and goes up to 2048, while
        // values outside the range take the nearest end.
        uint32_t q;
    };
    const Case cases[] = {
        {512.0f, 4095}, {-512.0f, 0}, {0.0f, 2048}, {9999.0f, 4095}, {-9999.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& k : cases)
    {
        Written w;
        WriteQuantizedFloat(w.out, k.value, -512.0f, 512.0f, 12);
        EXPECT_EQ(w.out.GetBitsWritten(), 12u);
        const std::vector<uint8_t> bytes = w.Bytes();
        // Reading the raw bits checks the writer by itself, without the reader's conversion hiding
        // an error.
        BitStream raw(bytes.data(), bytes.size());
        EXPECT_EQ(raw.ReadBits(12), k.q) << k.value;
    }
    Written w;
    WriteQuantizedFloat(w.out, 0.0f, -512.0f, 512.0f, 12);
    const std::vector<uint8_t> bytes = w.Bytes();
    BitStream in(bytes.data(), bytes.size());
    // Step 2048 gives -512 + 1024 * 2048 / 4095 = 0.12503, half a step above the zero that was
    // written.
    EXPECT_NEAR(ReadQuantizedFloat(in, -512.0f, 512.0f, 12), 0.12503f, 1e-5f);

    // Angles are taken into [0, 2 pi): -pi/2 travels as 3 pi/2.
    Written negative;
    Written positive;
    WriteAngle(negative.out, -std::numbers::pi_v<float> / 2.0f, 10);
    WriteAngle(positive.out, 3.0f * std::numbers::pi_v<float> / 2.0f, 10);
    EXPECT_EQ(negative.Bytes(), positive.Bytes());
}

TEST(BitStreamTest, StringsAreBoundedByTheBytesLeftAndTheLimit)
{
    Written empty;
    empty.out.WriteString("");
    std::vector<uint8_t> bytes = empty.Bytes();
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
    BitStream in(bytes.data(), bytes.size());
    // Starts non-empty, so the empty result proves that the read replaced the old text.
    std::string text = "x";
    ASSERT_TRUE(in.ReadString(text));
    EXPECT_EQ(text, "");

    Written hello;
    hello.out.WriteBit(true); // not byte-aligned
    hello.out.WriteString("hello");
    bytes = hello.Bytes();
    BitStream back(bytes.data(), bytes.size());
    back.ReadBit();
    ASSERT_TRUE(back.ReadString(text));
    EXPECT_EQ(text, "hello");

    // Lengths beyond the data, or above the limit with the data there: failed, empty, nothing
    // allocated.
    struct Case
    {
        uint32_t length;
        std::size_t bytesAfter;
    };
    // One byte short; a length so large that adding to it could wrap 32 bits; and one over the
    // limit with its bytes present, so that the limit alone can refuse it.
    const Case cases[] = {{6, 5}, {0xFFFFFFFFu, 8}, {BitStream::kMaxStringLength + 1, BitStream::kMaxStringLength + 1}};
    for (const Case& k : cases)
    {
        // The packet is the four length bytes followed by bytesAfter characters. It is built
        // before the measured call, so its own allocation is not counted.
        std::vector<uint8_t> packet(4 + k.bytesAfter, 'a');
        std::memcpy(packet.data(), &k.length, 4);
        BitStream hostile(packet.data(), packet.size());
        std::string out;
        // Starts true, so a false afterwards must come from ReadString.
        bool read = true;
        const std::optional<std::size_t> largest = LargestAllocationDuring([&] { read = hostile.ReadString(out); });
        EXPECT_FALSE(read) << k.length;
        // Without a measurement the allocation check is skipped; the checks on the result below
        // still apply.
        if (largest)
        {
            EXPECT_EQ(*largest, 0u) << k.length;
        }
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(hostile.Failed());
    }
    // A string that does not fit is cut where the buffer ends.
    Written small(8);
    small.out.WriteString("abcdefgh");
    // The length takes four of the eight bytes and "abc" three more. The next character would end
    // at bit 64, the very end of the buffer, and is refused, leaving 56 bits.
    EXPECT_EQ(small.out.GetBitsWritten(), 7u * 8u);
}

} // namespace
} // namespace Keystone::Test
