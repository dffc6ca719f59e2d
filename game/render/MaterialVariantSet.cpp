/*
 * Combines feature flags into masks, then asks a shader for a variant of each mask with the given
 * vertex types. Request reads the set as it stands, so base masks and AddFlags calls come first.
 */
#include "game/render/MaterialVariantSet.h"

#include <vector>

#include "engine/render/Shader.h"

namespace Keystone
{

void MaterialVariantSet::AddFlags(uint64_t flags, uint64_t require, uint64_t exclude)
{
    std::vector<uint64_t> added;
    for (uint32_t i = 0; i < 64; ++i)
    {
        const uint64_t bit = uint64_t{1} << i;
        if ((flags & bit) == 0)
            continue;
        // New masks wait here until the walk over the set ends. With {0} held, flags 3 and require
        // kAny, bit 0 gives {0, 1} and bit 1 then gives {0, 1, 2, 3}.
        added.clear();
        for (uint64_t mask : m_Masks)
            if ((mask == 0 || (mask & require) != 0) && (mask & exclude) == 0)
                added.push_back(mask | bit);
        if ((bit & require) != 0 && (bit & exclude) == 0)
            added.push_back(bit);
        m_Masks.insert(added.begin(), added.end());
    }
}

int32_t MaterialVariantSet::Request(Shader* shader, const char* const* names, const uint16_t* elements,
                                    int32_t typeCount, uint16_t pass, uint8_t model, uint8_t quality,
                                    uint64_t skipMask, uint16_t onlyElements) const
{
    const ShaderVariantKey table{model, quality};
    int32_t queued = 0;
    for (uint64_t mask : m_Masks)
        for (int32_t t = 0; t < typeCount; ++t)
        {
            if ((mask & skipMask) != 0 && elements[t] != onlyElements)
                continue;
            ShaderFeatureKey key;
            key.vertexElements = elements[t];
            key.renderFlags = pass;
            key.materialDefines = mask;
            if (shader->RequestVariant(key, names, &table))
                ++queued;
        }
    return queued;
}

} // namespace Keystone
