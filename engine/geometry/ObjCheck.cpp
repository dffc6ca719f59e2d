#include "engine/geometry/ObjCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace Keystone
{
namespace
{

constexpr std::size_t kMaxTokensPerLine = 1024;

bool Printable(unsigned char c)
{
    return c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c != 0x7f);
}

// What each byte is to the line reader, as a table: it reads every byte of a large file.
enum CharClass : uint8_t
{
    kTokenChar,
    kBlank,
    kLineEnd, // the library ends a line at a carriage return as well as at a line feed
    kUnprintable,
};

struct CharClasses
{
    uint8_t of[256] = {};
    CharClasses()
    {
        for (int c = 0; c < 256; ++c)
        {
            const auto byte = static_cast<unsigned char>(c);
            of[c] = byte == '\n' || byte == '\r'  ? kLineEnd
                    : byte == ' ' || byte == '\t' ? kBlank
                    : Printable(byte)             ? kTokenChar
                                                  : kUnprintable;
        }
    }
};
const CharClasses kClasses;

bool CheckBytes(const unsigned char* bytes, std::size_t size, std::string& error)
{
    for (std::size_t i = 0; i < size; ++i)
        if (!Printable(bytes[i]))
        {
            error = "unexpected byte at offset " + std::to_string(i);
            return false;
        }
    return true;
}

// The tokens of the line that starts at `at` into `out` (reused from line to line; one past
// the limit at most); answers where the line ends (its terminator or the end of the text).
// `unprintable` is set when the line holds a byte that is not text.
std::size_t ReadLine(std::string_view text, std::size_t at, std::vector<std::string_view>& out,
                     bool& unprintable)
{
    out.clear();
    const std::size_t size = text.size();
    auto classOf = [&text](std::size_t i) { return kClasses.of[static_cast<unsigned char>(text[i])]; };
    std::size_t i = at;
    for (;;)
    {
        while (i < size && classOf(i) == kBlank)
            ++i;
        if (i == size || classOf(i) == kLineEnd)
            return i;
        const std::size_t start = i;
        for (uint8_t c = 0; i < size && (c = classOf(i)) != kBlank && c != kLineEnd; ++i)
            unprintable |= c == kUnprintable;
        if (out.size() <= kMaxTokensPerLine)
            out.push_back(text.substr(start, i - start));
    }
}

bool IsNumber(std::string_view token)
{
    if (token.empty() || token.size() > 64)
        return false;
    bool digit = false;
    for (char c : token)
    {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
            return false;
    }
    return digit;
}

// One index of a face corner: a nonzero integer; a positive one names one of `total` elements
// of the whole file (and raises `largest` to it), a negative one counts back from the `count`
// defined so far.
bool IndexOk(std::string_view text, uint64_t count, uint64_t total, uint64_t& largest)
{
    if (text.empty() || text.size() > 11)
        return false;
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative || text[0] == '+')
        ++i;
    if (i == text.size())
        return false;
    uint64_t value = 0;
    for (; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + uint64_t(text[i] - '0');
    }
    if (!negative && value > largest)
        largest = value;
    return value != 0 && value <= (negative ? count : total);
}

struct Counts
{
    uint64_t positions = 0, uvs = 0, normals = 0;
};

// "v", "v/t", "v//n" or "v/t/n", each part naming an element defined so far.
bool CornerOk(std::string_view token, const Counts& sofar, const Counts& total, Counts& largest)
{
    std::string_view parts[3];
    int n = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= token.size(); ++i)
    {
        if (i == token.size() || token[i] == '/')
        {
            if (n == 3)
                return false;
            parts[n++] = token.substr(start, i - start);
            start = i + 1;
        }
    }
    if (!IndexOk(parts[0], sofar.positions, total.positions, largest.positions))
        return false;
    if (n >= 2 && !parts[1].empty() && !IndexOk(parts[1], sofar.uvs, total.uvs, largest.uvs))
        return false;
    if (n == 3 && !IndexOk(parts[2], sofar.normals, total.normals, largest.normals))
        return false;
    if (n == 2 && parts[1].empty())
        return false;
    return true;
}

enum class Pass
{
    Count,  // the totals only (and the coordinates checked)
    Check,  // every statement in order, positive indices held against the totals
    Single, // both at once, bytes too: positive indices are held against the final counts
            // by the caller
};

bool CheckPass(std::string_view text, Pass pass, Counts& total, Counts& largest, std::string& error);

} // namespace

bool CheckMaterialText(const void* data, std::size_t size, std::string& error)
{
    if (!CheckBytes(static_cast<const unsigned char*>(data), size, error))
        return false;
    std::string_view text(static_cast<const char*>(data), size);
    // The library drops a UTF-8 byte-order mark before reading.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // The library writes every statement into the material the last "newmtl" made, and there
    // is none before the first: only blank lines and comments may come before it. The library
    // also skips the first line whole when it starts with a blank, "newmtl" and all.
    std::vector<std::string_view> tokens;
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();)
    {
        bool unprintable = false;
        const std::size_t end = ReadLine(text, at, tokens, unprintable);
        const bool indentedFirst = lineNumber == 0 && at < end && (text[at] == ' ' || text[at] == '\t');
        at = end + 1;
        ++lineNumber;
        if (tokens.empty() || tokens[0][0] == '#')
            continue;
        if (tokens[0] == "newmtl" && !indentedFirst)
            return true;
        error = "statement before the first material on line " + std::to_string(lineNumber);
        return false;
    }
    return true;
}

bool CheckObjText(const void* data, std::size_t size, std::string& error)
{
    const std::string_view text(static_cast<const char*>(data), size);
    // A sound file needs one reading; positive indices (which may name elements defined further
    // down) are compared with the final counts at its end.
    Counts counts, largest;
    if (CheckPass(text, Pass::Single, counts, largest, error) && largest.positions <= counts.positions &&
        largest.uvs <= counts.uvs && largest.normals <= counts.normals)
        return true;
    // A refused file is read again step by step, so the message names the fault the strict
    // order meets first: bytes, then coordinates, then the statements in order.
    if (!CheckBytes(static_cast<const unsigned char*>(data), size, error))
        return false;
    Counts total;
    if (!CheckPass(text, Pass::Count, total, largest, error))
        return false;
    return CheckPass(text, Pass::Check, total, largest, error);
}

namespace
{

bool CheckPass(std::string_view text, Pass pass, Counts& total, Counts& largest, std::string& error)
{
    const bool countOnly = pass == Pass::Count;
    Counts sofar;
    // The single pass counts as it goes and leaves the positive indices to the caller.
    const Counts unbounded{UINT64_MAX, UINT64_MAX, UINT64_MAX};
    const Counts& bound = pass == Pass::Single ? unbounded : total;
    std::size_t lineNumber = 0;
    std::vector<std::string_view> tokens;
    for (std::size_t at = 0; at < text.size();)
    {
        bool unprintable = false;
        const std::size_t end = ReadLine(text, at, tokens, unprintable);
        const bool continued = end > at && text[end - 1] == '\\';
        at = end + 1;
        ++lineNumber;
        auto fail = [&](const char* why)
        {
            error = std::string(why) + " on line " + std::to_string(lineNumber);
            return false;
        };
        // A line continued with a backslash joins the next one in the library's reading: refuse
        // rather than follow two readings.
        if (unprintable)
            return fail("unexpected byte");
        if (continued)
            return fail("continued line");
        if (tokens.empty() || tokens[0][0] == '#')
            continue;
        if (tokens.size() > kMaxTokensPerLine)
            return fail("too many values");
        const std::string_view key = tokens[0];
        const std::size_t values = tokens.size() - 1;
        if (key == "v" || key == "vn" || key == "vt" || key == "vp")
        {
            const std::size_t least = key == "vt" || key == "vp" ? 1 : 3;
            const std::size_t most = key == "v" ? 7 : 3;
            if (values < least || values > most)
                return fail("wrong number of coordinates");
            for (std::size_t i = 1; i < tokens.size(); ++i)
                if (!IsNumber(tokens[i]))
                    return fail("not a number");
            Counts& counts = countOnly ? total : sofar;
            if (key == "v")
                ++counts.positions;
            else if (key == "vn")
                ++counts.normals;
            else if (key == "vt")
                ++counts.uvs;
        }
        else if (countOnly)
        {
            continue;
        }
        else if (key == "f" || key == "l" || key == "p")
        {
            const std::size_t least = key == "f" ? 3 : key == "l" ? 2 : 1;
            if (values < least)
                return fail("too few corners");
            for (std::size_t i = 1; i < tokens.size(); ++i)
                if (!CornerOk(tokens[i], sofar, bound, largest))
                    return fail("bad index");
        }
        else if (key == "o" || key == "g" || key == "usemtl" || key == "mtllib")
        {
            if (values == 0)
                return fail("missing name");
        }
        else if (key == "s")
        {
            if (values != 1)
                return fail("bad smoothing group");
        }
        else
        {
            return fail("unknown statement");
        }
    }
    if (pass == Pass::Single)
        total = sofar;
    return true;
}

} // namespace

} // namespace Keystone
