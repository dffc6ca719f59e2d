/*
 * Keeps texture resources in step with their attributes: setters store a value and request a
 * reload, onLoad packs the attributes into a TextureRequest, and AdoptImage takes the built image
 * and mirrors its properties into fields. Filtering and addressing do not affect pixels, so they
 * go through OnSamplerSettingsChanged instead of a reload. The manager holds the global settings
 * and publishes the quality through SetTextureQuality, which the build reads back with
 * GetTextureQuality. A new quality therefore has to be published before the reloads are requested.
 */
#include "engine/render/texture/TextureResources.h"

#include "engine/render/texture/RenderTextureResource.h"

#include <algorithm>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Lock.h"
#include "engine/render/image/PixelFormat.h"
#include "engine/render/texture/DynamicTextures.h"

namespace Keystone
{

// ---- TextureResourceBase ------------------------------------------------------------------------

TextureResourceBase::~TextureResourceBase()
{
    DeleteImage();
}

// Clearing the pointer lets onLoad, AdoptImage and the destructor all call this in any order
// without deleting an image twice. The mirrored size and format fields are left as they are.
void TextureResourceBase::DeleteImage()
{
    if (m_Image != nullptr)
        m_Image->Delete();
    m_Image = nullptr;
}

// Takes ownership. `image` must not be null, and must not be the image already held, because that
// one is deleted first.
void TextureResourceBase::AdoptImage(TextureImage* image)
{
    DeleteImage();
    m_Image = image;
    m_Width = image->GetWidth();
    m_Height = image->GetHeight();
    m_Depth = image->GetDepth();
    // Everything except PF_RGB counts as four channels, block-compressed formats included.
    m_Channels = image->GetFormat() == PF_RGB ? 3 : 4;
    m_Type = image->GetType();
    m_MipCount = image->GetMipmaps();
    m_Format = image->GetFormat();
}

// Starts nothing and only reports: true while the resource is queued or loading and not yet ready
// on the device. A resource that has left both states gives false even if it is not ready.
bool TextureResourceBase::Hurry()
{
    const LoadingState state = GetLoadingState();
    return !m_Ready && (state == LS_QUEUED || state == LS_LOADING);
}

// ---- Texture --------------------------------------------------------------------------------------

const char* const Texture::kTypeNames[] = {"2D", "3D", "Cubemap", nullptr};
// In these tables the position of a name is the value stored in the attribute and the null entry
// ends the list, so reordering entries changes what the setters and the build do. "Anisotropic" is
// 2, for example.
const char* const Texture::kFilteringNames[] = {"Point", "Linear", "Anisotropic", nullptr};
const char* const Texture::kAddressingNames[] = {"Warp", "Clamp", "WarpClamp", "ClampWarp", nullptr};
const char* const Texture::kCompressionNames[] = {"false", "true", "Normal", nullptr};
// The position is also the shift Finish applies to both sides: "25%" is 2, and 1024 >> 2 is 256.
const char* const Texture::kSizeNames[] = {"100%", "50%", "25%", "12%", nullptr};

void Texture::Declare(const char* key)
{
    TextureResourceBase::Declare(key);
    Declarator d(this, key);
    d.Attr("FileName", &Texture::m_FileName, "", &Texture::SetFileNameCB);
    d.Attr("FileNameAlpha", &Texture::m_FileNameAlpha, "", &Texture::SetFileNameAlphaCB);
    d.Attr(VT_ENUM, "TextureType", &Texture::m_TextureType, 0, &Texture::SetTextureTypeCB);
    d.Attr(VT_ENUM, "Filtering", &Texture::m_Filtering, 1, &Texture::SetFilteringCB);
    d.Attr(VT_ENUM, "Addressing", &Texture::m_AddressingMode, 0, &Texture::SetAddressingCB);
    d.Attr(VT_ENUM, "AllowCompression", &Texture::m_AllowCompression, 1, &Texture::SetAllowCompressionCB);
    d.Attr("DisableMipmaps", &Texture::m_DisableMipmaps, false, &Texture::SetDisableMipmapsCB);
    d.Attr(VT_ENUM, "InGameTextureSize", &Texture::m_InGameTextureSize, 0, &Texture::SetInGameTextureSizeCB);
    d.Attr(VT_ENUM, "TextureSizePS3", &Texture::m_TextureSizePS3, 0);
    // Declared without a setter callback: a new value counts when onLoad next copies it into the
    // request, and when ReloadTextures decides whether to skip this texture.
    d.Attr("IgnoreQuality", &Texture::m_IgnoreQuality, false);
    d.Attr("VolumeDimensions", &Texture::m_VolumeDimensions, Vector2{1.0f, 1.0f}, &Texture::SetVolumeDimensionsCB);
}

// Reloads even when the name is the same, unlike the setters that compare first.
void Texture::SetFileNameCB(const SValue& value, uint32_t)
{
    m_FileName = value.ToString().c_str();
    RequestReload();
}

void Texture::SetFileNameAlphaCB(const SValue& value, uint32_t)
{
    m_FileNameAlpha = value.ToString().c_str();
    RequestReload();
}

void Texture::SetTextureTypeCB(const SValue& value, uint32_t)
{
    // The comparison is with the type onLoad last stored, which may come from the file. If a file
    // requested as "2D" proved to be a cubemap, setting "Cubemap" afterwards reloads nothing.
    const int32_t type = std::clamp(value.ToEnum(kTypeNames), 0, 2);
    if (type == m_TextureType)
        return;
    m_TextureType = type;
    RequestReload();
}

void Texture::SetFilteringCB(const SValue& value, uint32_t)
{
    m_Filtering = value.ToEnum(kFilteringNames);
    // Point and Linear map to levels 0 and 1 directly, while Anisotropic, value 2, is given level
    // 4.
    if (m_Filtering == 0 || m_Filtering == 1)
        m_FilteringLevel = static_cast<uint8_t>(m_Filtering);
    else if (m_Filtering == 2)
        m_FilteringLevel = 4;
    OnSamplerSettingsChanged();
}

void Texture::SetAddressingCB(const SValue& value, uint32_t)
{
    // The clamp keeps the value within 0 to 3, so the narrowing to uint8_t below loses nothing.
    m_AddressingMode = std::clamp(value.ToEnum(kAddressingNames), 0, 3);
    m_Addressing = static_cast<uint8_t>(m_AddressingMode);
    OnSamplerSettingsChanged();
}

void Texture::SetAllowCompressionCB(const SValue& value, uint32_t)
{
    // The clamp to 0 to 2 also protects the uint8_t cast in onLoad.
    StoreAndReload(m_AllowCompression, std::clamp(value.ToEnum(kCompressionNames), 0, 2));
}

void Texture::SetDisableMipmapsCB(const SValue& value, uint32_t)
{
    StoreAndReload(m_DisableMipmaps, value.ToBool());
}

void Texture::SetInGameTextureSizeCB(const SValue& value, uint32_t)
{
    // 0 leaves the size alone in Finish, and 1 to 3 are the shifts it accepts.
    StoreAndReload(m_InGameTextureSize, std::clamp(value.ToEnum(kSizeNames), 0, 3));
}

void Texture::SetVolumeDimensionsCB(const SValue& value, uint32_t)
{
    // Written straight into the field, so there is no old value to compare with and a reload
    // always follows.
    value.ToVector2(m_VolumeDimensions);
    RequestReload();
}

// Only the texture and cube limits and the format are filled in; the volume extent and block
// compression keep the struct defaults of 256 and true. A device class overrides this to report
// its own.
TextureDeviceLimits Texture::GetDeviceLimits() const
{
    TextureDeviceLimits limits;
    limits.maxTextureSize = GetMaxTextureSize();
    limits.maxCubeSize = GetMaxTextureSize();
    limits.deviceFormat = GetDeviceFormat();
    return limits;
}

bool Texture::_LoadCachedImage()
{
    // The cache path uses just the file name and the quality flag, so the other request fields
    // stay at their defaults. On failure the image already held is kept.
    TextureRequest request;
    request.fileName = m_FileName.c_str();
    request.ignoreQuality = m_IgnoreQuality;
    TextureImage* image = LoadCachedImage(request, GetDeviceLimits());
    if (image == nullptr)
        return false;
    AdoptImage(image);
    return true;
}

bool Texture::onLoad()
{
    // The old image goes before the build starts, so a failed build leaves m_Image null and not a
    // stale picture.
    DeleteImage();
    TextureRequest request;
    request.name = GetName().c_str();
    request.fileName = m_FileName.c_str();
    request.fileNameAlpha = m_FileNameAlpha.c_str();
    // The narrowing casts here rely on the setters having clamped these values to small ranges.
    request.textureType = static_cast<uint8_t>(m_TextureType);
    request.allowCompression = static_cast<uint8_t>(m_AllowCompression);
    request.disableMipmaps = m_DisableMipmaps;
    request.inGameTextureSize = static_cast<uint8_t>(m_InGameTextureSize);
    request.ignoreQuality = m_IgnoreQuality;
    request.volumeX = m_VolumeDimensions.x;
    request.volumeY = m_VolumeDimensions.y;
    uint8_t type = request.textureType;
    if (TextureImage* image = BuildTextureImage(request, GetDeviceLimits(), type))
    {
        // Stores the type the file really had, so the attribute agrees with the image and
        // SetTextureTypeCB compares against it.
        m_TextureType = type;
        AdoptImage(image);
    }
    // A failed build still ends loaded, without an image; binding it binds nothing.
    return Resource::onLoad();
}

bool Texture::onUnload()
{
    // Leaves m_Image in place; DeleteImage runs at the next onLoad or in the destructor.
    return Resource::onUnload();
}

// ---- TextureManager -----------------------------------------------------------------------------

void TextureManager::Declare(const char* key)
{
    ResourceManager::Declare(key);
    Declarator d(this, key);
    d.Attr("Quality", &TextureManager::m_Quality, 2, &TextureManager::SetQualityCB);
    d.Attr("PreviewPS3", &TextureManager::m_PreviewPS3, false, &TextureManager::SetPreviewPS3CB);
    d.Attr("AntiAliasing", &TextureManager::m_AntiAliasing, 2, &TextureManager::SetAntiAliasingCB);
    d.Func<[](TextureManager&, const String&) {}>("Import", "(STRING)", "VOID");
    // Publishes the quality at once, so that builds see the manager's value even if SetQualityCB
    // is never called.
    SetTextureQuality(m_Quality);
}

void TextureManager::onCreate()
{
    CreatePlugin<TextureResourceBase>(this);
    CreatePlugin<Texture>(this);
    CreatePlugin<TextureInstance>(this);
    CreatePlugin<RenderTextureResource>(this);
    CreatePlugin<ColorTexture>(this);
    CreatePlugin<DynamicTexture>(this);
}

void TextureManager::onUninit()
{
    // Textures stay loaded: only the initialised mark goes.
    PluginNode::onUninit();
}

// Accepts 0 (quarter size), 1 (half) and 2 (full), clamping the rest. The value is published
// before ReloadTextures because a loader thread may start a build as soon as a reload is
// requested. Setting the same quality again publishes it but reloads nothing.
void TextureManager::SetQualityCB(const SValue& value, uint32_t)
{
    const int32_t quality = std::clamp(value.ToInt(), 0, 2);
    const bool changed = quality != m_Quality;
    m_Quality = quality;
    SetTextureQuality(quality);
    if (changed)
        ReloadTextures(false);
}

void TextureManager::SetPreviewPS3CB(const SValue& value, uint32_t)
{
    const bool preview = value.ToBool();
    const bool changed = preview != m_PreviewPS3;
    m_PreviewPS3 = preview;
    if (changed)
        ReloadTextures(false);
}

void TextureManager::SetAntiAliasingCB(const SValue& value, uint32_t)
{
    const int32_t antiAliasing = std::clamp(value.ToInt(), 0, 2);
    const bool changed = antiAliasing != m_AntiAliasing;
    m_AntiAliasing = antiAliasing;
    // Asks for every resource, where a quality change reaches only Texture objects that do not
    // ignore the quality.
    if (changed)
        ReloadTextures(true);
}

void TextureManager::ReloadTextures(bool everyResource)
{
    // Held for the whole loop, so that the count and the indices refer to the same list under the
    // manager's lock.
    LockGuard guard(*this);
    for (std::size_t i = 0; i < GetResourceCount(); ++i)
    {
        Resource* resource = GetResourceAt(i);
        auto* texture = dynamic_cast<Texture*>(resource);
        // Both branches ensure `resource` is not null before the call: a non-null `texture` can
        // only come from a non-null resource.
        if (everyResource ? resource != nullptr : (texture != nullptr && !texture->IgnoresQuality()))
            resource->RequestReload();
    }
}

} // namespace Keystone
