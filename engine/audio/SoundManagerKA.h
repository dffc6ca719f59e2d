// The KAudio back end: the sound manager, sounds and instances that play through the engine's
// own audio library (kaudio/KAudio.h). A normal start runs this back end. Every device call
// the main thread makes for start, stop, gain and pitch runs under the back end's sound lock;
// the library's own thread refills streams under the library's device lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Lock.h"

namespace KAudio
{
class Audio;
class IDevice;
class Sound;
} // namespace KAudio

namespace Keystone
{

class SoundManagerKA : public SoundManager
{
    KS_PLUGIN_CLASS(SoundManagerKA, "SoundManager")

public:
    static constexpr uint64_t kByteBudget = 0x8000000;
    static constexpr int32_t kMaxSources = 63;

    SoundManagerKA();
    ~SoundManagerKA() override;

    const char* GetDescription() const override { return "SoundManagerKA"; }
    std::string GetOutputName() const override;
    void onCreate() override;
    void onAllPluginsInit() override;
    void Update() override;
    void onUninit() override;

    // The process-wide lock around the main thread's device calls.
    static ICriticalSection& GetSoundLock();
    // Whether the next initialised manager starts the library's update thread (tests drive
    // the updates by hand with it off).
    static void SetUpdateThreadEnabled(bool enabled);

    // The library's device, null before initialisation and after shutdown.
    KAudio::IDevice* GetDevice() const { return m_Device; }
    KAudio::Audio* GetAudio() const { return m_Audio.get(); }
    float GetLastTimeFactor() const { return m_LastTimeFactor; }

private:
    void _UpdateListener();

    std::unique_ptr<KAudio::Audio> m_Audio;
    KAudio::IDevice* m_Device = nullptr;
};

class SoundInstanceKA;

class SoundKA : public Sound
{
    KS_PLUGIN_CLASS(SoundKA, "Sound")
    KS_PROTOTYPE(SoundKA)

public:
    ~SoundKA() override;

    const char* GetDescription() const override { return "SoundKA"; }
    bool onLoad() override;
    bool onUnload() override;
    void Update() override;

    void Play(bool loop) override;
    void Play3D(const Vector3& position, bool loop) override;
    // As Play3D, also answering the voice (-1 when none).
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

    bool IsActive() const { return m_Active; }
    bool IsPaused() const { return m_Paused; }
    std::vector<int32_t> GetVoices();
    KAudio::Sound* GetAudioSound() const { return m_AudioSound.load(); }
    // Stops the sound and gives its library sound back (shutdown).
    void ReleaseAudioData();
    // The sound's own device (the manager's), or null.
    KAudio::IDevice* GetDevice() const;

private:
    // The shared steps of a new voice: gain, pitch and the voice list. Under the sound lock.
    void _StartVoice(KAudio::IDevice* device, int32_t voice);
    // The pitch of one voice under the current time factor, pausing it at 0. Under the lock.
    void _ApplyVoicePitch(KAudio::IDevice* device, int32_t voice, float speed);
    void _ReleaseAudioSound();

    // Made on a loader thread, used on the main thread.
    std::atomic<KAudio::Sound*> m_AudioSound{nullptr};
    std::vector<int32_t> m_Voices;
    bool m_Active = false;
    bool m_Paused = false;
};

class SoundInstanceKA : public SoundInstance
{
    KS_PLUGIN_CLASS(SoundInstanceKA, "SoundInstance")
    KS_PROTOTYPE(SoundInstanceKA)

public:
    const char* GetDescription() const override { return "SoundInstanceKA"; }
    bool IsPlaying() override { return m_Voice != -1; }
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
    int32_t m_Voice = -1;
    bool m_InstancePaused = false;
};

} // namespace Keystone
