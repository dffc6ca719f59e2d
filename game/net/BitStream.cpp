#include "game/net/BitStream.h"

#include <cmath>
#include <cstring>

#include "game/net/NetworkManager.h"

// Multi-byte values travel little-endian whatever the machine.
void BitStream::WriteU16(uint16_t value)
{
    m_Bytes.push_back(static_cast<uint8_t>(value));
    m_Bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void BitStream::WriteU32(uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        m_Bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void BitStream::WriteU64(uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        m_Bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void BitStream::WriteFloat(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    WriteU32(bits);
}

void BitStream::WriteQuantizedFloat(float value, float low, float high)
{
    float v = value;
    if (std::isnan(v))
        v = low;
    v = v < low ? low : (v > high ? high : v);
    const float span = high - low;
    const float scaled = span > 0.0f ? (v - low) / span * 255.0f : 0.0f;
    WriteU8(static_cast<uint8_t>(std::lround(scaled)));
}

bool BitStream::Take(void* out, std::size_t count)
{
    if (m_Failed || m_Bytes.size() - m_Read < count)
    {
        m_Failed = true;
        return false;
    }
    std::memcpy(out, m_Bytes.data() + m_Read, count);
    m_Read += count;
    return true;
}

bool BitStream::ReadU8(uint8_t& value)
{
    return Take(&value, 1);
}

bool BitStream::ReadU16(uint16_t& value)
{
    uint8_t b[2];
    if (!Take(b, 2))
        return false;
    value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool BitStream::ReadU32(uint32_t& value)
{
    uint8_t b[4];
    if (!Take(b, 4))
        return false;
    value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
            (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

bool BitStream::ReadI32(int32_t& value)
{
    uint32_t bits = 0;
    if (!ReadU32(bits))
        return false;
    value = static_cast<int32_t>(bits);
    return true;
}

bool BitStream::ReadU64(uint64_t& value)
{
    uint32_t low = 0;
    uint32_t high = 0;
    if (Remaining() < 8)
    {
        m_Failed = true;
        return false;
    }
    ReadU32(low);
    ReadU32(high);
    value = static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32);
    return true;
}

bool BitStream::ReadFloat(float& value)
{
    uint32_t bits = 0;
    if (!ReadU32(bits))
        return false;
    std::memcpy(&value, &bits, sizeof(value));
    return true;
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
    if (position > m_Bytes.size())
    {
        m_Failed = true;
        return false;
    }
    m_Read = position;
    return true;
}

void BitStream::SendAsPacket(int32_t packetID) const
{
    if (NetworkManager* network = NetworkManager::Get())
        network->SendPacket(packetID, m_Bytes);
}

void BitStream::WriteString(const std::string& text)
{
    WriteU32(static_cast<uint32_t>(text.size()));
    m_Bytes.insert(m_Bytes.end(), text.begin(), text.end());
}

bool BitStream::ReadString(std::string& text)
{
    uint32_t length = 0;
    if (!ReadU32(length))
        return false;
    if (length > Remaining())
    {
        m_Failed = true;
        return false;
    }
    text.assign(reinterpret_cast<const char*>(m_Bytes.data() + m_Read), length);
    m_Read += length;
    return true;
}
