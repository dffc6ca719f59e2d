// The sound tool: reads a text description of sounds and writes each as an Ogg Vorbis file
// (mono, 22050 Hz, one fixed stream serial, so the same description gives the same bytes on
// every run), and the sound manager's definitions of them ("resources/Sound.xml").
//
// A description is plain text, one instruction a line, a word starting with '#' starting a comment. A sound line
// starts a sound; the layer lines after it add up into its samples:
//   sound NAME SECONDS [category=Sound|Music|Voice] [volume=V] [gain=G] [seed=N]
//       NAME is the file's path under the base folder and the definition's name (a relative
//       path of letters, digits, '_', '-', '.' and '/', ending ".ogg"); SECONDS up to 60.
//       "volume" is the definition's playback volume, "gain" scales the synthesised samples,
//       "seed" starts the noise generator.
//   tone  [wave=sine|square|saw|triangle] [from=HZ] [to=HZ] [amp=A] [vibrato=HZ] [depth=SEMITONES]
//   noise [amp=A] [cutoff=HZ] [cutoffto=HZ]   white noise through a one-pole low-pass whose
//                                             corner sweeps from "cutoff" to "cutoffto"
//   notes [wave=...] [amp=A] beat=SECONDS notes=C3,E3,-,G#2,Bb2   one note a beat, repeated to
//                                             the layer's end, '-' a rest
// Every layer also takes start=SECONDS and length=SECONDS (default: to the sound's end) and its
// envelope: attack=SECONDS (linear rise), decay=SECONDS (exponential fall's time constant, none
// when 0) and release=SECONDS (linear fall at the end); a notes layer applies the envelope to
// every note. The sum of the layers times "gain" is clipped to [-1, 1].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Keystone::SoundTool
{

constexpr int kSampleRate = 22050;
// One serial for every stream the tool writes: a random one would change the bytes each run.
constexpr int kStreamSerial = 0x4B53; // "KS"
constexpr double kMaxSeconds = 60.0;
constexpr std::size_t kMaxSounds = 256;
constexpr std::size_t kMaxLayers = 32;
constexpr std::size_t kMaxNotes = 256;

enum class Wave
{
    Sine,
    Square,
    Saw,
    Triangle,
};

enum class LayerKind
{
    Tone,
    Noise,
    Notes,
};

struct Layer
{
    LayerKind kind = LayerKind::Tone;
    Wave wave = Wave::Sine;
    double from = 440.0;
    double to = -1.0; // negative: the same as "from"
    double amp = 0.5;
    double start = 0.0;
    double length = -1.0; // negative: to the sound's end
    double attack = 0.0;
    double decay = 0.0;
    double release = 0.0;
    double cutoff = 0.0;   // noise: 0 leaves it white
    double cutoffTo = -1.0; // negative: the same as "cutoff"
    double vibrato = 0.0;
    double depth = 0.0;
    double beat = 0.25;
    std::vector<double> notes; // Hz, 0 a rest
};

struct Sound
{
    std::string name;
    double seconds = 1.0;
    std::string category = "Sound";
    double volume = 1.0;
    double gain = 1.0;
    std::uint32_t seed = 1;
    std::vector<Layer> layers;
};

// Parses the description; false with the line number and reason in `error`.
bool ParseDescription(std::string_view text, std::vector<Sound>& sounds, std::string& error);

// The sound's samples: mono, kSampleRate a second, its seconds long.
std::vector<std::int16_t> Synthesize(const Sound& sound);

// The sound's Ogg Vorbis file.
std::vector<std::uint8_t> EncodeSound(const Sound& sound);

// The "Sound" definitions of the sounds, one element a line, in the description's order; the
// category by its number (0 "Sound", 1 "Music", 2 "Voice").
std::string MakeDefinitions(const std::vector<Sound>& sounds);

} // namespace Keystone::SoundTool
