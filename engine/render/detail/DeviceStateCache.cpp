/*
 * Filters state changes on their way to the device. A setter compares its argument with the member
 * that holds the last value, and only on a difference stores it and makes the device call. This
 * works only while the device's state is changed through the cache; after a change made elsewhere,
 * Invalidate has to run before the next setter. Indexes outside the cached range are either
 * forwarded unfiltered (samplers) or ignored (render targets, streams and lights).
 */
#include "engine/render/detail/DeviceStateCache.h"

namespace Keystone::DX9::Detail
{

void DeviceStateCache::Invalidate()
{
    for (uint32_t& v : m_RenderStates)
        v = kUnknown;
    for (auto& sampler : m_SamplerStates)
        for (uint32_t& v : sampler)
            v = kUnknown;
    // Null cannot stand for unknown here, because it is a binding of its own: a first
    // SetTexture(0, nullptr) after this must still reach the device.
    for (auto& t : m_Textures)
        t = UnknownPointer<Gfx::BaseTexture>();
    for (auto& s : m_RenderTargets)
        s = UnknownPointer<Gfx::Surface>();
    m_DepthSurface = UnknownPointer<Gfx::Surface>();
    for (Stream& s : m_Streams)
        s = {UnknownPointer<Gfx::VertexBuffer>(), kUnknown, kUnknown};
    m_StreamFreq[0] = m_StreamFreq[1] = kUnknown;
    m_Declaration = UnknownPointer<Gfx::VertexDeclaration>();
    m_FVF = kUnknown;
    m_VertexShader = UnknownPointer<Gfx::VertexShader>();
    m_PixelShader = UnknownPointer<Gfx::PixelShader>();
    m_Indices = UnknownPointer<Gfx::IndexBuffer>();
    // A viewport or rectangle has no spare value to mean unknown, so a flag beside it does; the
    // old contents stay but are not compared.
    m_ViewportKnown = false;
    m_ScissorKnown = false;
    for (uint32_t& v : m_LightEnable)
        v = kUnknown;
}

void DeviceStateCache::SetRenderState(Gfx::RenderState state, uint32_t value)
{
    uint32_t& cached = m_RenderStates[static_cast<uint32_t>(state)];
    if (cached == value)
        return;
    cached = value;
    m_Device->SetRenderState(state, value);
}

void DeviceStateCache::SetSamplerState(uint32_t sampler, Gfx::SamplerState state, uint32_t value)
{
    // Samplers past the cached ones have no entry to compare with, so each call goes straight to
    // the device.
    if (sampler >= kSamplers)
    {
        m_Device->SetSamplerState(sampler, state, value);
        return;
    }
    uint32_t& cached = m_SamplerStates[sampler][static_cast<uint32_t>(state)];
    if (cached == value)
        return;
    cached = value;
    m_Device->SetSamplerState(sampler, state, value);
}

void DeviceStateCache::SetTexture(uint32_t sampler, Gfx::BaseTexture* texture)
{
    if (sampler >= kSamplers)
    {
        m_Device->SetTexture(sampler, texture);
        return;
    }
    if (m_Textures[sampler] == texture)
        return;
    m_Textures[sampler] = texture;
    m_Device->SetTexture(sampler, texture);
}

// Changing target 0 also forgets the viewport and scissor rectangle, so the next SetViewport
// reaches the device even with unchanged values. A viewport meant for the new target has to be set
// after this call.
void DeviceStateCache::SetRenderTarget(uint32_t index, Gfx::Surface* surface)
{
    if (index >= Gfx::kMaxRenderTargets)
        return;
    if (m_RenderTargets[index] == surface)
        return;
    m_RenderTargets[index] = surface;
    m_Device->SetRenderTarget(index, surface);
    // The device resets the viewport and scissor rectangle to a new target 0.
    if (index == 0)
        m_ViewportKnown = m_ScissorKnown = false;
}

void DeviceStateCache::SetDepthStencilSurface(Gfx::Surface* surface)
{
    if (m_DepthSurface == surface)
        return;
    m_DepthSurface = surface;
    m_Device->SetDepthStencilSurface(surface);
}

void DeviceStateCache::SetStreamSource(uint32_t stream, Gfx::VertexBuffer* buffer, uint32_t offset,
                                       uint32_t stride)
{
    if (stream >= kMaxStreams)
        return;
    Stream& s = m_Streams[stream];
    // All three must match: moving the offset within one buffer is a real change.
    if (s.buffer == buffer && s.offset == offset && s.stride == stride)
        return;
    s = {buffer, offset, stride};
    m_Device->SetStreamSource(stream, buffer, offset, stride);
}

void DeviceStateCache::SetStreamSourceFreq(uint32_t stream, uint32_t setting)
{
    // Only streams 0 and 1 take a frequency here; a setting for a higher stream is dropped,
    // although SetStreamSource accepts eight streams.
    if (stream >= 2 || m_StreamFreq[stream] == setting)
        return;
    m_StreamFreq[stream] = setting;
    m_Device->SetStreamSourceFreq(stream, setting);
}

void DeviceStateCache::SetVertexDeclaration(Gfx::VertexDeclaration* declaration)
{
    if (m_Declaration == declaration)
        return;
    m_Declaration = declaration;
    m_Device->SetVertexDeclaration(declaration);
}

void DeviceStateCache::SetFVF(uint32_t fvf)
{
    if (m_FVF == fvf)
        return;
    m_FVF = fvf;
    m_Device->SetFVF(fvf);
}

void DeviceStateCache::SetVertexShader(Gfx::VertexShader* shader)
{
    if (m_VertexShader == shader)
        return;
    m_VertexShader = shader;
    m_Device->SetVertexShader(shader);
}

void DeviceStateCache::SetPixelShader(Gfx::PixelShader* shader)
{
    if (m_PixelShader == shader)
        return;
    m_PixelShader = shader;
    m_Device->SetPixelShader(shader);
}

void DeviceStateCache::SetIndices(Gfx::IndexBuffer* buffer)
{
    if (m_Indices == buffer)
        return;
    m_Indices = buffer;
    m_Device->SetIndices(buffer);
}

void DeviceStateCache::SetViewport(const Gfx::Viewport& viewport)
{
    // The known flag is tested first, so the fields are not read before a first viewport has been
    // stored.
    if (m_ViewportKnown && m_Viewport.x == viewport.x && m_Viewport.y == viewport.y &&
        m_Viewport.width == viewport.width && m_Viewport.height == viewport.height &&
        m_Viewport.minZ == viewport.minZ && m_Viewport.maxZ == viewport.maxZ)
        return;
    m_Viewport = viewport;
    m_ViewportKnown = true;
    m_Device->SetViewport(viewport);
}

void DeviceStateCache::SetScissorRect(const Gfx::Rect& rect)
{
    if (m_ScissorKnown && m_Scissor.left == rect.left && m_Scissor.top == rect.top &&
        m_Scissor.right == rect.right && m_Scissor.bottom == rect.bottom)
        return;
    m_Scissor = rect;
    m_ScissorKnown = true;
    m_Device->SetScissorRect(rect);
}

void DeviceStateCache::LightEnable(uint32_t index, bool enable)
{
    // The flag is compared as 0 or 1, neither of which equals kUnknown, so the first call for a
    // light gets through even when it disables the light.
    if (index >= Gfx::kMaxLights || m_LightEnable[index] == uint32_t(enable))
        return;
    m_LightEnable[index] = enable;
    m_Device->LightEnable(index, enable);
}

} // namespace Keystone::DX9::Detail
