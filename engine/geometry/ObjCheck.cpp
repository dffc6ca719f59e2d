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

// The line's tokens into `out` (reused from line to line).
void Tokens(std::string_view line, std::vector<std::string_view>& out)
{
    out.clear();
    std::size_t i = 0;
    while (i < line.size() && out.size() <= kMaxTokensPerLine)
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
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
// of the whole file, a negative one counts back from the `count` defined so far.
bool IndexOk(std::string_view text, uint64_t count, uint64_t total)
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
    return value != 0 && value <= (negative ? count : total);
}

struct Counts
{
    uint64_t positions = 0, uvs = 0, normals = 0;
};

// "v", "v/t", "v//n" or "v/t/n", each part naming an element defined so far.
bool CornerOk(std::string_view token, const Counts& sofar, const Counts& total)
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
    if (!IndexOk(parts[0], sofar.positions, total.positions))
        return false;
    if (n >= 2 && !parts[1].empty() && !IndexOk(parts[1], sofar.uvs, total.uvs))
        return false;
    if (n == 3 && !IndexOk(parts[2], sofar.normals, total.normals))
        return false;
    if (n == 2 && parts[1].empty())
        return false;
    return true;
}

} // namespace

bool CheckMaterialText(const void* data, std::size_t size, std::string& error)
{
    return CheckBytes(static_cast<const unsigned char*>(data), size, error);
}

static bool CheckPass(std::string_view text, bool countOnly, Counts& total, std::string& error);

bool CheckObjText(const void* data, std::size_t size, std::string& error)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!CheckBytes(bytes, size, error))
        return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    // First the totals (positive indices may name elements defined further down), then the
    // statements in order.
    Counts total;
    for (int pass = 0; pass < 2; ++pass)
        if (!CheckPass(text, pass == 0, total, error))
            return false;
    return true;
}

static bool CheckPass(std::string_view text, bool countOnly, Counts& total, std::string& error)
{
    Counts sofar;
    std::size_t lineNumber = 0;
    std::vector<std::string_view> tokens;
    for (std::size_t at = 0; at < text.size();)
    {
        // The library ends a line at a carriage return as well as at a line feed.
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        auto fail = [&](const char* why)
        {
            error = std::string(why) + " on line " + std::to_string(lineNumber);
            return false;
        };
        // A line continued with a backslash joins the next one in the library's reading: refuse
        // rather than follow two readings.
        if (!line.empty() && line.back() == '\\')
            return fail("continued line");
        Tokens(line, tokens);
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
                if (!CornerOk(tokens[i], sofar, total))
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
    return true;
}

} // namespace Keystone
