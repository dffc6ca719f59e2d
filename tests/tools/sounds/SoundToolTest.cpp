// The sound tool: descriptions it refuses name their line, the files it writes decode as mono
// 22050 Hz of the described length, the same description gives the same bytes, and the committed
// sounds and their definitions are its output of the committed description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <vorbis/vorbisfile.h>

#include "tools/sounds/SoundTool.h"

namespace Keystone::Test
{
namespace
{

namespace fs = std::filesystem;
using SoundTool::ParseDescription;
using SoundTool::Sound;

const fs::path kSource = fs::path(KS_TEST_DATA_DIR) / ".." / "..";

// An unreadable file comes back as an empty string. For the committed description this ends in the
// parser's "no sound described", and for a sound in a difference from the encoded bytes.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An in-memory Ogg file for libvorbisfile's callbacks.
struct MemoryFile
{
    // Borrowed, not owned: the vector must stay alive and unchanged for as long as the decoder
    // reads from it.
    const std::vector<std::uint8_t>* bytes;
    // Offset of the next unread byte. ReadMemory never moves it past the end, so the subtraction
    // there cannot wrap around.
    std::size_t at = 0;
};

// Follows fread's contract, as libvorbisfile expects: it copies what is left up to the wanted
// amount and returns the number of whole items. With size 1, count 4096 and 100 bytes left it
// returns 100, and the next call returns 0, which means the end of the data. A size of zero is
// answered first to avoid dividing by it.
std::size_t ReadMemory(void* out, std::size_t size, std::size_t count, void* source)
{
    auto* file = static_cast<MemoryFile*>(source);
    const std::size_t wanted = size * count;
    const std::size_t left = file->bytes->size() - file->at;
    const std::size_t taken = std::min(wanted, left);
    std::memcpy(out, file->bytes->data() + file->at, taken);
    file->at += taken;
    return size == 0 ? 0 : taken / size;
}

struct Decoded
{
    int channels = 0;
    long rate = 0;
    // Signed 16-bit samples, interleaved if there is more than one channel; for mono their number
    // is the sound's length.
    std::vector<std::int16_t> samples;
    int serial = 0;
};

// Opens the bytes as an Ogg Vorbis stream, notes its format and serial, then collects samples
// until the decoder stops. Returns false if the stream does not open or if decoding breaks off
// with an error; in the second case decoded already holds the samples read so far.
bool Decode(const std::vector<std::uint8_t>& bytes, Decoded& decoded)
{
    MemoryFile file{&bytes};
    OggVorbis_File vorbis;
    // Without a seek callback the stream is read strictly from front to back, which is all this
    // needs. There is no close callback because the bytes belong to the caller.
    const ov_callbacks callbacks{ReadMemory, nullptr, nullptr, nullptr};
    if (ov_open_callbacks(&file, &vorbis, nullptr, 0, callbacks) != 0)
        return false;
    const vorbis_info* info = ov_info(&vorbis, -1);
    decoded.channels = info->channels;
    decoded.rate = info->rate;
    decoded.serial = ov_serialnumber(&vorbis, -1);
    char buffer[4096];
    int section = 0;
    long got = 0;
    // The arguments ask for little-endian, two-byte, signed samples. ov_read returns a number of
    // bytes, often less than the buffer holds, so got / 2 is the number of samples: 4096 bytes
    // would be 2048.
    while ((got = ov_read(&vorbis, buffer, sizeof(buffer), 0, 2, 1, &section)) > 0)
    {
        const auto* samples = reinterpret_cast<const std::int16_t*>(buffer);
        decoded.samples.insert(decoded.samples.end(), samples, samples + got / 2);
    }
    ov_clear(&vorbis);
    // Zero is the regular end of the stream; a negative value is a decoding error.
    return got == 0;
}

TEST(SoundTool, DescriptionMistakesNameTheirLine)
{
    struct Case
    {
        const char* text;
        const char* error;
    };
    // A name ends at the first blank, so "sound a b.ogg 1" complains about "a". An empty entry
    // between two commas is an unknown note and not a rest, which is written as "-".
    const Case cases[] = {
        {"", "no sound described"},
        {"# only a comment\n", "no sound described"},
        {"tone from=440\n", "line 1: a layer before any sound"},
        {"sound a.ogg\n", "line 1: a sound needs a name and its seconds"},
        {"sound a.wav 1\n", "line 1: \"a.wav\" is not a relative path of plain characters ending .ogg"},
        {"sound ../up.ogg 1\n", "line 1: \"../up.ogg\" is not a relative path of plain characters ending .ogg"},
        {"sound /root.ogg 1\n", "line 1: \"/root.ogg\" is not a relative path of plain characters ending .ogg"},
        {"sound a/.b.ogg 1\n", "line 1: \"a/.b.ogg\" is not a relative path of plain characters ending .ogg"},
        {"sound a b.ogg 1\n", "line 1: \"a\" is not a relative path of plain characters ending .ogg"},
        {"sound a.ogg 61\n", "line 1: the seconds are a number from 0.01 to 60"},
        {"sound a.ogg nan\n", "line 1: the seconds are a number from 0.01 to 60"},
        {"sound a.ogg 1\nsound a.ogg 2\n", "line 2: \"a.ogg\" is described twice"},
        {"sound a.ogg 1 category=Noise\n", "line 1: the category is Sound, Music or Voice"},
        {"sound a.ogg 1 seed=-1\n", "line 1: the seed is a whole number below 2^32"},
        {"sound a.ogg 1 volume\n", "line 1: \"volume\" is not key=value"},
        {"sound a.ogg 1 loud=1\n", "line 1: unknown setting \"loud\""},
        {"sound a.ogg 1\nbell\n", "line 2: unknown instruction \"bell\""},
        {"sound a.ogg 1\ntone from=0\n", "line 2: \"from\" needs a number from 1 to 20000"},
        {"sound a.ogg 1\ntone amp=inf\n", "line 2: \"amp\" needs a number from 0 to 4"},
        {"sound a.ogg 1\ntone wave=pulse\n", "line 2: unknown wave \"pulse\""},
        {"sound a.ogg 1\nnotes beat=0.1\n", "line 2: a notes layer needs notes=..."},
        {"sound a.ogg 1\nnotes notes=C3,H2\n", "line 2: unknown note \"H2\""},
        {"sound a.ogg 1\nnotes notes=C3,,E3\n", "line 2: unknown note \"\""},
        {"sound a.ogg 1\nnoise start=1\n", "line 2: the layer starts after its sound ends"},
    };
    for (const Case& c : cases)
    {
        std::vector<Sound> sounds;
        std::string error;
        EXPECT_FALSE(ParseDescription(c.text, sounds, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // The caller must get no partial result. In the "bell" row the first line is a good sound,
        // and still nothing may be handed back.
        EXPECT_TRUE(sounds.empty()) << c.text;
    }
}

TEST(SoundTool, TooManyThingsAreRefusedAtTheirLimit)
{
    std::string layers = "sound a.ogg 1\n";
    // The <= makes one layer more than the limit allows.
    for (std::size_t i = 0; i <= SoundTool::kMaxLayers; ++i)
        layers += "noise\n";
    std::string notes = "sound a.ogg 1\nnotes notes=C3";
    // The list already starts with C3, so kMaxNotes rests after it give kMaxNotes + 1 entries.
    // Rests therefore count towards the limit as notes do.
    for (std::size_t i = 0; i < SoundTool::kMaxNotes; ++i)
        notes += ",-";
    std::string sounds;
    // Each sound gets a number in its name, as a repeated name would be refused as described twice
    // before the limit is reached.
    for (std::size_t i = 0; i <= SoundTool::kMaxSounds; ++i)
        sounds += "sound s" + std::to_string(i) + ".ogg 1\n";
    for (const std::string& text : {layers, notes, sounds})
    {
        std::vector<Sound> parsed;
        std::string error;
        EXPECT_FALSE(ParseDescription(text, parsed, error));
        EXPECT_NE(error.find("more than"), std::string::npos) << error;
    }
}

TEST(SoundTool, AWrittenSoundDecodesAsMonoOfItsLengthWithTheFixedSerial)
{
    std::vector<Sound> sounds;
    std::string error;
    ASSERT_TRUE(ParseDescription("sound audio/x/beep.ogg 0.5 category=Voice volume=0.25 seed=9  # a beep\n"
                                 "  tone wave=square from=440 to=880 amp=0.3 attack=0.01 release=0.1\n"
                                 "  noise amp=0.1 cutoff=800 cutoffto=200 start=0.25 decay=0.05\n"
                                 "  notes wave=triangle amp=0.2 beat=0.125 notes=A4,-,C#5,Bb3\n",
                                 sounds, error))
        << error;
    ASSERT_EQ(sounds.size(), 1u);
    ASSERT_EQ(sounds[0].layers.size(), 3u);
    // A4 is the tuning note of 440 Hz. The rest after it is stored as a frequency of 0, so it
    // keeps its place in the beat.
    EXPECT_DOUBLE_EQ(sounds[0].layers[2].notes[0], 440.0);
    EXPECT_DOUBLE_EQ(sounds[0].layers[2].notes[1], 0.0);

    const std::vector<std::int16_t> samples = SoundTool::Synthesize(sounds[0]);
    // Half a second is half the sample rate, 22050 / 2 = 11025 samples.
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(SoundTool::kSampleRate / 2));
    EXPECT_EQ(samples.front(), 0); // every layer starts from silence
    // Compares by size without sign, so a deep trough counts as much as a high peak. std::abs
    // works on int here, so even -32768 has a valid result.
    const auto loudest = std::max_element(samples.begin(), samples.end(),
                                          [](std::int16_t a, std::int16_t b) { return std::abs(a) < std::abs(b); });
    // 5000 of 32767 is about 15 percent of full scale, enough to show that the layers were really
    // mixed in.
    EXPECT_GT(std::abs(*loudest), 5000);

    const std::vector<std::uint8_t> bytes = SoundTool::EncodeSound(sounds[0]);
    EXPECT_EQ(bytes, SoundTool::EncodeSound(sounds[0])) << "the same description gives the same bytes";
    Decoded decoded;
    ASSERT_TRUE(Decode(bytes, decoded));
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_EQ(decoded.rate, SoundTool::kSampleRate);
    EXPECT_EQ(decoded.serial, SoundTool::kStreamSerial);
    // Vorbis codes sound in blocks, so the end of the stream has to state the exact length for the
    // decoder to drop the padding of the last block. A wrong end position would show here as extra
    // or missing samples.
    EXPECT_EQ(decoded.samples.size(), samples.size());

    // The category is written as a number, Voice becoming 2, while the sound's name serves both as
    // Name and as FileName.
    EXPECT_EQ(SoundTool::MakeDefinitions(sounds),
              "<Sound><Att Name=\"Name\" Val=\"audio/x/beep.ogg\"/><Att Name=\"TypeName\" Val=\"Sound\"/>"
              "<Att Name=\"FileName\" Val=\"audio/x/beep.ogg\"/><Att Name=\"Category\" Val=\"2\"/>"
              "<Att Name=\"Volume\" Val=\"0.25\"/></Sound>\n");
}

TEST(SoundTool, TheSeedChoosesTheNoise)
{
    // The two descriptions differ in nothing but the seed, so a difference in the samples can only
    // come from it. Synthesizing the first one twice shows that no random state is carried from
    // call to call.
    std::vector<Sound> one, two;
    std::string error;
    ASSERT_TRUE(ParseDescription("sound a.ogg 0.1 seed=1\nnoise amp=0.5\n", one, error));
    ASSERT_TRUE(ParseDescription("sound a.ogg 0.1 seed=2\nnoise amp=0.5\n", two, error));
    EXPECT_EQ(SoundTool::Synthesize(one[0]), SoundTool::Synthesize(one[0]));
    EXPECT_NE(SoundTool::Synthesize(one[0]), SoundTool::Synthesize(two[0]));
}

TEST(SoundTool, TheCommittedSoundsAreTheToolsOutput)
{
    std::vector<Sound> sounds;
    std::string error;
    ASSERT_TRUE(ParseDescription(ReadAll(kSource / "tools" / "sounds" / "demo" / "sounds.txt"), sounds, error))
        << error;
    const fs::path base = kSource / "data" / "base";
    EXPECT_EQ(ReadAll(base / "resources" / "Sound.xml"), SoundTool::MakeDefinitions(sounds))
        << "the sound definitions differ; run tools/make-demo-sounds.sh";
    std::size_t total = 0;
    for (const Sound& sound : sounds)
    {
        const std::string committed = ReadAll(base / sound.name);
        const std::vector<std::uint8_t> made = SoundTool::EncodeSound(sound);
        // Compared inside EXPECT_TRUE so that a failure prints the sound's name and not two long
        // dumps of binary data.
        EXPECT_TRUE(committed == std::string(made.begin(), made.end()))
            << sound.name << " differs; run tools/make-demo-sounds.sh";
        total += committed.size();
    }
    // Every file under audio/ is a described sound: none left behind by a renamed one.
    for (const auto& entry : fs::recursive_directory_iterator(base / "audio"))
    {
        // The recursive walk also yields the folders themselves, which are not sounds.
        if (!entry.is_regular_file())
            continue;
        // Made relative to the base folder and written with forward slashes, the form sound names
        // have in the description, such as audio/x/beep.ogg.
        const std::string name = fs::relative(entry.path(), base).generic_string();
        EXPECT_TRUE(std::any_of(sounds.begin(), sounds.end(), [&](const Sound& s) { return s.name == name; }))
            << name << " is not in the description";
    }
    // The sum covers the described sounds, and the walk above shows there are no others under
    // audio/, so the limit of 1048576 bytes holds for that whole folder.
    EXPECT_LT(total, 1024u * 1024u) << "the demo's sounds stay small";
}

} // namespace
} // namespace Keystone::Test
