/*
 * Wraps OpenAL Soft in a Device object that owns one ALC device and one context. The opening
 * paths, through the installed override, the system default or a loopback device, end in a Device
 * whose context has just been made current. The source, buffer and listener calls do not use the
 * object's own handles: they act on whichever context is current, so with two devices alive
 * MakeCurrent must come first. Engine enumerations are turned into OpenAL names through tables and
 * switches, and failures of those calls surface only through GetError.
 */
#include "platform/audio/AudioDevice.h"

#include <iterator>
#include <mutex>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

namespace Keystone::Platform::Audio
{

namespace
{

std::mutex g_OverrideMutex;
// Read and written only under g_OverrideMutex.
Device::Opener g_Override;

ALCdevice* AsDevice(void* device)
{
    return static_cast<ALCdevice*>(device);
}

// OpenAL's names of the parameters, in the order of the enumerations.
constexpr ALenum kSourceFloatNames[] = {AL_GAIN, AL_MIN_GAIN, AL_MAX_GAIN, AL_PITCH, AL_ROLLOFF_FACTOR};
constexpr ALenum kSourceIntNames[] = {AL_BUFFER,       AL_LOOPING,           AL_SOURCE_RELATIVE,
                                      AL_SOURCE_STATE, AL_BUFFERS_PROCESSED, AL_BUFFERS_QUEUED};
// Ties each table's length to the last enumerator: RolloffFactor is 4, so five names are required.
// An enumerator added before the last one without its name stops the build, but a swapped order is
// not caught.
static_assert(std::size(kSourceFloatNames) == static_cast<size_t>(SourceFloat::RolloffFactor) + 1);
static_assert(std::size(kSourceIntNames) == static_cast<size_t>(SourceInt::BuffersQueued) + 1);

ALenum SourceFloatName(SourceFloat parameter)
{
    return kSourceFloatNames[static_cast<size_t>(parameter)];
}

ALenum SourceIntName(SourceInt parameter)
{
    return kSourceIntNames[static_cast<size_t>(parameter)];
}

SourceState StateFromAL(ALint state)
{
    switch (state)
    {
        case AL_PLAYING:
            return SourceState::Playing;
        case AL_PAUSED:
            return SourceState::Paused;
        case AL_STOPPED:
            return SourceState::Stopped;
        // AL_INITIAL lands here, and so does the 0 left by a query that failed.
        default:
            return SourceState::Initial;
    }
}

} // namespace

void Device::SetOpenOverride(Opener opener)
{
    std::lock_guard<std::mutex> guard(g_OverrideMutex);
    g_Override = std::move(opener);
}

std::unique_ptr<Device> Device::OpenDefault()
{
    Opener opener;
    {
        // The opener is copied under the lock and called after it is released, so an opener that
        // itself calls SetOpenOverride does not deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> guard(g_OverrideMutex);
        opener = g_Override;
    }
    if (opener)
        return opener();

    return Open(alcOpenDevice(nullptr), nullptr, false, 2);
}

// Takes ownership of openedDevice, which may be null when opening failed. The channel count is
// only recorded for GetChannels, not asked of the device.
std::unique_ptr<Device> Device::Open(void* openedDevice, const int* attributes, bool loopback, int channels)
{
    auto* device = static_cast<ALCdevice*>(openedDevice);
    if (device == nullptr)
        return nullptr;
    ALCcontext* context = alcCreateContext(device, attributes);
    if (context == nullptr || alcMakeContextCurrent(context) == ALC_FALSE)
    {
        // The context goes before its device, since alcCloseDevice refuses a device that still has
        // contexts.
        if (context != nullptr)
            alcDestroyContext(context);
        alcCloseDevice(device);
        return nullptr;
    }
    std::unique_ptr<Device> result(new Device());
    result->m_Device = device;
    result->m_Context = context;
    result->m_Loopback = loopback;
    result->m_Channels = channels;
    return result;
}

std::unique_ptr<Device> Device::OpenLoopback(int frequency, int channels)
{
    if (alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback") == ALC_FALSE)
        return nullptr;
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    if (open == nullptr)
        return nullptr;
    // Zero-terminated pairs. The sample type has to stay short because RenderSamples writes
    // int16_t, and any channel count other than 1 becomes stereo here and in the recorded value.
    const ALCint attributes[] = {ALC_FREQUENCY,
                                 frequency,
                                 ALC_FORMAT_CHANNELS_SOFT,
                                 channels == 1 ? ALC_MONO_SOFT : ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_SHORT_SOFT,
                                 0};
    return Open(open(nullptr), attributes, true, channels == 1 ? 1 : 2);
}

Device::~Device()
{
    auto* context = static_cast<ALCcontext*>(m_Context);
    // A context is released from being current before it is destroyed; another device's current
    // context is left alone.
    if (alcGetCurrentContext() == context)
        alcMakeContextCurrent(nullptr);
    if (context != nullptr)
        alcDestroyContext(context);
    if (m_Device != nullptr)
        alcCloseDevice(AsDevice(m_Device));
}

std::string Device::GetName() const
{
    if (m_Loopback)
        return "loopback";
    auto* device = static_cast<ALCdevice*>(m_Device);
    const ALCchar* name = nullptr;
    // The extension gives the fuller output name; without it, or when it yields an empty one, the
    // basic specifier is used.
    if (alcIsExtensionPresent(device, "ALC_ENUMERATE_ALL_EXT") != ALC_FALSE)
        name = alcGetString(device, ALC_ALL_DEVICES_SPECIFIER);
    if (name == nullptr || *name == '\0')
        name = alcGetString(device, ALC_DEVICE_SPECIFIER);
    return name != nullptr ? name : "unknown";
}

bool Device::RenderSamples(int16_t* out, int frames)
{
    if (!m_Loopback || out == nullptr || frames <= 0)
        return false;
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(AsDevice(m_Device), "alcRenderSamplesSOFT"));
    if (render == nullptr)
        return false;
    // frames counts samples per channel: 512 frames in stereo write 1024 values, so out must have
    // room for frames times GetChannels().
    render(AsDevice(m_Device), out, frames);
    return true;
}

bool Device::MakeCurrent()
{
    auto* context = static_cast<ALCcontext*>(m_Context);
    // Skips the switch when the context is already current.
    return context != nullptr && (alcGetCurrentContext() == context || alcMakeContextCurrent(context) == ALC_TRUE);
}

void Device::SetDistanceModelInverseClamped()
{
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
}

SourceId Device::GenSource()
{
    // Stays 0, which names no source, if generation fails.
    ALuint source = 0;
    alGenSources(1, &source);
    return source;
}

void Device::DeleteSource(SourceId source)
{
    ALuint name = source;
    alDeleteSources(1, &name);
}

BufferId Device::GenBuffer()
{
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    return buffer;
}

void Device::DeleteBuffer(BufferId buffer)
{
    // OpenAL refuses to delete a buffer still attached to a source, so detach or unqueue it first.
    ALuint name = buffer;
    alDeleteBuffers(1, &name);
}

void Device::BufferData(BufferId buffer, SampleFormat format, const void* data, int32_t size, int32_t rate)
{
    // Relies on OpenAL's four basic formats being consecutive in SampleFormat's order: Stereo16 is
    // 3, giving 0x1100 + 3 = 0x1103, AL_FORMAT_STEREO16. OpenAL copies the data, so the caller may
    // free it afterwards.
    alBufferData(buffer, AL_FORMAT_MONO8 + static_cast<ALenum>(format), data, size, rate);
}

void Device::SetSourceFloat(SourceId source, SourceFloat parameter, float value)
{
    alSourcef(source, SourceFloatName(parameter), value);
}

void Device::SetSourceInt(SourceId source, SourceInt parameter, int32_t value)
{
    alSourcei(source, SourceIntName(parameter), value);
}

int32_t Device::GetSourceInt(SourceId source, SourceInt parameter)
{
    ALint value = 0;
    alGetSourcei(source, SourceIntName(parameter), &value);
    // The state is translated so callers never see OpenAL's values: AL_PLAYING comes back as 1,
    // SourceState::Playing. Other parameters pass through unchanged.
    if (parameter == SourceInt::SourceState)
        return static_cast<int32_t>(StateFromAL(value));
    return value;
}

SourceState Device::GetSourceState(SourceId source)
{
    return static_cast<SourceState>(GetSourceInt(source, SourceInt::SourceState));
}

void Device::SetSourcePosition(SourceId source, float x, float y, float z)
{
    alSource3f(source, AL_POSITION, x, y, z);
}

void Device::Play(SourceId source)
{
    alSourcePlay(source);
}

void Device::Pause(SourceId source)
{
    alSourcePause(source);
}

void Device::Stop(SourceId source)
{
    // Stopping marks the queued buffers as processed, which lets UnqueueBuffers take them off.
    alSourceStop(source);
}

void Device::QueueBuffers(SourceId source, int32_t count, const BufferId* buffers)
{
    alSourceQueueBuffers(source, count, buffers);
}

void Device::UnqueueBuffers(SourceId source, int32_t count, BufferId* buffers)
{
    // Only processed buffers can be removed, so count must not exceed BuffersProcessed; the
    // removed names are written to buffers, oldest first.
    alSourceUnqueueBuffers(source, count, buffers);
}

void Device::SetListenerPosition(float x, float y, float z)
{
    alListener3f(AL_POSITION, x, y, z);
}

void Device::SetListenerOrientation(const float at[3], const float up[3])
{
    const ALfloat orientation[6] = {at[0], at[1], at[2], up[0], up[1], up[2]};
    alListenerfv(AL_ORIENTATION, orientation);
}

Error Device::GetError()
{
    // Reading clears the error. OpenAL keeps the first one until then, so it may stem from a much
    // earlier call; to check one particular call, read once before it and once after.
    switch (alGetError())
    {
        case AL_NO_ERROR:
            return Error::None;
        case AL_INVALID_NAME:
            return Error::InvalidName;
        case AL_INVALID_ENUM:
            return Error::InvalidEnum;
        case AL_INVALID_VALUE:
            return Error::InvalidValue;
        case AL_INVALID_OPERATION:
            return Error::InvalidOperation;
        case AL_OUT_OF_MEMORY:
            return Error::OutOfMemory;
        default:
            return Error::Other;
    }
}

} // namespace Keystone::Platform::Audio
