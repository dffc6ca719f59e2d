// KAudio: the engine's small audio library. It owns the output device, decodes Ogg Vorbis
// sounds, keeps short sounds decoded in device buffers within a byte budget, hands out
// sources on demand up to a maximum, and streams long sounds through pairs of buffers that its
// own thread refills every 10 ms. It knows nothing of plugins, resources or the game.
//
// A voice is an integer naming one play: the index of its source in the device's source table
// in the low 8 bits and the source's generation above them. A source handed to a new play gets
// a new generation, so an old voice whose source was reused by another play names nothing any
// more and every operation on it does nothing. -1 is no voice.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"

namespace Keystone::Detail
{
class PeriodicThread;
}

namespace KAudio
{

constexpr int32_t kNoVoice = -1;
// Bytes of PCM above which a sound is streamed instead of decoded whole.
constexpr uint64_t kStreamThreshold = 0x7FFFF;
// Bytes decoded into one stream buffer, and the budget one stream slot counts for.
constexpr int32_t kStreamChunk = 0x10000;
constexpr uint64_t kStreamSlotBytes = 0x20000;
// Time between two update passes of the library's thread, in milliseconds.
constexpr uint32_t kUpdateIntervalMs = 10;

// How the library reaches sound files. The defaults use the C runtime; the host replaces the
// whole table before the first sound opens.
struct FileCallbacks
{
    void* (*open)(const char* name) = nullptr; // a handle or null
    size_t (*read)(void* buffer, size_t size, size_t count, void* handle) = nullptr;
    int (*seek)(void* handle, int64_t offset, int origin) = nullptr; // 0 on success
    int (*close)(void* handle) = nullptr;
    long (*tell)(void* handle) = nullptr;
};

void SetFileCallbacks(const FileCallbacks& callbacks);
FileCallbacks GetFileCallbacks();
FileCallbacks DefaultFileCallbacks();

// One sound, made from a file name. The device decodes it on its first play. Safe to use from
// the host's thread and the update thread at once.
class Sound
{
public:
    static constexpr uint8_t FlagStreamed = 1;
    static constexpr uint8_t FlagStereo = 2;

    explicit Sound(const char* fileName);
    ~Sound();
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    // True when the sound has a decoder afterwards. The name must end in "ogg"; files with more
    // than two channels are refused.
    bool Open();
    void Close();
    bool IsOpen();
    // Decodes signed 16-bit little-endian PCM; the bytes delivered (0 at the end, and after a
    // decoder error, which also closes the decoder).
    int32_t Read(void* destination, int32_t count);
    void Rewind();
    // Seconds of PCM (opens the file when it is not open yet); 0 when unknown.
    float GetDuration();

    const std::string& GetFileName() const { return m_FileName; }
    uint8_t GetFlags() const { return m_Flags.load(); }
    void SetStreamed() { m_Flags.fetch_or(FlagStreamed); }
    bool IsStereo() const { return (m_Flags.load() & FlagStereo) != 0; }
    int32_t GetRate() const { return m_Rate.load(); }
    uint64_t GetSize() const { return m_Size.load(); }
    int32_t GetCacheIndex() const { return m_CacheIndex.load(); }
    void SetCacheIndex(int32_t index) { m_CacheIndex.store(index); }
    int32_t GetStreamVoice() const { return m_StreamVoice.load(); }
    void SetStreamVoice(int32_t voice) { m_StreamVoice.store(voice); }

    // The decoder state (vorbisfile's, with the file handle it reads through).
    struct Decoder;

private:
    void CloseLocked();

    std::recursive_mutex m_Mutex;
    std::unique_ptr<Decoder> m_Decoder;
    std::atomic<uint8_t> m_Flags{0};
    std::atomic<int32_t> m_Rate{0};
    std::string m_FileName;
    std::atomic<uint64_t> m_Size{0};
    std::atomic<int32_t> m_CacheIndex{-1};
    std::atomic<int32_t> m_StreamVoice{kNoVoice};
};

struct Vec3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

class IDevice
{
public:
    virtual ~IDevice() = default;
    // False when no output device could be opened; every later call then does nothing.
    virtual bool Init(uint64_t byteBudget, int32_t maxSources) = 0;
    virtual void Shutdown() = 0;
    virtual int32_t Play(Sound* sound) = 0;
    virtual int32_t Play3D(Sound* sound, const Vec3& position, float rolloff) = 0;
    virtual void Stop(int32_t voice) = 0;
    virtual void SetLooping(int32_t voice, bool looping) = 0;
    virtual bool IsPlaying(int32_t voice) = 0;
    virtual bool IsPaused(int32_t voice) = 0;
    virtual void SetGain(int32_t voice, float gain) = 0;
    virtual void SetPitch(int32_t voice, float pitch) = 0;
    virtual void SetRolloff(int32_t voice, float rolloff) = 0;
    virtual void SetPaused(int32_t voice, bool paused) = 0;
    virtual void BeginUpdate() = 0;
    virtual void Update() = 0;
    virtual void EndUpdate() = 0;
    virtual void ReleaseAll() = 0;
    // Stops every play of the sound and drops its cached data and stream slot, so that the
    // host may delete it.
    virtual void ReleaseSound(Sound* sound) = 0;
    virtual void SetPosition(int32_t voice, const Vec3& position) = 0;
    virtual void SetListenerPosition(const Vec3& position) = 0;
    virtual void SetListenerOrientation(const Vec3& at, const Vec3& up) = 0;
    virtual void GetStats(int32_t* sources, int32_t* streams, int32_t* cached, uint64_t* bytesInUse) = 0;
    // Whether Update has anything to do; the update thread sleeps while it has not. A device that
    // cannot tell answers true (updated at every interval).
    virtual bool NeedsUpdate() { return true; }
    // What the device calls when it gives Update work again (a stream starts): the update
    // thread's wake. It may be called with the device's own lock held.
    virtual void SetUpdateWake(std::function<void()> wake) { (void)wake; }
};

class DeviceAL : public IDevice
{
public:
    DeviceAL() = default;
    ~DeviceAL() override;

    bool Init(uint64_t byteBudget, int32_t maxSources) override;
    void Shutdown() override;
    int32_t Play(Sound* sound) override;
    int32_t Play3D(Sound* sound, const Vec3& position, float rolloff) override;
    void Stop(int32_t voice) override;
    void SetLooping(int32_t voice, bool looping) override;
    bool IsPlaying(int32_t voice) override;
    bool IsPaused(int32_t voice) override;
    void SetGain(int32_t voice, float gain) override;
    void SetPitch(int32_t voice, float pitch) override;
    void SetRolloff(int32_t voice, float rolloff) override;
    void SetPaused(int32_t voice, bool paused) override;
    void BeginUpdate() override {}
    void Update() override;
    void EndUpdate() override {}
    void ReleaseAll() override;
    void ReleaseSound(Sound* sound) override;
    void SetPosition(int32_t voice, const Vec3& position) override;
    void SetListenerPosition(const Vec3& position) override;
    void SetListenerOrientation(const Vec3& at, const Vec3& up) override;
    void GetStats(int32_t* sources, int32_t* streams, int32_t* cached, uint64_t* bytesInUse) override;
    // Only streams are refilled by Update: without one playing there is nothing to do.
    bool NeedsUpdate() override;
    void SetUpdateWake(std::function<void()> wake) override;

    bool HasDevice();
    // The output device (tests render a loopback device through it); null without one.
    Keystone::Platform::Audio::Device* GetOutput() { return m_Output.get(); }
    // The generation-checked source of a voice; 0 when the voice names nothing.
    Keystone::Platform::Audio::SourceId SourceOfVoice(int32_t voice);

private:
    using SourceId = Keystone::Platform::Audio::SourceId;
    using BufferId = Keystone::Platform::Audio::BufferId;

    struct CacheEntry
    {
        BufferId buffer = 0;
        uint64_t size = 0;
        Sound* sound = nullptr;
    };
    struct SourceEntry
    {
        SourceId source = 0;
        bool looping = false;
        bool streaming = false;
        uint32_t generation = 0;
        Sound* sound = nullptr; // what it plays from the cache, for ReleaseSound
    };
    struct StreamSlot
    {
        BufferId buffers[2] = {0, 0};
        bool queued[2] = {false, false};
        SourceId source = 0;
        Sound* sound = nullptr;
        bool finished = false;
    };

    // All with m_Lock held.
    int32_t PlaySound(Sound* sound, const Vec3* position, float rolloff);
    int32_t AcquireSource();
    int32_t CacheSound(Sound* sound);
    bool StartStream(Sound* sound, int32_t voice);
    void StopStream(StreamSlot& slot);
    // The state of a live voice's source (stopped for a voice that names nothing).
    Keystone::Platform::Audio::SourceState StateOf(int32_t voice);
    // The source entry of a live voice, or null.
    SourceEntry* Entry(int32_t voice);
    void CheckError();
    int32_t DecodeChunk(Sound* sound, bool loop, uint8_t* destination);

    std::unique_ptr<Keystone::Platform::Audio::Device> m_Output;
    std::vector<CacheEntry> m_Cache;
    std::vector<SourceEntry> m_Sources;
    std::vector<StreamSlot> m_Streams;
    uint64_t m_BytesInUse = 0;
    uint64_t m_Budget = 0;
    int32_t m_MaxSources = 0;
    std::recursive_mutex m_Lock;
    std::vector<uint8_t> m_StartScratch;
    std::vector<uint8_t> m_UpdateScratch;
    std::function<void()> m_UpdateWake;
};

// The library's front: owns the device and the update thread.
class Audio
{
public:
    // Opens the device and, unless startThread is false (tests drive Update by hand), starts the
    // update thread.
    Audio(IDevice* device, uint64_t byteBudget, int32_t maxSources, bool startThread = true);
    // Ends the update thread and waits for it, then shuts the device down and deletes it.
    ~Audio();
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    IDevice* GetDevice() const { return m_Device; }
    bool IsThreadRunning() const;
    // Passes the thread has run (for tests that wait for the thread).
    uint64_t GetPassCount() const;
    // Whether the thread sleeps until a stream starts (nothing to refill).
    bool IsThreadIdle() const;

private:
    IDevice* m_Device = nullptr;
    std::unique_ptr<Keystone::Detail::PeriodicThread> m_Thread;
};

} // namespace KAudio
