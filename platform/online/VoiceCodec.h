// The voice codec: IMA ADPCM in 256-byte mono blocks of 505 samples at 11025 Hz (PROTOCOL.md).
// A block starts with its first sample (16-bit little-endian), the step index (0-88) and a zero
// byte; 252 bytes of 4-bit codes follow, the low nibble first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Keystone::Online
{

constexpr int kVoiceSampleRate = 11025;
constexpr std::size_t kVoiceBlockBytes = 256;
constexpr std::size_t kVoiceBlockSamples = 505;

// The results of the voice calls (the numbering the game's voice code checks).
enum class VoiceResult : int32_t
{
    OK = 0,
    NotInitialized = 1,
    NotRecording = 2,
    NoData = 3,
    BufferTooSmall = 4,
    DataCorrupted = 5,
    Restricted = 6,
    UnsupportedCodec = 7, // a sample rate other than 11025
};

// Encodes one block of exactly kVoiceBlockSamples samples; the step index carries from block to
// block through `stepIndex` (0 at the start of a recording).
void EncodeVoiceBlock(const int16_t* samples, int& stepIndex, uint8_t* block);

// Decodes whole blocks: `size` must be a multiple of kVoiceBlockBytes, every step index at most
// 88 (DataCorrupted otherwise, nothing written), and the destination must hold every sample
// (BufferTooSmall, nothing written). `written` gets the bytes of PCM written.
VoiceResult DecodeVoice(const uint8_t* data, std::size_t size, int16_t* destination,
                        std::size_t capacityBytes, std::size_t& written);

} // namespace Keystone::Online
