/*
 * Plays a film held in memory against a millisecond clock. Open loads the file, creates a sound
 * source and its buffers when the film has sound and a device is set, and notes the start tick.
 * Each Update turns the elapsed time into a frame number, decodes that frame and queues at most
 * one more buffer of sound, which keeps its own position. Close is the one teardown, shared by
 * reopening, the film's end, a failed sound setup, Reset and the destructor.
 */
#include "game/flow/VideoPlayer.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/resources/FileSystem.h"

namespace Audio = Keystone::Platform::Audio;

namespace
{

std::uint64_t SteadyMilliseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The player's failures go to standard output, not the log, as they always have.
void Say(const char* line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

} // namespace

VideoPlayer::VideoPlayer() : m_Clock(SteadyMilliseconds) {}

VideoPlayer::~VideoPlayer()
{
    Close();
}

void VideoPlayer::Reset()
{
    Close();
}

void VideoPlayer::SetClock(Clock clock)
{
    m_Clock = clock ? std::move(clock) : Clock(SteadyMilliseconds);
}

bool VideoPlayer::Open()
{
    Close();
    Keystone::FileSystem* files = Keystone::FileSystem::Get();
    Keystone::FilePtr file(files != nullptr ? files->Open(kFilmName, 0) : nullptr);
    if (!file)
    {
        Say("VideoPlayeR: AVIERR_FILEOPEN\n");
        return false;
    }
    std::vector<std::uint8_t> bytes(file->GetLength());
    file->Seek(0, 0);
    // A short read counts as a failure, so the film is never parsed from a partly filled buffer.
    if (file->Read(static_cast<std::uint32_t>(bytes.size()), bytes.data()) != static_cast<std::int32_t>(bytes.size()))
    {
        Say("VideoPlayeR: AVIERR_FILEREAD\n");
        return false;
    }
    file.reset();
    if (!m_Film.Open(std::move(bytes)))
    {
        Say("VideoPlayeR: BAD AVIERR_BADFORMAT\n");
        return false;
    }

    if (m_Film.HasAudio() && m_Output != nullptr)
    {
        // Remembered apart from m_Output, which SetAudioOutput can change while the film is open:
        // the source and buffers must be deleted on the device that made them.
        m_Sound = m_Output;
        // Takes any error left by earlier calls, so the check after the loop speaks for the
        // objects made here.
        m_Output->GetError();
        m_Source = m_Output->GenSource();
        // m_Buffers keeps every id for deletion, while m_Free changes as buffers are queued and
        // come back.
        for (int i = 0; i < kAudioBuffers; ++i)
            m_Free[i] = m_Buffers[i] = m_Output->GenBuffer();
        m_FreeCount = kAudioBuffers;
        if (m_Output->GetError() != Audio::Error::None)
        {
            Close();
            return false;
        }
        // The film's sound plays as it is, not placed in the world.
        m_Output->SetSourceInt(m_Source, Audio::SourceInt::SourceRelative, 1);
    }
    m_StartTick = m_CurrentTick = m_Clock();
    m_Frame = 0;
    return true;
}

bool VideoPlayer::Update(std::uint8_t* image)
{
    if (!m_Film.IsOpen())
        return true;
    m_CurrentTick = m_Clock();
    // A clock reading behind the start counts as no time passed; the unsigned subtraction would
    // otherwise wrap to a huge value and end the film.
    const std::uint64_t elapsed = m_CurrentTick > m_StartTick ? m_CurrentTick - m_StartTick : 0;
    // At 40 ms per frame, 1000 ms gives frame 25; a film of 25 frames ends there, as its last
    // index is 24.
    const std::uint64_t frame = elapsed / m_Film.GetMsPerFrame();
    if (frame >= m_Film.GetFrameCount())
    {
        Close();
        return true;
    }
    m_Frame = static_cast<std::uint32_t>(frame);
    m_Film.DecodeFrame(m_Frame, image);
    _QueueAudio();
    return false;
}

void VideoPlayer::_QueueAudio()
{
    if (m_Source == 0)
        return;
    // Buffers the device has played come back to the free list first.
    int processed = m_Sound->GetSourceInt(m_Source, Audio::SourceInt::BuffersProcessed);
    // The bound on m_FreeCount keeps the write into m_Free within the array.
    for (; processed > 0 && m_FreeCount < kAudioBuffers; --processed)
    {
        Audio::BufferId done = 0;
        m_Sound->UnqueueBuffers(m_Source, 1, &done);
        m_Free[m_FreeCount++] = done;
    }
    if (m_FreeCount == 0 || m_AudioPosition >= m_Film.GetAudioLength())
        return;
    // Samples and bytes are limited separately, because m_Samples is sized in bytes: at 4 bytes
    // per sample at most 4095 samples fit.
    const std::uint32_t samples =
        m_Film.ReadAudio(m_AudioPosition, kAudioBufferLimit, kAudioBufferLimit, m_Samples.data());
    if (samples == 0)
        return;
    const Keystone::Platform::Video::AviAudioFormat& format = m_Film.GetAudioFormat();
    // Bit 0 stands for 16-bit samples and bit 1 for stereo, so 16-bit stereo is 3 and 8-bit mono
    // is 0.
    const auto code = static_cast<Audio::SampleFormat>((format.bitsPerSample == 16 ? 1 : 0) |
                                                       (format.channels == 2 ? 2 : 0));
    const Audio::BufferId buffer = m_Free[--m_FreeCount];
    m_Sound->BufferData(buffer, code, m_Samples.data(), static_cast<std::int32_t>(samples * format.blockAlign),
                         static_cast<std::int32_t>(format.sampleRate));
    m_Sound->QueueBuffers(m_Source, 1, &buffer);
    // The position counts samples, not bytes.
    m_AudioPosition += samples;
    // Starts the source for the first buffer, and again if it stopped after its queue ran dry.
    if (m_Sound->GetSourceState(m_Source) != Audio::SourceState::Playing)
        m_Sound->Play(m_Source);
}

void VideoPlayer::Close()
{
    if (m_Sound != nullptr)
    {
        if (m_Source != 0)
        {
            // Detaching the buffers from the stopped source frees them for deletion.
            m_Sound->Stop(m_Source);
            m_Sound->SetSourceInt(m_Source, Audio::SourceInt::Buffer, 0);
            m_Sound->DeleteSource(m_Source);
        }
        for (Audio::BufferId buffer : m_Buffers)
            if (buffer != 0)
                m_Sound->DeleteBuffer(buffer);
    }
    // With the device pointer and ids cleared, a second Close makes no device calls.
    m_Sound = nullptr;
    m_Source = 0;
    m_Buffers.fill(0);
    m_Free.fill(0);
    m_FreeCount = 0;
    m_AudioPosition = 0;
    m_Film.Close();
    m_StartTick = m_CurrentTick = 0;
    m_Frame = 0;
}
