// A caller's own run of the generator: the classic sequence from its seed, its state taken from
// the shared sequence at its first draw after each SeedRandom, so runs stay repeatable.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/kernel/Random.h"

namespace Keystone::Test
{
namespace
{

std::vector<int32_t> RandomStreamDraws(RandomStream& stream, int count)
{
    std::vector<int32_t> draws;
    for (int i = 0; i < count; ++i)
        draws.push_back(stream.Next());
    return draws;
}

} // namespace

TEST(RandomStreamTest, ASeededStreamIsTheSharedSequenceOfThatSeedAndLeavesTheSharedStateAlone)
{
    SeedRandom(4242);
    std::vector<int32_t> shared;
    for (int i = 0; i < 8; ++i)
        shared.push_back(Random());
    SeedRandom(99);
    const int32_t sharedNext = Random();
    SeedRandom(99);
    RandomStream stream;
    stream.Seed(4242);
    EXPECT_EQ(RandomStreamDraws(stream, 8), shared);
    EXPECT_EQ(Random(), sharedNext) << "a seeded stream draws nothing from the shared state";
}

TEST(RandomStreamTest, AfterEachSeedItsFirstDrawTakesTwoSharedNumbersAndRunsRepeat)
{
    SeedRandom(17);
    const int32_t sharedThird = [] { Random(); Random(); return Random(); }();
    std::vector<int32_t> runs[2];
    for (std::vector<int32_t>& run : runs)
    {
        RandomStream stream;
        stream.Seed(5); // an earlier seed of its own gives way to the shared one below
        SeedRandom(17);
        run = RandomStreamDraws(stream, 12);
        EXPECT_EQ(Random(), sharedThird) << "two shared numbers, once";
    }
    EXPECT_EQ(runs[0], runs[1]);
    // A stream that lives across the seed follows it the same way as a new one.
    RandomStream lived;
    RandomStreamDraws(lived, 3);
    SeedRandom(17);
    EXPECT_EQ(RandomStreamDraws(lived, 12), runs[0]);
    // Two streams after one seed take different states (the shared sequence moved on).
    RandomStream other;
    EXPECT_NE(RandomStreamDraws(other, 12), runs[0]);
}

TEST(RandomStreamTest, APairIsTheNextTwoNumbersAndLeavesTheStateWhereTheyLeaveIt)
{
    // A pair first (its draw after the seed takes the state from the shared numbers), then pairs
    // and single numbers mixed, against a stream drawing one number at a time after the same seed.
    for (const uint32_t seed : {17u, 4242u, 0u, 0xffffffffu})
    {
        SeedRandom(seed);
        RandomStream pairs;
        std::vector<int32_t> paired;
        for (int i = 0; i < 40; ++i)
        {
            int32_t first = -1;
            int32_t second = -1;
            pairs.NextPair(first, second);
            paired.push_back(first);
            paired.push_back(second);
            if (i % 3 == 2)
                paired.push_back(pairs.Next());
        }
        SeedRandom(seed);
        RandomStream singles;
        EXPECT_EQ(paired, RandomStreamDraws(singles, static_cast<int>(paired.size()))) << "seed " << seed;
        // A seed of the stream's own: the pair follows it too.
        pairs.Seed(seed);
        singles.Seed(seed);
        int32_t first = -1;
        int32_t second = -1;
        pairs.NextPair(first, second);
        EXPECT_EQ(first, singles.Next());
        EXPECT_EQ(second, singles.Next());
        EXPECT_EQ(pairs.Next(), singles.Next());
    }
}

} // namespace Keystone::Test
