// Keystone::DX9::RenderBufferDX: a render buffer with device data. It may be made and filled on
// any thread; creation and uploads run on the main thread through the renderer's queue (Notify),
// direct locks of dynamic buffers only on the main thread. It hears of device loss and reset.
#pragma once

#include <memory>

#include "engine/render/RenderBuffer.h"
#include "engine/render/RendererInterfaces.h"
#include "platform/gfx/Device.h"

namespace Keystone::DX9
{

class RendererDX;

class RenderBufferDX : public RenderBuffer, public INotify, public IRendererResource
{
public:
    RenderBufferDX(RendererDX* renderer, int32_t kind, uint32_t count, uint32_t vertexType,
                   int32_t createFlags, const void* source);
    ~RenderBufferDX() override;

    void ReleaseData() override;
    void Destroy() override;
    void* Map(uint32_t first, uint32_t last, int32_t flags) override;
    void Unmap() override;
    void Flush(uint32_t first, uint32_t n, int32_t flags) override;

    void Notify(int32_t code) override;
    void OnDeviceLost() override;
    void OnDeviceReset() override;
    void OnResetRequested() override {}
    void OnDeviceDestroyed() override;

    Gfx::VertexBuffer* GetDeviceVertexBuffer() const { return m_VertexBuffer.get(); }
    Gfx::IndexBuffer* GetDeviceIndexBuffer() const { return m_IndexBuffer.get(); }
    bool HasDeviceBuffer() const { return m_VertexBuffer != nullptr || m_IndexBuffer != nullptr; }
    bool IsPending() const { return m_Pending; }

private:
    bool IsDynamic() const { return (m_CreateFlags & CF_DYNAMIC) != 0; }
    bool KeepsCopy() const { return (m_CreateFlags & (CF_DYNAMIC | CF_KEEP_COPY)) != 0; }
    bool IsMainThread() const;
    void Post();
    bool CreateDeviceBuffer();
    void UploadCopy(uint32_t firstByte, uint32_t bytes, uint32_t lockFlags);
    Gfx::Result LockDevice(uint32_t offset, uint32_t size, void** data, uint32_t flags);
    Gfx::Result UnlockDevice();
    void ReleaseDeviceBuffer();

    RendererDX* m_Renderer;
    std::unique_ptr<Gfx::VertexBuffer> m_VertexBuffer;
    std::unique_ptr<Gfx::IndexBuffer> m_IndexBuffer;
    bool m_LockedDirectly = false;
    bool m_Pending = false;
    bool m_DeletePending = false;
};

} // namespace Keystone::DX9
