/*
 * Pins down how numbers become text and text becomes numbers, and the integer sequence of the
 * seeded random generator. Display text is cut to four significant digits, while save text must
 * bring back the same float bits when it is read again. The parsing tests cover partial, empty and
 * out-of-range input, and one test repeats a few conversions under a decimal-comma locale. That
 * locale is process-wide state and is put back to "C" before the test ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>

#include "engine/kernel/NumberText.h"
#include "engine/kernel/Random.h"

namespace Keystone::Test
{

TEST(NumberText, DisplayFormKeepsFourSignificantDigits)
{
    // The digits follow the pattern of %.4g: 12345 lies exactly between 1.234e+04 and 1.235e+04
    // and goes to the even digit. 0.0001234567 still prints without an exponent because its
    // decimal exponent is -4.
    const struct
    {
        double value;
        const char* text;
    } cases[] = {{1.0, "1"},
                 {0.5, "0.5"},
                 {-2.0, "-2"},
                 {3.14159265, "3.142"},
                 {12345.0, "1.234e+04"},
                 {0.0001234567, "0.0001235"},
                 {100.0, "100"},
                 {0.0, "0"}};
    for (const auto& c : cases)
        EXPECT_EQ(FloatToDisplayText(c.value), c.text) << c.value;
}

TEST(NumberText, SaveFormRoundTrips)
{
    // The list covers the largest float, the smallest normal one and a denormal. 16777217 has no
    // float of its own and is already 16777216 when stored here.
    const float values[] = {0.1f,   1.0f / 3.0f, 123456.789f, -0.000123f, 3.4028235e38f, 1.17549435e-38f,
                            1e-45f, 16777217.0f, 0.0f,        -2.5f,      0.30000001f};
    for (float value : values)
    {
        const std::string text = FloatToSaveText(value);
        const float back = static_cast<float>(TextToFloat(text.c_str()));
        // Comparing the bytes is stricter than ==, which would accept a zero of the wrong sign.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof(float)), 0) << text;
    }
    // The text is no longer than it needs to be: 0.1f is really about 0.10000000149, yet "0.1"
    // already reads back to the same float.
    EXPECT_EQ(FloatToSaveText(0.1f), "0.1");
    EXPECT_EQ(FloatToSaveText(2.0f), "2");
}

TEST(NumberText, TextToIntFollowsAtoi)
{
    // Reading skips leading white space, takes one sign and stops at the first character that is
    // not a digit, so "- 3" has no digits and gives 0. Values outside 32 bits clamp to the nearest
    // limit.
    const struct
    {
        const char* text;
        int32_t value;
    } cases[] = {{"12abc", 12},
                 {"  -7", -7},
                 {"+5", 5},
                 {"abc", 0},
                 {"", 0},
                 {"2147483648", 2147483647},
                 {"-99999999999", -2147483647 - 1},
                 {"\t\n 42 ", 42},
                 {"- 3", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(TextToInt(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(TextToInt(nullptr), 0);
}

TEST(NumberText, TextToFloatFollowsAtof)
{
    // An exponent mark without digits is not part of the number, so "1e" reads as 1.
    const struct
    {
        const char* text;
        double value;
    } cases[] = {{"1.5", 1.5}, {"  -2.25xyz", -2.25}, {"1e3", 1000.0}, {"1e", 1.0}, {".5", 0.5},
                 {"5.", 5.0},  {"abc", 0.0},          {"+3", 3.0},     {"", 0.0},   {"1e400", HUGE_VAL}};
    for (const auto& c : cases)
        EXPECT_EQ(TextToFloat(c.text), c.value) << '"' << c.text << '"';
    EXPECT_TRUE(std::isinf(TextToFloat("-inf")));
    EXPECT_TRUE(std::isnan(TextToFloat("nan")));
}

TEST(NumberText, OutOfRangeGivesSignedZeroBelowAndInfinityAbove)
{
    // With 400 zeros the exponent alone does not decide the result: "0.", the zeros and "1e800"
    // make 1e-401 * 1e800 = 1e399, which overflows, while the same digits with "1e5" stay at
    // 1e-396 and underflow.
    const std::string zeros(400, '0');
    const struct
    {
        std::string text;
        double value;
    } cases[] = {{"0." + zeros + "1", 0.0},          {"-0." + zeros + "1", -0.0},
                 {"0." + zeros + "1e5", 0.0},        {"1e-400", 0.0},
                 {"-1e-400", -0.0},                  {"0.0001e-99999999999", 0.0},
                 {"1" + zeros, HUGE_VAL},            {"-1" + zeros + ".5", -HUGE_VAL},
                 {"0." + zeros + "1e800", HUGE_VAL}, {"1e99999999999", HUGE_VAL},
                 {"0.5e-400", 0.0},                  {"12e-400", 0.0}};
    for (const auto& c : cases)
    {
        const double value = TextToFloat(c.text.c_str());
        EXPECT_EQ(value, c.value) << c.text.substr(0, 12) << "... (" << c.text.size() << " chars)";
        // The sign needs its own check because 0.0 == -0.0 is true.
        EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text.substr(0, 12);
        // strtod follows LC_NUMERIC, so this comparison relies on the locale using a decimal point
        // here.
        EXPECT_EQ(value, std::strtod(c.text.c_str(), nullptr)) << c.text.substr(0, 12);
    }
}

namespace
{
// Switches LC_NUMERIC to a locale with a decimal comma. When the machine has none installed,
// one is compiled from the glibc locale sources into a folder of the test's own, which
// setlocale then finds through LOCPATH.
const char* UseDecimalCommaLocale()
{
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    for (const char* name : names)
    {
        if (std::setlocale(LC_NUMERIC, name) != nullptr)
            return name;
    }
    const std::string folder = std::string(KS_BINARY_DIR) + "/test-locales";
    const std::string command = "mkdir -p '" + folder + "' && localedef -i de_DE -f UTF-8 '" + folder +
                                "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return nullptr;
    // glibc reads LOCPATH when setlocale runs, so it must be set before the call below. It stays
    // set for the rest of the process.
    setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : nullptr;
}
} // namespace

TEST(NumberText, ConversionsIgnoreTheProcessLocale)
{
    const char* chosen = UseDecimalCommaLocale();
    if (chosen != nullptr)
    {
        // The C library itself now reads and writes a decimal comma...
        char printed[32];
        std::snprintf(printed, sizeof(printed), "%g", 1.5);
        EXPECT_STREQ(printed, "1,5") << chosen;
    }
    // ...while the engine's conversions keep the point.
    EXPECT_EQ(TextToFloat("1.5"), 1.5);
    EXPECT_EQ(FloatToSaveText(1.5f), "1.5");
    EXPECT_EQ(FloatToDisplayText(0.25), "0.25");
    // A comma both separates the values and is the locale's decimal sign. A reader that followed
    // the locale would stop at the point after "1" and store one value instead of three.
    float tuple[3] = {};
    EXPECT_EQ(ScanFloatTuple("(1.5,2.5,3.5)", tuple, 3), 3);
    EXPECT_EQ(tuple[2], 3.5f);
    // Restoring comes before the skip, which leaves the test at once; otherwise later tests would
    // run with a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    if (chosen == nullptr)
        GTEST_SKIP() << "no decimal-comma locale available; checked in the C locale only";
}

TEST(NumberText, TupleScanMatchesTheBracketPattern)
{
    // The result is the number of values stored before the first mismatch. White space is skipped
    // before a number but not before a comma or the opening bracket, so "(1 ,2,3)" stops after one
    // value.
    const struct
    {
        const char* text;
        int count;
        int stored;
    } cases[] = {{"(1,2,3)", 3, 3}, {"(1, 2, 3)", 3, 3}, {"(1 ,2,3)", 3, 1}, {" (1,2,3)", 3, 0},
                 {"(1,2)", 3, 2},   {"(4,5)", 2, 2},     {"1,2,3", 3, 0},    {"(a,2,3)", 3, 0}};
    for (const auto& c : cases)
    {
        float out[4] = {-1, -1, -1, -1};
        EXPECT_EQ(ScanFloatTuple(c.text, out, c.count), c.stored) << c.text;
    }
    int32_t value = 99;
    // Text with nothing but white space gives -1, a wrong character gives 0 and a number gives 1.
    // The leading zero in " 07" does not make it octal.
    EXPECT_EQ(ScanInt("  ", value), -1);
    EXPECT_EQ(ScanInt("x1", value), 0);
    EXPECT_EQ(ScanInt(" 07", value), 1);
    EXPECT_EQ(value, 7);
}

TEST(Random, ClassicSequenceWithFifteenBitRange)
{
    SeedRandom(1);
    // The values match the recurrence state * 214013 + 2531011, with bits 16 to 30 as output: from
    // seed 1 the state becomes 2745024, and 2745024 / 65536 gives 41.
    const int32_t expected[] = {41, 18467, 6334, 26500, 19169};
    for (int32_t value : expected)
        EXPECT_EQ(Random(), value);
    SeedRandom(1);
    EXPECT_EQ(Random(), 41);
    SeedRandom(12345);
    for (int i = 0; i < 1000; ++i)
    {
        const int32_t value = Random();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, kRandomMax);
    }
}

} // namespace Keystone::Test
