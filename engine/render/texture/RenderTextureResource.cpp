/*
 * Turns the declared attributes of a render texture into the settings its target is made from. The
 * callbacks convert names and numbers into valid stored values, and WantedSize later combines
 * those with the back buffer size and device limit through the shared size rules. Nothing here
 * touches a device object.
 */
#include "engine/render/texture/RenderTextureResource.h"

#include <algorithm>

namespace Keystone
{

namespace
{

const char* const kFilteringNames[] = {"Point", "Linear", "Anisotropic", nullptr};

const char* const* FormatNames()
{
    // The shared name table has no end marker, so it is copied once into an array one entry
    // longer, whose last element stays null. Adding a format means enlarging both arrays.
    static const char* names[13] = {};
    if (names[0] == nullptr)
        std::copy(std::begin(kRenderTextureFormatNames), std::end(kRenderTextureFormatNames), names);
    return names;
}

} // namespace

void RenderTextureResource::Declare(const char* key)
{
    Resource::Declare(key);
    Declarator d(this, key);
    d.Attr("SizeType", &RenderTextureResource::m_SizeType, 1);
    d.Attr("Width", &RenderTextureResource::m_SizeWidth, 1.0f);
    d.Attr("Height", &RenderTextureResource::m_SizeHeight, 1.0f);
    d.Attr(VT_ENUM, "Format", &RenderTextureResource::m_FormatIndex, 0, &RenderTextureResource::SetFormatCB);
    d.Attr("AntiAliasing", &RenderTextureResource::m_AntiAliasing, 0, &RenderTextureResource::SetAntiAliasingCB);
    d.Attr(VT_ENUM, "Filtering", &RenderTextureResource::m_Filtering, 1, &RenderTextureResource::SetFilteringCB);
    d.Attr("Addressing", &RenderTextureResource::m_AddressingMode, 0, &RenderTextureResource::SetAddressingCB);
    // The lambda calls the virtual Resolve, so a derived class's override runs; the base version
    // does nothing.
    d.Func<[](RenderTextureResource& t) { t.Resolve(); }>("Resolve", "()", "VOID");
}

void RenderTextureResource::SetFormatCB(const SValue& value, uint32_t)
{
    m_FormatIndex = value.ToEnum(FormatNames());
    // Derived from the format at each change, so the flag can't disagree with it.
    m_DepthCompare = m_FormatIndex == RTF_ShadowMap || m_FormatIndex == RTF_ShadowCubemap;
}

void RenderTextureResource::SetAntiAliasingCB(const SValue& value, uint32_t)
{
    m_AntiAliasing = ClampAntiAliasing(value.ToInt());
}

void RenderTextureResource::SetFilteringCB(const SValue& value, uint32_t)
{
    m_Filtering = value.ToEnum(kFilteringNames);
    // Passing the current level in means an unknown index keeps the previous filtering.
    m_FilteringLevel = FilterLevelFor(m_Filtering, m_FilteringLevel);
}

void RenderTextureResource::SetAddressingCB(const SValue& value, uint32_t)
{
    // Clamped to 0..3 before the narrowing cast, so 7 is stored as 3 and -1 as 0.
    m_AddressingMode = std::clamp(value.ToInt(), 0, 3);
    m_Addressing = static_cast<uint8_t>(m_AddressingMode);
}

RenderTargetSize RenderTextureResource::WantedSize(uint32_t backBufferWidth, uint32_t backBufferHeight,
                                                   uint32_t maxTextureSize) const
{
    // The present width and height go in as the fallback for a SizeType other than 0 or 1; even
    // then they are clamped to the device limit.
    return ComputeRenderTargetSize(m_SizeType, m_SizeWidth, m_SizeHeight, backBufferWidth, backBufferHeight,
                                   m_FormatIndex, maxTextureSize, {m_Width, m_Height});
}

} // namespace Keystone
