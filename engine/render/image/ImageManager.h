// Keystone::ImageManager: the one entry point for reading image files. Its children are the
// four loader plugins; Load returns the first Image a loader that takes the name decodes, and
// LoadTexture the first TextureImage (DDS files with their stored chain). Callers own results.
#pragma once

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/PluginNode.h"
#include "engine/render/image/Image.h"
#include "engine/render/image/TextureImage.h"

namespace Keystone
{

class ImageLoader;

class ImageManager : public PluginNode
{
    KS_PLUGIN_CLASS(ImageManager, "ImageManager")

public:
    // The process-wide image manager, or null.
    static ImageManager* Get() { return CurrentInstance<ImageManager>::Get(); }

    const char* GetDescription() const override { return "ImageManagerBase"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    // "MaxImageMegabytes" (1024): the largest pixel buffer a decoded image may hold, in MiB
    // (1 .. 2048). Files that claim more are refused before anything is allocated for them;
    // a game with larger images raises it.
    void Declare(const char* key) override;
    // Registers the Image prototype under the root, creates the loaders and applies the limit.
    void onCreate() override;

    int32_t GetMaxImageMegabytes() const { return m_MaxImageMegabytes; }
    void SetMaxImageMegabytes(int32_t megabytes);

    virtual Image* Load(const char* name);
    virtual TextureImage* LoadTexture(const char* name, bool ignoreQuality);

private:
    // The first non-null result of `load` over the loaders that take the name, in key order.
    template <class Result, class LoadFn, class EmptyFn>
    Result* FirstResult(const char* name, LoadFn load, EmptyFn onEmpty);

    void SetMaxImageMegabytesCB(const SValue& value, uint32_t) { SetMaxImageMegabytes(value.ToInt()); }

    int32_t m_MaxImageMegabytes = 1024;
    CurrentInstance<ImageManager> m_Current{this};
};

} // namespace Keystone
