// The audio platform layer: one output device with one current context, and the source,
// buffer and listener calls the engine's two sound back ends make. It is a thin face over
// OpenAL Soft; nothing above this folder includes OpenAL.
//
// The calls act on the context made current by the last device opened (OpenAL has one
// current context per process), so only one device is open at a time. Every call is safe from
// any thread; a caller that needs several calls to act together holds its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Keystone::Platform::Audio
{

using SourceId = uint32_t;
using BufferId = uint32_t;

// The sample layout of PCM data: bit 0 set = 16-bit samples, bit 1 set = two channels.
enum class SampleFormat : uint16_t
{
    Mono8 = 0,
    Mono16 = 1,
    Stereo8 = 2,
    Stereo16 = 3
};

enum class SourceState
{
    Initial,
    Playing,
    Paused,
    Stopped
};

enum class SourceFloat
{
    Gain,
    MinGain,
    MaxGain,
    Pitch,
    RolloffFactor
};

enum class SourceInt
{
    Buffer,
    Looping,
    SourceRelative,
    // Read only.
    SourceState,
    BuffersProcessed,
    BuffersQueued
};

// The error the last calls left, read and cleared by GetError.
enum class Error
{
    None,
    InvalidName,
    InvalidEnum,
    InvalidValue,
    InvalidOperation,
    OutOfMemory,
    Other
};

class Device
{
public:
    // Opens the default output device (or what SetOpenOverride installed) and makes a context
    // on it current; null when there is no device.
    static std::unique_ptr<Device> OpenDefault();
    // A device that plays into memory: RenderSamples mixes on demand (tests). channels is 1 or
    // 2; the samples are signed 16-bit.
    static std::unique_ptr<Device> OpenLoopback(int frequency, int channels);

    // What OpenDefault opens instead of the default device while set (tests hand the back ends
    // a loopback device this way); an empty function restores the default.
    using Opener = std::function<std::unique_ptr<Device>()>;
    static void SetOpenOverride(Opener opener);

    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Mixes frames of output into the buffer (frames x channels samples); loopback devices only.
    bool RenderSamples(int16_t* out, int frames);
    // Makes this device's context the current one again: the calls on sources and buffers go to
    // the current context, which the last device opened took (two devices in one process).
    bool MakeCurrent();
    bool IsLoopback() const { return m_Loopback; }
    // The output's name as OpenAL Soft gives it ("loopback" for a loopback device).
    std::string GetName() const;
    int GetChannels() const { return m_Channels; }

    // Inverse-distance model clamped between the reference and maximum distance.
    void SetDistanceModelInverseClamped();

    SourceId GenSource();
    void DeleteSource(SourceId source);
    BufferId GenBuffer();
    void DeleteBuffer(BufferId buffer);
    void BufferData(BufferId buffer, SampleFormat format, const void* data, int32_t size, int32_t rate);

    void SetSourceFloat(SourceId source, SourceFloat parameter, float value);
    void SetSourceInt(SourceId source, SourceInt parameter, int32_t value);
    // SourceState answers a SourceState value as an int.
    int32_t GetSourceInt(SourceId source, SourceInt parameter);
    SourceState GetSourceState(SourceId source);
    void SetSourcePosition(SourceId source, float x, float y, float z);
    void Play(SourceId source);
    void Pause(SourceId source);
    void Stop(SourceId source);
    void QueueBuffers(SourceId source, int32_t count, const BufferId* buffers);
    void UnqueueBuffers(SourceId source, int32_t count, BufferId* buffers);

    void SetListenerPosition(float x, float y, float z);
    // The at (forward) vector, then the up vector.
    void SetListenerOrientation(const float at[3], const float up[3]);

    Error GetError();

private:
    Device() = default;
    // A context on the opened device made current (the device is closed when that fails).
    static std::unique_ptr<Device> Open(void* openedDevice, const int* attributes, bool loopback,
                                        int channels);

    void* m_Device = nullptr;
    void* m_Context = nullptr;
    bool m_Loopback = false;
    int m_Channels = 2;
};

} // namespace Keystone::Platform::Audio
