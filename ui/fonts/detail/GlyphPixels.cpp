/*
 * Turns a FreeType bitmap into atlas texels in two steps: ReadGlyphCoverage unpacks its rows into
 * a coverage vector, and MakeGlyphTexels widens that vector to four bytes a pixel. Neither keeps
 * state between calls, and on success each replaces what its output vector held.
 */
#include "ui/fonts/detail/GlyphPixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Keystone::Detail
{

bool ReadGlyphCoverage(const FT_Bitmap& bitmap, std::vector<uint8_t>& coverage)
{
    uint32_t bits = 0;
    uint32_t levels = 0;
    switch (bitmap.pixel_mode)
    {
        case FT_PIXEL_MODE_MONO:
            bits = 1;
            levels = 2;
            break;
        case FT_PIXEL_MODE_GRAY2:
            bits = 2;
            levels = 4;
            break;
        case FT_PIXEL_MODE_GRAY4:
            bits = 4;
            levels = 16;
            break;
        case FT_PIXEL_MODE_GRAY:
            bits = 8;
            // A count outside 2..256 is read as 256 levels; a count of 1 would make top 0 and the
            // scaling below divide by zero.
            levels = bitmap.num_grays >= 2 && bitmap.num_grays <= 256 ? bitmap.num_grays : 256;
            break;
        default:
            return false;
    }
    const uint32_t width = bitmap.width;
    const uint32_t rows = bitmap.rows;
    // Rounds up to whole bytes: 10 pixels of 2 bits are 20 bits, so 3 bytes.
    const uint64_t rowBytes = (uint64_t{width} * bits + 7) / 8;
    const auto pitch = static_cast<uint64_t>(std::abs(static_cast<int64_t>(bitmap.pitch)));
    if (bitmap.buffer == nullptr || pitch < rowBytes)
        return false;
    const uint32_t mask = bits == 8 ? 0xFFu : (1u << bits) - 1u;
    const uint32_t top = levels - 1;
    coverage.assign(static_cast<std::size_t>(width) * rows, 0);
    for (uint32_t j = 0; j < rows; ++j)
    {
        // With 3 rows and a negative pitch, the top row (j = 0) is read from memory row 2.
        const uint64_t rowIndex = bitmap.pitch >= 0 ? j : rows - 1 - j;
        const uint8_t* row = bitmap.buffer + rowIndex * pitch;
        if (bits == 8 && top == 255 && width > 0)
        {
            // What FreeType renders: a byte a pixel on 256 levels, which is the coverage itself.
            std::memcpy(coverage.data() + static_cast<std::size_t>(j) * width, row, width);
            continue;
        }
        for (uint32_t i = 0; i < width; ++i)
        {
            const uint64_t bit = uint64_t{i} * bits;
            // At 2 bits a pixel, pixel 5 starts at bit 10, which is bit 2 of byte 1, so the shift
            // is 8 - 2 - 2 = 4.
            const uint32_t shift = 8 - bits - static_cast<uint32_t>(bit & 7);
            // The clamp keeps a byte above the top level from scaling past 255 and wrapping in the
            // cast.
            const uint32_t level = std::min((uint32_t{row[bit >> 3]} >> shift) & mask, top);
            // Adding top / 2 rounds to nearest: level 5 of top 16 gives (1275 + 8) / 16 = 80,
            // where plain division gives 79.
            coverage[static_cast<std::size_t>(j) * width + i] =
                static_cast<uint8_t>((level * 255 + top / 2) / top);
        }
    }
    return true;
}

void MakeGlyphTexels(const std::vector<uint8_t>& coverage, std::vector<uint8_t>& texels)
{
    texels.assign(coverage.size() * 4, 255);
    for (std::size_t i = 0; i < coverage.size(); ++i)
        texels[i * 4 + 3] = coverage[i];
}

} // namespace Keystone::Detail
