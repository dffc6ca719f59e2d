/*
 * Converts between plain content and a packed form: a header that starts with the uncompressed
 * size, low byte first, then one zlib stream. Both directions clear their output first and leave
 * it empty on failure, so only the return value tells empty content from an error.
 */
#include "engine/resources/CompressedFile.h"

#include "engine/kernel/Log.h"

#include <zlib.h>

namespace Keystone
{

bool InflateCompressedFile(const std::uint8_t* data, std::size_t length, const char* name,
                           std::vector<std::uint8_t>& content)
{
    content.clear();
    if (!data || length < kCompressedFileHeader)
    {
        KS_LOG_ERROR("Keystone::File::OpenCompressed(231)", "Compressed file '%s' is shorter than its header",
                     name ? name : "");
        return false;
    }
    std::uint32_t size = std::uint32_t(data[0]) | (std::uint32_t(data[1]) << 8) |
                         (std::uint32_t(data[2]) << 16) | (std::uint32_t(data[3]) << 24);
    // Checked before the resize, so a damaged header cannot demand a huge allocation.
    if (size > kMaxCompressedFileSize)
    {
        KS_LOG_ERROR("Keystone::File::OpenCompressed(238)", "Compressed file '%s' claims %u bytes",
                     name ? name : "", size);
        return false;
    }
    content.resize(size);
    uLongf produced = size;
    // An empty vector's data() may be null, which zlib refuses as output; the spare byte lets a
    // zero-size stream still be verified.
    Bytef scratch = 0;
    Bytef* out = size ? content.data() : &scratch;
    int result =
        uncompress(out, &produced, data + kCompressedFileHeader, uLong(length - kCompressedFileHeader));
    // A stream longer than the header says fails in zlib; a shorter one returns Z_OK, and only the
    // count reveals it.
    if (result != Z_OK || produced != size)
    {
        KS_LOG_ERROR("Keystone::File::OpenCompressed(248)",
                     "Compressed file '%s' is corrupt (zlib %d, %lu of %u bytes)", name ? name : "", result,
                     static_cast<unsigned long>(produced), size);
        content.clear();
        return false;
    }
    return true;
}

bool DeflateCompressedFile(const void* data, std::size_t size, int level, std::vector<std::uint8_t>& file)
{
    file.clear();
    if (size > kMaxCompressedFileSize || (!data && size > 0))
        return false;
    uLongf bound = compressBound(uLong(size));
    // Worst-case room; compress2 then lowers `bound` to the length written, which the later resize
    // trims to.
    file.resize(kCompressedFileHeader + bound);
    Bytef empty = 0;
    const Bytef* in = size ? static_cast<const Bytef*>(data) : &empty;
    if (compress2(file.data() + kCompressedFileHeader, &bound, in, uLong(size), level) != Z_OK)
    {
        file.clear();
        return false;
    }
    file.resize(kCompressedFileHeader + bound);
    std::uint32_t value = std::uint32_t(size);
    // Size 300 (0x12C) is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        file[i] = std::uint8_t(value >> (8 * i));
    return true;
}

} // namespace Keystone
