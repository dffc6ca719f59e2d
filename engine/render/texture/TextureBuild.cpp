/*
 * Turns a TextureRequest into a CPU-side TextureImage by trying three sources in order: the ".ctx"
 * cache, a texture the image manager loads directly, then decoded colour and alpha images. A cache
 * hit is returned with just the level skipping and format conversion of ReadCachedImage; the other
 * two sources also pass through Finish, which resizes, builds mipmaps and compresses. The texture
 * type starts as the requested one and is replaced by the type a cached or directly loaded image
 * reports, so later steps must use the updated value. Smart pointers hold the images until
 * success, when release() hands the result to the caller.
 */
#include "engine/render/texture/TextureBuild.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/render/image/Image.h"
#include "engine/render/image/ImageLoader.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/detail/ByteReader.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"

namespace Keystone
{

namespace
{

// 16 bytes that are not read, three 16-bit extents and three single bytes: 16 + 6 + 3 = 25.
constexpr uint32_t kCacheHeaderBytes = 25;

void ResizeIfChanged(TextureImage& image, uint32_t w, uint32_t h, uint32_t d)
{
    if (w != image.GetWidth() || h != image.GetHeight() || d != image.GetDepth())
        image.Resize(w, h, d);
}

// Steps from a decoded colour (and alpha) image to the first TextureImage; null after a logged
// failure or when there is nothing to load.
TextureImage* FromImageFiles(const TextureRequest& request, uint8_t type)
{
    // No image manager, or no file name at all, returns null without a log line; past this point a
    // null `colour` means that only an alpha file was given.
    ImageManager* images = ImageManager::Get();
    if (images == nullptr || (request.fileName.empty() && request.fileNameAlpha.empty()))
        return nullptr;
    ImagePtr colour;
    ImagePtr alpha;
    if (!request.fileName.empty())
    {
        colour.reset(images->Load(request.fileName.c_str()));
        if (colour == nullptr)
        {
            KS_LOG(ERROR, Keystone::Texture::onLoad, 117, "Image not found '%s'", request.fileName.c_str());
            return nullptr;
        }
    }
    if (!request.fileNameAlpha.empty())
    {
        alpha.reset(images->Load(request.fileNameAlpha.c_str()));
        if (alpha == nullptr)
        {
            KS_LOG(ERROR, Keystone::Texture::onLoad, 127, "Image not found '%s'", request.fileNameAlpha.c_str());
            return nullptr;
        }
    }
    if (colour != nullptr && alpha != nullptr)
    {
        // For cube and volume types the alpha file is reported and dropped, and the colour image
        // still loads. Resetting `alpha` matters further down: the format choice and the
        // LoadAsAlpha step both test it.
        if (type != TT_2D)
        {
            KS_LOG(ERROR, Keystone::Texture::onLoad, 152,
                   "Cubemaps and volumemaps doesn't support separated alpha channel '%s'", request.name.c_str());
            alpha.reset();
        }
        else if (colour->width != alpha->width || colour->height != alpha->height)
        {
            KS_LOG(ERROR, Keystone::Texture::onLoad, 146, "Different image dimenstions (%i,%i) <-> (%i,%i) '%s' <-> '%s'",
                   colour->width, colour->height, alpha->width, alpha->height, request.fileName.c_str(),
                   request.fileNameAlpha.c_str());
            return nullptr;
        }
    }
    else if (alpha != nullptr && type != TT_2D)
    {
        KS_LOG(ERROR, Keystone::Texture::onLoad, 160, "Alpha only cubemaps and volumemaps are not supported '%s'",
               request.name.c_str());
        return nullptr;
    }

    TextureImagePtr image(TextureImage::New());
    if (colour != nullptr)
    {
        // A separate alpha file replaces any alpha in the colour file, so even a four-channel
        // colour image is loaded as RGB then. The cubemap branch passes PF_NONE and does not use
        // this choice.
        const uint8_t format = (alpha != nullptr || colour->channels == 3) ? PF_RGB : PF_RGBA;
        if (type == TT_3D)
            image->LoadVolume(*colour, static_cast<uint8_t>(request.volumeX), static_cast<uint8_t>(request.volumeY),
                              format, 1);
        else if (type == TT_CUBEMAP)
            image->LoadCube(*colour, PF_NONE, 1);
        else
            image->LoadImage(*colour, format, 1);
    }
    else
    {
        // Alpha only: an RGBA image of the alpha file's size is created for LoadAsAlpha to fill
        // below. Other types were refused above, so this is a 2D texture.
        image->Create(alpha->width, alpha->height, 1, PF_RGBA, TT_2D, 1);
    }
    // The load calls above are not checked one by one; missing pixel data is the sign that one of
    // them failed.
    if (image->GetData() == nullptr)
    {
        KS_LOG(ERROR, Keystone::Texture::onLoad, 195, "Can't load texture %s", request.name.c_str());
        return nullptr;
    }
    if (alpha != nullptr)
    {
        TextureImagePtr alphaImage(TextureImage::New());
        alphaImage->LoadImage(*alpha, PF_NONE, 1);
        image->LoadAsAlpha(*alphaImage);
    }
    return image.release();
}

// Sizes, format and chain of a freshly loaded image (steps that follow the decoding).
void Finish(TextureImage& image, const TextureRequest& request, const TextureDeviceLimits& limits, int32_t quality,
            uint8_t type)
{
    // A stored compressed chain (a DXT file) keeps its size and format: resampling and
    // conversions start from uncompressed pixels only.
    if (IsCompressed(image.GetFormat()))
        return;
    // `w` and `h` carry the target size from step to step, so the reductions add up: 1024 at 25%
    // becomes 256, and quality 0 then makes it 64.
    uint32_t w = image.GetWidth();
    uint32_t h = image.GetHeight();
    const uint32_t d = image.GetDepth();
    if (request.inGameTextureSize >= 1 && request.inGameTextureSize <= 3)
    {
        // The setting is used as a shift: 2 turns 1024x512 into 256x128. Each side ends at 4 or
        // more, so 16 with setting 3 gives 4 and not 2.
        w = std::max(w >> request.inGameTextureSize, 4u);
        h = std::max(h >> request.inGameTextureSize, 4u);
        ResizeIfChanged(image, w, h, d);
    }
    if (!request.ignoreQuality && quality < 2)
    {
        // Quality 1 halves and 0 or below quarters. Each side is tested on its own and kept when
        // under 16, so 1024x8 at quality 1 becomes 512x8.
        const uint32_t shift = quality <= 0 ? 2 : 1;
        w = w >= 16 ? w >> shift : w;
        h = h >= 16 ? h >> shift : h;
        ResizeIfChanged(image, w, h, d);
    }
    // Depth stays 1 unless the type is a volume, whose three extents share one limit. The limits
    // must be at least 1, because std::clamp needs its lower bound not to exceed the upper.
    uint32_t side = limits.maxTextureSize;
    uint32_t depth = 1;
    if (type == TT_3D)
    {
        side = limits.maxVolumeExtent;
        depth = std::clamp<uint32_t>(d, 1, limits.maxVolumeExtent);
    }
    else if (type == TT_CUBEMAP)
    {
        side = limits.maxCubeSize;
    }
    // Each side is clamped separately, so the proportions can change: 8192x2048 under a limit of
    // 4096 becomes 4096x2048.
    ResizeIfChanged(image, std::clamp<uint32_t>(w, 1, side), std::clamp<uint32_t>(h, 1, side), depth);

    // Read back because the clamped sizes went straight into the call above and are not in `w` and
    // `h`.
    w = image.GetWidth();
    h = image.GetHeight();
    const uint32_t finalDepth = image.GetDepth();
    const bool pot = IsPowerOfTwo(w) && IsPowerOfTwo(h) && IsPowerOfTwo(finalDepth);
    // Block formats store 4x4 pixel blocks, so both sides must be multiples of 4: 96x64 qualifies,
    // 100x50 does not because 50 leaves 2.
    const bool blocks = w % 4 == 0 && h % 4 == 0 && (finalDepth == 1 || finalDepth % 4 == 0);
    const bool compress = limits.blockCompression && request.allowCompression != 0 && blocks && type != TT_3D;
    // Converted before the mipmaps are made, so that the levels are generated from pixels already
    // in the device format.
    if (!compress)
        image.Reformat(limits.deviceFormat);
    // Must stay ahead of the compression below, since the levels are computed from uncompressed
    // pixels. A 96x64 image can be compressed but gets no chain here, as 96 is not a power of two;
    // an image that already has several levels keeps them.
    if (!request.disableMipmaps && pot && image.GetMipmaps() == 1)
        image.GenerateMipmaps(0);
    if (compress)
    {
        // The "Normal" setting takes DXT5N whatever the source format. Otherwise RGB, which has no
        // alpha to keep, becomes DXT1 and the rest DXT5.
        if (request.allowCompression == 2)
            image.Reformat(PF_DXT5N);
        else
            image.Reformat(image.GetFormat() == PF_RGB ? PF_DXT1 : PF_DXT5);
    }
    else if (image.GetFormat() == PF_RGB)
    {
        image.Reformat(limits.deviceFormat);
    }
}

} // namespace

TextureImage* ReadCachedImage(const uint8_t* bytes, uint32_t length, const char* fileName, bool ignoreQuality,
                              int32_t quality, uint8_t deviceFormat)
{
    using Detail::ReadU16;
    // The header, its format, type and level count are checked before anything is sized from them.
    if (bytes == nullptr || length < kCacheHeaderBytes)
    {
        KS_LOG(ERROR, Keystone::Texture::_LoadCachedImage, 494, "Error loading %s.ctx", fileName);
        return nullptr;
    }
    // Fields sit at fixed offsets: width at 16, height at 18, depth at 20, then one byte each for
    // type, format and level count.
    const uint32_t width = ReadU16(bytes + 16);
    const uint32_t height = ReadU16(bytes + 18);
    const uint32_t depth = ReadU16(bytes + 20);
    const uint8_t type = bytes[22];
    const uint8_t format = bytes[23];
    const uint32_t levels = bytes[24];
    // A zero depth is refused for volumes only; other types may store 0 there.
    if (type > TT_CUBEMAP || format >= PF_NONE || levels == 0 || width == 0 || height == 0 ||
        width > GetMaxTextureSize() || height > GetMaxTextureSize() || (type == TT_3D && depth == 0))
    {
        KS_LOG(ERROR, Keystone::Texture::_LoadCachedImage, 480, "Error loading %s.ctx: invalid header", fileName);
        return nullptr;
    }
    // The subtraction cannot wrap because the length was checked against the header size first.
    // Ignoring the quality is passed on as -1.
    TextureImagePtr image(ReadStoredChain({width, height, depth, levels, format, type}, bytes + kCacheHeaderBytes,
                                          length - kCacheHeaderBytes, ignoreQuality ? -1 : quality));
    if (image == nullptr)
    {
        KS_LOG(ERROR, Keystone::Texture::_LoadCachedImage, 494, "Error loading %s.ctx", fileName);
        return nullptr;
    }
    // A cache of RGB or RGBA pixels would reach the upload at the wrong stride or byte order.
    if (!IsCompressed(format) && format != deviceFormat && !image->Reformat(deviceFormat))
        return nullptr;
    return image.release();
}

TextureImage* LoadCachedImage(const TextureRequest& request, const TextureDeviceLimits& limits)
{
    FileSystem* files = FileSystem::Get();
    if (ImageLoader::IsLowMemory() || files == nullptr || request.fileName.empty())
        return nullptr;
    // The suffix is added to the full name, extension included: "rock.dds" looks for
    // "rock.dds.ctx".
    const std::string name = request.fileName + ".ctx";
    File* file = files->Open(name.c_str(), 0);
    if (file == nullptr)
        return nullptr;
    // An empty file counts as no cache and gives null without a log line.
    TextureImage* image = file->GetLength() == 0 ? nullptr
                                                 : ReadCachedImage(file->GetData(), file->GetLength(),
                                                                   request.fileName.c_str(), request.ignoreQuality,
                                                                   GetTextureQuality(), limits.deviceFormat);
    // Deleted only after ReadCachedImage has returned, because that call reads from the file's own
    // data. It runs on the failure path too.
    file->Delete();
    return image;
}

TextureImage* BuildTextureImage(const TextureRequest& request, const TextureDeviceLimits& limits, uint8_t& type)
{
    // Set before anything can fail, so the caller gets a defined type even with a null result.
    type = request.textureType;
    // A cached image skips Finish, so the size, mipmap and compression settings of the request are
    // not applied to it.
    if (TextureImage* cached = LoadCachedImage(request, limits))
    {
        type = cached->GetType();
        return cached;
    }
    TextureImagePtr image;
    ImageManager* images = ImageManager::Get();
    // A texture found here wins over the separate files: fileNameAlpha is read only when this
    // gives null.
    if (images != nullptr && !request.fileName.empty())
        image.reset(images->LoadTexture(request.fileName.c_str(), request.ignoreQuality));
    if (image != nullptr)
        type = image->GetType();
    else
        image.reset(FromImageFiles(request, type));
    if (image == nullptr)
        return nullptr;
    // Finish gets the updated type, because a file that proves to be a cubemap or volume needs
    // that type's size limit.
    Finish(*image, request, limits, GetTextureQuality(), type);
    return image.release();
}

} // namespace Keystone
