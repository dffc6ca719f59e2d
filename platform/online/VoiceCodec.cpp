/*
 * Packs 16-bit voice samples into independent IMA ADPCM blocks and unpacks them. Each block opens
 * with its first sample and the step index, then holds one 4-bit code a sample. Encoder and
 * decoder both move the predictor through Step, so they stay in agreement.
 */
#include "platform/online/VoiceCodec.h"

#include <algorithm>

namespace Keystone::Online
{

namespace
{

constexpr int kStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Codes with the 4 bit set enlarge the step and the others shrink it; the halves match because the
// sign bit (8) plays no part.
constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kMaxStepIndex = 88;
constexpr std::size_t kBlockHeaderBytes = 4;

// Applies one code to the predictor and step index, exactly as the decoder does.
void Step(int code, int& predictor, int& stepIndex)
{
    const int step = kStepTable[stepIndex];
    // The added eighth puts the result mid-interval. With step 16, code 5 gives 2 + 16 + 4 = 22,
    // and the index rises by 4.
    int diff = step >> 3;
    if (code & 4)
        diff += step;
    if (code & 2)
        diff += step >> 1;
    if (code & 1)
        diff += step >> 2;
    predictor += (code & 8) ? -diff : diff;
    predictor = std::clamp(predictor, -32768, 32767);
    stepIndex = std::clamp(stepIndex + kIndexTable[code], 0, kMaxStepIndex);
}

int EncodeSample(int sample, int& predictor, int& stepIndex)
{
    const int step = kStepTable[stepIndex];
    int diff = sample - predictor;
    int code = 0;
    if (diff < 0)
    {
        code = 8;
        diff = -diff;
    }
    // Greedy split into step, half and quarter: a difference of 22 at step 16 leaves 6, misses 8
    // and takes 4, giving code 5.
    if (diff >= step)
    {
        code |= 4;
        diff -= step;
    }
    if (diff >= step >> 1)
    {
        code |= 2;
        diff -= step >> 1;
    }
    if (diff >= step >> 2)
        code |= 1;
    // Follows the decoder's rebuilt value, not the true sample, so rounding errors do not pile up.
    Step(code, predictor, stepIndex);
    return code;
}

} // namespace

void EncodeVoiceBlock(const int16_t* samples, int& stepIndex, uint8_t* block)
{
    // The index carries over between blocks through the caller's variable, so it is bounded before
    // use.
    stepIndex = std::clamp(stepIndex, 0, kMaxStepIndex);
    int predictor = samples[0];
    block[0] = static_cast<uint8_t>(predictor & 0xFF);
    block[1] = static_cast<uint8_t>((predictor >> 8) & 0xFF);
    block[2] = static_cast<uint8_t>(stepIndex);
    block[3] = 0;
    // Codes go in pairs, low half first, so kVoiceBlockSamples must be odd: one header sample plus
    // pairs.
    for (std::size_t i = 1; i < kVoiceBlockSamples; i += 2)
    {
        const int low = EncodeSample(samples[i], predictor, stepIndex);
        const int high = EncodeSample(samples[i + 1], predictor, stepIndex);
        block[kBlockHeaderBytes + (i - 1) / 2] = static_cast<uint8_t>(low | (high << 4));
    }
}

VoiceResult DecodeVoice(const uint8_t* data, std::size_t size, int16_t* destination,
                        std::size_t capacityBytes, std::size_t& written)
{
    written = 0;
    if ((size % kVoiceBlockBytes) != 0 || (size > 0 && data == nullptr))
        return VoiceResult::DataCorrupted;
    const std::size_t blocks = size / kVoiceBlockBytes;
    for (std::size_t b = 0; b < blocks; ++b)
    {
        // A larger index would read past kStepTable. All blocks are checked before any output is
        // written.
        if (data[b * kVoiceBlockBytes + 2] > kMaxStepIndex)
            return VoiceResult::DataCorrupted;
    }
    const std::size_t needed = blocks * kVoiceBlockSamples * sizeof(int16_t);
    if (needed > capacityBytes || (needed > 0 && destination == nullptr))
        return VoiceResult::BufferTooSmall;
    int16_t* out = destination;
    for (std::size_t b = 0; b < blocks; ++b)
    {
        const uint8_t* block = data + b * kVoiceBlockBytes;
        // Going through int16_t restores the sign: bytes FF FF become -1, not 65535.
        int predictor = static_cast<int16_t>(static_cast<uint16_t>(block[0] | (block[1] << 8)));
        int stepIndex = block[2];
        *out++ = static_cast<int16_t>(predictor);
        for (std::size_t i = kBlockHeaderBytes; i < kVoiceBlockBytes; ++i)
        {
            Step(block[i] & 0x0F, predictor, stepIndex);
            *out++ = static_cast<int16_t>(predictor);
            Step(block[i] >> 4, predictor, stepIndex);
            *out++ = static_cast<int16_t>(predictor);
        }
    }
    written = needed;
    return VoiceResult::OK;
}

} // namespace Keystone::Online
