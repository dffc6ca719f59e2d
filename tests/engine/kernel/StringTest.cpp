/*
 * Pins down the string's buffer, hash and text rules. Capacity grows in powers of two from 32 to
 * 32768 bytes, terminator included, which is why text stops at 32767. Hashing samples positions
 * instead of reading the whole text, so unequal strings may share a hash and equality cannot rest
 * on it.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/PluginTree.h"
#include "engine/kernel/String.h"

namespace Keystone::Test
{

TEST(String, ReserveFollowsTheCapacityRule)
{
    struct Case
    {
        std::size_t request;
        std::size_t capacity;
    };
    // Both sides of a step are tried: 32 stays at 32 and 33 goes to 64. The request counts buffer
    // bytes, so nothing is added for a terminator.
    const Case cases[] = {{1, 32},  {31, 32},  {32, 32},     {33, 64},
                          {64, 64}, {65, 128}, {1000, 1024}, {32768, 32768}};
    for (const Case& c : cases)
    {
        String text;
        text.Reserve(c.request);
        EXPECT_EQ(text.Capacity(), c.capacity) << "request " << c.request;
        EXPECT_STREQ(text.c_str(), "");
    }
}

TEST(String, ReserveNeverShrinksAndKeepsTheText)
{
    String text("hello");
    text.Reserve(100);
    EXPECT_EQ(text.Capacity(), 128u);
    text.Reserve(10);
    EXPECT_EQ(text.Capacity(), 128u);
    EXPECT_STREQ(text.c_str(), "hello");
    EXPECT_EQ(text.Hash(), String::HashText("hello", 5));
}

TEST(String, HashSamplesAboutTenPositions)
{
    EXPECT_EQ(String("").Hash(), 2166136261u);
    EXPECT_EQ(String().Hash(), 2166136261u);
    // This is the 32-bit FNV-1 value of "ab": multiply by the prime, then xor the byte.
    EXPECT_EQ(String("abc").Hash(), 1886858552u);
    // "abc" only uses "a" and "b": the last sampled byte is not part of the hash.
    EXPECT_EQ(String("abd").Hash(), String("abc").Hash());
    // 25 bytes: positions 0, 3, ..., 21 take part; position 1 does not.
    std::string a(25, 'x');
    std::string b = a;
    b[1] = 'y';
    EXPECT_EQ(String(a.c_str()).Hash(), String(b.c_str()).Hash());
    b[3] = 'y';
    EXPECT_NE(String(a.c_str()).Hash(), String(b.c_str()).Hash());
    // Bytes above 127 are sign-extended before they are mixed in.
    const uint32_t expected = (2166136261u * 16777619u) ^ 0xFFFFFF80u;
    // Only 0x80 is mixed in, as 'z' is the last sample. 'z' also ends the hex escape, which a
    // letter from a to f would extend.
    EXPECT_EQ(String::HashText("\x80z", 2), expected);
}

TEST(String, TextOverTheLimitIsCutWithAnErrorLine)
{
    DebugCapture debug;
    const std::string longText(40000, 'q');
    String text(longText.c_str());
    EXPECT_EQ(text.Length(), String::kMaxLength);
    EXPECT_EQ(text.Capacity(), 32768u);
    EXPECT_EQ(text.c_str()[String::kMaxLength], '\0');
    EXPECT_TRUE(debug.Contains("cut to 32767 bytes"));

    // Appending past the limit is cut the same way, never past the buffer.
    String half(std::string(20000, 'a').c_str());
    // 20000 + 20000 asks for 40000 bytes, so 7233 are dropped.
    String joined = half + half;
    EXPECT_EQ(joined.Length(), String::kMaxLength);
    EXPECT_EQ(joined.Capacity(), 32768u);

    // Exactly at the limit nothing is cut.
    debug.Clear();
    String exact(std::string(String::kMaxLength, 'b').c_str());
    EXPECT_EQ(exact.Length(), String::kMaxLength);
    EXPECT_TRUE(debug.Text().empty());
}

TEST(String, ComparisonIncludesTheTerminator)
{
    String text("abc");
    EXPECT_FALSE(text != "abc");
    // The literal's terminator meets 'c' at index 2, so a prefix is not equal.
    EXPECT_TRUE(text != "ab");
    EXPECT_TRUE(text != "abcd");
    EXPECT_TRUE(text == "abc");
    EXPECT_TRUE(String("") == "");
    EXPECT_TRUE(String("") == nullptr);
    EXPECT_TRUE(String("x") == String("x"));
    EXPECT_FALSE(String("x") == String("y"));
}

TEST(String, CopyAssignConcatenateAndConvert)
{
    String a("left");
    String b = a;
    b.Assign("changed");
    EXPECT_STREQ(a.c_str(), "left");
    String sum = a + String("/right");
    EXPECT_STREQ(sum.c_str(), "left/right");
    EXPECT_EQ(sum.Hash(), String("left/right").Hash());

    // Assigning a piece of its own text.
    String self("abcdef");
    // The source lies inside the string's own buffer, so it must not be overwritten or released
    // before it is read.
    self.Assign(self.c_str() + 2);
    EXPECT_STREQ(self.c_str(), "cdef");
    // The append has to use the original length, 4, and not chase its own growing text.
    self += self;
    EXPECT_STREQ(self.c_str(), "cdefcdef");

    EXPECT_EQ(String::FromStd("std").ToStdString(), "std");
    String fromStd;
    // The explicit length 3 keeps a zero byte inside the text, so the length must come from the
    // std::string and not from a search for a terminator.
    fromStd.AssignStd(std::string("x\0y", 3));
    EXPECT_EQ(fromStd.Length(), 3u);

    String moved(std::move(sum));
    EXPECT_STREQ(moved.c_str(), "left/right");
    EXPECT_STREQ(sum.c_str(), ""); // NOLINT: a moved-from string is empty and usable
    String nullText(static_cast<const char*>(nullptr));
    EXPECT_STREQ(nullText.c_str(), "");
}

TEST(String, ToLowerAsciiOnlyTouchesCapitals)
{
    EXPECT_EQ(Keystone::ToLowerAscii('A'), 'a');
    EXPECT_EQ(Keystone::ToLowerAscii('Z'), 'z');
    EXPECT_EQ(Keystone::ToLowerAscii('a'), 'a');
    // '@' and '[' sit directly before 'A' and after 'Z', which catches a range that is off by one.
    EXPECT_EQ(Keystone::ToLowerAscii('@'), '@');
    EXPECT_EQ(Keystone::ToLowerAscii('['), '[');
    EXPECT_EQ(Keystone::ToLowerAscii(static_cast<char>(0xC4)), static_cast<char>(0xC4));
}

} // namespace Keystone::Test
