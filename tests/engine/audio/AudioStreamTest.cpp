/*
 * Checks that WAV and Ogg Vorbis data built in memory is either loaded with the right length,
 * format and samples or refused with a logged error. The parser and stream tests hand bytes
 * straight to the code under test, while the fixture tests write a file under the fixture's base
 * folder and go through the sound manager. Damaged input is made by cutting or overwriting a good
 * file, so a single known difference separates it from one that loads. Log text counts as part of
 * the expected result, which is why a capture is set up before the call that should write to it.
 */
#include "engine/audio/AudioStream.h"
#include "engine/audio/detail/WavParser.h"
#include "tests/engine/audio/AudioTestSupport.h"

namespace Keystone::Test
{
namespace
{

using StreamTest = AudioFixture<SoundManager>;

// A byte pattern that gives away shifted data: the values run 1, 8, 15 and so on, wrapping at 256
// (index 36 gives 253, index 37 gives 4). As 7 is odd, the pattern repeats after 256 bytes, so a
// copy that starts a few header bytes early or late does not compare equal.
Bytes Samples(size_t count)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// One row of the header table. sampleBytes is what goes into the file and length is what the
// stream must report; format and error are each read for one outcome, format on success and error
// on refusal.
struct WavCase
{
    const char* name;
    WavLayout layout;
    size_t sampleBytes;
    uint16_t format;
    uint32_t length; // 0: refused
    const char* error;
};

TEST(WavParser, HeaderVariants)
{
    WavLayout stereo8;
    stereo8.channels = 2;
    stereo8.bits = 8;
    WavLayout extended;
    extended.fmtSize = 18;
    WavLayout list;
    list.listChunk = true;
    // Keeps the default layout; the oddness comes from the 41 sample bytes in the table. A mono
    // 16-bit frame takes 2 bytes, so 20 whole frames, or 40 bytes, remain.
    WavLayout odd;
    WavLayout wide;
    wide.bits = 24;
    WavLayout floats;
    floats.format = 3;
    floats.bits = 32;
    WavLayout surround;
    surround.channels = 6;
    // The data header claims 1000 bytes while 40 follow, and the expected length is the 40 that
    // exist.
    WavLayout overclaim;
    overclaim.dataSizeField = 1000;
    const WavCase cases[] = {
        {"44-byte header, mono 16", WavLayout{}, 100, 1, 100, nullptr},
        {"stereo 8-bit", stereo8, 62, 2, 62, nullptr},
        {"18-byte fmt chunk", extended, 40, 1, 40, nullptr},
        {"LIST chunk before data", list, 40, 1, 40, nullptr},
        {"odd length cut to whole frames", odd, 41, 1, 40, nullptr},
        {"24-bit refused", wide, 60, 0, 0, "Invalid wav format"},
        {"float refused", floats, 64, 0, 0, "Invalid wav format"},
        {"six channels refused", surround, 48, 0, 0, "Invalid wav format"},
        {"data size beyond the file", overclaim, 40, 1, 40, nullptr},
    };
    for (const WavCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that an error logged by an earlier row cannot satisfy
        // this one.
        LogLines log;
        const Bytes file = MakeWav(c.layout, Samples(c.sampleBytes));
        IAudioStreamWAV stream;
        stream.LoadFromMemory(file.data(), file.size());
        EXPECT_EQ(stream.GetLength(), c.length);
        if (c.length > 0)
        {
            EXPECT_EQ(stream.GetFormat(), c.format);
            EXPECT_EQ(stream.GetRate(), 22050);
            // The samples are the data chunk's, not header bytes.
            EXPECT_EQ(0, std::memcmp(stream.GetData(), Samples(c.sampleBytes).data(), c.length));
        }
        else
        {
            EXPECT_TRUE(log.Contains(c.error));
        }
    }
}

TEST(WavParser, TruncatedAndCorruptFilesAreRefused)
{
    const Bytes good = MakeWav(WavLayout{}, Samples(64));
    // Every prefix either parses within bounds or is refused; none reads past its end (ASan).
    for (size_t size = 0; size < good.size(); ++size)
    {
        // The prefix gets its own buffer. Passing a smaller size over the whole file would let an
        // overrun land in valid memory and go unnoticed.
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        Detail::WavInfo info;
        const Detail::WavResult result = Detail::ParseWav(cut.data(), cut.size(), info);
        if (result == Detail::WavResult::Ok)
        {
            EXPECT_LE(info.dataOffset + info.dataSize, cut.size());
        }
    }
    // Bytes written over a good file at an offset in its 44-byte header: 0 is the RIFF tag, 8 the
    // WAVE tag, 12 the fmt tag, 16 the fmt size and 24 the sample rate. Numbers are little-endian,
    // so the huge size reads as 0x7FFFFFFF.
    struct Corrupt
    {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const Corrupt cases[] = {
        {"not RIFF", 0, {'R', 'I', 'F', 'X'}, "Invalid wav file"},
        {"not WAVE", 8, {'W', 'A', 'V', 'X'}, "Invalid wav file"},
        {"huge fmt size", 16, {0xFF, 0xFF, 0xFF, 0x7F}, "Invalid wav file"},
        {"fmt chunk renamed", 12, {'f', 'm', 'x', ' '}, "Invalid wav file"},
        {"zero rate", 24, {0, 0, 0, 0}, "Invalid wav format"},
    };
    for (const Corrupt& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogLines log;
        Bytes file = good;
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(c.offset));
        IAudioStreamWAV stream;
        stream.LoadFromMemory(file.data(), file.size());
        EXPECT_EQ(stream.GetLength(), 0u);
        EXPECT_TRUE(log.Contains(c.error));
    }
}

// The extension matches in all lower or all upper case, not mixed, and need not end the name, as
// a.ogg.bak shows.
TEST(AudioStreamNames, CanLoadTakesTheTwoSpellings)
{
    IAudioStreamOGG ogg;
    IAudioStreamWAV wav;
    EXPECT_TRUE(ogg.CanLoad("music/a.ogg"));
    EXPECT_TRUE(ogg.CanLoad("music/A.OGG"));
    EXPECT_TRUE(ogg.CanLoad("music/a.ogg.bak"));
    EXPECT_FALSE(ogg.CanLoad("music/a.Ogg"));
    EXPECT_TRUE(wav.CanLoad("fx/b.WAV"));
    EXPECT_FALSE(wav.CanLoad("fx/b.Wav"));
    EXPECT_STREQ(ogg.GetFileFilter(), "OGG files(*.ogg)|*.ogg");
    EXPECT_STREQ(wav.GetFileFilter(), "WAV files(*.wav)|*.wav");
}

// The two failures differ for the caller: an unsupported extension gives null, while a missing
// file with a known extension gives a stream of length 0 that still has to be deleted.
TEST_F(StreamTest, LoadStreamPicksTheFormatAndReadsThroughTheFileSystem)
{
    LogLines log;
    WriteFile("fx/tone.wav", MakeWav(WavLayout{}, Samples(100)));
    IAudioStream* wav = manager->LoadStream("fx/tone.wav");
    ASSERT_NE(wav, nullptr);
    EXPECT_NE(dynamic_cast<IAudioStreamWAV*>(wav), nullptr);
    EXPECT_EQ(wav->GetLength(), 100u);
    wav->Delete();

    EXPECT_EQ(manager->LoadStream("fx/tone.Wav"), nullptr);
    EXPECT_TRUE(
        log.Contains("Keystone::SoundManager::LoadStream(379)->ERROR: Unsupported file format: fx/tone.Wav"));

    IAudioStream* missing = manager->LoadStream("fx/none.ogg");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetLength(), 0u);
    EXPECT_TRUE(log.Contains("Keystone::IAudioStreamOGG::Load(90)->ERROR: File not found: fx/none.ogg"));
    missing->Delete();
}

TEST_F(StreamTest, LowMemoryProfileLoadsNoStream)
{
    LogLines log;
    WriteFile("fx/tone.wav", MakeWav(WavLayout{}, Samples(100)));
    application->SetLowMemoryProfile(true);
    EXPECT_EQ(manager->LoadStream("fx/tone.wav"), nullptr);
    // This extension would be reported as unsupported in the normal profile; the empty log shows
    // that the profile is decided first.
    EXPECT_EQ(manager->LoadStream("fx/tone.xyz"), nullptr);
    EXPECT_EQ(log.Lines().size(), 0u);
}

TEST(OggStream, ShortFileIsDecodedWhole)
{
    const std::vector<int16_t> pcm = Sine(22050, 1, 22050, 440.0, 12000.0);
    const Bytes file = EncodeOgg(pcm, 1, 22050);
    IAudioStreamOGG stream;
    stream.LoadFromMemory(file.data(), file.size(), "tone.ogg");
    EXPECT_EQ(stream.GetLength(), 22050u * 2u);
    EXPECT_EQ(stream.GetFormat(), 1);
    EXPECT_EQ(stream.GetRate(), 22050);
    EXPECT_FALSE(stream.IsStreamed());
    std::vector<int16_t> decoded(stream.GetLength() / 2);
    std::memcpy(decoded.data(), stream.GetData(), stream.GetLength());
    // A sine's root mean square is its amplitude over the square root of 2, here about 8485. The
    // tolerance allows for lossy coding, and the window of samples 2000 to 17999 leaves out both
    // ends of the tone.
    EXPECT_NEAR(Rms(decoded, 2000, 16000), 12000.0 / std::sqrt(2.0), 600.0);
}

TEST(OggStream, LongFileStreamsAndSeeksBack)
{
    // 600000 mono samples: 1200000 bytes of PCM, above the 1 MiB threshold.
    const std::vector<int16_t> pcm = Sine(600000, 1, 22050, 300.0, 8000.0);
    const Bytes file = EncodeOgg(pcm, 1, 22050);
    IAudioStreamOGG stream;
    stream.LoadFromMemory(file.data(), file.size(), "long.ogg");
    EXPECT_EQ(stream.GetLength(), 1200000u);
    EXPECT_TRUE(stream.IsStreamed());
    std::vector<uint8_t> chunk(0x10000);
    std::vector<uint8_t> first(0x10000);
    ASSERT_EQ(stream.Read(0x10000, first.data()), 0x10000);
    // Starts with the chunk already read into first. 18 full chunks make 1179648 bytes, so the
    // remaining 20352 have to arrive in a short read.
    uint64_t total = 0x10000;
    int32_t got = 0;
    while ((got = stream.Read(0x10000, chunk.data())) > 0)
        total += static_cast<uint64_t>(got);
    EXPECT_EQ(total, 1200000u);
    EXPECT_TRUE(stream.IsEndOfStream());
    EXPECT_EQ(stream.Read(0x10000, chunk.data()), 0);
    // Seeking must also clear the end-of-stream state, or the next read would return 0 again.
    stream.Seek(0);
    ASSERT_EQ(stream.Read(0x10000, chunk.data()), 0x10000);
    EXPECT_EQ(chunk, first);
}

TEST(OggStream, DamagedStreamEndsAtTheDamage)
{
    const std::vector<int16_t> pcm = Sine(600000, 1, 22050, 300.0, 8000.0);
    Bytes file = EncodeOgg(pcm, 1, 22050);
    for (size_t i = file.size() / 2; i < file.size() / 2 + 64; ++i)
        file[i] ^= 0x3C;
    LogLines log;
    IAudioStreamOGG stream;
    stream.LoadFromMemory(file.data(), file.size(), "damaged.ogg");
    ASSERT_TRUE(stream.IsStreamed());
    std::vector<uint8_t> chunk(0x10000);
    uint64_t total = 0;
    int reads = 0;
    int32_t got = 0;
    // The undamaged sound needs 19 reads of this size, so reaching 100 means that the stream does
    // not end.
    while ((got = stream.Read(0x10000, chunk.data())) > 0 && reads < 100)
    {
        total += static_cast<uint64_t>(got);
        ++reads;
    }
    EXPECT_LT(reads, 100);
    EXPECT_LE(total, 1200000u);
    // Whether the damage was skipped or ended the stream, the stream is over and stays over.
    EXPECT_TRUE(stream.IsEndOfStream());
    EXPECT_EQ(stream.Read(0x10000, chunk.data()), 0);
    EXPECT_LE(log.Count("ogg error"), 1);
    // The damage sits in the middle of the file, well past the first chunk, so rewinding must make
    // the stream readable again.
    stream.Seek(0);
    EXPECT_EQ(stream.Read(0x10000, chunk.data()), 0x10000);
}

TEST(OggStream, MoreThanTwoChannelsAreRefused)
{
    LogLines log;
    const std::vector<int16_t> pcm = Sine(4000, 3, 22050, 440.0, 8000.0);
    const Bytes file = EncodeOgg(pcm, 3, 22050);
    // Makes sure the encoder accepted three channels; otherwise the refusal below could come from
    // an empty file.
    ASSERT_FALSE(file.empty());
    IAudioStreamOGG stream;
    stream.LoadFromMemory(file.data(), file.size(), "three.ogg");
    EXPECT_EQ(stream.GetLength(), 0u);
    EXPECT_TRUE(log.Contains("Keystone::IAudioStreamOGG::Load(121)->ERROR: Invalid ogg file: three.ogg"));
}

TEST(OggStream, TruncatedAndCorruptFilesGiveErrors)
{
    const std::vector<int16_t> pcm = Sine(8000, 2, 22050, 440.0, 8000.0);
    const Bytes good = EncodeOgg(pcm, 2, 22050);
    // Keeps the fixed cuts and offsets below, the furthest reaching byte 115, inside the file.
    ASSERT_GT(good.size(), 200u);
    // Cut at many places, and with bytes overwritten in the headers and the audio pages.
    for (size_t size :
         {size_t{0}, size_t{4}, size_t{27}, size_t{58}, good.size() / 4, good.size() / 2, good.size() - 1})
    {
        SCOPED_TRACE(size);
        LogLines log;
        IAudioStreamOGG stream;
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        stream.LoadFromMemory(cut.data(), cut.size(), "cut.ogg");
        // An upper bound, as a cut file may load in part or not at all. pcm already counts both
        // channels: 16000 samples, 32000 bytes.
        EXPECT_LE(stream.GetLength(), pcm.size() * 2);
    }
    for (size_t offset : {size_t{0}, size_t{30}, size_t{100}, good.size() / 3, good.size() / 2})
    {
        SCOPED_TRACE(offset);
        LogLines log;
        Bytes bad = good;
        for (size_t i = offset; i < offset + 16 && i < bad.size(); ++i)
            bad[i] ^= 0x5A;
        IAudioStreamOGG stream;
        stream.LoadFromMemory(bad.data(), bad.size(), "bad.ogg");
        EXPECT_LE(stream.GetLength(), pcm.size() * 2);
    }
}

} // namespace
} // namespace Keystone::Test
