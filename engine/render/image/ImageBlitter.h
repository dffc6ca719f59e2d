// Keystone::ImageBlitter: a small rectangle packer that places 4-byte pixel blocks (in the
// target's order, RGBA or BGRA) into a TextureImage
// (the font atlases) and remembers the used pixels in a bit map. Blocks keep a free border of
// paddingX / paddingY pixels around them. No lock: its user serialises access.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class TextureImage;

class ImageBlitter : public PluginNode
{
    KS_PLUGIN_CLASS(ImageBlitter, "ImageBlitter")
    KS_PROTOTYPE(ImageBlitter)

public:
    static constexpr uint16_t kNotFound = 0xFFFF;

    uint16_t paddingX = 0;
    uint16_t paddingY = 0;

    // Frees the map; with a target, makes it RGBA (a BGRA one stays BGRA) and allocates a zeroed
    // map of its size.
    void SetTarget(TextureImage* image);
    bool FindSpace(uint32_t w, uint32_t h);
    void Blit(int32_t x, int32_t y, uint32_t w, uint32_t h, const uint8_t* pixels);
    void Clear(int32_t x, int32_t y, uint32_t w, uint32_t h);
    bool Insert(uint32_t w, uint32_t h, const uint8_t* pixels);
    void MarkRect(int32_t x, int32_t y, uint32_t w, uint32_t h, bool used);

    bool IsUsed(uint32_t x, uint32_t y) const;
    // Whether no pixel of the rectangle is used; one reaching past the image is not free.
    bool IsAreaFree(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const;
    uint16_t GetFoundX() const { return m_FoundX; }
    uint16_t GetFoundY() const { return m_FoundY; }
    uint16_t GetFoundWidth() const { return m_FoundWidth; }
    uint16_t GetFoundHeight() const { return m_FoundHeight; }
    size_t GetOccupancyBytes() const { return m_Occupancy.size(); }

private:
    // Bits [first, last) of the map (rows follow each other), a whole byte at a time where the
    // range covers one: glyph rectangles are marked and checked a row at a time.
    void SetUsedBits(size_t first, size_t last, bool used);
    bool AnyUsedBits(size_t first, size_t last) const;

    uint16_t m_Width = 0;
    uint16_t m_Height = 0;
    TextureImage* m_Target = nullptr;
    std::vector<uint8_t> m_Occupancy;
    uint16_t m_FoundX = kNotFound;
    uint16_t m_FoundY = kNotFound;
    uint16_t m_FoundWidth = kNotFound;
    uint16_t m_FoundHeight = kNotFound;
};

} // namespace Keystone
