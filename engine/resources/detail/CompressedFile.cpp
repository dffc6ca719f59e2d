/*
 * Converts between raw content and the compressed-file form. Reading checks the buffer length,
 * then the claimed size against the fixed cap, then against what the stream could yield, and only
 * after that allocates and inflates. Writing lets ZlibCodec leave room for the header and fills it
 * in last.
 */
#include "engine/resources/detail/CompressedFile.h"

#include "engine/kernel/Log.h"
#include "engine/resources/detail/ZlibCodec.h"

namespace Keystone::Detail
{

bool InflateCompressedFile(const std::uint8_t* data, std::size_t length, const char* name,
                           std::vector<std::uint8_t>& content)
{
    content.clear();
    if (!data || length < kCompressedFileHeader)
    {
        KS_LOG(ERROR, Keystone::File::OpenCompressed, 231, "Compressed file '%s' is shorter than its header",
               name ? name : "");
        return false;
    }
    std::uint32_t size = std::uint32_t(data[0]) | (std::uint32_t(data[1]) << 8) |
                         (std::uint32_t(data[2]) << 16) | (std::uint32_t(data[3]) << 24);
    if (size > kMaxCompressedFileSize)
    {
        KS_LOG(ERROR, Keystone::File::OpenCompressed, 238, "Compressed file '%s' claims %u bytes",
               name ? name : "", size);
        return false;
    }
    // Keeps a few corrupt bytes from causing a huge allocation: 10 compressed bytes can yield at
    // most 10 * 1032 + 64 = 10384, so a larger claim stops here.
    if (size > ZlibCodec::MaxInflatedSize(length - kCompressedFileHeader))
    {
        KS_LOG(ERROR, Keystone::File::OpenCompressed, 243,
               "Compressed file '%s' claims %u bytes, more than its %zu compressed bytes can hold",
               name ? name : "", size, length - kCompressedFileHeader);
        return false;
    }
    content.resize(size);
    int result = ZlibCodec::Inflate(data + kCompressedFileHeader, length - kCompressedFileHeader,
                                    content.data(), size);
    if (result != 0)
    {
        KS_LOG(ERROR, Keystone::File::OpenCompressed, 248, "Compressed file '%s' is corrupt (zlib %d)",
               name ? name : "", result);
        // A failed inflate may already have written part of the buffer.
        content.clear();
        return false;
    }
    return true;
}

bool DeflateCompressedFile(const void* data, std::size_t size, int level, std::vector<std::uint8_t>& file)
{
    file.clear();
    if (size > kMaxCompressedFileSize || !ZlibCodec::Compress(data, size, level, kCompressedFileHeader, file))
        return false;
    // The cap checked above makes this narrowing lossless. Compress left four bytes in front for
    // the loop: a size of 300 is stored as 2C 01 00 00.
    std::uint32_t value = std::uint32_t(size);
    for (int i = 0; i < 4; ++i)
        file[i] = std::uint8_t(value >> (8 * i));
    return true;
}

} // namespace Keystone::Detail
