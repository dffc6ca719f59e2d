/*
 * Pure arithmetic on render target settings, with no state and no device calls. The size
 * calculation picks pixels, back buffer factors or the current size, clamps the result and, for
 * some formats, rounds it down with the same power-of-two helper that the anti-aliasing rule uses.
 */
#include "engine/render/texture/RenderTargetRules.h"

#include <algorithm>
#include <cstdint>

namespace Keystone
{

// Indexed by RenderTextureFormat, so the order must match the enum. There is no terminating null.
const char* const kRenderTextureFormatNames[12] = {
    "Color",  "DepthStencil", "DepthStencil Cube", "ShadowMap", "Color Cubemap", "Shadow Cubemap",
    "HDR_64", "HDR_128",      "Float_16",          "Float_32",  "Float2_16",     "Float2_32",
};

uint32_t FloorPowerOfTwo(uint32_t v)
{
    uint32_t p = 1;
    while (p * 2 <= v && p < 4096)
        p *= 2;
    return p;
}

RenderTargetSize ComputeRenderTargetSize(int32_t sizeType, float width, float height, uint32_t backBufferWidth,
                                         uint32_t backBufferHeight, int32_t format, uint32_t maxTextureSize,
                                         RenderTargetSize current)
{
    // Signed 64-bit values let a negative size reach the clamp below and become 1 instead of
    // wrapping to a huge unsigned number.
    int64_t w = current.width;
    int64_t h = current.height;
    if (sizeType == 0)
    {
        w = static_cast<int64_t>(width);
        h = static_cast<int64_t>(height);
    }
    else if (sizeType == 1)
    {
        w = static_cast<int64_t>(static_cast<float>(backBufferWidth) * width);
        h = static_cast<int64_t>(static_cast<float>(backBufferHeight) * height);
    }
    // At least 1, since std::clamp needs an upper bound not below the lower one.
    const int64_t limit = std::max<uint32_t>(maxTextureSize, 1);
    RenderTargetSize size{static_cast<uint32_t>(std::clamp<int64_t>(w, 1, limit)),
                          static_cast<uint32_t>(std::clamp<int64_t>(h, 1, limit))};
    if (format == RTF_ShadowMap || format == RTF_ColorCubemap || format == RTF_ShadowCubemap)
    {
        // Rounding follows the clamp, so the limit still holds. Factors of 0.5 on a 1920 x 1080
        // back buffer give 960 x 540, then 512 x 512.
        size.width = FloorPowerOfTwo(size.width);
        size.height = FloorPowerOfTwo(size.height);
    }
    return size;
}

int32_t ClampAntiAliasing(int32_t value)
{
    // Clamping comes first so a negative value can't turn into a large unsigned one: -3 gives 1, 6
    // gives 4.
    return static_cast<int32_t>(FloorPowerOfTwo(static_cast<uint32_t>(std::clamp(value, 1, 16))));
}

uint8_t FilterLevelFor(int32_t filtering, uint8_t current)
{
    switch (filtering)
    {
    case 0: return 0;
    case 1: return 1;
    case 2: return 4;
    default: return current;
    }
}

bool IsReadRectInside(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t targetWidth,
                      uint32_t targetHeight)
{
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return false;
    // The sums are made in 64 bits, so a large x plus width can't overflow and pass as inside.
    return static_cast<int64_t>(x) + width <= targetWidth && static_cast<int64_t>(y) + height <= targetHeight;
}

} // namespace Keystone
