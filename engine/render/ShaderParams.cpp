/*
 * Sets and tests feature bits in shader keys, builds sets of define masks, and stores light and
 * material values in the fixed-function block. The setters compare new values with the stored ones
 * and raise dirty flags on a change; they do not clear these flags, so a raised flag stays until
 * the block's user resets it.
 */
#include "engine/render/ShaderParams.h"

#include <cstring>
#include <vector>

namespace Keystone
{

void SetShaderFlag(bool on, ShaderFeatureKey& key, uint32_t bit)
{
    // Shifting a 64-bit value by 64 or more is undefined, so such bits are ignored.
    if (bit >= 64)
        return;
    const uint64_t mask = uint64_t{1} << bit;
    key.materialDefines = on ? (key.materialDefines | mask) : (key.materialDefines & ~mask);
}

bool HasShaderFlag(const ShaderFeatureKey& key, uint32_t bit)
{
    return bit < 64 && (key.materialDefines & (uint64_t{1} << bit)) != 0;
}

namespace ShaderParams
{

// Joins the bit to the masks already in the set that pass the tests. With set {1}, bit 1, required
// 1 and excluded 0, the bit alone fails the required test, but mask 1 passes and adds 3, giving
// {1, 3}.
void AddVariantBit(ShaderVariantSet& set, uint32_t bit, uint64_t required, uint64_t excluded)
{
    if (bit >= 64)
        return;
    const uint64_t v = uint64_t{1} << bit;
    // Results are gathered aside, so that the loop does not meet masks it has just made.
    std::vector<uint64_t> added;
    if ((v & required) != 0 && (v & excluded) == 0)
        added.push_back(v);
    for (uint64_t m : set)
        if (((m & required) != 0 || m == 0) && (m & excluded) == 0)
            added.push_back(v | m);
    set.insert(added.begin(), added.end());
}

void EnumerateVariants(ShaderVariantSet& set, uint64_t candidates, uint64_t required, uint64_t excluded)
{
    // Each bit builds on the masks left by lower ones. From an empty set, candidates 3 and
    // required 3 give {1} after bit 0 and {1, 2, 3} after bit 1.
    for (uint32_t bit = 0; bit < 64; ++bit)
        if ((candidates & (uint64_t{1} << bit)) != 0)
            AddVariantBit(set, bit, required, excluded);
}

void SetLight(const float colour[3], int32_t slot, RendererFixedFunction& block, int32_t type,
              const float position[3], const float direction[3], float range, float spotCos)
{
    if (slot < 0 || slot >= RendererFixedFunction::kLightSlots)
        return;
    const bool wasSet = block.lightSlotSet[slot];
    block.lightSlotSet[slot] = true;
    // A slot that was off is marked even if its old values match, since switching it on is itself
    // a change.
    if (!wasSet)
        block.lightSlotDirty[slot] = true;
    LightSlot next;
    next.type = type;
    std::memcpy(next.position, position, sizeof next.position);
    std::memcpy(next.direction, direction, sizeof next.direction);
    std::memcpy(next.colour, colour, sizeof next.colour);
    next.range = range;
    next.spotCos = spotCos;
    LightSlot& stored = block.lightSlots[slot];
    // A slot already dirty skips the comparison and simply takes the newest values.
    if (!block.lightSlotDirty[slot])
    {
        // A plain comparison of the stored bytes, without tolerance.
        if (std::memcmp(&stored, &next, sizeof next) == 0)
            return;
        block.lightSlotDirty[slot] = true;
    }
    stored = next;
}

// Stored values are kept and slots already off are not marked. A negative first clears from slot
// 0.
void ClearLightsFrom(int32_t first, RendererFixedFunction& block)
{
    for (int32_t slot = first < 0 ? 0 : first; slot < RendererFixedFunction::kLightSlots; ++slot)
        if (block.lightSlotSet[slot])
        {
            block.lightSlotDirty[slot] = true;
            block.lightSlotSet[slot] = false;
        }
}

void SetMaterialColors(const float diffuse[4], const float specularPower[4], RendererFixedFunction& block,
                       const float ambient[3])
{
    bool changed = false;
    for (int i = 0; i < 3; ++i)
        changed |= ambient[i] != block.materialAmbient[i] || specularPower[i] != block.materialSpecular[i];
    for (int i = 0; i < 4; ++i)
        changed |= diffuse[i] != block.materialDiffuse[i];
    changed |= specularPower[3] != block.materialPower;
    // An earlier mark is kept, so unchanged colours do not erase a change still waiting to be
    // used.
    block.materialDirty = block.materialDirty || changed;
    if (!block.materialDirty)
        return;
    std::memcpy(block.materialAmbient, ambient, sizeof block.materialAmbient);
    std::memcpy(block.materialDiffuse, diffuse, sizeof block.materialDiffuse);
    std::memcpy(block.materialSpecular, specularPower, sizeof block.materialSpecular);
    block.materialPower = specularPower[3];
}

} // namespace ShaderParams

} // namespace Keystone
