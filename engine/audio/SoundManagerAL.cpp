/*
 * Plays the engine's sounds on an OpenAL-style device by lending a fixed pool of device sources to
 * numbered voices. A play takes a voice, the voice borrows a source (from a voice of equal or
 * lower priority when none is free), and the sound's Update gives finished voices back. Short
 * sounds upload their data once at load; streamed ones cycle two buffers that a periodic thread
 * refills. Two locks guard the shared state: the manager's own lock for the streaming list and the
 * process-wide sound lock for device, voices and sources. Code that waits for both must take the
 * manager's lock first.
 */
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

// Read once, in onAllPluginsInit. Changing it later neither starts nor stops a thread for a
// manager that is already initialised.
std::atomic<bool> g_StreamThreadEnabled{true};

// The scratch buffer that stream data passes through; used only under the sound lock.
std::vector<uint8_t>& Scratch()
{
    // Sized to one chunk because the reads into it ask for kChunkBytes; a larger read would run
    // past its end.
    static std::vector<uint8_t> scratch(SoundAL::kChunkBytes);
    return scratch;
}

// Replaces a zero divisor by 1, so a degenerate camera matrix cannot put infinities into the
// listener's orientation.
float Divisor(float value)
{
    return value != 0.0f ? value : 1.0f;
}

} // namespace

// Error::None and Error::Other log nothing, so callers can pass on the result of every check
// without testing it first.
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

// Reading the error also clears it in OpenAL, so the check follows each device call directly; a
// later check would blame the wrong call. A null device is accepted and skipped.
void alCheckError(Platform::Audio::Device* device)
{
    if (device != nullptr)
        LogAudioError(device->GetError());
}

// --- SoundManagerAL -------------------------------------------------------------------------

SoundManagerAL::SoundManagerAL() : m_Thread(std::make_unique<Detail::PeriodicThread>()) {}

// Stops the thread here as well, for a manager destroyed without the uninit calls: the thread's
// callbacks hold this pointer. Stop can run up to three times in one shutdown, so it has to accept
// a thread that has already ended.
SoundManagerAL::~SoundManagerAL()
{
    m_Thread->Stop();
}

bool SoundManagerAL::IsStreamThreadRunning() const
{
    return m_Thread->IsRunning();
}

// One lock for the whole process, so sounds and instances can take it without having a manager at
// hand.
ICriticalSection& SoundManagerAL::GetSoundLock()
{
    static ICriticalSection lock;
    return lock;
}

void SoundManagerAL::SetStreamThreadEnabled(bool enabled)
{
    g_StreamThreadEnabled.store(enabled);
}

void SoundManagerAL::onCreate()
{
    CreatePlugin<SoundAL>(this);
    CreatePlugin<SoundInstanceAL>(this);
}

// Opens the device and creates the sources before the base class initialises and before the thread
// starts, since both may lead to code that uses them. Without a device m_Output stays null, the
// voice calls turn into no-ops and no thread is started.
void SoundManagerAL::onAllPluginsInit()
{
    {
        ScopedLock guard(GetSoundLock());
        m_Output = Platform::Audio::Device::OpenDefault();
        for (Voice& voice : m_Voices)
            voice = Voice{};
        for (Source& source : m_Sources)
        {
            source = Source{};
            if (m_Output)
            {
                // Slot 0 gets a source too, but AcquireSource searches from 1, because index 0
                // means "no source" throughout.
                source.source = m_Output->GenSource();
                alCheckError(m_Output.get());
            }
        }
    }
    if (!m_Output)
        KS_LOG_WARNING("Keystone::SoundManagerAL::onAllPluginsInit", "%s", "No audio device: sound is off");
    SoundManager::onAllPluginsInit();
    if (m_Output && g_StreamThreadEnabled.load())
    {
        // With nothing streaming the thread sleeps until a stream joins the list.
        m_Thread->SetWorkCheck(
            [this]
            {
                ScopedLock guard(*this);
                return !m_Streaming.empty();
            });
        m_Thread->Start(
            kStreamIntervalMs, [this] { StreamPass(); }, false);
    }
}

// Ends the streaming thread before the base class begins its teardown, so no refill runs while
// other objects are going away.
void SoundManagerAL::onPreUninit()
{
    m_Thread->Stop();
    SoundManager::onPreUninit();
}

// Tears down in dependency order: thread, then the sounds' buffers, then the voice and source
// tables, then the device. Sounds delete their buffers through GetOutput, so resetting the device
// earlier would leave them nothing to delete them with.
void SoundManagerAL::onUninit()
{
    // The thread must be gone before the device: it calls into it.
    m_Thread->Stop();
    SoundManager::onUninit();
    // Works on a copy of the list, so the manager's lock is not held while the sounds take the
    // sound lock and wait for the streaming list themselves.
    for (Sound* sound : _SnapshotSounds(false))
    {
        if (auto* soundAL = dynamic_cast<SoundAL*>(sound))
            soundAL->ReleaseAudioData();
    }
    {
        ScopedLock guard(*this);
        m_Streaming.clear();
    }
    ScopedLock guard(GetSoundLock());
    for (Voice& voice : m_Voices)
        voice = Voice{};
    for (Source& source : m_Sources)
        source = Source{};
    m_Output.reset();
}

// Holds the manager's lock for the whole pass, which is what lets RemoveFromStreamingList promise
// that a removed sound is no longer being refilled. RefillStream takes the sound lock inside it,
// and that fixes the order of the two locks.
void SoundManagerAL::StreamPass()
{
    ScopedLock guard(*this);
    for (SoundAL* sound : m_Streaming)
        sound->RefillStream();
}

// Adding a sound twice has no effect beyond the wake-up. Must not be called with the sound lock
// held, because it waits for the manager's lock.
void SoundManagerAL::AddToStreamingList(SoundAL* sound)
{
    ScopedLock guard(*this);
    if (std::find(m_Streaming.begin(), m_Streaming.end(), sound) == m_Streaming.end())
        m_Streaming.push_back(sound);
    m_Thread->Wake();
}

// Returns false when the manager's lock could not be had in time; the sound is then still listed
// and the caller must try again. Returns true also for a sound that was not on the list. Callers
// that hold the sound lock must pass a short limit, or they could deadlock with StreamPass.
bool SoundManagerAL::RemoveFromStreamingList(SoundAL* sound, uint32_t tryMilliseconds)
{
    Detail::TryLockGuard<ICriticalSection> guard(*this, tryMilliseconds);
    if (!guard.Owns())
        return false;
    m_Streaming.erase(std::remove(m_Streaming.begin(), m_Streaming.end(), sound), m_Streaming.end());
    return true;
}

bool SoundManagerAL::IsOnStreamingList(SoundAL* sound)
{
    ScopedLock guard(*this);
    return std::find(m_Streaming.begin(), m_Streaming.end(), sound) != m_Streaming.end();
}

// Takes the first free voice from 1 up; 0 means that all are in use. A voice is handed out even
// when no source could be had for it: it then plays nothing and reads as stopped, so the sound's
// Update retires it. The voice and source functions take no lock themselves; the caller holds the
// sound lock.
int32_t SoundManagerAL::AllocateVoice(int32_t priority)
{
    for (int32_t i = 1; i < kVoiceCount; ++i)
    {
        if (m_Voices[i].inUse)
            continue;
        m_Voices[i].inUse = true;
        m_Voices[i].source = AcquireSource(priority, i);
        m_Voices[i].priority = priority;
        return i;
    }
    return 0;
}

// Looks for a free source first, then takes one from a voice whose priority is not higher than the
// request. With a request of 3, a holder at 3 or 2 loses its source and a holder at 4 keeps it.
// The first match in index order is taken, not the holder with the lowest priority.
int32_t SoundManagerAL::AcquireSource(int32_t priority, int32_t voice)
{
    for (int32_t i = 1; i < kSourceCount; ++i)
    {
        if (!m_Sources[i].inUse)
        {
            m_Sources[i].inUse = true;
            m_Sources[i].voice = voice;
            return i;
        }
    }
    for (int32_t i = 1; i < kSourceCount; ++i)
    {
        const int32_t holder = m_Sources[i].voice;
        if (holder <= 0 || holder >= kVoiceCount || m_Voices[holder].priority > priority)
            continue;
        if (m_Output)
        {
            m_Output->Stop(m_Sources[i].source);
            alCheckError(m_Output.get());
            // Buffer 0 detaches whatever was attached or queued, so the new voice starts with an
            // empty source. OpenAL refuses this on a playing source, hence the stop before it.
            m_Output->SetSourceInt(m_Sources[i].source, SourceInt::Buffer, 0);
            alCheckError(m_Output.get());
        }
        // The losing voice stays in use, without a source.
        m_Voices[holder].source = 0;
        m_Sources[i].voice = voice;
        return i;
    }
    return 0;
}

// Accepts 0 and out-of-range indices and does nothing for them. The stop has to come before the
// detach, and the detach is what later allows the sound's buffers to be deleted.
void SoundManagerAL::ReleaseSource(int32_t source)
{
    if (source <= 0 || source >= kSourceCount)
        return;
    m_Sources[source].inUse = false;
    m_Sources[source].voice = 0;
    if (m_Output)
    {
        m_Output->Stop(m_Sources[source].source);
        alCheckError(m_Output.get());
        m_Output->SetSourceInt(m_Sources[source].source, SourceInt::Buffer, 0);
        alCheckError(m_Output.get());
    }
}

// Frees the voices and the sources they still own. Example: voice 4 lost source 2 to voice 7, so
// source 2 names voice 7 as its holder, and releasing voice 4 must not silence it. Indices outside
// the table, 0 included, are skipped.
void SoundManagerAL::ReleaseVoices(const std::vector<int32_t>& voices)
{
    for (int32_t voice : voices)
    {
        if (voice <= 0 || voice >= kVoiceCount)
            continue;
        Voice& entry = m_Voices[voice];
        entry.inUse = false;
        entry.priority = 0;
        // A source that another voice has taken over is no longer this voice's to release.
        if (entry.source > 0 && m_Sources[entry.source].voice == voice)
            ReleaseSource(entry.source);
        entry.source = 0;
    }
}

// Collects the indices first and releases them together, so that the release logic stays in
// ReleaseVoices.
void SoundManagerAL::ReapVoices()
{
    std::vector<int32_t> stale;
    for (int32_t i = 1; i < kVoiceCount; ++i)
    {
        if (!m_Voices[i].inUse && m_Voices[i].source != 0)
            stale.push_back(i);
    }
    ReleaseVoices(stale);
}

int32_t SoundManagerAL::GetVoiceSource(int32_t voice)
{
    return voice > 0 && voice < kVoiceCount ? m_Voices[voice].source : 0;
}

bool SoundManagerAL::IsVoiceInUse(int32_t voice)
{
    return voice > 0 && voice < kVoiceCount && m_Voices[voice].inUse;
}

// Translates a voice into the device's source id, through two tables. Answers 0 without a device,
// for a bad index and for a voice that has lost its source; the Voice functions below do nothing
// in those cases, so callers need not check for them.
SourceId SoundManagerAL::SourceOf(int32_t voice)
{
    if (!m_Output || voice <= 0 || voice >= kVoiceCount)
        return 0;
    const int32_t source = m_Voices[voice].source;
    if (source <= 0 || source >= kSourceCount)
        return 0;
    return m_Sources[source].source;
}

void SoundManagerAL::VoiceUnqueueBuffers(int32_t voice, int32_t count, BufferId* buffers)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_Output->UnqueueBuffers(source, count, buffers);
        alCheckError(m_Output.get());
    }
}

void SoundManagerAL::VoiceQueueBuffers(int32_t voice, int32_t count, const BufferId* buffers)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_Output->QueueBuffers(source, count, buffers);
        alCheckError(m_Output.get());
    }
}

// A voice without a source reports Stopped, and 0 for other parameters. That is how a voice whose
// source was taken away gets noticed and retired by SoundAL::Update.
int32_t SoundManagerAL::VoiceGetInt(int32_t voice, SourceInt parameter)
{
    const SourceId source = SourceOf(voice);
    if (source == 0)
        return parameter == SourceInt::SourceState ? static_cast<int32_t>(SourceState::Stopped) : 0;
    const int32_t value = m_Output->GetSourceInt(source, parameter);
    alCheckError(m_Output.get());
    return value;
}

void SoundManagerAL::VoiceStop(int32_t voice)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_Output->Stop(source);
        alCheckError(m_Output.get());
    }
}

void SoundManagerAL::VoicePlay(int32_t voice)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_Output->Play(source);
        alCheckError(m_Output.get());
    }
}

void SoundManagerAL::VoiceSetPosition(int32_t voice, const Vector3& position)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_Output->SetSourcePosition(source, position.x, position.y, position.z);
        alCheckError(m_Output.get());
    }
}

void SoundManagerAL::VoiceSetFloat(int32_t voice, SourceFloat parameter, float value)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_Output->SetSourceFloat(source, parameter, value);
        alCheckError(m_Output.get());
    }
}

void SoundManagerAL::VoiceSetInt(int32_t voice, SourceInt parameter, int32_t value)
{
    if (const SourceId source = SourceOf(voice))
    {
        m_Output->SetSourceInt(source, parameter, value);
        alCheckError(m_Output.get());
    }
}

// Derives the listener's axes from the rows of the camera's world matrix: forward is minus row 2
// and up is row 1. An identity matrix gives forward (0, 0, -1) and up (0, 1, 0). The matrix work
// is done before the sound lock is taken, to hold the lock briefly.
void SoundManagerAL::_UpdateListener()
{
    Matrix4 world;
    if (!_ListenerWorldMatrix(world))
        return;
    // Homogeneous divisors for the two directions; with a last column of 0, 0, 0, 1 both are 1 and
    // change nothing.
    const float atScale = Divisor(world[3][3] - world[2][3]);
    const float upScale = Divisor(world[1][3] + world[3][3]);
    const float at[3] = {-world[2][0] / atScale, -world[2][1] / atScale, -world[2][2] / atScale};
    const float up[3] = {world[1][0] / upScale, world[1][1] / upScale, world[1][2] / upScale};
    const Vector3 position = Matrix4GetTranslation(world);
    ScopedLock guard(GetSoundLock());
    if (!m_Output)
        return;
    m_Output->SetListenerOrientation(at, up);
    alCheckError(m_Output.get());
    m_Output->SetListenerPosition(position.x, position.y, position.z);
    alCheckError(m_Output.get());
}

void SoundManagerAL::Update()
{
    _UpdateListener();
    // Runs outside the sound lock because the sounds it reaches take that lock in ApplyPitch and
    // ApplyRolloff.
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
    if (m_Stream.load() != nullptr || m_RemovalPending.load() || m_Active.load())
        ReleaseAudioData();
}

// The order matters. Stop detaches the buffers from their sources, since OpenAL will not delete a
// buffer in use; leaving the list waits out a running refill pass; then the data can go. m_Active
// is cleared here because Stop leaves it set. Must not be called with the sound lock held.
void SoundAL::ReleaseAudioData()
{
    Stop();
    _LeaveStreamingList();
    _ReleaseData();
    m_Active.store(false);
}

// Null when there is no manager or when it belongs to another back end; callers test for it.
SoundManagerAL* SoundAL::GetManagerAL() const
{
    return dynamic_cast<SoundManagerAL*>(GetManager());
}

// False while no stream is loaded, so an unloaded sound counts as not streamed.
bool SoundAL::IsStreaming() const
{
    IAudioStream* stream = m_Stream.load();
    return stream != nullptr && stream->IsStreamed();
}

// Opens the file and prepares its device buffers. A sound that still has a stream keeps it, so a
// repeated load does not open the file twice. A failed open leaves m_Stream null, and plays are
// then deferred.
bool SoundAL::onLoad()
{
    SoundManagerAL* manager = GetManagerAL();
    if (!m_FileName.IsEmpty() && manager != nullptr && m_Stream.load() == nullptr)
    {
        IAudioStream* stream = manager->LoadStream(m_FileName.c_str());
        if (stream != nullptr && stream->GetLength() > 0)
        {
            ScopedLock guard(SoundManagerAL::GetSoundLock());
            if (Platform::Audio::Device* output = manager->GetOutput())
            {
                if (stream->IsStreamed())
                {
                    // A streamed sound only creates its two buffers here; PlayVoice fills them
                    // when a play starts.
                    m_StreamBuffers[0] = output->GenBuffer();
                    alCheckError(output);
                    m_StreamBuffers[1] = output->GenBuffer();
                    alCheckError(output);
                }
                else
                {
                    m_Buffer = output->GenBuffer();
                    alCheckError(output);
                    // OpenAL copies the data during this call, so the stream's own buffer can be
                    // freed right after. The stream object stays, because GetDuration and the
                    // stereo checks still ask it. The cast requires the stream's format values to
                    // match SampleFormat.
                    output->BufferData(m_Buffer, static_cast<SampleFormat>(stream->GetFormat()),
                                       stream->GetData(), static_cast<int32_t>(stream->GetLength()),
                                       stream->GetRate());
                    alCheckError(output);
                    stream->FreeBuffer();
                }
            }
        }
        // Published after the buffers are ready: a play that sees a stream goes on to use them
        // without a further check.
        m_Stream.store(stream);
    }
    if (manager != nullptr)
        manager->RegisterAudioResource(this);
    return Sound::onLoad();
}

// The exchange hands the stream to a single caller, so it is deleted once even if two releases
// meet. Without an open device the buffer ids are just forgotten.
void SoundAL::_ReleaseData()
{
    IAudioStream* stream = m_Stream.exchange(nullptr);
    {
        ScopedLock guard(SoundManagerAL::GetSoundLock());
        SoundManagerAL* manager = GetManagerAL();
        Platform::Audio::Device* output = manager != nullptr ? manager->GetOutput() : nullptr;
        if (output != nullptr)
        {
            for (BufferId& buffer : m_StreamBuffers)
            {
                if (buffer != 0)
                {
                    output->DeleteBuffer(buffer);
                    alCheckError(output);
                }
            }
            if (m_Buffer != 0)
            {
                output->DeleteBuffer(m_Buffer);
                alCheckError(output);
            }
        }
        m_StreamBuffers[0] = m_StreamBuffers[1] = 0;
        m_Buffer = 0;
    }
    if (stream != nullptr)
        stream->Delete();
}

// Waits as long as it takes, unlike the 1 ms attempts elsewhere, because the caller is about to
// free what the streaming thread reads. The caller must not hold the sound lock, which that thread
// may be waiting for.
void SoundAL::_LeaveStreamingList()
{
    if (SoundManagerAL* manager = GetManagerAL())
        manager->RemoveFromStreamingList(this, kWaitInfinite);
    m_RemovalPending.store(false);
}

bool SoundAL::onUnload()
{
    // The streaming thread must not reach the sound once its data is gone.
    ReleaseAudioData();
    if (SoundManager* manager = GetSoundManager())
        manager->UnregisterAudioResource(this);
    m_Active.store(false);
    m_idleTime.store(0.0f);
    return Sound::onUnload();
}

// Sends gain, pitch and rolloff to a voice that has just started. With category volume 0.5, main
// volume 1 and sound volume 0.8 the gain is 0.4.
void SoundAL::_StartVoice(SoundManagerAL* manager, int32_t voice)
{
    const float speed = EffectiveSpeed();
    const float gain = std::min(ComputeGain(), 1.0f);
    manager->VoiceSetFloat(voice, SourceFloat::Gain, gain);
    // A minimum equal to the gain stops distance from lowering it, which suits a play at the
    // listener. Play3DVoice sets the minimum back to 0.
    manager->VoiceSetFloat(voice, SourceFloat::MinGain, gain);
    // Uses the time factor last applied to the other voices rather than the current one, so voices
    // agree until _PropagateChanges updates them together.
    manager->VoiceSetFloat(voice, SourceFloat::Pitch, manager->GetAppliedTimeFactor() * speed);
    manager->VoiceSetFloat(voice, SourceFloat::RolloffFactor, manager->GetRolloffFactor());
}

void SoundAL::Play(bool loop)
{
    PlayVoice(loop);
}

// Starts or resumes a play at the listener and returns its voice, or 0 when nothing started or the
// play was deferred. A sound held in memory gets a new voice for each play, so plays can overlap.
// A streamed sound has one voice and one file position, so a second play is refused while the
// first is active and not paused.
int32_t SoundAL::PlayVoice(bool loop)
{
    IAudioStream* stream = m_Stream.load();
    SoundManagerAL* manager = GetManagerAL();
    if (GetLoadingState() == LS_NONE || stream == nullptr)
    {
        _DeferPlay(nullptr, nullptr, loop);
        return 0;
    }
    if (manager == nullptr || (stream->IsStreamed() && m_Active.load() && !m_Paused.load()))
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
                manager->VoiceSetInt(voice, SourceInt::Buffer, static_cast<int32_t>(m_Buffer));
                manager->VoiceSetInt(voice, SourceInt::Looping, loop ? 1 : 0);
                manager->VoicePlay(voice);
                m_Voices.push_back(voice);
                m_Active.store(true);
            }
        }
        else if (m_Paused.load() && m_StreamVoice != 0)
        {
            m_Paused.store(false);
            manager->VoicePlay(m_StreamVoice);
            voice = m_StreamVoice;
        }
        else if (!m_Active.load())
        {
            m_StreamVoice = manager->AllocateVoice(SoundManagerAL::kStreamPriority);
            if (m_StreamVoice != 0)
            {
                // Source looping would repeat the queued buffers instead of the file, so it stays
                // off; RefillStream loops by rewinding the stream.
                manager->VoiceSetInt(m_StreamVoice, SourceInt::Looping, 0);
                m_Loop.store(loop);
                m_Paused.store(false);
                stream->Seek(0);
                std::vector<uint8_t>& scratch = Scratch();
                const auto format = static_cast<SampleFormat>(stream->GetFormat());
                Platform::Audio::Device* output = manager->GetOutput();
                int32_t queued = 0;
                // Fills both buffers before starting. A file of one and a half chunks queues 2,
                // the second half full; one that fits in a single chunk queues 1, because the
                // second read returns nothing.
                for (BufferId buffer : m_StreamBuffers)
                {
                    const int32_t got = stream->Read(kChunkBytes, scratch.data());
                    if (got <= 0 || output == nullptr)
                        break;
                    output->BufferData(buffer, format, scratch.data(), got, stream->GetRate());
                    alCheckError(output);
                    ++queued;
                }
                manager->VoiceQueueBuffers(m_StreamVoice, queued, m_StreamBuffers);
                manager->VoicePlay(m_StreamVoice);
                m_Active.store(true);
                joinStreaming = true;
            }
            voice = m_StreamVoice;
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

// Lets PlayVoice start the sound and then moves the voice from the listener to the position. The
// deferred case is handled here and not left to PlayVoice, which would drop the position. A paused
// stream is resumed with its voice and takes the new position.
int32_t SoundAL::Play3DVoice(const Vector3& position, bool loop)
{
    IAudioStream* stream = m_Stream.load();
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
    if (stream->IsStreamed() && m_Paused.load() && m_StreamVoice != 0)
    {
        ScopedLock guard(SoundManagerAL::GetSoundLock());
        m_Paused.store(false);
        manager->VoicePlay(m_StreamVoice);
        voice = m_StreamVoice;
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
        // Lifts the floor set by _StartVoice so that the sound can fade to silence with distance.
        manager->VoiceSetFloat(voice, SourceFloat::MinGain, 0.0f);
    }
    return voice;
}

// Plays the sound on behalf of an instance, which then owns the voice. A paused instance resumes
// its voice; one that is still playing is stopped first, so an instance holds at most one voice.
// Until the sound is fully loaded the request is deferred.
void SoundAL::PlayInstance(SoundInstance* instance, bool loop)
{
    auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance);
    SoundManagerAL* manager = GetManagerAL();
    if (instanceAL == nullptr || manager == nullptr)
        return;
    IAudioStream* stream = m_Stream.load();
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
    // OpenAL places mono data in space but plays stereo data as it is, so a stereo sound gets no
    // position.
    const int32_t voice =
        stream->IsStereo() ? PlayVoice(loop) : Play3DVoice(instance->GetWorldPosition(), loop);
    if (voice == 0)
        return;
    const float speed = EffectiveSpeed();
    instanceAL->SetVoice(voice);
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    // Replaces the gain that PlayVoice set from the sound alone with one that includes the
    // instance's own volume.
    manager->VoiceSetFloat(voice, SourceFloat::Gain, std::min(ComputeInstanceGain(instance), 1.0f));
    manager->VoiceSetFloat(voice, SourceFloat::Pitch, manager->GetAppliedTimeFactor() * speed);
    manager->VoiceSetFloat(voice, SourceFloat::RolloffFactor, manager->GetRolloffFactor());
}

// Stops all voices of the sound and detaches its instances. m_Active stays set: the next Update
// finds no voices, clears it and takes a streamed sound off the streaming list. Until then a new
// play of a streamed sound does not start.
void SoundAL::Stop()
{
    if (!m_Active.load() && !m_RemovalPending.load())
        return;
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr)
        return;
    {
        ScopedLock guard(SoundManagerAL::GetSoundLock());
        IAudioStream* stream = m_Stream.load();
        if (stream != nullptr && stream->IsStreamed())
        {
            if (m_Active.load() && m_StreamVoice != 0)
            {
                manager->VoiceStop(m_StreamVoice);
                BufferId done[2] = {0, 0};
                // Stopping a source marks its queued buffers as processed, which is what allows
                // them to be unqueued. The limit of 2 matches the size of the array that receives
                // them.
                const int32_t queued =
                    std::min(manager->VoiceGetInt(m_StreamVoice, SourceInt::BuffersQueued), 2);
                if (queued > 0)
                    manager->VoiceUnqueueBuffers(m_StreamVoice, queued, done);
                manager->ReleaseVoices({m_StreamVoice});
                m_StreamVoice = 0;
                stream->Seek(0);
            }
            // The sound lock is held here while StreamPass takes the two locks the other way
            // round, so this tries for 1 ms at most. If that fails the flag stays set and Update
            // tries again.
            if (m_RemovalPending.load())
                m_RemovalPending.store(!manager->RemoveFromStreamingList(this, 1));
        }
        else
        {
            for (int32_t voice : m_Voices)
                manager->VoiceStop(voice);
            manager->ReleaseVoices(m_Voices);
            m_Voices.clear();
        }
    }
    // If the instance list is busy the snapshot is empty and the instances keep their old voice
    // numbers; Update clears those later.
    InstanceSnapshot instances(*this, 1);
    for (SoundInstance* instance : instances.Get())
    {
        if (auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance))
            instanceAL->SetVoice(0);
    }
}

// Applies to streamed sounds only; plays from memory are paused one by one through PauseInstance.
// The sound keeps its voice and stays active, which is how PlayVoice recognises a play to resume.
void SoundAL::Pause()
{
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr || !IsStreaming() || !m_Active.load())
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    if (m_StreamVoice == 0)
        return;
    manager->VoiceStop(m_StreamVoice);
    m_Paused.store(true);
}

void SoundAL::PauseInstance(SoundInstance* instance)
{
    auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance);
    SoundManagerAL* manager = GetManagerAL();
    if (instanceAL == nullptr || manager == nullptr || !m_Active.load() || instanceAL->GetVoice() == 0)
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    manager->VoiceStop(instanceAL->GetVoice());
    instanceAL->SetInstancePaused(true);
}

// A streamed sound has a single voice, so stopping one instance stops the whole sound. Otherwise
// just the instance's voice is released, leaving other plays alone. The fade time is not used.
void SoundAL::StopInstance(SoundInstance* instance, float)
{
    auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance);
    SoundManagerAL* manager = GetManagerAL();
    if (instanceAL == nullptr || manager == nullptr || !m_Active.load())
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
    // A voice that is not in the sound's list has already been given back and may belong to
    // another play, so it is not touched.
    auto found = std::find(m_Voices.begin(), m_Voices.end(), voice);
    if (found == m_Voices.end())
        return;
    instanceAL->SetVoice(0);
    manager->VoiceStop(voice);
    manager->ReleaseVoices({voice});
    m_Voices.erase(found);
}

// Pitch is the applied time factor times the speed: at half time, a sound with speed 1.2 plays at
// 0.6.
void SoundAL::ApplyPitch()
{
    const float speed = EffectiveSpeed();
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr)
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    const float pitch = manager->GetAppliedTimeFactor() * speed;
    for (int32_t voice : m_Voices)
        manager->VoiceSetFloat(voice, SourceFloat::Pitch, pitch);
    if (m_StreamVoice != 0)
        manager->VoiceSetFloat(m_StreamVoice, SourceFloat::Pitch, pitch);
}

void SoundAL::ApplyRolloff()
{
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr)
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    for (int32_t voice : m_Voices)
        manager->VoiceSetFloat(voice, SourceFloat::RolloffFactor, manager->GetRolloffFactor());
    if (m_StreamVoice != 0)
        manager->VoiceSetFloat(m_StreamVoice, SourceFloat::RolloffFactor, manager->GetRolloffFactor());
}

// Instances send their own gain first, and their voices are noted so that the loop below does not
// overwrite it with the sound's plain gain.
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
    for (int32_t voice : m_Voices)
    {
        if (std::find(instanceVoices.begin(), instanceVoices.end(), voice) == instanceVoices.end())
            manager->VoiceSetFloat(voice, SourceFloat::Gain, gain);
    }
    if (m_StreamVoice != 0)
    {
        manager->VoiceSetFloat(m_StreamVoice, SourceFloat::MinGain, gain);
        manager->VoiceSetFloat(m_StreamVoice, SourceFloat::Gain, gain);
        manager->VoiceSetFloat(m_StreamVoice, SourceFloat::MaxGain, gain);
    }
}

// Length in seconds: bytes divided by bytes per second. 352800 bytes at 44100 Hz with 4 bytes per
// frame give 2 seconds. Without a stream or a valid rate the answer is 0.
float SoundAL::GetDuration()
{
    IAudioStream* stream = m_Stream.load();
    if (stream == nullptr || stream->GetRate() <= 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(stream->GetLength()) /
                              (static_cast<double>(stream->GetRate()) * stream->GetBytesPerFrame()));
}

std::vector<int32_t> SoundAL::GetVoices()
{
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    return m_Voices;
}

// Called by StreamPass with the manager's lock held. Each pass refills at most one buffer, so a
// chunk must last longer than the thread's interval or the source runs dry.
void SoundAL::RefillStream()
{
    SoundManagerAL* manager = GetManagerAL();
    if (manager == nullptr || !m_Active.load())
        return;
    if (GetLoadingState() == LS_NONE)
        RequestLoad();
    // Reset before the pause check, so a paused sound does not count as idle either.
    m_idleTime.store(0.0f);
    // A paused source is a stopped one and reports its buffers as processed; refilling it would
    // move the file on while nothing is heard.
    if (m_Paused.load())
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    IAudioStream* stream = m_Stream.load();
    if (m_StreamVoice == 0 || stream == nullptr)
        return;
    // Reads 0 when the voice has lost its source, so the file position stands still in that case.
    const int32_t processed = manager->VoiceGetInt(m_StreamVoice, SourceInt::BuffersProcessed);
    if (processed <= 0)
        return;
    BufferId done = 0;
    manager->VoiceUnqueueBuffers(m_StreamVoice, 1, &done);
    // Keeps the free buffer in slot 1 and the one still queued in slot 0. Starting from A, B: A
    // finishes, the slots become B, A, and A is refilled; when B finishes they swap back.
    if (done == m_StreamBuffers[0])
        std::swap(m_StreamBuffers[0], m_StreamBuffers[1]);
    // Rewinds before the read, so the loop's seam falls between two buffers.
    if (m_Loop.load() && stream->IsEndOfStream())
        stream->Seek(0);
    std::vector<uint8_t>& scratch = Scratch();
    const int32_t got = stream->Read(kChunkBytes, scratch.data());
    Platform::Audio::Device* output = manager->GetOutput();
    if (got <= 0 || output == nullptr)
        return;
    output->BufferData(m_StreamBuffers[1], static_cast<SampleFormat>(stream->GetFormat()), scratch.data(),
                       got, stream->GetRate());
    alCheckError(output);
    manager->VoiceQueueBuffers(m_StreamVoice, 1, &m_StreamBuffers[1]);
    // Both buffers had played out: the source stopped and must be started on the new data.
    if (processed > 1)
        manager->VoicePlay(m_StreamVoice);
}

// Retires finished voices, moves the instances' voices along and works out whether the sound is
// still active. This is where m_Active drops after a Stop or after the last voice has ended.
void SoundAL::Update()
{
    SoundManagerAL* manager = GetManagerAL();
    if (m_Active.load() && manager != nullptr)
    {
        if (GetLoadingState() == LS_NONE)
            RequestLoad();
        m_idleTime.store(0.0f);
        bool active = false;
        {
            ScopedLock guard(SoundManagerAL::GetSoundLock());
            if (!IsStreaming())
            {
                // Gathered separately because erasing from m_Voices inside the loop would
                // invalidate the iteration. Voices that lost their source count as stopped and end
                // up here too.
                std::vector<int32_t> finished;
                for (int32_t voice : m_Voices)
                {
                    if (manager->VoiceGetInt(voice, SourceInt::SourceState) ==
                        static_cast<int32_t>(SourceState::Stopped))
                        finished.push_back(voice);
                }
                manager->ReleaseVoices(finished);
                for (int32_t voice : finished)
                    m_Voices.erase(std::find(m_Voices.begin(), m_Voices.end(), voice));
            }
            InstanceSnapshot instances(*this, 1);
            const bool stereo = GetStream() != nullptr && GetStream()->IsStereo();
            for (SoundInstance* instance : instances.Get())
            {
                auto* instanceAL = dynamic_cast<SoundInstanceAL*>(instance);
                if (instanceAL == nullptr || instanceAL->GetVoice() == 0)
                    continue;
                const int32_t voice = instanceAL->GetVoice();
                // The instance still names a voice that this sound no longer has, either because
                // it finished just above or because Stop could not reach the instance.
                if (voice != m_StreamVoice &&
                    std::find(m_Voices.begin(), m_Voices.end(), voice) == m_Voices.end())
                {
                    manager->ReleaseVoices({voice});
                    instanceAL->SetVoice(0);
                }
                else if (!stereo)
                {
                    manager->VoiceSetPosition(voice, instance->GetWorldPosition());
                }
            }
            // Worked out and stored under the sound lock, under which PlayVoice adds voices and
            // sets the flag; otherwise a play starting in between could be marked inactive.
            active = !m_Voices.empty() || m_StreamVoice != 0;
            m_Active.store(active);
        }
        // A failed attempt is remembered in m_RemovalPending and repeated on later frames by the
        // branch below, so the game thread does not wait for a long refill pass.
        if (!active && IsStreaming())
            m_RemovalPending.store(!manager->RemoveFromStreamingList(this, 1));
    }
    else if (m_RemovalPending.load() && manager != nullptr)
    {
        m_RemovalPending.store(!manager->RemoveFromStreamingList(this, 1));
    }
    Sound::Update();
}

// --- SoundInstanceAL ------------------------------------------------------------------------

void SoundInstanceAL::Update()
{
    // The base step comes first because it follows the owner; the position sent below is then this
    // frame's.
    SoundInstance::Update();
    auto* sound = dynamic_cast<SoundAL*>(GetSound());
    if (m_Voice == 0 || sound == nullptr)
        return;
    IAudioStream* stream = sound->GetStream();
    SoundManagerAL* manager = sound->GetManagerAL();
    if (manager == nullptr || stream == nullptr || stream->IsStereo())
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    manager->VoiceSetPosition(m_Voice, GetWorldPosition());
}

// Does nothing while the instance has no voice; PlayInstance computes the gain afresh at the next
// play. The product is limited to 1, so an instance volume of 1.5 over factors of 1 is sent as 1.
void SoundInstanceAL::ApplyVolume()
{
    auto* sound = dynamic_cast<SoundAL*>(GetSound());
    SoundManagerAL* manager = sound != nullptr ? sound->GetManagerAL() : nullptr;
    if (m_Voice == 0 || manager == nullptr)
        return;
    ScopedLock guard(SoundManagerAL::GetSoundLock());
    manager->VoiceSetFloat(m_Voice, SourceFloat::Gain, std::min(sound->ComputeInstanceGain(this), 1.0f));
}

} // namespace Keystone
