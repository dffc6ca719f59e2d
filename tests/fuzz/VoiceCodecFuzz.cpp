// Voice chunks as a peer sends them, through DecompressVoice at 11025 Hz into a destination of
// the size the first two bytes ask for: whole blocks only, nothing written past the capacity,
// and what decodes re-encodes to blocks that decode again.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/online/VoiceCodec.h"

using namespace Keystone::Online;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t capacity =
        (static_cast<std::size_t>(data[0]) | (static_cast<std::size_t>(data[1]) << 8)) * 4;
    const uint8_t* chunk = data + 2;
    const std::size_t chunkSize = size - 2;
    // A guard sample past the capacity shows any write beyond it.
    std::vector<int16_t> destination(capacity / 2 + 1, 0x5A5A);
    std::size_t written = 0;
    const VoiceResult result = DecodeVoice(chunk, chunkSize, destination.data(), capacity, written);
    if (destination.back() != 0x5A5A || written > capacity)
        std::abort();
    if (result != VoiceResult::OK)
    {
        if (written != 0)
            std::abort();
        return 0;
    }
    if (chunkSize % kVoiceBlockBytes != 0 || written != chunkSize / kVoiceBlockBytes * kVoiceBlockSamples * 2)
        std::abort();
    // Decoded voice encodes again into blocks that decode.
    if (written >= kVoiceBlockSamples * 2)
    {
        int stepIndex = 0;
        uint8_t block[kVoiceBlockBytes];
        EncodeVoiceBlock(destination.data(), stepIndex, block);
        int16_t pcm[kVoiceBlockSamples];
        std::size_t again = 0;
        if (DecodeVoice(block, sizeof(block), pcm, sizeof(pcm), again) != VoiceResult::OK ||
            again != sizeof(pcm) || pcm[0] != destination[0])
            std::abort();
    }
    return 0;
}
