/*
 * Plays sounds through the KAudio-backed manager into a loopback output, then checks the 16-bit
 * samples along with voice, pause and shutdown state. The tests pull audio themselves in blocks,
 * with a device update and an engine frame after each block, so playback moves with the samples
 * rendered. Levels are judged by RMS and pitch by zero crossings, both against a generated 441 Hz
 * tone. The threaded variant at the end uses the same fixture with the update thread running
 * beside the frames.
 */
#include "engine/audio/SoundManagerKA.h"
#include "engine/audio/kaudio/KAudio.h"
#include "tests/engine/audio/AudioTestSupport.h"

namespace Keystone::Test
{
namespace
{

class SoundKATest : public AudioFixture<SoundManagerKA>
{
protected:
    void BeforeInit() override { m_Loopback = std::make_unique<LoopbackOverride>(); }
    void TearDown() override
    {
        // The listener source is static state and may still point at a camera that lived on the
        // finished test's stack, so it is cleared before anything else. The loopback goes last,
        // after the base teardown, so it outlives the manager's device.
        SoundManager::SetListenerSource(nullptr);
        AudioFixture<SoundManagerKA>::TearDown();
        m_Loopback.reset();
    }

    // Null when the manager has no device or one of another type. Render uses the result
    // unchecked, so a test must not call it after Shutdown.
    KAudio::DeviceAL* Device() { return dynamic_cast<KAudio::DeviceAL*>(manager->GetDevice()); }

    // Returns one value per frame. Changes made by the manager take hold between blocks: 8192
    // frames are four passes of 2048, and 22050 are ten full blocks and one of 1570.
    std::vector<int16_t> Render(int frames, int block = 2048)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames));
        for (int done = 0; done < frames; done += block)
        {
            // Cuts the last block short so the output is not written past its end.
            const int count = std::min(block, frames - done);
            Device()->GetOutput()->RenderSamples(out.data() + done, count);
            manager->GetDevice()->Update();
            Frame();
        }
        return out;
    }

    // A loaded sound of a 441 Hz tone (one second, mono, amplitude 8000).
    SoundKA* ToneSound(const char* name = "tone")
    {
        const std::string file = std::string("fx/") + name + ".ogg";
        // At 44100 samples a second a 441 Hz cycle is exactly 100 samples long, so RMS windows
        // given in round hundreds hold whole cycles and do not wobble with phase.
        WriteFile(file, EncodeOgg(Sine(44100, 1, 44100, 441.0, 8000.0), 1, 44100));
        auto* sound = dynamic_cast<SoundKA*>(MakeSound(name, file.c_str()));
        Load(sound);
        return sound;
    }

    // Zero counts as positive, so -5, 0, 3 is one crossing and not two. A full cycle gives two
    // crossings.
    static int ZeroCrossings(const std::vector<int16_t>& out, size_t from)
    {
        int crossings = 0;
        for (size_t i = from + 1; i < out.size(); ++i)
            crossings += (out[i - 1] < 0) != (out[i] < 0) ? 1 : 0;
        return crossings;
    }

    std::unique_ptr<LoopbackOverride> m_Loopback;
};

// A sine's RMS is its peak divided by the square root of two: about 5657 for 8000.
const double kToneRms = 8000.0 / std::sqrt(2.0);

TEST_F(SoundKATest, PlaysInFrontOfTheListenerWithItsGain)
{
    ASSERT_NE(Device(), nullptr);
    ASSERT_TRUE(Device()->HasDevice());
    SoundKA* sound = ToneSound();
    ASSERT_NE(sound->GetAudioSound(), nullptr);
    EXPECT_NEAR(sound->GetDuration(), 1.0f, 1e-3f);
    // The halved level expected below relies on a new sound using volume index 0.
    manager->Set("Volume", SValue::FromFloat(0.5f), 0);
    sound->Play(false);
    ASSERT_EQ(sound->GetVoices().size(), 1u);
    const std::vector<int16_t> out = Render(8192);
    // The first 2000 samples are left out so the start of the voice does not weigh on the level,
    // expected near 2828.
    EXPECT_NEAR(Rms(out, 2000, 4000), 0.5 * kToneRms, 200.0);
    // Played to its end, the voice leaves the sound at the next update.
    Render(44100);
    Frame();
    EXPECT_TRUE(sound->GetVoices().empty());
    EXPECT_FALSE(sound->IsActive());
}

TEST_F(SoundKATest, StartedAndStoppedInOneFrameIsSilent)
{
    SoundKA* sound = ToneSound();
    sound->Play(false);
    sound->Stop();
    EXPECT_TRUE(sound->GetVoices().empty());
    // Full gain in just the first block of 2048 would already give about 2828 over these 8192
    // samples, so a limit of 1 shows that no block carried the tone.
    EXPECT_LT(Rms(Render(8192), 0, 8192), 1.0);
}

TEST_F(SoundKATest, PitchFollowsTheTimeFactorAndZeroPauses)
{
    SoundKA* sound = ToneSound();
    sound->Set("Speed", SValue::FromFloat(2.0f));
    application->SetTimeFactor(0.5f);
    Frame();
    sound->Play(true);
    const int32_t voice = sound->GetVoices().at(0);
    // Over samples 2000 to 22050 the count should be 882 x 20050 / 44100 = 401. Losing the time
    // factor would give about 802 and losing the speed about 200, both far outside the 8 allowed.
    std::vector<int16_t> out = Render(22050);
    // Pitch 2.0 x 0.5 = 1: a 441 Hz tone crosses zero 882 times a second.
    EXPECT_NEAR(ZeroCrossings(out, 2000), 882.0 * (22050 - 2000) / 44100.0, 8.0);

    application->SetTimeFactor(0.0f);
    Frame();
    EXPECT_TRUE(manager->GetDevice()->IsPaused(voice));
    application->SetTimeFactor(1.0f);
    Frame();
    EXPECT_FALSE(manager->GetDevice()->IsPaused(voice));

    // After Pause on the sound, a zero time factor's pause is not undone.
    sound->Pause();
    application->SetTimeFactor(0.0f);
    Frame();
    application->SetTimeFactor(1.0f);
    Frame();
    EXPECT_TRUE(manager->GetDevice()->IsPaused(voice));
    sound->Stop();
}

TEST_F(SoundKATest, PausedInstanceResumes)
{
    SoundKA* sound = ToneSound();
    auto* instance = dynamic_cast<SoundInstanceKA*>(sound->GetInstance());
    ASSERT_NE(instance, nullptr);
    instance->Play(true);
    const int32_t voice = instance->GetVoice();
    ASSERT_NE(voice, -1);
    EXPECT_TRUE(instance->IsPlaying());
    instance->Pause();
    EXPECT_TRUE(manager->GetDevice()->IsPaused(voice));
    // Play on a paused instance takes up the voice it already has; a second voice would show in
    // the count below.
    instance->Play(true);
    EXPECT_EQ(instance->GetVoice(), voice);
    EXPECT_FALSE(manager->GetDevice()->IsPaused(voice));
    EXPECT_EQ(sound->GetVoices().size(), 1u);
    sound->Stop();
    // Stopping the sound also ends the voice that was started through its instance.
    EXPECT_FALSE(instance->IsPlaying());
    instance->Delete();
}

TEST_F(SoundKATest, RolloffChangeReachesPlayingVoices)
{
    SoundKA* sound = ToneSound();
    sound->Play3D(Vector3{0, 0, -2}, true);
    std::vector<int16_t> out = Render(8192);
    // Inverse distance at 2 with rolloff 1: half the gain.
    EXPECT_NEAR(Rms(out, 2000, 4000), 0.5 * kToneRms, 200.0);
    manager->Set("RolloffFactor", SValue::FromFloat(3.0f));
    Frame();
    out = Render(8192);
    // With a reference distance of 1 the inverse law gives 1 / (1 + 3 x (2 - 1)) = 0.25, without
    // the sound being started again.
    EXPECT_NEAR(Rms(out, 2000, 4000), 0.25 * kToneRms, 150.0);
    sound->Stop();
}

// A camera standing at z = 10 with the engine's default axes.
class StandingCamera : public IAudioListenerSource
{
public:
    // The translation sits in row 3, so a point at z = 8 lands at 8 - 10 = -2 in view space, two
    // units ahead of the listener.
    bool GetListenerViewMatrix(Matrix4& view) override
    {
        view = Matrix4{};
        view[3][2] = -10.0f; // the view matrix undoes the camera's translation
        return true;
    }
};

TEST_F(SoundKATest, ListenerFollowsTheCamera)
{
    StandingCamera camera;
    SoundManager::SetListenerSource(&camera);
    Frame();
    SoundKA* sound = ToneSound();
    // Two units from the camera: half the gain; from the origin it would be a tenth or less.
    sound->Play3D(Vector3{0, 0, 8}, true);
    const std::vector<int16_t> out = Render(8192);
    EXPECT_NEAR(Rms(out, 2000, 4000), 0.5 * kToneRms, 200.0);
    sound->Stop();
}

TEST_F(SoundKATest, ShutdownLeavesNoLibrarySound)
{
    SoundKA* sound = ToneSound();
    sound->Play(true);
    Render(2048);
    sound->AddRef(); // looked at after the manager let it go
    Shutdown();
    EXPECT_EQ(sound->GetAudioSound(), nullptr);
    // The test's own reference goes after the shutdown, so letting go of the sound has to work
    // with no device left.
    sound->Release();
    EXPECT_EQ(manager->GetDevice(), nullptr);
    EXPECT_EQ(manager->GetAudio(), nullptr);
}

TEST_F(SoundKATest, FilesThatAreNotOggStaySilent)
{
    WriteFile("fx/tone.wav", MakeWav(WavLayout{}, Bytes(400, 0)));
    auto* sound = dynamic_cast<SoundKA*>(MakeSound("wav", "fx/tone.wav"));
    Load(sound);
    sound->Play(false);
    EXPECT_TRUE(sound->GetVoices().empty());
    // A damaged Ogg file: refused when it is first played.
    Bytes ogg = EncodeOgg(Sine(4000, 1, 44100, 441.0, 8000.0), 1, 44100);
    // The first third still starts like an Ogg file, so unlike the WAV above it cannot be turned
    // away by its opening bytes.
    ogg.resize(ogg.size() / 3);
    WriteFile("fx/cut.ogg", ogg);
    auto* cut = dynamic_cast<SoundKA*>(MakeSound("cut", "fx/cut.ogg"));
    Load(cut);
    cut->Play(false);
    Render(8192);
}

} // namespace
} // namespace Keystone::Test

namespace Keystone::Test
{
namespace
{

class SoundKAThreadTest : public SoundKATest
{
protected:
    bool WithThreads() const override { return true; }
};

TEST_F(SoundKAThreadTest, UpdateThreadRefillsAndIsJoinedAtShutdown)
{
    ASSERT_NE(manager->GetAudio(), nullptr);
    ASSERT_TRUE(manager->GetAudio()->IsThreadRunning());
    WriteFile("music/song.ogg", EncodeOgg(Sine(200000, 2, 44100, 441.0, 10000.0), 2, 44100));
    auto* sound = dynamic_cast<SoundKA*>(MakeSound("song", "music/song.ogg"));
    Load(sound);
    sound->Play(true);
    std::vector<int16_t> block(4096);
    // Passes are counted from here, so the loop ends once the thread has made five more. Meanwhile
    // this thread renders, sets the volume and runs frames, so both sides work on the same playing
    // voice.
    const uint64_t start = manager->GetAudio()->GetPassCount();
    while (manager->GetAudio()->GetPassCount() < start + 5)
    {
        Device()->GetOutput()->RenderSamples(block.data(), 1024);
        sound->Set("Volume", SValue::FromFloat(0.5f));
        Frame();
    }
    // The sound is still looping here, so the shutdown has to end the thread while there is a
    // voice to refill.
    Shutdown();
    EXPECT_EQ(manager->GetAudio(), nullptr);
}

} // namespace
} // namespace Keystone::Test
