/*
 * Plays real Ogg files, encoded into a temporary folder, through a KAudio device whose output is
 * mixed on demand, and checks loudness, voice handles, memory accounting and damaged input. A test
 * calls Start, writes its files, plays them on the device and mixes with Render, which also runs
 * the update passes that refill streams. The device is created here, handed to the Audio object
 * and used through a raw pointer until that object is reset. The two thread tests build Audio
 * themselves with its thread on and mix by hand, since the thread then does the refilling.
 */
#include <thread>

#include "engine/audio/kaudio/KAudio.h"
#include "tests/engine/audio/AudioTestSupport.h"

namespace Keystone::Test
{
namespace
{

// KAudio over a mono loopback device, its thread off: the tests run the update passes.
class KAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name together keep folders apart when several test processes
        // run at once.
        m_Folder = std::filesystem::temp_directory_path() /
                   ("ks-kaudio-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_Folder);
        KAudio::SetFileCallbacks(KAudio::DefaultFileCallbacks());
    }
    void TearDown() override
    {
        // Audio goes first, so no stream is still reading from the folder when it is deleted.
        audio.reset();
        std::filesystem::remove_all(m_Folder);
    }

    // The defaults are a budget of 0x8000000 bytes (128 MiB) and 63 sources; tests shrink one or
    // the other to reach a limit with few sounds.
    void Start(uint64_t budget = 0x8000000, int32_t maxSources = 63)
    {
        device = new KAudio::DeviceAL();
        audio = std::make_unique<KAudio::Audio>(device, budget, maxSources, false);
        ASSERT_TRUE(device->HasDevice());
    }

    std::string WriteOgg(const char* name, int frames, int channels, double amplitude = 10000.0)
    {
        // 441 Hz at 44100 Hz gives 100 frames per period. Amplitude 10000 means an RMS of about
        // 7071, so the limit of 3000 used below leaves room for encoding and mixing losses.
        const Bytes file = EncodeOgg(Sine(frames, channels, 44100, 441.0, amplitude), channels, 44100);
        const std::string path = (m_Folder / name).string();
        // The stream closes when the function returns, so the file is complete before the caller
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return path;
    }

    // Renders frames in blocks, running an update pass after each block.
    std::vector<int16_t> Render(int frames, int block = 2048)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames));
        for (int done = 0; done < frames; done += block)
        {
            // The last block is cut to what is left: 344100 frames make 168 blocks of 2048 and one
            // of 36, so the mix stays inside out, which holds one sample per frame.
            const int count = std::min(block, frames - done);
            device->GetOutput()->RenderSamples(out.data() + done, count);
            device->Update();
        }
        return out;
    }

    // Built with the fixture, before a test creates its device, and destroyed after audio because
    // members go in reverse order; the override thus outlasts the device.
    LoopbackOverride loopback;
    // Handed over to audio, so the tests do not delete it and must not use it after audio.reset().
    KAudio::DeviceAL* device = nullptr;
    std::unique_ptr<KAudio::Audio> audio;
    std::filesystem::path m_Folder;
};

// Start is not called: opening a sound and reading its format need no device.
TEST_F(KAudioTest, OpenRefusesOtherNamesAndReadsTheFormat)
{
    KAudio::Sound upper((m_Folder / "x.OGG").string().c_str());
    EXPECT_FALSE(upper.Open());
    KAudio::Sound missing((m_Folder / "none.ogg").string().c_str());
    EXPECT_FALSE(missing.Open());
    KAudio::Sound stereo(WriteOgg("s.ogg", 44100, 2).c_str());
    ASSERT_TRUE(stereo.Open());
    EXPECT_TRUE(stereo.IsStereo());
    // The size is that of the decoded 16-bit PCM, not of the file: 44100 frames * 2 channels * 2
    // bytes = 176400.
    EXPECT_EQ(stereo.GetSize(), 44100u * 4u);
    EXPECT_NEAR(stereo.GetDuration(), 1.0f, 1e-4f);
    KAudio::Sound three(WriteOgg("t.ogg", 4000, 3).c_str());
    EXPECT_FALSE(three.Open());
}

TEST_F(KAudioTest, StreamingThresholdAndCache)
{
    Start();
    // 262143 mono samples: 0x7FFFE bytes, cached; 262144: 0x80000 bytes, streamed.
    KAudio::Sound small(WriteOgg("small.ogg", 262143, 1).c_str());
    KAudio::Sound large(WriteOgg("large.ogg", 262144, 1).c_str());
    ASSERT_NE(device->Play(&small), KAudio::kNoVoice);
    EXPECT_EQ(small.GetFlags() & KAudio::Sound::FlagStreamed, 0);
    EXPECT_EQ(small.GetCacheIndex(), 0);
    ASSERT_NE(device->Play(&large), KAudio::kNoVoice);
    EXPECT_NE(large.GetFlags() & KAudio::Sound::FlagStreamed, 0);
    EXPECT_NE(large.GetStreamVoice(), KAudio::kNoVoice);
    // A sound already streaming starts no second stream.
    EXPECT_EQ(device->Play(&large), KAudio::kNoVoice);
    int32_t sources = 0, streams = 0, cached = 0;
    uint64_t bytes = 0;
    device->GetStats(&sources, &streams, &cached, &bytes);
    EXPECT_EQ(streams, 1);
    EXPECT_EQ(cached, 1);
    // The cached sound counts with its 524286 PCM bytes, the streamed one with the fixed size of a
    // slot, whatever its length.
    EXPECT_EQ(bytes, 262143u * 2u + KAudio::kStreamSlotBytes);
    device->ReleaseSound(&small);
    device->ReleaseSound(&large);
    device->GetStats(nullptr, nullptr, &cached, &bytes);
    EXPECT_EQ(cached, 0);
    // Releasing the streamed sound keeps its slot's buffers, and so their bytes, for the next
    // stream.
    EXPECT_EQ(bytes, KAudio::kStreamSlotBytes);
}

TEST_F(KAudioTest, FullBudgetStreamsAShortSound)
{
    // 0x30000 is 196608 bytes. With 80000 cached, a slot of 131072 would bring the total to
    // 211072, and the third sound's 200000 bytes of PCM would bring it to 280000.
    Start(0x30000);
    KAudio::Sound first(WriteOgg("a.ogg", 20000, 1).c_str());
    KAudio::Sound second(WriteOgg("b.ogg", 20000, 1).c_str());
    ASSERT_NE(device->Play(&first), KAudio::kNoVoice);
    EXPECT_EQ(first.GetCacheIndex(), 0);
    // 40000 + 40000 bytes fit, a stream slot of 0x20000 more would not: the second is cached
    // too; a third sound finds no room for either.
    ASSERT_NE(device->Play(&second), KAudio::kNoVoice);
    KAudio::Sound third(WriteOgg("c.ogg", 100000, 1).c_str());
    EXPECT_EQ(device->Play(&third), KAudio::kNoVoice);
    // 200000 bytes is below the streaming threshold, so the flag shows that the full cache turned
    // the sound into a stream before the play was refused.
    EXPECT_NE(third.GetFlags() & KAudio::Sound::FlagStreamed, 0);
    device->ReleaseAll();
}

TEST_F(KAudioTest, SixtyFourthPlayIsRefused)
{
    Start();
    KAudio::Sound sound(WriteOgg("a.ogg", 4410, 1).c_str());
    std::vector<int32_t> voices;
    for (int i = 0; i < 63; ++i)
    {
        // A cached sound may play on many voices at once, unlike a streamed one, so a single sound
        // can use up the sources.
        voices.push_back(device->Play(&sound));
        ASSERT_NE(voices.back(), KAudio::kNoVoice) << i;
    }
    // A paused voice keeps its source; the refusal below shows that it is not handed to the next
    // play.
    device->SetPaused(voices[0], true);
    EXPECT_TRUE(device->IsPaused(voices[0]));
    // Nothing has been mixed yet, so all 63 still play (or are paused).
    EXPECT_EQ(device->Play(&sound), KAudio::kNoVoice);
    // The sound is a local and dies before TearDown resets audio, so the device lets go of it
    // here.
    device->ReleaseAll();
}

TEST_F(KAudioTest, StaleVoiceCannotTouchTheNextPlayOfItsSource)
{
    // With a single source, the second play has to reuse the source of the first.
    Start(0x8000000, 1);
    KAudio::Sound shortSound(WriteOgg("a.ogg", 2205, 1).c_str());
    const int32_t old = device->Play(&shortSound);
    ASSERT_NE(old, KAudio::kNoVoice);
    Render(8192); // plays to its end
    EXPECT_FALSE(device->IsPlaying(old));
    const int32_t next = device->Play(&shortSound);
    ASSERT_NE(next, KAudio::kNoVoice);
    EXPECT_NE(next, old);
    // The old handle differs from the new one although both stand for the same source; it resolves
    // to source 0, meaning none, so Stop and SetPaused with it change nothing.
    EXPECT_EQ(device->SourceOfVoice(old), 0u);
    device->Stop(old);
    device->SetPaused(old, true);
    EXPECT_TRUE(device->IsPlaying(next));
    EXPECT_FALSE(device->IsPaused(next));
    EXPECT_FALSE(device->IsPlaying(old));
    device->ReleaseAll();
}

TEST_F(KAudioTest, StreamPlaysToItsEndAndStops)
{
    Start();
    const int frames = 300000;
    // 300000 stereo frames are 1200000 bytes of PCM, above the 0x80000 threshold, so the sound
    // streams.
    KAudio::Sound sound(WriteOgg("long.ogg", frames, 2).c_str());
    const int32_t voice = device->Play(&sound);
    ASSERT_NE(voice, KAudio::kNoVoice);
    const std::vector<int16_t> out = Render(frames + 44100);
    EXPECT_GT(Rms(out, 1000, 40000), 3000.0);
    // Indexes into out are frame positions. This window, 280000 to 290000, shows that the refills
    // lasted to the end; the next one starts 4000 frames after it.
    EXPECT_GT(Rms(out, frames - 20000, 10000), 3000.0);
    EXPECT_LT(Rms(out, frames + 4000, 30000), 50.0);
    EXPECT_FALSE(device->IsPlaying(voice));
    EXPECT_EQ(sound.GetStreamVoice(), KAudio::kNoVoice);
}

TEST_F(KAudioTest, LoopingStreamStartsAgain)
{
    Start();
    const int frames = 140000;
    KAudio::Sound sound(WriteOgg("loop.ogg", frames, 2).c_str());
    const int32_t voice = device->Play(&sound);
    ASSERT_NE(voice, KAudio::kNoVoice);
    device->SetLooping(voice, true);
    const std::vector<int16_t> out = Render(frames * 3);
    // The window from 290000 to 330000 lies in the third pass, which begins at frame 280000, so
    // the stream has started over twice by then.
    EXPECT_GT(Rms(out, frames * 2 + 10000, 40000), 3000.0);
    EXPECT_TRUE(device->IsPlaying(voice));
    // Stopping frees the slot; the next stream reuses its buffers without new budget.
    uint64_t before = 0;
    device->GetStats(nullptr, nullptr, nullptr, &before);
    device->Stop(voice);
    EXPECT_EQ(sound.GetStreamVoice(), KAudio::kNoVoice);
    ASSERT_NE(device->Play(&sound), KAudio::kNoVoice);
    uint64_t after = 0;
    int32_t streams = 0;
    device->GetStats(nullptr, &streams, nullptr, &after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(streams, 1);
    device->ReleaseAll();
}

TEST_F(KAudioTest, DamagedFilesNeitherCrashNorHangTheUpdates)
{
    Start();
    const Bytes good = EncodeOgg(Sine(150000, 2, 44100, 441.0, 8000.0), 2, 44100);
    std::vector<Bytes> files;
    // Six files are cut short, from empty to missing the last 3 bytes; the five after them keep
    // their length but have up to 32 bytes changed from a given offset.
    for (size_t size : {size_t{0}, size_t{20}, size_t{60}, good.size() / 5, good.size() / 2, good.size() - 3})
        files.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    for (size_t offset : {size_t{0}, size_t{40}, size_t{120}, good.size() / 4, good.size() / 2})
    {
        Bytes bad = good;
        for (size_t i = offset; i < offset + 32 && i < bad.size(); ++i)
            bad[i] ^= 0xA5;
        files.push_back(bad);
    }
    int index = 0;
    for (const Bytes& file : files)
    {
        SCOPED_TRACE(index);
        // The index grows after SCOPED_TRACE has taken it, so a failure names the number of the
        // file it concerns.
        const std::string path = (m_Folder / ("bad" + std::to_string(index++) + ".ogg")).string();
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        }
        KAudio::Sound sound(path.c_str());
        // Both outcomes are accepted, a refused play and a started one; what counts is that the
        // calls return. Looping also sends a damaged stream back to its start.
        const int32_t voice = device->Play(&sound);
        if (voice != KAudio::kNoVoice)
            device->SetLooping(voice, true);
        // Every pass ends; a stream whose decoder failed runs dry and stops.
        Render(44100);
        device->ReleaseSound(&sound);
    }
}

// The update thread only refills streams: with none playing it sleeps without a time limit,
// a stream that starts wakes it, and it sleeps again once the stream is gone.
TEST_F(KAudioTest, UpdateThreadSleepsWhileNoStreamPlays)
{
    device = new KAudio::DeviceAL();
    audio = std::make_unique<KAudio::Audio>(device, 0x8000000, 63, true);
    ASSERT_TRUE(audio->IsThreadRunning());
    EXPECT_FALSE(device->NeedsUpdate());
    // The thread goes idle at its own time, so the test waits for it; the later wake-up is then a
    // wake-up from real sleep.
    while (!audio->IsThreadIdle())
        std::this_thread::yield();

    KAudio::Sound sound(WriteOgg("long.ogg", 200000, 2).c_str());
    ASSERT_NE(device->Play(&sound), KAudio::kNoVoice);
    EXPECT_TRUE(device->NeedsUpdate());
    const uint64_t start = audio->GetPassCount();
    std::vector<int16_t> block(1024);
    // Mixing uses up queued data and gives the thread something to refill. Three passes beyond the
    // count taken after Play show that it woke and keeps running.
    while (audio->GetPassCount() < start + 3)
    {
        device->GetOutput()->RenderSamples(block.data(), 1024);
        std::this_thread::yield();
    }

    device->ReleaseSound(&sound);
    EXPECT_FALSE(device->NeedsUpdate());
    while (!audio->IsThreadIdle())
        std::this_thread::yield();
    audio.reset();
}

TEST_F(KAudioTest, DestructionJoinsTheUpdateThread)
{
    device = new KAudio::DeviceAL();
    audio = std::make_unique<KAudio::Audio>(device, 0x8000000, 63, true);
    ASSERT_TRUE(audio->IsThreadRunning());
    KAudio::Sound sound(WriteOgg("long.ogg", 200000, 2).c_str());
    ASSERT_NE(device->Play(&sound), KAudio::kNoVoice);
    // The thread refills while this thread mixes; wait until it has run a few passes.
    while (audio->GetPassCount() < 3)
    {
        std::vector<int16_t> block(1024);
        device->GetOutput()->RenderSamples(block.data(), 1024);
        std::this_thread::yield();
    }
    // Released while the device still exists, because the sound outlives audio in this scope.
    device->ReleaseSound(&sound);
    audio.reset(); // joins the thread, then shuts the device down
}

} // namespace
} // namespace Keystone::Test
