// The loading spinner's cell by the application's clock: whole sixteenths of a second modulo 16,
// so it runs through its 16 cells in order once a second, and each cell's rectangle is its own
// sixteenth of the strip.

#include <gtest/gtest.h>

#include "game/frontend/LoadingSpinner.h"

namespace Keystone::Test
{
namespace
{

TEST(LoadingSpinner, TheCellIsTheWholeSixteenthsOfASecondModulo16)
{
    struct Case
    {
        int64_t microseconds;
        int32_t cell;
    };
    for (const Case& c : {Case{0, 0}, Case{62'499, 0}, Case{62'500, 1}, Case{500'000, 8}, Case{937'499, 14},
                          Case{937'500, 15}, Case{999'999, 15}, Case{1'000'000, 0}, Case{1'562'500, 9},
                          Case{3'600'000'062'500, 1}, Case{-5, 0}})
        EXPECT_EQ(LoadingSpinner::CellAt(c.microseconds), c.cell) << c.microseconds;
}

TEST(LoadingSpinner, ItRunsThroughItsSixteenCellsInOrderOnceASecond)
{
    // A frame every 10 ms for two seconds: each cell in turn, for its sixteenth of each second.
    int32_t previous = LoadingSpinner::CellAt(0);
    int shown[LoadingSpinner::kCells] = {};
    int changes = 0;
    for (int64_t t = 0; t < 2'000'000; t += 10'000)
    {
        const int32_t cell = LoadingSpinner::CellAt(t);
        ASSERT_GE(cell, 0);
        ASSERT_LT(cell, LoadingSpinner::kCells);
        if (cell != previous)
        {
            EXPECT_EQ(cell, (previous + 1) % LoadingSpinner::kCells) << "at " << t;
            ++changes;
        }
        previous = cell;
        ++shown[cell];
    }
    EXPECT_EQ(changes, 31);
    for (int count : shown)
        EXPECT_TRUE(count == 12 || count == 14) << count; // 62.5 ms: six or seven frames, twice
}

TEST(LoadingSpinner, EachCellIsItsSixteenthOfTheStrip)
{
    struct Case
    {
        int32_t cell;
        float left, right;
    };
    for (const Case& c : {Case{0, 0.0f, 0.0625f}, Case{5, 0.3125f, 0.375f}, Case{15, 0.9375f, 1.0f}})
    {
        const Vector4 rect = LoadingSpinner::CellRect(c.cell);
        EXPECT_FLOAT_EQ(rect.x, c.left) << c.cell;
        EXPECT_FLOAT_EQ(rect.y, 0.0f);
        EXPECT_FLOAT_EQ(rect.z, c.right);
        EXPECT_FLOAT_EQ(rect.w, 1.0f);
    }
}

} // namespace
} // namespace Keystone::Test
