/*
 * Carries the field codecs that sit on top of the header's bit-level reads and writes: byte runs,
 * strings, quantised floats and angles, along with seeking and the start and end of a packet. A
 * packet begins with its id in the network manager's send buffer, is filled field by field, and is
 * finished before it is handed over for sending. Readers share one sticky failure flag, so a
 * caller may run several reads and test the outcome once. The free quantising functions take any
 * width up to 32 bits and go through the byte-run calls.
 */
#include "game/net/BitStream.h"

#include <cmath>

#include "game/net/NetworkManager.h"

namespace
{
// 2 pi as a single-precision constant, as both ends compute it.
constexpr float kAngleTurn = 6.2831855f;
// The exact value of the float constant above written as a double, so the remainder in WriteAngle
// wraps at the same turn that the quantiser uses as its maximum.
constexpr double kAngleTurnRemainder = 6.2831854820251465;
} // namespace

BitStream BitStream::BeginPacket(uint8_t id)
{
    BitStream stream = Writer(NetworkManager::GetSendBuffer(), kPacketBufferSize);
    stream.WriteBits(id, 8);
    return stream;
}

void BitStream::WriteBytes(const void* data, uint32_t bits)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t whole = bits / 8;
    // Near the end of the buffer the byte loop does all the work: a 32-bit write that does not fit
    // is dropped whole, while single bytes still fill what room is left.
    uint32_t i = 0;
    // Four bytes at a time when all of them fit: the same bits as four byte writes.
    if ((static_cast<uint64_t>(m_BitsWritten) + bits) / 8 < m_Size)
    {
        for (; i + 4 <= whole; i += 4)
        {
            uint32_t word = 0;
            std::memcpy(&word, bytes + i, 4);
            WriteBits(word, 32);
        }
    }
    for (; i < whole; ++i)
        WriteBits(bytes[i], 8);
    if (bits % 8 != 0)
        WriteBits(bytes[whole], bits % 8);
}

void BitStream::ReadBytes(void* data, uint32_t bits)
{
    auto* bytes = static_cast<uint8_t*>(data);
    const uint32_t whole = bits / 8;
    // Nothing is reported here: bits past the data arrive as zeros, so callers have to check the
    // stream's failure flag.
    for (uint32_t i = 0; i < whole; ++i)
        bytes[i] = static_cast<uint8_t>(ReadBits(8));
    if (bits % 8 != 0)
        bytes[whole] = static_cast<uint8_t>(ReadBits(bits % 8));
}

void BitStream::WriteQuantizedFloat(float value, float low, float high)
{
    float v = value;
    // NaN compares false with both limits and would pass through the clamp below into the integer
    // conversion.
    if (std::isnan(v))
        v = low;
    v = v < low ? low : (v > high ? high : v);
    const float span = high - low;
    const float scaled = span > 0.0f ? (v - low) / span * 255.0f : 0.0f;
    WriteU8(static_cast<uint8_t>(std::lround(scaled)));
}

bool BitStream::ReadFiniteFloat(float& value)
{
    float v = 0.0f;
    if (!ReadFloat(v))
        return false;
    if (!std::isfinite(v))
    {
        m_Failed = true;
        return false;
    }
    value = v;
    return true;
}

bool BitStream::ReadQuantizedFloat(float& value, float low, float high)
{
    uint8_t step = 0;
    if (!ReadU8(step))
        return false;
    value = low + (high - low) * (static_cast<float>(step) / 255.0f);
    return true;
}

bool BitStream::SetReadPosition(std::size_t position)
{
    if (position > m_Size)
    {
        m_Failed = true;
        return false;
    }
    // Back to the word holding that byte, then past the bytes before it in that word.
    m_WordIndex = static_cast<uint32_t>(position / 4);
    // Position 6 gives word 1 and a count of 32; a bit position of 32 forces a fetch, and reading
    // 16 bits then brings the count to 48.
    m_BitCount = m_WordIndex * 32;
    m_BitPos = 32;
    m_Word = 0;
    const bool failed = m_Failed;
    ReadBits(static_cast<uint32_t>(position % 4) * 8);
    m_Failed = failed;
    return true;
}

void BitStream::WriteString(const char* text, std::size_t length)
{
    WriteUInt32(static_cast<uint32_t>(length));
    for (std::size_t i = 0; i < length; ++i)
        WriteBits(static_cast<uint8_t>(text[i]), 8);
}

bool BitStream::ReadString(std::string& text)
{
    const uint32_t length = ReadBits(32);
    if (m_Failed)
        return false;
    // Cannot wrap, since a stream that has not failed has never counted past its data.
    const uint64_t left = static_cast<uint64_t>(m_Size) * 8 - m_BitCount;
    if (length > kMaxStringLength || static_cast<uint64_t>(length) * 8 > left)
    {
        m_Failed = true;
        return false;
    }
    text.resize(length);
    ReadBytes(text.data(), length * 8);
    return !m_Failed;
}

void BitStream::SendAsPacket(int32_t packetID)
{
    Finish();
    if (NetworkManager* network = NetworkManager::Get())
        network->SendStreamAsPacket(*this, packetID);
}

void WriteQuantizedFloat(BitStream& stream, float value, float min, float max, uint32_t bits)
{
    if (bits > 32)
        bits = 32;
    float t = (value - min) / (max - min);
    if (!(t >= 0.0f)) // below 0, and NaN (an unusable value or range) as the minimum
        t = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    const uint64_t steps = (uint64_t{1} << bits) - 1;
    // With 7 bits, half the range gives 127 * 0.5 + 0.5 = 64, which reads back as 64/127 of the
    // range. A float product could not hold every 32-bit step.
    const auto q = static_cast<uint64_t>(static_cast<long double>(steps) * t + 0.5L);
    const uint32_t low = static_cast<uint32_t>(q);
    stream.WriteBytes(&low, bits);
}

float ReadQuantizedFloat(BitStream& stream, float min, float max, uint32_t bits)
{
    if (bits > 32)
        bits = 32;
    uint32_t q = 0;
    stream.ReadBytes(&q, bits);
    const uint64_t steps = (uint64_t{1} << bits) - 1;
    // A width of zero bits has no steps to divide by.
    if (steps == 0)
        return min;
    return static_cast<float>(static_cast<long double>(min) +
                              (static_cast<long double>(q) / static_cast<long double>(steps)) *
                                  (static_cast<long double>(max) - static_cast<long double>(min)));
}

void WriteAngle(BitStream& stream, float angle, uint32_t bits)
{
    // The remainder keeps the sign of the angle, hence the added turn: -pi/2 becomes 3pi/2, which
    // 8 bits carry as step 191.
    float a = static_cast<float>(std::fmod(static_cast<double>(angle), kAngleTurnRemainder));
    if (a < 0.0f)
        a += kAngleTurn;
    WriteQuantizedFloat(stream, a, 0.0f, kAngleTurn, bits);
}
