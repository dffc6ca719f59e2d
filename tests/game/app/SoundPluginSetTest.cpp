/*
 * Starts the whole engine under different command lines and checks which sound manager comes up.
 * Each case gives Check a command line, the expected description and whether the stream children
 * should exist, and Check takes one engine from start to shutdown. The plugin and class
 * registries, the command line and the device override outlast a single engine, so the fixture
 * resets them around each case.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"
#include "game/app/EntryPoint.h"
#include "platform/audio/AudioDevice.h"

using namespace Keystone;

namespace
{

class SoundPluginSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
    }
    void TearDown() override
    {
        // TearDown runs even when a fatal assertion cut Check short, so an override or switch
        // never reaches the next test.
        Platform::Audio::Device::SetOpenOverride({});
        SetCommandLine("");
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
    }

    // Starts the engine with the command line, reads the sound manager, and shuts down.
    void Check(const std::string& commandLine, const char* description, bool streams)
    {
        EngineState state = StartEngine(commandLine);
        ASSERT_NE(state.root, nullptr);
        state.application->SetFrameCapEnabled(false);
        auto* manager = dynamic_cast<SoundManager*>(Plugins::Get("SoundManager"));
        ASSERT_NE(manager, nullptr);
        EXPECT_STREQ(manager->GetDescription(), description);
        EXPECT_EQ(SoundManager::Get(), manager);
        // Both stream children must be there or both absent; one alone fails.
        EXPECT_EQ(manager->FindChild("IAudioStreamWAV") != nullptr, streams);
        EXPECT_EQ(manager->FindChild("IAudioStreamOGG") != nullptr, streams);
        // Sounds are found and accept every call, with or without a device.
        Sound* sound = dynamic_cast<Sound*>(manager->CreateResource("Sound", "fx"));
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(manager->FindResource("fx"), sound);
        sound->Play(false);
        manager->StopAll(1.0f);
        // Asked for before the loop starts, so that RunMainLoop returns by itself.
        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
    }
};

TEST_F(SoundPluginSetTest, NoSoundLeavesTheSilentBase)
{
    Check("embertide -nosound", "SoundManagerBase", false);
}

TEST_F(SoundPluginSetTest, TheSwitchCountsInsideALongerWordButNotInCapitals)
{
    Check("embertide x-nosoundy", "SoundManagerBase", false);
    // SetUp and TearDown surround the whole test, not each Check, so a second start needs its own
    // reset.
    Plugins::ResetForTests();
    Scriptable::ResetRegistryForTests();
    Platform::Audio::Device::SetOpenOverride([] { return std::unique_ptr<Platform::Audio::Device>(); });
    Check("embertide -NOSOUND", "SoundManagerKA", true);
}

TEST_F(SoundPluginSetTest, NormalStartRunsTheKAudioBackEnd)
{
    // Without an audio device (a server) the back end stays silent.
    Platform::Audio::Device::SetOpenOverride([] { return std::unique_ptr<Platform::Audio::Device>(); });
    Check("embertide", "SoundManagerKA", true);
}

} // namespace
