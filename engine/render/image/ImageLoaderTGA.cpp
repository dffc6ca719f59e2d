/*
 * Decodes TGA files, plain or run-length packed, into an Image and writes 3- and 4-channel images
 * back as plain ones. Load parses the header, finds the colour map and holds the bytes left
 * against the pixel count before it allocates; then a packet loop passes stored values through one
 * decoder into a temporary buffer. That buffer is flipped when the file is bottom-up and handed to
 * an Image at the very end, so the earlier error exits have nothing to release. Null means
 * failure. Save runs the other way, one row at a time.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/kernel/Log.h"
#include "engine/render/image/ImageLoaders.h"
#include "engine/render/image/detail/ByteReader.h"

namespace Keystone
{

namespace
{

using Detail::ReadU16;

// Size of the fixed header; the id text, the colour map and the pixels follow it in that order.
constexpr uint32_t kTgaHeaderBytes = 18;

// Filled field by field, not overlaid on the file: alignment pads the 16-bit members here, while
// in the file mapLength sits at the odd offset 5.
struct TgaHeader
{
    uint8_t idLength;
    uint8_t colourMapType;
    uint8_t imageType;
    // Number of entries stored. The header's first-entry index is not read, so pixel indices count
    // from the start of the stored map.
    uint16_t mapLength;
    uint8_t mapEntryBits;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    // Load looks at bit 5 alone, the vertical origin.
    uint8_t descriptor;
};

// Turns one stored pixel value into output bytes (R, G, B[, A] or grey as stored). False when
// a colour-map index points outside the map.
struct PixelDecoder
{
    // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3; a single value decodes the same
    // way in both.
    uint8_t imageType;
    uint32_t storedBytes; // bytes per stored pixel value
    uint32_t outBytes;    // bytes per output pixel
    // Points into the file's own bytes, so it must not outlive them; null when the file has no
    // map.
    const uint8_t* map;   // colour map, entries of mapStride bytes
    uint32_t mapLength;
    uint32_t mapStride;

    bool Decode(const uint8_t* s, uint8_t* d) const
    {
        switch (imageType)
        {
        case 1:
        case 9:
        {
            // With a map of 16 entries, 15 is the last index that passes. A file without a map
            // leaves mapLength at 0, which fails every index.
            if (s[0] >= mapLength)
                return false;
            const uint8_t* e = map + static_cast<size_t>(s[0]) * mapStride;
            // Entries are stored B, G, R; the fourth byte of a 32-bit entry is dropped.
            d[0] = e[2];
            d[1] = e[1];
            d[2] = e[0];
            return true;
        }
        case 2:
        case 10:
            if (storedBytes == 2)
            {
                // Five bits each of red, green and blue from bit 14 down; bit 15 is ignored. The
                // low three output bits stay zero, so 0x7FFF becomes 248, 248, 248.
                const uint16_t v = ReadU16(s);
                d[0] = static_cast<uint8_t>((v >> 7) & 0xF8);
                d[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
                d[2] = static_cast<uint8_t>((v & 0x1F) << 3);
                return true;
            }
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (outBytes == 4)
                d[3] = s[3];
            return true;
        default:
            // Grey types, for which Load sets storedBytes equal to outBytes, so the copy fills
            // exactly one output pixel.
            std::memcpy(d, s, storedBytes);
            return true;
        }
    }
};

// Logs the reason and returns null, so that a check in Load can leave in one statement. It frees
// nothing and fits only the exits before the Image is made.
Image* Fail(const char* reason)
{
    KS_LOG(ERROR, Keystone::ImageLoaderTGA::Load, 60, "%s", reason);
    return nullptr;
}

} // namespace

Image* ImageLoaderTGA::Load(const uint8_t* bytes, uint32_t length)
{
    if (bytes == nullptr || length < kTgaHeaderBytes)
        return Fail("Invalid tga file: header cut short");
    TgaHeader h;
    h.idLength = bytes[0];
    h.colourMapType = bytes[1];
    h.imageType = bytes[2];
    h.mapLength = ReadU16(bytes + 5);
    h.mapEntryBits = bytes[7];
    h.width = ReadU16(bytes + 12);
    h.height = ReadU16(bytes + 14);
    h.pixelDepth = bytes[16];
    h.descriptor = bytes[17];

    // Output channels are one byte wide, so outBytes also serves as the channel count of the
    // image.
    uint32_t outBytes = 0;
    uint32_t storedBytes = 0;
    switch (h.imageType)
    {
    case 1:
    case 9:
        if (h.colourMapType == 0 || h.pixelDepth != 8)
            return Fail("Invalid tga file: colour-mapped images need a map and 8-bit indices");
        if (h.mapEntryBits != 24 && h.mapEntryBits != 32)
            return Fail("Invalid tga file: unsupported colour-map entry size");
        outBytes = 3;
        storedBytes = 1;
        break;
    case 2:
    case 10:
        if (h.pixelDepth != 16 && h.pixelDepth != 24 && h.pixelDepth != 32)
            return Fail("Invalid tga file: unsupported pixel depth");
        // 16-bit pixels grow from 2 stored bytes to 3 output bytes; 24- and 32-bit ones keep their
        // size.
        outBytes = h.pixelDepth <= 24 ? 3 : 4;
        storedBytes = h.pixelDepth / 8;
        break;
    case 3:
    case 11:
        if (h.pixelDepth != 8 && h.pixelDepth != 16)
            return Fail("Invalid tga file: unsupported pixel depth");
        outBytes = h.pixelDepth == 8 ? 1 : 2;
        storedBytes = outBytes;
        break;
    default:
        std::fprintf(stderr, "error: unknown TGA image type %i!\n", h.imageType);
        KS_LOG(ERROR, Keystone::ImageLoaderTGA::Load, 90, "unknown TGA image type %i", h.imageType);
        return nullptr;
    }
    if (h.width == 0 || h.height == 0)
        return Fail("Invalid tga file: empty image");
    // The same side limit as every other decoder, and a byte size counted in 64 bits: the two
    // 16-bit sides of a TGA multiply past 32 bits with any channel count.
    if (h.width > kMaxImageSide || h.height > kMaxImageSide)
        return Fail("Invalid tga file: image side above 16384");
    const uint64_t pixelCount = static_cast<uint64_t>(h.width) * h.height;
    if (pixelCount * outBytes > GetMaxImageBytes())
        return Fail("Invalid tga file: image larger than the image size limit");

    uint64_t offset = kTgaHeaderBytes + h.idLength;
    PixelDecoder decoder{h.imageType, storedBytes, outBytes, nullptr, 0, 0};
    // The map is stepped over whatever the image type is, since a true-colour file may carry one
    // and its pixels start after it.
    if (h.colourMapType != 0)
    {
        // Rounded up to whole bytes: a 15-bit entry takes 2.
        const uint32_t stride = (h.mapEntryBits + 7u) / 8u;
        const uint64_t mapBytes = static_cast<uint64_t>(h.mapLength) * stride;
        if (offset + mapBytes > length)
            return Fail("Invalid tga file: colour map cut short");
        decoder.map = bytes + offset;
        decoder.mapLength = h.mapLength;
        decoder.mapStride = stride;
        offset += mapBytes;
    }
    if (offset > length)
        return Fail("Invalid tga file: cut short");

    // The stored bytes must be able to describe every pixel before the output is allocated: one
    // value per pixel, or at best 128 pixels per run-length packet of a header and one value.
    const uint64_t remaining = length - offset;
    // The division comes first because only whole packets count. With 100 bytes left, a 24-bit
    // run-length image has at most 100 / 4 = 25 packets, or 3200 pixels.
    const uint64_t describable = h.imageType >= 9 ? remaining / (1 + storedBytes) * 128 : remaining / storedBytes;
    if (pixelCount > describable)
        return Fail("Invalid tga file: pixel data cut short");
    std::vector<uint8_t> out(static_cast<size_t>(pixelCount) * outBytes);
    const uint8_t* src = bytes + offset;
    const uint8_t* end = bytes + length;
    const bool runLength = h.imageType >= 9;
    uint64_t written = 0;
    while (written < pixelCount)
    {
        uint64_t count = 1;
        bool repeat = false;
        if (runLength)
        {
            if (src >= end)
                return Fail("Invalid tga file: pixel data cut short");
            const uint8_t header = *src++;
            // The low seven bits hold the count less one and the top bit marks a repeat: 0x82
            // repeats the next value 3 times, 0x02 announces 3 separate values.
            count = (header & 0x7Fu) + 1u;
            repeat = header >= 0x80;
            // A packet running past the image is cut at its end.
            count = std::min<uint64_t>(count, pixelCount - written);
        }
        else
        {
            // Plain data is treated as one packet covering the image, so the outer loop runs once.
            count = pixelCount;
        }
        // A repeat packet consumes one value however many pixels it fills. Three 24-bit pixels
        // need 3 bytes as a repeat and 9 as separate values; this is checked before any is read.
        const uint64_t need = static_cast<uint64_t>(repeat ? 1 : count) * storedBytes;
        if (need > static_cast<uint64_t>(end - src))
            return Fail("Invalid tga file: pixel data cut short");
        for (uint64_t i = 0; i < count; ++i)
        {
            const uint8_t* value = repeat ? src : src + static_cast<size_t>(i) * storedBytes;
            if (!decoder.Decode(value, out.data() + static_cast<size_t>(written + i) * outBytes))
                return Fail("Invalid tga file: colour-map index out of range");
        }
        src += need;
        written += count;
    }

    // Bottom-up unless bit 5 of the descriptor marks a top-left origin.
    if ((h.descriptor & 0x20) == 0)
    {
        // Swaps rows from both ends through one spare row. The middle row of an odd height stays:
        // with 5 rows, 0 and 4 swap, then 1 and 3.
        const size_t rowBytes = static_cast<size_t>(h.width) * outBytes;
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; y < h.height / 2u; ++y)
        {
            uint8_t* a = out.data() + static_cast<size_t>(y) * rowBytes;
            uint8_t* b = out.data() + static_cast<size_t>(h.height - 1u - y) * rowBytes;
            std::memcpy(row.data(), a, rowBytes);
            std::memcpy(a, b, rowBytes);
            std::memcpy(b, row.data(), rowBytes);
        }
    }
    Image* image = Image::New();
    image->width = h.width;
    image->height = h.height;
    image->channels = static_cast<uint16_t>(outBytes);
    image->bitsPerChannel = 8;
    // The image's own size must match the buffer before SetData is given it, so the order of the
    // two tests matters.
    if (image->GetDataSize() != out.size() || !image->SetData(out.data()))
    {
        image->Delete();
        return nullptr;
    }
    return image;
}

// Writes an uncompressed true-colour file to the path that SavePath makes from the name. An
// unsuitable image or a file that cannot be opened is logged and nothing is written.
void ImageLoaderTGA::Save(const char* name, const Image& image)
{
    // Only 3- and 4-channel images of 8-bit channels make valid files.
    if (image.GetPixels() == nullptr || (image.channels != 3 && image.channels != 4) || image.bitsPerChannel != 8)
    {
        KS_LOG(ERROR, Keystone::ImageLoaderTGA::Save, 112, "Invalid image");
        return;
    }
    const std::string path = SavePath(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        KS_LOG(ERROR, Keystone::ImageLoaderTGA::Save, 131, "Cannot open file -> %s", path.c_str());
        return;
    }
    uint8_t header[kTgaHeaderBytes] = {};
    // Type 2 is uncompressed true colour. The bytes left at zero declare no id text and no colour
    // map.
    header[2] = 2;
    header[12] = static_cast<uint8_t>(image.width & 0xFF);
    header[13] = static_cast<uint8_t>(image.width >> 8);
    header[14] = static_cast<uint8_t>(image.height & 0xFF);
    header[15] = static_cast<uint8_t>(image.height >> 8);
    header[16] = static_cast<uint8_t>(image.channels * 8);
    // Both values set bit 5, because the rows go out top first; Load then skips its flip.
    header[17] = image.channels == 4 ? 0xA0 : 0x20;
    std::fwrite(header, 1, sizeof(header), file);
    // Two 16-bit sides multiply to at most 4294836225, which still fits 32 bits. A zero width
    // makes the count zero, so the loop stepping by width does not start.
    const uint32_t count = static_cast<uint32_t>(image.width) * image.height;
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * image.channels);
    for (uint32_t i = 0; i < count; i += image.width)
    {
        for (uint32_t x = 0; x < image.width; ++x)
        {
            const uint8_t* s = image.GetPixels() + static_cast<size_t>(i + x) * image.channels;
            uint8_t* d = row.data() + static_cast<size_t>(x) * image.channels;
            // Back to the stored B, G, R order, the reverse of what PixelDecoder does.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (image.channels == 4)
                d[3] = s[3];
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    std::fclose(file);
}

} // namespace Keystone
