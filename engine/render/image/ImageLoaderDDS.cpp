#include <algorithm>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/render/image/ImageLoaders.h"
#include "engine/render/image/detail/ByteReader.h"

namespace Keystone
{

namespace
{

using Detail::ReadU32;

constexpr uint32_t kHeaderBytes = 128;     // magic + 124-byte header
constexpr uint32_t kDx10HeaderBytes = 148; // plus the 20-byte extension
constexpr uint32_t kFlagDepth = 0x800000;
constexpr uint32_t kFlagMipCount = 0x20000;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelRGB = 0x40;
constexpr uint32_t kCaps2Cubemap = 0x200;
constexpr uint32_t kCaps2Volume = 0x200000;

uint32_t FourCC(const char* text)
{
    return ReadU32(reinterpret_cast<const uint8_t*>(text));
}

// The pixel format of the header, PF_NONE when it is not one we take.
uint8_t ReadFormat(const uint8_t* bytes, uint32_t length, uint32_t& dataOffset)
{
    const uint32_t pixelFlags = ReadU32(bytes + 80);
    const uint32_t fourCC = ReadU32(bytes + 84);
    dataOffset = kHeaderBytes;
    if ((pixelFlags & kPixelFourCC) != 0)
    {
        if (fourCC == FourCC("DX10"))
        {
            if (length < kDx10HeaderBytes)
                return PF_NONE;
            dataOffset = kDx10HeaderBytes;
            switch (ReadU32(bytes + 128))
            {
            case 28: return PF_RGBA;
            case 71: return PF_DXT1;
            case 77: return PF_DXT5;
            case 87: return PF_BGRA;
            default: return PF_NONE;
            }
        }
        if (fourCC == FourCC("DXT1"))
            return PF_DXT1;
        if (fourCC == FourCC("DXT5"))
            return PF_DXT5;
        return PF_NONE;
    }
    if ((pixelFlags & kPixelRGB) != 0 && ReadU32(bytes + 88) == 24 && ReadU32(bytes + 92) == 0xFF0000 &&
        ReadU32(bytes + 96) == 0xFF00 && ReadU32(bytes + 100) == 0xFF)
        return PF_RGB;
    return PF_NONE;
}

} // namespace

TextureImage* ImageLoaderDDS::LoadTexture(const uint8_t* bytes, uint32_t length, bool ignoreQuality)
{
    // The whole fixed header must be there before any field of it is read.
    if (bytes == nullptr || length < 8 || std::memcmp(bytes, "DDS ", 4) != 0)
    {
        KS_LOG(ERROR, Keystone::ImageLoaderDDS::LoadTexture, 121, "Invalid dds file");
        return nullptr;
    }
    if (ReadU32(bytes + 4) != 124 || length < kHeaderBytes)
    {
        KS_LOG(ERROR, Keystone::ImageLoaderDDS::LoadTexture, 128, "Invalid dds file");
        return nullptr;
    }
    const uint32_t flags = ReadU32(bytes + 8);
    const uint32_t height = ReadU32(bytes + 12);
    const uint32_t width = ReadU32(bytes + 16);
    const uint32_t depth = (flags & kFlagDepth) != 0 ? std::max(ReadU32(bytes + 24), 1u) : 1u;
    const uint32_t levels = (flags & kFlagMipCount) != 0 ? std::max(ReadU32(bytes + 28), 1u) : 1u;
    const uint32_t caps2 = ReadU32(bytes + 112);
    const uint8_t type = (caps2 & kCaps2Volume) != 0 ? TT_3D : ((caps2 & kCaps2Cubemap) != 0 ? TT_CUBEMAP : TT_2D);

    uint32_t dataOffset = kHeaderBytes;
    const uint8_t format = ReadFormat(bytes, length, dataOffset);
    if (format == PF_NONE)
    {
        KS_LOG(ERROR, Keystone::ImageLoaderDDS::LoadTexture, 198, "Invalid dds format");
        return nullptr;
    }
    // Sides are 32-bit in the file; the image keeps 16 bits, and the device takes no more than
    // its largest texture.
    const uint32_t maxSide = GetMaxTextureSize();
    if (width == 0 || height == 0 || width > maxSide || height > maxSide || (type == TT_3D && depth > maxSide))
    {
        KS_LOG(ERROR, Keystone::ImageLoaderDDS::LoadTexture, 210, "Invalid dds size %ux%ux%u", width, height, depth);
        return nullptr;
    }
    // Exactly the levels of the image that is made are copied: a chain longer than the image
    // can hold, or a mip count on a non-power-of-two file, never writes past its buffer.
    const StoredChain chain{width, height, depth, levels, format, type};
    TextureImage* image = ReadStoredChain(chain, bytes + dataOffset, length - dataOffset,
                                          ignoreQuality ? -1 : GetTextureQuality());
    if (image == nullptr)
    {
        KS_LOG(ERROR, Keystone::ImageLoaderDDS::LoadTexture, 257, "Invalid dds file");
        return nullptr;
    }
    if (format == PF_RGB)
    {
        // 24-bit files with red in the high mask store B, G, R.
        uint8_t* data = image->GetData();
        for (uint32_t i = 0; i + 2 < image->GetTotalSize(); i += 3)
            std::swap(data[i], data[i + 2]);
    }
    return image;
}

void ImageLoaderDDS::Save(const char*, const Image&)
{
    KS_LOG(ERROR, Keystone::ImageLoaderDDS::Save, 273, "Not implemented");
}

} // namespace Keystone
