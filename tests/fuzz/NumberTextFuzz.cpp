// Text-to-value conversion from outside bytes (definition values, options, script strings),
// checked against the C library in the "C" locale, and float text read back exactly.
#include "FuzzSupport.h"
#include "engine/kernel/NumberText.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// strtod also reads hexadecimal floats, which the engine's formats never held.
bool IsHex(const char* p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

bool Same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* p = text.c_str();

    // atof and strtod agree in the "C" locale the fuzzer runs in.
    if (!IsHex(p))
        Check(Same(Keystone::TextToFloat(p), std::strtod(p, nullptr)));
    const long wide = std::strtol(p, nullptr, 10);
    const long clamped = wide > INT_MAX ? INT_MAX : wide < INT_MIN ? INT_MIN : wide;
    Check(Keystone::TextToInt(p) == clamped);

    const char* cursor = p;
    float value = 0;
    if (Keystone::ScanFloat(cursor, value))
        Check(cursor > p && cursor <= p + text.size());
    std::int32_t integer = 0;
    Keystone::ScanInt(p, integer);
    float tuple[4] = {};
    Check(Keystone::ScanFloatTuple(p, tuple, 4) <= 4);

    // The saved form of any float reads back to the same float.
    if (size >= sizeof(float))
    {
        float original = 0;
        std::memcpy(&original, data, sizeof(float));
        char saved[Keystone::kFloatTextSize];
        Keystone::FloatToSaveText(original, saved);
        const float back = static_cast<float>(Keystone::TextToFloat(saved));
        Check(Same(back, original) || (std::isnan(original) && std::isnan(back)));
        char shown[Keystone::kFloatTextSize];
        Keystone::FloatToDisplayText(double(original), shown);
        Keystone::FloatToGeneralText(double(original), shown);
    }
    return 0;
}
