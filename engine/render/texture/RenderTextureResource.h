// Keystone::RenderTextureResource (class key "RenderTexture"): a texture resource the renderer
// can draw into: a colour, depth-stencil, shadow, cube or floating-point target whose size is
// given in pixels or as factors of the back buffer. The device back end (dx9/RenderTextureDX.h)
// creates the device objects on the main thread and re-creates them after resets.
#pragma once

#include <cstdint>

#include "engine/render/Texture.h"
#include "engine/render/texture/RenderTargetRules.h"
#include "engine/resources/Resource.h"

namespace Keystone
{

class RenderTextureResource : public Resource, public RenderTexture
{
    KS_PLUGIN_CLASS(RenderTextureResource, "RenderTexture")
    KS_PROTOTYPE(RenderTextureResource)

public:
    static constexpr int32_t kReadOk = 2;
    static constexpr int32_t kReadFailed = 6;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "RenderTextureBase"; }
    const char* GetInstanceClassKey() const override { return "TextureInstance"; }
    void Declare(const char* key) override;
    void MakeLoaded() override { LoadIfNeeded(); }
    bool onLoad() override { return Resource::onLoad(); }

    // Copies a rectangle of the target, top row first, 4 bytes per pixel; kReadOk or kReadFailed.
    virtual int32_t ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out)
    {
        return kReadFailed;
    }
    virtual void Resolve() {}

    void SetFormatCB(const SValue& value, uint32_t index);
    void SetAntiAliasingCB(const SValue& value, uint32_t index);
    void SetFilteringCB(const SValue& value, uint32_t index);
    void SetAddressingCB(const SValue& value, uint32_t index);

    int32_t GetFormatIndex() const { return m_FormatIndex; }
    int32_t GetAntiAliasing() const { return m_AntiAliasing; }
    bool IsDepthCompare() const { return m_DepthCompare; }
    // The size the target takes now (pixels or back-buffer factors, device limit).
    RenderTargetSize WantedSize(uint32_t backBufferWidth, uint32_t backBufferHeight, uint32_t maxTextureSize) const;

protected:
    int32_t m_SizeType = 1;
    float m_SizeWidth = 1.0f;
    float m_SizeHeight = 1.0f;
    int32_t m_FormatIndex = 0;
    int32_t m_AntiAliasing = 1;
    int32_t m_Filtering = 1;
    int32_t m_AddressingMode = 0;
    bool m_DepthCompare = false;
};

} // namespace Keystone
