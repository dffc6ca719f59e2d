#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Keystone::Detail
{

// The compressed-file form: a 4-byte little-endian uncompressed size followed by one zlib
// stream of the content (terrain and other large data files).
constexpr std::size_t kCompressedFileHeader = 4;
// Largest content a compressed file may claim; a bigger size field is taken as corruption.
constexpr std::uint32_t kMaxCompressedFileSize = 256u * 1024u * 1024u;

// Inflates a compressed file held in memory. False (with an error line naming `name`) when
// the file is shorter than its size field, claims too much, or does not inflate to exactly
// the size it claims; `content` is then empty.
bool InflateCompressedFile(const std::uint8_t* data, std::size_t length, const char* name,
                           std::vector<std::uint8_t>& content);

// Builds the compressed-file form of `data` at zlib level `level` (-1 is zlib's default).
bool DeflateCompressedFile(const void* data, std::size_t size, int level, std::vector<std::uint8_t>& file);

} // namespace Keystone::Detail
