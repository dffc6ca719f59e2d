#include "engine/render/dx9/DynamicTexturesDX.h"

#include <algorithm>
#include <cstring>

#include "engine/render/Renderer.h"
#include "engine/render/dx9/TextureDX.h"
#include "platform/gfx/Device.h"

namespace Keystone::DX9
{

namespace
{

void Post(INotify* object)
{
    if (Renderer* renderer = Renderer::Get())
        renderer->PostToMainThread(object);
}

// Takes the object's queued uploads off the main-thread queue. Called without the writer lock
// held: the main thread runs the queue under its lock and takes the writer lock inside.
void Unqueue(INotify* object)
{
    if (Renderer* renderer = Renderer::Get())
        renderer->RemoveFromMainThread(object);
}

void Forget(INotify* object, IRendererResource* resource, DeviceRegistration& registration)
{
    Unqueue(object);
    registration.Leave(resource);
}

} // namespace

// ---- ColorTextureDX ---------------------------------------------------------------------------

ColorTextureDX::~ColorTextureDX()
{
    Forget(this, this, m_Registration);
}

bool ColorTextureDX::onLoad()
{
    if (m_Texture != nullptr)
        return false;
    if (!m_UploadPending.exchange(true))
        Post(this);
    return ColorTexture::onLoad();
}

void ColorTextureDX::Notify(int32_t)
{
    m_UploadPending = false;
    Gfx::Device* device = CurrentDevice();
    if (device == nullptr)
        return;
    std::unique_ptr<Gfx::Texture> texture;
    if (device->CreateTexture(1, 1, 1, 0, Gfx::Format::A8R8G8B8, texture) != Gfx::Result::Ok)
        return;
    Gfx::LockedRect locked;
    if (texture->LockRect(0, locked, nullptr, 0) == Gfx::Result::Ok)
    {
        GetPixelBytes(static_cast<uint8_t*>(locked.bits));
        texture->UnlockRect(0);
    }
    m_Width = m_Height = 1;
    m_Record.baseTexture = texture.get();
    m_Texture = std::move(texture);
    m_Ready = true;
    m_Registration.Join(this);
}

bool ColorTextureDX::onUnload()
{
    // An upload the load queued and the main thread has not run yet would make the device copy
    // of an unloaded texture, over which the next load refuses to load: it goes with the unload,
    // and the next load queues its own.
    Unqueue(this);
    m_UploadPending = false;
    m_Registration.Leave(this);
    OnDeviceDestroyed();
    return ColorTexture::onUnload();
}

void ColorTextureDX::OnDeviceDestroyed()
{
    m_Ready = false;
    m_Record = DeviceTextureRecord{};
    ReleaseOnMainThread(m_Texture);
}

// ---- DynamicTextureDX -------------------------------------------------------------------------

DynamicTextureDX::~DynamicTextureDX()
{
    Forget(this, this, m_Registration);
}

bool DynamicTextureDX::onLoad()
{
    if (m_Texture != nullptr)
        return false;
    // The image is written on the main thread under the writer lock at any time, loading or not,
    // and a write queues its own upload only once the texture is loaded. So the texture is marked
    // loaded first and the image looked at under that lock after: a write made before the look is
    // posted from here, one made after it finds the texture loaded and posts itself. The post
    // stays outside the lock: the main thread runs uploads under the queue's lock and takes the
    // writer lock inside them.
    if (!DynamicTexture::onLoad())
        return false;
    bool hasImage = false;
    {
        ScopedLock guard(WriterLock());
        hasImage = m_Image != nullptr;
    }
    if (hasImage && !m_UploadQueued.exchange(true))
        Post(this);
    return true;
}

void DynamicTextureDX::QueueUpload()
{
    if (IsLoaded() && m_Image != nullptr && !m_UploadQueued.exchange(true))
    {
        Post(this);
        m_Dirty = false;
    }
}

void DynamicTextureDX::WriteImage(const TextureImage& image)
{
    ScopedLock guard(WriterLock());
    Gfx::Device* device = CurrentDevice();
    // A queued upload would later overwrite the direct write with the CPU image: it carries the
    // new texels instead.
    const bool direct = device != nullptr && device->IsOwnerThread() && m_Texture != nullptr &&
                        !m_UploadQueued && m_Image != nullptr && m_Image->GetType() == TT_2D &&
                        image.GetType() == TT_2D && image.GetFormat() == GetDeviceFormat() &&
                        image.GetFormat() == m_Image->GetFormat() &&
                        image.GetWidth() == m_Image->GetWidth() && image.GetHeight() == m_Image->GetHeight();
    if (!direct)
    {
        SetImage(image);
        return;
    }
    auto* texture = static_cast<Gfx::Texture*>(m_Texture.get());
    Gfx::LockedRect locked;
    if (texture->LockRect(0, locked, nullptr, Gfx::LockDiscard) != Gfx::Result::Ok)
    {
        SetImage(image);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * 4;
    for (uint32_t y = 0; y < image.GetHeight(); ++y)
        std::memcpy(static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(y) * locked.pitch,
                    image.GetData() + y * rowBytes, std::min<size_t>(static_cast<size_t>(locked.pitch), rowBytes));
    texture->UnlockRect(0);
    // The texture's own image takes the same texels: every later upload copies that image whole
    // (one a change made while another was queued still owes, a sub-image change, the device
    // copy made again after a reset), and an older image would take back what was written here
    // (a glyph first used once its page was on the device). Image and device copy now agree, so
    // no upload is owed.
    std::memcpy(m_Image->GetData(), image.GetData(), rowBytes * image.GetHeight());
    m_Dirty = false;
}

void DynamicTextureDX::Notify(int32_t)
{
    Gfx::Device* device = CurrentDevice();
    if (device == nullptr)
        return;
    if (m_Texture == nullptr && m_Image != nullptr)
    {
        EnsureImage();
        const uint32_t w = m_Image->GetWidth();
        const uint32_t h = m_Image->GetHeight();
        Gfx::Result result = Gfx::Result::InvalidCall;
        if (m_Image->GetType() == TT_3D)
        {
            std::unique_ptr<Gfx::VolumeTexture> volume;
            result = device->CreateVolumeTexture(w, h, m_Image->GetDepth(), 1, Gfx::UsageDynamic, Gfx::Format::A8R8G8B8, volume);
            m_Texture = std::move(volume);
        }
        else if (m_Image->GetType() == TT_CUBEMAP)
        {
            std::unique_ptr<Gfx::CubeTexture> cube;
            result = device->CreateCubeTexture(w, 1, Gfx::UsageDynamic, Gfx::Format::A8R8G8B8, cube);
            m_Texture = std::move(cube);
        }
        else
        {
            std::unique_ptr<Gfx::Texture> flat;
            result = device->CreateTexture(w, h, 1, Gfx::UsageDynamic, Gfx::Format::A8R8G8B8, flat);
            if (flat != nullptr)
                m_Record.colourSurfaces[0] = flat->GetSurfaceLevel(0);
            m_Texture = std::move(flat);
        }
        if (result != Gfx::Result::Ok || m_Texture == nullptr)
        {
            m_Texture.reset();
            m_Record = DeviceTextureRecord{};
            return; // stays marked as queued: not tried again
        }
        m_Record.baseTexture = m_Texture.get();
        m_Registration.Join(this);
    }
    if (m_Image == nullptr)
        return;
    m_UploadQueued = false;
    UploadToDevice();
    m_Ready = true;
}

bool DynamicTextureDX::Hurry()
{
    if (m_Ready)
        return false;
    if (m_UploadQueued)
    {
        if (Renderer* renderer = Renderer::Get())
            renderer->HurryOnMainThread(this);
        return true;
    }
    return DynamicTexture::Hurry();
}

void DynamicTextureDX::UploadToDevice()
{
    if (m_Image == nullptr || m_Texture == nullptr)
        return;
    const TextureImage& image = *m_Image;
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * 4;
    if (image.GetType() == TT_2D)
    {
        auto* texture = static_cast<Gfx::Texture*>(m_Texture.get());
        Gfx::LockedRect locked;
        if (texture->LockRect(0, locked, nullptr, Gfx::LockDiscard) != Gfx::Result::Ok)
            return;
        for (uint32_t y = 0; y < image.GetHeight(); ++y)
            std::memcpy(static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(y) * locked.pitch,
                        image.GetData() + y * rowBytes, std::min<size_t>(static_cast<size_t>(locked.pitch), rowBytes));
        texture->UnlockRect(0);
    }
    else if (image.GetType() == TT_3D)
    {
        auto* texture = static_cast<Gfx::VolumeTexture*>(m_Texture.get());
        Gfx::LockedBox locked;
        if (texture->LockBox(0, locked, nullptr, Gfx::LockDiscard | Gfx::LockNoSysLock) != Gfx::Result::Ok)
            return;
        for (uint32_t s = 0; s < image.GetDepth(); ++s)
            for (uint32_t y = 0; y < image.GetHeight(); ++y)
                std::memcpy(static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(s) * locked.slicePitch +
                                static_cast<size_t>(y) * locked.rowPitch,
                            image.GetData() + (static_cast<size_t>(s) * image.GetHeight() + y) * rowBytes, rowBytes);
        texture->UnlockBox(0);
    }
}

void DynamicTextureDX::Release()
{
    m_Ready = false;
    m_Record = DeviceTextureRecord{};
    ReleaseOnMainThread(m_Texture);
}

void DynamicTextureDX::OnDeviceReset()
{
    if (!m_UploadQueued)
        Notify(0);
    DynamicTexture::OnDeviceReset();
}

bool DynamicTextureDX::onUnload()
{
    // A queued upload would make the device copy again for the unloaded texture, and the next
    // load refuses to load over it. It is taken off the queue before the flag is cleared, so no
    // entry is left behind a clear flag; the next load queues its own for the image kept here.
    Unqueue(this);
    m_UploadQueued = false;
    m_Registration.Leave(this);
    Release();
    return DynamicTexture::onUnload();
}

} // namespace Keystone::DX9
