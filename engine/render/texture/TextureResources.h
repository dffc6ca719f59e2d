// Texture resources: the resource base every texture kind shares (TextureResourceBase, class key
// "BaseTexture": the loaded image's size, format and sampler settings, and the renderer's binding
// face), file textures (Texture: one or two image files, or their ".ctx" cache, turned into a
// TextureImage on a loader thread) and the texture manager with the global texture settings.
// The device back end uploads the image on the main thread (dx9/TextureDX.h).
#pragma once

#include <cstdint>

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/String.h"
#include "engine/render/Texture.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureBuild.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class TextureResourceBase : public Resource, public BaseTexture
{
    KS_PLUGIN_CLASS(TextureResourceBase, "BaseTexture")
    KS_PROTOTYPE(TextureResourceBase)

public:
    ~TextureResourceBase() override;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "BaseTexture"; }
    const char* GetInstanceClassKey() const override { return "TextureInstance"; }
    void MakeLoaded() override { LoadIfNeeded(); }

    // The uncompressed format the device wants.
    virtual uint8_t GetDeviceFormat() const { return PF_RGBA; }
    // Called by the "Filtering" and "Addressing" setters.
    virtual void OnSamplerSettingsChanged() {}

    uint16_t GetDepth() const { return m_Depth; }
    uint8_t GetChannels() const { return m_Channels; }
    uint8_t GetType() const { return m_Type; }
    uint8_t GetFormat() const { return m_Format; }
    bool IsDeviceReady() const { return m_Ready; }
    // Queued for a loader thread or loading (the loader keeps its own order).
    bool Hurry() override;
    // The CPU image between loading and upload (owned).
    TextureImage* GetCpuImage() const { return m_Image; }

protected:
    // Takes the image and its fields.
    void AdoptImage(TextureImage* image);
    void DeleteImage();

    TextureImage* m_Image = nullptr;
    uint16_t m_Depth = 0;
    uint8_t m_Channels = 0;
    uint8_t m_Type = 0;
    uint8_t m_Format = PF_NONE;
};

class Texture : public TextureResourceBase
{
    KS_PLUGIN_CLASS(Texture, "Texture")
    KS_PROTOTYPE(Texture)

public:
    const char* GetDescription() const override { return "TextureBase"; }
    void Declare(const char* key) override;
    bool onLoad() override;
    bool onUnload() override;

    // Reads the ".ctx" cache into the CPU image; false when there is none usable.
    bool _LoadCachedImage();

    void SetFileNameCB(const SValue& value, uint32_t index);
    void SetFileNameAlphaCB(const SValue& value, uint32_t index);
    void SetTextureTypeCB(const SValue& value, uint32_t index);
    void SetFilteringCB(const SValue& value, uint32_t index);
    void SetAddressingCB(const SValue& value, uint32_t index);
    void SetAllowCompressionCB(const SValue& value, uint32_t index);
    void SetDisableMipmapsCB(const SValue& value, uint32_t index);
    void SetInGameTextureSizeCB(const SValue& value, uint32_t index);
    void SetVolumeDimensionsCB(const SValue& value, uint32_t index);

    bool IgnoresQuality() const { return m_IgnoreQuality; }
    const String& GetFileName() const { return m_FileName; }

    static const char* const kTypeNames[];
    static const char* const kFilteringNames[];
    static const char* const kAddressingNames[];
    static const char* const kCompressionNames[];
    static const char* const kSizeNames[];

protected:
    // Stores the value and asks for a reload when it changed.
    template <class T>
    void StoreAndReload(T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        RequestReload();
    }

    // What the device takes (the device back end answers from its capabilities).
    virtual TextureDeviceLimits GetDeviceLimits() const;

    String m_FileName;
    String m_FileNameAlpha;
    int32_t m_TextureType = 0;
    int32_t m_Filtering = 1;
    int32_t m_AddressingMode = 0;
    int32_t m_AllowCompression = 1;
    bool m_DisableMipmaps = false;
    int32_t m_InGameTextureSize = 0;
    int32_t m_TextureSizePS3 = 0;
    bool m_IgnoreQuality = false;
    Vector2 m_VolumeDimensions{1.0f, 1.0f};
};

class TextureInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(TextureInstance, "TextureInstance")
    KS_PROTOTYPE(TextureInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "TextureInstance"; }
};

class TextureManager : public ResourceManager
{
    KS_PLUGIN_CLASS(TextureManager, "TextureManager")

public:
    static TextureManager* Get() { return CurrentInstance<TextureManager>::Get(); }

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "TextureManagerBase"; }
    const char* GetSectionName() const override { return "Texture"; }
    bool HasDefinitions() const override { return true; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onUninit() override;

    int32_t GetQuality() const { return m_Quality; }
    void SetQualityCB(const SValue& value, uint32_t index);
    void SetPreviewPS3CB(const SValue& value, uint32_t index);
    void SetAntiAliasingCB(const SValue& value, uint32_t index);

private:
    // Reloads the file textures that follow the quality (or every resource).
    void ReloadTextures(bool everyResource);

    int32_t m_Quality = 2;
    bool m_PreviewPS3 = false;
    int32_t m_AntiAliasing = 2;
    CurrentInstance<TextureManager> m_Current{this};
};

} // namespace Keystone
