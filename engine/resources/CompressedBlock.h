#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Keystone
{

// A compressed block is a 16-byte header ("PCMP", or the same bytes reversed; uncompressed
// size; compressed size; swap flag) followed by one zlib stream. A non-zero swap flag means
// both sizes are stored big-endian; the magic alone never decides the byte order.
constexpr std::size_t kBlockHeaderSize = 16;
// Largest content a block may claim; anything above is refused before allocating.
constexpr std::uint32_t kMaxBlockSize = 256u * 1024u * 1024u;

// Unpacks a block into `destination`, which must hold the uncompressed size. The header's
// compressed size bounds the input, so use it only for blocks built into the program; bytes
// from outside go through the overload with lengths. False for a null block, a wrong magic,
// an oversized block, a zlib error or a size that differs from the header.
bool UncompressBlock(const void* block, void* destination);
bool UncompressBlock(const void* block, std::size_t blockSize, void* destination, std::size_t capacity);

// Unpacks a block into a new buffer that the caller frees with FreeBlockBuffer. On failure
// nothing is allocated: the buffer comes back null and the size 0.
bool UncompressBlockAlloc(const void* block, void** buffer, std::uint32_t* size);
bool UncompressBlockAlloc(const void* block, std::size_t blockSize, void** buffer, std::uint32_t* size);
void FreeBlockBuffer(void* buffer);

// Builds a block from `data` (used when data is built and by tests). `bigEndian` stores the
// sizes byte-reversed with a swap flag of 1; `reversedMagic` writes "PMCP".
bool CompressBlock(const void* data, std::size_t size, int level, bool bigEndian, bool reversedMagic,
                   std::vector<std::uint8_t>& block);

} // namespace Keystone
