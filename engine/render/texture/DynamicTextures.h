// Keystone::ColorTexture: a 1 x 1 texture of one colour ("Color"). Keystone::DynamicTexture: a
// texture whose CPU image the program rewrites (font atlases, lookup volumes); writers change the
// image under the one dynamic-texture lock and the device back end copies the whole image to the
// device after each change (dx9/DynamicTexturesDX.h).
#pragma once

#include <cstdint>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/render/RendererInterfaces.h"
#include "engine/render/texture/TextureResources.h"

namespace Keystone
{

class ColorTexture : public TextureResourceBase
{
    KS_PLUGIN_CLASS(ColorTexture, "ColorTexture")
    KS_PROTOTYPE(ColorTexture)

public:
    const char* GetDescription() const override { return "ColorTextureBase"; }
    void Declare(const char* key) override;
    bool onLoad() override;
    void SetColorCB(const SValue& value, uint32_t index);
    const Vector4& GetColor() const { return m_Color; }
    // The pixel's bytes B, G, R, A: each channel x 255, truncated, low 8 bits.
    void GetPixelBytes(uint8_t* bgra) const;

protected:
    Vector4 m_Color{1.0f, 1.0f, 1.0f, 1.0f};
};

// Told when a dynamic texture's device copy was made again after a device reset.
class IDynamicTextureListener
{
public:
    virtual ~IDynamicTextureListener() = default;
    virtual void OnTextureRestored(class DynamicTexture* texture) = 0;
};

class DynamicTexture : public TextureResourceBase, public INotify, public IRendererResource
{
    KS_PLUGIN_CLASS(DynamicTexture, "DynamicTexture")
    KS_PROTOTYPE(DynamicTexture)

public:
    const char* GetDescription() const override { return "DynamicTextureBase"; }
    void Declare(const char* key) override;
    bool onLoad() override;
    void Update() override;
    void Notify(int32_t) override {}
    void OnDeviceLost() override {}
    void OnDeviceReset() override;
    void OnResetRequested() override {}
    void OnDeviceDestroyed() override {}

    // Allocates or resizes the CPU image for the texture's size (0 sides take the image's).
    virtual void EnsureImage();
    virtual void QueueUpload();
    virtual void SetImage(const TextureImage& image);
    virtual void UpdateSubImage(const TextureImage& image, int32_t x, int32_t y);
    // For a writer that rewrites the whole image on the main thread once a frame (font pages): the
    // texels go straight to the device copy where it exists and can take them at once, and into
    // the CPU image, without a trip through the main-thread queue; otherwise this is SetImage.
    // Either way the CPU image holds what was written last, so any later upload carries it.
    virtual void WriteImage(const TextureImage& image) { SetImage(image); }
    void SetListener(IDynamicTextureListener* listener) { m_Listener = listener; }
    void SetSize(uint16_t width, uint16_t height, uint16_t depth);

    void SetFilteringCB(const SValue& value, uint32_t index);
    void SetAddressingCB(const SValue& value, uint32_t index);

    bool IsDirty() const { return m_Dirty; }

    // The writers' lock, for checks of what the process holds.
    static const ICriticalSection& GetWriterLock() { return WriterLock(); }

protected:
    // The lock every writer of any dynamic texture's image takes; its holder may take it again.
    static ICriticalSection& WriterLock();

    IDynamicTextureListener* m_Listener = nullptr;
    std::atomic<bool> m_UploadQueued{false};
    std::atomic<bool> m_Dirty{false};
    int32_t m_FilteringAttr = 1;
    int32_t m_AddressingAttr = 0;
};

} // namespace Keystone
