/*
 * Checks the gradient noise functions and the conversions between RGB and HSL. The noise tests
 * seed the shared random generator, build a table set from it and compare lookups with properties
 * that hold for any seed: zeros at whole coordinates, a true permutation, unit gradients and
 * bounded results. The fractal test rebuilds each sum from the free noise functions, and the
 * colour tests run tables of known pairs in both directions before a round trip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/kernel/Noise.h"
#include "engine/kernel/Random.h"

namespace Keystone::Test
{

namespace
{

// The seed must be set before Build, because the table contents follow from the generator's state
// at that moment. Each call reseeds the shared generator, so a caller's own random sequence does
// not survive it.
NoiseTables TablesFromSeed(uint32_t seed)
{
    SeedRandom(seed);
    NoiseTables tables;
    tables.Build();
    return tables;
}

} // namespace

TEST(NoiseTest, LatticePointsAreZero)
{
    const NoiseTables tables = TablesFromSeed(12345);
    // Each argument stays a whole number after the shifts by 1 and 5, so every coordinate lies on
    // the lattice. Negative values are included because truncating toward zero and rounding down
    // differ there.
    for (double c : {-17.0, -1.0, 0.0, 1.0, 3.0, 255.0, 256.0, 1000.0})
    {
        EXPECT_EQ(tables.Noise1(c), 0.0) << c;
        EXPECT_EQ(tables.Noise2(c, c + 1.0), 0.0) << c;
        EXPECT_EQ(tables.Noise3(c, 2.0, c - 5.0), 0.0) << c;
    }
    // The free functions use tables that this test does not build. The check still holds, since
    // the result at a lattice point is zero whatever the gradients are.
    EXPECT_EQ(Noise1(4.0), 0.0);
    EXPECT_EQ(Noise2(4.0, -2.0), 0.0);
    EXPECT_EQ(Noise3(4.0, -2.0, 9.0), 0.0);
}

TEST(NoiseTest, SameSeedGivesTheSameTables)
{
    const NoiseTables a = TablesFromSeed(99);
    const NoiseTables b = TablesFromSeed(99);
    const NoiseTables c = TablesFromSeed(100);
    EXPECT_EQ(a.permutation, b.permutation);
    EXPECT_EQ(a.gradients1, b.gradients1);
    EXPECT_EQ(a.gradients2, b.gradients2);
    EXPECT_EQ(a.gradients3, b.gradients3);
    EXPECT_EQ(a.Noise3(0.3, 1.7, -2.2), b.Noise3(0.3, 1.7, -2.2));
    EXPECT_NE(a.permutation, c.permutation);
}

TEST(NoiseTest, TablesAreAPermutationAndUnitGradientsRepeatedOnce)
{
    for (uint32_t seed : {0u, 1u, 7u, 4242u})
    {
        const NoiseTables t = TablesFromSeed(seed);
        // Only the first kSize entries are copied, since the full table repeats values. After
        // sorting, entry i must equal i, which rules out both gaps and duplicates in 0 to kSize -
        // 1.
        std::array<int32_t, NoiseTables::kSize> sorted;
        std::copy_n(t.permutation.begin(), NoiseTables::kSize, sorted.begin());
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < NoiseTables::kSize; ++i)
            ASSERT_EQ(sorted[i], i);
        for (int i = 0; i < NoiseTables::kEntries; ++i)
        {
            const auto& g2 = t.gradients2[i];
            const auto& g3 = t.gradients3[i];
            EXPECT_NEAR(std::hypot(g2[0], g2[1]), 1.0, 1e-12) << seed << ":" << i;
            EXPECT_NEAR(std::sqrt(g3[0] * g3[0] + g3[1] * g3[1] + g3[2] * g3[2]), 1.0, 1e-12);
            EXPECT_GE(t.gradients1[i], -1.0);
            EXPECT_LT(t.gradients1[i], 1.0);
        }
        // The first kSize + 2 entries appear again from kSize onward, so index kSize + i reads the
        // same as i up to i = kSize + 1.
        for (int i = 0; i < NoiseTables::kSize + 2; ++i)
        {
            EXPECT_EQ(t.permutation[NoiseTables::kSize + i], t.permutation[i]);
            EXPECT_EQ(t.gradients3[NoiseTables::kSize + i], t.gradients3[i]);
        }
    }
}

TEST(NoiseTest, NoiseVariesBetweenLatticePointsAndStaysBounded)
{
    const NoiseTables t = TablesFromSeed(5);
    double largest = 0.0;
    for (int i = 1; i < 200; ++i)
    {
        const double x = i * 0.37;
        largest = std::max(
            {largest, std::abs(t.Noise1(x)), std::abs(t.Noise2(x, -x)), std::abs(t.Noise3(x, 1.5, x))});
        EXPECT_LE(std::abs(t.Noise1(x)), 1.0);
        EXPECT_LE(std::abs(t.Noise2(x, -x)), 1.5);
        EXPECT_LE(std::abs(t.Noise3(x, 1.5, x)), 1.8);
    }
    // The upper bounds alone would also pass for a function that returns zero everywhere; this
    // requires at least one clearly non-zero sample.
    EXPECT_GT(largest, 0.05);
}

TEST(NoiseTest, FractalSumsAreTheirOctaves)
{
    for (float x : {0.25f, 1.6f, -3.3f, 17.9f})
    {
        // The second argument divides the second octave: 1 leaves it at full weight, 4 adds a
        // quarter of it. The sum is formed in double and narrowed once, so exact equality would
        // break if octaves were rounded to float separately.
        EXPECT_EQ(PerlinNoise1DFractal(x, 1.0f), static_cast<float>(Noise1(x) + Noise1(2.0 * x)));
        EXPECT_EQ(PerlinNoise1DFractal(x, 4.0f), static_cast<float>(Noise1(x) + Noise1(2.0 * x) / 4.0));
        const float y = x * 0.5f + 0.1f;
        EXPECT_EQ(PerlinNoise2DFractal(x, y, 2.0f),
                  static_cast<float>(Noise2(x, y) + Noise2(2.0 * x, 2.0 * y) / 2.0));
        // The 3D form takes no divisor: four octaves at 1, 2, 4 and 8 times the coordinates count
        // equally.
        const float z = 1.0f - x;
        const double sum = Noise3(x, y, z) + Noise3(2.0 * x, 2.0 * y, 2.0 * z) +
                           Noise3(4.0 * x, 4.0 * y, 4.0 * z) + Noise3(8.0 * x, 8.0 * y, 8.0 * z);
        EXPECT_EQ(PerlinNoise3DFractal(x, y, z), static_cast<float>(sum));
    }
}

TEST(ColourSpaceTest, RgbToHslTable)
{
    // Hue is in degrees, the other two run from 0 to 1. For (0.25, 0.5, 0.75) lightness is (0.75 +
    // 0.25) / 2 = 0.5, saturation is 0.5 / 1 = 0.5, and blue being largest gives 240 + 60 * (0.25
    // - 0.5) / 0.5 = 210. Greys have no hue and report 0.
    struct Case
    {
        Vector3 rgb;
        double hue, saturation, lightness;
    } cases[] = {
        {{1, 0, 0}, 0, 1, 0.5},
        {{0, 1, 0}, 120, 1, 0.5},
        {{0, 0, 1}, 240, 1, 0.5},
        {{1, 0.5f, 0}, 30, 1, 0.5},
        {{1, 0, 1}, -60, 1, 0.5}, // the remainder keeps a negative hue negative
        {{0.25f, 0.5f, 0.75f}, 210, 0.5, 0.5},
        {{0.5f, 0.5f, 0.5f}, 0, 0, 0.5},
        {{1, 1, 1}, 0, 0, 1},
        {{0, 0, 0}, 0, 0, 0},
        {{2, -1, 0}, 0, 1, 0.5}, // channels clamped first
        {{0.8f, 0.9f, 1.0f}, 210, 1, 0.9},
    };
    for (const Case& c : cases)
    {
        const Hsl hsl = RgbToHsl(c.rgb);
        EXPECT_NEAR(hsl.hue, c.hue, 1e-4) << c.rgb.x << "," << c.rgb.y << "," << c.rgb.z;
        EXPECT_NEAR(hsl.saturation, c.saturation, 1e-4) << c.rgb.x << "," << c.rgb.y << "," << c.rgb.z;
        EXPECT_NEAR(hsl.lightness, c.lightness, 1e-4) << c.rgb.x << "," << c.rgb.y << "," << c.rgb.z;
    }
}

TEST(ColourSpaceTest, HslToRgbTable)
{
    struct Case
    {
        Hsl hsl;
        Vector3 rgb;
    } cases[] = {
        {{0, 1, 0.5}, {1, 0, 0}},
        {{120, 1, 0.5}, {0, 1, 0}},
        {{240, 1, 0.5}, {0, 0, 1}},
        {{-60, 1, 0.5}, {1, 0, 1}},
        {{300, 1, 0.5}, {1, 0, 1}}, // hues above 180 wrap to negative ones
        {{210, 0.5, 0.5}, {0.25f, 0.5f, 0.75f}},
        {{0, 0, 0.75}, {0.75f, 0.75f, 0.75f}},
        {{30, 3, 0.5}, {1, 0.5f, 0}}, // saturation clamped
        {{0, 1, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        const Vector3 rgb = HslToRgb(c.hsl);
        EXPECT_NEAR(rgb.x, c.rgb.x, 1e-5) << c.hsl.hue << "," << c.hsl.saturation << "," << c.hsl.lightness;
        EXPECT_NEAR(rgb.y, c.rgb.y, 1e-5) << c.hsl.hue << "," << c.hsl.saturation << "," << c.hsl.lightness;
        EXPECT_NEAR(rgb.z, c.rgb.z, 1e-5) << c.hsl.hue << "," << c.hsl.saturation << "," << c.hsl.lightness;
    }
}

TEST(ColourSpaceTest, RoundTripKeepsTheColour)
{
    // Each colour has a different largest channel, so each hue branch is taken. The second one has
    // a negative hue, 60 * (0.2 - 0.6) / 0.7 or about -34, which HslToRgb must accept as it
    // stands.
    for (Vector3 rgb : {Vector3{0.1f, 0.7f, 0.3f}, Vector3{0.9f, 0.2f, 0.6f}, Vector3{0.4f, 0.4f, 0.9f}})
    {
        const Vector3 back = HslToRgb(RgbToHsl(rgb));
        EXPECT_NEAR(back.x, rgb.x, 1e-5);
        EXPECT_NEAR(back.y, rgb.y, 1e-5);
        EXPECT_NEAR(back.z, rgb.z, 1e-5);
    }
}

} // namespace Keystone::Test
