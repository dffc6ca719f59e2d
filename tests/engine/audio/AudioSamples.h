// Sound data made from scratch for the audio tests and benchmarks: sine tones and Ogg Vorbis
// files encoded in memory.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/sounds/OggEncoder.h"

namespace Keystone::Test
{

using Bytes = std::vector<uint8_t>;

// A sine of the frequency as signed 16-bit samples (each frame repeated over the channels).
inline std::vector<int16_t> Sine(int frames, int channels, int rate, double hertz, double amplitude)
{
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
    {
        const auto value =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hertz * i / rate)));
        for (int c = 0; c < channels; ++c)
            samples.push_back(value);
    }
    return samples;
}

// An Ogg Vorbis file of the interleaved samples (frames x channels), through the sound tool's
// encoder.
inline Bytes EncodeOgg(const std::vector<int16_t>& samples, int channels, int rate)
{
    return Sounds::EncodeOggVorbis(samples, channels, rate, 1234);
}

} // namespace Keystone::Test
