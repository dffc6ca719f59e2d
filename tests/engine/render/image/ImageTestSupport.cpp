/*
 * Gives the image tests their surroundings and their input files. LogCapture and ImageTree replace
 * global state (log sink and threshold, plugin root, registry, working directory) when constructed
 * and reset it when destroyed, so they belong in a test's scope and must not overlap with another
 * of their kind. An ImageTree starts with only its file system initialised; Close brings up the
 * rest, and the destructor chooses its shutdown by whether Close ran. The Make functions build
 * complete files in memory, and ImageTree::Write puts such bytes on disk.
 */
#include "ImageTestSupport.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include <jpeglib.h>
#include <unistd.h>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Scriptable.h"
#include "engine/render/image/PixelFormat.h"
#include "engine/render/image/TextureImage.h"

namespace Keystone::Test
{

// The old threshold is read in the initialiser list, before the body lowers it so that debug
// messages are captured too.
LogCapture::LogCapture() : m_Threshold(GetLogThreshold())
{
    SetLogThreshold(kLogDebug);
    SetLogSink(this);
}

// The sink is detached first, so no later message goes to a destroyed object. It is set to null,
// not to an earlier sink: after an inner capture ends, an outer one would receive nothing more.
LogCapture::~LogCapture()
{
    SetLogSink(nullptr);
    SetLogThreshold(m_Threshold);
}

// Stores its own copy of the text, since the caller's buffer need not outlive the call. The lock
// lets messages arrive from several threads; the colour is ignored.
void LogCapture::Print(const char* text, uint32_t)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Lines.emplace_back(text);
}

// Searches each captured message by itself, so a text split over two Print calls is not found.
bool LogCapture::Contains(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const std::string& line : m_Lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

size_t LogCapture::Count() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Lines.size();
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Lines.clear();
}

ImageTree::ImageTree()
{
    m_Previous = std::filesystem::current_path();
    // mkdtemp overwrites the six X characters in place, which is why the name is kept in a
    // modifiable string and read back afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "ks_images_XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    m_Folder = std::filesystem::canonical(pattern);
    std::filesystem::current_path(m_Folder);
    // The resets come before the new root, so plugins and registrations left by an earlier test
    // cannot mix with this tree.
    Plugins::ResetForTests();
    Scriptable::ResetRegistryForTests();
    m_Root = new Plugins();
    Plugins::SetRoot(m_Root);
    m_Files = CreatePlugin<FileSystem>(m_Root);
    // The file system is initialised here, ahead of Close, so the destructor has to uninitialise
    // it even if Close is never called.
    m_Files->onInit();
    m_Manager = CreatePlugin<ImageManager>(m_Root);
}

ImageTree::~ImageTree()
{
    // A closed tree went through onInit from the root, so it is shut down through the root as
    // well; otherwise only the file system was started.
    if (m_Closed)
    {
        m_Root->onPreUninit();
        m_Root->onUninit();
        m_Root->onAllPluginsUninit();
    }
    else
    {
        m_Files->onUninit();
    }
    m_Root->Delete();
    Plugins::ResetForTests();
    Scriptable::ResetRegistryForTests();
    // The working directory must leave the temporary folder before that folder is removed. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::current_path(m_Previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_Folder, ignored);
}

// Registration is closed before onRegister and onInit run. The flag is mutable because the method
// is const, and it selects the full shutdown in the destructor. Call it once per tree.
void ImageTree::Close() const
{
    Scriptable::CloseRegistration();
    m_Closed = true;
    m_Root->onRegister();
    m_Root->onInit();
}

void ImageTree::Write(const std::string& name, const Bytes& bytes) const
{
    std::ofstream out(Base() / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace
{

// Writes the low byte first whatever the host's byte order: 0x1007 becomes 07 10 00 00. The caller
// must leave four bytes from the given offset.
void Put32(Bytes& out, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

} // namespace

Bytes MakeDds(const DdsLayout& layout)
{
    const bool dx10 = layout.fourCC != nullptr && std::strcmp(layout.fourCC, "DX10") == 0;
    // The plain header is the 4-byte magic plus 124 bytes; DX10 adds 20 more.
    const size_t header = dx10 ? 148 : 128;
    // The format serves only to size the payload when the layout gives none. An unknown fourCC is
    // sized as RGB.
    uint8_t format = PF_RGB;
    if (layout.fourCC != nullptr && std::strcmp(layout.fourCC, "DXT1") == 0)
        format = PF_DXT1;
    else if (layout.fourCC != nullptr && std::strcmp(layout.fourCC, "DXT5") == 0)
        format = PF_DXT5;
    else if (dx10)
        format = layout.dxgi == 71 ? PF_DXT1 : (layout.dxgi == 77 ? PF_DXT5 : PF_RGBA);
    // The volume bit is tested first, so it wins if both bits are set.
    const uint8_t type = (layout.caps2 & 0x200000) != 0 ? TT_3D : ((layout.caps2 & 0x200) != 0 ? TT_CUBEMAP : TT_2D);
    uint32_t payload = layout.payload;
    // The default layout, one 4 x 4 DXT1 level, yields 8 bytes and a file of 136. With three
    // levels (4, 2, 1) it yields 24, as each small level still takes a whole block. An explicit
    // payload can be shorter or longer than the chain, for truncated files. Levels must not exceed
    // 32 here, or the shifts become undefined.
    if (payload == 0)
    {
        // The chain as the file's own header describes it (sizes halve down to 1).
        for (uint32_t level = 0; level < layout.levels; ++level)
            payload += TextureImage::GetDataSize(std::max(layout.width >> level, 1u), std::max(layout.height >> level, 1u),
                                                 std::max(layout.depth >> level, 1u), format, type, 1);
    }
    Bytes out(header + payload, 0);
    std::memcpy(out.data(), "DDS ", 4);
    Put32(out, 4, 124);
    Put32(out, 8, 0x1007 | 0x20000 | (layout.depth > 1 ? 0x800000 : 0));
    Put32(out, 12, layout.height);
    Put32(out, 16, layout.width);
    Put32(out, 24, layout.depth);
    Put32(out, 28, layout.levels);
    Put32(out, 76, 32);
    if (layout.fourCC != nullptr)
    {
        Put32(out, 80, 0x4);
        // Four characters are copied without a terminator, so the string must have at least four.
        std::memcpy(&out[84], layout.fourCC, 4);
    }
    else
    {
        Put32(out, 80, 0x40);
        Put32(out, 88, 24);
        // Red has the highest mask, so in the little-endian file a pixel is stored as blue, green,
        // red.
        Put32(out, 92, 0xFF0000);
        Put32(out, 96, 0xFF00);
        Put32(out, 100, 0xFF);
    }
    Put32(out, 112, layout.caps2);
    if (dx10)
        Put32(out, 128, layout.dxgi);
    for (uint32_t i = 0; i < payload; ++i)
        out[header + i] = static_cast<uint8_t>(i & 0xFF);
    return out;
}

// Header bytes not set here stay 0. The pixels are appended unchecked, so a caller can pass fewer
// than the size claims to get a truncated file.
Bytes MakeTga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor, const Bytes& pixels)
{
    Bytes out(18, 0);
    out[2] = type;
    out[12] = static_cast<uint8_t>(width);
    out[13] = static_cast<uint8_t>(width >> 8);
    out[14] = static_cast<uint8_t>(height);
    out[15] = static_cast<uint8_t>(height >> 8);
    out[16] = depth;
    out[17] = descriptor;
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

namespace
{

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    // The pointer is the Bytes object that MakePng handed to png_set_write_fn.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing to flush in memory. It must still be passed, because for a null flush callback libpng
// falls back to one that treats the pointer as a FILE.
void PngFlush(png_structp) {}

} // namespace

Bytes MakePng(uint32_t width, uint32_t height, int colourType, int bitDepth, const Bytes& rows, const Bytes& palette)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, &PngWrite, &PngFlush);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> entries;
    // Palette bytes are red, green, blue triples; an incomplete triple at the end is dropped.
    for (size_t i = 0; i + 2 < palette.size(); i += 3)
        entries.push_back(png_color{palette[i], palette[i + 1], palette[i + 2]});
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    png_write_info(png, info);
    // Dividing the data evenly avoids computing packed widths: two rows of 5 one-bit pixels are 2
    // bytes, 1 per row. Height must not be 0, and rows must be equally long.
    const size_t rowBytes = rows.size() / height;
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<uint8_t*>(rows.data() + y * rowBytes));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes MakeJpeg(uint32_t width, uint32_t height, int components, const Bytes& pixels)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so it is set before this call, and the quality after
    // it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < height)
    {
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + info.next_scanline * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The buffer and its size are final only after jpeg_finish_compress. The library allocated the
    // memory but leaves it to the caller, hence the free after the copy.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

} // namespace Keystone::Test
