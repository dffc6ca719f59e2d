/*
 * Creates the device surfaces behind a render texture and reads colour pixels back from them.
 * onLoad only queues the creation; Notify does it on the main thread, choosing format, size and
 * surface kind from m_FormatIndex and the renderer's caps, and publishes the result in m_Record.
 * m_Pending marks a queued creation and m_Ready a usable surface. The surface pointers in m_Record
 * are borrowed from the texture or depth surface held here, so the record is cleared whenever
 * those are released. A reset request runs the same creation again if the wanted size has changed.
 */
#include "engine/render/dx9/RenderTextureDX.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "platform/gfx/Device.h"

namespace Keystone::DX9
{

namespace
{

// The device format of a "Format" value; Unknown when the device cannot make it.
Gfx::Format DeviceFormatFor(int32_t format, const RendererCaps& caps)
{
    // One capability decides all the float formats, 32-bit ones included. Without it they fall
    // back to A8R8G8B8: RTF_HDR_64 is A16B16G16R16F with it and 8 bits per channel without.
    const bool fp = caps.fp16RenderTargets;
    switch (format)
    {
    case RTF_DepthStencil:
    case RTF_DepthStencilCube: return Gfx::Format::D24S8;
    // A depth texture, whether or not the device compares depth when sampling it: shaders without
    // that comparison read the depth in red and compare it themselves.
    case RTF_ShadowMap: return Gfx::Format::D16;
    case RTF_ShadowCubemap: return fp ? Gfx::Format::R32F : Gfx::Format::A8R8G8B8;
    case RTF_HDR_64: return fp ? Gfx::Format::A16B16G16R16F : Gfx::Format::A8R8G8B8;
    case RTF_HDR_128: return fp ? Gfx::Format::A32B32G32R32F : Gfx::Format::A8R8G8B8;
    case RTF_Float_16: return fp ? Gfx::Format::R16F : Gfx::Format::A8R8G8B8;
    case RTF_Float_32: return fp ? Gfx::Format::R32F : Gfx::Format::A8R8G8B8;
    case RTF_Float2_16: return fp ? Gfx::Format::G16R16F : Gfx::Format::A8R8G8B8;
    case RTF_Float2_32: return fp ? Gfx::Format::G32R32F : Gfx::Format::A8R8G8B8;
    default: return Gfx::Format::A8R8G8B8;
    }
}

} // namespace

RenderTextureDX::~RenderTextureDX()
{
    // The queue entry is removed before leaving the registration, because leaving may end the
    // renderer.
    if (Renderer* renderer = Renderer::Get())
        renderer->RemoveFromMainThread(this);
    m_Registration.Leave(this);
}

bool RenderTextureDX::onLoad()
{
    if (m_Texture != nullptr || m_DepthSurface != nullptr)
        return false;
    Renderer* renderer = Renderer::Get();
    RendererCaps* caps = renderer != nullptr ? renderer->GetCaps() : nullptr;
    bool supported = caps != nullptr;
    // Cube formats need cube texture support, and a shadow cubemap needs hardware shadow maps as
    // well. If a check fails nothing is queued, but the base load still runs and decides the
    // return value.
    if (supported && (m_FormatIndex == RTF_ColorCubemap || m_FormatIndex == RTF_ShadowCubemap))
        supported = caps->maxCubeTextureSize != 0;
    if (supported && m_FormatIndex == RTF_ShadowCubemap)
        supported = caps->hwShadowMaps;
    // The exchange lets only the first of several loads queue the creation.
    if (supported && !m_Pending.exchange(true))
        renderer->PostToMainThread(this);
    return RenderTextureResource::onLoad();
}

bool RenderTextureDX::Hurry()
{
    // True means a creation is still waiting and was asked to move forward; false means it is
    // ready or nothing is queued.
    if (m_Ready || !m_Pending.load())
        return false;
    if (Renderer* renderer = Renderer::Get())
        renderer->HurryOnMainThread(this);
    return true;
}

void RenderTextureDX::Notify(int32_t)
{
    auto* renderer = dynamic_cast<RendererDX*>(Renderer::Get());
    Gfx::Device* device = renderer != nullptr ? renderer->GetDevice() : nullptr;
    RendererCaps* caps = renderer != nullptr ? renderer->GetCaps() : nullptr;
    if (device == nullptr || caps == nullptr)
    {
        // Cleared on this path too, or the texture would never count as idle and a later load
        // would not queue again.
        m_Pending = false;
        return;
    }
    // Surfaces may already exist when OnResetRequested calls this for a new size.
    Release();
    const RenderTargetSize size =
        WantedSize(renderer->GetBackBufferWidth(), renderer->GetBackBufferHeight(), caps->maxTextureSize);
    m_Width = static_cast<uint16_t>(size.width);
    m_Height = static_cast<uint16_t>(size.height);
    m_SampleCount = 1;
    const Gfx::Format format = DeviceFormatFor(m_FormatIndex, *caps);
    if (format == Gfx::Format::Unknown)
    {
        m_Pending = false;
        KS_LOG(ERROR, Keystone::DX9::RenderTextureDX::Notify, 160, "Unsupported format");
        return;
    }
    // Both depth-stencil formats get one plain surface, the cube one included, and no base
    // texture, so they can be rendered to but not sampled.
    if (m_FormatIndex == RTF_DepthStencil || m_FormatIndex == RTF_DepthStencilCube)
    {
        if (device->CreateDepthStencilSurface(size.width, size.height, format, 1, m_DepthSurface) == Gfx::Result::Ok)
        {
            m_Record.depthSurfaces[0] = m_DepthSurface.get();
            m_Record.depthSurfaceCount = 1;
        }
    }
    else if (m_FormatIndex == RTF_ColorCubemap || m_FormatIndex == RTF_ShadowCubemap)
    {
        std::unique_ptr<Gfx::CubeTexture> cube;
        // Cube faces are square, so only the width is used; each of the six faces is a separate
        // colour surface.
        if (device->CreateCubeTexture(size.width, 1, Gfx::UsageRenderTarget, format, cube) == Gfx::Result::Ok)
        {
            for (uint32_t face = 0; face < 6; ++face)
                m_Record.colourSurfaces[face] = cube->GetCubeMapSurface(static_cast<Gfx::CubeFace>(face), 0);
            m_Record.colourSurfaceCount = 6;
            m_Record.baseTexture = cube.get();
            m_Texture = std::move(cube);
        }
        if (m_FormatIndex == RTF_ShadowCubemap)
            m_FilteringLevel = 0;
    }
    else
    {
        // A shadow map is a texture with depth usage: its top level is the depth target, and the
        // same texture is what shaders sample.
        const bool depth = m_FormatIndex == RTF_ShadowMap;
        std::unique_ptr<Gfx::Texture> texture;
        if (device->CreateTexture(size.width, size.height, 1, depth ? Gfx::UsageDepthStencil : Gfx::UsageRenderTarget,
                                  format, texture) == Gfx::Result::Ok)
        {
            Gfx::Surface* surface = texture->GetSurfaceLevel(0);
            if (depth)
            {
                m_Record.depthSurfaces[0] = surface;
                m_Record.depthSurfaceCount = 1;
            }
            else
            {
                m_Record.colourSurfaces[0] = surface;
                m_Record.colourSurfaceCount = 1;
            }
            m_Record.baseTexture = texture.get();
            m_Texture = std::move(texture);
        }
    }
    m_Pending = false;
    // If creation failed the record has no surface, so the texture stays not ready. It joins the
    // renderer even so, and still hears of resets.
    m_Ready = m_Record.HasSurface();
    m_Registration.Join(this);
}

void RenderTextureDX::Release()
{
    // Readiness and the borrowed pointers go first, so the record never points at a surface
    // already released.
    m_Ready = false;
    m_Record = DeviceTextureRecord{};
    ReleaseOnMainThread(m_Texture);
    ReleaseOnMainThread(m_DepthSurface);
    ReleaseOnMainThread(m_ReadBackSurface);
}

bool RenderTextureDX::onUnload()
{
    m_Registration.Leave(this);
    Release();
    return RenderTextureResource::onUnload();
}

bool RenderTextureDX::IsIdle()
{
    return !m_Pending && RenderTextureResource::IsIdle();
}

void RenderTextureDX::OnResetRequested()
{
    Renderer* renderer = Renderer::Get();
    RendererCaps* caps = renderer != nullptr ? renderer->GetCaps() : nullptr;
    // Only size type 1 is measured again. If its wanted size goes from 960 x 540 to 640 x 360 the
    // surfaces are remade at once; with the size unchanged they are kept.
    if (m_SizeType != 1 || caps == nullptr)
        return;
    const RenderTargetSize size =
        WantedSize(renderer->GetBackBufferWidth(), renderer->GetBackBufferHeight(), caps->maxTextureSize);
    if (size.width != m_Width || size.height != m_Height)
        Notify(0);
}

// Copies a rectangle of an RTF_Color texture into out as tightly packed rows of 4-byte pixels, so
// out must hold width * height * 4 bytes. Works on the main thread only.
int32_t RenderTextureDX::ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out)
{
    if (!m_Ready || m_FormatIndex != RTF_Color || m_SampleCount != 1 || out == nullptr || !OnMainThread() ||
        m_Record.colourSurfaces[0] == nullptr)
        return kReadFailed;
    if (!IsReadRectInside(x, y, width, height, m_Width, m_Height))
    {
        KS_LOG(ERROR, Keystone::DX9::RenderTextureDX::ReadPixels, 240, "Read out of bounds");
        return kReadFailed;
    }
    Gfx::Device* device = CurrentDevice();
    if (device == nullptr)
        return kReadFailed;
    // Render targets are not locked directly: the data goes through a plain surface of the same
    // size and format, kept for later reads until Release.
    if (m_ReadBackSurface == nullptr &&
        device->CreateOffscreenPlainSurface(m_Width, m_Height, Gfx::Format::A8R8G8B8, m_ReadBackSurface) != Gfx::Result::Ok)
        return kReadFailed;
    if (device->GetRenderTargetData(m_Record.colourSurfaces[0], m_ReadBackSurface.get()) != Gfx::Result::Ok)
        return kReadFailed;
    Gfx::LockedRect locked;
    // With LockDoNotWait a busy surface makes the read fail instead of stalling the main thread.
    if (m_ReadBackSurface->LockRect(locked, nullptr, Gfx::LockReadOnly | Gfx::LockDoNotWait) != Gfx::Result::Ok)
        return kReadFailed;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // Source rows are a pitch apart, which may exceed the row size. For x 4, y 2 and width 8, the
    // first row is 32 bytes read from 2 * pitch + 16, and the next one lands at out + 32.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(out + row * rowBytes,
                    static_cast<const uint8_t*>(locked.bits) + static_cast<size_t>(y + row) * locked.pitch + x * 4, rowBytes);
    m_ReadBackSurface->UnlockRect();
    return kReadOk;
}

} // namespace Keystone::DX9
