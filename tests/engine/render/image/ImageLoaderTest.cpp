#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ImageTestSupport.h"
#include "engine/kernel/Application.h"
#include "engine/render/image/ImageLoaders.h"
#include "engine/render/image/ImageManager.h"
#include "tests/support/Allocations.h"

namespace Keystone::Test
{
namespace
{

class ImageLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override { SetTextureQuality(2); }
    void TearDown() override { SetTextureQuality(2); }

    template <class T>
    T& Child()
    {
        return *static_cast<T*>(m_Tree.Manager()->FindChild(T::ClassKey));
    }

    ImageTree m_Tree;
    ImageLoaderDDS& m_Dds = Child<ImageLoaderDDS>();
    ImageLoaderPNG& m_Png = Child<ImageLoaderPNG>();
    ImageLoaderTGA& m_Tga = Child<ImageLoaderTGA>();
    ImageLoaderJPEG& m_Jpeg = Child<ImageLoaderJPEG>();
};

TextureImagePtr LoadDds(ImageLoaderDDS& loader, const Bytes& bytes, bool ignoreQuality = false)
{
    return TextureImagePtr(loader.LoadTexture(bytes.data(), static_cast<uint32_t>(bytes.size()), ignoreQuality));
}

ImagePtr LoadWith(ImageLoader& loader, const Bytes& bytes)
{
    return ImagePtr(loader.Load(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

TEST_F(ImageLoaderTest, NameRules)
{
    struct Case
    {
        const char* name;
        bool dds, png, tga, jpg;
    } cases[] = {
        {"Rocks.DDS", true, false, false, false}, {"rocks.Dds", false, false, false, false},
        {"a.png.png", false, false, false, false}, {"a.PNG", false, true, false, false},
        {"dir.tga/x.jpg", false, false, false, true}, {"x.TGA", false, false, true, false},
        {"x.png.bak", false, false, false, false}, {"", false, false, false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(m_Dds.CanLoad(c.name), c.dds) << c.name;
        EXPECT_EQ(m_Png.CanLoad(c.name), c.png) << c.name;
        EXPECT_EQ(m_Tga.CanLoad(c.name), c.tga) << c.name;
        EXPECT_EQ(m_Jpeg.CanLoad(c.name), c.jpg) << c.name;
    }
    EXPECT_STREQ(m_Dds.GetFileFilter(), "DDS files(*.dds)|*.dds");
}

TEST_F(ImageLoaderTest, DdsQualitySkipsStoredLevels)
{
    SetTextureQuality(0);
    const Bytes file = MakeDds({.width = 256, .height = 256, .levels = 9, .fourCC = "DXT5"});
    TextureImagePtr image = LoadDds(m_Dds, file);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 64);
    EXPECT_EQ(image->GetMipmaps(), 7);
    const uint32_t skipped = TextureImage::GetDataSize(256, 256, 1, PF_DXT5, TT_2D, 2);
    EXPECT_EQ(image->GetData()[0], static_cast<uint8_t>(skipped & 0xFF));
    EXPECT_EQ(std::memcmp(image->GetData(), file.data() + 128 + skipped, image->GetTotalSize()), 0);

    TextureImagePtr all = LoadDds(m_Dds, file, true);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->GetWidth(), 256);
    EXPECT_EQ(all->GetMipmaps(), 9);

    // A side under 32 allows one skip; an 8 x 8 chain keeps all its levels.
    TextureImagePtr thin = LoadDds(m_Dds, MakeDds({.width = 16, .height = 64, .levels = 5, .fourCC = "DXT1"}));
    ASSERT_NE(thin, nullptr);
    EXPECT_EQ(thin->GetWidth(), 8);
    EXPECT_EQ(thin->GetHeight(), 32);
    EXPECT_EQ(thin->GetMipmaps(), 4);
    TextureImagePtr small = LoadDds(m_Dds, MakeDds({.width = 8, .height = 8, .levels = 4, .fourCC = "DXT1"}));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->GetWidth(), 8);
    EXPECT_EQ(small->GetMipmaps(), 4);
}

TEST_F(ImageLoaderTest, DdsFormatsAndTypes)
{
    TextureImagePtr both = LoadDds(
        m_Dds, MakeDds({.width = 4, .height = 4, .depth = 4, .levels = 1, .fourCC = "DXT1", .caps2 = 0x200 | 0x200000}));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->GetType(), TT_3D);
    EXPECT_EQ(both->GetDepth(), 4);
    TextureImagePtr cube = LoadDds(m_Dds, MakeDds({.width = 4, .height = 4, .fourCC = "DXT5", .caps2 = 0x200}));
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetType(), TT_CUBEMAP);
    TextureImagePtr bgra = LoadDds(m_Dds, MakeDds({.width = 2, .height = 2, .fourCC = "DX10", .dxgi = 87}));
    ASSERT_NE(bgra, nullptr);
    EXPECT_EQ(bgra->GetFormat(), PF_BGRA);
    // 24-bit files store B, G, R; the image holds R, G, B.
    TextureImagePtr rgb = LoadDds(m_Dds, MakeDds({.width = 2, .height = 1, .fourCC = nullptr}));
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->GetFormat(), PF_RGB);
    const uint8_t expected[6] = {2, 1, 0, 5, 4, 3};
    EXPECT_EQ(std::memcmp(rgb->GetData(), expected, 6), 0);
    EXPECT_EQ(m_Dds.Load(nullptr, 0), nullptr);
}

TEST_F(ImageLoaderTest, DdsCopiesExactlyTheLevelsOfTheImageItMakes)
{
    // Non-power-of-two with a chain: one level is made and one level copied.
    Bytes npot = MakeDds({.width = 12, .height = 20, .levels = 3, .fourCC = "DXT1"});
    TextureImagePtr image = LoadDds(m_Dds, npot, true);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetMipmaps(), 1);
    EXPECT_EQ(image->GetTotalSize(), 3u * 5u * 8u);
    // A mip count beyond the chain: the image holds the whole chain, no more.
    Bytes longChain = MakeDds({.width = 8, .height = 8, .levels = 4, .fourCC = "DXT1"});
    longChain[28] = 200;
    TextureImagePtr clamped = LoadDds(m_Dds, longChain, true);
    ASSERT_NE(clamped, nullptr);
    EXPECT_EQ(clamped->GetMipmaps(), 4);
}

// Readers given broken files: each returns null with a log line, and ASan sees no over-read.
struct BrokenFile
{
    const char* what;
    ImageLoader* loader;
    Bytes bytes;
    const char* logged;
};

Bytes Cut(Bytes bytes, size_t size)
{
    bytes.resize(std::min(size, bytes.size()));
    return bytes;
}

Bytes With(Bytes bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

Bytes Tga24(uint16_t w, uint16_t h)
{
    return MakeTga(2, w, h, 24, 0x20, Bytes(size_t(w) * h * 3, 7));
}

Bytes RlePacketPastTheEnd()
{
    // Type 10, 2 x 1: one raw packet claiming 128 pixels with only one stored.
    Bytes file = MakeTga(10, 2, 1, 24, 0x20, {0x7F, 1, 2, 3});
    return file;
}

Bytes ColourMapped(uint8_t entryBits, uint8_t index)
{
    Bytes file = MakeTga(1, 1, 1, 8, 0x20, {});
    file[1] = 1;
    file[5] = 2; // two map entries
    file[7] = entryBits;
    const size_t stride = (entryBits + 7) / 8;
    file.insert(file.end(), 2 * stride, 9);
    file.push_back(index);
    return file;
}

Bytes SmallPng()
{
    return MakePng(4, 4, PNG_COLOR_TYPE_RGB, 8, Bytes(4 * 4 * 3, 100));
}

// The file with its frame header claiming 8192 x 8192 pixels.
Bytes ClaimingHugeSize(Bytes file, bool png)
{
    if (png)
    {
        // IHDR width and height, with the chunk's CRC made to match.
        const uint8_t side[4] = {0, 0, 0x20, 0};
        std::memcpy(&file[16], side, 4);
        std::memcpy(&file[20], side, 4);
        const uint32_t crc = static_cast<uint32_t>(::crc32(0, &file[12], 17));
        for (int k = 0; k < 4; ++k)
            file[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        return file;
    }
    for (size_t i = 0; i + 8 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0)
        {
            file[i + 5] = 0x20, file[i + 6] = 0, file[i + 7] = 0x20, file[i + 8] = 0;
            break;
        }
    return file;
}

Bytes SmallJpeg()
{
    return MakeJpeg(16, 16, 3, Bytes(16 * 16 * 3, 90));
}

TEST_F(ImageLoaderTest, BrokenFilesGiveNullAndALogLine)
{
    const Bytes dxt = MakeDds({.width = 8, .height = 8, .levels = 4, .fourCC = "DXT1"});
    Bytes wide = dxt;
    wide[18] = 1; // width 0x10000 + 8: too wide for 16 bits
    Bytes huge = dxt;
    huge[17] = 0x40; // width 16392 above the device limit
    const Bytes png = SmallPng();
    const Bytes jpeg = SmallJpeg();
    const BrokenFile cases[] = {
        {"dds magic", &m_Dds, With(dxt, 0, 'X'), "LoadTexture(121)->ERROR: Invalid dds file"},
        {"dds 4 bytes", &m_Dds, Cut(dxt, 4), "LoadTexture(121)->ERROR: Invalid dds file"},
        {"dds header cut", &m_Dds, Cut(dxt, 100), "LoadTexture(128)->ERROR: Invalid dds file"},
        {"dds header size", &m_Dds, With(dxt, 4, 100), "LoadTexture(128)->ERROR: Invalid dds file"},
        {"dds fourcc", &m_Dds, With(dxt, 87, '9'), "LoadTexture(198)->ERROR: Invalid dds format"},
        {"dds dx10 cut", &m_Dds, Cut(MakeDds({.fourCC = "DX10", .dxgi = 71}), 140), "Invalid dds format"},
        {"dds dxgi", &m_Dds, MakeDds({.fourCC = "DX10", .dxgi = 2}), "Invalid dds format"},
        {"dds data cut", &m_Dds, Cut(dxt, dxt.size() - 1), "LoadTexture(257)->ERROR: Invalid dds file"},
        {"dds 32-bit width", &m_Dds, wide, "Invalid dds size"},
        {"dds above device", &m_Dds, huge, "Invalid dds size"},
        {"dds zero height", &m_Dds, With(dxt, 12, 0), "Invalid dds size"},
        {"tga header cut", &m_Tga, Cut(Tga24(2, 2), 10), "Invalid tga file"},
        {"tga pixels cut", &m_Tga, Cut(Tga24(2, 2), 25), "pixel data cut short"},
        {"tga id past end", &m_Tga, With(Tga24(1, 1), 0, 200), "cut short"},
        {"tga rle packet past input", &m_Tga, RlePacketPastTheEnd(), "pixel data cut short"},
        {"tga rle header missing", &m_Tga, MakeTga(10, 2, 2, 24, 0x20, {}), "pixel data cut short"},
        {"tga map index", &m_Tga, ColourMapped(24, 5), "colour-map index out of range"},
        {"tga map entry size", &m_Tga, ColourMapped(16, 0), "unsupported colour-map entry size"},
        {"tga map cut", &m_Tga, Cut(ColourMapped(32, 0), 20), "colour map cut short"},
        {"tga depth 8 true colour", &m_Tga, MakeTga(2, 1, 1, 8, 0, {1}), "unsupported pixel depth"},
        {"tga depth 32 grey", &m_Tga, MakeTga(3, 1, 1, 32, 0, {1, 2, 3, 4}), "unsupported pixel depth"},
        {"tga type 0", &m_Tga, MakeTga(0, 1, 1, 24, 0, {1, 2, 3}), "unknown TGA image type 0"},
        {"tga empty", &m_Tga, MakeTga(2, 0, 5, 24, 0, {}), "empty image"},
        {"tga huge for its bytes", &m_Tga, MakeTga(10, 16384, 16384, 32, 0, {0xFF, 1, 2, 3, 4}), "cut short"},
        {"tga side above 16384", &m_Tga, MakeTga(10, 0xFFFF, 0xFFFF, 32, 0, {0xFF, 1, 2, 3, 4}),
         "image side above 16384"},
        {"png cut in header", &m_Png, Cut(png, 20), "Invalid png file"},
        {"png cut in data", &m_Png, Cut(png, png.size() - 20), "Invalid png file"},
        {"png bad crc", &m_Png, With(png, 29, png[29] ^ 0xFF), "Invalid png file"},
        {"png 16-bit", &m_Png, MakePng(2, 2, PNG_COLOR_TYPE_RGB, 16, Bytes(2 * 2 * 6, 1)),
         "Load(113)->ERROR: 16-bit PNG not supported"},
        {"png grey alpha", &m_Png, MakePng(2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, Bytes(8, 1)),
         "Load(192)->ERROR: 16-bit PNG not supported"},
        {"jpeg cut in header", &m_Jpeg, Cut(jpeg, 100), "Invalid jpeg file"},
        {"jpeg huge for its bytes", &m_Jpeg, ClaimingHugeSize(jpeg, false), "Invalid jpeg size"},
        {"png huge for its bytes", &m_Png, ClaimingHugeSize(png, true), "Invalid png size"},
        {"jpeg garbage", &m_Jpeg, Bytes{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3}, "Invalid jpeg file"},
        {"jpeg not a jpeg", &m_Jpeg, Bytes(64, 0x41), "Invalid jpeg file"},
    };
    for (const BrokenFile& c : cases)
    {
        LogCapture log;
        // Exactly sized heap copies, so ASan sees any read past the end.
        auto* copy = new uint8_t[c.bytes.size()];
        std::memcpy(copy, c.bytes.data(), c.bytes.size());
        const uint32_t size = static_cast<uint32_t>(c.bytes.size());
        PluginNode* result = c.loader == &m_Dds ? static_cast<PluginNode*>(m_Dds.LoadTexture(copy, size, true))
                                                : static_cast<PluginNode*>(c.loader->Load(copy, size));
        delete[] copy;
        EXPECT_EQ(result, nullptr) << c.what;
        if (result != nullptr)
            result->Delete();
        EXPECT_TRUE(log.Contains(c.logged)) << c.what;
    }
}

TEST_F(ImageLoaderTest, TgaOrientationAndSixteenBitPixels)
{
    // Bottom-up (no bit 5): the last stored row comes first.
    ImagePtr image = LoadWith(m_Tga, MakeTga(2, 1, 2, 24, 0, {1, 2, 3, 4, 5, 6}));
    ASSERT_NE(image, nullptr);
    const uint8_t flipped[6] = {6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(image->GetPixels(), flipped, 6), 0);
    ImagePtr sixteen = LoadWith(m_Tga, MakeTga(2, 1, 1, 16, 0x20, {0xFF, 0x7F}));
    ASSERT_NE(sixteen, nullptr);
    EXPECT_EQ(sixteen->channels, 3);
    const uint8_t grey[3] = {248, 248, 248};
    EXPECT_EQ(std::memcmp(sixteen->GetPixels(), grey, 3), 0);
    // Run-length: a repeat packet of 3 then a raw packet of 1.
    ImagePtr rle = LoadWith(m_Tga, MakeTga(11, 4, 1, 8, 0x20, {0x82, 7, 0x00, 9}));
    ASSERT_NE(rle, nullptr);
    const uint8_t runs[4] = {7, 7, 7, 9};
    EXPECT_EQ(std::memcmp(rle->GetPixels(), runs, 4), 0);
    // A packet longer than the image is cut at its end.
    ImagePtr longRun = LoadWith(m_Tga, MakeTga(11, 2, 1, 8, 0x20, {0xFF, 4}));
    ASSERT_NE(longRun, nullptr);
    ImagePtr mapped = LoadWith(m_Tga, ColourMapped(24, 1));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->GetPixels()[0], 9);
}

TEST_F(ImageLoaderTest, PngBitDepthsExpand)
{
    // 1-bit grey: 0 and 1 become 0 and 255.
    ImagePtr bits = LoadWith(m_Png, MakePng(8, 1, PNG_COLOR_TYPE_GRAY, 1, {0b10100000}));
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->channels, 3);
    EXPECT_EQ(bits->GetPixels()[0], 255);
    EXPECT_EQ(bits->GetPixels()[3], 0);
    EXPECT_EQ(bits->GetPixels()[6], 255);
    // 4-bit grey: k -> 17 k.
    ImagePtr nibbles = LoadWith(m_Png, MakePng(2, 1, PNG_COLOR_TYPE_GRAY, 4, {0x3F}));
    ASSERT_NE(nibbles, nullptr);
    EXPECT_EQ(nibbles->GetPixels()[0], 51);
    EXPECT_EQ(nibbles->GetPixels()[3], 255);
    // 2-bit palette: indices through the table.
    ImagePtr palette = LoadWith(m_Png, MakePng(3, 1, PNG_COLOR_TYPE_PALETTE, 2, {0b00011000},
                                               {10, 20, 30, 40, 50, 60, 70, 80, 90}));
    ASSERT_NE(palette, nullptr);
    const uint8_t expected[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    EXPECT_EQ(std::memcmp(palette->GetPixels(), expected, 9), 0);
    ImagePtr rgba = LoadWith(m_Png, MakePng(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4}));
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(rgba->channels, 4);
    EXPECT_EQ(rgba->GetPixels()[3], 4);
    EXPECT_EQ(LoadWith(m_Png, Bytes{1, 2, 3}), nullptr);
}

TEST_F(ImageLoaderTest, JpegGreyAndColourComeOutAsRgb)
{
    ImagePtr grey = LoadWith(m_Jpeg, MakeJpeg(8, 8, 1, Bytes(64, 200)));
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->channels, 3);
    EXPECT_NEAR(grey->GetPixels()[0], 200, 2);
    EXPECT_NEAR(grey->GetPixels()[2], 200, 2);
    Bytes colour;
    for (int i = 0; i < 64; ++i)
        colour.insert(colour.end(), {200, 40, 40});
    ImagePtr rgb = LoadWith(m_Jpeg, MakeJpeg(8, 8, 3, colour));
    ASSERT_NE(rgb, nullptr);
    EXPECT_NEAR(rgb->GetPixels()[0], 200, 6);
    EXPECT_NEAR(rgb->GetPixels()[1], 40, 6);
}

TEST_F(ImageLoaderTest, SaveAndLoadRoundTrips)
{
    ImageTree& tree = m_Tree;
    ImagePtr image(Image::New());
    image->width = 3;
    image->height = 2;
    image->channels = 4;
    ASSERT_TRUE(image->SetData(nullptr));
    for (uint32_t i = 0; i < image->GetDataSize(); ++i)
        image->GetPixels()[i] = static_cast<uint8_t>(i * 9);
    m_Tga.Save("round.tga", *image);
    ImagePtr back(tree.Manager()->Load("round.tga"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->channels, 4);
    EXPECT_EQ(std::memcmp(back->GetPixels(), image->GetPixels(), image->GetDataSize()), 0);

    image->channels = 3;
    image->SetData(nullptr);
    std::memset(image->GetPixels(), 120, image->GetDataSize());
    m_Jpeg.Save("round.jpg", *image);
    ImagePtr jpeg(tree.Manager()->Load("round.jpg"));
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->width, 3);
    EXPECT_NEAR(jpeg->GetPixels()[0], 120, 3);

    LogCapture log;
    image->channels = 2;
    image->SetData(nullptr);
    m_Tga.Save("grey.tga", *image);
    m_Jpeg.Save("grey.jpg", *image);
    m_Png.Save("x.png", *image);
    EXPECT_TRUE(log.Contains("Keystone::ImageLoaderTGA::Save(112)->ERROR: Invalid image"));
    EXPECT_TRUE(log.Contains("Keystone::ImageLoaderJPEG::Save(140)->ERROR: Invalid image"));
    EXPECT_TRUE(log.Contains("Keystone::ImageLoaderPNG::Save(295)->ERROR: Not implemented"));
    m_Tga.Save("no/such/folder/x.tga", *back);
    EXPECT_TRUE(log.Contains("Save(131)->ERROR: Cannot open file -> "));
}

// ---- Sizes past 32 bits and lengths a file claims -------------------------------------------

void PutBigEndian(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// One PNG chunk with its CRC; `claimed` replaces the length field when given.
void AppendChunk(Bytes& file, const char type[4], const Bytes& data, uint32_t claimed = 0)
{
    PutBigEndian(file, claimed != 0 ? claimed : static_cast<uint32_t>(data.size()));
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    PutBigEndian(file,
                 static_cast<uint32_t>(::crc32(0, &file[start], static_cast<uInt>(file.size() - start))));
}

Bytes Deflated(const Bytes& data)
{
    uLongf size = ::compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(::compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(size);
    return out;
}

// The signature and an 8-bit IHDR of the given size and colour type.
Bytes PngHeader(uint32_t width, uint32_t height, uint8_t colourType)
{
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    header.insert(header.end(), {8, colourType, 0, 0, 0});
    AppendChunk(file, "IHDR", header);
    return file;
}

// A PNG made chunk by chunk whose header claims width x height but whose data holds a single
// row, followed by zeros up to `length` bytes (as long as the loader's deflate bound asks).
Bytes ClaimingPng(uint32_t width, uint32_t height, uint8_t colourType, uint32_t bytesPerPixel, size_t length)
{
    Bytes file = PngHeader(width, height, colourType);
    AppendChunk(file, "IDAT", Deflated(Bytes(size_t(width) * bytesPerPixel + 1, 0)));
    AppendChunk(file, "IEND", {});
    file.resize(std::max(file.size(), length), 0);
    return file;
}

TEST_F(ImageLoaderTest, PngSizesPastThirtyTwoBitsAreRefusedBeforeAllocating)
{
    // Counted in 32 bits, 8192 x 16384 RGBA is 0 bytes and 16384 x 10923 grey (3 bytes out) is
    // 16384; both files are long enough for the deflate bound, which is not the limit here.
    struct Case
    {
        uint32_t width, height;
        uint8_t colourType;
        uint32_t bytesPerPixel;
    } const cases[] = {{8192, 16384, PNG_COLOR_TYPE_RGB_ALPHA, 4}, {16384, 10923, PNG_COLOR_TYPE_GRAY, 1}};
    const ImageByteLimit limit(64u << 20);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const uint64_t stored = uint64_t(c.height) * (uint64_t(c.width) * c.bytesPerPixel + 1);
        const Bytes file =
            ClaimingPng(c.width, c.height, c.colourType, c.bytesPerPixel, stored / 1032 + 1024);
        LogCapture log;
        ImagePtr image;
        const auto largest = LargestAllocationDuring([&] { image = LoadWith(m_Png, file); });
        EXPECT_EQ(image, nullptr);
        EXPECT_TRUE(log.Contains("Invalid png size: image larger than the image size limit"));
        if (largest)
        {
            EXPECT_LT(*largest, 4u << 20);
        }
    }
}

TEST_F(ImageLoaderTest, PngChunksClaimingMoreThanTheFileAreRefusedUnread)
{
    // 45 bytes: a 1 x 1 header and a chunk whose length field claims 2 GB.
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "prIv", "IDAT"})
    {
        SCOPED_TRACE(type);
        Bytes file = PngHeader(1, 1, PNG_COLOR_TYPE_RGB);
        PutBigEndian(file, 0x7FFFFFFFu);
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), {'a', 0, 'b', 'c'});
        ASSERT_EQ(file.size(), 45u);
        LogCapture log;
        ImagePtr image;
        const auto largest = LargestAllocationDuring([&] { image = LoadWith(m_Png, file); });
        EXPECT_EQ(image, nullptr);
        EXPECT_TRUE(log.Contains("a chunk claims more bytes than the file holds"));
        if (largest)
        {
            EXPECT_LT(*largest, 1u << 20);
        }
    }
    // One byte more than the file holds is as much a refusal as 2 GB.
    Bytes cut = SmallPng();
    cut.resize(cut.size() - 1);
    EXPECT_EQ(LoadWith(m_Png, cut), nullptr);
}

TEST_F(ImageLoaderTest, PngTextAndSuggestedPaletteChunksAreSkipped)
{
    // Well-formed text chunks, one of them 4 MiB of text deflated to a few kilobytes, and a
    // suggested palette: the image decodes and none of them is expanded into memory.
    const Bytes png = SmallPng();
    Bytes compressedText = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const Bytes deflated = Deflated(Bytes(4u << 20, 'x'));
    compressedText.insert(compressedText.end(), deflated.begin(), deflated.end());
    const std::pair<const char*, Bytes> chunks[] = {
        {"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'h', 'i'}},
        {"zTXt", compressedText},
        {"iTXt", {'T', 'i', 't', 'l', 'e', 0, 0, 0, 0, 0, 'h', 'i'}},
        {"sPLT", {'p', 0, 8, 1, 2, 3, 4, 0, 1}},
    };
    Bytes file(png.begin(), png.begin() + 33); // signature and IHDR
    for (const auto& [type, data] : chunks)
        AppendChunk(file, type, data);
    file.insert(file.end(), png.begin() + 33, png.end());
    ImagePtr image;
    const auto largest = LargestAllocationDuring([&] { image = LoadWith(m_Png, file); });
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->GetPixels()[0], 100);
    if (largest)
    {
        EXPECT_LT(*largest, 1u << 20);
    }
}

TEST_F(ImageLoaderTest, JpegAboveTheImageLimitIsRefusedBeforeDecoding)
{
    // 16384 x 10923 x 3 is 537 MB (16384 bytes counted in 32 bits); the file is padded past
    // the bytes-per-pixel bound so only the image limit stands in the way.
    Bytes file = SmallJpeg();
    for (size_t i = 0; i + 8 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0)
        {
            file[i + 5] = 0x2A, file[i + 6] = 0xAB, file[i + 7] = 0x40, file[i + 8] = 0;
            break;
        }
    file.resize(540000, 0);
    const ImageByteLimit limit(64u << 20);
    LogCapture log;
    ImagePtr image;
    const auto largest = LargestAllocationDuring([&] { image = LoadWith(m_Jpeg, file); });
    EXPECT_EQ(image, nullptr);
    EXPECT_TRUE(log.Contains("Invalid jpeg file: image larger than the image size limit"));
    if (largest)
    {
        EXPECT_LT(*largest, 4u << 20);
    }
}

TEST_F(ImageLoaderTest, TgaSidesAndSizeAreBounded)
{
    const ImageByteLimit limit(64u << 20);
    struct Case
    {
        uint16_t width, height;
        uint8_t depth;
        const char* logged;
    } const cases[] = {
        {65535, 2731, 24, "image side above 16384"},
        {2731, 65535, 8, "image side above 16384"},
        {16384, 8192, 32, "image larger than the image size limit"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // A run-length file: one repeat packet, far too little for the image.
        const uint8_t type = c.depth == 8 ? 11 : 10;
        Bytes packet = {0xFF};
        packet.resize(1 + c.depth / 8, 9);
        const Bytes file = MakeTga(type, c.width, c.height, c.depth, 0x20, packet);
        LogCapture log;
        ImagePtr image;
        const auto largest = LargestAllocationDuring([&] { image = LoadWith(m_Tga, file); });
        EXPECT_EQ(image, nullptr);
        EXPECT_TRUE(log.Contains(c.logged));
        if (largest)
        {
            EXPECT_LT(*largest, 1u << 20);
        }
    }
}

TEST_F(ImageLoaderTest, StoredChainsOfThirtyTwoThousandPixelSquaresAreCountedInSixtyFourBits)
{
    // 32768 x 32768 RGBA is exactly 4 GiB, 0 in 32 bits: a device that takes such sides must
    // still see the file as far too short.
    const MaxTextureSide side(32768);
    LogCapture log;
    const Bytes file =
        MakeDds({.width = 32768, .height = 32768, .fourCC = "DX10", .dxgi = 28, .payload = 16});
    EXPECT_EQ(LoadDds(m_Dds, file, true), nullptr);
    EXPECT_TRUE(log.Contains("LoadTexture(257)->ERROR: Invalid dds file"));
}

TEST_F(ImageLoaderTest, ImagesWhoseBufferIsShorterThanTheirFieldsAreNotHandedOn)
{
    // A loader plugin that answers an image whose fields describe more than its buffer.
    class ShortLoader : public ImageLoaderTGA
    {
    public:
        Image* Load(const uint8_t*, uint32_t) override
        {
            Image* image = Image::New();
            image->width = 4, image->height = 4, image->channels = 3;
            image->SetData(nullptr);
            image->width = 400;
            return image;
        }
    };
    m_Tree.Write("short.tga", Tga24(1, 1));
    ShortLoader loader;
    EXPECT_EQ(ImagePtr(loader.LoadFile("short.tga")), nullptr);
}

TEST_F(ImageLoaderTest, ManagerPicksTheLoaderByName)
{
    ImageTree& tree = m_Tree;
    tree.Write("a.dds", MakeDds({.width = 4, .height = 4, .fourCC = "DXT1"}));
    tree.Write("b.png", SmallPng());
    ImageManager* manager = tree.Manager();
    EXPECT_EQ(ImagePtr(manager->Load("a.dds")), nullptr);
    EXPECT_NE(TextureImagePtr(manager->LoadTexture("a.dds", false)), nullptr);
    EXPECT_EQ(TextureImagePtr(manager->LoadTexture("b.png", false)), nullptr);
    ImagePtr png(manager->Load("b.png"));
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->width, 4);
    LogCapture log;
    EXPECT_EQ(ImagePtr(manager->Load("c.bmp")), nullptr);
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(ImageLoaderTest, LowMemoryProfileMakesPlaceholders)
{
    ImageTree& tree = m_Tree;
    tree.Write("b.png", SmallPng());
    Application application;
    application.SetLowMemoryProfile(true);
    ImagePtr image(tree.Manager()->Load("b.png"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 1);
    EXPECT_EQ(image->channels, 4);
    EXPECT_EQ(image->GetPixels()[3], 255);
    TextureImagePtr texture(tree.Manager()->LoadTexture("missing.dds", false));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetFormat(), PF_RGBA);
    EXPECT_EQ(texture->GetData()[0], 0xFF);
}

} // namespace
} // namespace Keystone::Test
