/*
 * Stores text in a malloc'd, null-terminated buffer whose size is a power of two, next to its
 * length and a sampled hash. Constructors and assignments from text go through Assign, which
 * clamps the length, gets room from Reserve, copies, terminates and then rehashes. Moves hand over
 * the buffer and give the source a fresh empty one. Equality relies on the cached hash, so a
 * change to the bytes must end in _UpdateHash or _UpdateLength.
 */
#include "engine/kernel/String.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/kernel/DebugOutput.h"

namespace Keystone
{

namespace
{

// Cuts a text that does not fit the 16-bit capacity, telling the developer once per cut.
std::size_t ClampLength(std::size_t length)
{
    if (length <= String::kMaxLength)
        return length;
    DebugOutputF("Keystone::String: text of %zu bytes cut to %zu bytes\n", length, String::kMaxLength);
    return String::kMaxLength;
}

} // namespace

// Rounds up to a power of two: 32 stays 32, 33 gives 64. The cap of 32768 leaves room for the
// longest text plus its terminator and still fits the 16-bit capacity field.
std::size_t String::CapacityFor(std::size_t n)
{
    if (n <= 31)
        return kMinCapacity;
    if (n > kMaxLength + 1)
        n = kMaxLength + 1;
    std::size_t capacity = 1;
    while (capacity < n)
        capacity <<= 1;
    return capacity;
}

uint32_t String::HashText(const char* text, std::size_t n)
{
    if (text == nullptr)
        return 0;
    uint32_t h = 2166136261u;
    // Longer texts are sampled, not read in full: for n = 100 the stride is 11 and last is 89, so
    // bytes 0, 11, up to 88 enter the hash, nine in all. Different texts can therefore share a
    // hash.
    const std::size_t stride = n / 10 + 1;
    const std::size_t last = stride < n ? n - stride : n;
    for (std::size_t p = 0; p < last; p += stride)
    {
        // The sign extension is part of the result: byte 0xE9 becomes -23 and also flips the upper
        // 24 bits. Reading it as unsigned would change the hash of non-ASCII text.
        const int32_t c = static_cast<signed char>(text[p]);
        h = (h * 16777619u) ^ static_cast<uint32_t>(c);
    }
    return h;
}

String::String()
{
    Reserve(1);
}

String::String(const char* text) : String(text, text ? std::strlen(text) : 0) {}

String::String(std::string_view text) : String(text.data(), text.size()) {}

String::String(const char* text, std::size_t length)
{
    Assign(text, length);
}

String::String(const String& other)
{
    Assign(other.m_Buffer, other.m_Length);
}

String::String(String&& other) noexcept
    : m_Buffer(other.m_Buffer), m_Capacity(other.m_Capacity), m_Length(other.m_Length), m_Hash(other.m_Hash)
{
    other.m_Buffer = nullptr;
    other.m_Capacity = 0;
    other.m_Length = 0;
    other.m_Hash = 0;
    // The moved-from string gets a new buffer, so c_str() on it still yields an empty text and not
    // null.
    other.Reserve(1);
}

String::~String()
{
    std::free(m_Buffer);
}

String& String::operator=(const String& other)
{
    if (this != &other)
        Assign(other.m_Buffer, other.m_Length);
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other)
    {
        std::free(m_Buffer);
        m_Buffer = other.m_Buffer;
        m_Capacity = other.m_Capacity;
        m_Length = other.m_Length;
        m_Hash = other.m_Hash;
        other.m_Buffer = nullptr;
        other.m_Capacity = 0;
        other.m_Length = 0;
        other.m_Hash = 0;
        other.Reserve(1);
    }
    return *this;
}

void String::Reserve(std::size_t n)
{
    if (m_Buffer != nullptr && m_Capacity >= n)
        return;
    const std::size_t capacity = CapacityFor(n);
    // Reached when n exceeds the cap: asking for 40000 bytes with 32768 already held keeps the
    // buffer.
    if (m_Buffer != nullptr && m_Capacity >= capacity)
        return;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr)
        throw std::bad_alloc();
    if (m_Buffer != nullptr)
    {
        std::memcpy(buffer, m_Buffer, m_Length);
        std::free(m_Buffer);
    }
    // On a first allocation m_Length is 0, so this makes the new buffer a valid empty text.
    buffer[m_Length] = '\0';
    m_Buffer = buffer;
    m_Capacity = static_cast<uint16_t>(capacity);
    // A zero hash marks a string that has none yet, as after construction or a move; growing a
    // buffer leaves the text and its hash unchanged.
    if (m_Hash == 0)
        _UpdateHash();
}

void String::Assign(const char* text)
{
    Assign(text, text ? std::strlen(text) : 0);
}

void String::Assign(const char* text, std::size_t length)
{
    if (text == nullptr)
        length = 0;
    length = ClampLength(length);
    // A source inside our own buffer is shifted in place with memmove, since the ranges may
    // overlap and Reserve could free the bytes being read.
    if (m_Buffer != nullptr && text >= m_Buffer && text < m_Buffer + m_Capacity)
    {
        // Assigning a piece of our own text: it may move when the buffer grows.
        std::memmove(m_Buffer, text, length);
    }
    else
    {
        Reserve(length + 1);
        if (length > 0)
            std::memcpy(m_Buffer, text, length);
    }
    m_Buffer[length] = '\0';
    m_Length = static_cast<uint16_t>(length);
    _UpdateHash();
}

String String::operator+(const String& other) const
{
    String result(*this);
    result += other;
    return result;
}

String& String::operator+=(const String& other)
{
    const std::size_t otherLength = other.m_Length;
    const std::size_t total = ClampLength(std::size_t(m_Length) + otherLength);
    // Only what fits is appended: 20000 plus 20000 bytes clamps to 32767, so 12767 are copied.
    const std::size_t added = total - m_Length;
    if (&other == this)
    {
        Reserve(total + 1);
        // The source is read through m_Buffer after Reserve, which may have replaced the buffer.
        // The ranges cannot overlap because added is at most the old length.
        std::memcpy(m_Buffer + m_Length, m_Buffer, added);
    }
    else
    {
        Reserve(total + 1);
        std::memcpy(m_Buffer + m_Length, other.m_Buffer, added);
    }
    m_Length = static_cast<uint16_t>(total);
    m_Buffer[m_Length] = '\0';
    _UpdateHash();
    return *this;
}

bool String::operator!=(const char* text) const
{
    if (text == nullptr)
        text = "";
    // Byte by byte over length + 1 bytes, stopping where the other text ends so that a
    // shorter text is never read past its terminator.
    for (std::size_t i = 0; i <= m_Length; ++i)
    {
        if (m_Buffer[i] != text[i])
            return true;
        // Both bytes are terminators here. If ours comes before m_Length, the text holds an
        // embedded null and counts as different.
        if (text[i] == '\0')
            return i != m_Length;
    }
    return false;
}

bool String::operator==(const String& other) const
{
    // Length and hash reject most mismatches cheaply; memcmp still decides, because equal hashes
    // do not prove equal text.
    return m_Length == other.m_Length && m_Hash == other.m_Hash &&
           std::memcmp(m_Buffer, other.m_Buffer, m_Length) == 0;
}

bool String::operator<(const String& other) const
{
    // Bytes compare as unsigned values, and a prefix sorts before the longer text.
    return View() < other.View();
}

void String::_UpdateHash()
{
    m_Hash = HashText(m_Buffer, m_Length);
}

void String::_UpdateLength()
{
    // The search stops one byte short of the capacity, so the terminator written next stays inside
    // the buffer even if the caller filled it completely.
    m_Length = static_cast<uint16_t>(strnlen(m_Buffer, m_Capacity > 0 ? m_Capacity - 1u : 0u));
    m_Buffer[m_Length] = '\0';
    _UpdateHash();
}

} // namespace Keystone
