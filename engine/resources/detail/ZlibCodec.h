#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Keystone::Detail
{
namespace ZlibCodec
{

// Compresses `size` bytes into one zlib stream placed after `headerSize` bytes of `out`
// (left zero for the caller's header). False on a zlib error, with `out` empty.
bool Compress(const void* data, std::size_t size, int level, std::size_t headerSize,
              std::vector<std::uint8_t>& out);

// The most a zlib stream of `length` bytes can inflate to: deflate expands at best about 1032
// times, plus what a few header bytes can add. A stored size above it cannot be true, so it is
// refused before anything is allocated for it.
std::size_t MaxInflatedSize(std::size_t length);

// Inflates one zlib stream into exactly `expected` bytes at `destination`. Answers the zlib
// result, or Z_DATA_ERROR (-3) when the stream gives a different size.
int Inflate(const std::uint8_t* stream, std::size_t length, void* destination, std::size_t expected);

} // namespace ZlibCodec
} // namespace Keystone::Detail
