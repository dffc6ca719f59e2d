// Text building for code that runs inside a signal handler: a fixed buffer, no allocation, no
// locale, no stdio. Flush hands the buffer to write(2).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Keystone::Detail
{

class SignalSafeText
{
public:
    SignalSafeText& Append(const char* text);
    SignalSafeText& Append(char c);
    // Decimal, at least `width` digits (zero-padded).
    SignalSafeText& AppendDecimal(uint64_t value, uint32_t width = 1);
    SignalSafeText& AppendSigned(int64_t value);
    // "0x" and 16 hexadecimal digits.
    SignalSafeText& AppendPointer(const void* pointer);

    const char* Text() const { return m_Buffer; }
    std::size_t Length() const { return m_Length; }
    // Writes the text to the file descriptor and empties the buffer.
    void Flush(int fd);
    void Clear();

private:
    char m_Buffer[512] = {};
    std::size_t m_Length = 0;
};

// write(2) until all is written or the descriptor refuses.
void WriteFully(int fd, const char* data, std::size_t size);

} // namespace Keystone::Detail
