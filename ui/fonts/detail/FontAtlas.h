// The glyph atlas every FreeType font shares: page slots (packer, image, texture), dirty flags,
// the page count and the first page a new glyph tries, under one recursive lock.
#pragma once

#include <cstdint>

#include "engine/kernel/Lock.h"

namespace Keystone
{
class DynamicTexture;
class ImageBlitter;
class TextureImage;
} // namespace Keystone

namespace Keystone::Detail
{

struct FontAtlasPage
{
    ImageBlitter* packer = nullptr;
    TextureImage* image = nullptr;
    DynamicTexture* texture = nullptr; // null where no texture manager exists
};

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
