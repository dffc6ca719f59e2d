#include "engine/audio/SoundManagerAL.h"

#include <algorithm>

#include "engine/audio/AudioStream.h"
#include "engine/audio/detail/PeriodicThread.h"
#include "engine/audio/detail/TryLockGuard.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Thread.h"

namespace Keystone
{

using Platform::Audio::BufferId;
using Platform::Audio::Error;
using Platform::Audio::SampleFormat;
using Platform::Audio::SourceFloat;
using Platform::Audio::SourceId;
using Platform::Audio::SourceInt;
using Platform::Audio::SourceState;

namespace
{

std::atomic<bool> g_streamThreadEnabled{true};

// The scratch buffer that stream data passes through; used only under the sound lock.
std::vector<uint8_t>& Scratch()
{
    static std::vector<uint8_t> scratch(SoundAL::kChunkBytes);
    return scratch;
}

float Divisor(float value)
{
    return value != 0.0f ? value : 1.0f;
}

} // namespace

void LogAudioError(Error error)
{
    switch (error)
    {
        case Error::InvalidName:
            KS_LOG(ERROR, Keystone::alCheckError, 22, "%s", "AL_INVALID_NAME");
            break;
        case Error::InvalidEnum:
            KS_LOG(ERROR, Keystone::alCheckError, 25, "%s", "AL_INVALID_ENUM");
            break;
        case Error::InvalidValue:
            KS_LOG(ERROR, Keystone::alCheckError, 28, "%s", "AL_INVALID_VALUE");
            break;
        case Error::InvalidOperation:
            KS_LOG(ERROR, Keystone::alCheckError, 31, "%s", "AL_INVALID_OPERATION");
            break;
        case Error::OutOfMemory:
            KS_LOG(ERROR, Keystone::alCheckError, 34, "%s", "AL_OUT_OF_MEMORY");
            break;
        case Error::None:
        case Error::Other:
            break;
    }
}

void alCheckError(Platform::Audio::Device* device)
{
    if (device != nullptr)
        LogAudioError(device->GetError());
}

// --- SoundManagerAL -------------------------------------------------------------------------

SoundManagerAL::SoundManagerAL() : m_thread(std::make_unique<Detail::PeriodicThread>()) {}

SoundManagerAL::~SoundManagerAL()
{
    m_thread->Stop();
}

bool SoundManagerAL::IsStreamThreadRunning() const
{
    return m_thread->IsRunning();
}

ICriticalSection& SoundManagerAL::GetSoundLock()
{
    static ICriticalSection lock;
    return lock;
}

void SoundManagerAL::SetStreamThreadEnabled(bool enabled)
{
    g_streamThreadEnabled.store(enabled);
}

void SoundManagerAL::onCreate()
{
    CreatePlugin<SoundAL>(this);
    CreatePlugin<SoundInstanceAL>(this);
}

void SoundManagerAL::onAllPluginsInit()
{
    {
        ScopedLock guard(GetSoundLock());
        m_output = Platform::Audio::Device::OpenDefault();
        for (Voice& voice : m_voices)
            voice = Voice{};
        for (Source& source : m_sources)
        {
            source = Source{};
            if (m_output)
            {
                source.source = m_output->GenSource();
                alCheckError(m_output.get());
            }
        }
    }
    if (!m_output)
        KS_LOG_WARNING("Keystone::SoundManagerAL::onAllPluginsInit", "%s", "No audio device: sound is off");
    SoundManager::onAllPluginsInit();
    if (m_output && g_streamThreadEnabled.load())
        m_thread->Start(
            kStreamIntervalMs, [this] { StreamPass(); }, false);
}

void SoundManagerAL::onPreUninit()
{
    m_thread->Stop();
    SoundManager::onPreUninit();
}

void SoundManagerAL::onUninit()
{
    // The thread must be gone before the device: it calls into it.
    m_thread->Stop();
    SoundManager::onUninit();
    for (Sound* sound : _SnapshotSounds(false))
    {
        if (auto* soundAL = dynamic_cast<SoundAL*>(sound))
            soundAL->ReleaseAudioData();
    }
    {
        ScopedLock guard(*this);
        m_streaming.clear();
    }
    ScopedLock guard(GetSoundLock());
    for (Voice& voice : m_voices)
        voice = Voice{};
    for (Source& source : m_sources)
        source = Source{};
    m_output.reset();
}

void SoundManagerAL::StreamPass()
{
    ScopedLock guard(*this);
    for (SoundAL* sound : m_streaming)
        sound->RefillStream();
}

void SoundManagerAL::AddToStreamingList(SoundAL* sound)
{
    ScopedLock guard(*this);
    if (std::find(m_streaming.begin(), m_streaming.end(), sound) == m_streaming.end())
        m_streaming.push_back(sound);
}

bool SoundManagerAL::RemoveFromStreamingList(SoundAL* sound, uint32_t tryMilliseconds)
{
    Detail::TryLockGuard<ICriticalSection> guard(*this, tryMilliseconds);
    if (!guard.Owns())
        return false;
    m_streaming.erase(std::remove(m_streaming.begin(), m_streaming.end(), sound), m_streaming.end());
    return true;
}

bool SoundManagerAL::IsOnStreamingList(SoundAL* sound)
{
    ScopedLock guard(*this);
    return std::find(m_streaming.begin(), m_streaming.end(), sound) != m_streaming.end();
}

int32_t SoundManagerAL::AllocateVoice(int32_t priority)
{
    for (int32_t i = 1; i < kVoiceCount; ++i)
    {
        if (m_voices[i].inUse)
            continue;
        m_voices[i].inUse = true;
        m_voices[i].source = AcquireSource(priority, i);
        m_voices[i].priority = priority;
        return i;
    }
    return 0;
}

int32_t SoundManagerAL::AcquireSource(int32_t priority, int32_t voice)
{
    for (int32_t i = 1; i < kSourceCount; ++i)
    {
        if (!m_sources[i].inUse)
        {
            m_sources[i].inUse = true;
            m_sources[i].voice = voice;
            return i;
        }
    }
    for (int32_t i = 1; i < kSourceCount; ++i)
    {
        const int32_t holder = m_sources[i].voice;
        if (holder <= 0 || holder >= kVoiceCount || m_voices[holder].priority > priority)
            continue;
        if (m_output)
        {
            m_output->Stop(m_sources[i].source);
            alCheckError(m_output.get());
            m_output->SetSourceInt(m_sources[i].source, SourceInt::Buffer, 0);
            alCheckError(m_output.get());
        }
        // The losing voice stays in use, without a source.
        m_voices[holder].source = 0;
        m_sources[i].voice = voice;
        return i;
    }
    return 0;
}

void SoundManagerAL::ReleaseSource(int32_t source)
{
    if (source <= 0 || source >= kSourceCount)
        return;
    m_sources[source].inUse = false;
    m_sources[source].voice = 0;
    if (m_output)
    {
        m_output->Stop(m_sources[source].source);
        alCheckError(m_output.get());
        m_output->SetSourceInt(m_sources[source].source, SourceInt::Buffer, 0);
        alCheckError(m_output.get());
    }
}

void SoundManagerAL::ReleaseVoices(const std::vector<int32_t>& voices)
{
    for (int32_t voice : voices)
    {
        if (voice <= 0 || voice >= kVoiceCount)
            continue;
        Voice& entry = m_voices[voice];
        entry.inUse = false;
        entry.priority = 0;
        // A source that another voice has taken over is no longer this voice's to release.
        if (entry.source > 0 && m_sources[entry.source].voice == voice)
            ReleaseSource(entry.source);
        entry.source = 0;
    }
}

void SoundManagerAL::ReapVoices()
{
    std::vector<int32_t> stale;
    for (int32_t i = 1; i < kVoiceCount; ++i)
    {
        if (!m_voices[i].inUse && m_voices[i].source != 0)
            stale.push_back(i);
    }
    ReleaseVoices(stale);
}

int32_t SoundManagerAL::GetVoiceSource(int32_t voice)
{
    return voice > 0 && voice < kVoiceCount ? m_voices[voice].source : 0;
}

bool SoundManagerAL::IsVoiceInUse(int32_t voice)
{
    return voice > 0 && voice < kVoiceCount && m_voices[voice].inUse;
}

SourceId SoundManagerAL::SourceOf(int32_t voice)
{
    if (!m_output || voice <= 0 || voice >= kVoiceCount)
        return 0;
    const int32_t source = m_voices[voice].source;
    if (source <= 0 || source >= kSourceCount)
        return 0;
    return m_sources[source].source;
}

void SoundManagerAL::VoiceUnqueueBuffers(int32_t voice, int32_t count, BufferId* buffers)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_output->UnqueueBuffers(source, count, buffers);
        alCheckError(m_output.get());
    }
}

void SoundManagerAL::VoiceQueueBuffers(int32_t voice, int32_t count, const BufferId* buffers)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_output->QueueBuffers(source, count, buffers);
        alCheckError(m_output.get());
    }
}

int32_t SoundManagerAL::VoiceGetInt(int32_t voice, SourceInt parameter)
{
    const SourceId source = SourceOf(voice);
    if (source == 0)
        return parameter == SourceInt::SourceState ? static_cast<int32_t>(SourceState::Stopped) : 0;
    const int32_t value = m_output->GetSourceInt(source, parameter);
    alCheckError(m_output.get());
    return value;
}

void SoundManagerAL::VoiceStop(int32_t voice)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_output->Stop(source);
        alCheckError(m_output.get());
    }
}

void SoundManagerAL::VoicePlay(int32_t voice)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_output->Play(source);
        alCheckError(m_output.get());
    }
}

void SoundManagerAL::VoiceSetPosition(int32_t voice, const Vector3& position)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_output->SetSourcePosition(source, position.x, position.y, position.z);
        alCheckError(m_output.get());
    }
}

void SoundManagerAL::VoiceSetFloat(int32_t voice, SourceFloat parameter, float value)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_output->SetSourceFloat(source, parameter, value);
        alCheckError(m_output.get());
    }
}

void SoundManagerAL::VoiceSetInt(int32_t voice, SourceInt parameter, int32_t value)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_output->SetSourceInt(source, parameter, value);
        alCheckError(m_output.get());
    }
}

void SoundManagerAL::_UpdateListener()
{
    Matrix4 world;
    if (!_ListenerWorldMatrix(world))
        return;
    const float atScale = Divisor(world[3][3] - world[2][3]);
    const float upScale = Divisor(world[1][3] + world[3][3]);
    const float at[3] = {-world[2][0] / atScale, -world[2][1] / atScale, -world[2][2] / atScale};
    const float up[3] = {world[1][0] / upScale, world[1][1] / upScale, world[1][2] / upScale};
    const Vector3 position = Matrix4GetTranslation(world);
    ScopedLock guard(GetSoundLock());
    if (!m_output)
        return;
    m_output->SetListenerOrientation(at, up);
    alCheckError(m_output.get());
    m_output->SetListenerPosition(position.x, position.y, position.z);
    alCheckError(m_output.get());
}

void SoundManagerAL::Update()
{
    _UpdateListener();
    _PropagateChanges(true);
    {
        ScopedLock guard(GetSoundLock());
        ReapVoices();
    }
    SoundManager::Update();
}

// --- SoundAL --------------------------------------------------------------------------------

SoundAL::~SoundAL()
{
    // The manager gives back every sound's data when it shuts down; a sound deleted while it
    // runs gives back its own.
    if (m_stream.load() != nullptr || m_removalPending.load() || m_active.load())
        ReleaseAudioData();
}

void SoundAL::ReleaseAudioData()
{
    Stop();
    _LeaveStreamingList();
    _ReleaseData();
    m_active.store(false);
}

SoundManagerAL* SoundAL::GetManagerAL() const
{
    return dynamic_cast<SoundManagerAL*>(GetManager());
}

bool SoundAL::IsStreaming() const
{
    IAudioStream* stream = m_stream.load();
    return stream != nullptr && stream->IsStreamed();
}

bool SoundAL::onLoad()
{
    SoundManagerAL* manager = GetManagerAL();
    if (!m_FileName.IsEmpty() && manager != nullptr && m_stream.load() == nullptr)
    {
        IAudioStream* stream = manager->LoadStream(m_FileName.c_str());
        if (stream != nullptr && stream->GetLength() > 0)
        {
            ScopedLock guard(SoundManagerAL::GetSoundLock());
            if (Platform::Audio::Device* output = manager->GetOutput())
            {
                if (stream->IsStreamed())
                {
                    m_streamBuffers[0] = output->GenBuffer();
                    alCheckError(output);
                    m_streamBuffers[1] = output->GenBuffer();
                    alCheckError(output);
                }
                else
                {
                    m_buffer = output->GenBuffer();
                    alCheckError(output);
                    output->BufferData(m_buffer, static_cast<SampleFormat>(stream->GetFormat()),
                                       stream->GetData(), static_cast<int32_t>(stream->GetLength()),
                                       stream->GetRate());
                    alCheckError(output);
                    stream->FreeBuffer();
                }
            }
        }
        m_stream.store(stream);
    }
    if (manager != nullptr)
        manager->RegisterAudioResource(this);
    return Sound::onLoad();
}

void SoundAL::_ReleaseData()
{
    IAudioStream* stream = m_stream.exchange(nullptr);
    {
        ScopedLock guard(SoundManagerAL::GetSoundLock());
        SoundManagerAL* manager = GetManagerAL();
        Platform::Audio::Device* output = manager != nullptr ? manager->GetOutput() : nullptr;
        if (output != nullptr)
        {
            for (BufferId& buffer : m_streamBuffers)
            {
                if (buffer != 0)
                {
                    output->DeleteBuffer(buffer);
                    alCheckError(output);
                }
            }
            if (m_buffer != 0)
            {
                output->DeleteBuffer(m_buffer);
                alCheckError(output);
            }
        }
        m_streamBuffers[0] = m_streamBuffers[1] = 0;
        m_buffer = 0;
    }
    if (stream != nullptr)
        stream->Delete();
}

void SoundAL::_LeaveStreamingList()
{
    if (SoundManagerAL* manager = GetManagerAL())
        manager->RemoveFromStreamingList(this, WAIT_INFINITE);
    m_removalPending.store(false);
}

bool SoundAL::onUnload()
{
    // The streaming thread must not reach the sound once its data is gone.
    ReleaseAudioData();
    if (SoundManager* manager = GetSoundManager())
        manager->UnregisterAudioResource(this);
    m_active.store(false);
    m_idleTime.store(0.0f);
    return Sound::onUnload();
}

void SoundAL::_StartVoice(SoundManagerAL* manager, int32_t voice)
{
    const float speed = EffectiveSpeed();
    const float gain = std::min(ComputeGain(), 1.0f);
    manager->VoiceSetFloat(voice, SourceFloat::Gain, gain);
    manager->VoiceSetFloat(voice, SourceFloat::MinGain, gain);
    manager->VoiceSetFloat(voice, SourceFloat::Pitch, manager->GetAppliedTimeFactor() * speed);
    manager->VoiceSetFloat(voice, SourceFloat::RolloffFactor, manager->GetRolloffFactor());
}

void SoundAL::Play(bool loop)
{
    PlayVoice(loop);
}

int32_t SoundAL::PlayVoice(bool loop)
{
    IAudioStream* stream = m_stream.load();
    SoundManagerAL* manager = GetManagerAL();
    if (GetLoadingState() == LS_NONE || stream == nullptr)
    {
        _DeferPlay(nullptr, nullptr, loop);
        return 0;
    }
    if (manager == nullptr || (stream->IsStreamed() && m_active.load() && !m_paused.load()))
        return 0;
    int32_t voice = 0;
    bool joinStreaming = false;
    {
        ScopedLock guard(SoundManagerAL::GetSoundLock());
        if (!stream->IsStreamed())
        {
            voice = manager->AllocateVoice(m_Priority);
            if (voice != 0)
            {
                manager->VoiceSetInt(voice, SourceInt::Buffer, static_cast<int32_t>(m_buffer));
                manager->VoiceSetInt(voice, SourceInt::Looping, loop ? 1 : 0);
                manager->VoicePlay(voice);
                m_voices.push_back(voice);
                m_active.store(true);
            }
        }
        else if (m_paused.load() && m_streamVoice != 0)
        {
            m_paused.store(false);
            manager->VoicePlay(m_streamVoice);
            voice = m_streamVoice;
        }
        else if (!m_active.load())
        {
            m_streamVoice = manager->AllocateVoice(SoundManagerAL::kStreamPriority);
            if (m_streamVoice != 0)
            {
                manager->VoiceSetInt(m_streamVoice, SourceInt::Looping, 0);
                m_loop.store(loop);
                m_paused.store(false);
                stream->Seek(0);
                std::vector<uint8_t>& scratch = Scratch();
                const auto format = static_cast<SampleFormat>(stream->GetFormat());
                Platform::Audio::Device* output = manager->GetOutput();
                int32_t queued = 0;
                for (BufferId buffer : m_streamBuffers)
                {
                    const int32_t got = stream->Read(kChunkBytes, scratch.data());
                    if (got <= 0 || output == nullptr)
                        break;
                    output->BufferData(buffer, format, scratch.data(), got, stream->GetRate());
                    alCheckError(output);
                    ++queued;
                }
                manager->VoiceQueueBuffers(m_streamVoice, queued, m_streamBuffers);
                manager->VoicePlay(m_streamVoice);
                m_active.store(true);
                joinStreaming = true;
            }
            voice = m_streamVoice;
        }
        if (voice != 0)
        {
            // Without a position the sound plays at the listener (a source handed over from a
            // 3D play would otherwise keep that play's place).
            manager->VoiceSetInt(voice, SourceInt::SourceRelative, 1);
            manager->VoiceSetPosition(voice, Vector3{});
            _StartVoice(manager, voice);
        }
    }
    // The streaming thread takes the manager's lock before the sound lock: join its list only
    // once the sound lock is released.
    if (joinStreaming)
        manager->AddToStreamingList(this);
    m_idleTime.store(0.0f);
    return voice;
}

void SoundAL::Play3D(const Vector3& position, bool loop)
{
    Play3DVoice(position, loop);
}

int32_t SoundAL::Play3DVoice(const Vector3& position, bool loop)
{
    IAudioStream* stream = m_stream.load();
    SoundManagerAL* manager = GetManagerAL();
    if (GetLoadingState() == LS_NONE || stream == nullptr)
    {
        _DeferPlay(nullptr, &position, loop);
        return 0;
    }
    if (manager == nullptr)
        return 0;
    m_idleTime.store(0.0f);
    int32_t voice = 0;
    if (stream->IsStreamed() && m_paused.load() && m_streamVoice != 0)
    {
        ScopedLock guard(SoundManagerAL::GetSoundLock());
        m_paused.store(false);
        manager->VoicePlay(m_streamVoice);
        voice = m_streamVoice;
    }
    else
    {
        voice = PlayVoice(loop);
    }
    if (voice != 0)
    {
        ScopedLock guard(SoundManagerAL::GetSoundLock());
        manager->VoiceSetInt(voice, SourceInt::SourceRelative, 0);
        manager->VoiceSetPosition(voice, position);
        manager->VoiceSetFloat(voice, SourceFloat::MinGain, 0.0f);
    }
    return voice;
}

void SoundAL::PlayInstance(SoundInstance* instance, bool loop)
{
    auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance);
    SoundManagerAL* manager = GetManagerAL();
    if (instanceAL == nullptr || manager == nullptr)
        return;
    IAudioStream* stream = m_stream.load();
    if (GetLoadingState() != LS_LOADED || stream == nullptr)
    {
        _DeferPlay(instance, nullptr, loop);
        return;
    }
    m_idleTime.store(0.0f);
    if (instanceAL->GetVoice() != 0)
    {
        if (instanceAL->IsInstancePaused())
        {
            ScopedLock guard(SoundManagerAL::GetSoundLock());
            manager->VoicePlay(instanceAL->GetVoice());
            instanceAL->SetInstancePaused(false);
            return;
        }
        StopInstance(instance, 0.0f);
    }
    const int32_t voice =
        stream->IsStereo() ? PlayVoice(loop) : Play3DVoice(instance->GetWorldPosition(), loop);
    if (voice == 0)
        return;
    const float speed = EffectiveSpeed();
    instanceAL->SetVoice(voice);
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    manager->VoiceSetFloat(voice, SourceFloat::Gain, std::min(ComputeInstanceGain(instance), 1.0f));
    manager->VoiceSetFloat(voice, SourceFloat::Pitch, manager->GetAppliedTimeFactor() * speed);
    manager->VoiceSetFloat(voice, SourceFloat::RolloffFactor, manager->GetRolloffFactor());
}

void SoundAL::Stop()
{
    if (!m_active.load() && !m_removalPending.load())
        return;
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr)
        return;
    {
        ScopedLock guard(SoundManagerAL::GetSoundLock());
        IAudioStream* stream = m_stream.load();
        if (stream != nullptr && stream->IsStreamed())
        {
            if (m_active.load() && m_streamVoice != 0)
            {
                manager->VoiceStop(m_streamVoice);
                BufferId done[2] = {0, 0};
                const int32_t queued =
                    std::min(manager->VoiceGetInt(m_streamVoice, SourceInt::BuffersQueued), 2);
                if (queued > 0)
                    manager->VoiceUnqueueBuffers(m_streamVoice, queued, done);
                manager->ReleaseVoices({m_streamVoice});
                m_streamVoice = 0;
                stream->Seek(0);
            }
            if (m_removalPending.load())
                m_removalPending.store(!manager->RemoveFromStreamingList(this, 1));
        }
        else
        {
            for (int32_t voice : m_voices)
                manager->VoiceStop(voice);
            manager->ReleaseVoices(m_voices);
            m_voices.clear();
        }
    }
    InstanceSnapshot instances(*this, 1);
    for (SoundInstance* instance : instances.Get())
    {
        if (auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance))
            instanceAL->SetVoice(0);
    }
}

void SoundAL::Pause()
{
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr || !IsStreaming() || !m_active.load())
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    if (m_streamVoice == 0)
        return;
    manager->VoiceStop(m_streamVoice);
    m_paused.store(true);
}

void SoundAL::PauseInstance(SoundInstance* instance)
{
    auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance);
    SoundManagerAL* manager = GetManagerAL();
    if (instanceAL == nullptr || manager == nullptr || !m_active.load() || instanceAL->GetVoice() == 0)
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    manager->VoiceStop(instanceAL->GetVoice());
    instanceAL->SetInstancePaused(true);
}

void SoundAL::StopInstance(SoundInstance* instance, float)
{
    auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance);
    SoundManagerAL* manager = GetManagerAL();
    if (instanceAL == nullptr || manager == nullptr || !m_active.load())
        return;
    if (IsStreaming())
    {
        Stop();
        instanceAL->SetVoice(0);
        return;
    }
    const int32_t voice = instanceAL->GetVoice();
    if (voice == 0)
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    auto found = std::find(m_voices.begin(), m_voices.end(), voice);
    if (found == m_voices.end())
        return;
    instanceAL->SetVoice(0);
    manager->VoiceStop(voice);
    manager->ReleaseVoices({voice});
    m_voices.erase(found);
}

void SoundAL::ApplyPitch()
{
    const float speed = EffectiveSpeed();
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr)
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    const float pitch = manager->GetAppliedTimeFactor() * speed;
    for (int32_t voice : m_voices)
        manager->VoiceSetFloat(voice, SourceFloat::Pitch, pitch);
    if (m_streamVoice != 0)
        manager->VoiceSetFloat(m_streamVoice, SourceFloat::Pitch, pitch);
}

void SoundAL::ApplyRolloff()
{
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr)
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    for (int32_t voice : m_voices)
        manager->VoiceSetFloat(voice, SourceFloat::RolloffFactor, manager->GetRolloffFactor());
    if (m_streamVoice != 0)
        manager->VoiceSetFloat(m_streamVoice, SourceFloat::RolloffFactor, manager->GetRolloffFactor());
}

void SoundAL::ApplyVolume()
{
    std::vector<int32_t> instanceVoices;
    {
        InstanceSnapshot instances(*this, 1);
        for (SoundInstance* instance : instances.Get())
        {
            instance->ApplyVolume();
            if (auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance))
                instanceVoices.push_back(instanceAL->GetVoice());
        }
    }
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr)
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    const float gain = std::min(ComputeGain(), 1.0f);
    for (int32_t voice : m_voices)
    {
        if (std::find(instanceVoices.begin(), instanceVoices.end(), voice) == instanceVoices.end())
            manager->VoiceSetFloat(voice, SourceFloat::Gain, gain);
    }
    if (m_streamVoice != 0)
    {
        manager->VoiceSetFloat(m_streamVoice, SourceFloat::MinGain, gain);
        manager->VoiceSetFloat(m_streamVoice, SourceFloat::Gain, gain);
        manager->VoiceSetFloat(m_streamVoice, SourceFloat::MaxGain, gain);
    }
}

float SoundAL::GetDuration()
{
    IAudioStream* stream = m_stream.load();
    if (stream == nullptr || stream->GetRate() <= 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(stream->GetLength()) /
                              (static_cast<double>(stream->GetRate()) * stream->GetBytesPerFrame()));
}

std::vector<int32_t> SoundAL::GetVoices()
{
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    return m_voices;
}

void SoundAL::RefillStream()
{
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr || !m_active.load())
        return;
    if (GetLoadingState() == LS_NONE)
        RequestLoad();
    m_idleTime.store(0.0f);
    if (m_paused.load())
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    IAudioStream* stream = m_stream.load();
    if (m_streamVoice == 0 || stream == nullptr)
        return;
    const int32_t processed = manager->VoiceGetInt(m_streamVoice, SourceInt::BuffersProcessed);
    if (processed <= 0)
        return;
    BufferId done = 0;
    manager->VoiceUnqueueBuffers(m_streamVoice, 1, &done);
    if (done == m_streamBuffers[0])
        std::swap(m_streamBuffers[0], m_streamBuffers[1]);
    if (m_loop.load() && stream->IsEndOfStream())
        stream->Seek(0);
    std::vector<uint8_t>& scratch = Scratch();
    const int32_t got = stream->Read(kChunkBytes, scratch.data());
    Platform::Audio::Device* output = manager->GetOutput();
    if (got <= 0 || output == nullptr)
        return;
    output->BufferData(m_streamBuffers[1], static_cast<SampleFormat>(stream->GetFormat()), scratch.data(),
                       got, stream->GetRate());
    alCheckError(output);
    manager->VoiceQueueBuffers(m_streamVoice, 1, &m_streamBuffers[1]);
    // Both buffers had played out: the source stopped and must be started on the new data.
    if (processed > 1)
        manager->VoicePlay(m_streamVoice);
}

void SoundAL::Update()
{
    SoundManagerAL* manager = GetManagerAL();
    if (m_active.load() && manager != nullptr)
    {
        if (GetLoadingState() == LS_NONE)
            RequestLoad();
        m_idleTime.store(0.0f);
        bool active = false;
        {
            ScopedLock guard(SoundManagerAL::GetSoundLock());
            if (!IsStreaming())
            {
                std::vector<int32_t> finished;
                for (int32_t voice : m_voices)
                {
                    if (manager->VoiceGetInt(voice, SourceInt::SourceState) ==
                        static_cast<int32_t>(SourceState::Stopped))
                        finished.push_back(voice);
                }
                manager->ReleaseVoices(finished);
                for (int32_t voice : finished)
                    m_voices.erase(std::find(m_voices.begin(), m_voices.end(), voice));
            }
            InstanceSnapshot instances(*this, 1);
            const bool stereo = GetStream() != nullptr && GetStream()->IsStereo();
            for (SoundInstance* instance : instances.Get())
            {
                auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance);
                if (instanceAL == nullptr || instanceAL->GetVoice() == 0)
                    continue;
                const int32_t voice = instanceAL->GetVoice();
                if (voice != m_streamVoice &&
                    std::find(m_voices.begin(), m_voices.end(), voice) == m_voices.end())
                {
                    manager->ReleaseVoices({voice});
                    instanceAL->SetVoice(0);
                }
                else if (!stereo)
                {
                    manager->VoiceSetPosition(voice, instance->GetWorldPosition());
                }
            }
            active = !m_voices.empty() || m_streamVoice != 0;
            m_active.store(active);
        }
        if (!active && IsStreaming())
            m_removalPending.store(!manager->RemoveFromStreamingList(this, 1));
    }
    else if (m_removalPending.load() && manager != nullptr)
    {
        m_removalPending.store(!manager->RemoveFromStreamingList(this, 1));
    }
    Sound::Update();
}

// --- SoundInstanceAL ------------------------------------------------------------------------

void SoundInstanceAL::Update()
{
    SoundInstance::Update();
    auto* sound = dynamic_cast<SoundAL*>(GetSound());
    if (m_voice == 0 || sound == nullptr)
        return;
    IAudioStream* stream = sound->GetStream();
    SoundManagerAL* manager = sound->GetManagerAL();
    if (manager == nullptr || stream == nullptr || stream->IsStereo())
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    manager->VoiceSetPosition(m_voice, GetWorldPosition());
}

void SoundInstanceAL::ApplyVolume()
{
    auto* sound = dynamic_cast<SoundAL*>(GetSound());
    SoundManagerAL* manager = sound != nullptr ? sound->GetManagerAL() : nullptr;
    if (m_voice == 0 || manager == nullptr)
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    manager->VoiceSetFloat(m_voice, SourceFloat::Gain, std::min(sound->ComputeInstanceGain(this), 1.0f));
}

} // namespace Keystone
