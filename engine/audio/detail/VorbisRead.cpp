/*
 * Fills a buffer by repeated ov_read calls, since one call may return far less than was asked for.
 */
#include "engine/audio/detail/VorbisRead.h"

#include <vorbis/vorbisfile.h>

namespace Keystone::Detail
{

PcmEnd ReadPcm16(OggVorbis_File& file, void* destination, int32_t count, int32_t& delivered)
{
    auto* out = static_cast<char*>(destination);
    delivered = 0;
    while (delivered < count)
    {
        int section = 0;
        const long got = ov_read(&file, out + delivered, count - delivered, 0, 2, 1, &section);
        if (got == 0)
            return PcmEnd::End;
        if (got < 0)
            return PcmEnd::Error;
        // Counted after each piece, so the caller knows how much arrived before an end or error.
        delivered += static_cast<int32_t>(got);
    }
    return PcmEnd::Filled;
}

} // namespace Keystone::Detail
