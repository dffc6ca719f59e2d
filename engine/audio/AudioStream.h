// Audio streams: a stream turns a sound file into 8- or 16-bit PCM for the OpenAL back end,
// either decoded whole at load time or, for long Ogg Vorbis files, piece by piece while it
// plays. One prototype of each format lives under the sound manager, which asks them in turn
// which one reads a file (SoundManager::LoadStream).
//
// Sound files are outside input: every size and offset is checked, and a file that cannot be
// read leaves the stream with length 0 and one error line.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class IAudioStream : public PluginNode
{
    KS_PLUGIN_CLASS(IAudioStream, "IAudioStream")

public:
    // Format code bits.
    static constexpr uint16_t kFormat16Bit = 1;
    static constexpr uint16_t kFormatStereo = 2;

    ~IAudioStream() override;

    virtual const char* GetFileFilter() const { return ""; }
    virtual bool CanLoad(const char* fileName) { return false; }
    // Fills the fields below; a length of 0 means nothing was loaded.
    virtual void Load(const char* fileName) {}
    // Up to count bytes of PCM into destination; the bytes delivered.
    virtual int32_t Read(int32_t count, void* destination) { return 0; }
    virtual void Seek(int64_t position) {}
    virtual bool IsEndOfStream() { return false; }

    // The decoded samples (empty for a streamed file).
    const uint8_t* GetData() const { return m_Buffer.data(); }
    uint16_t GetFormat() const { return m_Format; }
    int32_t GetRate() const { return m_Rate; }
    uint32_t GetLength() const { return m_Length; }
    bool IsStreamed() const { return m_Streamed; }
    bool IsStereo() const { return (m_Format & kFormatStereo) != 0; }
    int32_t GetBytesPerFrame() const { return (IsStereo() ? 2 : 1) * ((m_Format & kFormat16Bit) ? 2 : 1); }
    // Drops the decoded samples (the length stays: it describes the sound).
    void FreeBuffer();

protected:
    void _Reset();

    std::vector<uint8_t> m_Buffer;
    uint16_t m_Format = 0;
    int32_t m_Rate = 0;
    uint32_t m_Length = 0;
    bool m_Streamed = false;
};

class IAudioStreamWAV : public IAudioStream
{
    KS_PLUGIN_CLASS(IAudioStreamWAV, "IAudioStreamWAV")
    KS_PROTOTYPE(IAudioStreamWAV)

public:
    const char* GetDescription() const override { return "IAudioStreamWAV"; }
    const char* GetFileFilter() const override { return "WAV files(*.wav)|*.wav"; }
    bool CanLoad(const char* fileName) override;
    void Load(const char* fileName) override;
    // Loads from bytes already in memory (the file's content).
    void LoadFromMemory(const uint8_t* data, std::size_t size);
};

class IAudioStreamOGG : public IAudioStream
{
    KS_PLUGIN_CLASS(IAudioStreamOGG, "IAudioStreamOGG")
    KS_PROTOTYPE(IAudioStreamOGG)

public:
    // PCM above this many bytes is streamed rather than decoded whole.
    static constexpr uint32_t kStreamThreshold = 0x100000;

    IAudioStreamOGG();
    ~IAudioStreamOGG() override;

    const char* GetDescription() const override { return "IAudioStreamOGG"; }
    const char* GetFileFilter() const override { return "OGG files(*.ogg)|*.ogg"; }
    bool CanLoad(const char* fileName) override;
    void Load(const char* fileName) override;
    // Loads from a copy of bytes in memory.
    void LoadFromMemory(const uint8_t* data, std::size_t size, const char* nameForLog);
    int32_t Read(int32_t count, void* destination) override;
    void Seek(int64_t position) override;
    bool IsEndOfStream() override;

    struct Decoder;

private:
    void _Close();
    void _Open(std::vector<uint8_t> content, const char* nameForLog);

    std::unique_ptr<Decoder> m_Decoder;
    // The decoder has delivered its last sample (it reads ahead, so its position in the
    // compressed data reaches the end before the samples do).
    bool m_Ended = false;
};

} // namespace Keystone
