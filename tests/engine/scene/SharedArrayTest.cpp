/*
 * Follows the reference count of a shared float array through create, assign, release and clear.
 * Several handles point at one array and one count, so a write through one is seen through the
 * others. A handle that lets go gets a null data pointer, while the remaining ones keep the array
 * and a count lower by one.
 */
#include <gtest/gtest.h>

#include "engine/scene/SharedArray.h"

namespace Keystone::Test
{

TEST(SharedArrayTest, AssignSharesAndTheLastReleaseFrees)
{
    SharedArray first = SharedArrayCreate(4);
    ASSERT_NE(first.count, nullptr);
    EXPECT_EQ(first.count->load(), 1);
    EXPECT_EQ(first.data[3], 0.0f);
    SharedArray second;
    SharedArrayAssign(second, first);
    EXPECT_EQ(second.data, first.data);
    EXPECT_EQ(first.count->load(), 2);
    second.data[1] = 7.0f;
    EXPECT_EQ(first.data[1], 7.0f);
    SharedArrayRelease(first);
    EXPECT_EQ(first.data, nullptr);
    EXPECT_EQ(second.count->load(), 1);
    SharedArrayAssign(second, second); // itself: kept
    ASSERT_NE(second.data, nullptr);
    EXPECT_EQ(second.data[1], 7.0f);
    SharedArrayRelease(second);
    SharedArrayRelease(second); // empty: nothing happens
}

TEST(SharedArrayTest, AssignReleasesWhatTheTargetHeld)
{
    SharedArray a = SharedArrayCreate(2);
    SharedArray b = SharedArrayCreate(2);
    SharedArrayAssign(a, b); // a's own array goes with its only reference
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(b.count->load(), 2);
    SharedArrayRelease(a);
    SharedArrayRelease(b);
}

TEST(SharedArrayTest, ClearingAGridReleasesItsArrayAndZeroesItsNumbers)
{
    Array2D grid{3, 2, -32.0f, 32.0f, SharedArrayCreate(6)};
    // This second handle takes the count to 2, so the array outlives the clear and its count can
    // still be read: 2 less the grid's reference leaves 1.
    SharedArray kept;
    SharedArrayAssign(kept, grid.values);
    Array2DClear(grid);
    EXPECT_EQ(grid.width, 0);
    EXPECT_EQ(grid.length, 0);
    EXPECT_EQ(grid.minHeight, 0.0f);
    EXPECT_EQ(grid.maxHeight, 0.0f);
    EXPECT_EQ(grid.values.data, nullptr);
    EXPECT_EQ(kept.count->load(), 1);
    SharedArrayRelease(kept);
}

} // namespace Keystone::Test
