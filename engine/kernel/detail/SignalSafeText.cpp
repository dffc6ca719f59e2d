/*
 * Collects text in a fixed member buffer and sends it out with write(2), so building a message
 * needs no heap. The number and pointer methods turn their value into characters and pass them
 * through Append(char), the one place that checks the space left. Text past 511 characters is
 * dropped without notice.
 */
#include "engine/kernel/detail/SignalSafeText.h"

#include <unistd.h>

namespace Keystone::Detail
{

SignalSafeText& SignalSafeText::Append(char c)
{
    // One byte stays free for the terminating zero.
    if (m_Length + 1 < sizeof(m_Buffer))
    {
        m_Buffer[m_Length++] = c;
        m_Buffer[m_Length] = '\0';
    }
    return *this;
}

SignalSafeText& SignalSafeText::Append(const char* text)
{
    while (text != nullptr && *text != '\0')
        Append(*text++);
    return *this;
}

// Digits come out lowest first and are then appended in reverse: 42 with width 4 collects 2, 4, 0,
// 0 and appends "0042". Widths above 24 give 24 digits.
SignalSafeText& SignalSafeText::AppendDecimal(uint64_t value, uint32_t width)
{
    char digits[24];
    uint32_t count = 0;
    do
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < sizeof(digits));
    while (count < width && count < sizeof(digits))
        digits[count++] = '0';
    while (count > 0)
        Append(digits[--count]);
    return *this;
}

SignalSafeText& SignalSafeText::AppendSigned(int64_t value)
{
    if (value < 0)
    {
        Append('-');
        // Adding 1 before negating keeps INT64_MIN in range, since its positive counterpart does
        // not fit in int64_t.
        return AppendDecimal(static_cast<uint64_t>(-(value + 1)) + 1);
    }
    return AppendDecimal(static_cast<uint64_t>(value));
}

SignalSafeText& SignalSafeText::AppendPointer(const void* pointer)
{
    static const char kHex[] = "0123456789abcdef";
    const uint64_t value = reinterpret_cast<uintptr_t>(pointer);
    Append("0x");
    for (int shift = 60; shift >= 0; shift -= 4)
        Append(kHex[(value >> shift) & 0xF]);
    return *this;
}

void SignalSafeText::Flush(int fd)
{
    WriteFully(fd, m_Buffer, m_Length);
    Clear();
}

void SignalSafeText::Clear()
{
    m_Length = 0;
    m_Buffer[0] = '\0';
}

void WriteFully(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace Keystone::Detail
