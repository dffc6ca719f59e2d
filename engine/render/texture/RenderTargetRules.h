// The size and setting rules of render textures, apart from any device: the size a target is
// created at (pixels, or factors of the back buffer), the power-of-two sides of shadow and cube
// formats, the anti-aliasing and filtering attribute values, and the read-back rectangle check.
#pragma once

#include <cstdint>

namespace Keystone
{

// "Format" values of a render texture.
enum RenderTextureFormat : int32_t
{
    RTF_Color = 0,
    RTF_DepthStencil = 1,
    RTF_DepthStencilCube = 2,
    RTF_ShadowMap = 3,
    RTF_ColorCubemap = 4,
    RTF_ShadowCubemap = 5,
    RTF_HDR_64 = 6,
    RTF_HDR_128 = 7,
    RTF_Float_16 = 8,
    RTF_Float_32 = 9,
    RTF_Float2_16 = 10,
    RTF_Float2_32 = 11,
};

// The "Format" names in value order.
extern const char* const kRenderTextureFormatNames[12];

struct RenderTargetSize
{
    uint32_t width;
    uint32_t height;
};

// The size of a render texture: "SizeType" 0 takes "Width" and "Height" as pixels, 1 as factors
// of the back buffer, any other value keeps `current`. Both sides are clamped to 1 ..
// maxTextureSize (a back-buffer-sized target on a tall display keeps the back buffer's height);
// shadow maps and cube targets take the largest power of two not above each side.
RenderTargetSize ComputeRenderTargetSize(int32_t sizeType, float width, float height, uint32_t backBufferWidth,
                                         uint32_t backBufferHeight, int32_t format, uint32_t maxTextureSize,
                                         RenderTargetSize current);

// The largest power of two not above v (1 below 2), at most 4096.
uint32_t FloorPowerOfTwo(uint32_t v);

// "AntiAliasing": clamped to 1..16 and reduced to a power of two.
int32_t ClampAntiAliasing(int32_t value);

// "Filtering" 0 point, 1 linear, 2 anisotropic -> the sampler's filter level 0, 1, 4; other
// values leave `current`.
uint8_t FilterLevelFor(int32_t filtering, uint8_t current);

// Whether a read-back rectangle lies inside a target of that size and is not empty (negative
// positions and sizes are refused).
bool IsReadRectInside(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t targetWidth,
                      uint32_t targetHeight);

} // namespace Keystone
