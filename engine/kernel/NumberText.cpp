#include "engine/kernel/NumberText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace Keystone
{

namespace
{

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* SkipSpace(const char* text)
{
    while (IsSpace(*text))
        ++text;
    return text;
}

// Case-insensitive test for a word at the start of the text.
bool StartsWithWord(const char* text, const char* word)
{
    for (; *word; ++word, ++text)
    {
        if (std::tolower(static_cast<unsigned char>(*text)) != *word)
            return false;
    }
    return true;
}

// The power of ten of the number's first significant digit plus one ("12.5" gives 2,
// "0.003" gives -2, "0.5e3" gives 3), for a text [start, end) of digits[.digits][e[+-]digits]
// that has a non-zero digit. Negative exactly when the value is below 0.1: an out-of-range
// value is then too small for a double, otherwise too large.
long DecimalExponent(const char* start, const char* end)
{
    const char* p = start;
    long integerDigits = 0;
    bool significant = false;
    for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p)
    {
        significant = significant || *p != '0';
        if (significant)
            ++integerDigits;
    }
    long exponent = integerDigits;
    if (!significant && p < end && *p == '.')
    {
        for (++p; p < end && *p == '0'; ++p)
            --exponent;
    }
    while (p < end && *p != 'e' && *p != 'E')
        ++p;
    if (p < end)
    {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        // The written exponent saturates well beyond any double's range.
        long written = 0;
        for (; p < end; ++p)
            written = std::min(written * 10 + (*p - '0'), 100000000L);
        exponent += negative ? -written : written;
    }
    return exponent;
}

// Parses a float at text (no white space skipping) like strtod in the "C" locale.
// Returns the number of characters used, 0 when there is no number.
std::size_t ParseNumber(const char* text, double& out)
{
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    if (StartsWithWord(p, "infinity") || StartsWithWord(p, "inf"))
    {
        out = negative ? -HUGE_VAL : HUGE_VAL;
        return static_cast<std::size_t>(p - text) + (StartsWithWord(p, "infinity") ? 8 : 3);
    }
    if (StartsWithWord(p, "nan"))
    {
        out = negative ? -NAN : NAN;
        return static_cast<std::size_t>(p - text) + 3;
    }
    // Find the extent of digits[.digits][e[+-]digits] ourselves so that from_chars sees a
    // plain decimal number (it accepts no sign of '+').
    const char* start = p;
    const char* q = p;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*q)))
    {
        ++q;
        digits = true;
    }
    if (*q == '.')
    {
        ++q;
        while (std::isdigit(static_cast<unsigned char>(*q)))
        {
            ++q;
            digits = true;
        }
    }
    if (!digits)
        return 0;
    if (*q == 'e' || *q == 'E')
    {
        const char* e = q + 1;
        if (*e == '+' || *e == '-')
            ++e;
        if (std::isdigit(static_cast<unsigned char>(*e)))
        {
            while (std::isdigit(static_cast<unsigned char>(*e)))
                ++e;
            q = e;
        }
    }
    double value = 0.0;
    const auto result = std::from_chars(start, q, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Like strtod: overflow gives infinity, underflow zero (the sign is added below).
        value = DecimalExponent(start, q) < 0 ? 0.0 : HUGE_VAL;
    }
    else if (result.ec != std::errc())
    {
        return 0;
    }
    out = negative ? -value : value;
    return static_cast<std::size_t>(q - text);
}

} // namespace

char* FloatToDisplayText(double value, char* out)
{
    const auto result = std::to_chars(out, out + kFloatTextSize - 1, value, std::chars_format::general, 4);
    *result.ptr = '\0';
    return out;
}

std::string FloatToDisplayText(double value)
{
    char buffer[kFloatTextSize];
    return FloatToDisplayText(value, buffer);
}

char* FloatToSaveText(float value, char* out)
{
    const auto result = std::to_chars(out, out + kFloatTextSize - 1, value);
    *result.ptr = '\0';
    return out;
}

std::string FloatToSaveText(float value)
{
    char buffer[kFloatTextSize];
    return FloatToSaveText(value, buffer);
}

char* FloatToGeneralText(double value, char* out)
{
    const auto result = std::to_chars(out, out + kFloatTextSize - 1, value, std::chars_format::general, 6);
    *result.ptr = '\0';
    return out;
}

int32_t TextToInt(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = SkipSpace(text);
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    int64_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)))
    {
        value = value * 10 + (*p - '0');
        if (value > int64_t(INT_MAX) + 1)
            value = int64_t(INT_MAX) + 1;
        ++p;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int32_t>(value);
}

double TextToFloat(const char* text)
{
    if (text == nullptr)
        return 0.0;
    double value = 0.0;
    if (ParseNumber(SkipSpace(text), value) == 0)
        return 0.0;
    return value;
}

bool ScanFloat(const char*& text, float& out)
{
    const char* p = SkipSpace(text);
    double value = 0.0;
    const std::size_t used = ParseNumber(p, value);
    if (used == 0)
        return false;
    out = static_cast<float>(value);
    text = p + used;
    return true;
}

int ScanInt(const char* text, int32_t& out)
{
    if (text == nullptr)
        return -1;
    const char* p = SkipSpace(text);
    if (*p == '\0')
        return -1;
    const char* digits = p;
    if (*digits == '+' || *digits == '-')
        ++digits;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return 0;
    out = TextToInt(p);
    return 1;
}

int ScanFloatTuple(const char* text, float* out, int count)
{
    if (text == nullptr || *text != '(')
        return 0;
    const char* p = text + 1;
    int stored = 0;
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
        {
            if (*p != ',')
                return stored;
            ++p;
        }
        if (!ScanFloat(p, out[i]))
            return stored;
        ++stored;
    }
    return stored;
}

} // namespace Keystone
