// Little-endian byte writing and checked reading for the directory's messages. The reader never
// reads past its span: a short field sets the failure flag and answers zero or empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Keystone::Online::Directory::Detail
{

class ByteWriter
{
public:
    void U8(uint8_t v) { m_Bytes.push_back(v); }
    void U16(uint16_t v) { Put(v, 2); }
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    // Strings are a u8 length and the bytes; callers have checked the length already.
    void Str(const std::string& s)
    {
        U8(uint8_t(s.size()));
        m_Bytes.insert(m_Bytes.end(), s.begin(), s.end());
    }
    std::vector<uint8_t> Take() { return std::move(m_Bytes); }

private:
    void Put(uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            m_Bytes.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t> m_Bytes;
};

class ByteReader
{
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : m_Bytes(bytes) {}

    uint8_t U8() { return uint8_t(Get(1)); }
    uint16_t U16() { return uint16_t(Get(2)); }
    uint32_t U32() { return uint32_t(Get(4)); }
    uint64_t U64() { return Get(8); }
    std::string Str()
    {
        const std::size_t length = U8();
        if (!m_Ok || Remaining() < length)
        {
            m_Ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(m_Bytes.data() + m_Offset), length);
        m_Offset += length;
        return s;
    }
    std::size_t Remaining() const { return m_Bytes.size() - m_Offset; }
    bool Ok() const { return m_Ok; }
    // Whole: every byte read, nothing short.
    bool Done() const { return m_Ok && m_Offset == m_Bytes.size(); }

private:
    uint64_t Get(std::size_t bytes)
    {
        if (!m_Ok || Remaining() < bytes)
        {
            m_Ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            v |= uint64_t(m_Bytes[m_Offset + i]) << (8 * i);
        m_Offset += bytes;
        return v;
    }

    std::span<const uint8_t> m_Bytes;
    std::size_t m_Offset = 0;
    bool m_Ok = true;
};

} // namespace Keystone::Online::Directory::Detail
