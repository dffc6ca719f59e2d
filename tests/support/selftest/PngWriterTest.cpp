/*
 * Checks the PNG writer by taking its output apart again without a PNG reader: Chunks splits the
 * bytes and verifies lengths and CRCs, and zlib unpacks the image data for comparison with the
 * pixels given. Further tests cover refused sizes, writing to disk and the names of test pictures.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/PngWriter.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at)
{
    // Widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

struct Chunk
{
    std::string type;
    std::vector<uint8_t> data;
};

// Splits a PNG into its chunks, checking each CRC.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& png)
{
    std::vector<Chunk> chunks;
    // The chunks start after the 8-byte signature.
    size_t at = 8;
    // A chunk is 12 bytes besides its data: length, type and CRC, 4 each. An empty one at 33
    // therefore ends at 45.
    while (at + 12 <= png.size())
    {
        const uint32_t length = BigEndian(png, at);
        EXPECT_LE(at + 12 + length, png.size());
        Chunk chunk;
        chunk.type.assign(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8));
        chunk.data.assign(png.begin() + std::ptrdiff_t(at + 8),
                          png.begin() + std::ptrdiff_t(at + 8 + length));
        // The CRC covers the type and the data but not the length field, hence the start at 4 and
        // the 4 extra bytes.
        EXPECT_EQ(BigEndian(png, at + 8 + length), crc32(0L, png.data() + at + 4, length + 4)) << chunk.type;
        chunks.push_back(chunk);
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    return chunks;
}

TEST(PngWriter, EncodesRgbaRowsWithValidChunks)
{
    const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128,
                                       1,   2, 3, 4,   9, 9,   9, 9,   7, 7, 7,   7};
    const std::vector<uint8_t> png = EncodePng(2, 3, rgba);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));

    const std::vector<Chunk> chunks = Chunks(png);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    ASSERT_EQ(chunks[0].data.size(), 13u);
    EXPECT_EQ(BigEndian(chunks[0].data, 0), 2u);
    EXPECT_EQ(BigEndian(chunks[0].data, 4), 3u);
    // Bit depth 8 and, below, colour type 6: RGB with alpha.
    EXPECT_EQ(chunks[0].data[8], 8);
    EXPECT_EQ(chunks[0].data[9], 6);
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_TRUE(chunks[2].data.empty());

    // Each row is its filter byte (none) and the pixels as given.
    std::vector<uint8_t> raw(3 * (1 + 2 * 4));
    // In: the room in the buffer; out: the bytes unpacked. A stream with more than the 27 bytes
    // expected makes uncompress fail.
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, chunks[1].data.data(), chunks[1].data.size()), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    for (size_t row = 0; row < 3; ++row)
    {
        // A row takes 9 bytes, the filter byte and 2 pixels of 4, so row 1 has its filter at 9 and
        // its pixels at 10 to 17.
        EXPECT_EQ(raw[row * 9], 0);
        EXPECT_EQ(std::vector<uint8_t>(raw.begin() + std::ptrdiff_t(row * 9 + 1),
                                       raw.begin() + std::ptrdiff_t(row * 9 + 9)),
                  std::vector<uint8_t>(rgba.begin() + std::ptrdiff_t(row * 8),
                                       rgba.begin() + std::ptrdiff_t(row * 8 + 8)));
    }
}

TEST(PngWriter, RefusesPixelsThatDoNotMatchTheSize)
{
    // 2 by 2 pixels need 16 bytes, so 15 is one short. In the next case the empty pixels do match
    // 0 by 1, and the size itself is refused.
    EXPECT_TRUE(EncodePng(2, 2, std::vector<uint8_t>(15)).empty());
    EXPECT_TRUE(EncodePng(0, 1, {}).empty());
}

TEST(PngWriter, WritesTheFileAndNamesPicturesAfterTheTest)
{
    TempFolder folder;
    // Nothing here makes the folder "deep", so WritePng has to.
    const std::filesystem::path path = folder.Path() / "deep" / "picture.png";
    ASSERT_TRUE(WritePng(path, 1, 1, {1, 2, 3, 4}));
    const std::string written = ReadAll(path);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), EncodePng(1, 1, {1, 2, 3, 4}));

    // The name comes from the running suite and test, so renaming this test means changing the
    // string too.
    EXPECT_EQ(PicturePath("-2").filename(), "PngWriter.WritesTheFileAndNamesPicturesAfterTheTest-2.png");
    EXPECT_EQ(PicturePath().parent_path().filename(), "test-pictures");
}

} // namespace
} // namespace Keystone::Test
