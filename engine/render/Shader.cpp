#include "engine/render/Shader.h"

#include <cstring>

#include "engine/render/VertexFormats.h"

namespace Keystone
{

namespace
{

const char* const kPixelDefineNames[] = {"TEXTURE", "ALPHA_TEST", "FOG", "VERTICAL_FOG", nullptr};
const char* const kVertexDefineNames[] = {"PRETRANSFORMED", nullptr};
const char* const kRenderFlagNames[16] = {"", "COLOR_WRITE_DISABLED", "DEPTH_AS_RED", "VIEW_LENGTH_AS_RED"};

void CopyName(ShaderDefineName& slot, const char* name)
{
    std::strncpy(slot.text, name, sizeof slot.text - 1);
    slot.text[sizeof slot.text - 1] = '\0';
}

} // namespace

const char* GetRenderFlagName(uint32_t bit)
{
    return bit < 16 ? kRenderFlagNames[bit] : nullptr;
}

const char* const* GetBasicMaterialPixelDefineNames()
{
    return kPixelDefineNames;
}

const char* const* GetBasicMaterialVertexDefineNames()
{
    return kVertexDefineNames;
}

int32_t WriteShaderDefineNames(const ShaderVariantKey& key, ShaderDefineName* slots,
                               const char* const* materialNames)
{
    int32_t written = 0;
    for (uint32_t bit = 0; bit < 15; ++bit)
        if ((key.vertexElements & (1u << bit)) != 0)
            CopyName(slots[written++], VertexFormats::GetElementName(static_cast<uint16_t>(1u << bit)));
    if (materialNames != nullptr)
    {
        // The list ends at its null entry; bits past it have no name and are skipped.
        uint32_t listLength = 0;
        while (listLength < 64 && materialNames[listLength] != nullptr)
            ++listLength;
        for (uint32_t bit = 0; bit < listLength; ++bit)
            if ((key.materialDefines & (uint64_t{1} << bit)) != 0)
                CopyName(slots[written++], materialNames[bit]);
    }
    for (uint32_t bit = 0; bit < 16; ++bit)
        if ((key.renderFlags & (1u << bit)) != 0 && kRenderFlagNames[bit] != nullptr)
            CopyName(slots[written++], kRenderFlagNames[bit]);
    return written;
}

} // namespace Keystone
