/*
 * Finds a loader for an image file and sets the process-wide limit on image size. Load and
 * LoadTexture share one search over the manager's children, which returns the first non-null
 * result, so a loader that fails passes the file on to the next one that takes the name. In low
 * memory neither searches.
 */
#include "engine/render/image/ImageManager.h"

#include <algorithm>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/image/ImageLoaders.h"
#include "engine/render/image/PixelFormat.h"

namespace Keystone
{

void ImageManager::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    // The callback sends a new value through SetMaxImageMegabytes; storing the field alone would
    // not reach the limit the readers use.
    d.Attr("MaxImageMegabytes", &ImageManager::m_MaxImageMegabytes, 1024,
           &ImageManager::SetMaxImageMegabytesCB);
}

void ImageManager::SetMaxImageMegabytes(int32_t megabytes)
{
    m_MaxImageMegabytes = std::clamp(megabytes, 1, 2048);
    // Widened before the shift: 2048 MiB is 2^31 bytes, one more than int32_t can hold.
    SetMaxImageBytes(static_cast<uint64_t>(m_MaxImageMegabytes) << 20);
}

void ImageManager::onCreate()
{
    // Applied before the loaders are created.
    SetMaxImageMegabytes(m_MaxImageMegabytes);
    if (Plugins* root = Plugins::GetRoot())
        CreatePlugin<Image>(root);
    CreatePlugin<ImageLoaderJPEG>(this);
    CreatePlugin<ImageLoaderTGA>(this);
    CreatePlugin<ImageLoaderPNG>(this);
    CreatePlugin<ImageLoaderDDS>(this);
}

template <class Result, class LoadFn, class EmptyFn>
Result* ImageManager::FirstResult(const char* name, LoadFn load, EmptyFn onEmpty)
{
    for (const auto& entry : GetChildren())
    {
        if (entry.second == nullptr)
        {
            onEmpty();
            continue;
        }
        // This test must come before the cast: static_cast checks nothing, and children may be
        // other kinds of plugin.
        if ((entry.second->GetKindFlags() & kImageLoaderFlag) == 0)
            continue;
        auto* loader = static_cast<ImageLoader*>(entry.second);
        if (!loader->CanLoad(name))
            continue;
        if (Result* result = load(*loader))
            return result;
    }
    return nullptr;
}

Image* ImageManager::Load(const char* name)
{
    if (ImageLoader::IsLowMemory())
        return ImageLoader::MakeLowMemoryImage();
    return FirstResult<Image>(
        name, [name](ImageLoader& loader) { return loader.LoadFile(name); },
        [] { KS_LOG(FATAL, Keystone::ImageManager::Load, 159, "Invalid ImageLoader"); });
}

TextureImage* ImageManager::LoadTexture(const char* name, bool ignoreQuality)
{
    if (ImageLoader::IsLowMemory())
        return ImageLoader::MakeLowMemoryTexture();
    return FirstResult<TextureImage>(
        name, [name, ignoreQuality](ImageLoader& loader) { return loader.LoadTextureFile(name, ignoreQuality); },
        [] { KS_LOG(FATAL, Keystone::ImageManager::LoadTexture, 195, "Invalid ImageLoader"); });
}

} // namespace Keystone
