// The OpenAL back end: a sound manager that drives the device directly, with 256 logical
// voices competing by priority for 32 sources, and a thread that refills streamed sounds every
// 16 ms. Every device call and every change of the voice and source tables happens under the
// back end's sound lock. Lock order: the manager's lock before the sound lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Lock.h"
#include "platform/audio/AudioDevice.h"

namespace Keystone
{

class IAudioStream;
class SoundAL;
namespace Detail
{
class PeriodicThread;
}

// Reads the device's error and logs it by name (nothing for no error).
void alCheckError(Platform::Audio::Device* device);
// The log line of one error code.
void LogAudioError(Platform::Audio::Error error);

class SoundManagerAL : public SoundManager
{
    KS_PLUGIN_CLASS(SoundManagerAL, "SoundManager")

public:
    static constexpr int32_t kVoiceCount = 256;
    static constexpr int32_t kSourceCount = 32;
    static constexpr int32_t kStreamPriority = 100000;
    static constexpr uint32_t kStreamIntervalMs = 16;

    SoundManagerAL();
    ~SoundManagerAL() override;

    const char* GetDescription() const override { return "SoundManagerAL"; }
    std::string GetOutputName() const override
    {
        return m_Output ? "OpenAL Soft (" + m_Output->GetName() + ")" : std::string("none");
    }
    void onCreate() override;
    void onAllPluginsInit() override;
    void onPreUninit() override;
    void onUninit() override;
    void Update() override;

    static ICriticalSection& GetSoundLock();
    // Whether the next initialised manager starts its streaming thread (tests run the passes
    // by hand with it off).
    static void SetStreamThreadEnabled(bool enabled);

    // --- Voices (under the sound lock) ------------------------------------------------------
    // A voice for the priority, or 0 when all 255 are in use.
    int32_t AllocateVoice(int32_t priority);
    void ReleaseVoices(const std::vector<int32_t>& voices);
    int32_t GetVoiceSource(int32_t voice);
    bool IsVoiceInUse(int32_t voice);

    // One device call on the voice's source. A voice without a source (index 0) does nothing;
    // asked for its state it answers stopped.
    void VoiceUnqueueBuffers(int32_t voice, int32_t count, Platform::Audio::BufferId* buffers);
    void VoiceQueueBuffers(int32_t voice, int32_t count, const Platform::Audio::BufferId* buffers);
    int32_t VoiceGetInt(int32_t voice, Platform::Audio::SourceInt parameter);
    void VoiceStop(int32_t voice);
    void VoicePlay(int32_t voice);
    void VoiceSetPosition(int32_t voice, const Vector3& position);
    void VoiceSetFloat(int32_t voice, Platform::Audio::SourceFloat parameter, float value);
    void VoiceSetInt(int32_t voice, Platform::Audio::SourceInt parameter, int32_t value);

    // --- Streaming list (the manager's lock) --------------------------------------------------
    void AddToStreamingList(SoundAL* sound);
    // Tries the manager's lock for the time limit; false when it could not.
    bool RemoveFromStreamingList(SoundAL* sound, uint32_t tryMilliseconds);
    bool IsOnStreamingList(SoundAL* sound);
    // One pass of the streaming thread.
    void StreamPass();

    // The device (tests render a loopback device through it); null without one.
    Platform::Audio::Device* GetOutput() { return m_Output.get(); }
    bool IsStreamThreadRunning() const;

private:
    struct Voice
    {
        bool inUse = false;
        int32_t source = 0;
        int32_t priority = 0;
    };
    struct Source
    {
        bool inUse = false;
        Platform::Audio::SourceId source = 0;
        int32_t voice = 0;
    };

    int32_t AcquireSource(int32_t priority, int32_t voice);
    void ReleaseSource(int32_t source);
    void ReapVoices();
    void _UpdateListener();
    // The OpenAL source of a voice, 0 without one.
    Platform::Audio::SourceId SourceOf(int32_t voice);

    std::unique_ptr<Platform::Audio::Device> m_Output;
    std::vector<SoundAL*> m_Streaming;
    Voice m_Voices[kVoiceCount];
    Source m_Sources[kSourceCount];
    std::unique_ptr<Detail::PeriodicThread> m_Thread;
};

class SoundInstanceAL;

class SoundAL : public Sound
{
    KS_PLUGIN_CLASS(SoundAL, "Sound")
    KS_PROTOTYPE(SoundAL)

public:
    static constexpr int32_t kChunkBytes = 0x10000;

    ~SoundAL() override;

    const char* GetDescription() const override { return "SoundAL"; }
    bool onLoad() override;
    bool onUnload() override;
    void Update() override;
    // Stops the sound and gives back its stream and device buffers (unload and shutdown).
    void ReleaseAudioData();

    void Play(bool loop) override;
    void Play3D(const Vector3& position, bool loop) override;
    // The plays, also answering the voice (0 when none).
    int32_t PlayVoice(bool loop);
    int32_t Play3DVoice(const Vector3& position, bool loop);
    void PlayInstance(SoundInstance* instance, bool loop) override;
    void Stop() override;
    void Pause() override;
    void PauseInstance(SoundInstance* instance) override;
    void StopInstance(SoundInstance* instance, float fade) override;
    void ApplyPitch() override;
    float GetDuration() override;
    void ApplyRolloff() override;
    void ApplyVolume() override;

    // The streaming thread's refill, with the manager's lock held.
    void RefillStream();

    bool IsActive() const { return m_Active.load(); }
    bool IsStreaming() const;
    bool IsRemovalPending() const { return m_RemovalPending.load(); }
    int32_t GetStreamVoice() const { return m_StreamVoice; }
    std::vector<int32_t> GetVoices();
    IAudioStream* GetStream() const { return m_Stream.load(); }
    SoundManagerAL* GetManagerAL() const;

private:
    // Gain, pitch and rolloff of a new voice. Under the sound lock.
    void _StartVoice(SoundManagerAL* manager, int32_t voice);
    // Removes the sound from the streaming list, waiting for the lock. Never under the sound lock.
    void _LeaveStreamingList();
    void _ReleaseData();

    std::atomic<IAudioStream*> m_Stream{nullptr};
    Platform::Audio::BufferId m_Buffer = 0;
    Platform::Audio::BufferId m_StreamBuffers[2] = {0, 0};
    int32_t m_StreamVoice = 0;
    std::vector<int32_t> m_Voices;
    std::atomic<bool> m_Active{false};
    std::atomic<bool> m_Paused{false};
    std::atomic<bool> m_Loop{false};
    std::atomic<bool> m_RemovalPending{false};
};

class SoundInstanceAL : public SoundInstance
{
    KS_PLUGIN_CLASS(SoundInstanceAL, "SoundInstance")
    KS_PROTOTYPE(SoundInstanceAL)

public:
    const char* GetDescription() const override { return "SoundInstanceAL"; }
    bool IsPlaying() override { return m_Voice != 0; }
    void Update() override;
    void ApplyVolume() override;

    int32_t GetVoice() const { return m_Voice; }
    void SetVoice(int32_t voice) { m_Voice = voice; }
    bool IsInstancePaused() const { return m_InstancePaused; }
    void SetInstancePaused(bool paused) { m_InstancePaused = paused; }

    // A deferred play holds the instance until its sound loads: a spare handed out meanwhile
    // would play for its new owner.
    bool IsReusableAsCopy() const override { return false; }

protected:
    // A playing voice is placed at the instance every frame.
    bool _RestsBetweenChanges() const override { return false; }

private:
    int32_t m_Voice = 0;
    bool m_InstancePaused = false;
};

} // namespace Keystone
