/*
 * Keeps the CPU side of two texture resources: a single colour turned into pixel bytes, and an
 * image that callers rewrite while the program runs. For the second, writers take one lock shared
 * by all dynamic textures, change the image and set a dirty flag. A whole-image write then asks
 * for the upload itself, while a partial write leaves that to the next Update. The image is made
 * lazily from the size set beforehand or, without a size, copied from the first usable source.
 */
#include "engine/render/texture/DynamicTextures.h"

#include <algorithm>
#include <cstring>

#include "engine/render/Renderer.h"

namespace Keystone
{

// ---- ColorTexture -----------------------------------------------------------------------------

void ColorTexture::Declare(const char* key)
{
    TextureResourceBase::Declare(key);
    Declarator d(this, key);
    d.Attr("Color", &ColorTexture::m_Color, Vector4{1.0f, 1.0f, 1.0f, 1.0f}, &ColorTexture::SetColorCB);
}

void ColorTexture::SetColorCB(const SValue& value, uint32_t)
{
    // The colour is stored before the reload is requested, so a reload can't pick up the old
    // value.
    value.ToVector4(m_Color);
    RequestReload();
}

void ColorTexture::GetPixelBytes(uint8_t* bgra) const
{
    // The vector holds R, G, B, A in x, y, z, w, so z comes first to give B, G, R, A. Colour (1,
    // 0.5, 0, 1) becomes the bytes 0, 127, 255, 255. Values above 1 wrap rather than saturate: 2.0
    // gives 510, whose low byte is 254.
    const float channels[4] = {m_Color.z, m_Color.y, m_Color.x, m_Color.w};
    for (int k = 0; k < 4; ++k)
        bgra[k] = static_cast<uint8_t>(static_cast<int32_t>(channels[k] * 255.0f) & 0xFF);
}

bool ColorTexture::onLoad()
{
    m_Format = GetDeviceFormat();
    return Resource::onLoad();
}

// ---- DynamicTexture ---------------------------------------------------------------------------

ICriticalSection& DynamicTexture::WriterLock()
{
    // Built on first use, so it doesn't depend on the initialisation order of other statics.
    static ICriticalSection lock;
    return lock;
}

void DynamicTexture::Declare(const char* key)
{
    TextureResourceBase::Declare(key);
    Declarator d(this, key);
    d.Attr(VT_ENUM, "Filtering", &DynamicTexture::m_FilteringAttr, 1, &DynamicTexture::SetFilteringCB);
    d.Attr(VT_ENUM, "Addressing", &DynamicTexture::m_AddressingAttr, 0, &DynamicTexture::SetAddressingCB);
}

void DynamicTexture::SetFilteringCB(const SValue& value, uint32_t)
{
    // The attribute keeps the index of the name, while the sampler level is a separate number:
    // index 2 maps to level 4. Any other index leaves the level as it was.
    m_FilteringAttr = value.ToEnum(Texture::kFilteringNames);
    if (m_FilteringAttr == 0 || m_FilteringAttr == 1)
        m_FilteringLevel = static_cast<uint8_t>(m_FilteringAttr);
    else if (m_FilteringAttr == 2)
        m_FilteringLevel = 4;
}

void DynamicTexture::SetAddressingCB(const SValue& value, uint32_t)
{
    m_AddressingAttr = std::clamp(value.ToEnum(Texture::kAddressingNames), 0, 3);
    m_Addressing = static_cast<uint8_t>(m_AddressingAttr);
}

void DynamicTexture::SetSize(uint16_t width, uint16_t height, uint16_t depth)
{
    // Only records the wanted size; the image is reallocated at the next EnsureImage, which
    // SetImage calls.
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
}

void DynamicTexture::EnsureImage()
{
    // SetImage calls this while already holding the lock, which works because the holder may take
    // it again.
    ScopedLock guard(WriterLock());
    TextureImagePtr old;
    if (m_Image != nullptr)
    {
        if (m_Width != 0 && m_Height != 0 && m_Depth != 0)
        {
            if (m_Width != m_Image->GetWidth() || m_Height != m_Image->GetHeight() || m_Depth != m_Image->GetDepth())
            {
                // The old image moves to a local owner so its pixels can still be scaled into the
                // new one; it is deleted on every way out of the function.
                old.reset(m_Image);
                m_Image = nullptr;
            }
        }
        else
        {
            // With any side zero, an existing image dictates all three dimensions.
            m_Width = m_Image->GetWidth();
            m_Height = m_Image->GetHeight();
            m_Depth = m_Image->GetDepth();
        }
    }
    if (m_Width == 0 || m_Height == 0 || m_Depth == 0)
        return;
    m_Width = static_cast<uint16_t>(std::clamp<uint32_t>(m_Width, 1, GetMaxTextureSize()));
    m_Height = static_cast<uint16_t>(std::clamp<uint32_t>(m_Height, 1, GetMaxTextureSize()));
    if (m_Image == nullptr)
    {
        TextureImagePtr image(TextureImage::New());
        if (!image->Create(m_Width, m_Height, m_Depth, GetDeviceFormat(), m_Depth > 1 ? TT_3D : TT_2D, 1))
            return;
        if (old != nullptr)
            image->LoadSubImageEx(0, 0, m_Width, m_Height, *old);
        // Ownership passes to the raw member only after creation and the copy are done, so a
        // failed Create leaves m_Image null.
        m_Image = image.release();
        m_Format = m_Image->GetFormat();
        m_Type = m_Image->GetType();
    }
}

void DynamicTexture::SetImage(const TextureImage& source)
{
    {
        ScopedLock guard(WriterLock());
        EnsureImage();
        if (m_Image != nullptr)
        {
            const bool sameLevel = source.GetWidth() == m_Image->GetWidth() && source.GetHeight() == m_Image->GetHeight() &&
                                   source.GetFormat() == m_Image->GetFormat();
            const bool sameSize = source.GetWidth() == m_Image->GetWidth() && source.GetHeight() == m_Image->GetHeight();
            const bool swapped = (source.GetFormat() == PF_RGBA && m_Image->GetFormat() == PF_BGRA) ||
                                 (source.GetFormat() == PF_BGRA && m_Image->GetFormat() == PF_RGBA);
            if (source.GetType() == TT_2D && m_Image->GetType() == TT_2D)
            {
                // One level is copied, which is level 0 at the start of the source buffer, so
                // further source mips are ignored.
                if (sameLevel)
                    std::memcpy(m_Image->GetData(), source.GetData(), TextureImage::GetDataSize(source.GetWidth(), source.GetHeight(), 1, source.GetFormat(), TT_2D, 1));
                else if (sameSize && swapped)
                {
                    // The same texels with red and blue exchanged (font pages made in RGBA).
                    const uint8_t* from = source.GetData();
                    uint8_t* to = m_Image->GetData();
                    const std::size_t texels = std::size_t(source.GetWidth()) * source.GetHeight();
                    for (std::size_t i = 0; i < texels; ++i)
                    {
                        uint32_t v = 0;
                        std::memcpy(&v, from + i * 4, 4);
                        // Green and alpha stay in place while the lowest and third bytes trade
                        // places: 0x11223344 becomes 0x11443322. The same exchange serves both
                        // directions.
                        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
                        std::memcpy(to + i * 4, &v, 4);
                    }
                }
                else
                    m_Image->LoadSubImageEx(0, 0, m_Image->GetWidth(), m_Image->GetHeight(), source);
            }
            else if (source.GetType() == TT_3D && m_Image->GetType() == TT_3D && sameLevel &&
                     source.GetDepth() == m_Image->GetDepth())
            {
                std::memcpy(m_Image->GetData(), source.GetData(),
                            TextureImage::GetDataSize(source.GetWidth(), source.GetHeight(), source.GetDepth(),
                                                      source.GetFormat(), TT_3D, 1));
            }
        }
        else if (!IsCompressed(source.GetFormat()))
        {
            // Reached when no size was set or allocation failed. The texture adopts a converted
            // clone and its dimensions; if the conversion fails, the clone is deleted and the
            // fields stay unchanged.
            TextureImagePtr copy(source.Clone());
            if (copy->Reformat(GetDeviceFormat()))
            {
                m_Image = copy.release();
                m_Width = m_Image->GetWidth();
                m_Height = m_Image->GetHeight();
                m_Depth = m_Image->GetDepth();
                m_Format = m_Image->GetFormat();
                m_Type = m_Image->GetType();
            }
        }
        m_Dirty = true;
    }
    // Called after the scope above has released the lock, so an override of QueueUpload doesn't
    // start with this call's hold on it.
    QueueUpload();
}

void DynamicTexture::UpdateSubImage(const TextureImage& image, int32_t x, int32_t y)
{
    ScopedLock guard(WriterLock());
    if (m_Image == nullptr)
        return;
    m_Image->LoadSubImageEx(x, y, image.GetWidth(), image.GetHeight(), image);
    // No upload is requested here, so several small updates between two calls of Update can share
    // one.
    m_Dirty = true;
}

void DynamicTexture::QueueUpload()
{
    // The flag is cleared here, which stops Update from queueing the same change again.
    m_Dirty = false;
}

void DynamicTexture::Update()
{
    if (m_Dirty && !m_UploadQueued)
        QueueUpload();
    Resource::Update();
}

bool DynamicTexture::onLoad()
{
    return Resource::onLoad();
}

void DynamicTexture::OnDeviceReset()
{
    if (m_Listener != nullptr)
        m_Listener->OnTextureRestored(this);
}

} // namespace Keystone
