/*
 * Checks TextureImage against values worked out by hand: level counts and byte sizes, block
 * compression, format changes, the filters behind mipmap chains, fills by callback, and loads from
 * an Image or another TextureImage. Most tests start from Make, whose fresh image is filled with
 * 0xFF; several rely on that to tell written bytes from untouched ones. GetData points at level 0,
 * and the smaller levels follow in the same buffer. Refused operations are recognised by an
 * unchanged target, a null result or a log message, and a LogCapture has to exist before the call
 * that logs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ImageTestSupport.h"
#include "engine/render/image/Image.h"
#include "engine/render/image/TextureImage.h"

namespace Keystone::Test
{
namespace
{

// Passing 0 for mips asks for the longest chain the size allows, 1 for the base level alone.
TextureImagePtr Make(uint32_t w, uint32_t h, uint32_t d, uint8_t format, uint8_t type, uint32_t mips)
{
    TextureImagePtr image(TextureImage::New());
    EXPECT_TRUE(image->Create(w, h, d, format, type, mips));
    return image;
}

// 16 BGRA pixels of one colour.
std::vector<uint8_t> FlatBlock(uint8_t b, uint8_t g, uint8_t r, uint8_t a)
{
    std::vector<uint8_t> block;
    for (int i = 0; i < 16; ++i)
        block.insert(block.end(), {b, g, r, a});
    return block;
}

// The sides of 256 x 64 give 7 levels because the shorter one halves as 64, 32, 16, 8, 4, 2, 1. In
// the volume the depth of 16 decides: 16, 8, 4, 2, 1 makes 5. A side of 100 is no power of two and
// leaves a single level, whether it is the width or the height.
TEST(TextureImageTest, MipCountsFollowTheShorterSideAndVolumeDepth)
{
    struct Case
    {
        uint32_t w, h, d;
        uint8_t type;
        uint8_t expected;
    } cases[] = {
        {256, 64, 1, TT_2D, 7}, {100, 64, 1, TT_2D, 1}, {4, 4, 16, TT_3D, 5},
        {256, 256, 1, TT_CUBEMAP, 9}, {1, 1, 1, TT_2D, 1}, {64, 100, 1, TT_2D, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextureImage::GetMaxMipmaps(c.w, c.h, c.d, c.type), c.expected) << c.w << "x" << c.h << "x" << c.d;
    EXPECT_EQ(Make(256, 64, 1, PF_RGBA, TT_2D, 0)->GetMipmaps(), 7);
}

TEST(TextureImageTest, DataSizesOfLevelsAndBlocks)
{
    // Compressed sizes count whole 4 x 4 blocks, so a single pixel costs a full block: 8 bytes in
    // DXT1, 16 in DXT5.
    EXPECT_EQ(TextureImage::GetDataSize(1, 1, 1, PF_DXT1, TT_2D, 1), 8u);
    EXPECT_EQ(TextureImage::GetDataSize(1, 1, 1, PF_DXT5, TT_2D, 0), 16u);
    const uint32_t seven = TextureImage::GetDataSize(256, 256, 1, PF_DXT5, TT_2D, 7);
    // Seven levels of 256 end at 4 x 4. The two added ones, 2 x 2 and 1 x 1, take one 16-byte
    // block each, 32 together.
    EXPECT_EQ(TextureImage::GetDataSize(256, 256, 1, PF_DXT5, TT_2D, 9) - seven, 32u);
    EXPECT_EQ(TextureImage::GetDataSize(4, 4, 1, PF_RGB, TT_CUBEMAP, 1), 4u * 4u * 3u * 6u);
    // The second level of a volume halves its depth as well: 1024 bytes for 8 x 8 x 4 and 128 for
    // 4 x 4 x 2.
    EXPECT_EQ(TextureImage::GetDataSize(8, 8, 4, PF_RGBA, TT_3D, 2), 8u * 8u * 4u * 4u + 4u * 4u * 4u * 2u);
}

TEST(TextureImageTest, SizesOfLargeSidesAreCountedInSixtyFourBits)
{
    // A 32768-pixel RGBA square is exactly 4 GiB: 0 in 32 bits, so a 1-byte buffer would pass
    // for the whole image.
    EXPECT_EQ(TextureImage::GetDataSize64(32768, 32768, 1, PF_RGBA, TT_2D, 1), uint64_t(1) << 32);
    EXPECT_EQ(TextureImage::GetDataSize64(65535, 65535, 1, PF_RGBA, TT_CUBEMAP, 1),
              uint64_t(65535) * 65535 * 4 * 6);
    // 65536 pixels are 16384 blocks a side, and 2^28 blocks of 16 bytes make 2^32.
    EXPECT_EQ(TextureImage::GetDataSize64(65536, 65536, 1, PF_DXT5, TT_2D, 1), uint64_t(1) << 32);
    // The 32-bit variant saturates instead of wrapping, so an oversized image cannot look small.
    EXPECT_EQ(TextureImage::GetDataSize(32768, 32768, 1, PF_RGBA, TT_2D, 1), UINT32_MAX);
    TextureImagePtr image(TextureImage::New());
    EXPECT_FALSE(image->Create(32768, 32768, 1, PF_RGBA, TT_2D, 1));
    EXPECT_EQ(image->GetData(), nullptr);
}

TEST(TextureImageTest, LoadsReadOnlyImagesThatHoldTheirPixels)
{
    // An Image whose fields describe more than its buffer is left alone by every load.
    ImagePtr image(Image::New());
    // The buffer gets 8 x 8 x 4 = 256 bytes, while a width of 48 claims 1536. The new width also
    // fits the cube and volume layouts, so a bad tile layout cannot be the cause of the refusals.
    image->width = 8, image->height = 8, image->channels = 4;
    ASSERT_TRUE(image->SetData(nullptr));
    image->width = 48; // 6 x 8: a cube strip, and 8 tiles of 6 x 8 for a volume
    TextureImagePtr texture(TextureImage::New());
    texture->LoadImage(*image, PF_NONE, 1);
    EXPECT_EQ(texture->GetData(), nullptr);
    texture->LoadCube(*image, PF_NONE, 1);
    EXPECT_EQ(texture->GetData(), nullptr);
    texture->LoadVolume(*image, 6, 1, PF_NONE, 1);
    EXPECT_EQ(texture->GetData(), nullptr);
    // Channels wider than 8 bits would be copied at twice the stride of the volume's pixels.
    image->width = 8, image->bitsPerChannel = 16;
    // Allocating again makes buffer and fields agree (8 x 8 x 4 x 2 = 512 bytes), so the channel
    // width is the only reason left to refuse.
    ASSERT_TRUE(image->SetData(nullptr));
    texture->LoadVolume(*image, 2, 2, PF_NONE, 1);
    EXPECT_EQ(texture->GetData(), nullptr);
}

TEST(TextureImageTest, NewImageIsAllOnes)
{
    TextureImagePtr image = Make(8, 8, 1, PF_RGBA, TT_2D, 0);
    // The total covers the whole chain: 64 + 16 + 4 + 1 pixels, 340 bytes.
    for (uint32_t i = 0; i < image->GetTotalSize(); ++i)
        ASSERT_EQ(image->GetData()[i], 0xFF);
}

TEST(TextureImageTest, KnownBc1Blocks)
{
    uint8_t out[8];
    const auto flat = FlatBlock(0x10, 0x80, 0xF0, 255);
    TextureImage::CompressDXT1Block(flat.data(), out);
    // Worked through, 30 << 11 plus 32 << 5 plus 2 is 0xF402, stored as 02 F4. A flat block has
    // the same colour at both ends and index 0 for all its pixels.
    const uint16_t c = static_cast<uint16_t>(((0xF0 >> 3) << 11) | ((0x80 >> 2) << 5) | (0x10 >> 3));
    const uint8_t flatExpected[8] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, flatExpected, 8), 0);

    // Top half white, bottom half black: white is colour0 (index 0), black colour1 (index 1).
    std::vector<uint8_t> split = FlatBlock(255, 255, 255, 255);
    // Three bytes are cleared per pixel, so alpha stays 255 and only the colour changes.
    for (int i = 8; i < 16; ++i)
        std::memset(&split[i * 4], 0, 3);
    TextureImage::CompressDXT1Block(split.data(), out);
    // Each index takes 2 bits and each row one byte, so a row of four 1s is 0x55. White as the
    // larger 565 value comes first, which is the order that selects the four-colour mode.
    const uint8_t splitExpected[8] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x55, 0x55};
    EXPECT_EQ(std::memcmp(out, splitExpected, 8), 0);
}

TEST(TextureImageTest, KnownBc3Blocks)
{
    uint8_t out[16];
    const auto flat = FlatBlock(0, 0, 0, 200);
    TextureImage::CompressDXT5Block(flat.data(), out);
    // Both alpha ends are 200, so index 0 and index 1 would decode alike; the check below pins the
    // encoder to 1.
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[1], 200);
    // Sixteen 3-bit indices of 1: 001 001 001 ... little-endian.
    const uint8_t ones[6] = {0x49, 0x92, 0x24, 0x49, 0x92, 0x24};
    EXPECT_EQ(std::memcmp(out + 2, ones, 6), 0);

    // Alpha 255 in the first half and 0 in the second: amax pixels index 0, amin pixels index 1.
    auto split = FlatBlock(0, 0, 0, 255);
    for (int i = 8; i < 16; ++i)
        split[i * 4 + 3] = 0;
    TextureImage::CompressDXT5Block(split.data(), out);
    // Eight 3-bit indices fill exactly 3 bytes, so the halves split cleanly into three zero bytes
    // and 49 92 24. Only the alpha half of the 16-byte block is compared.
    const uint8_t expected[8] = {255, 0, 0x00, 0x00, 0x00, 0x49, 0x92, 0x24};
    EXPECT_EQ(std::memcmp(out, expected, 8), 0);
    uint8_t decoded[64];
    TextureImage::DecompressDXT5Block(out, decoded);
    // Alpha is the fourth byte of each pixel: byte 3 for the first, byte 63 for the last.
    EXPECT_EQ(decoded[3], 255);
    EXPECT_EQ(decoded[15 * 4 + 3], 0);
}

TEST(TextureImageTest, EncodeDecodeRoundTripStaysClose)
{
    // A gradient along a line in colour space: every pixel comes back within the 565 step and
    // the interpolation error.
    TextureImagePtr image = Make(16, 16, 1, PF_RGBA, TT_2D, 1);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            uint8_t* p = image->GetData() + (y * 16 + x) * 4;
            p[0] = static_cast<uint8_t>(x * 16);
            p[1] = static_cast<uint8_t>(x * 8 + y);
            p[2] = 128;
            p[3] = static_cast<uint8_t>(255 - x * 8);
        }
    // Reformat replaces the pixels, so the originals are copied first. The index-by-index
    // comparison also catches swapped channels, since red runs from 0 to 240 while blue stays at
    // 128.
    const std::vector<uint8_t> original(image->GetData(), image->GetData() + 16 * 16 * 4);
    ASSERT_TRUE(image->Reformat(PF_DXT5));
    std::vector<uint8_t> decoded(16 * 16 * 4);
    ASSERT_TRUE(TextureImage::DecompressBuffer(PF_DXT5, 16, 16, image->GetData(), decoded.data()));
    for (size_t i = 0; i < decoded.size(); ++i)
        ASSERT_NEAR(decoded[i], original[i], 12) << i;
}

TEST(TextureImageTest, CompressedChainLeavesLevelsUnderFourPixelsAlone)
{
    TextureImagePtr image = Make(16, 16, 1, PF_RGBA, TT_2D, 0);
    // Only level 0 is set here; GenerateMipmaps carries 0x40 down the chain. Any 0xFF found in the
    // small levels later therefore comes from Reformat's new buffer and not from the old pixels.
    std::memset(image->GetData(), 0x40, 16 * 16 * 4);
    image->GenerateMipmaps(0);
    ASSERT_TRUE(image->Reformat(PF_DXT1));
    EXPECT_EQ(image->GetMipmaps(), 5);
    // Levels 16, 8 and 4 take 16 + 4 + 1 = 21 blocks, 168 bytes. The 2 x 2 and 1 x 1 levels behind
    // them, 8 bytes each, must keep the fill.
    const uint32_t before = TextureImage::GetDataSize(16, 16, 1, PF_DXT1, TT_2D, 3);
    for (uint32_t i = before; i < image->GetTotalSize(); ++i)
        ASSERT_EQ(image->GetData()[i], 0xFF);
    // Guards against a pass in which nothing was compressed at all.
    EXPECT_NE(image->GetData()[0], 0xFF);
}

TEST(TextureImageTest, ReformatFromCompressedIsRefusedAndKeepsTheImage)
{
    LogCapture log;
    TextureImagePtr image = Make(8, 8, 1, PF_DXT5, TT_2D, 1);
    // A marker that differs from the 0xFF fill, so a replaced or refilled buffer would be noticed.
    image->GetData()[0] = 7;
    EXPECT_FALSE(image->Reformat(PF_RGBA));
    EXPECT_EQ(image->GetFormat(), PF_DXT5);
    EXPECT_EQ(image->GetData()[0], 7);
    // The number in brackets is part of the text compared, so a change to the logged message has
    // to be made here too.
    EXPECT_TRUE(log.Contains("Keystone::TextureImage::Reformat(308)->ERROR: Invalid Format"));
}

TEST(TextureImageTest, ReformatToUncompressedRecomputesTheChain)
{
    TextureImagePtr image = Make(4, 4, 1, PF_RGB, TT_2D, 0);
    // Only the 16 pixels of level 0 are written; the two smaller levels still hold 0xFF. The last
    // level can show 30, 20, 10 only if the chain is rebuilt from level 0, as converting level by
    // level would leave 255.
    for (uint32_t i = 0; i < 16; ++i)
    {
        image->GetData()[i * 3] = 10;
        image->GetData()[i * 3 + 1] = 20;
        image->GetData()[i * 3 + 2] = 30;
    }
    ASSERT_TRUE(image->Reformat(PF_BGRA));
    EXPECT_EQ(image->GetMipmaps(), 3);
    const uint8_t* last = image->GetImage(2);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last[0], 30);
    EXPECT_EQ(last[1], 20);
    EXPECT_EQ(last[2], 10);
    // RGB has no alpha to carry over, so it is filled in as opaque.
    EXPECT_EQ(last[3], 255);
}

TEST(TextureImageTest, DownsampleIsTheOneOneTwoFilterAndClampsThinLevels)
{
    const uint8_t src[16] = {40, 0, 0, 0, 80, 0, 0, 0, 100, 0, 0, 0, 255, 0, 0, 0};
    uint8_t dst[4];
    TextureImage::DownsampleBuffer(PF_RGBA, src, 2, 2, dst);
    // The pixel and its right neighbour count once and the one below twice: 320 >> 2 is 80. The
    // diagonal pixel, 255, is not read; a plain mean of the four would give 118.
    EXPECT_EQ(dst[0], (40 + 80 + 200) >> 2);

    // One pixel wide: every sample stays inside the level (exact-size buffers for ASan).
    std::vector<uint8_t> column = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0, 40, 0, 0, 0};
    std::vector<uint8_t> half(8);
    TextureImage::DownsampleBuffer(PF_RGBA, column.data(), 1, 4, half.data());
    // Without a right neighbour the pixel stands in for it: 60 >> 2 is 15, and 140 >> 2 is 35 for
    // the second.
    EXPECT_EQ(half[0], (10 + 10 + 2 * 20) >> 2);
    EXPECT_EQ(half[4], (30 + 30 + 2 * 40) >> 2);
    std::vector<uint8_t> row = {10, 0, 0, 20, 0, 0};
    std::vector<uint8_t> one(3);
    TextureImage::DownsampleBuffer(PF_RGB, row.data(), 2, 1, one.data());
    // With no row below, the pixel itself takes the double weight: 50 >> 2 is 12.
    EXPECT_EQ(one[0], (10 + 20 + 2 * 10) >> 2);
}

TEST(TextureImageTest, VolumeChainsBlendSlicesAndReachOnePixel)
{
    TextureImagePtr image = Make(2, 2, 8, PF_RGBA, TT_3D, 1);
    std::memset(image->GetData(), 255, image->GetTotalSize());
    // The image was made with one level, so this call has to extend it: 2 x 2 x 8, 1 x 1 x 4, 1 x
    // 1 x 2 and 1 x 1 x 1. The sides stop at 1 while the depth goes on halving.
    image->GenerateMipmaps(0);
    EXPECT_EQ(image->GetMipmaps(), 4);
    // The expected value is what halving each byte before adding gives, 127 + 127; an exact mean
    // of two 255s would be 255.
    EXPECT_EQ(image->GetSlice(0, 1)[0], 254);
    const uint8_t a[4] = {255, 255, 255, 255};
    uint8_t out[4] = {};
    TextureImage::BlendBuffer(PF_RGBA, 1, 1, a, a, out);
    EXPECT_EQ(out[0], 254);
}

// Fills all four channels with one value whatever the coordinates, and returns the result pointer
// as the fill callbacks must.
const float* Constant(float* result, const float*, float value)
{
    for (int k = 0; k < 4; ++k)
        result[k] = value;
    return result;
}

TEST(TextureImageTest, FillsStoreSaturatedBytes)
{
    TextureImagePtr volume = Make(2, 2, 2, PF_RGBA, TT_3D, 1);
    volume->Fill3D([](float* r, const float* c) { return Constant(r, c, 1.5f); });
    EXPECT_EQ(volume->GetData()[0], 255);
    TextureImagePtr flat = Make(2, 2, 1, PF_BGRA, TT_2D, 1);
    // The callback writes red, green, blue, alpha whatever the image's format; the fill puts them
    // in stored order. Here 0.5 becomes 127, as 127.5 is truncated, and the negative blue becomes
    // 0.
    flat->Fill2D([](float* r, const float* c) {
        r[0] = 1.0f;
        r[1] = 0.5f;
        r[2] = -0.5f;
        r[3] = 1.0f;
        // Without the cast the lambda would return float* rather than the const float* that
        // Constant returns.
        return static_cast<const float*>(r);
    });
    const uint8_t expected[4] = {0, 127, 255, 255}; // B, G, R, A
    EXPECT_EQ(std::memcmp(flat->GetData(), expected, 4), 0);
    TextureImagePtr cube = Make(2, 2, 1, PF_RGB, TT_CUBEMAP, 1);
    cube->FillCUBE([](float* r, const float* c) { return Constant(r, c, -0.5f); });
    EXPECT_EQ(cube->GetCubeFace(5, 0)[0], 255);
}

TEST(TextureImageTest, FillsRefuseWrongTypesAndCompressedImages)
{
    LogCapture log;
    TextureImagePtr flat = Make(4, 4, 1, PF_RGBA, TT_2D, 1);
    flat->Fill3D([](float* r, const float* c) { return Constant(r, c, 0.0f); });
    EXPECT_TRUE(log.Contains("Keystone::TextureImage::Fill3D(736)->ERROR: Invalid texture type"));
    TextureImagePtr packed = Make(4, 4, 1, PF_DXT1, TT_2D, 1);
    packed->Fill2D([](float* r, const float* c) { return Constant(r, c, 0.0f); });
    EXPECT_TRUE(log.Contains("Keystone::TextureImage::Fill2D(692)->ERROR: Doesn't works for compressed textures"));
    // Asking a 2D texture for a cube face yields null and a log message.
    EXPECT_EQ(flat->GetCubeFace(0, 0), nullptr);
    EXPECT_TRUE(log.Contains("Invalid type"));
}

TEST(TextureImageTest, SubImageCopiesSwapChannelsAndKeepAlpha)
{
    TextureImagePtr target = Make(2, 1, 1, PF_BGRA, TT_2D, 1);
    TextureImagePtr source = Make(1, 1, 1, PF_RGBA, TT_2D, 1);
    const uint8_t rgba[4] = {1, 2, 3, 4};
    std::memcpy(source->GetData(), rgba, 4);
    target->LoadSubImage(1, 0, *source);
    const uint8_t swapped[4] = {3, 2, 1, 4};
    // The source pixel lands at x = 1, byte 4 of the target, with red and blue exchanged and alpha
    // unchanged.
    EXPECT_EQ(std::memcmp(target->GetData() + 4, swapped, 4), 0);

    TextureImagePtr withAlpha = Make(1, 1, 1, PF_RGBA, TT_2D, 1);
    TextureImagePtr rgb = Make(1, 1, 1, PF_RGB, TT_2D, 1);
    // Different fills make the source of each byte visible: the colour must become 5, and the
    // alpha, which an RGB source cannot supply, must stay 9.
    std::memset(withAlpha->GetData(), 9, 4);
    std::memset(rgb->GetData(), 5, 3);
    withAlpha->LoadSubImage(0, 0, *rgb);
    EXPECT_EQ(withAlpha->GetData()[2], 5);
    EXPECT_EQ(withAlpha->GetData()[3], 9);

    // Pixels outside the target are skipped.
    TextureImagePtr big = Make(4, 4, 1, PF_RGBA, TT_2D, 1);
    // At offset -2, -2 only source pixels (2, 2) and (3, 2) fall on the 2 x 1 target. Neither call
    // here has an expectation after it; what they exercise is that writes stay within the buffer.
    target->LoadSubImage(-2, -2, *big);
    target->LoadSubImageEx(1, 0, 8, 8, *big);
}

TEST(TextureImageTest, SubImageCopyRefusesACompressedSource)
{
    LogCapture log;
    TextureImagePtr target = Make(4, 4, 1, PF_RGBA, TT_2D, 1);
    TextureImagePtr packed = Make(4, 4, 1, PF_DXT1, TT_2D, 1);
    // Cleared because a fresh target is 0xFF like the source, and a copy that wrongly went ahead
    // would not show.
    std::memset(target->GetData(), 0, 64);
    target->LoadSubImage(0, 0, *packed);
    EXPECT_EQ(target->GetData()[0], 0);
    EXPECT_TRUE(log.Contains("LoadSubImageEx(582)->ERROR: This method doesn't work on compressed images"));
}

TEST(TextureImageTest, GetSubImageClipsItsRectangle)
{
    TextureImagePtr image = Make(4, 4, 1, PF_RGBA, TT_2D, 1);
    // The first byte of each pixel holds its own number, y * 4 + x, so a result tells where it was
    // read from.
    for (uint32_t i = 0; i < 16; ++i)
        image->GetData()[i * 4] = static_cast<uint8_t>(i);
    TextureImage* out = nullptr;
    // Of the 8 x 8 rectangle at (2, 3) only two pixels of the last row lie inside: 3 * 4 + 2 = 14,
    // and 15.
    image->GetSubImage(2, 3, 8, 8, out);
    ASSERT_NE(out, nullptr);
    // The new image comes back through a raw pointer, which the test has to own.
    TextureImagePtr owned(out);
    EXPECT_EQ(out->GetWidth(), 2);
    EXPECT_EQ(out->GetHeight(), 1);
    EXPECT_EQ(out->GetData()[0], 14);
    EXPECT_EQ(out->GetData()[4], 15);
    TextureImage* none = nullptr;
    // x = 5 lies beyond the width of 4, so nothing is left after clipping and the pointer stays
    // null.
    image->GetSubImage(5, 0, 2, 2, none);
    EXPECT_EQ(none, nullptr);
    // From -3 a width of 4 reaches just to 0, so pixel 0 is the whole result.
    image->GetSubImage(-3, -3, 4, 4, none);
    ASSERT_NE(none, nullptr);
    TextureImagePtr ownedToo(none);
    EXPECT_EQ(none->GetWidth(), 1);
    EXPECT_EQ(none->GetData()[0], 0);
}

TEST(TextureImageTest, ResizeTakesNearestSamplesAndRebuildsTheChain)
{
    TextureImagePtr image = Make(4, 4, 1, PF_RGBA, TT_2D, 0);
    for (uint32_t i = 0; i < 16; ++i)
        image->GetData()[i * 4] = static_cast<uint8_t>(i);
    // Each target pixel takes the source pixel at twice its coordinates: (1, 0) reads (2, 0),
    // number 2, and (0, 1) reads (0, 2), number 8. Averaging would give other numbers. The chain
    // shrinks from 3 levels to 2.
    image->Resize(2, 2, 1);
    EXPECT_EQ(image->GetWidth(), 2);
    EXPECT_EQ(image->GetMipmaps(), 2);
    EXPECT_EQ(image->GetData()[0], 0);
    EXPECT_EQ(image->GetData()[4], 2);
    EXPECT_EQ(image->GetData()[8], 8);
    LogCapture log;
    TextureImagePtr packed = Make(8, 8, 1, PF_DXT1, TT_2D, 1);
    packed->Resize(4, 4, 1);
    EXPECT_EQ(packed->GetWidth(), 8);
    EXPECT_TRUE(log.Contains("Resize(267)->ERROR: Invalid Format"));
}

TEST(TextureImageTest, LoadImageChoosesFormatAndChain)
{
    ImagePtr picture(Image::New());
    picture->width = 8;
    picture->height = 8;
    picture->channels = 3;
    ASSERT_TRUE(picture->SetData(nullptr));
    TextureImagePtr image(TextureImage::New());
    // With 0 levels requested, the 8-pixel side gives 8, 4, 2, 1; the later load asks for 1 and
    // gets the base level alone.
    image->LoadImage(*picture, PF_DXT1, 0);
    EXPECT_EQ(image->GetFormat(), PF_DXT1);
    EXPECT_EQ(image->GetMipmaps(), 4);
    image->LoadImage(*picture, PF_BGRA, 1);
    EXPECT_EQ(image->GetFormat(), PF_BGRA);
    EXPECT_EQ(image->GetMipmaps(), 1);
    picture->channels = 1;
    // The buffer is made again for one channel, so the load is refused for the channel count and
    // not for a mismatched buffer. The texture keeps what the previous load gave it.
    picture->SetData(nullptr);
    image->LoadImage(*picture, PF_RGBA, 1);
    EXPECT_EQ(image->GetFormat(), PF_BGRA); // ignored: fewer than 3 channels
}

TEST(TextureImageTest, VolumesAndCubesFromTiles)
{
    ImagePtr picture(Image::New());
    picture->width = 24;
    picture->height = 4;
    picture->channels = 4;
    ASSERT_TRUE(picture->SetData(nullptr));
    // Each 4 x 4 tile of the 24 x 4 strip carries its index, 0 to 5, in the first channel. Cube
    // face n and volume slice n must therefore both start with n.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 24; ++x)
            picture->GetPixels()[(y * 24 + x) * 4] = static_cast<uint8_t>(x / 4);
    TextureImagePtr cube(TextureImage::New());
    cube->LoadCube(*picture, PF_NONE, 1);
    ASSERT_EQ(cube->GetType(), TT_CUBEMAP);
    EXPECT_EQ(cube->GetCubeFace(3, 0)[0], 3);
    TextureImagePtr volume(TextureImage::New());
    volume->LoadVolume(*picture, 6, 1, PF_NONE, 1);
    ASSERT_EQ(volume->GetType(), TT_3D);
    EXPECT_EQ(volume->GetDepth(), 6);
    EXPECT_EQ(volume->GetSlice(5, 0)[0], 5);
}

TEST(TextureImageTest, AlphaFromAnotherImage)
{
    TextureImagePtr colour = Make(2, 2, 1, PF_RGB, TT_2D, 1);
    TextureImagePtr alpha = Make(2, 2, 1, PF_RGB, TT_2D, 1);
    // Only the third channel is given distinct values; the other two stay 255. Reading 30 for
    // pixel 3 shows that this channel supplies the alpha, and that an RGB target is widened to
    // RGBA to store it.
    for (uint32_t i = 0; i < 4; ++i)
        alpha->GetData()[i * 3 + 2] = static_cast<uint8_t>(i * 10);
    colour->LoadAsAlpha(*alpha);
    EXPECT_EQ(colour->GetFormat(), PF_RGBA);
    EXPECT_EQ(colour->GetData()[3 * 4 + 3], 30);
    LogCapture log;
    // A 4 x 2 source does not match the 2 x 2 target and is refused, as nothing is rescaled here.
    TextureImagePtr other = Make(4, 2, 1, PF_RGB, TT_2D, 1);
    colour->LoadAsAlpha(*other);
    EXPECT_TRUE(log.Contains("LoadAsAlpha(235)->ERROR: Invalid dimensions"));
}

} // namespace
} // namespace Keystone::Test
