/*
 * Holds the steps that image loaders share. In the low-memory profile the file methods answer with
 * a 1 x 1 placeholder; otherwise they open the named file, hand its bytes to the loader's virtual
 * Load or LoadTexture, release the file and drop a result without usable pixels. Null stands for
 * failure.
 */
#include "engine/render/image/ImageLoader.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/kernel/Application.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/RandomLooks.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"

namespace Keystone
{

namespace
{

// The file's bytes through the file system, or null (the file system logs a missing file).
File* OpenWhole(const char* name)
{
    FileSystem* files = FileSystem::Get();
    if (files == nullptr || name == nullptr || name[0] == '\0')
        return nullptr;
    File* file = files->Open(name, 0);
    if (file != nullptr && file->GetLength() == 0)
    {
        // An empty file counts as a missing one, so the decoders called from the file methods get
        // at least one byte.
        file->Delete();
        return nullptr;
    }
    return file;
}

} // namespace

ImageLoader::ImageLoader()
{
    SetKindFlags(GetKindFlags() | kImageLoaderFlag);
}

bool ImageLoader::CanLoad(const char* name) const
{
    if (name == nullptr)
        return false;
    // Two spellings are tried, all lower and all upper case: for ".png", "a.PNG" matches and
    // "a.Png" does not.
    const std::string lower = GetExtension();
    std::string upper = lower;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* found = std::strstr(name, lower.c_str());
    if (found == nullptr)
        found = std::strstr(name, upper.c_str());
    return found != nullptr && found[lower.size()] == '\0';
}

bool ImageLoader::IsLowMemory()
{
    Application* application = Application::GetInstance();
    return application != nullptr && application->IsLowMemoryProfile();
}

Image* ImageLoader::MakeLowMemoryImage()
{
    Image* image = Image::New();
    image->width = 1;
    image->height = 1;
    image->channels = 4;
    image->bitsPerChannel = 8;
    const uint8_t pixel[4] = {static_cast<uint8_t>(RandomForLooks()), static_cast<uint8_t>(RandomForLooks()),
                              static_cast<uint8_t>(RandomForLooks()), 255};
    image->SetData(pixel);
    return image;
}

TextureImage* ImageLoader::MakeLowMemoryTexture()
{
    TextureImage* image = TextureImage::New();
    image->Create(1, 1, 1, PF_RGBA, TT_2D, 1);
    return image;
}

Image* ImageLoader::LoadFile(const char* name)
{
    // Answered before the name is looked at, so even a missing file gives a placeholder.
    if (IsLowMemory())
        return MakeLowMemoryImage();
    File* file = OpenWhole(name);
    if (file == nullptr)
        return nullptr;
    Image* image = Load(file->GetData(), file->GetLength());
    // The file is released here, so a decoder must have copied whatever its result keeps of the
    // bytes.
    file->Delete();
    // A result whose buffer is shorter than its fields describe is never handed on.
    if (image != nullptr && !image->HoldsPixels())
    {
        image->Delete();
        return nullptr;
    }
    return image;
}

TextureImage* ImageLoader::LoadTextureFile(const char* name, bool ignoreQuality)
{
    if (IsLowMemory())
        return MakeLowMemoryTexture();
    File* file = OpenWhole(name);
    if (file == nullptr)
        return nullptr;
    TextureImage* image = LoadTexture(file->GetData(), file->GetLength(), ignoreQuality);
    file->Delete();
    if (image != nullptr && image->GetData() == nullptr)
    {
        image->Delete();
        return nullptr;
    }
    return image;
}

std::string ImageLoader::SavePath(const char* name)
{
    // A drive or scheme prefix or a leading slash marks a full path, which is kept. For other
    // names the base path is put in front as it stands, with no separator added. The name must not
    // be null.
    if (std::strstr(name, ":/") != nullptr || std::strstr(name, ":\\") != nullptr || name[0] == '/')
        return name;
    FileSystem* files = FileSystem::Get();
    return files != nullptr ? files->GetBasePath() + name : std::string(name);
}

} // namespace Keystone
