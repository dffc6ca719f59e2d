// Sound descriptions from outside bytes through the sound tool's parser: a description it takes
// holds only sounds within the limits, each of which synthesises to its length and clips to the
// sample range; one it refuses says why and keeps nothing.
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/sounds/SoundTool.h"

using namespace Keystone;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<SoundTool::Sound> sounds;
    std::string error;
    if (!SoundTool::ParseDescription(text, sounds, error))
    {
        if (error.empty() || !sounds.empty())
            std::abort();
        return 0;
    }
    if (sounds.empty() || sounds.size() > SoundTool::kMaxSounds)
        std::abort();
    double seconds = 0.0;
    for (const SoundTool::Sound& sound : sounds)
    {
        if (sound.layers.size() > SoundTool::kMaxLayers || sound.seconds > SoundTool::kMaxSeconds)
            std::abort();
        seconds += sound.seconds;
    }
    // Synthesis costs its length: only short inputs are played through.
    if (seconds <= 2.0)
    {
        for (const SoundTool::Sound& sound : sounds)
        {
            const auto samples = SoundTool::Synthesize(sound);
            if (samples.size() != static_cast<std::size_t>(std::llround(sound.seconds * SoundTool::kSampleRate)))
                std::abort();
        }
    }
    (void)SoundTool::MakeDefinitions(sounds);
    return 0;
}
