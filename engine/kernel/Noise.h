// Gradient noise (the classic Perlin noise of the reference implementation) in one, two and
// three dimensions, with fixed-octave fractal sums, and the RGB / HSL colour conversions used
// by colour grading.
//
// The noise tables are drawn from the engine's random generator (Random.h) at the first noise
// call, so a generator seeded the same way before that call gives the same noise everywhere.
// Coordinates are expected above -4096.
#pragma once

#include <array>
#include <cstdint>

#include "engine/kernel/Math.h"

namespace Keystone
{

// The permutation and the gradients behind the noise functions: 256 entries, repeated once
// more (plus two) so that lattice indices up to 511 need no wrap.
class NoiseTables
{
public:
    static constexpr int kSize = 256;
    static constexpr int kEntries = 2 * kSize + 2;

    // Draws the tables from the engine's random generator in its current state.
    void Build();

    double Noise1(double x) const;
    double Noise2(double x, double y) const;
    double Noise3(double x, double y, double z) const;

    std::array<int32_t, kEntries> permutation = {};
    std::array<double, kEntries> gradients1 = {};
    std::array<std::array<double, 2>, kEntries> gradients2 = {};
    std::array<std::array<double, 3>, kEntries> gradients3 = {};
};

// The process-wide tables, built at the first call (thread-safe).
const NoiseTables& GetNoiseTables();

double Noise1(double x);
double Noise2(double x, double y);
double Noise3(double x, double y, double z);

// Noise1(x) + Noise1(2x) / a.
float PerlinNoise1DFractal(float x, float a);
// Noise2(x, y) + Noise2(2x, 2y) / a.
float PerlinNoise2DFractal(float x, float y, float a);
// Four octaves of weight 1: Noise3(p) + Noise3(2p) + Noise3(4p) + Noise3(8p).
float PerlinNoise3DFractal(float x, float y, float z);

// Hue in degrees, saturation and lightness in [0, 1].
struct Hsl
{
    double hue = 0.0;
    double saturation = 0.0;
    double lightness = 0.0;
};

// Channels are clamped to [0, 1] first.
Hsl RgbToHsl(const Vector3& rgb);
Vector3 HslToRgb(const Hsl& hsl);

} // namespace Keystone
