// Keystone::DX9::TextureDX: the device side of a file texture. The loader thread builds the CPU
// image (Texture::onLoad) and posts the texture; Notify, on the main thread, creates the device
// texture, copies every level (faces and slices included) and frees the CPU image. The level
// count bound for sampling is the count uploaded, so sampling never reaches a missing level.
#pragma once

#include <memory>

#include "engine/render/Renderer.h"
#include "engine/render/RendererInterfaces.h"
#include "engine/render/texture/TextureResources.h"

namespace Keystone
{
namespace Gfx
{
class Device;
}

namespace DX9
{

class TextureDX : public Texture, public INotify, public IRendererResource
{
    KS_PLUGIN_CLASS(TextureDX, "Texture")
    KS_PROTOTYPE(TextureDX)

public:
    ~TextureDX() override;

    const char* GetDescription() const override { return "TextureDX"; }
    uint8_t GetDeviceFormat() const override { return PF_BGRA; }
    DeviceTextureRecord* GetDeviceTexture() override { return m_Record.baseTexture != nullptr ? &m_Record : nullptr; }

    bool onLoad() override;
    bool onUnload() override;
    bool IsIdle() override;
    void Notify(int32_t parameter) override;

    void OnDeviceLost() override {}
    void OnDeviceReset() override {}
    void OnResetRequested() override {}
    void OnDeviceDestroyed() override;

    bool IsUploadPending() const { return m_UploadPending; }
    // Also an upload still queued for the main thread, which is moved to the queue's front.
    bool Hurry() override;

protected:
    TextureDeviceLimits GetDeviceLimits() const override;

private:
    void ReleaseDeviceTexture();
    void LeaveRenderer();

    std::unique_ptr<Gfx::BaseTexture> m_DeviceTexture;
    // The renderer this texture is a device object of: it stays alive while the texture is on its
    // list, and is the one to leave, even once it is no longer the current renderer.
    Renderer* m_Renderer = nullptr;
    DeviceTextureRecord m_Record;
    std::atomic<bool> m_UploadPending{false};
};

// The device of the running renderer, or null.
Gfx::Device* CurrentDevice();

// Whether the caller runs on the renderer's main thread (true without a renderer).
bool OnMainThread();

// Device objects are released on the main thread: from another thread (a loader unloading a
// texture) the object is handed to the main-thread queue, which releases it.
template <class T>
void ReleaseOnMainThread(std::unique_ptr<T>& object)
{
    struct Release : INotify
    {
        std::unique_ptr<T> held;
        void Notify(int32_t) override { delete this; }
    };
    Renderer* renderer = Renderer::Get();
    if (object == nullptr || renderer == nullptr || OnMainThread())
    {
        object.reset();
        return;
    }
    auto* release = new Release();
    release->held = std::move(object);
    renderer->PostToMainThread(release);
}

} // namespace DX9
} // namespace Keystone
