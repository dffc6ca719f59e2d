// What the renderer asks of a shader: the device shader of one variant. A variant is chosen by
// the vertex elements of the bound vertex type, the pass flag of the colour write and the
// material's define bits; each set bit becomes a define (WriteShaderDefineNames).
#pragma once

#include <cstdint>

namespace Keystone
{

struct ShaderVariantKey
{
    uint16_t vertexElements = 0;
    uint16_t renderFlags = 0;
    uint64_t materialDefines = 0;

    bool operator==(const ShaderVariantKey&) const = default;
};

class IShader
{
public:
    virtual ~IShader() = default;
    // The device shader (Gfx::VertexShader or Gfx::PixelShader) of the variant, or null while it
    // is not compiled (the draw is skipped and tried again).
    virtual void* GetDeviceShader(const ShaderVariantKey& key, const char* const* materialNames) = 0;
};

// One define name slot: at most 63 characters and the terminator.
struct ShaderDefineName
{
    char text[64];
};

// Writes the define names of a variant into consecutive slots: vertex element names (bits 0..14),
// then the material's names (when a list is given), then the render flag names (bits 0..3; bit 0
// writes the empty text). Returns the number of slots written (at most 95).
int32_t WriteShaderDefineNames(const ShaderVariantKey& key, ShaderDefineName* slots,
                               const char* const* materialNames);

// The render flag name of a bit, null for bits without one.
const char* GetRenderFlagName(uint32_t bit);

// The basic material's define lists, null-terminated; the position of a name is its bit.
const char* const* GetBasicMaterialPixelDefineNames();
const char* const* GetBasicMaterialVertexDefineNames();

} // namespace Keystone
