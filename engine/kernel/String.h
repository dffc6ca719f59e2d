// Keystone::String: the engine's own text type, used for string attributes and object names.
// It keeps a 16-bit capacity, a 16-bit length and a cached hash that is recomputed on every
// change. A text holds at most kMaxLength (32767) bytes: longer input is cut at that length
// and an error line goes to the debugger output, so the buffer is never overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Keystone
{

// Maps 'A' to 'Z' to lower case and leaves every other byte unchanged: data and archive entry
// names are matched this way, whatever the process locale.
constexpr char ToLowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

class String
{
public:
    static constexpr std::size_t kMaxLength = 32767;    // bytes of text, terminator excluded
    static constexpr std::size_t kMinCapacity = 32;     // smallest buffer ever allocated
    static constexpr uint32_t kEmptyHash = 2166136261u; // hash of the empty text

    String();                 // capacity 32, empty text
    String(const char* text); // null gives the empty text
    String(const char* text, std::size_t length);
    explicit String(std::string_view text);
    String(const String& other);
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text)
    {
        Assign(text);
        return *this;
    }

    void CopyConstruct(const String& other) { *this = other; }
    void Assign(const char* text);
    void Assign(const char* text, std::size_t length);
    void AssignStd(const std::string& text) { Assign(text.data(), text.size()); }
    static String FromStd(const std::string& text) { return String(text.data(), text.size()); }
    std::string ToStdString() const { return std::string(m_Buffer, m_Length); }

    // A new string holding this text followed by the other's (cut at kMaxLength).
    String operator+(const String& other) const;
    String& operator+=(const String& other);

    // Byte comparison that includes the terminator, so a prefix is never equal.
    bool operator!=(const char* text) const;
    bool operator==(const char* text) const { return !(*this != text); }
    bool operator==(const String& other) const;
    bool operator!=(const String& other) const { return !(*this == other); }
    bool operator<(const String& other) const;

    // Makes room for n bytes including the terminator (see the capacity rule in String.cpp).
    void Reserve(std::size_t n);

    const char* c_str() const { return m_Buffer; }
    char* Data() { return m_Buffer; }
    std::size_t Length() const { return m_Length; }
    std::size_t Capacity() const { return m_Capacity; }
    bool IsEmpty() const { return m_Length == 0; }
    uint32_t Hash() const { return m_Hash; }
    std::string_view View() const { return std::string_view(m_Buffer, m_Length); }

    // Recomputes the cached hash; call after changing the text through Data().
    void _UpdateHash();
    // Sets the length from the text in the buffer (after writing through Data()).
    void _UpdateLength();

    // The sampled FNV-1a hash every engine string caches.
    static uint32_t HashText(const char* text, std::size_t length);
    // The capacity Reserve(n) gives to an empty string.
    static std::size_t CapacityFor(std::size_t n);

private:
    char* m_Buffer = nullptr;
    uint16_t m_Capacity = 0;
    uint16_t m_Length = 0;
    uint32_t m_Hash = 0;
};

} // namespace Keystone
