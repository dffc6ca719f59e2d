// The CPU side of loading a file texture: from one or two image files (or the ".ctx" cache
// beside them) to a TextureImage sized for the quality settings and the device, block-compressed
// where allowed and given its mip chain. Runs on a resource-loader thread and touches nothing
// but its arguments, the file system and the image manager.
#pragma once

#include <cstdint>
#include <string>

#include "engine/render/image/TextureImage.h"

namespace Keystone
{

// What a texture resource asks for (its attributes).
struct TextureRequest
{
    std::string name{};        // the texture's name, for log lines
    std::string fileName{};    // "FileName"
    std::string fileNameAlpha{}; // "FileNameAlpha"
    uint8_t textureType = TT_2D;
    uint8_t allowCompression = 1; // 0 "false", 1 "true", 2 "Normal"
    bool disableMipmaps = false;
    uint8_t inGameTextureSize = 0; // 0 100%, 1 50%, 2 25%, 3 12%
    bool ignoreQuality = false;
    float volumeX = 1.0f; // "VolumeDimensions": tiles across and down
    float volumeY = 1.0f;
};

// What the device takes.
struct TextureDeviceLimits
{
    uint32_t maxTextureSize = 4096;
    uint32_t maxVolumeExtent = 256;
    uint32_t maxCubeSize = 4096;
    bool blockCompression = true;
    uint8_t deviceFormat = PF_RGBA; // the uncompressed format the device wants
};

// The finished image (caller owns it) or null after a failure (logged), at the texture manager's
// quality (GetTextureQuality). `type` receives the texture type the image turned out to have
// (cache and DDS files carry their own).
TextureImage* BuildTextureImage(const TextureRequest& request, const TextureDeviceLimits& limits, uint8_t& type);

// The ".ctx" cache of a file: "<fileName>.ctx" through the file system; null when there is none
// (or with the low-memory profile), or when it is broken (logged).
TextureImage* LoadCachedImage(const TextureRequest& request, const TextureDeviceLimits& limits);

// Decodes cache bytes: a 25-byte header (16 free bytes, width, height, depth, type, format, level
// count) and the stored chain. Levels are skipped for the quality unless ignoreQuality, and an
// uncompressed chain is converted to the device format.
TextureImage* ReadCachedImage(const uint8_t* bytes, uint32_t length, const char* fileName, bool ignoreQuality,
                              int32_t quality, uint8_t deviceFormat);

} // namespace Keystone
