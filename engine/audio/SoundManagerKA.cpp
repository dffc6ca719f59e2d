/*
 * Plays the engine's sounds through the KAudio library, which reaches the output through an OpenAL
 * device. The manager creates the device and the library object, feeds in the listener each frame
 * and routes the library's file reads to the engine's file system. A sound owns one library sound
 * object plus the list of voices it has started, and an instance remembers the single voice it
 * plays on. Plays made too early are deferred; later ones start a voice, set its gain and pitch
 * and add it to the list, which the frame update prunes. The voice lists are changed under one
 * shared sound lock.
 */
#include "engine/audio/SoundManagerKA.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/audio/kaudio/KAudio.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Thread.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"

namespace Keystone
{

namespace
{

std::atomic<bool> g_UpdateThreadEnabled{true};

// The library reads sound files through the engine's file system (loose files and archives).
void* EngineOpen(const char* name)
{
    FileSystem* files = FileSystem::Get();
    return files != nullptr ? files->Open(name, 0) : nullptr;
}

// Follows the fread convention and returns whole items, not bytes. With size 4, count 10 and 30
// bytes left, 40 are wanted, 30 are available, 28 are read and the result is 7. A null handle, a
// zero size or count, or a position at or past the end gives 0.
size_t EngineRead(void* buffer, size_t size, size_t count, void* handle)
{
    auto* file = static_cast<File*>(handle);
    if (file == nullptr || size == 0 || count == 0)
        return 0;
    // Multiplied in 64 bits so that a large size times count cannot wrap before it is capped by
    // the bytes left.
    const uint64_t wanted = static_cast<uint64_t>(size) * count;
    const uint32_t left =
        file->GetPosition() < file->GetLength() ? file->GetLength() - file->GetPosition() : 0;
    const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(wanted, left) / size * size);
    return bytes > 0 ? static_cast<size_t>(file->Read(bytes, buffer)) / size : 0;
}

// The file takes a 32-bit offset, so a value outside that range is refused with -1 instead of
// being cut to a wrong position.
int EngineSeek(void* handle, int64_t offset, int origin)
{
    auto* file = static_cast<File*>(handle);
    if (file == nullptr || offset < INT32_MIN || offset > INT32_MAX)
        return -1;
    file->Seek(static_cast<int32_t>(offset), origin);
    return 0;
}

int EngineClose(void* handle)
{
    if (auto* file = static_cast<File*>(handle))
        file->Delete();
    return 0;
}

long EngineTell(void* handle)
{
    auto* file = static_cast<File*>(handle);
    return file != nullptr ? static_cast<long>(file->Tell()) : 0;
}

KAudio::Vec3 ToVec3(const Vector3& v)
{
    return KAudio::Vec3{v.x, v.y, v.z};
}

// The divisor of a listener axis; a projective camera would have one other than 1.
float ListenerDivisor(float value)
{
    // Keeps the divisions in the listener update defined when the two matrix elements sum to zero;
    // the axis is then left unscaled.
    return value != 0.0f ? value : 1.0f;
}

} // namespace

// --- SoundManagerKA -------------------------------------------------------------------------

SoundManagerKA::SoundManagerKA() = default;

SoundManagerKA::~SoundManagerKA() = default;

// A function-local static, so the lock is built on first use and is one and the same for all
// managers and sounds.
ICriticalSection& SoundManagerKA::GetSoundLock()
{
    static ICriticalSection lock;
    return lock;
}

// The flag is read once, when onAllPluginsInit builds the library object; changing it later does
// not affect one that already exists.
void SoundManagerKA::SetUpdateThreadEnabled(bool enabled)
{
    g_UpdateThreadEnabled.store(enabled);
}

// The cast of a null device gives null, so the answer before initialisation and after shutdown is
// "none".
std::string SoundManagerKA::GetOutputName() const
{
    auto* device = dynamic_cast<KAudio::DeviceAL*>(m_Device);
    Platform::Audio::Device* output = device != nullptr ? device->GetOutput() : nullptr;
    return output != nullptr ? "KAudio over OpenAL Soft (" + output->GetName() + ")" : std::string("none");
}

void SoundManagerKA::onCreate()
{
    CreatePlugin<SoundKA>(this);
    CreatePlugin<SoundInstanceKA>(this);
}

void SoundManagerKA::onAllPluginsInit()
{
    auto* device = new KAudio::DeviceAL();
    // The library object receives the device and m_Device keeps a plain pointer to it for direct
    // calls. That pointer must therefore be cleared whenever m_Audio is reset, as onUninit does.
    m_Audio = std::make_unique<KAudio::Audio>(device, kByteBudget, kMaxSources, g_UpdateThreadEnabled.load());
    m_Device = device;
    // Only a warning: initialisation carries on without an output, and m_Device stays non-null, so
    // the sound code still makes its device calls.
    if (!device->HasDevice())
        KS_LOG_WARNING("Keystone::SoundManagerKA::onAllPluginsInit", "%s", "No audio device: sound is off");
    KAudio::FileCallbacks callbacks;
    callbacks.open = EngineOpen;
    callbacks.read = EngineRead;
    callbacks.seek = EngineSeek;
    callbacks.close = EngineClose;
    callbacks.tell = EngineTell;
    KAudio::SetFileCallbacks(callbacks);
    SoundManager::onAllPluginsInit();
}

void SoundManagerKA::_UpdateListener()
{
    Matrix4 world;
    if (m_Device == nullptr || !_ListenerWorldMatrix(world))
        return;
    // For an ordinary affine matrix the fourth column holds 0 in the axis row and 1 in the last
    // row, so the divisor is 0 + 1 = 1 and the axis passes unchanged.
    const float atScale = ListenerDivisor(world[2][3] + world[3][3]);
    const float upScale = ListenerDivisor(world[1][3] + world[3][3]);
    const KAudio::Vec3 at{world[2][0] / atScale, world[2][1] / atScale, world[2][2] / atScale};
    // The up axis is negated while the at axis is not: an identity matrix gives at (0, 0, 1) and
    // up (0, -1, 0).
    const KAudio::Vec3 up{-world[1][0] / upScale, -world[1][1] / upScale, -world[1][2] / upScale};
    m_Device->SetListenerPosition(ToVec3(Matrix4GetTranslation(world)));
    m_Device->SetListenerOrientation(at, up);
}

void SoundManagerKA::Update()
{
    if (m_Audio)
        _UpdateListener();
    _PropagateChanges(m_Device != nullptr);
    SoundManager::Update();
}

// The order matters. Sounds give back their library objects while m_Device is still set, because
// releasing one has to tell the device to forget it. Only then is the library object destroyed and
// the pointer cleared, after which GetDevice answers null and late calls from sounds skip the
// device. The default file callbacks return last.
void SoundManagerKA::onUninit()
{
    SoundManager::onUninit();
    if (m_Device != nullptr)
        m_Device->ReleaseAll();
    for (Sound* sound : _SnapshotSounds(false))
    {
        if (auto* soundKA = dynamic_cast<SoundKA*>(sound))
            soundKA->ReleaseAudioData();
    }
    m_Audio.reset();
    m_Device = nullptr;
    KAudio::SetFileCallbacks(KAudio::DefaultFileCallbacks());
}

// --- SoundKA --------------------------------------------------------------------------------

SoundKA::~SoundKA()
{
    _ReleaseAudioSound();
}

// Null when the manager is missing, is of another type or has no device; callers have to check
// before using it.
KAudio::IDevice* SoundKA::GetDevice() const
{
    auto* manager = dynamic_cast<SoundManagerKA*>(GetManager());
    return manager != nullptr ? manager->GetDevice() : nullptr;
}

// Can be called repeatedly: unloading, shutdown and the destructor all come here, and after the
// first call the null field ends the rest early.
void SoundKA::_ReleaseAudioSound()
{
    // The local copy lets the field be cleared under the lock while the object itself is deleted
    // after the lock is released.
    KAudio::Sound* audioSound = m_AudioSound;
    if (audioSound == nullptr)
        return;
    {
        ScopedLock guard(SoundManagerKA::GetSoundLock());
        // The device must forget the sound before it goes: its cache and stream slot point at it.
        if (KAudio::IDevice* device = GetDevice())
            device->ReleaseSound(audioSound);
        m_AudioSound = nullptr;
    }
    delete audioSound;
}

// Voices are stopped first, while the library sound they play still exists.
void SoundKA::ReleaseAudioData()
{
    Stop();
    _ReleaseAudioSound();
}

bool SoundKA::onLoad()
{
    {
        ScopedLock guard(SoundManagerKA::GetSoundLock());
        // A sound that already has its library object keeps it, and one with an empty file name
        // gets none, so its plays go on being deferred.
        if (m_AudioSound == nullptr && !m_FileName.IsEmpty())
            m_AudioSound = new KAudio::Sound(m_FileName.c_str());
    }
    if (SoundManager* manager = GetSoundManager())
        manager->RegisterAudioResource(this);
    return Sound::onLoad();
}

bool SoundKA::onUnload()
{
    Stop();
    _ReleaseAudioSound();
    if (SoundManager* manager = GetSoundManager())
        manager->UnregisterAudioResource(this);
    m_Active = false;
    m_idleTime.store(0.0f);
    return Sound::onUnload();
}

// Expects the sound lock to be held. Pitch is the manager's time factor times the speed: 0.5 and 2
// give 1. A pitch of zero is carried out as a pause, so a time factor of 0 halts the voice, and
// the next positive pitch resumes it unless the sound itself is marked paused.
void SoundKA::_ApplyVoicePitch(KAudio::IDevice* device, int32_t voice, float speed)
{
    SoundManager* manager = GetSoundManager();
    const float pitch = (manager != nullptr ? manager->GetAppliedTimeFactor() : 1.0f) * speed;
    if (pitch > 0.0f && device->IsPaused(voice) && !m_Paused)
        device->SetPaused(voice, false);
    device->SetPitch(voice, pitch);
    if (pitch == 0.0f)
        device->SetPaused(voice, true);
}

// Runs under the sound lock with a valid voice. Entering the voice in m_Voices is what lets Stop,
// ApplyPitch, ApplyRolloff and ApplyVolume reach it later.
void SoundKA::_StartVoice(KAudio::IDevice* device, int32_t voice)
{
    const float speed = EffectiveSpeed();
    device->SetGain(voice, std::min(ComputeGain(), 1.0f));
    _ApplyVoicePitch(device, voice, speed);
    m_Voices.push_back(voice);
}

void SoundKA::Play(bool loop)
{
    KAudio::IDevice* device = GetDevice();
    if (GetLoadingState() == LS_NONE || m_AudioSound == nullptr)
    {
        _DeferPlay(nullptr, nullptr, loop);
        return;
    }
    if (device != nullptr)
    {
        ScopedLock guard(SoundManagerKA::GetSoundLock());
        const int32_t voice = device->Play(m_AudioSound);
        device->SetLooping(voice, loop);
        if (voice != KAudio::kNoVoice)
            _StartVoice(device, voice);
    }
    m_idleTime.store(0.0f);
}

// Answers kNoVoice both when the play was deferred and when the device had no voice to give, so a
// caller cannot tell the two apart by the result.
int32_t SoundKA::Play3DVoice(const Vector3& position, bool loop)
{
    KAudio::IDevice* device = GetDevice();
    if (GetLoadingState() == LS_NONE || m_AudioSound == nullptr)
    {
        _DeferPlay(nullptr, &position, loop);
        return KAudio::kNoVoice;
    }
    int32_t voice = KAudio::kNoVoice;
    if (device != nullptr)
    {
        ScopedLock guard(SoundManagerKA::GetSoundLock());
        SoundManager* manager = GetSoundManager();
        voice = device->Play3D(m_AudioSound, ToVec3(position),
                               manager != nullptr ? manager->GetRolloffFactor() : 1.0f);
        device->SetLooping(voice, loop);
        if (voice != KAudio::kNoVoice)
            _StartVoice(device, voice);
    }
    m_idleTime.store(0.0f);
    return voice;
}

void SoundKA::Play3D(const Vector3& position, bool loop)
{
    Play3DVoice(position, loop);
}

// An instance has at most one voice, which gives three cases. Without a voice a new one is
// started; with a paused voice that voice resumes where it was and the loop argument is not
// applied; with a voice that is not paused the old one is stopped and a new one started.
void SoundKA::PlayInstance(SoundInstance* instance, bool loop)
{
    auto* instanceKA = dynamic_cast<SoundInstanceKA*>(instance);
    if (instanceKA == nullptr)
        return;
    // Stricter than Play and Play3DVoice, which defer only in the LS_NONE state or without a
    // library sound: here the load must have finished.
    if (GetLoadingState() != LS_LOADED || m_AudioSound == nullptr)
    {
        _DeferPlay(instance, nullptr, loop);
        return;
    }
    m_idleTime.store(0.0f);
    KAudio::IDevice* device = GetDevice();
    if (instanceKA->GetVoice() != KAudio::kNoVoice)
    {
        if (instanceKA->IsInstancePaused())
        {
            if (device != nullptr)
            {
                ScopedLock guard(SoundManagerKA::GetSoundLock());
                device->SetPaused(instanceKA->GetVoice(), false);
            }
            instanceKA->SetInstancePaused(false);
            return;
        }
        StopInstance(instance, 0.0f);
    }
    const int32_t voice = Play3DVoice(instance->GetWorldPosition(), loop);
    if (voice == KAudio::kNoVoice)
        return;
    EffectiveSpeed();
    instanceKA->SetVoice(voice);
    if (device != nullptr)
    {
        ScopedLock guard(SoundManagerKA::GetSoundLock());
        // Replaces the sound-wide gain that _StartVoice has just set with the instance's own. The
        // lock is taken again because Play3DVoice released it on return.
        device->SetGain(voice, std::min(ComputeInstanceGain(instance), 1.0f));
    }
}

void SoundKA::Stop()
{
    {
        ScopedLock guard(SoundManagerKA::GetSoundLock());
        if (KAudio::IDevice* device = GetDevice())
        {
            for (int32_t voice : m_Voices)
                device->Stop(voice);
        }
        m_Voices.clear();
    }
    // The instances must drop their voice numbers too, or PlayInstance would take a stopped voice
    // for one it can resume or has to stop.
    InstanceSnapshot instances(*this, 1);
    for (SoundInstance* instance : instances.Get())
    {
        if (auto* instanceKA = dynamic_cast<SoundInstanceKA*>(instance))
            instanceKA->SetVoice(KAudio::kNoVoice);
    }
    m_Active = false;
}

void SoundKA::Pause()
{
    if (m_Active)
        m_Paused = true;
}

// The voice stays assigned to the instance; together with the paused flag this makes the next
// PlayInstance resume it instead of starting over.
void SoundKA::PauseInstance(SoundInstance* instance)
{
    auto* instanceKA = dynamic_cast<SoundInstanceKA*>(instance);
    if (instanceKA == nullptr || instanceKA->GetVoice() == KAudio::kNoVoice)
        return;
    if (KAudio::IDevice* device = GetDevice())
    {
        ScopedLock guard(SoundManagerKA::GetSoundLock());
        device->SetPaused(instanceKA->GetVoice(), true);
    }
    instanceKA->SetInstancePaused(true);
}

// The fade time is ignored and the voice stops at once. It is also taken out of m_Voices, so later
// pitch, rolloff and volume changes no longer touch it.
void SoundKA::StopInstance(SoundInstance* instance, float)
{
    auto* instanceKA = dynamic_cast<SoundInstanceKA*>(instance);
    if (instanceKA == nullptr || instanceKA->GetVoice() == KAudio::kNoVoice)
        return;
    ScopedLock guard(SoundManagerKA::GetSoundLock());
    const int32_t voice = instanceKA->GetVoice();
    auto found = std::find(m_Voices.begin(), m_Voices.end(), voice);
    if (found != m_Voices.end())
        m_Voices.erase(found);
    if (KAudio::IDevice* device = GetDevice())
        device->Stop(voice);
    instanceKA->SetVoice(KAudio::kNoVoice);
}

void SoundKA::ApplyPitch()
{
    const float speed = EffectiveSpeed();
    KAudio::IDevice* device = GetDevice();
    if (device == nullptr)
        return;
    ScopedLock guard(SoundManagerKA::GetSoundLock());
    for (int32_t voice : m_Voices)
        _ApplyVoicePitch(device, voice, speed);
}

// Reaches only voices already playing; those started by Play3DVoice receive the current factor as
// they start.
void SoundKA::ApplyRolloff()
{
    KAudio::IDevice* device = GetDevice();
    SoundManager* manager = GetSoundManager();
    if (device == nullptr || manager == nullptr)
        return;
    ScopedLock guard(SoundManagerKA::GetSoundLock());
    for (int32_t voice : m_Voices)
        device->SetRolloff(voice, manager->GetRolloffFactor());
}

// Works in two passes. Instances set their own gain first and their voices are collected; the
// sound-wide gain then goes to the remaining voices. With voices 3, 5 and 7 and an instance on 5,
// only 3 and 7 get it. Without the exclusion the instance's gain would be overwritten.
void SoundKA::ApplyVolume()
{
    std::vector<int32_t> instanceVoices;
    {
        InstanceSnapshot instances(*this, 0);
        for (SoundInstance* instance : instances.Get())
        {
            instance->ApplyVolume();
            if (auto* instanceKA = dynamic_cast<SoundInstanceKA*>(instance))
                instanceVoices.push_back(instanceKA->GetVoice());
        }
    }
    KAudio::IDevice* device = GetDevice();
    if (device == nullptr)
        return;
    ScopedLock guard(SoundManagerKA::GetSoundLock());
    const float gain = std::min(ComputeGain(), 1.0f);
    for (int32_t voice : m_Voices)
    {
        if (std::find(instanceVoices.begin(), instanceVoices.end(), voice) == instanceVoices.end())
            device->SetGain(voice, gain);
    }
}

float SoundKA::GetDuration()
{
    // Loaded once, so the null check and the call use the same pointer even if the field is
    // cleared in between.
    KAudio::Sound* audioSound = m_AudioSound.load();
    return audioSound != nullptr ? audioSound->GetDuration() : 0.0f;
}

// Returns a copy made under the lock, so the caller can walk it while the sound's own list
// changes.
std::vector<int32_t> SoundKA::GetVoices()
{
    ScopedLock guard(SoundManagerKA::GetSoundLock());
    return m_Voices;
}

void SoundKA::Update()
{
    // Judged before finished voices are removed, so a sound whose last voice has just ended still
    // counts as active for this frame and turns inactive on the next.
    m_Active = m_AudioSound != nullptr && !m_Voices.empty();
    KAudio::IDevice* device = GetDevice();
    if (m_Active && device != nullptr)
    {
        ScopedLock guard(SoundManagerKA::GetSoundLock());
        if (GetLoadingState() == LS_NONE)
            RequestLoad();
        m_idleTime.store(0.0f);
        // Has to come before the instance loop, which treats a voice missing from the list as
        // finished.
        m_Voices.erase(std::remove_if(m_Voices.begin(), m_Voices.end(),
                                      [device](int32_t voice) { return !device->IsPlaying(voice); }),
                       m_Voices.end());
        InstanceSnapshot instances(*this, 0);
        for (SoundInstance* instance : instances.Get())
        {
            auto* instanceKA = dynamic_cast<SoundInstanceKA*>(instance);
            if (instanceKA == nullptr || instanceKA->GetVoice() == KAudio::kNoVoice)
                continue;
            // A finished voice is detached from its instance, so that IsPlaying-style checks on
            // the number see none; a live one follows the instance's world position.
            if (std::find(m_Voices.begin(), m_Voices.end(), instanceKA->GetVoice()) == m_Voices.end())
                instanceKA->SetVoice(KAudio::kNoVoice);
            else
                device->SetPosition(instanceKA->GetVoice(), ToVec3(instance->GetWorldPosition()));
        }
    }
    Sound::Update();
}

// --- SoundInstanceKA ------------------------------------------------------------------------

void SoundInstanceKA::Update()
{
    SoundInstance::Update();
    if (m_Voice == KAudio::kNoVoice)
        return;
    // Moves the voice as the instance itself updates, in addition to the placement done by the
    // sound's own update.
    if (auto* sound = dynamic_cast<SoundKA*>(GetSound()))
    {
        if (KAudio::IDevice* device = sound->GetDevice())
            device->SetPosition(m_Voice, ToVec3(GetWorldPosition()));
    }
}

// Called for each instance by SoundKA::ApplyVolume, which afterwards leaves this voice out of the
// sound-wide gain.
void SoundInstanceKA::ApplyVolume()
{
    auto* sound = dynamic_cast<SoundKA*>(GetSound());
    if (m_Voice == KAudio::kNoVoice || sound == nullptr)
        return;
    // Not limited to 1: OpenAL limits the source gain by its maximum gain.
    if (KAudio::IDevice* device = sound->GetDevice())
        device->SetGain(m_Voice, sound->ComputeInstanceGain(this));
}

} // namespace Keystone
