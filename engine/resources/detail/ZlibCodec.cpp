/*
 * Wraps zlib's one-shot calls for callers that keep their own header in front of the stream. The
 * functions share no state; a caller inflating foreign data asks MaxInflatedSize first, then gives
 * Inflate a buffer of the claimed size.
 */
#include "engine/resources/detail/ZlibCodec.h"

#include <limits>
#include <zlib.h>

namespace Keystone::Detail
{
namespace ZlibCodec
{

bool Compress(const void* data, std::size_t size, int level, std::size_t headerSize,
              std::vector<std::uint8_t>& out)
{
    out.clear();
    if (!data && size > 0)
        return false;
    uLongf bound = compressBound(uLong(size));
    out.resize(headerSize + bound);
    // zlib wants real pointers even for empty input.
    Bytef empty = 0;
    const Bytef* in = size ? static_cast<const Bytef*>(data) : &empty;
    if (compress2(out.data() + headerSize, &bound, in, uLong(size), level) != Z_OK)
    {
        out.clear();
        return false;
    }
    // compress2 has replaced the worst-case bound with the real length, so the unused tail is cut
    // off.
    out.resize(headerSize + bound);
    return true;
}

std::size_t MaxInflatedSize(std::size_t length)
{
    constexpr std::size_t kRatio = 1032;
    constexpr std::size_t kSlack = 64;
    // Saturates where the multiplication would wrap round to a small limit.
    if (length > (std::numeric_limits<std::size_t>::max() - kSlack) / kRatio)
        return std::numeric_limits<std::size_t>::max();
    return length * kRatio + kSlack;
}

int Inflate(const std::uint8_t* stream, std::size_t length, void* destination, std::size_t expected)
{
    uLongf produced = uLongf(expected);
    Bytef scratch = 0;
    Bytef* out = expected ? static_cast<Bytef*>(destination) : &scratch;
    int result = uncompress(out, &produced, stream, uLong(length));
    // A stream shorter than the buffer still gives Z_OK, so the length is compared too.
    if (result == Z_OK && produced != expected)
        return Z_DATA_ERROR;
    return result;
}

} // namespace ZlibCodec
} // namespace Keystone::Detail
