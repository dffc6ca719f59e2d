#include "ui/screenfile/detail/ScreenLines.h"

#include "ui/screenfile/ScreenFile.h"

#include <charconv>
#include <cmath>

namespace Keystone::LatticeFramework::Detail
{

std::string_view ScreenLineReader::NextLine()
{
    ++m_Line;
    if (m_FailedLine != 0 || m_Pos >= m_Text.size())
        return {};
    std::size_t end = m_Text.find('\n', m_Pos);
    if (end == std::string_view::npos)
        end = m_Text.size();
    std::string_view line = m_Text.substr(m_Pos, end - m_Pos);
    m_Pos = end < m_Text.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > kScreenMaxLine)
    {
        m_FailedLine = m_Line;
        return {};
    }
    return line;
}

std::string ScreenLineReader::ReadStringLine()
{
    std::string_view line = NextLine();
    // The engine hands texts on as C strings: what follows a zero byte never shows.
    std::size_t zero = line.find('\0');
    if (zero != std::string_view::npos)
        line = line.substr(0, zero);
    std::string result(line);
    for (char& c : result)
        if (c == '\r')
            c = '\n';
    return result;
}

std::uint8_t ScreenLineReader::ReadByteLine()
{
    // Read in place: most lines of a file are numbers, and a string made for each costs more
    // than the parse. What a text line would change (a zero byte ending it, a carriage return
    // inside it turned into a line feed) ends the digits or counts as a blank all the same.
    const std::string_view line = NextLine();
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+'))
        negative = line[i++] == '-';
    // Only the low 8 bits are kept, so the number is gathered modulo 256: any length of digits.
    std::uint32_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        value = (value * 10u + static_cast<std::uint32_t>(line[i] - '0')) & 0xFFu;
    if (negative)
        value = (0u - value) & 0xFFu;
    return static_cast<std::uint8_t>(value);
}

std::uint16_t ScreenLineReader::U16()
{
    std::uint32_t high = ReadByteLine();
    std::uint32_t low = ReadByteLine();
    return static_cast<std::uint16_t>(high << 8 | low);
}

std::uint32_t ScreenLineReader::U32()
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | ReadByteLine();
    return value;
}

float ScreenLineReader::Fixed()
{
    return static_cast<float>(ReadInt32Lines()) / 4096.0f;
}

void ScreenLineWriter::Byte(std::uint8_t value)
{
    // Straight into the text: most lines are bytes, and a string made for each costs more.
    char line[4];
    char* end = std::to_chars(line, line + 3, value).ptr;
    *end++ = '\n';
    m_Text.append(line, end);
}

void ScreenLineWriter::U16(std::uint16_t value)
{
    Byte(static_cast<std::uint8_t>(value >> 8));
    Byte(static_cast<std::uint8_t>(value));
}

void ScreenLineWriter::U32(std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        Byte(static_cast<std::uint8_t>(value >> shift));
}

void ScreenLineWriter::Fixed(double value)
{
    double scaled = std::nearbyint(value * 4096.0);
    if (!(scaled >= -2147483648.0)) // also NaN
        scaled = -2147483648.0;
    if (scaled > 2147483647.0)
        scaled = 2147483647.0;
    S32(static_cast<std::int32_t>(scaled));
}

void ScreenLineWriter::Text(const std::string& text)
{
    m_Text += text;
    m_Text += '\n';
}

std::string ScreenTextProblem(const std::string& text)
{
    if (text.size() > kScreenMaxLine)
        return "longer than " + std::to_string(kScreenMaxLine) + " characters";
    for (char c : text)
    {
        if (c == '\n' || c == '\r')
            return "holds a line break";
        if (c == '\0')
            return "holds a zero byte";
    }
    return {};
}

} // namespace Keystone::LatticeFramework::Detail
