#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "engine/kernel/Random.h"
#include "engine/kernel/RandomLooks.h"

namespace Keystone::Test
{

TEST(RandomTest, ABlockIsTheNextNumbersOfTheSequence)
{
    for (int32_t count = 1; count <= kRandomBlockMax; ++count)
    {
        SeedRandom(77);
        std::vector<int32_t> single;
        for (int32_t i = 0; i < count + 2; ++i)
            single.push_back(Random());
        SeedRandom(77);
        std::vector<int32_t> block(static_cast<std::size_t>(count));
        RandomBlock(block.data(), count);
        const int32_t after[2] = {Random(), Random()};
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(block[static_cast<std::size_t>(i)], single[static_cast<std::size_t>(i)])
                << count << " " << i;
        // The sequence goes on after the block.
        EXPECT_EQ(after[0], single[static_cast<std::size_t>(count)]);
        EXPECT_EQ(after[1], single[static_cast<std::size_t>(count) + 1]);
    }
}

// Blocks drawn from several threads at once each take their own steps: none is lost or taken
// twice, so the sequence goes on exactly where all the blocks together leave it.
TEST(RandomTest, BlocksDrawnFromThreadsAtOnceTakeEveryStepOnce)
{
    constexpr int kThreads = 4;
    constexpr int kBlocks = 2000;
    constexpr int32_t kCount = 5;
    SeedRandom(123);
    std::vector<int32_t> reference;
    for (int i = 0; i < kThreads * kBlocks * kCount + 1; ++i)
        reference.push_back(Random());
    SeedRandom(123);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            []
            {
                int32_t block[kCount];
                for (int b = 0; b < kBlocks; ++b)
                    RandomBlock(block, kCount);
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(Random(), reference.back());
}

TEST(RandomTest, ABlockTakesAtMostItsLimitAndNothingForNone)
{
    SeedRandom(5);
    const int32_t first = Random();
    SeedRandom(5);
    int32_t untouched = -7;
    RandomBlock(&untouched, 0);
    RandomBlock(nullptr, 3);
    EXPECT_EQ(untouched, -7);
    EXPECT_EQ(Random(), first); // nothing was drawn
    SeedRandom(5);
    std::vector<int32_t> big(40, -1);
    RandomBlock(big.data(), 40);
    EXPECT_NE(big[kRandomBlockMax - 1], -1);
    EXPECT_EQ(big[kRandomBlockMax], -1); // capped
}

// The looks' draws (from any thread, at any moment) leave the seeded sequence where it was; a seed
// starts both where the shared one alone would start.
TEST(RandomTest, TheLooksDrawFromTheirOwnSequence)
{
    SeedRandom(42);
    const int32_t expected[3] = {Random(), Random(), Random()};
    SeedRandom(42);
    EXPECT_EQ(Random(), expected[0]);
    std::thread looks(
        []
        {
            for (int i = 0; i < 1000; ++i)
                RandomForLooks();
        });
    looks.join();
    EXPECT_EQ(Random(), expected[1]);
    EXPECT_EQ(Random(), expected[2]);

    SeedRandom(42);
    EXPECT_EQ(RandomForLooks(), expected[0]);
    EXPECT_EQ(RandomForLooks(), expected[1]);
    EXPECT_EQ(Random(), expected[0]);
}

} // namespace Keystone::Test
