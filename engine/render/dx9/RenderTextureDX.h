// Keystone::DX9::RenderTextureDX: the device objects of a render texture, made on the main thread
// (posted by onLoad), released on device loss and made again on reset, at a new size when the
// target follows the back buffer. ReadPixels copies a rectangle of a "Color" target back.
#pragma once

#include <atomic>
#include <memory>

#include "engine/render/RendererInterfaces.h"
#include "engine/render/dx9/DeviceRegistration.h"
#include "engine/render/texture/RenderTextureResource.h"

namespace Keystone
{
namespace Gfx
{
class BaseTexture;
class Surface;
} // namespace Gfx

namespace DX9
{

class RenderTextureDX : public RenderTextureResource, public INotify, public IRendererResource
{
    KS_PLUGIN_CLASS(RenderTextureDX, "RenderTexture")
    KS_PROTOTYPE(RenderTextureDX)

public:
    ~RenderTextureDX() override;

    const char* GetDescription() const override { return "RenderTextureDX"; }
    DeviceTextureRecord* GetDeviceTexture() override { return m_Ready ? &m_Record : nullptr; }

    bool onLoad() override;
    // Made on the main thread's queue: while it waits there, moved to its front.
    bool Hurry() override;
    bool onUnload() override;
    bool IsIdle() override;
    void Notify(int32_t parameter) override;
    int32_t ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out) override;

    void OnDeviceLost() override { Release(); }
    void OnDeviceReset() override { Notify(0); }
    void OnResetRequested() override;
    void OnDeviceDestroyed() override { Release(); }

private:
    void Release();

    DeviceTextureRecord m_Record;
    std::unique_ptr<Gfx::BaseTexture> m_Texture;
    std::unique_ptr<Gfx::Surface> m_DepthSurface;
    std::unique_ptr<Gfx::Surface> m_ReadBackSurface;
    std::atomic<bool> m_Pending{false};
    DeviceRegistration m_Registration;
};

} // namespace DX9
} // namespace Keystone
