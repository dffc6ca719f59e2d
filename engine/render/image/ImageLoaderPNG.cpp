#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/kernel/Log.h"
#include "engine/render/image/ImageLoaders.h"

namespace Keystone
{

namespace
{

struct PngSource
{
    const uint8_t* bytes;
    uint32_t length;
    uint32_t offset;
};

// Everything the decoding fills; it lives outside the setjmp frame so that a long jump from the
// library skips no destructor.
struct PngResult
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    Image* image = nullptr;        // the result, made once the header is read
    std::vector<uint8_t> pixels;   // palette indices or grey values of 1-channel images
    std::vector<uint8_t> palette;  // 256 RGB entries for palette and grey images
    std::vector<png_bytep> rows;
    const char* refusal = nullptr; // a refusal of ours (16-bit, grey with alpha, size)
    char error[160] = {};          // the library's fatal error
};

void ReadBytes(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // Reads never pass the end: a short file becomes a library error, not an over-read.
    if (count > source->length - source->offset)
        png_error(png, "Read past the end of the file");
    std::memcpy(out, source->bytes + source->offset, count);
    source->offset += static_cast<uint32_t>(count);
}

void OnError(png_structp png, png_const_charp message)
{
    auto* result = static_cast<PngResult*>(png_get_error_ptr(png));
    std::snprintf(result->error, sizeof(result->error), "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

uint32_t ReadU32BigEndian(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// libpng sizes (and zeroes) a buffer from a chunk's length field before it reads the chunk: 45
// bytes can claim a 2 GB text chunk. The whole file is in memory, so every chunk up to IEND is
// checked against the bytes that follow it before the library sees any. A file that simply
// ends is left to the library's own reads.
const char* CheckChunkLengths(const uint8_t* bytes, uint32_t length)
{
    uint64_t offset = 8;
    while (length - offset >= 8)
    {
        const uint32_t size = ReadU32BigEndian(bytes + offset);
        if (size > 0x7FFFFFFFu || uint64_t(size) + 12 > length - offset)
            return "Invalid png file: a chunk claims more bytes than the file holds";
        const bool end = std::memcmp(bytes + offset + 4, "IEND", 4) == 0;
        offset += uint64_t(size) + 12;
        if (end)
            break;
    }
    return nullptr;
}

// Chunks the loader has no use for; libpng skips them unread (text and suggested palettes are
// otherwise decoded, decompressed and kept).
// Five names of five bytes each (four letters and a zero), as libpng takes the list.
constexpr char kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf";
constexpr int kSkippedChunkCount = int(sizeof(kSkippedChunks) / 5);

// Decodes into `result`; false with result.error or result.refusal set on failure. Only plain
// data lives in this frame (the long jump lands here).
bool Decode(png_structp png, png_infop info, PngSource& source, PngResult& result)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &source, &ReadBytes);
    png_set_sig_bytes(png, 8);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER,
                                reinterpret_cast<png_const_bytep>(kSkippedChunks), kSkippedChunkCount);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    if (depth == 16)
    {
        result.refusal = "16-bit PNG not supported";
        return false;
    }
    if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    {
        result.refusal = "grey+alpha";
        return false;
    }
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
    {
        result.refusal = "Invalid png size";
        return false;
    }
    double gamma = 0.0;
    if (png_get_gAMA(png, info, &gamma) != 0)
        png_set_gamma(png, 2.2, gamma);
    // Palette indices and grey values below 8 bits come one per byte.
    if (depth < 8)
        png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    uint32_t channels = 0;
    if (colourType == PNG_COLOR_TYPE_RGB)
        channels = 3;
    else if (colourType == PNG_COLOR_TYPE_RGB_ALPHA)
        channels = 4;
    else if (colourType == PNG_COLOR_TYPE_PALETTE || colourType == PNG_COLOR_TYPE_GRAY)
        channels = 1;
    else
    {
        result.refusal = "Invalid png colour type";
        return false;
    }
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * channels)
    {
        result.refusal = "Invalid png row size";
        return false;
    }
    // Palette and grey images come out as RGB: the output size, counted in 64 bits, is held to
    // the image size limit before anything is allocated for it.
    const uint64_t outputBytes = static_cast<uint64_t>(width) * height * (channels == 1 ? 3 : channels);
    if (outputBytes > GetMaxImageBytes())
    {
        result.refusal = "Invalid png size: image larger than the image size limit";
        return false;
    }
    // Deflate expands at most about 1032 times: a header claiming more pixels than the file's
    // bytes can hold is refused before the image is allocated.
    const uint64_t storedBytes = static_cast<uint64_t>(height) * (png_get_rowbytes(png, info) + 1);
    if (storedBytes > static_cast<uint64_t>(source.length) * 1032)
    {
        result.refusal = "Invalid png size";
        return false;
    }
    result.palette.assign(256 * 3, 0);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
    {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) != 0)
        {
            for (int i = 0; i < count && i < 256; ++i)
            {
                result.palette[i * 3] = palette[i].red;
                result.palette[i * 3 + 1] = palette[i].green;
                result.palette[i * 3 + 2] = palette[i].blue;
            }
        }
    }
    else if (colourType == PNG_COLOR_TYPE_GRAY)
    {
        const uint32_t top = (1u << depth) - 1u;
        for (uint32_t k = 0; k <= top; ++k)
            std::memset(&result.palette[k * 3], static_cast<int>(255u * k / top), 3);
    }
    result.image = Image::New();
    result.image->width = static_cast<uint16_t>(width);
    result.image->height = static_cast<uint16_t>(height);
    result.image->channels = static_cast<uint16_t>(channels == 1 ? 3 : channels);
    result.image->bitsPerChannel = 8;
    if (!result.image->SetData(nullptr) || result.image->GetBufferSize() != outputBytes)
    {
        result.refusal = "Out of memory";
        return false;
    }
    // Colour rows go straight into the image; indices and grey values through the table later.
    uint8_t* target = result.image->GetPixels();
    if (channels == 1)
    {
        result.pixels.resize(static_cast<size_t>(width) * height);
        target = result.pixels.data();
    }
    result.rows.resize(height);
    for (uint32_t y = 0; y < height; ++y)
        result.rows[y] = target + static_cast<size_t>(y) * width * channels;
    png_read_image(png, result.rows.data());
    png_read_end(png, nullptr);
    result.width = width;
    result.height = height;
    result.channels = channels;
    return true;
}

} // namespace

Image* ImageLoaderPNG::Load(const uint8_t* bytes, uint32_t length)
{
    if (bytes == nullptr || length < 8 || png_sig_cmp(bytes, 0, 8) != 0)
        return nullptr;
    if (const char* refusal = CheckChunkLengths(bytes, length))
    {
        KS_LOG(ERROR, Keystone::ImageLoaderPNG::Load, 100, "%s", refusal);
        return nullptr;
    }
    PngResult result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &result, &OnError, &OnWarning);
    if (png == nullptr)
        return nullptr;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    PngSource source{bytes, length, 8};
    const bool ok = Decode(png, info, source, result);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok)
    {
        if (result.image != nullptr)
            result.image->Delete();
        if (result.refusal == nullptr)
            KS_LOG(ERROR, Keystone::ImageLoaderPNG::Load, 100, "Invalid png file: %s", result.error);
        else if (std::strcmp(result.refusal, "grey+alpha") == 0)
            KS_LOG(ERROR, Keystone::ImageLoaderPNG::Load, 192, "16-bit PNG not supported");
        else if (std::strcmp(result.refusal, "16-bit PNG not supported") == 0)
            KS_LOG(ERROR, Keystone::ImageLoaderPNG::Load, 113, "16-bit PNG not supported");
        else
            KS_LOG(ERROR, Keystone::ImageLoaderPNG::Load, 100, "%s", result.refusal);
        return nullptr;
    }
    Image* image = result.image;
    if (result.channels == 1)
    {
        uint8_t* out = image->GetPixels();
        for (size_t i = 0; i < result.pixels.size(); ++i)
            std::memcpy(out + i * 3, &result.palette[result.pixels[i] * 3u], 3);
    }
    return image;
}

void ImageLoaderPNG::Save(const char*, const Image&)
{
    KS_LOG(ERROR, Keystone::ImageLoaderPNG::Save, 295, "Not implemented");
}

} // namespace Keystone
