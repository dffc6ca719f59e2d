#include "engine/render/image/ImageManager.h"

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/image/ImageLoaders.h"

namespace Keystone
{

namespace
{

ImageManager* g_ImageManager = nullptr;

} // namespace

ImageManager::ImageManager()
{
    g_ImageManager = this;
}

ImageManager::~ImageManager()
{
    if (g_ImageManager == this)
        g_ImageManager = nullptr;
}

ImageManager* ImageManager::Get()
{
    return g_ImageManager;
}

void ImageManager::onCreate()
{
    if (Plugins* root = Plugins::GetRoot())
        CreatePlugin<Image>(root);
    CreatePlugin<ImageLoaderJPEG>(this);
    CreatePlugin<ImageLoaderTGA>(this);
    CreatePlugin<ImageLoaderPNG>(this);
    CreatePlugin<ImageLoaderDDS>(this);
}

Image* ImageManager::Load(const char* name)
{
    if (ImageLoader::IsLowMemory())
        return ImageLoader::MakeLowMemoryImage();
    for (const auto& entry : GetChildren())
    {
        if (entry.second == nullptr)
        {
            KS_LOG(FATAL, Keystone::ImageManager::Load, 159, "Invalid ImageLoader");
            continue;
        }
        if ((entry.second->GetKindFlags() & kImageLoaderFlag) == 0)
            continue;
        auto* loader = static_cast<ImageLoader*>(entry.second);
        if (!loader->CanLoad(name))
            continue;
        if (Image* image = loader->LoadFile(name))
            return image;
    }
    return nullptr;
}

TextureImage* ImageManager::LoadTexture(const char* name, bool ignoreQuality)
{
    if (ImageLoader::IsLowMemory())
        return ImageLoader::MakeLowMemoryTexture();
    for (const auto& entry : GetChildren())
    {
        if (entry.second == nullptr)
        {
            KS_LOG(FATAL, Keystone::ImageManager::LoadTexture, 195, "Invalid ImageLoader");
            continue;
        }
        if ((entry.second->GetKindFlags() & kImageLoaderFlag) == 0)
            continue;
        auto* loader = static_cast<ImageLoader*>(entry.second);
        if (!loader->CanLoad(name))
            continue;
        if (TextureImage* image = loader->LoadTextureFile(name, ignoreQuality))
            return image;
    }
    return nullptr;
}

} // namespace Keystone
