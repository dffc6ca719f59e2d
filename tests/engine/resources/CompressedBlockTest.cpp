/*
 * Checks the block format that CompressBlock writes and the UncompressBlock functions read: a
 * header of four 4-byte fields, with the magic at 0, the uncompressed size at 4, the compressed
 * size at 8 and the byte-order flag at 12, and a compressed stream. Some tests pack and unpack
 * valid content in the different header forms. Others patch header fields or stream bytes of a
 * valid block, or cut it short, and expect a refusal that leaves the output pointer null.
 */
#include "engine/resources/CompressedBlock.h"

#include "ZipWriter.h"
#include "tests/support/Allocations.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace Keystone::Test
{

namespace
{

// Repetitive lines with a changing number compress well, and the text is the same on each call, so
// tests can compare against it.
std::string SampleText()
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "local x = " + std::to_string(i * 7) + " -- built-in start-up script\n";
    return text;
}

// Patches a header field in place, low byte first whatever the machine's own order. The caller
// must make sure that at + 3 lies inside the block.
void PutLE32(std::vector<std::uint8_t>& block, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[at + i] = std::uint8_t(value >> (8 * i));
}

struct BlockForm
{
    bool bigEndian;
    bool reversedMagic;
};

class BlockForms : public ::testing::TestWithParam<BlockForm>
{
};

} // namespace

TEST_P(BlockForms, RoundTripsThroughBothUnpackers)
{
    const std::string text = SampleText();
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(
        CompressBlock(text.data(), text.size(), 9, GetParam().bigEndian, GetParam().reversedMagic, block));
    // The spelling of the magic and the byte order of the sizes are separate choices, so neither
    // may be derived from the other.
    EXPECT_EQ(std::memcmp(block.data(), GetParam().reversedMagic ? "PMCP" : "PCMP", 4), 0);
    EXPECT_EQ(block[12] != 0, GetParam().bigEndian);

    std::vector<char> out(text.size());
    // This form is given no lengths and has only the header to go by; the next one is told the
    // size of both buffers.
    EXPECT_TRUE(UncompressBlock(block.data(), out.data()));
    EXPECT_EQ(std::string(out.begin(), out.end()), text);

    // Wiped so that the second unpacker cannot pass on the output of the first.
    std::fill(out.begin(), out.end(), 0);
    EXPECT_TRUE(UncompressBlock(block.data(), block.size(), out.data(), out.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), text);

    void* buffer = nullptr;
    std::uint32_t size = 0;
    ASSERT_TRUE(UncompressBlockAlloc(block.data(), block.size(), &buffer, &size));
    ASSERT_EQ(size, text.size());
    EXPECT_EQ(std::string(static_cast<char*>(buffer), size), text);
    FreeBlockBuffer(buffer);
}

INSTANTIATE_TEST_SUITE_P(MagicAndByteOrder, BlockForms,
                         ::testing::Values(BlockForm{false, false}, BlockForm{true, false},
                                           BlockForm{false, true}, BlockForm{true, true}),
                         [](const ::testing::TestParamInfo<BlockForm>& info)
                         {
                             return std::string(info.param.reversedMagic ? "PMCP" : "PCMP") +
                                    (info.param.bigEndian ? "BigEndian" : "LittleEndian");
                         });

TEST(CompressedBlock, SwapFlagAloneDecidesTheByteOrder)
{
    const std::string text = "byte order";
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(CompressBlock(text.data(), text.size(), 6, false, false, block));
    // Big-endian sizes without the flag are read as little-endian and no longer match.
    std::vector<std::uint8_t> wrong = block;
    // Reverses both size fields. The text length 10 is stored as 0a 00 00 00 and becomes 00 00 00
    // 0a, which reads as 167772160 in little-endian order.
    for (std::size_t at : {4u, 8u})
        std::swap(wrong[at], wrong[at + 3]), std::swap(wrong[at + 1], wrong[at + 2]);
    std::vector<char> out(64);
    EXPECT_FALSE(UncompressBlock(wrong.data(), wrong.size(), out.data(), out.size()));
    // Any non-zero flag value means swapped.
    PutLE32(wrong, 12, 0x01000000u);
    // The flag is now stored as 00 00 00 01, so its first byte is zero: the reader has to test the
    // whole field.
    EXPECT_TRUE(UncompressBlock(wrong.data(), wrong.size(), out.data(), out.size()));
    EXPECT_EQ(std::string(out.data(), text.size()), text);
}

TEST(CompressedBlock, EmptyContentGivesAnEmptyBufferAndTrue)
{
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(CompressBlock(nullptr, 0, 6, false, false, block));
    void* buffer = nullptr;
    std::uint32_t size = 99;
    ASSERT_TRUE(UncompressBlockAlloc(block.data(), &buffer, &size));
    // Empty content gives a real buffer, not null, and it still has to go to FreeBlockBuffer.
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(size, 0u);
    FreeBlockBuffer(buffer);
}

TEST(CompressedBlock, NullAndWrongMagicAreRefused)
{
    LogCapture log;
    char out[16];
    // A non-null value that must not be dereferenced; it shows that a refusal resets the output.
    void* buffer = reinterpret_cast<void*>(1);
    EXPECT_FALSE(UncompressBlock(nullptr, out));
    EXPECT_FALSE(UncompressBlockAlloc(nullptr, &buffer, nullptr));
    EXPECT_EQ(buffer, nullptr);
    // A null block is refused silently, while the wrong magic below leaves a log line.
    EXPECT_TRUE(log.Lines().empty());

    std::vector<std::uint8_t> block;
    ASSERT_TRUE(CompressBlock("abc", 3, 6, false, false, block));
    block[0] = 'X';
    EXPECT_FALSE(UncompressBlock(block.data(), out));
    EXPECT_TRUE(log.Contains("Keystone::UncompressBlock(88)->Info: Invalid block"));
    EXPECT_FALSE(UncompressBlockAlloc(block.data(), &buffer, nullptr));
    EXPECT_TRUE(log.Contains("Keystone::UncompressBlock(57)->Info: Invalid block"));
    EXPECT_EQ(buffer, nullptr);
}

TEST(CompressedBlock, CorruptStreamOrWrongSizeFailsAndAllocatesNothing)
{
    const std::string text = SampleText();
    std::vector<std::uint8_t> good;
    ASSERT_TRUE(CompressBlock(text.data(), text.size(), 9, false, false, good));

    struct Damage
    {
        const char* what;
        void (*apply)(std::vector<std::uint8_t>&, std::uint32_t);
    };
    const Damage damages[] = {
        {"stream bytes flipped",
         [](auto& b, std::uint32_t)
         {
             for (std::size_t i = 20; i < b.size(); i += 7)
                 b[i] ^= 0x5a;
         }},
        {"size one larger", [](auto& b, std::uint32_t n) { PutLE32(b, 4, n + 1); }},
        {"size one smaller", [](auto& b, std::uint32_t n) { PutLE32(b, 4, n - 1); }},
        {"compressed size short", [](auto& b, std::uint32_t) { PutLE32(b, 8, 10); }},
        {"zero uncompressed size", [](auto& b, std::uint32_t) { PutLE32(b, 4, 0); }},
    };
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE(damage.what);
        LogCapture log;
        std::vector<std::uint8_t> block = good;
        damage.apply(block, std::uint32_t(text.size()));
        // Eight spare bytes keep the "one larger" claim within the destination, so that case has
        // to fail on the stream and not for lack of room.
        std::vector<char> out(text.size() + 8);
        EXPECT_FALSE(UncompressBlock(block.data(), block.size(), out.data(), out.size()));
        void* buffer = reinterpret_cast<void*>(1);
        std::uint32_t size = 7;
        EXPECT_FALSE(UncompressBlockAlloc(block.data(), block.size(), &buffer, &size));
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(log.Contains("->ERROR: "));
    }
}

TEST(CompressedBlock, HugeSizesAreRefusedBeforeAllocating)
{
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(CompressBlock("abc", 3, 6, false, false, block));
    PutLE32(block, 4, 0xffffffffu);
    void* buffer = nullptr;
    // This overload is not told how long the block is, so the refusal has to come from the header
    // fields.
    EXPECT_FALSE(UncompressBlockAlloc(block.data(), &buffer, nullptr));
    EXPECT_EQ(buffer, nullptr);

    ASSERT_TRUE(CompressBlock("abc", 3, 6, false, false, block));
    // Adding the 16 header bytes to 0xfffffff0 gives 2^32, which would wrap to 0 in 32-bit
    // arithmetic and look like a tiny block.
    PutLE32(block, 8, 0xfffffff0u);
    EXPECT_FALSE(UncompressBlockAlloc(block.data(), &buffer, nullptr));
}

TEST(CompressedBlock, AnUncompressedSizeBeyondTheStreamsReachIsRefusedBeforeAllocating)
{
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(CompressBlock("abc", 3, 6, false, false, block));
    // Set to the cap and not above it. The log line expected below belongs to the comparison with
    // the compressed size, so that check has to be the one that refuses.
    PutLE32(block, 4, kMaxBlockSize);
    LogCapture log;
    void* buffer = nullptr;
    const auto largest = LargestAllocationDuring(
        [&] { EXPECT_FALSE(UncompressBlockAlloc(block.data(), block.size(), &buffer, nullptr)); });
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(log.Contains("Block claims more than its compressed size can hold"));
    if (largest)
    {
        EXPECT_LT(*largest, 64u * 1024u);
    }
}

TEST(CompressedBlock, DestinationTooSmallIsRefused)
{
    const std::string text = SampleText();
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(CompressBlock(text.data(), text.size(), 9, false, false, block));
    // The block itself is intact and a single byte of room is missing, so a bounds check that is
    // off by one would let it through.
    std::vector<char> out(text.size() - 1);
    EXPECT_FALSE(UncompressBlock(block.data(), block.size(), out.data(), out.size()));
}

TEST(CompressedBlock, EveryTruncationFailsCleanly)
{
    const std::string text = SampleText();
    std::vector<std::uint8_t> block;
    // Big-endian sizes and the reversed magic take the cuts through the byte-swapping path as
    // well.
    ASSERT_TRUE(CompressBlock(text.data(), text.size(), 9, true, true, block));
    LogCapture log;
    for (std::size_t length = 0; length < block.size(); ++length)
    {
        // A copy of exactly `length` bytes, so that the sanitizer sees any read past it.
        std::vector<std::uint8_t> cut(block.begin(), block.begin() + std::ptrdiff_t(length));
        void* buffer = nullptr;
        EXPECT_FALSE(UncompressBlockAlloc(cut.data(), cut.size(), &buffer, nullptr)) << length;
        EXPECT_EQ(buffer, nullptr);
    }
}

} // namespace Keystone::Test
