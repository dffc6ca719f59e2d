/*
 * Builds a quoted Lua string byte by byte, escaping what would end or break it.
 */
#include "game/flow/LuaLiteral.h"

#include <cstdio>

std::string LuaLiteral(std::string_view text, char quote)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20 || byte == 0x7F)
        {
            char escaped[8];
            // Always three digits, so a digit that follows stays text: a line feed before "5"
            // becomes \0105.
            std::snprintf(escaped, sizeof(escaped), "\\%03u", static_cast<unsigned>(byte));
            out += escaped;
        }
        else
            out += c;
    }
    out += quote;
    return out;
}
