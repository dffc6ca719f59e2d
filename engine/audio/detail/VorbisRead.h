// The decode loop both Ogg Vorbis readers share: signed 16-bit little-endian PCM until the
// count is filled, the data ends or the decoder fails.
#pragma once

#include <cstdint>

struct OggVorbis_File;

namespace Keystone::Detail
{

enum class PcmEnd
{
    Filled, // the count was reached
    End,    // the decoder delivered its last sample
    Error   // the decoder failed (a damaged file)
};

// The bytes delivered go to `delivered` in every case.
PcmEnd ReadPcm16(OggVorbis_File& file, void* destination, int32_t count, int32_t& delivered);

} // namespace Keystone::Detail
