/*
 * Checks and repairs player names, one UTF-8 character at a time. CharLength validates and
 * measures a character, and IsControl then relies on that length. IsCleanName stops at the first
 * bad character where CleanName leaves it out and goes on, so a name that passes the check comes
 * out of the repair unchanged.
 */
#include "platform/online/detail/Names.h"

#include <cstdint>

namespace Keystone::Online::Detail
{

namespace
{

// The length of the well-formed UTF-8 character at text[i], 0 when it is malformed (overlong
// forms, surrogates and values above U+10FFFF included).
std::size_t CharLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    uint32_t value = 0;
    if ((lead & 0xE0) == 0xC0)
    {
        length = 2;
        value = lead & 0x1F;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        length = 3;
        value = lead & 0x0F;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        length = 4;
        value = lead & 0x07;
    }
    else
        return 0;
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
    {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length. C0 80 decodes to 0, below the 0x80 that two bytes need, so it is refused
    // as overlong.
    static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

bool IsControl(std::string_view text, std::size_t i, std::size_t length)
{
    const auto lead = static_cast<uint8_t>(text[i]);
    if (length == 1)
        return lead < 0x20 || lead == 0x7F;
    // U+0080 to U+009F, the C1 controls.
    return length == 2 && lead == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0;
}

} // namespace

bool IsCleanName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxNameBytes)
        return false;
    for (std::size_t i = 0; i < name.size();)
    {
        const std::size_t length = CharLength(name, i);
        if (length == 0 || IsControl(name, i, length))
            return false;
        i += length;
    }
    return true;
}

std::string CleanName(std::string_view name, std::string_view fallback)
{
    std::string clean;
    for (std::size_t i = 0; i < name.size();)
    {
        const std::size_t length = CharLength(name, i);
        if (length == 0)
        {
            // Only one byte is skipped, so a good character right after a broken one is still
            // found.
            ++i;
            continue;
        }
        if (!IsControl(name, i, length))
        {
            // Stops rather than skips, so no shorter character from further on is pulled forward.
            if (clean.size() + length > kMaxNameBytes)
                break;
            clean.append(name.substr(i, length));
        }
        i += length;
    }
    // The fallback is cut by bytes and not checked, so callers must pass a clean one.
    if (clean.empty())
        return std::string(fallback.substr(0, kMaxNameBytes));
    return clean;
}

} // namespace Keystone::Online::Detail
