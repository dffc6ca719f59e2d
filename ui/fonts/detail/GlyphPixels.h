// The per-pixel work of loading a glyph: FreeType's bitmap read into coverage, and the coverage
// made into the atlas's texels. Kept in a file of its own, optimised in every build: a font
// loads hundreds of glyphs at once, each read pixel by pixel.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <vector>

namespace Keystone::Detail
{

// The glyph's coverage, one byte a pixel (0..255) from the top row down, each pixel read by the
// packing of its mode: 1, 2, 4 or 8 bits, the first pixel in the high bits, rows `pitch` bytes
// apart (a negative pitch keeps the bottom row first in memory). False for a mode the atlas
// cannot hold (colour, sub-pixel) and for rows too short for the width: nothing is read then.
bool ReadGlyphCoverage(const FT_Bitmap& bitmap, std::vector<uint8_t>& coverage);

// Four bytes a pixel: white, with the coverage as alpha.
void MakeGlyphTexels(const std::vector<uint8_t>& coverage, std::vector<uint8_t>& texels);

} // namespace Keystone::Detail
