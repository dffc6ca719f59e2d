// The film reader: RIFF "AVI " files with an index ("idx1"), of which the first video stream
// ("vids", uncompressed 24-bit DIB frames) and the first audio stream ("auds", PCM) are used.
// Every chunk and index entry is checked against the bytes when the file is opened, so that
// decoding a frame or reading sound afterwards never reaches outside them. No outside video
// library is involved.
#pragma once

#include <cstdint>
#include <vector>

namespace Keystone::Platform::Video
{

// Why a film was refused.
enum class AviError
{
    None,
    // Not a film this reader can play: broken chunks or index, zero rates or lengths, frames
    // other than uncompressed 24-bit, sound other than 8- or 16-bit PCM.
    BadFormat,
};

struct AviAudioFormat
{
    std::uint16_t channels = 0;      // 1 or 2
    std::uint16_t bitsPerSample = 0; // 8 (unsigned) or 16 (signed)
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0; // bytes of one sample over all channels
};

class AviFile
{
public:
    // Takes the file's bytes and checks them; false (and the error) when the film is refused,
    // after which the reader is empty.
    bool Open(std::vector<std::uint8_t> bytes);
    void Close();
    bool IsOpen() const { return m_Open; }
    AviError GetError() const { return m_Error; }

    // The frame size in pixels.
    std::int32_t GetWidth() const { return m_Width; }
    std::int32_t GetHeight() const { return m_Height; }
    // Frames that can be decoded (at least 1 while open).
    std::uint32_t GetFrameCount() const { return static_cast<std::uint32_t>(m_Frames.size()); }
    // Never below 1 while open.
    std::uint32_t GetMsPerFrame() const { return m_MsPerFrame; }

    // Writes frame `frame` into a top-down BGRA image of width x height x 4 bytes: source pixel
    // (x, y) of the bottom-up DIB goes to (x, height - 1 - y) as B, G, R, 255. False for a frame
    // past the end.
    bool DecodeFrame(std::uint32_t frame, std::uint8_t* bgra) const;

    bool HasAudio() const { return m_HasAudio; }
    const AviAudioFormat& GetAudioFormat() const { return m_AudioFormat; }
    // Samples (blocks of all channels) of the sound stream.
    std::uint64_t GetAudioLength() const { return m_AudioLength; }
    // Copies whole samples from sample `start` on, at most `maxSamples` of them and at most
    // `maxBytes` bytes; answers the samples copied (their bytes are samples x block align).
    std::uint32_t ReadAudio(std::uint64_t start, std::uint32_t maxSamples, std::uint32_t maxBytes,
                            std::uint8_t* destination) const;

private:
    struct Chunk
    {
        std::uint64_t offset = 0; // of the data in m_Bytes
        std::uint32_t size = 0;
        std::uint64_t firstSample = 0; // sound chunks: the sample the chunk starts with
    };

    bool Parse();

    std::vector<std::uint8_t> m_Bytes;
    bool m_Open = false;
    AviError m_Error = AviError::None;
    std::int32_t m_Width = 0;
    std::int32_t m_Height = 0;
    std::uint64_t m_Stride = 0;
    std::uint32_t m_MsPerFrame = 0;
    std::vector<Chunk> m_Frames;
    bool m_HasAudio = false;
    AviAudioFormat m_AudioFormat;
    std::uint64_t m_AudioLength = 0;
    std::vector<Chunk> m_AudioChunks;
};

} // namespace Keystone::Platform::Video
