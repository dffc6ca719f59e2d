/*
 * Packs pixel blocks into a target image and tracks the taken pixels in a bit map, row after row
 * with no gap between rows. SetTarget has to come first, since it fixes the size and the map that
 * the other methods work on. Insert asks FindSpace for a free spot and passes it to Blit, which
 * marks the padded rectangle through MarkRect and then copies the pixels. Clear uses MarkRect to
 * give a rectangle back.
 */
#include "engine/render/image/ImageBlitter.h"

#include <algorithm>
#include <cstring>

#include "engine/render/image/TextureImage.h"

namespace Keystone
{

// The size is copied here, so a target that changes size or format later has to be set again. Null
// leaves an empty map, in which FindSpace finds nothing.
void ImageBlitter::SetTarget(TextureImage* image)
{
    m_Occupancy.clear();
    m_Target = image;
    m_Width = 0;
    m_Height = 0;
    if (image == nullptr)
        return;
    // Blocks are copied as four bytes a pixel in the target's own order: a BGRA target (what the
    // device takes) stays so, for its uploads to be plain copies; others become RGBA.
    if (image->GetFormat() != PF_BGRA)
        image->Reformat(PF_RGBA);
    m_Width = image->GetWidth();
    m_Height = image->GetHeight();
    // One bit per pixel, rounded up to whole bytes.
    m_Occupancy.assign((static_cast<size_t>(m_Width) * m_Height + 7) / 8, 0);
}

// x and y must lie inside the target, as the index is not checked. In a target 10 wide, (3, 2) is
// bit 23: byte 2, bit 7.
bool ImageBlitter::IsUsed(uint32_t x, uint32_t y) const
{
    const size_t bit = static_cast<size_t>(y) * m_Width + x;
    return (m_Occupancy[bit >> 3] & (1u << (bit & 7))) != 0;
}

namespace
{

// The bits lo..hi (both included, 0..7) of a map byte.
uint8_t ImageBlitterByteMask(size_t lo, size_t hi)
{
    // lo = 2 and hi = 5 give 0x3FC & 0x3F = 0x3C, which is bits 2 to 5.
    return static_cast<uint8_t>((0xFFu << lo) & (0xFFu >> (7 - hi)));
}

} // namespace

void ImageBlitter::SetUsedBits(size_t first, size_t last, bool used)
{
    // An empty range has to stop here, as last - 1 would wrap for last = 0.
    if (first >= last)
        return;
    const size_t firstByte = first >> 3;
    const size_t lastByte = (last - 1) >> 3;
    const auto apply = [&](size_t index, uint8_t mask)
    {
        if (used)
            m_Occupancy[index] |= mask;
        else
            m_Occupancy[index] &= static_cast<uint8_t>(~mask);
    };
    if (firstByte == lastByte)
    {
        apply(firstByte, ImageBlitterByteMask(first & 7, (last - 1) & 7));
        return;
    }
    // The edge bytes may also hold bits of neighbouring pixels, so they are changed through a
    // mask. Bits 5 to 19 become bits 5 to 7 of byte 0, the whole of byte 1 and bits 0 to 3 of byte
    // 2.
    apply(firstByte, ImageBlitterByteMask(first & 7, 7));
    if (lastByte > firstByte + 1)
        std::memset(m_Occupancy.data() + firstByte + 1, used ? 0xFF : 0x00, lastByte - firstByte - 1);
    apply(lastByte, ImageBlitterByteMask(0, (last - 1) & 7));
}

bool ImageBlitter::AnyUsedBits(size_t first, size_t last) const
{
    if (first >= last)
        return false;
    const size_t firstByte = first >> 3;
    const size_t lastByte = (last - 1) >> 3;
    if (firstByte == lastByte)
        return (m_Occupancy[firstByte] & ImageBlitterByteMask(first & 7, (last - 1) & 7)) != 0;
    if ((m_Occupancy[firstByte] & ImageBlitterByteMask(first & 7, 7)) != 0 ||
        (m_Occupancy[lastByte] & ImageBlitterByteMask(0, (last - 1) & 7)) != 0)
        return true;
    for (size_t i = firstByte + 1; i < lastByte; ++i)
        if (m_Occupancy[i] != 0)
            return true;
    return false;
}

bool ImageBlitter::IsAreaFree(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const
{
    if (static_cast<uint64_t>(x) + w > m_Width || static_cast<uint64_t>(y) + h > m_Height)
        return false;
    for (uint32_t row = y; row < y + h; ++row)
    {
        const size_t start = static_cast<size_t>(row) * m_Width + x;
        if (AnyUsedBits(start, start + w))
            return false;
    }
    return true;
}

void ImageBlitter::MarkRect(int32_t x, int32_t y, uint32_t w, uint32_t h, bool used)
{
    if (m_Target == nullptr || m_Target->GetData() == nullptr)
        return;
    // Clipping in 64 bits lets a rectangle hang over an edge: x = -3 with w = 10 leaves columns 0
    // to 6.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + w, m_Width);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + h, m_Height);
    if (x0 >= x1 || y0 >= y1)
        return;
    uint8_t* pixels = m_Target->GetData();
    // A row at a time: the pixels cleared and the occupancy bits set in one go each.
    for (int64_t py = y0; py < y1; ++py)
    {
        std::memset(pixels + (py * m_Width + x0) * 4, 0, static_cast<size_t>(x1 - x0) * 4);
        SetUsedBits(static_cast<size_t>(py * m_Width + x0), static_cast<size_t>(py * m_Width + x1), used);
    }
}

bool ImageBlitter::FindSpace(uint32_t w, uint32_t h)
{
    if (m_Target == nullptr || m_Occupancy.empty())
        return false;
    const uint32_t needX = paddingX + w;
    const uint32_t needY = paddingY + h;
    uint32_t sx = 0;
    uint32_t sy = 0;
    uint32_t y = 0;
    // (sx, sy) is the corner of the current candidate. Once a row is free as far as column sx +
    // needX, y steps down and x returns to sx, so the same columns are tested row by row. A used
    // pixel drops the candidate, and the scan goes on to the right from the row it has reached.
    while (y < m_Height)
    {
        bool inRun = false;
        uint32_t x = 0;
        while (x < m_Width)
        {
            if (IsUsed(x, y))
            {
                inRun = false;
                ++x;
                continue;
            }
            if (!inRun)
            {
                inRun = true;
                sx = x;
                sy = y;
            }
            if (x - sx >= needX)
            {
                // Wide enough here: check the same columns on the next row.
                ++y;
                if (y >= m_Height)
                    return false;
                if (y - sy >= needY)
                {
                    m_FoundX = static_cast<uint16_t>(sx);
                    m_FoundY = static_cast<uint16_t>(sy);
                    m_FoundWidth = static_cast<uint16_t>(w);
                    m_FoundHeight = static_cast<uint16_t>(h);
                    return true;
                }
                x = sx;
                continue;
            }
            ++x;
        }
        ++y;
    }
    m_FoundX = m_FoundY = m_FoundWidth = m_FoundHeight = kNotFound;
    return false;
}

void ImageBlitter::Blit(int32_t x, int32_t y, uint32_t w, uint32_t h, const uint8_t* pixels)
{
    if (m_Target == nullptr || m_Target->GetData() == nullptr || pixels == nullptr)
        return;
    // Has to run before the copy, because MarkRect zeroes the pixels of the whole padded
    // rectangle, the block's own included.
    MarkRect(x - paddingX / 2, y - paddingY / 2, w + paddingX, h + paddingY, true);
    uint8_t* target = m_Target->GetData();
    // The columns of the block inside the target, copied a row at a time.
    const int64_t i0 = std::max<int64_t>(0, -static_cast<int64_t>(x));
    // For x = -2 and w = 5 in a target 8 wide, i0 is 2 and i1 is 5: source columns 2 to 4 land in
    // target columns 0 to 2.
    const int64_t i1 = std::min<int64_t>(w, static_cast<int64_t>(m_Width) - x);
    if (i0 >= i1)
        return;
    for (uint32_t j = 0; j < h; ++j)
    {
        const int64_t ty = static_cast<int64_t>(y) + j;
        if (ty < 0 || ty >= m_Height)
            continue;
        std::memcpy(target + (ty * m_Width + x + i0) * 4, pixels + (static_cast<size_t>(j) * w + i0) * 4,
                    static_cast<size_t>(i1 - i0) * 4);
    }
}

void ImageBlitter::Clear(int32_t x, int32_t y, uint32_t w, uint32_t h)
{
    MarkRect(x - paddingX / 2, y - paddingY / 2, w + paddingX, h + paddingY, false);
}

bool ImageBlitter::Insert(uint32_t w, uint32_t h, const uint8_t* pixels)
{
    if (!FindSpace(w, h))
        return false;
    // The found corner is that of the padded area. Blit takes the same half padding off again, so
    // the marked rectangle starts at the found corner.
    Blit(m_FoundX + paddingX / 2, m_FoundY + paddingY / 2, w, h, pixels);
    return true;
}

} // namespace Keystone
