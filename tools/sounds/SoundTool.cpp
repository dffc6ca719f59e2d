/*
 * Reads a text description of sounds, renders each one from its layers to 16-bit mono samples,
 * encodes them as Ogg Vorbis and writes the matching sound definitions. ParseDescription checks
 * names, ranges and counts, and the later steps build on those checks. EncodeSound calls
 * Synthesize, which lets AddLayer add one layer after another into a shared buffer of doubles, and
 * only then applies the gain and clips. Noise depends only on the sound's seed and the layer's
 * index, and the stream serial is fixed, so a repeated run draws the same noise.
 */
#include "tools/sounds/SoundTool.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <sstream>

#include "tools/sounds/OggEncoder.h"

namespace Keystone::SoundTool
{
namespace
{

// The words are views into `line`, so the text behind it must outlive them. '\r' counts as a
// blank, which drops the carriage return of Windows line endings.
std::vector<std::string_view> SplitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size())
    {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
            ++at;
        const std::size_t begin = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r')
            ++at;
        // Blanks at the end of the line leave an empty run here, which is no word.
        if (at > begin)
            words.push_back(line.substr(begin, at - begin));
    }
    return words;
}

// A finite number within [low, high], the whole word read.
bool ReadNumber(std::string_view word, double low, double high, double& value)
{
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), parsed);
    // from_chars stops at the first character it cannot use, so the end is compared to refuse
    // "1.5s". It also accepts "inf" and "nan", hence the test for a finite number. `value` is only
    // set once everything holds, so a refused word leaves the default in place.
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(parsed))
        return false;
    if (parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// An unsigned target makes from_chars refuse a minus sign and report an overflow: 4294967295 is
// accepted, 4294967296 is not.
bool ReadSeed(std::string_view word, std::uint32_t& value)
{
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
}

// A relative path under the base folder that names an Ogg file and climbs nowhere.
bool IsSoundName(std::string_view name)
{
    // Five characters are the least: one for the name and four for ".ogg".
    if (name.size() < 5 || name.size() > 200 || name.substr(name.size() - 4) != ".ogg")
        return false;
    if (name.front() == '/' || name.front() == '.')
        return false;
    for (char c : name)
    {
        // None of these characters has a meaning in XML, which lets MakeDefinitions put the name
        // into its attributes unescaped.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.' || c == '/';
        if (!plain)
            return false;
    }
    return name.find("..") == std::string_view::npos && name.find("//") == std::string_view::npos &&
           name.find("/.") == std::string_view::npos;
}

// "C3", "F#2", "Bb4": the note's frequency in equal temperament (A4 = 440 Hz); "-" a rest (0).
bool ReadNote(std::string_view word, double& hertz)
{
    if (word == "-")
    {
        hertz = 0.0;
        return true;
    }
    if (word.size() < 2 || word.size() > 3)
        return false;
    // Semitones above the C of the same octave, indexed from A. A and B are 9 and 11 because
    // octaves count from C.
    static constexpr int kSteps[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    const char letter = word[0];
    if (letter < 'A' || letter > 'G')
        return false;
    int semitone = kSteps[letter - 'A'];
    std::size_t at = 1;
    // The accidental shifts the semitone but not the octave, so "Cb4" gives -1 and lands on the B
    // below, number 59.
    if (word.size() == 3)
    {
        if (word[1] == '#')
            ++semitone;
        else if (word[1] == 'b')
            --semitone;
        else
            return false;
        at = 2;
    }
    if (word[at] < '0' || word[at] > '8')
        return false;
    const int octave = word[at] - '0';
    // C4 is (4 + 1) * 12 + 0 = 60 and A4 is 69, which makes the exponent below 0 and the result
    // 440 Hz. "F#2" is 36 + 6 = 42, about 92.5 Hz.
    const int midi = (octave + 1) * 12 + semitone;
    hertz = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
    return true;
}

bool ReadWave(std::string_view word, Wave& wave)
{
    if (word == "sine")
        wave = Wave::Sine;
    else if (word == "square")
        wave = Wave::Square;
    else if (word == "saw")
        wave = Wave::Saw;
    else if (word == "triangle")
        wave = Wave::Triangle;
    else
        return false;
    return true;
}

// One "key=value" word of a layer line; false with the reason.
bool ReadLayerSetting(std::string_view key, std::string_view value, Layer& layer, std::string& reason)
{
    constexpr double kTop = 20000.0;
    // Ties a key to the Layer field it sets and the range it accepts, both ends included. A new
    // numeric setting needs only a row in the table below.
    struct NumberSetting
    {
        std::string_view key;
        double Layer::*field;
        double low;
        double high;
    };
    static const NumberSetting kNumbers[] = {
        {"from", &Layer::from, 1.0, kTop},         {"to", &Layer::to, 1.0, kTop},
        {"amp", &Layer::amp, 0.0, 4.0},            {"start", &Layer::start, 0.0, kMaxSeconds},
        {"length", &Layer::length, 0.0, kMaxSeconds}, {"attack", &Layer::attack, 0.0, kMaxSeconds},
        {"decay", &Layer::decay, 0.0, kMaxSeconds}, {"release", &Layer::release, 0.0, kMaxSeconds},
        {"cutoff", &Layer::cutoff, 1.0, kTop},     {"cutoffto", &Layer::cutoffTo, 1.0, kTop},
        {"vibrato", &Layer::vibrato, 0.0, 100.0},  {"depth", &Layer::depth, 0.0, 24.0},
        {"beat", &Layer::beat, 0.01, kMaxSeconds},
    };
    // The table does not look at the layer's kind: a setting the kind has no use for is read and
    // checked all the same, and AddLayer ignores it.
    for (const NumberSetting& setting : kNumbers)
    {
        if (setting.key != key)
            continue;
        if (!ReadNumber(value, setting.low, setting.high, layer.*setting.field))
        {
            std::ostringstream text;
            text << "\"" << key << "\" needs a number from " << setting.low << " to " << setting.high;
            reason = text.str();
            return false;
        }
        return true;
    }
    if (key == "wave")
    {
        if (!ReadWave(value, layer.wave))
        {
            reason = "unknown wave \"" + std::string(value) + "\"";
            return false;
        }
        return true;
    }
    if (key == "notes")
    {
        // A second "notes=" on the line replaces the first rather than adding to it.
        layer.notes.clear();
        std::size_t at = 0;
        // Runs up to and including the end of the value, so an empty value or a trailing comma
        // still yields an empty note, which ReadNote refuses. For "C3,-,E3" the starts are 0, 3
        // and 5; then `at` becomes 8, past the length of 7, and the loop ends.
        while (at <= value.size())
        {
            const std::size_t comma = std::min(value.find(',', at), value.size());
            double hertz = 0.0;
            if (!ReadNote(value.substr(at, comma - at), hertz))
            {
                reason = "unknown note \"" + std::string(value.substr(at, comma - at)) + "\"";
                return false;
            }
            if (layer.notes.size() == kMaxNotes)
            {
                reason = "more than 256 notes";
                return false;
            }
            layer.notes.push_back(hertz);
            at = comma + 1;
        }
        return true;
    }
    reason = "unknown setting \"" + std::string(key) + "\"";
    return false;
}

bool ReadSoundSetting(std::string_view key, std::string_view value, Sound& sound, std::string& reason)
{
    if (key == "category")
    {
        if (value != "Sound" && value != "Music" && value != "Voice")
        {
            reason = "the category is Sound, Music or Voice";
            return false;
        }
        sound.category = std::string(value);
        return true;
    }
    if (key == "volume" || key == "gain")
    {
        // Both choices hang on the key: volume goes up to 1000 and gain up to 16, and the last
        // argument picks the field that is written.
        if (!ReadNumber(value, 0.0, key == "volume" ? 1000.0 : 16.0, key == "volume" ? sound.volume : sound.gain))
        {
            reason = "\"" + std::string(key) + "\" is out of range";
            return false;
        }
        return true;
    }
    if (key == "seed")
    {
        if (!ReadSeed(value, sound.seed))
        {
            reason = "the seed is a whole number below 2^32";
            return false;
        }
        return true;
    }
    reason = "unknown setting \"" + std::string(key) + "\"";
    return false;
}

bool SplitSetting(std::string_view word, std::string_view& key, std::string_view& value)
{
    // Splits at the first '='. An empty key is refused here, while an empty value is passed on for
    // the setting's own reader to judge.
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return false;
    key = word.substr(0, equals);
    value = word.substr(equals + 1);
    return true;
}

// splitmix64: a small generator whose sequence depends on the seed alone.
struct Noise
{
    std::uint64_t state;
    double Next()
    {
        // The state moves on by a fixed odd step, and the lines below scramble a copy of it, so
        // the state itself stays a plain counter.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Keeps the top 53 bits, as many as a double holds exactly. Divided by 2^52 they lie from
        // 0 to just under 2, so the result runs from -1 to just under 1.
        return static_cast<double>(z >> 11) / static_cast<double>(1ull << 52) - 1.0;
    }
};

double WaveAt(Wave wave, double phase)
{
    // The phase counts whole turns, not radians, and only its fraction matters: 3.25 is a quarter
    // turn, where the sine and the triangle peak.
    const double turn = phase - std::floor(phase);
    switch (wave)
    {
    case Wave::Sine:
        return std::sin(2.0 * std::numbers::pi * turn);
    case Wave::Square:
        return turn < 0.5 ? 1.0 : -1.0;
    case Wave::Saw:
        return 2.0 * turn - 1.0;
    case Wave::Triangle:
        // From zero up, like the sine, so a layer without an attack starts silent.
        if (turn < 0.25)
            return 4.0 * turn;
        // Falls from 1 at a quarter turn through 0 at a half to -1 at three quarters, then climbs
        // back to 0, so it joins up with the next turn.
        return turn < 0.75 ? 2.0 - 4.0 * turn : 4.0 * turn - 4.0;
    }
    return 0.0;
}

// The envelope at time t of a span `length` long.
double Envelope(const Layer& layer, double t, double length)
{
    // The three parts multiply, so they may overlap. An attack of 0.1 gives 0.5 at t = 0.05. The
    // decay is a time constant that leaves about 0.37 after `decay` seconds. A release of 0.2 in a
    // length of 1 gives 0.5 at t = 0.9. A part set to 0 is skipped, which also avoids dividing by
    // it.
    double gain = 1.0;
    if (layer.attack > 0.0 && t < layer.attack)
        gain *= t / layer.attack;
    if (layer.decay > 0.0)
        gain *= std::exp(-t / layer.decay);
    if (layer.release > 0.0 && length - t < layer.release)
        gain *= std::max(0.0, (length - t) / layer.release);
    return gain;
}

// Adds to what earlier layers left in `mix` and never overwrites it. The buffer's size sets the
// end of the sound, and whatever a layer has beyond it is dropped.
void AddLayer(const Sound& sound, std::size_t index, std::vector<double>& mix)
{
    const Layer& layer = sound.layers[index];
    const auto total = static_cast<std::int64_t>(mix.size());
    const auto first = static_cast<std::int64_t>(std::llround(layer.start * kSampleRate));
    // A start just short of the sound's end can still round up to the last frame count, which
    // would leave no sample to write.
    if (first >= total)
        return;
    // A negative length stands for none given, and the layer then lasts to the end of the sound.
    const double seconds = layer.length >= 0.0 ? layer.length : sound.seconds - layer.start;
    // Only the count is cut to the buffer, not `seconds`. Sweeps and envelopes keep the full
    // length: a layer of 2 seconds in a sound of 1 second gets halfway through its sweep.
    const std::int64_t count =
        std::min<std::int64_t>(total - first, static_cast<std::int64_t>(std::llround(seconds * kSampleRate)));
    const double rate = kSampleRate;
    // The index sets the layers of a sound apart, so two noise layers do not repeat each other.
    // The factor is far above the number of layers allowed, so a neighbouring seed does not start
    // from the same state either.
    Noise noise{static_cast<std::uint64_t>(sound.seed) * 1000003ull + index};
    double phase = 0.0;
    double low = 0.0;
    for (std::int64_t i = 0; i < count; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double along = seconds > 0.0 ? t / seconds : 0.0;
        double value = 0.0;
        switch (layer.kind)
        {
        case LayerKind::Tone:
        {
            const double to = layer.to >= 0.0 ? layer.to : layer.from;
            double hertz = layer.from + (to - layer.from) * along;
            // Depth is in semitones, 12 to the octave: a depth of 12 swings the pitch between half
            // and double, `vibrato` times a second.
            if (layer.vibrato > 0.0 && layer.depth > 0.0)
                hertz *= std::pow(2.0, layer.depth / 12.0 * std::sin(2.0 * std::numbers::pi * layer.vibrato * t));
            value = WaveAt(layer.wave, phase) * Envelope(layer, t, seconds);
            // The phase is summed sample by sample, so a changing pitch bends the wave without a
            // jump. A sweep from 200 to 400 Hz over a second makes 300 turns this way; multiplying
            // the current pitch by the time would make 400.
            phase += hertz / rate;
            break;
        }
        case LayerKind::Noise:
        {
            const double white = noise.Next();
            if (layer.cutoff > 0.0)
            {
                const double to = layer.cutoffTo >= 0.0 ? layer.cutoffTo : layer.cutoff;
                const double corner = layer.cutoff + (to - layer.cutoff) * along;
                // One-pole low-pass filter: each sample moves `low` towards the noise by this
                // share of the gap. A higher corner gives a share nearer 1 and a brighter sound.
                const double step = 1.0 - std::exp(-2.0 * std::numbers::pi * corner / rate);
                low += step * (white - low);
                value = low;
            }
            else
            {
                value = white;
            }
            // Applied after the filter, so that fading does not disturb the value `low` carries to
            // the next sample.
            value *= Envelope(layer, t, seconds);
            break;
        }
        case LayerKind::Notes:
        {
            // ParseDescription refuses a notes layer without notes, but a Sound filled in by other
            // means could have none, and the remainder below would divide by zero.
            if (layer.notes.empty())
                break;
            // Whole samples, so each note starts exactly on one, and at least 1, as it is a
            // divisor below.
            const auto beat = static_cast<std::int64_t>(std::max(1.0, std::round(layer.beat * rate)));
            const std::int64_t number = i / beat;
            // The notes repeat until the layer ends: with three notes, beat number 4 plays the
            // second one.
            const double hertz = layer.notes[static_cast<std::size_t>(number) % layer.notes.size()];
            const double inNote = static_cast<double>(i - number * beat) / rate;
            // Exact, since the difference is 0 on the first sample of a beat. Each note thus
            // starts its wave afresh, wherever the last one stopped.
            if (inNote == 0.0)
                phase = 0.0;
            if (hertz > 0.0)
            {
                // The envelope spans the beat and not the layer, so attack, decay and release
                // shape every note anew. A rest skips this and stays silent for its beat.
                value = WaveAt(layer.wave, phase) * Envelope(layer, inNote, static_cast<double>(beat) / rate);
                phase += hertz / rate;
            }
            break;
        }
        }
        mix[static_cast<std::size_t>(first + i)] += layer.amp * value;
    }
}

// Uses the stream's default form of six significant digits without padding zeros: 80 gives "80"
// and 0.5 gives "0.5".
std::string FormatNumber(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

// A "sound" line opens a sound, and the tone, noise and notes lines after it add layers to it.
// Reading stops at the first fault, and the list is then emptied, so a caller gets all the sounds
// or none.
bool ParseDescription(std::string_view text, std::vector<Sound>& sounds, std::string& error)
{
    sounds.clear();
    int lineNumber = 0;
    std::size_t at = 0;
    auto fail = [&](const std::string& reason)
    {
        error = "line " + std::to_string(lineNumber) + ": " + reason;
        sounds.clear();
        return false;
    };
    while (at < text.size())
    {
        // A last line without a newline ends at the end of the text. `at` then moves one past it,
        // which ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        // A comment starts at a '#' that starts a word, so a sharp note ("F#3") is no comment.
        for (std::size_t i = 0; i < line.size(); ++i)
        {
            if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            {
                line = line.substr(0, i);
                break;
            }
        }
        const std::vector<std::string_view> words = SplitWords(line);
        if (words.empty())
            continue;
        if (words[0] == "sound")
        {
            if (words.size() < 3)
                return fail("a sound needs a name and its seconds");
            if (!IsSoundName(words[1]))
                return fail("\"" + std::string(words[1]) + "\" is not a relative path of plain characters ending .ogg");
            if (sounds.size() == kMaxSounds)
                return fail("more than 256 sounds");
            for (const Sound& other : sounds)
                if (other.name == words[1])
                    return fail("\"" + std::string(words[1]) + "\" is described twice");
            // Joins the list only after all its settings have been read.
            Sound sound;
            sound.name = std::string(words[1]);
            if (!ReadNumber(words[2], 0.01, kMaxSeconds, sound.seconds))
                return fail("the seconds are a number from 0.01 to 60");
            for (std::size_t i = 3; i < words.size(); ++i)
            {
                std::string_view key, value;
                std::string reason;
                if (!SplitSetting(words[i], key, value))
                    return fail("\"" + std::string(words[i]) + "\" is not key=value");
                if (!ReadSoundSetting(key, value, sound, reason))
                    return fail(reason);
            }
            sounds.push_back(std::move(sound));
            continue;
        }
        Layer layer;
        if (words[0] == "tone")
            layer.kind = LayerKind::Tone;
        else if (words[0] == "noise")
            layer.kind = LayerKind::Noise;
        else if (words[0] == "notes")
            layer.kind = LayerKind::Notes;
        else
            return fail("unknown instruction \"" + std::string(words[0]) + "\"");
        if (sounds.empty())
            return fail("a layer before any sound");
        Sound& sound = sounds.back();
        if (sound.layers.size() == kMaxLayers)
            return fail("more than 32 layers in a sound");
        for (std::size_t i = 1; i < words.size(); ++i)
        {
            std::string_view key, value;
            std::string reason;
            if (!SplitSetting(words[i], key, value))
                return fail("\"" + std::string(words[i]) + "\" is not key=value");
            if (!ReadLayerSetting(key, value, layer, reason))
                return fail(reason);
        }
        // Checked once the line is read through, because the settings may come in any order.
        if (layer.kind == LayerKind::Notes && layer.notes.empty())
            return fail("a notes layer needs notes=...");
        // A start equal to the sound's end is refused too, so a layer without a length of its own
        // has a span above zero in AddLayer.
        if (layer.start >= sound.seconds)
            return fail("the layer starts after its sound ends");
        sound.layers.push_back(std::move(layer));
    }
    if (sounds.empty())
    {
        error = "no sound described";
        return false;
    }
    error.clear();
    return true;
}

std::vector<std::int16_t> Synthesize(const Sound& sound)
{
    // Clamped here as well, because the Sound may not have come from ParseDescription; the bound
    // keeps the buffer to kMaxSeconds.
    const auto frames = static_cast<std::size_t>(std::llround(std::clamp(sound.seconds, 0.0, kMaxSeconds) * kSampleRate));
    std::vector<double> mix(frames, 0.0);
    for (std::size_t i = 0; i < sound.layers.size(); ++i)
        AddLayer(sound, i, mix);
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        // Layers may add up to more than 1 in the mix. Clipping after the gain keeps the
        // conversion below within 16 bits.
        const double value = std::clamp(mix[i] * sound.gain, -1.0, 1.0);
        // The same factor on both sides keeps the wave symmetric: -1 becomes -32767, and 0.5
        // rounds to 16384.
        samples[i] = static_cast<std::int16_t>(std::lround(value * 32767.0));
    }
    return samples;
}

std::vector<std::uint8_t> EncodeSound(const Sound& sound)
{
    // One channel, at the encoder's default quality. The result is empty when the encoder refuses
    // the format.
    return Sounds::EncodeOggVorbis(Synthesize(sound), 1, kSampleRate, kStreamSerial);
}

// One Sound element a line, with no root element around them. The file name serves as the sound's
// name too, and a category other than Music or Voice becomes 0.
std::string MakeDefinitions(const std::vector<Sound>& sounds)
{
    std::string text;
    for (const Sound& sound : sounds)
    {
        text += "<Sound><Att Name=\"Name\" Val=\"" + sound.name + "\"/><Att Name=\"TypeName\" Val=\"Sound\"/>";
        text += "<Att Name=\"FileName\" Val=\"" + sound.name + "\"/>";
        // By number: the manager reads its definitions before it registers the category names,
        // so a name would read as category 0.
        const char* category = sound.category == "Music" ? "1" : sound.category == "Voice" ? "2" : "0";
        text += "<Att Name=\"Category\" Val=\"" + std::string(category) + "\"/>";
        text += "<Att Name=\"Volume\" Val=\"" + FormatNumber(sound.volume) + "\"/></Sound>\n";
    }
    return text;
}

} // namespace Keystone::SoundTool
