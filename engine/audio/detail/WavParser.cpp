/*
 * Finds the format and sample bytes of a WAV file held in memory, without copying them. ParseWav
 * checks the RIFF header, walks the chunks until it has both that it needs, and checks the format
 * last. Offsets are bounded by the smaller of the file size and the RIFF size.
 */
#include "engine/audio/detail/WavParser.h"

#include <cstring>

namespace Keystone::Detail
{

namespace
{

uint16_t Read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The bytes are widened before shifting, because a top byte of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t Read32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

} // namespace

WavResult ParseWav(const uint8_t* data, std::size_t size, WavInfo& info)
{
    info = WavInfo{};
    if (data == nullptr || size < 12 || std::memcmp(data, "RIFF", 4) != 0 ||
        std::memcmp(data + 8, "WAVE", 4) != 0)
        return WavResult::InvalidFile;
    // The RIFF size may claim more than the file holds (a cut file): the file's end bounds it.
    std::size_t end = size;
    // Summed in 64 bits: a claimed size of 0xFFFFFFFF would wrap round to 7 in 32 bits.
    const uint64_t riffEnd = 8ull + Read32(data + 4);
    if (riffEnd < end)
        end = static_cast<std::size_t>(riffEnd);

    bool haveFormat = false;
    bool formatOk = false;
    bool haveData = false;
    std::size_t offset = 12;
    while (offset + 8 <= end)
    {
        const uint8_t* header = data + offset;
        const uint64_t chunkSize = Read32(header + 4);
        const std::size_t body = offset + 8;
        const std::size_t available = end - body;
        // A chunk that claims more than is left is cut to the rest, so a truncated file still
        // yields the samples it has.
        const std::size_t length = chunkSize < available ? static_cast<std::size_t>(chunkSize) : available;
        if (std::memcmp(header, "fmt ", 4) == 0 && !haveFormat)
        {
            if (length < 16)
                return WavResult::InvalidFile;
            haveFormat = true;
            const uint8_t* f = data + body;
            uint16_t tag = Read16(f);
            if (tag == kFormatExtensible && length >= 26)
                tag = Read16(f + 24); // the first two bytes of the sub-format GUID
            info.channels = Read16(f + 2);
            info.rate = Read32(f + 4);
            info.bitsPerSample = Read16(f + 14);
            formatOk = tag == kFormatPcm && (info.channels == 1 || info.channels == 2) &&
                       (info.bitsPerSample == 8 || info.bitsPerSample == 16) && info.rate > 0;
        }
        else if (std::memcmp(header, "data", 4) == 0 && !haveData)
        {
            haveData = true;
            info.dataOffset = body;
            info.dataSize = length;
        }
        if (haveFormat && haveData)
            break;
        // Chunks are padded to an even size.
        const uint64_t next = static_cast<uint64_t>(body) + chunkSize + (chunkSize & 1);
        if (next > end)
            break;
        offset = static_cast<std::size_t>(next);
    }
    if (!haveFormat || !haveData)
        return WavResult::InvalidFile;
    // Judged after the walk, so a file without a data chunk is reported as InvalidFile whatever
    // its format.
    if (!formatOk)
        return WavResult::InvalidFormat;
    // Stereo 16-bit has 4-byte frames, so 1003 data bytes become 1000. The format check above
    // rules out a frame of 0.
    const std::size_t frame = static_cast<std::size_t>(info.channels) * (info.bitsPerSample / 8);
    info.dataSize -= info.dataSize % frame;
    return WavResult::Ok;
}

} // namespace Keystone::Detail
