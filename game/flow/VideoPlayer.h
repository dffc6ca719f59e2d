// VideoPlayer: the studio's intro film before the main menu. It reads
// "gui/Videos/Velto Intro.avi" through the file system, draws the frame the clock says is due
// into a top-down BGRA image (frames that fall between two updates are skipped, so the film keeps
// time however slowly the game draws), and streams the film's sound through a buffer queue on
// the audio device, refilled from Update on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/audio/AudioDevice.h"
#include "platform/video/AviFile.h"

class VideoPlayer
{
public:
    // The film's path as a data name below the base folder.
    static constexpr const char* kFilmName = "gui/Videos/Velto Intro.avi";
    // Sound buffers in flight, and the most samples (and bytes) one of them holds.
    static constexpr int kAudioBuffers = 4;
    static constexpr std::uint32_t kAudioBufferLimit = 16383;

    // Milliseconds of a steady clock; tests hand in their own.
    using Clock = std::function<std::uint64_t()>;

    VideoPlayer();
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    // Clears the player (closing what is open); the clock and the sound output stay.
    void Reset();
    // The clock Update reads; an empty function restores the steady clock.
    void SetClock(Clock clock);
    // The device the sound plays on (the sound back end's output); null plays the film silently.
    // Set before Open.
    void SetAudioOutput(Keystone::Platform::Audio::Device* output) { m_Output = output; }

    // Opens the film and starts its clock; false (with a line on standard output) when it is
    // missing or not a film the player can show.
    bool Open();
    // Draws the frame due now into `image` (at least width x height x 4 bytes) and queues sound;
    // true when the film has ended, which closes the player (and whenever it is not open).
    bool Update(std::uint8_t* image);
    void Close();

    bool IsOpen() const { return m_Film.IsOpen(); }
    std::int32_t GetWidth() const { return m_Film.GetWidth(); }
    std::int32_t GetHeight() const { return m_Film.GetHeight(); }
    // The frame the last update drew.
    std::uint32_t GetFrame() const { return m_Frame; }
    // The sound source (0 without sound) and the buffers queued on it now.
    Keystone::Platform::Audio::SourceId GetAudioSource() const { return m_Source; }
    int GetQueuedAudioBuffers() const { return m_Source != 0 ? kAudioBuffers - m_FreeCount : 0; }

private:
    void _QueueAudio();

    Keystone::Platform::Video::AviFile m_Film;
    Clock m_Clock;
    Keystone::Platform::Audio::Device* m_Output = nullptr;
    // The device the open film's sound objects live on (null without sound).
    Keystone::Platform::Audio::Device* m_Sound = nullptr;
    std::uint64_t m_StartTick = 0;
    std::uint64_t m_CurrentTick = 0;
    std::uint32_t m_Frame = 0;

    Keystone::Platform::Audio::SourceId m_Source = 0;
    std::array<Keystone::Platform::Audio::BufferId, kAudioBuffers> m_Buffers{};
    // The buffers not queued, m_FreeCount of them at the front.
    std::array<Keystone::Platform::Audio::BufferId, kAudioBuffers> m_Free{};
    int m_FreeCount = 0;
    std::uint64_t m_AudioPosition = 0;
    // One buffer's samples on their way to the device; no allocation per update.
    std::array<std::uint8_t, kAudioBufferLimit> m_Samples{};
};
