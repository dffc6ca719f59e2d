/*
 * Answers size and naming questions about pixel and vertex formats, maps each format to its OpenGL
 * description, and unpacks DXT1 and DXT5 blocks on the CPU. The functions keep no state, so they
 * can be called in any order. Row pitch and row count build on the unit size and together give the
 * byte size of an image. The GL mapping and the DXT decoder are a pair: when decoding is asked
 * for, the mapping describes the BGRA bytes that the decoder writes.
 */
#include "platform/gfx/detail/GlCommon.h"

#include <algorithm>

namespace Keystone::Gfx
{

const char* ResultName(Result r)
{
    switch (r)
    {
        case Result::Ok:
            return "Ok";
        case Result::InvalidCall:
            return "InvalidCall";
        case Result::OutOfMemory:
            return "OutOfMemory";
        case Result::NotAvailable:
            return "NotAvailable";
        case Result::WrongThread:
            return "WrongThread";
        case Result::Failed:
            return "Failed";
    }
    return "?";
}

bool IsCompressedFormat(Format f)
{
    return f == Format::DXT1 || f == Format::DXT5;
}

bool IsDepthFormat(Format f)
{
    return f == Format::D16 || f == Format::D24S8;
}

// Unknown gives 0, and so a row pitch of 0 as well. For DXT formats the unit is a whole 4x4 block,
// so the result must not be multiplied by a pixel count.
uint32_t FormatUnitBytes(Format f)
{
    switch (f)
    {
        case Format::A8R8G8B8:
        case Format::X8R8G8B8:
        case Format::G16R16F:
        case Format::R32F:
        case Format::D24S8:
            return 4;
        case Format::DXT1:
        case Format::A16B16G16R16F:
        case Format::G32R32F:
            return 8;
        case Format::DXT5:
        case Format::A32B32G32R32F:
            return 16;
        case Format::R16F:
        case Format::D16:
            return 2;
        case Format::Unknown:
            break;
    }
    return 0;
}

// Compressed widths round up to whole blocks: a DXT1 row 10 pixels wide needs (10 + 3) / 4 = 3
// blocks, or 24 bytes. The minimum of one block matters only for width 0; an uncompressed width of
// 0 gives 0.
uint32_t FormatRowPitch(Format f, uint32_t width)
{
    if (IsCompressedFormat(f))
        return std::max(1u, (width + 3) / 4) * FormatUnitBytes(f);
    return width * FormatUnitBytes(f);
}

uint32_t FormatRowCount(Format f, uint32_t height)
{
    return IsCompressedFormat(f) ? std::max(1u, (height + 3) / 4) : height;
}

// The table is indexed by the enumerator's value, so its order must match Format exactly; a new
// format needs its name at the same position. Values past the end give "?".
const char* FormatName(Format f)
{
    static const char* names[] = {"Unknown",       "A8R8G8B8", "X8R8G8B8",      "DXT1", "DXT5",
                                  "R16F",          "G16R16F",  "A16B16G16R16F", "R32F", "G32R32F",
                                  "A32B32G32R32F", "D16",      "D24S8"};
    auto i = static_cast<size_t>(f);
    return i < sizeof(names) / sizeof(names[0]) ? names[i] : "?";
}

// Every DeclType is handled, so 0 comes back only for a value outside the enumeration.
uint32_t DeclTypeSize(DeclType t)
{
    switch (t)
    {
        case DeclType::Float1:
        case DeclType::Color:
        case DeclType::UByte4:
        case DeclType::UByte4N:
        case DeclType::Short2:
        case DeclType::Short2N:
        case DeclType::Half2:
            return 4;
        case DeclType::Float2:
        case DeclType::Short4:
        case DeclType::Short4N:
        case DeclType::Half4:
            return 8;
        case DeclType::Float3:
            return 12;
        case DeclType::Float4:
            return 16;
    }
    return 0;
}

namespace Detail
{

GlFormat GetGlFormat(Format format, bool decodeDxt)
{
    GlFormat g;
    auto one = [&](int from)
    {
        for (int i = from; i < 4; ++i)
            g.swizzle[i] = GL_ONE;
    };
    switch (format)
    {
        case Format::A8R8G8B8:
            g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, false};
            break;
        case Format::X8R8G8B8:
            g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, false};
            g.swizzle[3] = GL_ONE;
            break;
        case Format::DXT1:
        case Format::DXT5:
            // Decoded blocks are uploaded as plain BGRA bytes, the order DecodeDxt writes. The
            // cast is needed because the conditional yields a non-constant int, which braces would
            // reject as a narrowing conversion.
            if (decodeDxt)
                g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, false};
            else
                g = {static_cast<GLenum>(format == Format::DXT1 ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
                                                                : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT),
                     GL_RGBA, GL_UNSIGNED_BYTE, true};
            break;
        // D3D reads missing channels of float formats as 1; GL reads them as 0, so they are swizzled.
        case Format::R16F:
            g = {GL_R16F, GL_RED, GL_HALF_FLOAT, false};
            one(1);
            break;
        case Format::G16R16F:
            g = {GL_RG16F, GL_RG, GL_HALF_FLOAT, false};
            one(2);
            break;
        case Format::A16B16G16R16F:
            g = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false};
            break;
        case Format::R32F:
            g = {GL_R32F, GL_RED, GL_FLOAT, false};
            one(1);
            break;
        case Format::G32R32F:
            g = {GL_RG32F, GL_RG, GL_FLOAT, false};
            one(2);
            break;
        case Format::A32B32G32R32F:
            g = {GL_RGBA32F, GL_RGBA, GL_FLOAT, false};
            break;
        case Format::D16:
            g = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, false};
            break;
        case Format::D24S8:
            // GL_UNSIGNED_INT_24_8 packs each pixel into 32 bits, with depth in the upper 24 and
            // stencil in the lower 8.
            g = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false};
            break;
        case Format::Unknown:
            break;
    }
    if (g.swizzle[0] == 0)
    {
        g.swizzle[0] = GL_RED;
        g.swizzle[1] = GL_GREEN;
        g.swizzle[2] = GL_BLUE;
        g.swizzle[3] = GL_ALPHA;
    }
    return g;
}

namespace
{

// Widens 5, 6 and 5 bits to 0..255, adding about half the divisor to round to nearest: red 31
// gives 255, red 16 gives 4095 / 31 = 132.
void Rgb565(uint16_t c, uint8_t out[3])
{
    uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    out[0] = static_cast<uint8_t>((r * 255 + 15) / 31);
    out[1] = static_cast<uint8_t>((g * 255 + 31) / 63);
    out[2] = static_cast<uint8_t>((b * 255 + 15) / 31);
}

// Colour half of a block: four RGBA entries; with punchThrough (DXT1) c0 <= c1 selects the three-colour
// mode with transparent black.
void ColorBlock(const uint8_t* b, bool punchThrough, uint8_t palette[4][4], uint32_t& indices)
{
    uint16_t c0 = static_cast<uint16_t>(b[0] | (b[1] << 8));
    uint16_t c1 = static_cast<uint16_t>(b[2] | (b[3] << 8));
    // Two bits per pixel, the first pixel in the lowest bits. The last byte is cast before
    // shifting because its top bit would otherwise land in the sign bit of an int.
    indices = static_cast<uint32_t>(b[4]) | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24);
    uint8_t rgb0[3], rgb1[3];
    Rgb565(c0, rgb0);
    Rgb565(c1, rgb1);
    for (int i = 0; i < 3; ++i)
    {
        palette[0][i] = rgb0[i];
        palette[1][i] = rgb1[i];
        // The order of the packed 16-bit values picks the mode, so they are compared before
        // expansion. In four-colour mode, endpoints 255 and 0 give 170 and 85; in three-colour
        // mode they give 127 and black.
        if (c0 > c1 || !punchThrough)
        {
            palette[2][i] = static_cast<uint8_t>((2 * rgb0[i] + rgb1[i] + 1) / 3);
            palette[3][i] = static_cast<uint8_t>((rgb0[i] + 2 * rgb1[i] + 1) / 3);
        }
        else
        {
            palette[2][i] = static_cast<uint8_t>((rgb0[i] + rgb1[i]) / 2);
            palette[3][i] = 0;
        }
    }
    palette[0][3] = palette[1][3] = palette[2][3] = 255;
    palette[3][3] = (c0 > c1 || !punchThrough) ? 255 : 0;
}

} // namespace

// Expects tightly packed blocks and writes width * height * 4 bytes without row padding. Any
// format but DXT5 is read as DXT1. A 5x5 DXT1 image reads 2x2 blocks, 32 bytes, and writes 100
// bytes.
void DecodeDxt(Format format, const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* bgra)
{
    const bool dxt5 = format == Format::DXT5;
    const uint32_t blockBytes = dxt5 ? 16 : 8;
    const uint32_t bw = std::max(1u, (width + 3) / 4), bh = std::max(1u, (height + 3) / 4);
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx)
        {
            const uint8_t* b = blocks + (by * bw + bx) * blockBytes;
            uint8_t alpha[16];
            std::fill(alpha, alpha + 16, uint8_t(255));
            if (dxt5)
            {
                uint8_t a[8];
                a[0] = b[0];
                a[1] = b[1];
                // A larger first endpoint selects six values in between: 255 and 0 give 219 down
                // to 36. Otherwise, equal endpoints included, there are four in between, and the
                // last two entries are fixed at 0 and 255.
                if (a[0] > a[1])
                    for (int i = 1; i < 7; ++i)
                        a[i + 1] = static_cast<uint8_t>(((7 - i) * a[0] + i * a[1] + 3) / 7);
                else
                {
                    for (int i = 1; i < 5; ++i)
                        a[i + 1] = static_cast<uint8_t>(((5 - i) * a[0] + i * a[1] + 2) / 5);
                    a[6] = 0;
                    a[7] = 255;
                }
                // Sixteen 3-bit codes fill 48 bits, and some straddle bytes (pixel 2 uses bits 6
                // to 8), so all six bytes are joined before extraction.
                uint64_t bits = 0;
                for (int i = 0; i < 6; ++i)
                    bits |= static_cast<uint64_t>(b[2 + i]) << (8 * i);
                for (int i = 0; i < 16; ++i)
                    alpha[i] = a[(bits >> (3 * i)) & 7];
                // The colour half follows the 8 alpha bytes.
                b += 8;
            }
            uint8_t palette[4][4];
            uint32_t indices;
            ColorBlock(b, !dxt5, palette, indices);
            for (uint32_t py = 0; py < 4; ++py)
                for (uint32_t px = 0; px < 4; ++px)
                {
                    uint32_t x = bx * 4 + px, y = by * 4 + py;
                    // Edge blocks can reach past the image. At width 5 the second block covers
                    // columns 4 to 7, and only column 4 may be written.
                    if (x >= width || y >= height)
                        continue;
                    uint32_t i = py * 4 + px;
                    const uint8_t* c = palette[(indices >> (2 * i)) & 3];
                    // Widening y first keeps the byte offset from wrapping at 32 bits on large
                    // images.
                    uint8_t* o = bgra + (static_cast<size_t>(y) * width + x) * 4;
                    o[0] = c[2];
                    o[1] = c[1];
                    o[2] = c[0];
                    o[3] = dxt5 ? alpha[i] : c[3];
                }
        }
}

} // namespace Detail
} // namespace Keystone::Gfx
