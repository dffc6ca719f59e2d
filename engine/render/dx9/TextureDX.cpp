/*
 * Moves a texture's CPU image into a device texture and tracks the state in between. onLoad raises
 * m_UploadPending and posts the texture; Notify does the upload and lowers the flag, which Hurry
 * and IsIdle read meanwhile. Notify also enters the texture in the renderer's list of device
 * objects, and LeaveRenderer takes it off on unload and destruction. Device textures are given up
 * through ReleaseOnMainThread, whichever thread asks.
 */
#include "engine/render/dx9/TextureDX.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/kernel/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "platform/gfx/Device.h"

namespace Keystone::DX9
{

namespace
{

// Every format not named here is treated as 4 bytes per pixel, which is why Notify converts other
// uncompressed layouts before the copy.
Gfx::Format DeviceFormatOf(uint8_t format)
{
    if (format == PF_DXT1)
        return Gfx::Format::DXT1;
    if (format == PF_DXT5 || format == PF_DXT5N)
        return Gfx::Format::DXT5;
    return Gfx::Format::A8R8G8B8;
}

// Copies one plane (a level, face or slice) of the image to locked memory at its pitch.
void CopyPlane(const uint8_t* src, uint8_t format, uint32_t width, uint32_t height, uint8_t* dst, int32_t pitch)
{
    const Gfx::Format device = DeviceFormatOf(format);
    // The source rows are packed without gaps, while the device's pitch may be wider, so one
    // single copy would skew the picture. A row of 100 uncompressed pixels is 400 bytes; with a
    // pitch of 512, row 2 is read at 800 and written at 1024. For DXT formats a row is a row of
    // 4x4 blocks.
    const uint32_t rowBytes = Gfx::FormatRowPitch(device, width);
    const uint32_t rows = Gfx::FormatRowCount(device, height);
    for (uint32_t row = 0; row < rows; ++row)
        std::memcpy(dst + static_cast<size_t>(row) * pitch, src + static_cast<size_t>(row) * rowBytes, rowBytes);
}

} // namespace

Gfx::Device* CurrentDevice()
{
    auto* renderer = dynamic_cast<RendererDX*>(Renderer::Get());
    return renderer != nullptr ? renderer->GetDevice() : nullptr;
}

// A renderer of another class counts as none, so this is true then as well.
bool OnMainThread()
{
    auto* renderer = dynamic_cast<RendererDX*>(Renderer::Get());
    return renderer == nullptr || renderer->IsMainThread();
}

TextureDX::~TextureDX()
{
    if (m_Image != nullptr)
        KS_LOG(WARNING, Keystone::DX9::TextureDX::~TextureDX, 21, "m_pTextureData is still valid");
    // Takes back a call still queued, which would otherwise run Notify on a destroyed object.
    if (Renderer* renderer = Renderer::Get())
        renderer->RemoveFromMainThread(this);
    ReleaseDeviceTexture(); // before the renderer (and its device) may end below
    LeaveRenderer();
}

void TextureDX::LeaveRenderer()
{
    // An upload the renderer ran while ending (its last main-thread calls) made this texture its
    // device object after the managers had let go of theirs: a texture destroyed still on the list
    // would leave a dangling entry and keep the renderer alive for ever.
    Renderer* renderer = std::exchange(m_Renderer, nullptr);
    // m_Renderer is already cleared at this point, so no pointer is left behind to a renderer that
    // ends in the call below.
    if (renderer == nullptr)
        renderer = Renderer::Get();
    if (renderer != nullptr)
        renderer->UnregisterDeviceObject(this); // may end the renderer: not touched after
}

TextureDeviceLimits TextureDX::GetDeviceLimits() const
{
    TextureDeviceLimits limits = Texture::GetDeviceLimits();
    Renderer* renderer = Renderer::Get();
    if (RendererCaps* caps = renderer != nullptr ? renderer->GetCaps() : nullptr)
    {
        // A capability reported as 0 becomes a limit of 1, so no limit is ever zero. Without caps
        // the base class's limits stand.
        limits.maxTextureSize = std::max<uint32_t>(caps->maxTextureSize, 1);
        limits.maxVolumeExtent = std::max<uint32_t>(caps->maxVolumeTextureSize, 1);
        limits.maxCubeSize = std::max<uint32_t>(caps->maxCubeTextureSize, 1);
        limits.blockCompression = caps->compressedTextures;
    }
    return limits;
}

bool TextureDX::onLoad()
{
    // A texture still on the device must be unloaded first; loading over it is refused.
    if (m_DeviceTexture != nullptr || m_Record.baseTexture != nullptr)
        return false;
    if (!Texture::onLoad())
        return false;
    Renderer* renderer = Renderer::Get();
    // exchange returns the old value, so only the call that turns the flag from false to true
    // posts, and the texture is not queued twice.
    if (renderer != nullptr && !m_UploadPending.exchange(true))
        renderer->PostToMainThread(this);
    return true;
}

void TextureDX::Notify(int32_t)
{
    Gfx::Device* device = CurrentDevice();
    // With nothing to upload or nowhere to put it, the flag must still fall, or IsIdle would stay
    // false.
    if (m_Image == nullptr || device == nullptr)
    {
        m_UploadPending = false;
        return;
    }
    TextureImage& image = *m_Image;
    // The upload copies 4 bytes per pixel: a cache image of another layout is converted first.
    if (!IsCompressed(image.GetFormat()) && image.GetFormat() != PF_BGRA)
        image.Reformat(PF_BGRA);
    uint32_t levels = image.GetMipmaps();
    // A 256x256 image with 9 levels uploads 7, the last being 4x4. A chain of one or two levels is
    // kept whole, so the count never falls to zero.
    if (IsCompressed(image.GetFormat()) && levels > 2)
        levels -= 2; // the two smallest compressed levels are not uploaded
    const Gfx::Format format = DeviceFormatOf(image.GetFormat());
    const uint32_t w = image.GetWidth();
    const uint32_t h = image.GetHeight();
    // The shorter side reaches zero first and is held at 1: 256x16 at level 6 is 4x1.
    const auto levelW = [w](uint32_t l) { return std::max(w >> l, 1u); };
    const auto levelH = [h](uint32_t l) { return std::max(h >> l, 1u); };
    if (image.GetType() == TT_2D)
    {
        std::unique_ptr<Gfx::Texture> texture;
        if (device->CreateTexture(w, h, levels, 0, format, texture) == Gfx::Result::Ok)
        {
            for (uint32_t l = 0; l < levels; ++l)
            {
                Gfx::LockedRect locked;
                if (texture->LockRect(l, locked, nullptr, 0) != Gfx::Result::Ok)
                    break;
                CopyPlane(image.GetImage(l), image.GetFormat(), levelW(l), levelH(l), static_cast<uint8_t*>(locked.bits),
                          locked.pitch);
                texture->UnlockRect(l);
            }
            m_DeviceTexture = std::move(texture);
        }
    }
    else if (image.GetType() == TT_CUBEMAP)
    {
        std::unique_ptr<Gfx::CubeTexture> texture;
        if (device->CreateCubeTexture(w, levels, 0, format, texture) == Gfx::Result::Ok)
        {
            for (uint32_t l = 0; l < levels; ++l)
                for (uint32_t f = 0; f < 6; ++f)
                {
                    Gfx::LockedRect locked;
                    if (texture->LockRect(static_cast<Gfx::CubeFace>(f), l, locked, nullptr, 0) != Gfx::Result::Ok)
                        continue;
                    CopyPlane(image.GetCubeFace(f, l), image.GetFormat(), levelW(l), levelH(l),
                              static_cast<uint8_t*>(locked.bits), locked.pitch);
                    texture->UnlockRect(static_cast<Gfx::CubeFace>(f), l);
                }
            m_DeviceTexture = std::move(texture);
        }
    }
    else
    {
        std::unique_ptr<Gfx::VolumeTexture> texture;
        const uint32_t d = image.GetDepth();
        if (device->CreateVolumeTexture(w, h, d, levels, 0, format, texture) == Gfx::Result::Ok)
        {
            for (uint32_t l = 0; l < levels; ++l)
            {
                Gfx::LockedBox locked;
                if (texture->LockBox(l, locked, nullptr, 0) != Gfx::Result::Ok)
                    continue;
                // The depth halves with each level as well: 8 slices become 2 at level 2, and
                // never fewer than 1.
                const uint32_t slices = std::max(d >> l, 1u);
                for (uint32_t s = 0; s < slices; ++s)
                    CopyPlane(image.GetSlice(s, l), image.GetFormat(), levelW(l), levelH(l),
                              static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(s) * locked.slicePitch,
                              locked.rowPitch);
                texture->UnlockBox(l);
            }
            m_DeviceTexture = std::move(texture);
        }
    }
    // A failed creation comes through here too: the record then holds null, so GetDeviceTexture
    // returns null and m_Ready is false.
    m_Record.baseTexture = m_DeviceTexture.get();
    m_MipCount = static_cast<uint8_t>(levels);
    m_UploadPending = false;
    m_Ready = m_DeviceTexture != nullptr;
    if (Renderer* renderer = Renderer::Get())
    {
        // The old list is left before m_Renderer is overwritten, as that pointer alone tells which
        // renderer holds this texture.
        if (renderer != m_Renderer)
            LeaveRenderer();
        renderer->RegisterDeviceObject(this);
        m_Renderer = renderer;
    }
    // Last, because every copy above reads from this image; the reference "image" must not be used
    // afterwards.
    DeleteImage();
}

bool TextureDX::Hurry()
{
    if (m_Ready)
        return false;
    // The load is done but the upload is not, so the base class is not asked.
    if (m_UploadPending)
    {
        if (Renderer* renderer = Renderer::Get())
            renderer->HurryOnMainThread(this);
        return true;
    }
    return Texture::Hurry();
}

void TextureDX::ReleaseDeviceTexture()
{
    m_Ready = false;
    // The record is cleared before the texture goes, so GetDeviceTexture does not hand out a
    // pointer to something being released.
    m_Record = DeviceTextureRecord{};
    ReleaseOnMainThread(m_DeviceTexture);
}

bool TextureDX::onUnload()
{
    LeaveRenderer();
    DeleteImage();
    ReleaseDeviceTexture();
    return Texture::onUnload();
}

bool TextureDX::IsIdle()
{
    // The texture stays busy after its load until Notify has run.
    return !m_UploadPending && Texture::IsIdle();
}

void TextureDX::OnDeviceDestroyed()
{
    // The CPU image was freed after the upload, so nothing is rebuilt here. With the record empty,
    // onLoad accepts the texture again.
    ReleaseDeviceTexture();
}

} // namespace Keystone::DX9
