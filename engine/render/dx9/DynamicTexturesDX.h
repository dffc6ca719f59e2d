// Device sides of colour and dynamic textures: a 1 x 1 texture of the colour, and a dynamic
// default-pool texture the whole CPU image is copied into after each change (made again from the
// CPU image after a device reset). All device work runs in Notify on the main thread.
#pragma once

#include <memory>

#include "engine/render/dx9/DeviceRegistration.h"
#include "engine/render/texture/DynamicTextures.h"

namespace Keystone
{
namespace Gfx
{
class BaseTexture;
}

namespace DX9
{

class ColorTextureDX : public ColorTexture, public INotify, public IRendererResource
{
    KS_PLUGIN_CLASS(ColorTextureDX, "ColorTexture")
    KS_PROTOTYPE(ColorTextureDX)

public:
    ~ColorTextureDX() override;
    const char* GetDescription() const override { return "ColorTextureDX"; }
    uint8_t GetDeviceFormat() const override { return PF_BGRA; }
    DeviceTextureRecord* GetDeviceTexture() override { return m_Record.baseTexture != nullptr ? &m_Record : nullptr; }
    bool onLoad() override;
    bool onUnload() override;
    void Notify(int32_t parameter) override;
    void OnDeviceLost() override {}
    void OnDeviceReset() override {}
    void OnResetRequested() override {}
    void OnDeviceDestroyed() override;

private:
    std::unique_ptr<Gfx::BaseTexture> m_Texture;
    DeviceTextureRecord m_Record;
    std::atomic<bool> m_UploadPending{false};
    DeviceRegistration m_Registration;
};

class DynamicTextureDX : public DynamicTexture
{
    KS_PLUGIN_CLASS(DynamicTextureDX, "DynamicTexture")
    KS_PROTOTYPE(DynamicTextureDX)

public:
    ~DynamicTextureDX() override;
    const char* GetDescription() const override { return "DynamicTextureDX"; }
    uint8_t GetDeviceFormat() const override { return PF_BGRA; }
    DeviceTextureRecord* GetDeviceTexture() override { return m_Record.baseTexture != nullptr ? &m_Record : nullptr; }
    bool onLoad() override;
    bool onUnload() override;
    void Notify(int32_t parameter) override;
    void QueueUpload() override;
    // Also an upload still queued for the main thread, which is moved to the queue's front.
    bool Hurry() override;
    void WriteImage(const TextureImage& image) override;
    void OnDeviceLost() override { Release(); }
    void OnDeviceReset() override;
    void OnDeviceDestroyed() override { Release(); }
    virtual void UploadToDevice();

private:
    void Release();

    std::unique_ptr<Gfx::BaseTexture> m_Texture;
    DeviceTextureRecord m_Record;
    DeviceRegistration m_Registration;
};

} // namespace DX9
} // namespace Keystone
