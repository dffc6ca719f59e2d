/*
 * Checks a file format made of a 4-byte little-endian size followed by a zlib stream, written by
 * DeflateCompressedFile and read by InflateCompressedFile. Valid content has to come back whole.
 * Files that are cut short, damaged or false about their size have to be refused with the output
 * left empty, and the log must carry the name that the caller passed in.
 */
#include "engine/resources/detail/CompressedFile.h"

#include "ZipWriter.h"
#include "tests/support/Allocations.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace Keystone::Test
{

using namespace Keystone::Detail;

namespace
{

std::vector<std::uint8_t> Packed(const std::string& text)
{
    std::vector<std::uint8_t> file;
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that has to return one.
    EXPECT_TRUE(DeflateCompressedFile(text.data(), text.size(), 6, file));
    return file;
}

std::string Text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(CompressedFile, RoundTripsAndStoresTheSizeLittleEndian)
{
    std::string text(70000, 'h');
    for (std::size_t i = 0; i < text.size(); i += 13)
        text[i] = char('a' + i % 26);
    std::vector<std::uint8_t> file = Packed(text);
    // 70000 is 0x11170, stored as 70 11 01 00, so three of the four bytes carry part of the value.
    EXPECT_EQ(file[0] | (file[1] << 8) | (file[2] << 16) | (file[3] << 24), 70000);
    std::vector<std::uint8_t> content;
    ASSERT_TRUE(InflateCompressedFile(file.data(), file.size(), "t", content));
    EXPECT_EQ(Text(content), text);

    // `content` still holds 70000 bytes here, so a size of 10 shows that old content is not kept
    // behind the new.
    file = Packed("0123456789");
    ASSERT_TRUE(InflateCompressedFile(file.data(), file.size(), "ten", content));
    EXPECT_EQ(content.size(), 10u);
}

TEST(CompressedFile, ShortCorruptOrLyingFilesAreRefused)
{
    const std::vector<std::uint8_t> good = Packed("terrain heights terrain heights terrain heights");
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"three bytes", {10, 0, 0}},
        {"header only", {10, 0, 0, 0}},
        {"size too large", good},
        {"size too small", good},
        {"size beyond the cap", good},
        {"stream damaged", good},
    };
    // The indices follow the order of the list above and must move with it. The good text has 47
    // characters, so these two claim 48 and 46.
    cases[3].bytes[0] += 1;
    cases[4].bytes[0] -= 1;
    cases[5].bytes[3] = 0xff;
    for (std::size_t i = 8; i < cases[6].bytes.size(); i += 5)
        cases[6].bytes[i] ^= 0x33;

    for (const Case& c : cases)
    {
        LogCapture log;
        std::vector<std::uint8_t> content = {1, 2, 3};
        // An exact-size copy, so that the sanitizer catches reads past the end.
        std::vector<std::uint8_t> bytes = c.bytes;
        EXPECT_FALSE(InflateCompressedFile(bytes.data(), bytes.size(), c.what, content)) << c.what;
        EXPECT_TRUE(content.empty()) << c.what;
        EXPECT_TRUE(log.Contains(c.what)) << c.what;
    }
}

TEST(CompressedFile, EveryTruncationFailsCleanly)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += std::to_string(i * i) + ",";
    const std::vector<std::uint8_t> file = Packed(text);
    // The longest cut drops one byte of the checksum that ends a zlib stream, so a file must be
    // refused even when its content could be unpacked in full.
    for (std::size_t length = 0; length < file.size(); ++length)
    {
        std::vector<std::uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(length));
        std::vector<std::uint8_t> content;
        EXPECT_FALSE(InflateCompressedFile(cut.data(), cut.size(), "cut", content)) << length;
    }
}

TEST(CompressedFile, ASizeBeyondWhatTheStreamCanHoldIsRefusedBeforeAllocating)
{
    // Six bytes claiming 256 MB: no zlib stream of two bytes inflates to that.
    const std::vector<std::uint8_t> tiny = {0x00, 0x00, 0x00, 0x10, 0x78, 0x9c};
    LogCapture log;
    std::vector<std::uint8_t> content;
    const auto largest = LargestAllocationDuring(
        [&] { EXPECT_FALSE(InflateCompressedFile(tiny.data(), tiny.size(), "tiny", content)); });
    EXPECT_TRUE(log.Contains("more than its 2 compressed bytes can hold"));
    EXPECT_TRUE(content.empty());
    if (largest)
    {
        EXPECT_LT(*largest, 64u * 1024u);
    }

    // The most repetitive content there is still fits the bound and reads back.
    const std::string zeros(4u * 1024u * 1024u, '\0');
    // Zeros pack close to the best ratio deflate can reach, so a bound set too tight would refuse
    // this valid file.
    const std::vector<std::uint8_t> file = Packed(zeros);
    ASSERT_TRUE(InflateCompressedFile(file.data(), file.size(), "zeros", content));
    EXPECT_EQ(content.size(), zeros.size());
}

} // namespace Keystone::Test
