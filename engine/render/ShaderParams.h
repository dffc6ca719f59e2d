// What the materials share to build shader parameters: the feature bits of a variant key, the
// enumeration of the variant keys a material precompiles, and the fixed-function light slots and
// material colours with change detection (a slot or the material block is marked for the back
// end only when a stored value changes).
#pragma once

#include <cstdint>
#include <set>

#include "engine/render/Shader.h"

namespace Keystone
{

struct LightSlot
{
    int32_t type = 0;
    float position[3] = {};
    float direction[3] = {};
    float colour[3] = {};
    float range = 0.0f;
    float spotCos = 0.0f;
};
static_assert(sizeof(LightSlot) == 48);

// The fixed-function record of the renderer: the material block and eight light slots.
struct RendererFixedFunction
{
    static constexpr int32_t kLightSlots = 8;

    bool materialDirty = false;
    float materialAmbient[3] = {};
    float materialDiffuse[4] = {};
    float materialSpecular[3] = {};
    float materialPower = 0.0f;
    LightSlot lightSlots[kLightSlots];
    bool lightSlotSet[kLightSlots] = {};
    bool lightSlotDirty[kLightSlots] = {};
    // What the materials ask of the fixed-function pipeline (kept for devices without shaders).
    bool lighting = false;
    bool fog = false;
    int32_t stage0ColorOp = 1; // 0 stage off, 1 no texture, 2 the bound texture
    int32_t stage0AlphaOp = 1;
};

using ShaderVariantSet = std::set<uint64_t>;

void SetShaderFlag(bool on, ShaderFeatureKey& key, uint32_t bit);
bool HasShaderFlag(const ShaderFeatureKey& key, uint32_t bit);

namespace ShaderParams
{

// Adds bit n alone (when it meets required and not excluded) and combined with every member
// that meets required (or is 0) and not excluded.
void AddVariantBit(ShaderVariantSet& set, uint32_t bit, uint64_t required, uint64_t excluded);
// AddVariantBit for every bit of candidates, lowest first.
void EnumerateVariants(ShaderVariantSet& set, uint64_t candidates, uint64_t required, uint64_t excluded);

// Writes light slot i (0-7); the slot becomes dirty when it was not set or a value changed.
void SetLight(const float colour[3], int32_t slot, RendererFixedFunction& block, int32_t type,
              const float position[3], const float direction[3], float range, float spotCos);
// After writing the first k slots of a frame: every later slot that was set is marked dirty and
// unset (the back end switches it off).
void ClearLightsFrom(int32_t first, RendererFixedFunction& block);
// diffuse: four floats; specularPower: specular colour and power; ambient: three floats.
void SetMaterialColors(const float diffuse[4], const float specularPower[4], RendererFixedFunction& block,
                       const float ambient[3]);

} // namespace ShaderParams

} // namespace Keystone
