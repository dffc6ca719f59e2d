/*
 * Holds 2D, volume and cube textures in CPU memory and converts, resizes, mipmaps, fills and
 * block-compresses them. An image is one heap block, largest level first, with the slices or faces
 * of a level one after another. Offsets are computed from the size fields, so fields and block
 * must change together: larger operations build a second image and take over its block. Mipmaps
 * must exist before compression, since compressed data cannot be downsampled here. The limits are
 * process-wide atomics that the readers and the allocation consult.
 */
#include "engine/render/image/TextureImage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/image/Image.h"

namespace Keystone
{

namespace
{

// Starts at the best quality, which skips no stored levels.
std::atomic<int32_t> g_TextureQuality{2};
std::atomic<uint32_t> g_MaxTextureSize{8192};

// Halves once per level and stops at 1: a side of 8 gives 8, 4, 2, 1, 1. The level must stay below
// 32, as a wider shift is undefined.
uint32_t LevelSide(uint32_t side, uint32_t level)
{
    return std::max(side >> level, 1u);
}

// Bytes of one slice or face of a level of that size, in 64 bits: two 16-bit sides of 4 bytes
// per pixel reach 16 GiB (a 32768-pixel square alone is exactly 4 GiB).
uint64_t PlaneSize(uint32_t w, uint32_t h, uint8_t format)
{
    // Each side is rounded up to whole 4x4 blocks: 5x5 in DXT1 takes 2 * 2 * 8 = 32 bytes, and 1x1
    // still takes 8.
    if (IsCompressed(format))
        return uint64_t((w + 3) / 4) * ((h + 3) / 4) * (format == PF_DXT1 ? 8u : 16u);
    return uint64_t(w) * h * BytesPerPixel(format);
}

// Largest buffer an image may hold: 1 GiB by default, at most 2 GiB so that every offset
// inside an image that exists fits 32 bits.
constexpr uint64_t kDefaultMaxImageBytes = uint64_t(1) << 30;
constexpr uint64_t kLowestMaxImageBytes = uint64_t(1) << 20;
constexpr uint64_t kHighestMaxImageBytes = uint64_t(1) << 31;
std::atomic<uint64_t> g_MaxImageBytes{kDefaultMaxImageBytes};

// Truncates instead of rounding, so 0.5 gives 127. The negated comparison also catches NaN, whose
// conversion to an integer would be undefined.
uint8_t SaturatedByte(float value)
{
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<uint8_t>(scaled);
}

// Writes the four channels of a fill result in the format's byte order.
void WritePixel(uint8_t* dst, uint8_t format, const uint8_t* rgba)
{
    if (format == PF_BGRA)
    {
        dst[0] = rgba[2];
        dst[1] = rgba[1];
        dst[2] = rgba[0];
        dst[3] = rgba[3];
        return;
    }
    // For PF_RGB this copies three bytes and so drops the alpha.
    std::memcpy(dst, rgba, BytesPerPixel(format));
}

// A size of zero still asks for one byte, so that null means failure and nothing else. FreeData
// releases the block with free.
uint8_t* AllocateBytes(uint32_t size)
{
    return static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
}

// ---- BC1 / BC3 ------------------------------------------------------------------------------

uint16_t To565(const uint8_t* bgra)
{
    // Keeps the top 5 bits of red, 6 of green and 5 of blue, with red highest. Pure red, stored as
    // 0, 0, 255, becomes 0xF800.
    return static_cast<uint16_t>(((bgra[2] >> 3) << 11) | ((bgra[1] >> 2) << 5) | (bgra[0] >> 3));
}

// Copies the top bits of each value into the low bits the shift leaves empty, so the full range is
// reached: 31 becomes 255, and 16 becomes 128 + 4 = 132.
void From565(uint16_t v, int32_t* rgb)
{
    const int32_t r = (v >> 11) & 0x1F;
    const int32_t g = (v >> 5) & 0x3F;
    const int32_t b = v & 0x1F;
    rgb[0] = (r << 3) | (r >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (b << 3) | (b >> 2);
}

// Encodes 16 BGRA pixels as the 8-byte colour block shared by BC1 and BC3. The two pixels farthest
// apart become the end colours, and each pixel then gets the closest of four colours on the line
// between them. Alpha is not looked at.
void CompressColourBlock(const uint8_t* bgra, uint8_t* out)
{
    // Below any real distance, so the first pair is taken even when all pixels are equal.
    int32_t best = -1;
    int32_t bi = 0;
    int32_t bj = 1;
    for (int32_t i = 0; i < 15; ++i)
    {
        for (int32_t j = i + 1; j < 16; ++j)
        {
            int32_t d = 0;
            for (int32_t c = 0; c < 3; ++c)
            {
                const int32_t diff = bgra[i * 4 + c] - bgra[j * 4 + c];
                d += diff * diff;
            }
            if (d > best)
            {
                best = d;
                bi = i;
                bj = j;
            }
        }
    }
    const uint8_t* p0 = bgra + bj * 4;
    const uint8_t* p1 = bgra + bi * 4;
    // In BC1 the larger end value must come first to select the four-colour mode. If both are
    // equal, the four colours below are equal too, no comparison holds and all indices are 0,
    // which means the first colour in either mode.
    if (To565(p0) < To565(p1))
        std::swap(p0, p1);
    const uint16_t c0 = To565(p0);
    const uint16_t c1 = To565(p1);
    int32_t colours[4][3];
    for (int32_t c = 0; c < 3; ++c)
    {
        // Channel order here is B, G, R as in the source.
        const bool green = c == 1;
        // The same widening as To565 followed by From565, so pixels are compared with what a
        // decoder rebuilds and not with the source colour: a blue of 200 is matched as 200 | 6 =
        // 206.
        colours[0][c] = green ? ((p0[c] & 0xFC) | (p0[c] >> 6)) : ((p0[c] & 0xF8) | (p0[c] >> 5));
        colours[1][c] = green ? ((p1[c] & 0xFC) | (p1[c] >> 6)) : ((p1[c] & 0xF8) | (p1[c] >> 5));
        colours[2][c] = (2 * colours[0][c] + colours[1][c]) / 3;
        colours[3][c] = (colours[0][c] + 2 * colours[1][c]) / 3;
    }
    uint32_t indices = 0;
    for (int32_t p = 0; p < 16; ++p)
    {
        int32_t d[4];
        for (int32_t k = 0; k < 4; ++k)
        {
            d[k] = 0;
            for (int32_t c = 0; c < 3; ++c)
                d[k] += std::abs(bgra[p * 4 + c] - colours[k][c]);
        }
        const bool b0 = d[0] > d[3];
        const bool b1 = d[1] > d[2];
        const bool b2 = d[0] > d[2];
        const bool b3 = d[1] > d[3];
        const bool b4 = d[2] > d[3];
        // Picks the smallest distance without branches. Bit 1 is set when a mixed colour (2 or 3)
        // wins, bit 0 when 3 beats both 0 and 2, or 1 wins. Distances 30, 60, 10, 20 set bit 1
        // alone and give index 2; 90, 0, 60, 30 set bit 0 alone and give index 1.
        const uint32_t index = static_cast<uint32_t>(b0 && b4) | (static_cast<uint32_t>((b1 && b2) || (b0 && b3)) << 1);
        // Pixel 0 takes the lowest two bits, the order DecompressColourBlock reads.
        indices |= index << (p * 2);
    }
    // Written byte by byte, low byte first, so the block does not depend on the host's byte order.
    out[0] = static_cast<uint8_t>(c0 & 0xFF);
    out[1] = static_cast<uint8_t>(c0 >> 8);
    out[2] = static_cast<uint8_t>(c1 & 0xFF);
    out[3] = static_cast<uint8_t>(c1 >> 8);
    for (int32_t k = 0; k < 4; ++k)
        out[4 + k] = static_cast<uint8_t>(indices >> (k * 8));
}

// Expands an 8-byte colour block to 16 RGBA pixels and writes all four channels. allowThreeColour
// is true for BC1 and false for the colour half of BC3.
void DecompressColourBlock(const uint8_t* block, uint8_t* rgba, bool allowThreeColour)
{
    const uint16_t c0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
    const uint16_t c1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
    int32_t colours[4][4];
    From565(c0, colours[0]);
    From565(c1, colours[1]);
    colours[0][3] = colours[1][3] = 255;
    // BC1 signals its mode by the order of the end colours. A BC3 block has four colours whatever
    // the order, so the comparison must not decide there.
    const bool four = c0 > c1 || !allowThreeColour;
    for (int32_t c = 0; c < 3; ++c)
    {
        if (four)
        {
            colours[2][c] = (2 * colours[0][c] + colours[1][c]) / 3;
            colours[3][c] = (colours[0][c] + 2 * colours[1][c]) / 3;
        }
        else
        {
            // Three-colour mode: entry 2 is the midpoint and entry 3 is black with alpha 0.
            colours[2][c] = (colours[0][c] + colours[1][c]) / 2;
            colours[3][c] = 0;
        }
    }
    colours[2][3] = 255;
    colours[3][3] = four ? 255 : 0;
    // The last byte is made unsigned before its shift; as an int, a value of 128 or more would be
    // shifted into the sign bit.
    const uint32_t indices = block[4] | (block[5] << 8) | (block[6] << 16) | (static_cast<uint32_t>(block[7]) << 24);
    for (int32_t p = 0; p < 16; ++p)
    {
        const int32_t* c = colours[(indices >> (p * 2)) & 3];
        for (int32_t k = 0; k < 4; ++k)
            rgba[p * 4 + k] = static_cast<uint8_t>(c[k]);
    }
}

// Expands the 8-byte alpha half of a BC3 block into byte 3 of each pixel and leaves the colour
// bytes alone.
void DecompressAlphaBlock(const uint8_t* block, uint8_t* rgba)
{
    int32_t a[8];
    a[0] = block[0];
    a[1] = block[1];
    // The order of the two end values selects the table. With the larger first, six values lie
    // between them: 210 and 0 give 180 as entry 2. Otherwise only four do, and entries 6 and 7 are
    // fixed at 0 and 255.
    if (a[0] > a[1])
    {
        for (int32_t i = 1; i < 7; ++i)
            a[i + 1] = ((7 - i) * a[0] + i * a[1]) / 7;
    }
    else
    {
        for (int32_t i = 1; i < 5; ++i)
            a[i + 1] = ((5 - i) * a[0] + i * a[1]) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    // The 3-bit indices cross byte borders (pixel 2 uses bits 6 to 8), so all 48 bits are gathered
    // into one integer first.
    uint64_t bits = 0;
    for (int32_t k = 0; k < 6; ++k)
        bits |= static_cast<uint64_t>(block[2 + k]) << (8 * k);
    for (int32_t p = 0; p < 16; ++p)
        rgba[p * 4 + 3] = static_cast<uint8_t>(a[(bits >> (p * 3)) & 7]);
}

// ---- converters between uncompressed formats ---------------------------------------------

using Converter = bool (*)(uint8_t from, uint8_t to, uint32_t width, uint32_t height, const uint8_t* src, uint8_t* dst);

// Handles each pair of RGB, RGBA and BGRA. Red and blue change places only when exactly one side
// is BGRA, and a source without alpha gives 255. It cannot fail and returns true to fit the
// Converter type.
bool ConvertUncompressed(uint8_t from, uint8_t to, uint32_t width, uint32_t height, const uint8_t* src, uint8_t* dst)
{
    const uint32_t count = width * height;
    const uint32_t sbpp = BytesPerPixel(from);
    const uint32_t dbpp = BytesPerPixel(to);
    const bool swap = (from == PF_BGRA) != (to == PF_BGRA);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* s = src + i * sbpp;
        uint8_t* d = dst + i * dbpp;
        d[0] = swap ? s[2] : s[0];
        d[1] = s[1];
        d[2] = swap ? s[0] : s[2];
        if (dbpp == 4)
            d[3] = sbpp == 4 ? s[3] : 255;
    }
    return true;
}

// Compresses one slice or face of one level, 4x4 blocks left to right and top to bottom. The block
// encoders read BGRA, so another source format is first converted into a temporary copy.
bool CompressLevel(uint8_t from, uint8_t to, uint32_t width, uint32_t height, const uint8_t* src, uint8_t* dst)
{
    // Levels of 3 pixels or less keep what they hold (the 0xFF of a new image).
    if (width <= 3 || height <= 3)
        return true;
    const uint8_t* bgra = src;
    std::vector<uint8_t> temporary;
    if (from != PF_BGRA)
    {
        // Running out of memory becomes a plain false, which lets Reformat keep the old image.
        try
        {
            temporary.resize(static_cast<size_t>(width) * height * 4);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        ConvertUncompressed(from, PF_BGRA, width, height, src, temporary.data());
        bgra = temporary.data();
    }
    const uint32_t blockBytes = to == PF_DXT1 ? 8 : 16;
    uint8_t block[64];
    for (uint32_t by = 0; by + 4 <= height; by += 4)
    {
        for (uint32_t bx = 0; bx + 4 <= width; bx += 4)
        {
            // Gathers four rows of 16 bytes that lie a full image row apart in the source.
            for (uint32_t row = 0; row < 4; ++row)
                std::memcpy(block + row * 16, bgra + ((by + row) * width + bx) * 4, 16);
            if (to == PF_DXT1)
                TextureImage::CompressDXT1Block(block, dst);
            else
                TextureImage::CompressDXT5Block(block, dst);
            dst += blockBytes;
        }
    }
    return true;
}

// Relies on the order of PixelFormat: values up to PF_BGRA are uncompressed, the three after it
// compressed. Null for a compressed source and for PF_NONE or above as the target.
Converter FindConverter(uint8_t from, uint8_t to)
{
    if (from > PF_BGRA || to > PF_DXT5N)
        return nullptr;
    return IsCompressed(to) ? &CompressLevel : &ConvertUncompressed;
}

} // namespace

// ---- process-wide limits ---------------------------------------------------------------------

int32_t GetTextureQuality()
{
    return g_TextureQuality.load();
}

void SetTextureQuality(int32_t quality)
{
    g_TextureQuality.store(std::clamp(quality, 0, 2));
}

uint32_t GetMaxTextureSize()
{
    return g_MaxTextureSize.load();
}

void SetMaxTextureSize(uint32_t size)
{
    // The upper bound is the largest side a TextureImage can store, since it keeps its sides in 16
    // bits.
    g_MaxTextureSize.store(std::clamp(size, 1u, 65535u));
}

uint64_t GetMaxImageBytes()
{
    return g_MaxImageBytes.load();
}

void SetMaxImageBytes(uint64_t bytes)
{
    g_MaxImageBytes.store(std::clamp(bytes, kLowestMaxImageBytes, kHighestMaxImageBytes));
}

// Raising q skips less, so the size tests only move it up: 16x64 at quality 0 becomes 1 and loses
// one level instead of two. A depth of 1 means a flat image and is exempt from the depth tests.
uint32_t QualitySkipLevels(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels, int32_t quality)
{
    if (levels <= 2)
        return 0;
    int32_t q = quality;
    if (width < 32 || height < 32 || (depth != 1 && depth < 32))
        q = std::max(q, 1);
    if (width < 16 || height < 16 || (depth != 1 && depth < 16))
        q = 2;
    return q <= 0 ? 2u : (q == 1 ? 1u : 0u);
}

uint64_t StoredChain::SkipForQuality(int32_t quality)
{
    const uint32_t skip = QualitySkipLevels(width, height, depth, levels, quality);
    if (skip == 0)
        return 0;
    // Summed before the sides change, because it describes the original levels. For 64x64 DXT1
    // with 7 levels at quality 0, two levels of 2048 + 512 = 2560 bytes are skipped, and a 16x16
    // chain of 5 levels remains.
    const uint64_t skipped = TextureImage::GetDataSize64(width, height, depth, format, type, skip);
    width = std::max(width >> skip, 1u);
    height = std::max(height >> skip, 1u);
    depth = depth == 1 ? 1 : std::max(depth >> skip, 1u);
    // Cannot reach zero: at most 2 levels are skipped, and only from chains of more than 2.
    levels -= skip;
    return skipped;
}

TextureImage* ReadStoredChain(StoredChain chain, const uint8_t* data, uint64_t available, int32_t quality)
{
    // A depth of 0 on a flat or cube chain would otherwise count as a small volume in
    // QualitySkipLevels and prevent any skipping.
    if (chain.type != TT_3D)
        chain.depth = 1;
    // Surplus levels lie at the end of the data, so lowering the count drops them without moving
    // an offset.
    chain.levels = std::min<uint32_t>(chain.levels, TextureImage::GetMaxMipmaps(chain.width, chain.height, chain.depth, chain.type));
    const uint64_t skipped = quality >= 0 ? chain.SkipForQuality(quality) : 0;
    const uint64_t payload =
        TextureImage::GetDataSize64(chain.width, chain.height, chain.depth, chain.format, chain.type, chain.levels);
    // Both sums are 64-bit, so large claimed sizes are compared at their real value.
    if (skipped + payload > available)
        return nullptr;
    TextureImagePtr image(TextureImage::New());
    // CreateForCopy may lower the level count by itself. Comparing the sizes ensures that the copy
    // below fills the block exactly; on a mismatch the smart pointer disposes of the image.
    if (!image->CreateForCopy(chain.width, chain.height, chain.depth, chain.format, chain.type, chain.levels) ||
        image->GetTotalSize() != payload)
        return nullptr;
    std::memcpy(image->GetData(), data + skipped, payload);
    return image.release();
}

// ---- TextureImage ----------------------------------------------------------------------------

TextureImage::~TextureImage()
{
    FreeData();
}

TextureImage* TextureImage::New()
{
    return new TextureImage();
}

// Clearing the pointer allows repeated calls, as when the destructor runs after TakeOver has
// emptied an image.
void TextureImage::FreeData()
{
    std::free(m_Data);
    m_Data = nullptr;
}

// Computed from the fields, not remembered from the allocation: it also gives a size when there is
// no block, so m_Data has to be tested separately.
uint32_t TextureImage::GetTotalSize() const
{
    return GetDataSize(m_Width, m_Height, m_Depth, m_Format, m_Type, m_Mipmaps);
}

// Caps at UINT32_MAX where a cast would wrap to a small, believable size.
uint32_t TextureImage::GetDataSize(uint32_t width, uint32_t height, uint32_t depth, uint8_t format, uint8_t type,
                                   uint32_t mips)
{
    return static_cast<uint32_t>(std::min<uint64_t>(GetDataSize64(width, height, depth, format, type, mips), UINT32_MAX));
}

// Adds up the levels; a count of 0 is taken as 1. A volume's depth halves along with its sides,
// while a cube keeps six faces. 4x4 RGBA with 3 levels is 64 + 16 + 4 = 84 bytes, and six times
// that as a cube.
uint64_t TextureImage::GetDataSize64(uint32_t width, uint32_t height, uint32_t depth, uint8_t format, uint8_t type,
                                     uint32_t mips)
{
    const uint32_t levels = std::max(mips, 1u);
    uint64_t total = 0;
    for (uint32_t level = 0; level < levels; ++level)
    {
        uint64_t size = PlaneSize(LevelSide(width, level), LevelSide(height, level), format);
        if (type == TT_3D)
            size *= LevelSide(depth, level);
        else if (type == TT_CUBEMAP)
            size *= 6;
        total += size;
    }
    return total;
}

// Counting ends as soon as one of the two sides is 1, so 8x2 has two levels (8x2 and 4x1), not
// four. For a volume the depth must have reached 1 as well. Sides that are not powers of two, zero
// included, allow a single level.
uint8_t TextureImage::GetMaxMipmaps(uint32_t width, uint32_t height, uint32_t depth, uint8_t type)
{
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))
        return 1;
    uint32_t count = 1;
    uint32_t d = type == TT_3D ? std::max(depth, 1u) : 1u;
    while (!((width == 1 || height == 1) && d == 1))
    {
        if (width > 1)
            width >>= 1;
        if (height > 1)
            height >>= 1;
        if (d > 1)
            d >>= 1;
        ++count;
    }
    return static_cast<uint8_t>(std::min(count, 255u));
}

// The offset equals the size of all larger levels together. Level 0 is singled out because
// GetDataSize reads a count of 0 as 1.
uint32_t TextureImage::LevelOffset(uint32_t level) const
{
    return level == 0 ? 0 : GetDataSize(m_Width, m_Height, m_Depth, m_Format, m_Type, level);
}

// Slices of a volume at that level, six faces for a cube, one for a flat image.
uint32_t TextureImage::LayerCount(uint32_t level) const
{
    if (m_Type == TT_3D)
        return LevelSide(m_Depth, level);
    return m_Type == TT_CUBEMAP ? 6 : 1;
}

uint32_t TextureImage::LayerSize(uint32_t level) const
{
    // An image that exists holds at most GetMaxImageBytes(), so one of its layers fits 32 bits.
    return static_cast<uint32_t>(PlaneSize(LevelSide(m_Width, level), LevelSide(m_Height, level), m_Format));
}

// Moves the other image's block and fields here and frees the old block. The other is left without
// a block, so its destructor releases nothing. It must not be this same image, whose block is
// freed first.
void TextureImage::TakeOver(TextureImage& other)
{
    FreeData();
    m_Width = other.m_Width;
    m_Height = other.m_Height;
    m_Depth = other.m_Depth;
    m_Type = other.m_Type;
    m_Format = other.m_Format;
    m_Mipmaps = other.m_Mipmaps;
    m_Data = other.m_Data;
    other.m_Data = nullptr;
}

bool TextureImage::Create(uint32_t width, uint32_t height, uint32_t depth, uint8_t format, uint8_t type,
                          uint32_t mips)
{
    if (!CreateForCopy(width, height, depth, format, type, mips))
        return false;
    // Gives known contents to parts that later steps may leave alone, such as the tiny levels
    // CompressLevel passes over.
    std::memset(m_Data, 0xFF, GetTotalSize());
    return true;
}

// Sets the fields and allocates, leaving the bytes uninitialised for a caller that overwrites them
// all. The old block is gone even on failure; the fields then hold the new values and m_Data is
// null.
bool TextureImage::CreateForCopy(uint32_t width, uint32_t height, uint32_t depth, uint8_t format, uint8_t type,
                                 uint32_t mips)
{
    FreeData();
    m_Width = static_cast<uint16_t>(width);
    m_Height = static_cast<uint16_t>(height);
    m_Depth = static_cast<uint16_t>(depth);
    m_Format = format;
    m_Type = type;
    // A count of 0 asks for the full chain; any other is cut to what the sides allow.
    m_Mipmaps = std::min<uint32_t>(GetMaxMipmaps(m_Width, m_Height, m_Depth, type), mips == 0 ? 255u : mips);
    // Sides beyond 16 bits, or a buffer beyond any real image, are refused rather than wrapped.
    const uint64_t size = GetDataSize64(m_Width, m_Height, m_Depth, format, type, m_Mipmaps);
    if (width > 0xFFFF || height > 0xFFFF || depth > 0xFFFF || size > GetMaxImageBytes())
        return false;
    // The cast loses nothing, as the limit just tested is at most 2 GiB.
    m_Data = AllocateBytes(static_cast<uint32_t>(size));
    return m_Data != nullptr;
}

// Copies the picture in as level 0 in its own format, then brings it to the target format. An
// unsuitable picture returns early and leaves this image as it was. Mipmaps are made before a
// compressing Reformat and after a plain one.
void TextureImage::LoadImage(const Image& image, uint8_t target, uint32_t mips)
{
    if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192 ||
        image.channels < 3 || !image.HoldsPixels() || image.bitsPerChannel != 8)
        return;
    const uint8_t natural = image.channels == 3 ? PF_RGB : PF_RGBA;
    if (!Create(image.width, image.height, 1, natural, TT_2D, mips))
        return;
    if (image.channels <= 4)
        std::memcpy(m_Data, image.GetPixels(), static_cast<size_t>(image.width) * image.height * image.channels);
    const bool pot = IsPowerOfTwo(m_Width) && IsPowerOfTwo(m_Height);
    if (target == natural || target == PF_NONE)
    {
        if (mips >= 2)
            GenerateMipmaps(mips);
    }
    else if (IsCompressed(target) && pot)
    {
        // Compressing converts the levels one by one, so they must be filled by now;
        // GenerateMipmaps refuses the compressed result.
        if (mips >= 2)
            GenerateMipmaps(mips);
        Reformat(target);
    }
    else
    {
        Reformat(target);
        if (mips >= 2 && pot)
            GenerateMipmaps(mips);
    }
}

// Builds a volume from a sheet of equal tiles, numbered left to right and then down: with 4 tiles
// across, slice 6 is row 1, column 2. Pixels beyond the last whole tile are ignored.
void TextureImage::LoadVolume(const Image& image, uint32_t tilesAcross, uint32_t tilesDown, uint8_t target,
                              uint32_t mips)
{
    if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192 ||
        image.channels < 3 || image.channels > 4 || image.bitsPerChannel != 8 || !image.HoldsPixels() ||
        tilesAcross == 0 || tilesDown == 0)
        return;
    const uint32_t tileWidth = image.width / tilesAcross;
    const uint32_t tileHeight = image.height / tilesDown;
    if (tileWidth == 0 || tileHeight == 0 || (!IsPowerOfTwo(tileWidth) && !IsPowerOfTwo(tileHeight)))
        return;
    const uint8_t natural = image.channels == 3 ? PF_RGB : PF_RGBA;
    const uint32_t depth = tilesAcross * tilesDown;
    // With a target other than the picture's own format the volume has one level, and the
    // GenerateMipmaps call at the end returns at once.
    const uint32_t levels = target == natural ? mips : 1;
    if (depth > 65535 || !Create(tileWidth, tileHeight, depth, natural, TT_3D, levels))
        return;
    const uint32_t bpp = image.channels * image.bitsPerChannel / 8;
    const uint32_t rowBytes = tileWidth * bpp;
    for (uint32_t i = 0; i < depth; ++i)
    {
        uint8_t* slice = GetSlice(i, 0);
        const uint32_t tileRow = i / tilesAcross;
        const uint32_t tileColumn = i % tilesAcross;
        for (uint32_t y = 0; y < tileHeight; ++y)
        {
            // The sheet advances by its full width per row while the slice is packed, hence the
            // row-by-row copy.
            const uint8_t* src = image.GetPixels() +
                                 (static_cast<size_t>(tileRow * tileHeight + y) * image.width + tileColumn * tileWidth) * bpp;
            std::memcpy(slice + y * rowBytes, src, rowBytes);
        }
    }
    if (target != PF_NONE)
        Reformat(target);
    GenerateMipmaps(levels);
}

// Expects six square faces side by side, so 384x64 gives six faces of 64. As elsewhere in the
// loading, a picture of another shape leaves this image unchanged.
void TextureImage::LoadCube(const Image& image, uint8_t target, uint32_t mips)
{
    if (image.height == 0 || image.width != 6u * image.height || !IsPowerOfTwo(image.height) ||
        image.channels < 3 || image.channels > 4 || image.bitsPerChannel != 8 || !image.HoldsPixels() ||
        image.height > 8192)
        return;
    const uint32_t bpp = image.channels * image.bitsPerChannel / 8;
    const uint8_t natural = bpp == 3 ? PF_RGB : PF_RGBA;
    const uint32_t edge = image.height;
    if (!Create(edge, edge, 1, natural, TT_CUBEMAP, mips))
        return;
    const uint32_t rowBytes = edge * bpp;
    for (uint32_t face = 0; face < 6; ++face)
    {
        uint8_t* dst = GetCubeFace(face, 0);
        for (uint32_t y = 0; y < edge; ++y)
            std::memcpy(dst + y * rowBytes, image.GetPixels() + (static_cast<size_t>(y) * image.width + face * edge) * bpp,
                        rowBytes);
    }
    if (target != natural && target != PF_NONE)
    {
        // Same order as in LoadImage: mipmaps go before compression and after a plain conversion.
        if (IsCompressed(target))
        {
            if (mips >= 2)
                GenerateMipmaps(mips);
            Reformat(target);
        }
        else
        {
            Reformat(target);
            if (mips >= 2)
                GenerateMipmaps(mips);
        }
    }
    else if (mips >= 2)
    {
        GenerateMipmaps(mips);
    }
}

// Replaces the alpha of level 0 with the last byte of each pixel of the other image: its alpha if
// it has four bytes, its blue if it is PF_RGB. Both must be flat, uncompressed and equal in size.
// Smaller levels are not touched.
void TextureImage::LoadAsAlpha(const TextureImage& alpha)
{
    if (m_Type != TT_2D || alpha.m_Type != TT_2D)
    {
        KS_LOG(ERROR, Keystone::TextureImage::LoadAsAlpha, 230, "Invalid type");
        return;
    }
    if (m_Width != alpha.m_Width || m_Height != alpha.m_Height)
    {
        KS_LOG(ERROR, Keystone::TextureImage::LoadAsAlpha, 235, "Invalid dimensions");
        return;
    }
    if (IsCompressed(m_Format) || IsCompressed(alpha.m_Format) || m_Data == nullptr || alpha.m_Data == nullptr)
    {
        KS_LOG(ERROR, Keystone::TextureImage::LoadAsAlpha, 240, "Invalid Format");
        return;
    }
    // Makes room for the alpha byte. After this a pixel has four bytes with alpha last, for RGBA
    // and BGRA alike.
    if (m_Format == PF_RGB && !Reformat(PF_RGBA))
        return;
    const uint32_t count = static_cast<uint32_t>(m_Width) * m_Height;
    const uint32_t abpp = BytesPerPixel(alpha.m_Format);
    for (uint32_t i = 0; i < count; ++i)
        m_Data[i * 4 + 3] = alpha.m_Data[i * abpp + abpp - 1];
}

// Resamples level 0 into a new image and rebuilds the smaller levels from it. If the new image
// cannot be made, the old one stays.
void TextureImage::Resize(uint32_t width, uint32_t height, uint32_t depth)
{
    if (IsCompressed(m_Format))
    {
        KS_LOG(ERROR, Keystone::TextureImage::Resize, 267, "Invalid Format");
        return;
    }
    if (m_Data == nullptr || width == 0 || height == 0 || depth == 0)
        return;
    TextureImage resized;
    if (!resized.Create(width, height, depth, m_Format, m_Type, m_Mipmaps))
        return;
    if (m_Type == TT_2D)
    {
        ResizeBuffer(m_Format, m_Data, m_Width, m_Height, resized.m_Data, width, height);
    }
    else
    {
        const uint32_t newLayers = resized.LayerCount(0);
        const uint32_t oldLayers = LayerCount(0);
        for (uint32_t i = 0; i < newLayers; ++i)
        {
            uint32_t source = i;
            // Slices are picked by whole steps: 8 reduced to 4 takes 0, 2, 4 and 6. The clamp
            // keeps the index inside the old volume when the depth grows.
            if (m_Type == TT_3D)
                source = std::min(i * std::max(oldLayers / newLayers, 1u), oldLayers - 1);
            ResizeBuffer(m_Format, m_Data + source * LayerSize(0), m_Width, m_Height,
                         resized.m_Data + i * resized.LayerSize(0), width, height);
        }
    }
    TakeOver(resized);
    // After the takeover m_Mipmaps is the count the new sides allow, which may be lower than
    // before.
    GenerateMipmaps(m_Mipmaps);
}

// Converts into a second image and takes it over on success. The source must be uncompressed, as
// nothing here converts back. True at once when the format already matches.
bool TextureImage::Reformat(uint8_t target)
{
    if (target == m_Format)
        return true;
    if (IsCompressed(m_Format) || target >= PF_NONE)
    {
        KS_LOG(ERROR, Keystone::TextureImage::Reformat, 308, "Invalid Format");
        return false;
    }
    if (m_Data == nullptr)
        return false;
    TextureImage converted;
    if (!converted.Create(m_Width, m_Height, m_Depth, target, m_Type, m_Mipmaps))
        return false;
    // A compressed target needs its levels converted one by one; for a plain one level 0 is
    // enough, since the rest is rebuilt from it below.
    const uint32_t levels = IsCompressed(target) ? m_Mipmaps : 1;
    bool ok = true;
    for (uint32_t level = 0; level < levels && ok; ++level)
    {
        const uint32_t w = LevelSide(m_Width, level);
        const uint32_t h = LevelSide(m_Height, level);
        const uint32_t layers = LayerCount(level);
        const uint8_t* src = m_Data + LevelOffset(level);
        uint8_t* dst = converted.m_Data + converted.LevelOffset(level);
        for (uint32_t layer = 0; layer < layers && ok; ++layer)
            ok = ReformatBuffer(m_Format, target, w, h, src + layer * LayerSize(level),
                                dst + layer * converted.LayerSize(level));
    }
    // A failed conversion keeps the old buffer and format, so the fields still match the bytes.
    if (!ok)
        return false;
    TakeOver(converted);
    if (!IsCompressed(target))
        GenerateMipmaps(m_Mipmaps);
    return true;
}

// Rebuilds the smaller levels from level 0, each one from the level above it. A count of 0 asks
// for the full chain and 1 returns without change, so it does not remove existing levels.
void TextureImage::GenerateMipmaps(uint32_t mips)
{
    if (mips == 1)
        return;
    if (IsCompressed(m_Format))
    {
        KS_LOG(ERROR, Keystone::TextureImage::GenerateMipmaps, 377, "Invalid Format");
        return;
    }
    if (m_Data == nullptr)
        return;
    const uint32_t wanted = std::min<uint32_t>(GetMaxMipmaps(m_Width, m_Height, m_Depth, m_Type), mips == 0 ? 255u : mips);
    // A different size means a different level count and calls for a new block. Only level 0 moves
    // over, because the loop below writes the others.
    if (GetDataSize(m_Width, m_Height, m_Depth, m_Format, m_Type, wanted) != GetTotalSize())
    {
        TextureImage chain;
        if (!chain.Create(m_Width, m_Height, m_Depth, m_Format, m_Type, wanted))
        {
            // Keep level 0 only; the buffer is large enough for it.
            m_Mipmaps = 1;
            return;
        }
        std::memcpy(chain.m_Data, m_Data, GetDataSize(m_Width, m_Height, m_Depth, m_Format, m_Type, 1));
        TakeOver(chain);
    }
    m_Mipmaps = static_cast<uint8_t>(wanted);
    std::vector<uint8_t> temporary;
    // Scratch space for one reduced slice. Sized for level 0 at four bytes per pixel, it fits any
    // level and format.
    if (m_Type == TT_3D && m_Mipmaps > 1)
        temporary.resize(static_cast<size_t>(m_Width) * m_Height * 4);
    for (uint32_t level = 0; level + 1 < m_Mipmaps; ++level)
    {
        const uint32_t w = LevelSide(m_Width, level);
        const uint32_t h = LevelSide(m_Height, level);
        const uint8_t* src = m_Data + LevelOffset(level);
        uint8_t* dst = m_Data + LevelOffset(level + 1);
        if (m_Type == TT_2D)
        {
            DownsampleBuffer(m_Format, src, w, h, dst);
        }
        else if (m_Type == TT_CUBEMAP)
        {
            for (uint32_t face = 0; face < 6; ++face)
                DownsampleBuffer(m_Format, src + face * LayerSize(level), w, h, dst + face * LayerSize(level + 1));
        }
        else
        {
            const uint32_t srcSlices = LayerCount(level);
            const uint32_t dstSlices = LayerCount(level + 1);
            const uint32_t dstSize = LayerSize(level + 1);
            for (uint32_t i = 0; i < dstSlices; ++i)
            {
                uint8_t* out = dst + i * dstSize;
                // Target slice i comes from source slices 2i and 2i + 1. The clamp covers levels
                // whose depth is already 1 while the sides still shrink.
                DownsampleBuffer(m_Format, src + std::min(2 * i, srcSlices - 1) * LayerSize(level), w, h, out);
                if (dstSlices > 1 && 2 * i + 1 < srcSlices)
                {
                    DownsampleBuffer(m_Format, src + (2 * i + 1) * LayerSize(level), w, h, temporary.data());
                    // The result is written over one of its inputs, which works because
                    // BlendBuffer reads just the bytes at the position it writes.
                    BlendBuffer(m_Format, LevelSide(w, 1), LevelSide(h, 1), temporary.data(), out, out);
                }
            }
        }
    }
}

// Start of a level of a flat image; null for another type (logged), a missing block or a level out
// of range. The pointer goes stale when a call such as Resize, Reformat or GenerateMipmaps
// replaces the block.
uint8_t* TextureImage::GetImage(uint32_t level)
{
    if (m_Type != TT_2D)
    {
        KS_LOG(ERROR, Keystone::TextureImage::GetImage, 475, "Invalid type");
        return nullptr;
    }
    return m_Data == nullptr || level >= m_Mipmaps ? nullptr : m_Data + LevelOffset(level);
}

const uint8_t* TextureImage::GetImage(uint32_t level) const
{
    if (m_Type != TT_2D)
    {
        KS_LOG(ERROR, Keystone::TextureImage::GetImage, 457, "Invalid type");
        return nullptr;
    }
    return m_Data == nullptr || level >= m_Mipmaps ? nullptr : m_Data + LevelOffset(level);
}

// Start of one face at one level, under the same null rules as GetImage, with a face above 5 also
// giving null.
uint8_t* TextureImage::GetCubeFace(uint32_t face, uint32_t level)
{
    if (m_Type != TT_CUBEMAP)
    {
        KS_LOG(ERROR, Keystone::TextureImage::GetCubeFace, 514, "Invalid type");
        return nullptr;
    }
    return m_Data == nullptr || level >= m_Mipmaps || face >= 6 ? nullptr
                                                                 : m_Data + LevelOffset(level) + face * LayerSize(level);
}

const uint8_t* TextureImage::GetCubeFace(uint32_t face, uint32_t level) const
{
    if (m_Type != TT_CUBEMAP)
    {
        KS_LOG(ERROR, Keystone::TextureImage::GetCubeFace, 493, "Invalid type");
        return nullptr;
    }
    return m_Data == nullptr || level >= m_Mipmaps || face >= 6 ? nullptr
                                                                 : m_Data + LevelOffset(level) + face * LayerSize(level);
}

// Start of one slice at one level. The valid range shrinks with the level: a volume of 8 slices
// has only 4 at level 1.
uint8_t* TextureImage::GetSlice(uint32_t slice, uint32_t level)
{
    if (m_Type != TT_3D)
    {
        KS_LOG(ERROR, Keystone::TextureImage::GetSlice, 556, "Invalid type");
        return nullptr;
    }
    return m_Data == nullptr || level >= m_Mipmaps || slice >= LayerCount(level)
               ? nullptr
               : m_Data + LevelOffset(level) + slice * LayerSize(level);
}

const uint8_t* TextureImage::GetSlice(uint32_t slice, uint32_t level) const
{
    if (m_Type != TT_3D)
    {
        KS_LOG(ERROR, Keystone::TextureImage::GetSlice, 535, "Invalid type");
        return nullptr;
    }
    return m_Data == nullptr || level >= m_Mipmaps || slice >= LayerCount(level)
               ? nullptr
               : m_Data + LevelOffset(level) + slice * LayerSize(level);
}

void TextureImage::LoadSubImage(int32_t x, int32_t y, const TextureImage& source)
{
    LoadSubImageEx(x, y, source.m_Width, source.m_Height, source);
}

// Draws level 0 of the source into the rectangle at x, y, scaled by nearest sampling to w by h.
// Pixels falling outside this image are skipped, so x and y may be negative. The smaller levels
// keep their old contents.
void TextureImage::LoadSubImageEx(int32_t x, int32_t y, uint32_t w, uint32_t h, const TextureImage& source)
{
    if (IsCompressed(m_Format) || IsCompressed(source.m_Format))
    {
        KS_LOG(ERROR, Keystone::TextureImage::LoadSubImageEx, 582, "This method doesn't work on compressed images");
        return;
    }
    if (m_Data == nullptr || source.m_Data == nullptr || w == 0 || h == 0)
        return;
    const uint32_t dbpp = BytesPerPixel(m_Format);
    const uint32_t sbpp = BytesPerPixel(source.m_Format);
    // With a PF_RGB source and a four-byte target only three channels are written, and the
    // target's alpha stays.
    const uint32_t channels = std::min(dbpp, sbpp);
    const bool swap = (m_Format == PF_BGRA) != (source.m_Format == PF_BGRA);
    const bool direct = w == source.m_Width && h == source.m_Height;
    const float sx = static_cast<float>(source.m_Width) / static_cast<float>(w);
    const float sy = static_cast<float>(source.m_Height) / static_cast<float>(h);
    for (uint32_t j = 0; j < h; ++j)
    {
        // Added in 64 bits with sign, so a negative start does not wrap to a huge unsigned row.
        const int64_t ty = static_cast<int64_t>(y) + j;
        if (ty < 0 || ty >= m_Height)
            continue;
        // Nearest source row: 4 rows drawn into 8 give a factor of 0.5, so row 5 reads row 2. The
        // clamp guards against float rounding past the last row.
        const uint32_t srow = direct ? j : std::min<uint32_t>(static_cast<uint32_t>(sy * j), source.m_Height - 1u);
        for (uint32_t i = 0; i < w; ++i)
        {
            const int64_t tx = static_cast<int64_t>(x) + i;
            if (tx < 0 || tx >= m_Width)
                continue;
            const uint32_t scol = direct ? i : std::min<uint32_t>(static_cast<uint32_t>(sx * i), source.m_Width - 1u);
            const uint8_t* s = source.m_Data + (static_cast<size_t>(srow) * source.m_Width + scol) * sbpp;
            uint8_t* d = m_Data + (static_cast<size_t>(ty) * m_Width + tx) * dbpp;
            for (uint32_t c = 0; c < channels; ++c)
                d[c] = s[c];
            // Overwrites the first and third bytes just copied, as one side is BGRA and the other
            // is not.
            if (swap)
            {
                d[0] = s[2];
                d[2] = s[0];
            }
        }
    }
}

void TextureImage::GetSubImage(int32_t x, int32_t y, uint32_t w, uint32_t h, TextureImage*& out) const
{
    GetSubImageEx(x, y, 0, w, h, out);
}

// Copies a rectangle of level 0 of one slice or face into a new flat image that the caller owns.
// The out pointer is written only on success, so callers should set it to null first.
void TextureImage::GetSubImageEx(int32_t x, int32_t y, uint32_t layer, uint32_t w, uint32_t h, TextureImage*& out) const
{
    if (IsCompressed(m_Format))
    {
        KS_LOG(ERROR, Keystone::TextureImage::GetSubImageEx, 642, "This method doesn't work on compressed images");
        return;
    }
    if (m_Data == nullptr || layer >= LayerCount(0))
        return;
    // The rectangle is clipped to the image: a copy never reads outside the level.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + w, m_Width);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + h, m_Height);
    // Nothing is left after clipping. A start of -2 with width 5 clips to columns 0 to 2, while a
    // start of -5 clips to none and ends here.
    if (x1 <= x0 || y1 <= y0)
        return;
    TextureImage* result = New();
    if (!result->Create(static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0), 1, m_Format, TT_2D, 1))
    {
        result->Delete();
        return;
    }
    const uint32_t bpp = BytesPerPixel(m_Format);
    const uint8_t* base = m_Data + layer * LayerSize(0);
    const size_t rowBytes = static_cast<size_t>(x1 - x0) * bpp;
    for (int64_t row = y0; row < y1; ++row)
        std::memcpy(result->m_Data + (row - y0) * rowBytes, base + (row * m_Width + x0) * bpp, rowBytes);
    out = result;
}

// Deep copy owned by the caller. The result is not null even if its block could not be allocated,
// so its data needs a check.
TextureImage* TextureImage::Clone() const
{
    TextureImage* copy = New();
    if (copy->Create(m_Width, m_Height, m_Depth, m_Format, m_Type, m_Mipmaps) && m_Data != nullptr)
        std::memcpy(copy->m_Data, m_Data, GetTotalSize());
    return copy;
}

void TextureImage::Fill2D(FillCallback fn)
{
    if (m_Type != TT_2D)
    {
        KS_LOG(ERROR, Keystone::TextureImage::Fill2D, 690, "Invalid texture type");
        return;
    }
    if (IsCompressed(m_Format))
    {
        KS_LOG(ERROR, Keystone::TextureImage::Fill2D, 692, "Doesn't works for compressed textures");
        return;
    }
    if (m_Data == nullptr)
        return;
    const uint32_t bpp = BytesPerPixel(m_Format);
    float result[4];
    for (uint32_t y = 0; y < m_Height; ++y)
    {
        for (uint32_t x = 0; x < m_Width; ++x)
        {
            const float uv[2] = {static_cast<float>(x) / m_Width, static_cast<float>(y) / m_Height};
            // The colour is read through the returned pointer, not from the scratch array, so the
            // callback may return either.
            const float* c = fn(result, uv);
            const uint8_t bytes[4] = {SaturatedByte(c[0]), SaturatedByte(c[1]), SaturatedByte(c[2]), SaturatedByte(c[3])};
            WritePixel(m_Data + (static_cast<size_t>(y) * m_Width + x) * bpp, m_Format, bytes);
        }
    }
}

// As Fill2D for each slice of level 0, with the slice number over the depth as third coordinate.
void TextureImage::Fill3D(FillCallback fn)
{
    if (m_Type != TT_3D)
    {
        KS_LOG(ERROR, Keystone::TextureImage::Fill3D, 736, "Invalid texture type");
        return;
    }
    if (IsCompressed(m_Format))
    {
        KS_LOG(ERROR, Keystone::TextureImage::Fill3D, 738, "Doesn't works for compressed textures");
        return;
    }
    if (m_Data == nullptr)
        return;
    const uint32_t bpp = BytesPerPixel(m_Format);
    float result[4];
    for (uint32_t s = 0; s < m_Depth; ++s)
    {
        uint8_t* slice = m_Data + s * LayerSize(0);
        for (uint32_t y = 0; y < m_Height; ++y)
        {
            for (uint32_t x = 0; x < m_Width; ++x)
            {
                const float uvw[3] = {static_cast<float>(x) / m_Width, static_cast<float>(y) / m_Height,
                                      static_cast<float>(s) / m_Depth};
                const float* c = fn(result, uvw);
                const uint8_t bytes[4] = {SaturatedByte(c[0]), SaturatedByte(c[1]), SaturatedByte(c[2]),
                                          SaturatedByte(c[3])};
                WritePixel(slice + (static_cast<size_t>(y) * m_Width + x) * bpp, m_Format, bytes);
            }
        }
    }
}

// As Fill2D for the six faces, but the callback receives a direction from CubeDirection in place
// of flat coordinates.
void TextureImage::FillCUBE(FillCallback fn)
{
    if (m_Type != TT_CUBEMAP)
    {
        KS_LOG(ERROR, Keystone::TextureImage::FillCUBE, 806, "Invalid texture type");
        return;
    }
    if (IsCompressed(m_Format))
    {
        KS_LOG(ERROR, Keystone::TextureImage::FillCUBE, 808, "Doesn't works for compressed textures");
        return;
    }
    if (m_Data == nullptr)
        return;
    const uint32_t bpp = BytesPerPixel(m_Format);
    float result[4];
    for (uint32_t face = 0; face < 6; ++face)
    {
        uint8_t* base = m_Data + face * LayerSize(0);
        for (uint32_t y = 0; y < m_Height; ++y)
        {
            for (uint32_t x = 0; x < m_Width; ++x)
            {
                float direction[3];
                CubeDirection(face, static_cast<float>(x) / m_Width, static_cast<float>(y) / m_Height, direction);
                const float* c = fn(result, direction);
                uint8_t bytes[4];
                for (int32_t k = 0; k < 4; ++k)
                {
                    // Out-of-range results of a cube fill are written as 255, negative ones included.
                    const float scaled = c[k] * 255.0f;
                    bytes[k] = (scaled >= 256.0f || scaled < 0.0f || std::isnan(scaled)) ? 255 : static_cast<uint8_t>(scaled);
                }
                WritePixel(base + (static_cast<size_t>(y) * m_Width + x) * bpp, m_Format, bytes);
            }
        }
    }
}

// ---- buffer operations -----------------------------------------------------------------------

bool TextureImage::ReformatBuffer(uint8_t from, uint8_t to, uint32_t width, uint32_t height, const uint8_t* src,
                                  uint8_t* dst)
{
    // Equal formats are copied as they are, the one way compressed data passes through here.
    if (from == to && from < PF_NONE)
    {
        std::memcpy(dst, src, PlaneSize(width, height, from));
        return true;
    }
    const Converter converter = FindConverter(from, to);
    if (converter == nullptr)
    {
        KS_LOG(ERROR, Keystone::TextureImage::ReformatBuffer, 960, "Conversion not supported");
        return false;
    }
    return converter(from, to, width, height, src, dst);
}

// Nearest-neighbour scaling of one packed plane, with no filtering. The buffers must not overlap,
// since rows are copied with memcpy.
bool TextureImage::ResizeBuffer(uint8_t format, const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight)
{
    if (IsCompressed(format))
    {
        KS_LOG(ERROR, Keystone::TextureImage::ResizeBuffer, 896, "Only works on RGB, RGBA & BGRA textures");
        return false;
    }
    const uint32_t bpp = BytesPerPixel(format);
    if (srcWidth == dstWidth && srcHeight == dstHeight)
    {
        std::memcpy(dst, src, static_cast<size_t>(srcWidth) * srcHeight * bpp);
        return true;
    }
    // Source pixels per target pixel: 8 columns reduced to 3 give about 2.67 and read columns 0, 2
    // and 5.
    const float rx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    const float ry = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    for (uint32_t y = 0; y < dstHeight; ++y)
    {
        const uint32_t sy = std::min(static_cast<uint32_t>(ry * y), srcHeight - 1);
        for (uint32_t x = 0; x < dstWidth; ++x)
        {
            const uint32_t sx = std::min(static_cast<uint32_t>(rx * x), srcWidth - 1);
            std::memcpy(dst + (static_cast<size_t>(y) * dstWidth + x) * bpp, src + (static_cast<size_t>(sy) * srcWidth + sx) * bpp,
                        bpp);
        }
    }
    return true;
}

// Mixes two planes about half and half, byte by byte. The weights add up to 255 and are divided by
// 256, so two bytes of 255 give 254. The target may be one of the inputs.
bool TextureImage::BlendBuffer(uint8_t format, uint32_t width, uint32_t height, const uint8_t* a, const uint8_t* b,
                               uint8_t* dst)
{
    if (IsCompressed(format))
    {
        KS_LOG(ERROR, Keystone::TextureImage::BlendBuffer, 991, "Only works on RGB, RGBA & BGRA textures");
        return false;
    }
    const size_t count = static_cast<size_t>(width) * height * BytesPerPixel(format);
    for (size_t i = 0; i < count; ++i)
        dst[i] = static_cast<uint8_t>((a[i] * 127 + b[i] * 128) >> 8);
    return true;
}

// Halves each side, not below 1. A target pixel weighs the top-left and top-right samples once and
// the bottom-left twice: 10, 20 and 30 give (10 + 20 + 60) / 4 = 22. Channels are treated alike,
// so their order does not matter.
void TextureImage::DownsampleBuffer(uint8_t format, const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                    uint8_t* dst)
{
    const uint32_t w = std::max(srcWidth >> 1, 1u);
    const uint32_t h = std::max(srcHeight >> 1, 1u);
    const uint32_t channels = format == PF_RGB ? 3 : 4;
    for (uint32_t y = 0; y < h; ++y)
    {
        // A level one pixel wide or high has no neighbour: its samples are clamped to the level.
        const uint32_t y0 = std::min(2 * y, srcHeight - 1);
        const uint32_t y1 = std::min(2 * y + 1, srcHeight - 1);
        for (uint32_t x = 0; x < w; ++x)
        {
            const uint32_t x0 = std::min(2 * x, srcWidth - 1);
            const uint32_t x1 = std::min(2 * x + 1, srcWidth - 1);
            const uint8_t* a = src + (static_cast<size_t>(y0) * srcWidth + x0) * channels;
            const uint8_t* b = src + (static_cast<size_t>(y0) * srcWidth + x1) * channels;
            const uint8_t* c = src + (static_cast<size_t>(y1) * srcWidth + x0) * channels;
            uint8_t* d = dst + (static_cast<size_t>(y) * w + x) * channels;
            for (uint32_t k = 0; k < channels; ++k)
                d[k] = static_cast<uint8_t>((a[k] + b[k] + 2 * c[k]) >> 2);
        }
    }
}

void TextureImage::CompressDXT1Block(const uint8_t* bgra, uint8_t* out)
{
    CompressColourBlock(bgra, out);
}

// Writes a 16-byte BC3 block: 8 bytes of alpha, then the colour block. The end values are the
// largest and smallest alpha; stored larger first, they select the table with six values in
// between.
void TextureImage::CompressDXT5Block(const uint8_t* bgra, uint8_t* out)
{
    // The first pair replaces these starting values even when its difference is 0.
    int32_t best = -1;
    int32_t amax = bgra[3];
    int32_t amin = bgra[7];
    for (int32_t i = 0; i < 15; ++i)
    {
        for (int32_t j = i + 1; j < 16; ++j)
        {
            const int32_t diff = bgra[i * 4 + 3] - bgra[j * 4 + 3];
            if (diff * diff > best)
            {
                best = diff * diff;
                amax = std::max(bgra[i * 4 + 3], bgra[j * 4 + 3]);
                amin = std::min(bgra[i * 4 + 3], bgra[j * 4 + 3]);
            }
        }
    }
    // Half a step between neighbouring table values, so the thresholds lie midway between them.
    // Alphas from 0 to 140 have table steps of 20 and thresholds 10, 30, 50 up to 130.
    const int32_t e = (amax - amin) / 14;
    int32_t thresholds[7];
    thresholds[0] = amin + e;
    for (int32_t k = 1; k <= 6; ++k)
        thresholds[k] = ((7 - k) * amin + k * amax) / 7 + e;
    uint64_t bits = 0;
    for (int32_t p = 0; p < 16; ++p)
    {
        const int32_t alpha = bgra[p * 4 + 3];
        int32_t n = 0;
        for (int32_t t : thresholds)
            n += t >= alpha ? 1 : 0;
        // n counts the thresholds at or above the alpha. None means the largest value (index 0),
        // all seven the smallest (index 1); the others run downwards from index 2. In the 0 to 140
        // case an alpha of 120 has only 130 above it, so index 2, which decodes to 120. Equal
        // alphas give n = 7 and index 1, valid in either table.
        const uint64_t index = n == 0 ? 0 : (n == 7 ? 1 : static_cast<uint64_t>(n + 1));
        bits |= index << (p * 3);
    }
    out[0] = static_cast<uint8_t>(amax);
    out[1] = static_cast<uint8_t>(amin);
    for (int32_t k = 0; k < 6; ++k)
        out[2 + k] = static_cast<uint8_t>(bits >> (8 * k));
    CompressColourBlock(bgra, out + 8);
}

void TextureImage::DecompressDXT1Block(const uint8_t* block, uint8_t* rgba)
{
    DecompressColourBlock(block, rgba, true);
}

void TextureImage::DecompressDXT5Block(const uint8_t* block, uint8_t* rgba)
{
    // The colour half follows the 8 alpha bytes. It goes first because it writes 255 into each
    // alpha, which the alpha half then replaces.
    DecompressColourBlock(block + 8, rgba, false);
    DecompressAlphaBlock(block, rgba);
}

// Expands one compressed plane to RGBA, for which the caller provides width * height * 4 bytes.
// False for an uncompressed format. Blocks at the right and bottom edge are read whole but written
// only inside the plane: 6x6 reads four blocks and writes 36 pixels.
bool TextureImage::DecompressBuffer(uint8_t format, uint32_t width, uint32_t height, const uint8_t* src, uint8_t* rgba)
{
    if (!IsCompressed(format))
        return false;
    const uint32_t blockBytes = format == PF_DXT1 ? 8 : 16;
    uint8_t pixels[64];
    for (uint32_t by = 0; by < height; by += 4)
    {
        for (uint32_t bx = 0; bx < width; bx += 4)
        {
            if (format == PF_DXT1)
                DecompressDXT1Block(src, pixels);
            else
                DecompressDXT5Block(src, pixels);
            src += blockBytes;
            for (uint32_t y = 0; y < 4 && by + y < height; ++y)
                for (uint32_t x = 0; x < 4 && bx + x < width; ++x)
                    std::memcpy(rgba + ((static_cast<size_t>(by) + y) * width + bx + x) * 4, pixels + (y * 4 + x) * 4, 4);
        }
    }
    return true;
}

// Maps a face and its u, v in 0..1 to a direction. Faces 0 and 1 look along the first axis, 2 and
// 3 the second, 4 and 5 the third, the even one of each pair being positive. The component along
// the axis is 1 at the centre of a face and falls with the distance from it, to 0 at u = 0, v =
// 0.5. The result is not normalised.
void TextureImage::CubeDirection(uint32_t face, float u, float v, float* direction)
{
    const float a = 2.0f * u - 1.0f;
    const float b = 2.0f * v - 1.0f;
    const float s = (face % 2 == 0) ? 1.0f : -1.0f;
    const float m = (1.0f - std::sqrt(a * a + b * b)) * s;
    if (face < 2)
    {
        direction[0] = m;
        direction[1] = b;
        direction[2] = a;
    }
    else if (face < 4)
    {
        direction[0] = b;
        direction[1] = m;
        direction[2] = a;
    }
    else
    {
        direction[0] = a;
        direction[1] = b;
        direction[2] = m;
    }
}

} // namespace Keystone
