/*
 * Evaluates lattice noise from random tables and converts colours between RGB and HSL. The free
 * noise functions all read one shared table set, which the first of them to run builds from the
 * engine's random generator. An evaluation splits each coordinate into a cell and offsets, hashes
 * the cell corners through the permutation to pick gradients, and blends the gradient products
 * with a smooth curve. The fractal functions sum such evaluations at doubled scales. The colour
 * conversions use none of these tables.
 */
#include "engine/kernel/Noise.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/Random.h"

namespace Keystone
{

namespace
{

// A value in [-1, 1) from the generator.
double NoiseRandom()
{
    return static_cast<double>(Random() % 512 - 256) / 256.0;
}

// A random direction of unit length. The reference draws once and divides by the length, which
// is undefined for an all-zero draw; such a draw is made again.
template <std::size_t N>
std::array<double, N> RandomDirection()
{
    // A rejected draw has already consumed N random numbers, so the generator's position
    // afterwards depends on how many draws were rejected.
    for (;;)
    {
        std::array<double, N> v;
        double lengthSquared = 0.0;
        for (double& c : v)
        {
            c = NoiseRandom();
            lengthSquared += c * c;
        }
        if (lengthSquared > 0.0)
        {
            const double length = std::sqrt(lengthSquared);
            for (double& c : v)
                c /= length;
            return v;
        }
    }
}

double Curve(double t)
{
    // Runs from 0 to 1 with zero slope at both ends, so neighbouring cells join without a crease;
    // t = 0.25 gives 0.0625 * 2.5 = 0.15625.
    return t * t * (3.0 - 2.0 * t);
}

double Lerp(double w, double a, double b)
{
    return a + w * (b - a);
}

// The lattice cell of one coordinate: both corner indices and the offsets to them.
struct Cell
{
    int32_t b0;
    int32_t b1;
    double r0;
    double r1;
};

// The shift makes the coordinate positive, so the truncating cast acts as a floor; 4096 is a
// multiple of 256, so the indices are unaffected. For c = -0.25, t is 4095.75, b0 is 255, b1 wraps
// to 0, r0 is 0.75 and r1 is -0.25. The lattice repeats every 256 units.
Cell Setup(double c)
{
    const double t = c + 4096.0;
    const auto whole = static_cast<int32_t>(t);
    Cell cell;
    cell.b0 = whole & 255;
    cell.b1 = (cell.b0 + 1) & 255;
    cell.r0 = t - whole;
    cell.r1 = cell.r0 - 1.0;
    return cell;
}

// The permutation entries of the four corners of a cell in the x-y plane: (x0, y0), (x1, y0),
// (x0, y1), (x1, y1).
std::array<int32_t, 4> Corners(const std::array<int32_t, NoiseTables::kEntries>& permutation, const Cell& cx,
                               const Cell& cy)
{
    const int32_t i = permutation[cx.b0];
    const int32_t j = permutation[cx.b1];
    // Each sum is at most 255 + 255 = 510, inside the repeated table, so it is not masked again.
    return {permutation[i + cy.b0], permutation[j + cy.b0], permutation[i + cy.b1], permutation[j + cy.b1]};
}

} // namespace

void NoiseTables::Build()
{
    // The order of draws within each pass is part of the result: reordering these lines changes
    // the noise a given seed produces.
    for (int i = 0; i < kSize; ++i)
    {
        permutation[i] = i;
        gradients1[i] = NoiseRandom();
        gradients2[i] = RandomDirection<2>();
        gradients3[i] = RandomDirection<3>();
    }
    // Swapping keeps each of 0 to 255 present exactly once. The partner j comes from the whole
    // table, and narrowing its range would change the noise for a given seed.
    for (int i = kSize - 1; i > 0; --i)
    {
        const int j = Random() % kSize;
        std::swap(permutation[i], permutation[j]);
    }
    // Must follow the shuffle and run upwards: the last two passes read entries 256 and 257, which
    // the first two passes wrote.
    for (int i = 0; i < kSize + 2; ++i)
    {
        permutation[kSize + i] = permutation[i];
        gradients1[kSize + i] = gradients1[i];
        gradients2[kSize + i] = gradients2[i];
        gradients3[kSize + i] = gradients3[i];
    }
}

double NoiseTables::Noise1(double x) const
{
    const Cell cx = Setup(x);
    // At a whole coordinate r0 and the blend weight are both 0, so the noise there is 0 whatever
    // the gradients.
    const double u = cx.r0 * gradients1[permutation[cx.b0]];
    const double v = cx.r1 * gradients1[permutation[cx.b1]];
    return Lerp(Curve(cx.r0), u, v);
}

double NoiseTables::Noise2(double x, double y) const
{
    const Cell cx = Setup(x);
    const Cell cy = Setup(y);
    const auto [b00, b10, b01, b11] = Corners(permutation, cx, cy);
    auto at = [this](int32_t index, double rx, double ry)
    { return rx * gradients2[index][0] + ry * gradients2[index][1]; };
    const double sx = Curve(cx.r0);
    const double sy = Curve(cy.r0);
    // Blends along x on the lower and upper edges of the cell first, then between the two edges
    // along y.
    const double a = Lerp(sx, at(b00, cx.r0, cy.r0), at(b10, cx.r1, cy.r0));
    const double b = Lerp(sx, at(b01, cx.r0, cy.r1), at(b11, cx.r1, cy.r1));
    return Lerp(sy, a, b);
}

double NoiseTables::Noise3(double x, double y, double z) const
{
    const Cell cx = Setup(x);
    const Cell cy = Setup(y);
    const Cell cz = Setup(z);
    const auto [b00, b10, b01, b11] = Corners(permutation, cx, cy);
    // The corner's gradient is found through the permutation once more for z.
    auto at = [this](int32_t corner, double rx, double ry, double rz)
    {
        const auto& g = gradients3[permutation[corner]];
        return rx * g[0] + ry * g[1] + rz * g[2];
    };
    const double sx = Curve(cx.r0);
    const double sy = Curve(cy.r0);
    const double sz = Curve(cz.r0);
    // The corner entries are at most 255, so adding a z index still stays within the repeated
    // permutation.
    const double a0 = Lerp(sx, at(b00 + cz.b0, cx.r0, cy.r0, cz.r0), at(b10 + cz.b0, cx.r1, cy.r0, cz.r0));
    const double b0 = Lerp(sx, at(b01 + cz.b0, cx.r0, cy.r1, cz.r0), at(b11 + cz.b0, cx.r1, cy.r1, cz.r0));
    const double c = Lerp(sy, a0, b0);
    const double a1 = Lerp(sx, at(b00 + cz.b1, cx.r0, cy.r0, cz.r1), at(b10 + cz.b1, cx.r1, cy.r0, cz.r1));
    const double b1 = Lerp(sx, at(b01 + cz.b1, cx.r0, cy.r1, cz.r1), at(b11 + cz.b1, cx.r1, cy.r1, cz.r1));
    const double d = Lerp(sy, a1, b1);
    return Lerp(sz, c, d);
}

const NoiseTables& GetNoiseTables()
{
    static const NoiseTables tables = []
    {
        NoiseTables built;
        built.Build();
        return built;
    }();
    return tables;
}

double Noise1(double x)
{
    return GetNoiseTables().Noise1(x);
}

double Noise2(double x, double y)
{
    return GetNoiseTables().Noise2(x, y);
}

double Noise3(double x, double y, double z)
{
    return GetNoiseTables().Noise3(x, y, z);
}

float PerlinNoise1DFractal(float x, float a)
{
    const double dx = x;
    // The divisor must not be zero; a = 2 gives the second octave half weight. Doubling the
    // coordinate also halves the usable negative range, to above -2048.
    return static_cast<float>(Noise1(dx) + Noise1(2.0 * dx) / a);
}

float PerlinNoise2DFractal(float x, float y, float a)
{
    const double dx = x;
    const double dy = y;
    return static_cast<float>(Noise2(dx, dy) + Noise2(2.0 * dx, 2.0 * dy) / a);
}

float PerlinNoise3DFractal(float x, float y, float z)
{
    double sum = 0.0;
    // The largest scale decides the range: 8 * x has to stay above -4096, so inputs have to stay
    // above -512.
    for (double scale : {1.0, 2.0, 4.0, 8.0})
        sum += Noise3(scale * x, scale * y, scale * z);
    return static_cast<float>(sum);
}

Hsl RgbToHsl(const Vector3& rgb)
{
    const double r = std::clamp(static_cast<double>(rgb.x), 0.0, 1.0);
    const double g = std::clamp(static_cast<double>(rgb.y), 0.0, 1.0);
    const double b = std::clamp(static_cast<double>(rgb.z), 0.0, 1.0);
    const double high = std::max({r, g, b});
    const double low = std::min({r, g, b});
    const double d = high - low;
    Hsl hsl;
    // Grey has no hue, so hue and saturation keep their zero defaults. Leaving here also keeps the
    // divisions below away from zero, since l is then strictly between 0 and 1.
    if (d == 0.0)
    {
        hsl.lightness = high;
        return hsl;
    }
    const double l = (high + low) / 2.0;
    double hue = 0.0;
    if (high == r)
        hue = 60.0 * (g - b) / d;
    else if (high == g)
        hue = 60.0 * (b - r) / d + 120.0;
    else
        hue = 60.0 * (r - g) / d + 240.0;
    // The remainder keeps its sign, so reds leaning to blue give a negative hue: (1, 0, 0.5)
    // yields -30, not 330. HslToRgb accepts both.
    hsl.hue = std::fmod(hue, 360.0);
    hsl.saturation = std::clamp(d / (l <= 0.5 ? 2.0 * l : 2.0 - 2.0 * l), 0.0, 1.0);
    hsl.lightness = std::clamp(l, 0.0, 1.0);
    return hsl;
}

Vector3 HslToRgb(const Hsl& hsl)
{
    // Brings a hue between 0 and 360 to at most half a turn either side of zero, so the third-turn
    // offsets below stay under 1 and a single added turn is enough for negatives.
    const double h = (hsl.hue <= 180.0 ? hsl.hue : hsl.hue - 360.0) / 360.0;
    const double s = std::clamp(hsl.saturation, 0.0, 1.0);
    const double l = hsl.lightness;
    // For inputs in range q is the highest channel and p the lowest, with l midway; zero
    // saturation makes them equal, giving grey for any hue.
    const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double p = 2.0 * l - q;
    auto channel = [p, q](double t)
    {
        // Hue -30 with s = 1 and l = 0.5 has p = 0 and q = 1; the blue position -5/12 becomes
        // 7/12, on the falling ramp, and gives 0.5.
        if (t < 0.0)
            t += 1.0;
        double value = p;
        if (t < 1.0 / 6.0)
            value = p + (q - p) * 6.0 * t;
        else if (t < 0.5)
            value = q;
        else if (t < 2.0 / 3.0)
            value = p + (q - p) * (2.0 / 3.0 - t) * 6.0;
        return static_cast<float>(std::clamp(value, 0.0, 1.0));
    };
    return Vector3{channel(h + 1.0 / 3.0), channel(h), channel(h - 1.0 / 3.0)};
}

} // namespace Keystone
