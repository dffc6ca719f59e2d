// The device-state cache of the back end: every device state it sets goes through here, and a
// call reaches the device only when the value differs from the cached one. Invalidate forgets
// every value (the next set of each state reaches the device).
#pragma once

#include <cstdint>

#include "platform/gfx/Device.h"

namespace Keystone::DX9::Detail
{

// Remembers objects by address and takes no references to them, nor does it own the device. The
// device pointer is used without a check, so it must be valid for as long as the setters are
// called.
class DeviceStateCache
{
public:
    static constexpr uint32_t kMaxStreams = 8;
    static constexpr uint32_t kSamplers = Gfx::kMaxSamplers;

    // Invalidate gives the cached members, which have no initialisers, their first values; without
    // it the setters would compare against garbage.
    explicit DeviceStateCache(Gfx::Device* device) : m_Device(device) { Invalidate(); }

    void Invalidate();
    // State changed directly on this pointer is not seen by the cache.
    Gfx::Device* GetDevice() const { return m_Device; }

    void SetRenderState(Gfx::RenderState state, uint32_t value);
    void SetSamplerState(uint32_t sampler, Gfx::SamplerState state, uint32_t value);
    void SetTexture(uint32_t sampler, Gfx::BaseTexture* texture);
    void SetRenderTarget(uint32_t index, Gfx::Surface* surface);
    void SetDepthStencilSurface(Gfx::Surface* surface);
    void SetStreamSource(uint32_t stream, Gfx::VertexBuffer* buffer, uint32_t offset, uint32_t stride);
    void SetStreamSourceFreq(uint32_t stream, uint32_t setting);
    void SetVertexDeclaration(Gfx::VertexDeclaration* declaration);
    void SetFVF(uint32_t fvf);
    void SetVertexShader(Gfx::VertexShader* shader);
    void SetPixelShader(Gfx::PixelShader* shader);
    void SetIndices(Gfx::IndexBuffer* buffer);
    void SetViewport(const Gfx::Viewport& viewport);
    void SetScissorRect(const Gfx::Rect& rect);
    void LightEnable(uint32_t index, bool enable);

private:
    // Marks a number as not known, so that the next setter finds a difference and calls the
    // device.
    static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
    template <class T>
    static T* UnknownPointer()
    {
        // All address bits set: not the address of a real object, and distinct from null, which
        // means nothing bound. It is only compared, never dereferenced.
        return reinterpret_cast<T*>(~uintptr_t{0});
    }

    Gfx::Device* m_Device;
    uint32_t m_RenderStates[static_cast<uint32_t>(Gfx::RenderState::Count)];
    uint32_t m_SamplerStates[kSamplers][static_cast<uint32_t>(Gfx::SamplerState::Count)];
    Gfx::BaseTexture* m_Textures[kSamplers];
    Gfx::Surface* m_RenderTargets[Gfx::kMaxRenderTargets];
    Gfx::Surface* m_DepthSurface;
    struct Stream
    {
        Gfx::VertexBuffer* buffer;
        uint32_t offset;
        uint32_t stride;
    } m_Streams[kMaxStreams];
    uint32_t m_StreamFreq[2];
    Gfx::VertexDeclaration* m_Declaration;
    uint32_t m_FVF;
    Gfx::VertexShader* m_VertexShader;
    Gfx::PixelShader* m_PixelShader;
    Gfx::IndexBuffer* m_Indices;
    Gfx::Viewport m_Viewport;
    // While false, m_Viewport holds nothing to compare with.
    bool m_ViewportKnown;
    Gfx::Rect m_Scissor;
    bool m_ScissorKnown;
    // Wider than a bool to leave room for kUnknown beside 0 and 1.
    uint32_t m_LightEnable[Gfx::kMaxLights];
};

} // namespace Keystone::DX9::Detail
