// The audio model the rest of the game sees: the sound plugin Keystone::SoundManager (resource
// manager of the "Sound" family), the sound resource Keystone::Sound and the placed sound
// Keystone::SoundInstance. These base classes are silent: every play, pause and stop does
// nothing. The KAudio back end (SoundManagerKA.h) and the OpenAL back end (SoundManagerAL.h)
// derive from them under the same class keys, so game code never names a back end.
//
// Gain of a play: the category's "Volume" element (category AND 7) x "MainVolume" x the sound's
// "Volume" (x the instance's "Volume"), at most 1. Pitch: the application's time factor x the
// sound's "Speed" (a "Speed" of 0 reads as 1 and is written back).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Math.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class IAudioStream;
class Sound;
class SoundInstance;

// What the sound manager re-sends volumes through: sounds and their instances.
class IAudioResource
{
public:
    virtual ~IAudioResource() = default;
    virtual void ApplyVolume() {}
};

// Where the listener stands: the active camera implements this, and the back ends read the
// camera's view matrix from it each frame. Without a source the listener stays where it is.
class IAudioListenerSource
{
public:
    virtual ~IAudioListenerSource() = default;
    // The view matrix of the camera the listener follows; false when there is none now.
    virtual bool GetListenerViewMatrix(Matrix4& view) = 0;
};

// Categories: one process-wide table of names, "Sound" 0, "Music" 1, "Voice" 2 registered by
// the manager. The table has room for kMaxCategories names and a terminating null.
constexpr int32_t kMaxCategories = 31;
enum SoundCategory : int32_t
{
    SOUND_CATEGORY_SOUND = 0,
    SOUND_CATEGORY_MUSIC = 1,
    SOUND_CATEGORY_VOICE = 2
};

// The coordinate that marks a deferred play without a position.
constexpr float kNoPosition = 100000.0f;

class SoundManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(SoundManager, "SoundManager")

public:
    static constexpr int32_t kVolumeCount = 8;

    SoundManager();
    ~SoundManager() override;

    // The one sound manager (the last constructed); null while none exists.
    static SoundManager* Get() { return CurrentInstance<SoundManager>::Get(); }

    const char* GetDescription() const override { return "SoundManagerBase"; }
    // What plays the sound, for the start line: "none" for the silent manager.
    virtual std::string GetOutputName() const { return "none"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetSectionName() const override { return "Sound"; }
    bool HasDefinitions() const override { return true; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onAllPluginsInit() override;
    void onUninit() override;

    virtual void UpdateVolumes();
    virtual void ApplyRolloffFactor() {}
    // Stops every sound at once; the fade is accepted and not used.
    virtual void StopAll(float fade);
    // A new stream that reads the file (the caller ends it with Delete), or null.
    virtual IAudioStream* LoadStream(const char* fileName);

    // Any thread: sounds join when loaded and leave when unloaded.
    void RegisterAudioResource(IAudioResource* resource);
    void UnregisterAudioResource(IAudioResource* resource);
    std::size_t GetAudioResourceCount();

    // Category table. RegisterCategory answers the new index, or -1 when the table is full.
    static int32_t RegisterCategory(const char* name);
    static void FreeCategories();
    static int32_t GetCategoryCount();
    // The null-terminated table (the "Category" attribute's names).
    static const char* const* GetCategoryNames();

    // The listener's source (the active camera); null detaches.
    static void SetListenerSource(IAudioListenerSource* source);
    static IAudioListenerSource* GetListenerSource();

    float GetMainVolume() const { return m_MainVolume; }
    float GetVolume(int32_t category) const { return m_Volume[category & 7]; }
    float GetRolloffFactor() const { return m_RolloffFactor; }
    // The time factor the back end last applied to its voices.
    float GetAppliedTimeFactor() const { return m_LastTimeFactor; }

    void SetMainVolumeCB(const SValue& value, uint32_t index);
    void SetVolumeCB(const SValue& value, uint32_t index);
    void SetRolloffFactorCB(const SValue& value, uint32_t index);

protected:
    // The registered masters that are sounds, copied under the manager's lock.
    std::vector<Sound*> _SnapshotSounds(bool updateListOnly);
    // The application's time factor (1 without an application).
    static float CurrentTimeFactor();
    // The listener's world matrix (the inverse of the source's view matrix); false without one.
    static bool _ListenerWorldMatrix(Matrix4& world);
    // Per frame: re-sends pitch when the time factor changed and rolloff when "RolloffFactor"
    // changed since the last frame (the back ends call it from their Update).
    void _PropagateChanges(bool rolloff);

    float m_MainVolume = 1.0f;
    float m_Volume[kVolumeCount] = {1, 1, 1, 1, 1, 1, 1, 1};
    float m_RolloffFactor = 1.0f;
    float m_LastTimeFactor = 1.0f;
    float m_LastRolloff = 1.0f;

    std::mutex m_AudioResourcesMutex;
    std::vector<IAudioResource*> m_AudioResources;
    CurrentInstance<SoundManager> m_Current{this};
};

class Sound : public EntityResource, public IAudioResource
{
    KS_PLUGIN_CLASS(Sound, "Sound")
    KS_PROTOTYPE(Sound)

public:
    Sound();
    const char* GetDescription() const override { return "SoundBase"; }
    const char* GetInstanceClassKey() const override { return "SoundInstance"; }
    void Declare(const char* key) override;

    virtual void Play(bool loop) {}
    virtual void Play3D(const Vector3& position, bool loop) {}
    virtual void PlayInstance(SoundInstance* instance, bool loop) {}
    virtual void Stop() {}
    virtual void Pause() {}
    virtual void PauseInstance(SoundInstance* instance) {}
    virtual void StopInstance(SoundInstance* instance, float fade) {}
    virtual void ApplyPitch() {}
    virtual float GetDuration() { return 0.0f; }
    virtual void ApplyRolloff() {}

    const String& GetFileName() const { return m_FileName; }
    float GetVolume() const { return m_Volume; }
    float GetSpeed() const { return m_Speed; }
    int32_t GetCategory() const { return m_Category; }
    int32_t GetPriority() const { return m_Priority; }
    SoundManager* GetSoundManager() const;

    // The gain of a play of this sound, and of an instance's play, not limited.
    float ComputeGain() const;
    float ComputeInstanceGain(const SoundInstance* instance) const;
    // "Speed", with 0 replaced by 1 (and written back).
    float EffectiveSpeed();

    void SetFileNameCB(const SValue& value, uint32_t index);
    void SetVolumeCB(const SValue& value, uint32_t index);
    void SetSpeedCB(const SValue& value, uint32_t index);
    void SetCategoryCB(const SValue& value, uint32_t index);

    // The instances of this sound, each referenced until the snapshot ends. Tried for at most
    // the time limit: when the instance list is busy the snapshot is empty and not Taken.
    class InstanceSnapshot
    {
    public:
        InstanceSnapshot(Sound& sound, uint32_t tryMilliseconds);
        ~InstanceSnapshot();
        InstanceSnapshot(const InstanceSnapshot&) = delete;
        InstanceSnapshot& operator=(const InstanceSnapshot&) = delete;
        bool Taken() const { return m_Taken; }
        const std::vector<SoundInstance*>& Get() const { return m_Instances; }

    private:
        std::vector<SoundInstance*> m_Instances;
        bool m_Taken = false;
    };

protected:
    // Hands the loader a request to play once the sound has loaded: with the instance, or at
    // the position (null: without one).
    void _DeferPlay(SoundInstance* instance, const Vector3* position, bool loop);

    String m_FileName;
    float m_Volume = 1.0f;
    float m_Speed = 1.0f;
    int32_t m_Category = SOUND_CATEGORY_SOUND;
    int32_t m_Priority = 0;
};

class SoundInstance : public TransformableEntityResourceInstance, public IAudioResource
{
    KS_PLUGIN_CLASS(SoundInstance, "SoundInstance")
    KS_PROTOTYPE(SoundInstance)

public:
    const char* GetDescription() const override { return "SoundInstance"; }
    void Declare(const char* key) override;

    // The first four forward to the sound.
    virtual void Play(bool loop);
    // A one-shot play of the sound at the position that the instance does not track.
    virtual void PlayAt(const Vector3& position);
    virtual void Pause();
    virtual void Stop(float fade);
    virtual bool IsPlaying() { return false; }

    void onDetach(PluginNode* entity) override;
    void onRelease() override { Stop(0.0f); }
    // The silent base holds nothing beyond its attributes: a spare serves as a copy. Back ends
    // with voices (and deferred plays that hold the instance) answer for themselves.
    bool IsReusableAsCopy() const override { return true; }

    Sound* GetSound() const;
    float GetVolume() const { return m_Volume; }
    Vector3 GetWorldPosition() const { return Matrix4GetTranslation(m_worldMatrix); }

    void SetVolumeCB(const SValue& value, uint32_t index);

protected:
    // The silent base plays nothing: its step only follows its owner. Back ends with voices
    // answer for themselves.
    bool _RestsBetweenChanges() const override { return true; }

    float m_Volume = 1.0f;
};

// A deferred play request. It holds a reference to its sound (and instance) until the loader
// is done with it, so a sound deleted before its load ends is never touched through it.
class ISoundNotify : public INotify
{
public:
    ISoundNotify(Sound* sound, SoundInstance* instance, const Vector3& position);
    ~ISoundNotify() override;
    // Plays the request with the loop flag, when its sound is still alive and loaded.
    void Notify(int32_t loop) override;

    Sound* GetSound() const { return m_Sound; }
    SoundInstance* GetInstance() const { return m_Instance; }
    const Vector3& GetPosition() const { return m_Position; }

private:
    Sound* m_Sound;
    SoundInstance* m_Instance;
    Vector3 m_Position;
};

} // namespace Keystone
