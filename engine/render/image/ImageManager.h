// Keystone::ImageManager: the one entry point for reading image files. Its children are the
// four loader plugins; Load returns the first Image a loader that takes the name decodes, and
// LoadTexture the first TextureImage (DDS files with their stored chain). Callers own results.
#pragma once

#include "engine/kernel/PluginNode.h"
#include "engine/render/image/Image.h"
#include "engine/render/image/TextureImage.h"

namespace Keystone
{

class ImageManager : public PluginNode
{
    KS_PLUGIN_CLASS(ImageManager, "ImageManager")

public:
    ImageManager();
    ~ImageManager() override;

    // The process-wide image manager, or null.
    static ImageManager* Get();

    const char* GetDescription() const override { return "ImageManagerBase"; }
    int32_t GetPluginKind() const override { return PluginKindLifecycle; }
    // Registers the Image prototype under the root and creates the loaders.
    void onCreate() override;

    virtual Image* Load(const char* name);
    virtual TextureImage* LoadTexture(const char* name, bool ignoreQuality);
};

} // namespace Keystone
