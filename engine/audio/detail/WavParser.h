// Reading the RIFF structure of a WAV file: the "fmt " and "data" chunks are found by walking
// the chunks with their sizes (other chunks, such as "LIST", are skipped).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Keystone::Detail
{

enum class WavResult
{
    Ok,
    InvalidFile,  // not a RIFF/WAVE file, or no "fmt " or "data" chunk
    InvalidFormat // not PCM of 8 or 16 bits with one or two channels
};

struct WavInfo
{
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint32_t rate = 0;
    // The sample bytes within the file, cut to whole frames and to the file's end.
    std::size_t dataOffset = 0;
    std::size_t dataSize = 0;
};

WavResult ParseWav(const uint8_t* data, std::size_t size, WavInfo& info);

} // namespace Keystone::Detail
