// Pixel formats and texture types of CPU-side images, and the process-wide limits the image
// readers apply (the texture quality, the device's largest texture side and the largest buffer).
#pragma once

#include <cstdint>

namespace Keystone
{

enum PixelFormat : uint8_t
{
    PF_RGB = 0,   // R, G, B
    PF_RGBA = 1,  // R, G, B, A
    PF_BGRA = 2,  // B, G, R, A (the byte order of A8R8G8B8)
    PF_DXT1 = 3,  // BC1 blocks of 8 bytes
    PF_DXT5 = 4,  // BC3 blocks of 16 bytes
    PF_DXT5N = 5, // BC3 blocks, chosen for normal maps
    PF_NONE = 6,  // no format; as an argument: keep the natural format
};

enum TextureType : uint8_t
{
    TT_2D = 0,
    TT_3D = 1,
    TT_CUBEMAP = 2,
};

inline bool IsCompressed(uint8_t format)
{
    return format == PF_DXT1 || format == PF_DXT5 || format == PF_DXT5N;
}

// Bytes per pixel of an uncompressed format (any value other than PF_RGB counts as 4).
inline uint32_t BytesPerPixel(uint8_t format)
{
    return format == PF_RGB ? 3u : 4u;
}

inline bool IsPowerOfTwo(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// The texture manager's "Quality" (0..2), read by the readers of stored mip chains.
int32_t GetTextureQuality();
void SetTextureQuality(int32_t quality);

// The device's largest texture side; readers refuse images above it. The renderer sets it from
// the device's capabilities.
uint32_t GetMaxTextureSize();
void SetMaxTextureSize(uint32_t size);

// The largest pixel buffer any image may hold, 1 GiB unless raised (clamped to 1 MiB .. 2 GiB):
// readers refuse a file that claims more before they allocate for it. The image manager's
// "MaxImageMegabytes" sets it.
uint64_t GetMaxImageBytes();
void SetMaxImageBytes(uint64_t bytes);

// How many leading levels of a stored chain are skipped at a quality: 2 at quality 0, 1 at 1,
// fewer for small images (a side under 32 allows one at most, a side under 16 none); only
// chains of more than 2 levels are reduced.
uint32_t QualitySkipLevels(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels, int32_t quality);

// A stored chain's size, reduced for the quality: the skipped levels' bytes are returned and
// the sides and level count become those of the first level kept.
struct StoredChain
{
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t levels;
    uint8_t format;
    uint8_t type;

    uint64_t SkipForQuality(int32_t quality);
};

class TextureImage;

// The image of a stored chain whose data starts at `data` (`available` bytes): levels beyond
// what the image can hold are left out, leading ones skipped for the quality (none when quality
// is negative), and exactly the kept levels copied. Null when the bytes are too few.
TextureImage* ReadStoredChain(StoredChain chain, const uint8_t* data, uint64_t available, int32_t quality);

} // namespace Keystone
