// The glyph atlas every FreeType font shares: page slots (packer, image, texture), dirty flags,
// the page count and the first page a new glyph tries, under one recursive lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Lock.h"

namespace Keystone
{
class DynamicTexture;
class ImageBlitter;
class TextureImage;
} // namespace Keystone

namespace Keystone::Detail
{

// A row of glyphs of at most its height, filled left to right.
struct FontAtlasShelf
{
    uint16_t y = 0;
    uint16_t height = 0;
    uint16_t x = 0;
};

struct FontAtlasPage
{
    ImageBlitter* packer = nullptr;
    TextureImage* image = nullptr;
    DynamicTexture* texture = nullptr; // null where no texture manager exists
    // New glyphs go on shelves (a few comparisons, checked against the packer's map); areas
    // freed by destroyed fonts are found again by the packer's own search of the page.
    std::vector<FontAtlasShelf> shelves;
    uint16_t nextShelfY = 0;
    bool hasFreedAreas = false;
    // Glyph areas in use; a page whose last glyph went starts its shelves afresh.
    uint32_t glyphCount = 0;
};

// Finds room for an area of width x height texels (the margin added) on the page; the corner of
// the area with its margin in x, y.
bool AllocateOnPage(FontAtlasPage& page, uint32_t width, uint32_t height, uint32_t margin, uint32_t pageSize,
                    uint32_t& x, uint32_t& y);

struct FontAtlas
{
    static constexpr int32_t kSlots = 32;

    FontAtlasPage pages[kSlots];
    bool dirty[kSlots] = {};
    int32_t pageCount = 0;
    int32_t firstFreePage = 0;
    bool initialised = false;
    ICriticalSection lock;
};

// The process-wide atlas (made on first use, never destroyed: fonts may end after main).
FontAtlas& GetFontAtlas();

} // namespace Keystone::Detail
