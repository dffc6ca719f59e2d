/*
 * Runs SoundManagerAL and its sounds on a loopback output: WAV and Ogg files are written, loaded
 * and played, and the mixed samples are measured. In the base fixture the streaming thread is off,
 * so Render interleaves mixing with a streaming pass and a frame, in which stopped voices are
 * given back. The derived fixtures change one condition through virtual hooks, such as scripts,
 * two output channels or a running streaming thread. Tests that allocate voices directly hold the
 * sound lock while they do so.
 */
#include <thread>

#include "engine/audio/SoundManagerAL.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "tests/engine/audio/AudioTestSupport.h"

namespace Keystone::Test
{
namespace
{

using Platform::Audio::Error;
using Platform::Audio::SourceFloat;
using Platform::Audio::SourceInt;
using Platform::Audio::SourceState;

class SoundALTest : public AudioFixture<SoundManagerAL>
{
protected:
    // The override has to exist before the manager's init opens its output, hence this hook and
    // not the test body.
    void BeforeInit() override { m_Loopback = std::make_unique<LoopbackOverride>(); }
    void TearDown() override
    {
        // The base shuts the manager down first; the override must still be in place while its
        // device closes.
        AudioFixture<SoundManagerAL>::TearDown();
        m_Loopback.reset();
    }

    // Renders frames in blocks, running a streaming pass and a frame after each block.
    std::vector<int16_t> Render(int frames, int block = 2048)
    {
        // One sample per frame suits the one-channel loopback. The two-channel test does not call
        // Render but mixes into a buffer twice as long.
        std::vector<int16_t> out(static_cast<size_t>(frames));
        for (int done = 0; done < frames; done += block)
        {
            const int count = std::min(block, frames - done);
            manager->GetOutput()->RenderSamples(out.data() + done, count);
            // The pass stands in for the streaming thread: it refills what the block used up
            // before the next one is mixed.
            manager->StreamPass();
            Frame();
        }
        return out;
    }

    SoundAL* LoadedSound(const char* name, const char* file)
    {
        // The load is finished when this returns, so the sound can be played at once; a test of
        // the unfinished state calls MakeSound and RunLoads itself.
        auto* sound = dynamic_cast<SoundAL*>(MakeSound(name, file));
        Load(sound);
        return sound;
    }

    // A pointer, so that a derived fixture can create the override with another channel count and
    // TearDown can choose when it goes.
    std::unique_ptr<LoopbackOverride> m_Loopback;
};

TEST_F(SoundALTest, SineWavComesOutWithItsGain)
{
    ASSERT_NE(manager->GetOutput(), nullptr);
    WriteFile("fx/sine.wav",
              MakeWav(WavLayout{1, 1, 44100, 16}, SampleBytes(Sine(11025, 1, 44100, 441.0, 16000.0))));
    SoundAL* sound = LoadedSound("sine", "fx/sine.wav");
    ASSERT_NE(sound->GetStream(), nullptr);
    EXPECT_NEAR(sound->GetDuration(), 0.25f, 1e-4f);
    manager->Set("Volume", SValue::FromFloat(0.5f), 0);
    sound->Play(false);
    const std::vector<int16_t> out = Render(22050);
    // A sine's RMS is its amplitude over the square root of 2: 0.5 * 16000 / 1.414 is about 5657.
    // The window ends at 9000, inside the 11025 frames; the next starts at 12000, after them.
    EXPECT_NEAR(Rms(out, 1000, 8000), 0.5 * 16000.0 / std::sqrt(2.0), 300.0);
    EXPECT_LT(Rms(out, 12000, 8000), 50.0);
    // The next update finds the voice stopped and gives it back.
    Frame();
    EXPECT_TRUE(sound->GetVoices().empty());
    EXPECT_FALSE(sound->IsActive());
}

TEST_F(SoundALTest, StereoOggStreamsToItsEndAndLoops)
{
    const int frames = 300000; // 1.2 MB of PCM: streamed
    WriteFile("music/song.ogg", EncodeOgg(Sine(frames, 2, 44100, 441.0, 10000.0), 2, 44100));
    SoundAL* sound = LoadedSound("song", "music/song.ogg");
    ASSERT_TRUE(sound->IsStreaming());
    sound->Play(false);
    EXPECT_TRUE(manager->IsOnStreamingList(sound));
    std::vector<int16_t> out = Render(frames + 30000);
    EXPECT_GT(Rms(out, frames - 30000, 20000), 3000.0);
    EXPECT_LT(Rms(out, frames + 8000, 20000), 50.0);
    sound->Stop();
    // A stopped sound counts as active until the next update, so this frame must run before the
    // sound can be played again.
    Frame();
    EXPECT_FALSE(sound->IsActive());
    EXPECT_FALSE(manager->IsOnStreamingList(sound));

    sound->Play(true);
    out = Render(frames * 2);
    // Frames 330000 to 370000 belong to the second pass, which begins at 300000.
    EXPECT_GT(Rms(out, frames + 30000, 40000), 3000.0);
    EXPECT_TRUE(sound->IsActive());
    sound->Stop();
}

TEST_F(SoundALTest, VoicesCompeteForSourcesByPriority)
{
    // The test calls the voice functions directly, so it holds the sound lock itself for its whole
    // length.
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    std::vector<int32_t> voices;
    for (int i = 0; i < 31; ++i)
        voices.push_back(manager->AllocateVoice(5));
    // Sources are numbered from 1 to 31 and given out in order; 0 means that a voice has none.
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(manager->GetVoiceSource(voices[i]), i + 1);
    const int32_t newcomer = manager->AllocateVoice(5);
    // At equal priority the newcomer takes the source. Its former holder keeps its place in the
    // voice table and merely falls silent.
    EXPECT_EQ(manager->GetVoiceSource(newcomer), 1);
    EXPECT_EQ(manager->GetVoiceSource(voices[0]), 0);
    EXPECT_TRUE(manager->IsVoiceInUse(voices[0]));
    const int32_t weaker = manager->AllocateVoice(4);
    EXPECT_EQ(manager->GetVoiceSource(weaker), 0);
    const int32_t stream = manager->AllocateVoice(SoundManagerAL::kStreamPriority);
    EXPECT_EQ(manager->GetVoiceSource(stream), 1);
    const int32_t secondStream = manager->AllocateVoice(SoundManagerAL::kStreamPriority);
    // Sources 2 to 31 are held at priority 5, yet source 1 is taken again: the search settles on
    // the first source whose holder does not outrank the newcomer, not on the weakest holder.
    EXPECT_EQ(manager->GetVoiceSource(secondStream), 1); // ties go to the newcomer

    // A voice without a source reads as stopped; releasing it leaves the winner's source alone.
    EXPECT_EQ(manager->VoiceGetInt(stream, SourceInt::SourceState),
              static_cast<int32_t>(SourceState::Stopped));
    // This voice lost source 1 to secondStream. Had the release freed that source anyway, the
    // priority 0 voice below would have received it.
    manager->ReleaseVoices({stream});
    EXPECT_EQ(manager->GetVoiceSource(secondStream), 1);
    const int32_t another = manager->AllocateVoice(0);
    EXPECT_EQ(manager->GetVoiceSource(another), 0); // source 1 is still held
}

TEST_F(SoundALTest, VoiceTableRunsOut)
{
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    // Counting starts at 1 because voice 0 is the failure value, which leaves kVoiceCount - 1
    // voices to hand out.
    for (int i = 1; i < SoundManagerAL::kVoiceCount; ++i)
        ASSERT_NE(manager->AllocateVoice(0), 0);
    // Priority decides who gets a source, not who gets a place in the table: even 1000 is refused
    // when the table is full.
    EXPECT_EQ(manager->AllocateVoice(1000), 0);
}

TEST_F(SoundALTest, EveryErrorHasItsLine)
{
    LogLines log;
    const std::pair<Error, const char*> cases[] = {
        {Error::InvalidName, "Keystone::alCheckError(22)->ERROR: AL_INVALID_NAME"},
        {Error::InvalidEnum, "Keystone::alCheckError(25)->ERROR: AL_INVALID_ENUM"},
        {Error::InvalidValue, "Keystone::alCheckError(28)->ERROR: AL_INVALID_VALUE"},
        {Error::InvalidOperation, "Keystone::alCheckError(31)->ERROR: AL_INVALID_OPERATION"},
        {Error::OutOfMemory, "Keystone::alCheckError(34)->ERROR: AL_OUT_OF_MEMORY"},
    };
    for (const auto& [error, line] : cases)
    {
        LogAudioError(error);
        // Count matches part of a line, and the number in parentheses belongs to the expected
        // text, so changing it in the logging code breaks this test.
        EXPECT_EQ(log.Count(line), 1) << line;
    }
    LogAudioError(Error::None);
    // Five errors gave five lines, so Error::None logged nothing.
    EXPECT_EQ(log.Lines().size(), 5u);
    // A real one: a buffer name that does not exist.
    manager->GetOutput()->DeleteBuffer(123456);
    alCheckError(manager->GetOutput());
    // One line came from the table above and one from the failed delete, whose error stays pending
    // until alCheckError fetches it.
    EXPECT_EQ(log.Count("AL_INVALID_NAME"), 2);
}

TEST_F(SoundALTest, PitchFollowsTheTimeFactor)
{
    WriteFile("fx/sine.wav",
              MakeWav(WavLayout{1, 1, 44100, 16}, SampleBytes(Sine(44100, 1, 44100, 441.0, 8000.0))));
    SoundAL* sound = LoadedSound("sine", "fx/sine.wav");
    sound->Set("Speed", SValue::FromFloat(0.0f));
    sound->Play(true);
    // A speed of 0 is replaced by 1 when the sound plays.
    EXPECT_FLOAT_EQ(sound->GetSpeed(), 1.0f);
    sound->Set("Speed", SValue::FromFloat(2.0f));
    application->SetTimeFactor(0.5f);
    // The frame carries the new time factor to the playing voice: speed 2.0 * factor 0.5 gives
    // pitch 1.0.
    Frame();
    EXPECT_FLOAT_EQ(manager->GetAppliedTimeFactor(), 0.5f);
    // A 441 Hz tone at pitch 1.0 crosses zero 882 times a second.
    const std::vector<int16_t> out = Render(44100 / 4);
    int crossings = 0;
    for (size_t i = 1000; i < out.size(); ++i)
        crossings += (out[i - 1] < 0) != (out[i] < 0) ? 1 : 0;
    // The 10025 samples counted should hold about 200 crossings. Leaving out the time factor would
    // double the pitch and give about 401, leaving out the speed would halve it to about 100.
    EXPECT_NEAR(crossings, 882 * (out.size() - 1000) / 44100.0, 8.0);
    sound->Stop();
}

TEST_F(SoundALTest, StreamsAndStopsWhileTheStreamingThreadRuns)
{
    // The manager here runs with its thread off; start one of its own kind by hand.
    const int frames = 300000;
    WriteFile("music/song.ogg", EncodeOgg(Sine(frames, 2, 44100, 441.0, 10000.0), 2, 44100));
    SoundAL* sound = LoadedSound("song", "music/song.ogg");
    std::atomic<bool> stop{false};
    std::thread streamer(
        [&]
        {
            // Passes run back to back, without a pause, so that they collide with Play, Stop and
            // Frame as often as possible.
            while (!stop.load())
                manager->StreamPass();
        });
    for (int i = 0; i < 50; ++i)
    {
        // Even rounds loop and odd ones do not, so both kinds are stopped under a running pass.
        sound->Play(i % 2 == 0);
        std::vector<int16_t> block(4096);
        manager->GetOutput()->RenderSamples(block.data(), 4096);
        sound->Stop();
        Frame();
    }
    // The thread ends before the last frame, which then finds no pass competing for the lock.
    stop.store(true);
    streamer.join();
    Frame(); // a removal the busy lock left pending
    EXPECT_FALSE(manager->IsOnStreamingList(sound));
}

TEST_F(SoundALTest, StoppedSoundInstancesReportNotPlaying)
{
    WriteFile("fx/sine.wav",
              MakeWav(WavLayout{1, 1, 44100, 16}, SampleBytes(Sine(44100, 1, 44100, 441.0, 8000.0))));
    SoundAL* sound = LoadedSound("sine", "fx/sine.wav");
    auto* instance = dynamic_cast<SoundInstanceAL*>(sound->GetInstance());
    ASSERT_NE(instance, nullptr);
    instance->Play(false);
    EXPECT_TRUE(instance->IsPlaying());
    instance->Pause();
    instance->Play(false); // resumes the same voice
    // One voice, not two: playing a paused instance continues it and allocates nothing.
    EXPECT_EQ(sound->GetVoices().size(), 1u);
    sound->Stop();
    // Stopping the sound also ends the voices its instances started.
    EXPECT_FALSE(instance->IsPlaying());
    instance->Delete();
}

// The sound manager with the script manager: scripts reach it as gSoundManager.
class SoundScriptTest : public SoundALTest
{
protected:
    void CreateMorePlugins() override
    {
        CreatePlugin<ScriptManager>(root);
        kernel = CreatePlugin<ScriptKernel>(root);
        scripts = CreatePlugin<ScriptManagerLUA>(root);
    }
    ScriptManagerLUA* scripts = nullptr;
    ScriptKernel* kernel = nullptr;
};

TEST_F(SoundScriptTest, ScriptPlaysASoundAtAPosition)
{
    // The script plugins are initialised by hand, both onInit calls before both onAllPluginsInit
    // calls, before a script can run.
    scripts->onInit();
    kernel->onInit();
    kernel->onAllPluginsInit();
    scripts->onAllPluginsInit();
    WriteFile("fx/sine.wav",
              MakeWav(WavLayout{1, 1, 44100, 16}, SampleBytes(Sine(44100, 1, 44100, 441.0, 8000.0))));
    SoundAL* sound = LoadedSound("sine", "fx/sine.wav");
    LogLines log;
    scripts->RunNow("gSoundManager.Find(\"sine\").Play3D(Vector3(0, 0, -2))", nullptr);
    // The cut-off word matches both "Error" and "error" in a log line.
    EXPECT_FALSE(log.Contains("rror")) << ::testing::PrintToString(log.Lines());
    const std::vector<int32_t> voices = sound->GetVoices();
    ASSERT_EQ(voices.size(), 1u);
    // Placed at distance 2 in front of the listener: inverse distance halves the gain.
    const std::vector<int16_t> out = Render(8192);
    // Half of 8000 / 1.414 is about 2828; at full gain it would be 5657, well outside the
    // tolerance of 300.
    EXPECT_NEAR(Rms(out, 2000, 4000), 0.5 * 8000.0 / std::sqrt(2.0), 300.0);
    scripts->RunNow("gSoundManager.Find(\"sine\").Play3D()", nullptr);
    // After 8192 of its 44100 frames the sound is still playing, and a Play3D without a position
    // adds no second voice.
    EXPECT_EQ(sound->GetVoices().size(), 1u);
    scripts->RunNow("gSoundManager.StopAll()", nullptr);
    EXPECT_TRUE(sound->GetVoices().empty());
}

} // namespace
} // namespace Keystone::Test

namespace Keystone::Test
{
namespace
{

class SoundALStreamTest : public SoundALTest
{
protected:
    SoundAL* Song()
    {
        // The song lasts 300000 frames and the test mixes about 16000, so silence in it comes from
        // Pause or Stop and not from the end of the file.
        WriteFile("music/song.ogg", EncodeOgg(Sine(300000, 2, 44100, 441.0, 10000.0), 2, 44100));
        return LoadedSound("song", "music/song.ogg");
    }
};

TEST_F(SoundALStreamTest, PauseResumesFromTheQueuedBuffers)
{
    SoundAL* sound = Song();
    sound->Play(false);
    const int32_t voice = sound->GetStreamVoice();
    ASSERT_NE(voice, 0);
    sound->Play(false); // already playing: nothing
    EXPECT_EQ(sound->GetStreamVoice(), voice);
    Render(4096);
    sound->Pause();
    // (The mixer fades a stopped source out over its first few samples.)
    EXPECT_LT(Rms(Render(4096), 1024, 3072), 1.0);
    sound->Play(false);
    // The same voice after the pause shows that its queue was kept rather than a new stream
    // started.
    EXPECT_EQ(sound->GetStreamVoice(), voice);
    EXPECT_GT(Rms(Render(8192), 1000, 4000), 3000.0);
    sound->Stop();
    // Stopped and played again before the next update: still counted active, so silent.
    sound->Play(false);
    EXPECT_EQ(sound->GetStreamVoice(), 0);
    Frame();
    // The ignored Play is not remembered: the update clears the stopped sound and starts nothing.
    EXPECT_FALSE(sound->IsActive());
}

TEST_F(SoundALTest, PlayBeforeTheLoadEndsIsDeferred)
{
    WriteFile("fx/sine.wav",
              MakeWav(WavLayout{1, 1, 44100, 16}, SampleBytes(Sine(44100, 1, 44100, 441.0, 8000.0))));
    auto* sound = dynamic_cast<SoundAL*>(MakeSound("sine", "fx/sine.wav"));
    sound->Play3D(Vector3{0, 0, -1}, false);
    EXPECT_TRUE(sound->GetVoices().empty());
    RunLoads();
    loader->Update(); // the request plays once the load is done
    EXPECT_EQ(sound->GetVoices().size(), 1u);
    // At distance 1 the gain is still full, so the RMS should be near 5657, well above the limit.
    EXPECT_GT(Rms(Render(4096), 1000, 2000), 3000.0);
}

TEST_F(SoundALTest, UnloadedSoundLeavesTheStreamingThreadAlone)
{
    WriteFile("music/song.ogg", EncodeOgg(Sine(300000, 2, 44100, 441.0, 10000.0), 2, 44100));
    SoundAL* sound = LoadedSound("song", "music/song.ogg");
    sound->Play(true);
    ASSERT_TRUE(manager->IsOnStreamingList(sound));
    // No frame runs between unloading and the checks, so onUnload itself must take the sound off
    // the list; otherwise the next pass would reach a sound whose stream is gone.
    sound->onUnload();
    EXPECT_FALSE(manager->IsOnStreamingList(sound));
    manager->StreamPass();
    EXPECT_EQ(sound->GetStream(), nullptr);
}

} // namespace
} // namespace Keystone::Test

namespace Keystone::Test
{
namespace
{

// A camera standing far from the origin.
class FarCamera : public IAudioListenerSource
{
public:
    bool GetListenerViewMatrix(Matrix4& view) override
    {
        view = Matrix4{};
        // A view matrix carries world positions into camera space, so it holds the camera's
        // position negated; the translation sits in row 3.
        view[3][0] = -50.0f; // the camera stands at x = 50
        return true;
    }
};

class SoundALStereoTest : public SoundALTest
{
protected:
    // Two channels let the test compare left with right, which shows where a source is placed.
    void BeforeInit() override { m_Loopback = std::make_unique<LoopbackOverride>(2); }
};

TEST_F(SoundALStereoTest, PlaysWithoutPositionStayAtTheListener)
{
    FarCamera camera;
    SoundManager::SetListenerSource(&camera);
    // The frame lets the manager pick up the camera's position before anything plays.
    Frame();
    WriteFile("fx/sine.wav",
              MakeWav(WavLayout{1, 1, 44100, 16}, SampleBytes(Sine(44100, 1, 44100, 441.0, 8000.0))));
    SoundAL* sound = LoadedSound("sine", "fx/sine.wav");
    // Only one source is left, so the plain play gets the source of the 3D play at the
    // origin, far to the listener's left.
    {
        ScopedLock guard(SoundManagerAL::GetSoundLock());
        // Of the 31 usable sources this takes 30. Their high priority keeps the plays below from
        // taking them over, and as nothing plays on them they add no sound.
        for (int i = 1; i < SoundManagerAL::kSourceCount - 1; ++i)
            manager->AllocateVoice(1000);
    }
    sound->Play3D(Vector3{}, false);
    sound->Stop();
    // No frame is needed after Stop here: unlike a stream, a fully loaded sound can be played
    // again at once.
    sound->Play(false);
    std::vector<int16_t> out(2 * 8192);
    manager->GetOutput()->RenderSamples(out.data(), 8192);
    std::vector<int16_t> left, right;
    // Samples are interleaved, left at even and right at odd indexes.
    for (size_t i = 0; i < out.size(); i += 2)
    {
        left.push_back(out[i]);
        right.push_back(out[i + 1]);
    }
    // Centred: both sides alike.
    EXPECT_NEAR(Rms(left, 2000, 4000), Rms(right, 2000, 4000), 100.0);
    // Left at the origin, the source would be 50 units away and reach about 5657 / 50 = 113, so
    // this limit catches a stale position as well.
    EXPECT_GT(Rms(left, 2000, 4000), 1000.0);
    sound->Stop();
    // The camera is a local, so the manager must forget it before the test returns and TearDown
    // runs.
    SoundManager::SetListenerSource(nullptr);
}

} // namespace
} // namespace Keystone::Test

namespace Keystone::Test
{
namespace
{

class SoundALThreadTest : public SoundALTest
{
protected:
    // Read during the fixture's setup, so the manager starts its own streaming thread and the test
    // makes no StreamPass calls.
    bool WithThreads() const override { return true; }
};

TEST_F(SoundALThreadTest, StreamingThreadIsJoinedBeforeTheDeviceGoes)
{
    ASSERT_TRUE(manager->IsStreamThreadRunning());
    WriteFile("music/song.ogg", EncodeOgg(Sine(300000, 2, 44100, 441.0, 10000.0), 2, 44100));
    SoundAL* sound = LoadedSound("song", "music/song.ogg");
    sound->Play(true);
    // Mix while the thread refills, until it has swapped in fresh data at least once.
    std::vector<int16_t> block(4096);
    for (int i = 0; i < 40; ++i)
    {
        manager->GetOutput()->RenderSamples(block.data(), 4096);
        // Changing the volume on each round sets property changes against the thread's refills of
        // the same sound.
        sound->Set("Volume", SValue::FromFloat(i % 2 ? 0.5f : 1.0f));
        Frame();
    }
    // Shut down here rather than in TearDown, so that the state left behind can be checked; the
    // manager object itself outlives the call.
    Shutdown();
    EXPECT_FALSE(manager->IsStreamThreadRunning());
    EXPECT_EQ(manager->GetOutput(), nullptr);
}

} // namespace
} // namespace Keystone::Test

namespace Keystone::Test
{
namespace
{

TEST_F(SoundALTest, NewFileNameStopsAndReloads)
{
    WriteFile("fx/a.wav", MakeWav(WavLayout{1, 1, 44100, 16}, SampleBytes(Sine(44100, 1, 44100, 441.0, 8000.0))));
    WriteFile("fx/b.wav", MakeWav(WavLayout{1, 1, 44100, 16}, SampleBytes(Sine(4410, 1, 44100, 441.0, 8000.0))));
    SoundAL* sound = LoadedSound("fx", "fx/a.wav");
    sound->Play(true);
    ASSERT_EQ(sound->GetVoices().size(), 1u);
    sound->Set("FileName", SValue::FromString("fx/b.wav"));
    // Setting the name stops the voices at once, while the new file is loaded by the rounds below.
    EXPECT_TRUE(sound->GetVoices().empty());
    // The length is compared because the old stream, 88200 bytes, could still be there; the new
    // one has 8820. The limit of ten rounds turns a reload that does not come into a failed check
    // instead of a hang.
    for (int i = 0; i < 10 && !(sound->IsLoaded() && sound->GetStream() != nullptr &&
                                sound->GetStream()->GetLength() == 4410u * 2u);
         ++i)
    {
        Frame();
        RunLoads();
    }
    ASSERT_NE(sound->GetStream(), nullptr);
    EXPECT_EQ(sound->GetStream()->GetLength(), 4410u * 2u);
    EXPECT_NEAR(sound->GetDuration(), 0.1f, 1e-4f);
}

} // namespace
} // namespace Keystone::Test
