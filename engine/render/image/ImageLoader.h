// Keystone::ImageLoader: the base of the image-file loader plugins that the image manager keeps
// as children (marked with the kind flag kImageLoaderFlag). Each loader takes the names that end
// in its extension (lower or upper case), decodes file bytes into an Image or straight into a
// TextureImage, and may write files. Every decoder checks sizes and offsets against the bytes it
// is given and answers null with a log line for a broken file.
#pragma once

#include <cstdint>

#include "engine/kernel/PluginNode.h"
#include "engine/render/image/Image.h"
#include "engine/render/image/TextureImage.h"

namespace Keystone
{

constexpr uint32_t kImageLoaderFlag = 0x20;
// Largest side any decoder of Images accepts (the fields are 16-bit; the byte size is bounded
// by GetMaxImageBytes() as well).
constexpr uint32_t kMaxImageSide = 16384;

class ImageLoader : public PluginNode
{
    KS_PLUGIN_CLASS(ImageLoader, "ImageLoader")

public:
    ImageLoader();

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }

    virtual const char* GetFileFilter() const = 0;
    virtual bool CanLoad(const char* name) const;
    // Caller owns the result (Delete).
    virtual Image* Load(const uint8_t* bytes, uint32_t length) { return nullptr; }
    virtual Image* LoadFile(const char* name);
    virtual TextureImage* LoadTexture(const uint8_t* bytes, uint32_t length, bool ignoreQuality) { return nullptr; }
    virtual TextureImage* LoadTextureFile(const char* name, bool ignoreQuality);
    virtual void Save(const char* name, const Image& image) {}

    // Whether the low-memory profile is on (the application's "LowMemoryProfile").
    static bool IsLowMemory();
    // The 1 x 1 placeholders of the low-memory profile.
    static Image* MakeLowMemoryImage();
    static TextureImage* MakeLowMemoryTexture();
    // A relative name (holding neither ":/" nor ":\") below the file system's base folder.
    static std::string SavePath(const char* name);

protected:
    // The extension with its dot, lower case (".png").
    virtual const char* GetExtension() const = 0;
};

} // namespace Keystone
