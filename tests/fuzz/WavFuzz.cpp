// WAV files from outside bytes: the RIFF walk and the stream that copies the samples.
#include "FuzzSupport.h"
#include "engine/audio/AudioStream.h"
#include "engine/audio/detail/WavParser.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    Keystone::Detail::WavInfo info;
    if (Keystone::Detail::ParseWav(data, size, info) == Keystone::Detail::WavResult::Ok)
    {
        const std::size_t frame = std::size_t(info.channels) * (info.bitsPerSample / 8);
        // The samples lie inside the file, in whole frames of a format the device plays.
        if (info.dataOffset > size || info.dataSize > size - info.dataOffset || frame == 0 ||
            info.dataSize % frame != 0 || (info.channels != 1 && info.channels != 2))
            std::abort();
    }
    Keystone::IAudioStreamWAV stream;
    stream.LoadFromMemory(data, size);
    if (stream.GetLength() > size)
        std::abort();
    return 0;
}
