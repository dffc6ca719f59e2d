// BitStream: the layout of the game's packets. Fields of any width from 1 to 32 bits follow one
// another with no framing, laid from the least significant bit of a 32-bit word upwards, a field
// that does not fit spilling its high bits into the next word, each word stored little-endian.
// The result equals one little-endian bit string with every field stored lowest bit first, so
// byte-wide fields give the bytes a byte writer would.
//
// A stream never owns its buffer: a writer fills a fixed buffer (the network manager's send
// buffer for packets, a subsystem's own for the streams it hands to SendAsPacket), a reader walks
// borrowed bytes. No operation allocates, except ReadString's result.
//
// Writing: a field that would fill the buffer's last byte is dropped (the capacity test), field
// by field; the stream stays usable. Reading: a field past the data reads as zero bits and marks
// the stream failed; the typed reads then answer false and leave their output alone, so a packet
// cut short is dropped by its reader instead of being half applied.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

static_assert(std::endian::native == std::endian::little, "the words are stored as the machine holds them");

class BitStream
{
public:
    // The network manager's send and receive buffers.
    static constexpr std::size_t kPacketBufferSize = 0x8000;
    // The longest text a packet may carry: a longer length fails the read before anything is
    // allocated.
    static constexpr uint32_t kMaxStringLength = 4096;

    // No buffer: writes go nowhere, reads fail.
    BitStream() = default;
    // A reader over borrowed bytes (not copied; they must outlive the stream).
    BitStream(const uint8_t* data, std::size_t size) { BeginRead(data, size); }
    // A writer over a buffer of `size` bytes.
    static BitStream Writer(uint8_t* buffer, std::size_t size)
    {
        BitStream stream;
        stream.m_Buffer = buffer;
        stream.m_Size = buffer != nullptr ? static_cast<uint32_t>(size) : 0;
        return stream;
    }
    // A packet writer over the network manager's send buffer (main thread; one packet at a time),
    // the 8-bit id written.
    static BitStream BeginPacket(uint8_t id);
    void BeginRead(const uint8_t* data, std::size_t size)
    {
        *this = BitStream();
        m_Buffer = const_cast<uint8_t*>(data); // a reader never stores
        m_Size = data != nullptr ? static_cast<uint32_t>(size) : 0;
        m_BitPos = 32;
    }

    // --- Bits -----------------------------------------------------------------------------------
    // The low n bits of value; n above 32 counts as 32.
    void WriteBits(uint32_t value, uint32_t n)
    {
        if (n >= 32 && m_BitPos == 0 && m_BitsWritten / 8 + 4 < m_Size &&
            4 * static_cast<uint64_t>(m_WordIndex) + 4 <= m_Size)
        {
            // A whole word on a word boundary with room after it: stored at once (the same
            // bits and counts as the general path).
            std::memcpy(m_Buffer + 4 * static_cast<std::size_t>(m_WordIndex), &value, 4);
            ++m_WordIndex;
            m_BitsWritten += 32;
            m_BitCount += 32;
            return;
        }
        if (n > 32)
            n = 32;
        if ((static_cast<uint64_t>(m_BitsWritten) + n) / 8 >= m_Size)
            return;
        m_BitsWritten += n;
        const uint32_t room = 32 - m_BitPos;
        const uint32_t k = n < room ? n : room;
        m_Word |= (k == 32 ? value : (value & ((1u << k) - 1))) << m_BitPos;
        m_BitCount += k;
        m_BitPos += k;
        if (m_BitPos == 32)
            FlushWord();
        if (k < n)
        {
            const uint32_t rest = n - k;
            m_Word = (value >> k) & ((1u << rest) - 1);
            m_BitPos += rest;
            m_BitCount += rest;
        }
    }
    // n bits (above 32 counts as 32; 0 reads 0 and moves nothing). Bits past the data read as
    // zero and fail the stream.
    uint32_t ReadBits(uint32_t n)
    {
        if (n >= 32 && m_BitPos == 32 && 4 * static_cast<uint64_t>(m_WordIndex) + 4 <= m_Size)
        {
            // A whole word from a word boundary, all of it data.
            std::memcpy(&m_Word, m_Buffer + 4 * static_cast<std::size_t>(m_WordIndex), 4);
            ++m_WordIndex;
            m_BitCount += 32;
            return m_Word;
        }
        if (n == 0)
            return 0;
        if (n > 32)
            n = 32;
        if (static_cast<uint64_t>(m_BitCount) + n > static_cast<uint64_t>(m_Size) * 8)
            m_Failed = true;
        if (m_BitPos >= 32 && !FetchWord())
            return 0;
        const uint32_t room = 32 - m_BitPos;
        const uint32_t k = n < room ? n : room;
        uint32_t result = m_Word >> m_BitPos;
        if (k < 32)
            result &= (1u << k) - 1;
        m_BitCount += k;
        m_BitPos += k;
        if (k < n)
        {
            if (!FetchWord())
                return 0;
            const uint32_t rest = n - k;
            m_BitPos = rest;
            m_BitCount += rest;
            result |= (m_Word & ((1u << rest) - 1)) << k;
        }
        return result;
    }
    void WriteBit(bool value) { WriteBits(value ? 1u : 0u, 1); }
    bool ReadBit() { return ReadBits(1) != 0; }
    // Ends a writer: the last, partly filled word is stored. Packet length: GetLength.
    void Finish()
    {
        if (m_BitPos != 0)
        {
            m_BitCount += 32 - m_BitPos;
            FlushWord();
        }
    }

    // --- Whole-byte fields -----------------------------------------------------------------------
    void WriteU8(uint8_t value) { WriteBits(value, 8); }
    void WriteU16(uint16_t value) { WriteBits(value, 16); }
    void WriteU32(uint32_t value) { WriteBits(value, 32); }
    void WriteUInt32(uint32_t value) { WriteBits(value, 32); }
    void WriteI32(int32_t value) { WriteBits(static_cast<uint32_t>(value), 32); }
    // Low half, then high half, each its own capacity test.
    void WriteU64(uint64_t value)
    {
        WriteBits(static_cast<uint32_t>(value), 32);
        WriteBits(static_cast<uint32_t>(value >> 32), 32);
    }
    void WriteUInt64(uint64_t value) { WriteU64(value); }
    // The same bits as eight byte-wide writes, lowest byte first.
    void WriteUInt64Bytes(uint64_t value)
    {
        for (int shift = 0; shift < 64; shift += 8)
            WriteBits(static_cast<uint8_t>(value >> shift), 8);
    }
    // Eight byte-wide reads, lowest byte first.
    uint64_t ReadUInt64()
    {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 8)
            value |= static_cast<uint64_t>(ReadBits(8)) << shift;
        return value;
    }
    void WriteFloat(float value) { WriteBits(std::bit_cast<uint32_t>(value), 32); }
    // n bits taken from consecutive bytes, 8 of each (the last byte gives its n mod 8 low bits).
    void WriteBytes(const void* data, uint32_t bits);
    // The reverse: each byte receives 8 bits, the last n mod 8.
    void ReadBytes(void* data, uint32_t bits);
    // The value clamped to [low, high] in one byte: 0 at low, 255 at high, to the nearest step. A
    // non-finite value writes low (NaN) or the end of its sign (infinities).
    void WriteQuantizedFloat(float value, float low, float high);

    // --- Checked reads: false once the stream failed (output untouched) --------------------------
    bool ReadU8(uint8_t& value) { return Checked(value, static_cast<uint8_t>(ReadBits(8))); }
    bool ReadU16(uint16_t& value) { return Checked(value, static_cast<uint16_t>(ReadBits(16))); }
    bool ReadU32(uint32_t& value) { return Checked(value, ReadBits(32)); }
    bool ReadI32(int32_t& value) { return Checked(value, static_cast<int32_t>(ReadBits(32))); }
    bool ReadU64(uint64_t& value) { return Checked(value, ReadUInt64()); }
    bool ReadFloat(float& value) { return Checked(value, std::bit_cast<float>(ReadBits(32))); }
    // A float that must be finite: a NaN or an infinity fails the stream too.
    bool ReadFiniteFloat(float& value);
    bool ReadQuantizedFloat(float& value, float low, float high);

    // Text: a 32-bit length, then each character in 8 bits; a text that does not fit is cut where
    // the buffer ends.
    void WriteString(const std::string& text) { WriteString(text.data(), text.size()); }
    void WriteString(const char* text) { WriteString(text, text != nullptr ? std::strlen(text) : 0); }
    void WriteString(const char* text, std::size_t length);
    // A length above kMaxStringLength or beyond the bits left fails the stream and reads as an
    // empty text, nothing allocated.
    bool ReadString(std::string& text);

    bool Failed() const { return m_Failed; }
    // Whole bytes left to read (0 once failed).
    std::size_t Remaining() const
    {
        const uint64_t total = static_cast<uint64_t>(m_Size) * 8;
        return m_Failed || m_BitCount >= total ? 0 : static_cast<std::size_t>((total - m_BitCount) / 8);
    }
    // Bytes read so far (rounded up).
    std::size_t GetReadPosition() const { return (m_BitCount + 7) / 8; }
    // Moves a reader to that byte; beyond the end fails the stream.
    bool SetReadPosition(std::size_t position);

    // The buffer and its size in bytes.
    const uint8_t* GetData() const { return m_Buffer; }
    std::size_t GetSize() const { return m_Size; }
    // A writer's length in bytes: the bits written, rounded up to whole bytes.
    std::size_t GetLength() const { return (m_BitsWritten + 7) / 8; }
    uint32_t GetBitsWritten() const { return m_BitsWritten; }
    uint32_t GetBitCount() const { return m_BitCount; }
    uint32_t GetBitPosition() const { return m_BitPos; }

    // Broadcasts the stream's bits (finished first) as a packet of that id, on the host or a
    // connected client in a game; the stream holds what follows the id.
    void SendAsPacket(int32_t packetID);

    // The word transfers: the next word of a reader (false past the data; a fetch with no bytes
    // left succeeds with a zero word once), the word of a writer stored (as many bytes as fit).
    bool FetchWord()
    {
        if (m_Buffer == nullptr || static_cast<int64_t>(m_Size) - 4 * static_cast<int64_t>(m_WordIndex) < 0)
            return false;
        const uint32_t left = m_Size - 4 * m_WordIndex;
        const uint8_t* at = m_Buffer + 4 * static_cast<std::size_t>(m_WordIndex);
        if (left >= 4)
            std::memcpy(&m_Word, at, 4);
        else
        {
            m_Word = 0;
            for (uint32_t i = 0; i < left; ++i)
                m_Word |= static_cast<uint32_t>(at[i]) << (8 * i);
        }
        ++m_WordIndex;
        m_BitPos = 0;
        return true;
    }
    void FlushWord()
    {
        if (m_Buffer == nullptr || static_cast<int64_t>(m_Size) - 4 * static_cast<int64_t>(m_WordIndex) < 0)
            return;
        const uint32_t left = m_Size - 4 * m_WordIndex;
        uint8_t* at = m_Buffer + 4 * static_cast<std::size_t>(m_WordIndex);
        if (left >= 4)
            std::memcpy(at, &m_Word, 4);
        else
        {
            for (uint32_t i = 0; i < left; ++i)
                at[i] = static_cast<uint8_t>(m_Word >> (8 * i));
        }
        ++m_WordIndex;
        m_Word = 0;
        m_BitPos = 0;
    }

private:
    template <typename T>
    bool Checked(T& out, T value)
    {
        if (m_Failed)
            return false;
        out = value;
        return true;
    }

    uint32_t m_Word = 0;
    uint32_t m_BitPos = 0;
    uint32_t m_BitCount = 0;
    uint32_t m_WordIndex = 0;
    uint32_t m_Size = 0;
    uint8_t* m_Buffer = nullptr;
    uint32_t m_BitsWritten = 0;
    bool m_Failed = false;
};

// A float in [min, max] (clamped; NaN as min) carried in `bits` bits (1 to 32): 0 at min,
// 2^bits - 1 at max, to the nearest step.
void WriteQuantizedFloat(BitStream& stream, float value, float min, float max, uint32_t bits);
float ReadQuantizedFloat(BitStream& stream, float min, float max, uint32_t bits);
// An angle in radians, taken into [0, 2 pi), in `bits` bits; read back with
// ReadQuantizedFloat(stream, 0, 6.2831855, bits).
void WriteAngle(BitStream& stream, float angle, uint32_t bits);
