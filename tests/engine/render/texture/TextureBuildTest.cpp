/*
 * Exercises the two ways a texture becomes a CPU image: building it from picture files, with
 * quality, device limits and compression applied, and reading it from a binary .ctx cache. Tests
 * write small generated files, call Build or ReadCachedImage, and compare size, format, level
 * count and sometimes pixels. Quality is global state for Build but an argument for
 * ReadCachedImage. Refused input is expected to give a null image, usually with a log line.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>

#include "engine/render/texture/TextureBuild.h"
#include "tests/engine/render/image/ImageTestSupport.h"

namespace Keystone::Test
{
namespace
{

class TextureBuildTest : public ::testing::Test
{
protected:
    // The builder takes quality from a global, so it is set just before the call and returned to 2
    // right after, which keeps later tests from inheriting it. The type reported by
    // BuildTextureImage is kept in m_Type, since a cache file can supply it.
    TextureImagePtr Build(const TextureRequest& request, int32_t quality)
    {
        uint8_t type = 0;
        SetTextureQuality(quality);
        TextureImagePtr image(BuildTextureImage(request, m_Limits, type));
        SetTextureQuality(2);
        m_Type = type;
        return image;
    }
    void WritePng(const std::string& name, uint32_t w, uint32_t h, int colourType = PNG_COLOR_TYPE_RGB)
    {
        const uint32_t channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : (colourType == PNG_COLOR_TYPE_GRAY ? 1 : 4);
        m_Tree.Write(name, MakePng(w, h, colourType, 8, Bytes(size_t(w) * h * channels, 77)));
    }

    ImageTree m_Tree;
    TextureDeviceLimits m_Limits{.deviceFormat = PF_BGRA};
    uint8_t m_Type = 0;
};

TEST_F(TextureBuildTest, SizesFormatsAndChainsAtEachQuality)
{
    WritePng("big.png", 512, 512);
    // Quality 1 halves the side and 0 quarters it, unless ignoreQuality is set. Chains run down to
    // one texel, so 128 has 8 levels and 512 has 10. For this opaque picture, allowCompression 0
    // gives BGRA, 1 gives DXT1 and 2 gives DXT5N.
    struct Case
    {
        int32_t quality;
        bool ignoreQuality;
        uint8_t allowCompression;
        uint16_t side;
        uint8_t format;
        uint8_t levels;
    } cases[] = {
        {0, false, 1, 128, PF_DXT1, 8}, {1, false, 1, 256, PF_DXT1, 9}, {2, false, 1, 512, PF_DXT1, 10},
        {0, true, 1, 512, PF_DXT1, 10}, {2, false, 0, 512, PF_BGRA, 10}, {2, false, 2, 512, PF_DXT5N, 10},
    };
    for (const Case& c : cases)
    {
        TextureRequest request{.name = "big", .fileName = "big.png", .allowCompression = c.allowCompression,
                               .ignoreQuality = c.ignoreQuality};
        TextureImagePtr image = Build(request, c.quality);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), c.side) << c.quality;
        EXPECT_EQ(image->GetFormat(), c.format) << c.quality;
        EXPECT_EQ(image->GetMipmaps(), c.levels) << c.quality;
    }
}

TEST_F(TextureBuildTest, SmallAndOddSizes)
{
    // DXT stores 4 x 4 blocks: 12 divides into them and 10 does not, hence the different formats
    // below. Neither side is a power of two, and both images have a single level and escape the
    // chain seen at 512.
    WritePng("ten.png", 10, 10);
    WritePng("twelve.png", 12, 12);
    WritePng("two.png", 2, 2);
    TextureImagePtr ten = Build({.fileName = "ten.png"}, 0);
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->GetWidth(), 10);
    EXPECT_EQ(ten->GetFormat(), PF_BGRA);
    EXPECT_EQ(ten->GetMipmaps(), 1);
    TextureImagePtr twelve = Build({.fileName = "twelve.png"}, 0);
    ASSERT_NE(twelve, nullptr);
    EXPECT_EQ(twelve->GetFormat(), PF_DXT1);
    EXPECT_EQ(twelve->GetMipmaps(), 1);
    TextureImagePtr two = Build({.fileName = "two.png", .inGameTextureSize = 1}, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetWidth(), 4);
    EXPECT_EQ(two->GetHeight(), 4);
    // The limit acts on each side by itself: 256 drops to 64 while 32 stays, so the proportions
    // change.
    m_Limits.maxTextureSize = 64;
    WritePng("wide.png", 256, 32);
    TextureImagePtr wide = Build({.fileName = "wide.png", .allowCompression = 0}, 2);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->GetWidth(), 64);
    EXPECT_EQ(wide->GetHeight(), 32);
}

TEST_F(TextureBuildTest, ColourAndAlphaFilesCombine)
{
    WritePng("c.png", 8, 8);
    WritePng("a.png", 8, 8, PNG_COLOR_TYPE_GRAY);
    WritePng("small.png", 4, 4);
    // The grey file supplies the alpha byte, hence 77 at offset 3 of the first pixel. With
    // compression allowed, the same pair gives DXT5, which stores alpha.
    TextureImagePtr combined = Build({.fileName = "c.png", .fileNameAlpha = "a.png", .allowCompression = 0}, 2);
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->GetFormat(), PF_BGRA);
    EXPECT_EQ(combined->GetData()[3], 77);
    TextureImagePtr packed = Build({.fileName = "c.png", .fileNameAlpha = "a.png"}, 2);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(packed->GetFormat(), PF_DXT5);

    LogCapture log;
    EXPECT_EQ(Build({.name = "t", .fileName = "c.png", .fileNameAlpha = "small.png"}, 2), nullptr);
    EXPECT_TRUE(log.Contains("Keystone::Texture::onLoad(146)->ERROR: Different image dimenstions (8,8) <-> (4,4) "
                             "'c.png' <-> 'small.png'"));
    EXPECT_EQ(Build({.fileName = "missing.png"}, 2), nullptr);
    EXPECT_TRUE(log.Contains("Keystone::Texture::onLoad(117)->ERROR: Image not found 'missing.png'"));
    EXPECT_EQ(Build({.name = "t", .fileNameAlpha = "a.png", .textureType = TT_CUBEMAP}, 2), nullptr);
    EXPECT_TRUE(log.Contains("onLoad(160)->ERROR: Alpha only cubemaps and volumemaps are not supported 't'"));
    EXPECT_EQ(Build({}, 2), nullptr);
}

TEST_F(TextureBuildTest, DdsChainsAreReducedByTheLoaderAndThenResampledWhenUncompressed)
{
    m_Tree.Write("rgb.dds", MakeDds({.width = 256, .height = 256, .levels = 9, .fourCC = "DX10", .dxgi = 28}));
    m_Tree.Write("dxt.dds", MakeDds({.width = 256, .height = 256, .levels = 9, .fourCC = "DXT5"}));
    // Quality acts twice on this path: the loader brings 256 down to 64, then the uncompressed
    // image is resampled to a quarter again, giving 16. The DXT5 chain below stops after the first
    // step, at 64 with 7 levels.
    TextureImagePtr rgb = Build({.fileName = "rgb.dds", .allowCompression = 0}, 0);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->GetWidth(), 16);
    EXPECT_EQ(rgb->GetFormat(), PF_BGRA);
    LogCapture log;
    TextureImagePtr dxt = Build({.fileName = "dxt.dds"}, 0);
    ASSERT_NE(dxt, nullptr);
    EXPECT_EQ(dxt->GetWidth(), 64);
    EXPECT_EQ(dxt->GetMipmaps(), 7);
    EXPECT_FALSE(log.Contains("ERROR")); // no refused resize or reformat of the stored chain
}

// Builds a cache file in memory: a 25 byte header with width, height and depth as little-endian 16
// bit values from offset 16, then type, format and level count, followed by the data. Data byte i
// holds i modulo 256. A negative extra cuts the end off, and a format from PF_NONE upwards gets a
// fixed 16 bytes.
Bytes MakeCache(uint16_t w, uint16_t h, uint16_t d, uint8_t type, uint8_t format, uint8_t levels, int32_t extra = 0)
{
    Bytes out(25, 0);
    out[16] = uint8_t(w);
    out[17] = uint8_t(w >> 8);
    out[18] = uint8_t(h);
    out[19] = uint8_t(h >> 8);
    out[20] = uint8_t(d);
    out[21] = uint8_t(d >> 8);
    out[22] = type;
    out[23] = format;
    out[24] = levels;
    const uint32_t size = format < PF_NONE ? TextureImage::GetDataSize(w, h, d, format, type, levels) : 16;
    for (int64_t i = 0; i < int64_t(size) + extra; ++i)
        out.push_back(uint8_t(i));
    return out;
}

TEST_F(TextureBuildTest, CacheSkipTable)
{
    // A reduced cache starts at a later stored level: 64 x 64 DXT1 is 16 x 16 blocks of 8 bytes,
    // 2048, and 32 x 32 is 512, so the 16 x 16 level begins 2560 bytes in. At quality 0, the 8 x 8
    // image and the chain of two levels stay as they are.
    struct Case
    {
        uint16_t w, h;
        uint8_t levels;
        int32_t quality;
        bool ignoreQuality;
        uint16_t outW, outH;
        uint8_t outLevels;
        uint32_t skipped;
    } cases[] = {
        {64, 64, 7, 0, false, 16, 16, 5, 2048 + 512}, {16, 64, 5, 1, false, 8, 32, 4, 8 * 4 * 16},
        {64, 64, 7, 0, true, 64, 64, 7, 0},           {8, 8, 4, 0, false, 8, 8, 4, 0},
        {64, 64, 2, 0, false, 64, 64, 2, 0},
    };
    for (const Case& c : cases)
    {
        const Bytes file = MakeCache(c.w, c.h, 1, TT_2D, PF_DXT1, c.levels);
        TextureImagePtr image(ReadCachedImage(file.data(), uint32_t(file.size()), "x", c.ignoreQuality, c.quality, PF_BGRA));
        ASSERT_NE(image, nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(image->GetWidth(), c.outW);
        EXPECT_EQ(image->GetHeight(), c.outH);
        EXPECT_EQ(image->GetMipmaps(), c.outLevels);
        EXPECT_EQ(image->GetData()[0], uint8_t(c.skipped));
    }
}

TEST_F(TextureBuildTest, CacheOfRgbPixelsIsConvertedToTheDeviceFormat)
{
    const Bytes file = MakeCache(4, 4, 1, TT_2D, PF_RGB, 1);
    TextureImagePtr image(ReadCachedImage(file.data(), uint32_t(file.size()), "x", true, 2, PF_BGRA));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetFormat(), PF_BGRA);
    // The data starts 0, 1, 2 as R, G, B; reordered to B, G, R with full alpha it reads 2, 1, 0,
    // 255.
    const uint8_t first[4] = {2, 1, 0, 255};
    EXPECT_EQ(std::memcmp(image->GetData(), first, 4), 0);
}

TEST_F(TextureBuildTest, BrokenCachesGiveNullAndALogLine)
{
    const Bytes good = MakeCache(8, 8, 1, TT_2D, PF_DXT1, 4);
    Bytes shortHeader(good.begin(), good.begin() + 24);
    Bytes cut(good.begin(), good.end() - 1);
    // A volume whose size overflows 32 bits must not pass the length check by wrapping.
    Bytes huge = MakeCache(8, 8, 1, TT_3D, PF_RGB, 2);
    huge.resize(26);
    // These bytes spell 4096 x 8192 x 1024. At 3 bytes a texel both levels are multiples of 2 to
    // the power 32, so a 32 bit size would come to 0 and the single data byte would seem enough.
    huge[16] = 0x00, huge[17] = 0x10, huge[18] = 0x00, huge[19] = 0x20, huge[20] = 0x00, huge[21] = 0x04;
    const Bytes cases[] = {
        huge,
        shortHeader, cut, MakeCache(8, 8, 1, 3, PF_DXT1, 1), MakeCache(8, 8, 1, TT_2D, 9, 1),
        MakeCache(8, 8, 1, TT_2D, PF_DXT1, 0), MakeCache(0, 8, 1, TT_2D, PF_RGBA, 1),
        MakeCache(8, 8, 0, TT_3D, PF_RGBA, 1), MakeCache(4, 4, 6, TT_CUBEMAP, PF_RGBA, 1, -1),
    };
    for (const Bytes& bytes : cases)
    {
        LogCapture log;
        // The heap copy has exactly the file's length, so a memory checker can notice a read even
        // one byte past it.
        auto* copy = new uint8_t[bytes.size()];
        std::memcpy(copy, bytes.data(), bytes.size());
        TextureImagePtr image(ReadCachedImage(copy, uint32_t(bytes.size()), "broken", true, 2, PF_BGRA));
        delete[] copy;
        EXPECT_EQ(image, nullptr);
        EXPECT_TRUE(log.Contains("Error loading broken.ctx"));
    }
    // An over-long level count reads only the chain the image can hold.
    Bytes longChain = MakeCache(8, 8, 1, TT_2D, PF_DXT1, 4);
    longChain[24] = 250;
    TextureImagePtr clamped(ReadCachedImage(longChain.data(), uint32_t(longChain.size()), "x", true, 2, PF_BGRA));
    ASSERT_NE(clamped, nullptr);
    EXPECT_EQ(clamped->GetMipmaps(), 4);
}

TEST_F(TextureBuildTest, CacheOfAThirtyTwoThousandPixelSquareIsCountedInSixtyFourBits)
{
    // 32768 x 32768 BGRA is 4 GiB, 0 in 32 bits: a device that takes such sides must still see
    // a 16-byte chain as far too short.
    const MaxTextureSide side(32768);
    Bytes file = MakeCache(4, 4, 1, TT_2D, PF_BGRA, 1);
    file[16] = 0, file[17] = 0x80, file[18] = 0, file[19] = 0x80;
    file.resize(25 + 16);
    LogCapture log;
    TextureImagePtr image(ReadCachedImage(file.data(), uint32_t(file.size()), "square", true, 2, PF_BGRA));
    EXPECT_EQ(image, nullptr);
    EXPECT_TRUE(log.Contains("Error loading square.ctx"));
}

TEST_F(TextureBuildTest, CacheFileBesideTheTextureWins)
{
    WritePng("t.png", 8, 8);
    // The cache is named after the texture's file with .ctx added. Its cubemap type and DXT5
    // format differ from what the opaque t.png would give, so they show which file was used.
    m_Tree.Write("t.png.ctx", MakeCache(4, 4, 6, TT_CUBEMAP, PF_DXT5, 1));
    TextureImagePtr image = Build({.fileName = "t.png"}, 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(m_Type, TT_CUBEMAP);
    EXPECT_EQ(image->GetFormat(), PF_DXT5);
}

} // namespace
} // namespace Keystone::Test
