/*
 * Packs and unpacks zlib-compressed blocks that start with four 32-bit words: magic, uncompressed
 * size, compressed size and a byte-order flag. The public functions are thin wrappers: unpacking
 * goes through Uncompress for a caller's buffer or UncompressAlloc for a new one, and both run
 * ReadHeader before Inflate. Overloads without a block size pass kUnknownSize, which switches off
 * the checks against the real length. CompressBlock writes the same layout, in either byte order
 * for the sizes and with either magic.
 */
#include "engine/resources/CompressedBlock.h"

#include "engine/kernel/Log.h"
#include "engine/resources/detail/ZlibCodec.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace Keystone
{
namespace
{

constexpr std::uint32_t kMagic = 'P' | ('C' << 8) | ('M' << 16) | (std::uint32_t('P') << 24);
// The same four bytes in the opposite order. Both forms are accepted, and neither says how the
// sizes are stored; the flag word does that.
constexpr std::uint32_t kMagicReversed = 'P' | ('M' << 8) | ('C' << 16) | (std::uint32_t('P') << 24);
// As the largest size_t it passes the "too short" and "too small" comparisons by itself; only the
// compressed-size check has to test for it.
constexpr std::size_t kUnknownSize = std::numeric_limits<std::size_t>::max();

// Built byte by byte, so the result does not depend on the host's byte order or on the alignment
// of `p`.
std::uint32_t ReadLE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

void WriteLE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

std::uint32_t Swap32(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// Once ReadHeader succeeds, both sizes are in host order and no larger than kMaxBlockSize.
struct BlockHeader
{
    std::uint32_t uncompressed = 0;
    std::uint32_t compressed = 0;
};

// Reads and checks the header; `allocating` tells which unpacker reports a wrong magic.
bool ReadHeader(const void* block, std::size_t blockSize, bool allocating, BlockHeader& header)
{
    if (!block)
        return false;
    if (blockSize < kBlockHeaderSize)
    {
        KS_LOG(ERROR, Keystone::UncompressBlock, 40, "Block shorter than its header");
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    std::uint32_t magic = ReadLE32(bytes);
    if (magic != kMagic && magic != kMagicReversed)
    {
        if (allocating)
            KS_LOG(INFO, Keystone::UncompressBlock, 57, "Invalid block");
        else
            KS_LOG(INFO, Keystone::UncompressBlock, 88, "Invalid block");
        return false;
    }
    header.uncompressed = ReadLE32(bytes + 4);
    header.compressed = ReadLE32(bytes + 8);
    // Any non-zero flag means big-endian sizes. As it is only compared with zero, its own byte
    // order does not matter.
    if (ReadLE32(bytes + 12) != 0)
    {
        header.uncompressed = Swap32(header.uncompressed);
        header.compressed = Swap32(header.compressed);
    }
    // Must follow the swap: a big-endian 256 first reads as 65536 and would be judged by the wrong
    // number.
    if (header.uncompressed > kMaxBlockSize || header.compressed > kMaxBlockSize)
    {
        KS_LOG(ERROR, Keystone::UncompressBlock, 62, "Block sizes out of range");
        return false;
    }
    // The subtraction cannot wrap, since shorter blocks were refused above. Extra bytes after the
    // payload are allowed.
    if (blockSize != kUnknownSize && header.compressed > blockSize - kBlockHeaderSize)
    {
        KS_LOG(ERROR, Keystone::UncompressBlock, 68, "Block is shorter than its compressed size");
        return false;
    }
    return true;
}

bool Inflate(const void* block, const BlockHeader& header, void* destination, std::size_t capacity)
{
    if (header.uncompressed > capacity)
    {
        KS_LOG(ERROR, Keystone::UncompressBlock, 78, "Destination too small for the block");
        return false;
    }
    // The codec is given the size from the header as its output length, not the capacity, so a
    // larger buffer is not filled beyond it. Zero means success.
    if (Detail::ZlibCodec::Inflate(static_cast<const std::uint8_t*>(block) + kBlockHeaderSize, header.compressed,
                           destination, header.uncompressed) != 0)
    {
        KS_LOG(ERROR, Keystone::UncompressBlock, 88, "Corrupt block");
        return false;
    }
    return true;
}

bool Uncompress(const void* block, std::size_t blockSize, void* destination, std::size_t capacity)
{
    BlockHeader header;
    if (!ReadHeader(block, blockSize, false, header))
        return false;
    // A null destination is accepted only for a block that unpacks to nothing.
    if (!destination && header.uncompressed > 0)
        return false;
    return Inflate(block, header, destination, capacity);
}

bool UncompressAlloc(const void* block, std::size_t blockSize, void** buffer, std::uint32_t* size)
{
    // Outputs are cleared first, so each failure below leaves a null buffer and size 0. `buffer`
    // is required, `size` is optional.
    if (buffer)
        *buffer = nullptr;
    if (size)
        *size = 0;
    BlockHeader header;
    if (!buffer || !ReadHeader(block, blockSize, true, header))
        return false;
    // Checked before malloc, so that a tiny block with a huge claimed size cannot cause a large
    // allocation.
    if (header.uncompressed > Detail::ZlibCodec::MaxInflatedSize(header.compressed))
    {
        KS_LOG(ERROR, Keystone::UncompressBlock, 62, "Block claims more than its compressed size can hold");
        return false;
    }
    // One byte more than needed so that an empty block still gives a real buffer.
    void* data = std::malloc(std::size_t(header.uncompressed) + 1);
    if (!data)
        return false;
    if (!Inflate(block, header, data, header.uncompressed))
    {
        std::free(data);
        return false;
    }
    *buffer = data;
    if (size)
        *size = header.uncompressed;
    return true;
}

} // namespace

// Neither length is known here: the caller must guarantee that the whole block is readable and
// that the destination holds the size in its header.
bool UncompressBlock(const void* block, void* destination)
{
    return Uncompress(block, kUnknownSize, destination, kUnknownSize);
}

bool UncompressBlock(const void* block, std::size_t blockSize, void* destination, std::size_t capacity)
{
    return Uncompress(block, blockSize, destination, capacity);
}

// The caller must guarantee a complete block; the limits on the header's sizes still apply. Free
// the result with FreeBlockBuffer.
bool UncompressBlockAlloc(const void* block, void** buffer, std::uint32_t* size)
{
    return UncompressAlloc(block, kUnknownSize, buffer, size);
}

bool UncompressBlockAlloc(const void* block, std::size_t blockSize, void** buffer, std::uint32_t* size)
{
    return UncompressAlloc(block, blockSize, buffer, size);
}

// Pairs with the malloc in UncompressAlloc, so `delete` must not be used on these buffers. Null is
// allowed.
void FreeBlockBuffer(void* buffer)
{
    std::free(buffer);
}

bool CompressBlock(const void* data, std::size_t size, int level, bool bigEndian, bool reversedMagic,
                   std::vector<std::uint8_t>& block)
{
    block.clear();
    // Input above kMaxBlockSize is refused because ReadHeader would reject the resulting block.
    if (size > kMaxBlockSize || !Detail::ZlibCodec::Compress(data, size, level, kBlockHeaderSize, block))
        return false;
    std::uint32_t uncompressed = std::uint32_t(size);
    // Compress leaves room for the header at the front, so the payload size is the total minus
    // that room and the header is written in place below.
    std::uint32_t compressed = std::uint32_t(block.size() - kBlockHeaderSize);
    if (bigEndian)
    {
        // Swapping and then writing little-endian puts the sizes in big-endian order. The magic
        // and the flag are written little-endian in both cases, which lets ReadHeader read them
        // before it knows the order.
        uncompressed = Swap32(uncompressed);
        compressed = Swap32(compressed);
    }
    WriteLE32(block.data(), reversedMagic ? kMagicReversed : kMagic);
    WriteLE32(block.data() + 4, uncompressed);
    WriteLE32(block.data() + 8, compressed);
    WriteLE32(block.data() + 12, bigEndian ? 1u : 0u);
    return true;
}

} // namespace Keystone
