/*
 * Decodes JPEG bytes into 3-channel, 8-bit images and writes such images as JPEG files, both
 * through libjpeg. Load and Save own the library state and its error record and install the hooks,
 * then call Decode or Encode, which hold the setjmp point and the library calls that may fail. A
 * fatal error jumps back there and comes out as false; the caller then logs the message and
 * destroys the state, as it also does after success.
 */
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "engine/kernel/Log.h"
#include "engine/render/image/ImageLoaders.h"

namespace Keystone
{

namespace
{

// The library's default fatal-error handler ends the process: ours records the message and
// leaves through the jump buffer, so a broken file only abandons the decoding.
struct JpegError
{
    // Must stay the first member: the library knows just this part, and OnFatal casts its address
    // back to the whole JpegError.
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnFatal(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    // The library expects error_exit not to return, so control goes to the setjmp in Decode or
    // Encode.
    std::longjmp(error->jump, 1);
}

// The library's own handler prints to stderr; this one drops the message.
void OnMessage(j_common_ptr) {}

void InstallErrorHooks(JpegError& error)
{
    // Fills in the default handlers, so the two replacements have to come after it.
    jpeg_std_error(&error.manager);
    error.manager.error_exit = &OnFatal;
    error.manager.output_message = &OnMessage;
    error.message[0] = '\0';
}

struct JpegResult
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Plain data only in this frame: the long jump lands here.
bool Decode(jpeg_decompress_struct& info, JpegError& error, const uint8_t* bytes, uint32_t length, JpegResult& result)
{
    // Set before the first library call, since that may already jump. The jump target is valid
    // only until this function returns.
    if (setjmp(error.jump))
        return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, length);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return false;
    // Grey and colour files both come out as RGB, so the image really has 3 channels. Real files
    // hold far more than a byte per thousand output bytes: a header claiming more is refused
    // before the library sizes its buffers for it.
    info.out_color_space = JCS_RGB;
    // For example, 1000 x 1000 pixels make 3,000,000 bytes, so the file must have at least 2930
    // bytes (2930 x 1024 = 3,000,320).
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxImageSide ||
        info.image_height > kMaxImageSide ||
        static_cast<uint64_t>(info.image_width) * info.image_height * 3 > static_cast<uint64_t>(length) * 1024)
    {
        std::snprintf(error.message, sizeof(error.message), "Invalid jpeg size");
        return false;
    }
    if (static_cast<uint64_t>(info.image_width) * info.image_height * 3 > GetMaxImageBytes())
    {
        std::snprintf(error.message, sizeof(error.message), "image larger than the image size limit");
        return false;
    }
    jpeg_start_decompress(&info);
    // The rows below are sized at 3 bytes a pixel; a wider layout would write past them.
    if (info.output_components != 3)
    {
        std::snprintf(error.message, sizeof(error.message), "Invalid jpeg layout");
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(info.output_width) * 3;
    result.pixels.assign(rowBytes * info.output_height, 0);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = result.pixels.data() + rowBytes * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    result.width = info.output_width;
    result.height = info.output_height;
    return true;
}

// Lives in the frame of Save, so it outlasts a jump back into Encode and can still be destroyed
// afterwards.
struct JpegSave
{
    jpeg_compress_struct info;
    JpegError error;
};

bool Encode(JpegSave& save, FILE* file, const Image& image)
{
    if (setjmp(save.error.jump))
        return false;
    jpeg_create_compress(&save.info);
    jpeg_stdio_dest(&save.info, file);
    save.info.image_width = image.width;
    save.info.image_height = image.height;
    save.info.input_components = 3;
    save.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&save.info);
    jpeg_set_quality(&save.info, 75, TRUE);
    jpeg_start_compress(&save.info, TRUE);
    const size_t rowBytes = static_cast<size_t>(image.width) * 3;
    while (save.info.next_scanline < save.info.image_height)
    {
        // The cast is there for the library's non-const row type; compressing just reads the row.
        JSAMPROW row = const_cast<uint8_t*>(image.GetPixels()) + rowBytes * save.info.next_scanline;
        jpeg_write_scanlines(&save.info, &row, 1);
    }
    jpeg_finish_compress(&save.info);
    return true;
}

} // namespace

Image* ImageLoaderJPEG::Load(const uint8_t* bytes, uint32_t length)
{
    if (bytes == nullptr || length == 0)
        return nullptr;
    jpeg_decompress_struct info;
    JpegError error;
    // Zeroed so that the destroy call finds a null memory manager if creation fails early.
    std::memset(&info, 0, sizeof(info));
    InstallErrorHooks(error);
    info.err = &error.manager;
    JpegResult result;
    const bool ok = Decode(info, error, bytes, length, result);
    jpeg_destroy_decompress(&info);
    if (!ok)
    {
        KS_LOG(ERROR, Keystone::ImageLoaderJPEG::Load, 90, "Invalid jpeg file: %s", error.message);
        return nullptr;
    }
    Image* image = Image::New();
    image->width = static_cast<uint16_t>(result.width);
    image->height = static_cast<uint16_t>(result.height);
    image->channels = 3;
    image->bitsPerChannel = 8;
    // SetData copies as many bytes as the fields describe, so a mismatch would read past the end
    // of the vector. Decode's limit of kMaxImageSide keeps both sides within 16 bits.
    if (image->GetDataSize() != result.pixels.size() || !image->SetData(result.pixels.data()))
    {
        image->Delete();
        return nullptr;
    }
    return image;
}

void ImageLoaderJPEG::Save(const char* name, const Image& image)
{
    if (image.GetPixels() == nullptr)
    {
        KS_LOG(ERROR, Keystone::ImageLoaderJPEG::Save, 134, "Invalid image");
        return;
    }
    // Encode reads rows of 3 bytes a pixel as RGB, so other layouts are turned away here, before
    // fopen empties an existing file.
    if (image.channels != 3 || image.bitsPerChannel != 8)
    {
        KS_LOG(ERROR, Keystone::ImageLoaderJPEG::Save, 140, "Invalid image");
        return;
    }
    const std::string path = SavePath(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        KS_LOG(ERROR, Keystone::ImageLoaderJPEG::Save, 159, "Cannot open %s file for writting", path.c_str());
        return;
    }
    JpegSave save;
    std::memset(&save.info, 0, sizeof(save.info));
    InstallErrorHooks(save.error);
    save.info.err = &save.error.manager;
    if (!Encode(save, file, image))
        KS_LOG(ERROR, Keystone::ImageLoaderJPEG::Save, 170, "Cannot write %s: %s", path.c_str(), save.error.message);
    jpeg_destroy_compress(&save.info);
    std::fclose(file);
}

} // namespace Keystone
