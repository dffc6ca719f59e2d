// BitStream: the byte layout of the game's messages. Writers append; readers walk the bytes
// with a cursor and check every read against what is left: a read past the end answers false,
// leaves its output untouched and marks the stream failed, so a message cut short or padded
// with garbage is dropped by its reader instead of overrunning a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BitStream
{
public:
    BitStream() = default;
    // A reader over a copy of the bytes, positioned at the start.
    BitStream(const uint8_t* data, std::size_t size) : m_Bytes(data, data + size) {}
    explicit BitStream(std::vector<uint8_t> bytes) : m_Bytes(std::move(bytes)) {}

    // --- Writing ------------------------------------------------------------------------------
    void WriteU8(uint8_t value) { m_Bytes.push_back(value); }
    void WriteU16(uint16_t value);
    void WriteU32(uint32_t value);
    void WriteI32(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }
    void WriteU64(uint64_t value);
    void WriteFloat(float value);
    // The value clamped to [low, high] as one byte: 0 at low, 255 at high, to the nearest step.
    // A non-finite value writes low (NaN) or the end of its sign (infinities).
    void WriteQuantizedFloat(float value, float low, float high);

    // --- Reading (false past the end; the stream then stays failed) ----------------------------
    bool ReadU8(uint8_t& value);
    bool ReadU16(uint16_t& value);
    bool ReadU32(uint32_t& value);
    bool ReadI32(int32_t& value);
    bool ReadU64(uint64_t& value);
    bool ReadFloat(float& value);
    // A float that must be finite: a NaN or an infinity fails the stream too.
    bool ReadFiniteFloat(float& value);
    bool ReadQuantizedFloat(float& value, float low, float high);

    // Text: a 32-bit length, then that many bytes. A length beyond what is left fails the read.
    void WriteString(const std::string& text);
    bool ReadString(std::string& text);

    bool Failed() const { return m_Failed; }
    // Bytes left to read.
    std::size_t Remaining() const { return m_Failed ? 0 : m_Bytes.size() - m_Read; }
    std::size_t GetReadPosition() const { return m_Read; }
    // Moves the cursor; a position beyond the end fails the stream.
    bool SetReadPosition(std::size_t position);

    const std::vector<uint8_t>& GetBytes() const { return m_Bytes; }
    std::size_t GetSize() const { return m_Bytes.size(); }

    // Hands the bytes to the network manager as a packet of that id (the first byte written is
    // the id); nothing goes out without a session.
    void SendAsPacket(int32_t packetID) const;

private:
    bool Take(void* out, std::size_t count);

    std::vector<uint8_t> m_Bytes;
    std::size_t m_Read = 0;
    bool m_Failed = false;
};
