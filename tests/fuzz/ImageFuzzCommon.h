// Shared check of the image-reader targets: whatever an image reader returns must describe a
// buffer it really holds; every pixel byte is touched so ASan sees a short one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/render/image/Image.h"
#include "engine/render/image/PixelFormat.h"
#include "engine/render/image/TextureImage.h"

namespace KeystoneFuzz
{

// The limits the image targets run with: a buffer limit below the fuzzer's malloc limit (a file
// that claims more is refused, as the engine refuses one above its own limit), and the largest
// texture side of current devices, where a 32-bit count of a square's bytes wraps.
struct ImageLimits
{
    ImageLimits()
    {
        Keystone::SetMaxImageBytes(std::uint64_t(32) << 20);
        Keystone::SetMaxTextureSize(32768);
    }
};

// Bytes of a decoded image's fields, counted here in 64 bits rather than by the code under test.
inline std::uint64_t ExpectedBytes(const Keystone::Image& image)
{
    return std::uint64_t(image.width) * image.height * image.channels * image.bitsPerChannel / 8;
}

inline void CheckImage(Keystone::Image* image)
{
    if (image == nullptr)
        return;
    if (image->GetPixels() == nullptr || image->width == 0 || image->height == 0 || image->channels == 0 ||
        image->channels > 4)
        std::abort();
    const std::uint64_t bytes = ExpectedBytes(*image);
    if (image->GetDataSize() != bytes || image->GetBufferSize() < bytes)
        std::abort();
    unsigned sum = 0;
    for (std::uint64_t i = 0; i < bytes; ++i)
        sum += image->GetPixels()[i];
    (void)sum;
    image->Delete();
}

// Bytes of a stored chain with the image's fields, counted level by level in 64 bits.
inline std::uint64_t ExpectedBytes(const Keystone::TextureImage& image)
{
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < std::max<std::uint32_t>(image.GetMipmaps(), 1); ++level)
    {
        const std::uint64_t w = std::max<std::uint32_t>(image.GetWidth() >> level, 1);
        const std::uint64_t h = std::max<std::uint32_t>(image.GetHeight() >> level, 1);
        std::uint64_t layers = 1;
        if (image.GetType() == Keystone::TT_3D)
            layers = std::max<std::uint32_t>(image.GetDepth() >> level, 1);
        else if (image.GetType() == Keystone::TT_CUBEMAP)
            layers = 6;
        const std::uint64_t plane =
            Keystone::IsCompressed(image.GetFormat())
                ? (w + 3) / 4 * ((h + 3) / 4) * (image.GetFormat() == Keystone::PF_DXT1 ? 8 : 16)
                : w * h * Keystone::BytesPerPixel(image.GetFormat());
        total += plane * layers;
    }
    return total;
}

inline void CheckTexture(Keystone::TextureImage* image)
{
    if (image == nullptr)
        return;
    if (image->GetData() == nullptr || image->GetMipmaps() == 0 ||
        image->GetTotalSize() != ExpectedBytes(*image))
        std::abort();
    unsigned sum = 0;
    for (unsigned i = 0; i < image->GetTotalSize(); ++i)
        sum += image->GetData()[i];
    (void)sum;
    image->Delete();
}

} // namespace KeystoneFuzz
