// The value lines of a screen file: one value per line, read the lenient way the format was
// always read, and written so that reader gives back exactly what was written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Keystone::LatticeFramework::Detail
{

class ScreenLineReader
{
public:
    explicit ScreenLineReader(std::string_view text) : m_Text(text) {}

    // The next line without its line end: a carriage return before the line feed is dropped,
    // one inside the line becomes a line feed, a zero byte ends the text. Past the end every
    // line is empty. A line longer than kScreenMaxLine marks the reader failed and reads empty,
    // as does every line after it.
    std::string ReadStringLine();

    // One byte line: leading blanks, an optional sign, digits, the rest ignored; no digits
    // read as 0; the low 8 bits of the number.
    std::uint8_t ReadByteLine();
    std::int8_t SignedByte() { return static_cast<std::int8_t>(ReadByteLine()); }
    // Big-endian runs of byte lines.
    std::uint16_t U16();
    std::int16_t S16() { return static_cast<std::int16_t>(U16()); }
    std::uint32_t U32();
    std::int32_t ReadInt32Lines() { return static_cast<std::int32_t>(U32()); }
    // 20.12 fixed point.
    float Fixed();

    // Whether every further line reads empty (the text is used up, or a line was too long).
    bool AtEnd() const { return m_FailedLine != 0 || m_Pos >= m_Text.size(); }

    // Number of the line read last (1 for the first line of the file).
    std::uint32_t LineNumber() const { return m_Line; }
    // The line that was too long, 0 while none was.
    std::uint32_t FailedLine() const { return m_FailedLine; }

private:
    // The next line in place, without its line end (the rules of ReadStringLine, bar the zero
    // byte and the inner carriage returns, which are left to the caller).
    std::string_view NextLine();

    std::string_view m_Text;
    std::size_t m_Pos = 0;
    std::uint32_t m_Line = 0;
    std::uint32_t m_FailedLine = 0;
};

class ScreenLineWriter
{
public:
    void Byte(std::uint8_t value);
    void U16(std::uint16_t value);
    void S16(std::int16_t value) { U16(static_cast<std::uint16_t>(value)); }
    void U32(std::uint32_t value);
    void S32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
    // Rounded to the nearest 1/4096 and held to the 32-bit range.
    void Fixed(double value);
    // The caller has checked the text (ScreenTextWritable).
    void Text(const std::string& text);

    std::string& Result() { return m_Text; }

private:
    std::string m_Text;
};

// Empty when the text can stand on a line and read back the same, else why not.
std::string ScreenTextProblem(const std::string& text);

} // namespace Keystone::LatticeFramework::Detail
