// The silhouette the occluded pass paints, read from two pictures of one scene: the first drawn
// with "RenderOccluded" off, the second with it on. Over the screen outline of each marked box
// hidden behind something, the second picture must show the occluded colour at half alpha over
// what the first shows there; everywhere else (a marked box in plain view among it) the two
// pictures should agree, and no pixel may show that tint. Pixels within a pixel of an outline's
// edge are left out of the counts. Lighting may differ by a few steps between frames drawn apart
// (shadow-map lookups), so the comparisons allow kSilhouetteSlack steps a channel; a silhouette
// pixel moves a channel by far more (half the way to the occluded colour). Where shadows are
// drawn, a shadow's edge pixel may still change between the two pictures: such scenes check the
// tinted strays, not every change.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/Math.h"
#include "tests/engine/render/RenderTestSupport.h"

namespace Keystone::Test
{

constexpr int kSilhouetteSlack = 12;

// A marked box as placed: its centre and its size along the world axes.
struct SilhouetteBox
{
    Vector3 centre;
    Vector3 size;
};

struct SilhouetteCount
{
    // Pixels well inside the outlines of the hidden boxes, and those of them in the occluded
    // colour at half alpha over the first picture.
    int inside = 0;
    int tinted = 0;
    // Pixels well outside every outline that changed, and those of them in the occluded colour
    // at half alpha over the first picture (a silhouette where no hidden box is).
    int changed = 0;
    int stray = 0;
    // The first of each fault, with its colours, for the failure message.
    std::string firstUntinted;
    std::string firstChanged;
    std::string firstStray;
};

// The box's outline on a size x size picture (rows top first): the convex hull of its corners.
inline std::vector<std::pair<float, float>> SilhouetteOutline(const SilhouetteBox& box,
                                                              const Matrix4& viewProjection, uint16_t size)
{
    std::vector<std::pair<float, float>> corners;
    for (int i = 0; i < 8; ++i)
    {
        const Vector3 corner{box.centre.x + box.size.x * ((i & 1) != 0 ? 0.5f : -0.5f),
                             box.centre.y + box.size.y * ((i & 2) != 0 ? 0.5f : -0.5f),
                             box.centre.z + box.size.z * ((i & 4) != 0 ? 0.5f : -0.5f)};
        const Vector3 ndc = Matrix4TransformPoint(viewProjection, corner);
        corners.emplace_back((ndc.x + 1.0f) * 0.5f * size, (1.0f - ndc.y) * 0.5f * size);
    }
    std::sort(corners.begin(), corners.end());
    const auto turn = [](const std::pair<float, float>& o, const std::pair<float, float>& a,
                         const std::pair<float, float>& b)
    { return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first); };
    // Monotone chain: the lower then the upper chain, each turning the same way.
    std::vector<std::pair<float, float>> hull(16);
    size_t k = 0;
    for (size_t i = 0; i < corners.size(); ++i)
    {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], corners[i]) <= 0.0f)
            --k;
        hull[k++] = corners[i];
    }
    for (size_t i = corners.size() - 1, lower = k + 1; i-- > 0;)
    {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], corners[i]) <= 0.0f)
            --k;
        hull[k++] = corners[i];
    }
    hull.resize(k - 1);
    return hull;
}

// How far the point lies inside the outline, in pixels (negative outside).
inline float SilhouetteDepthInside(const std::vector<std::pair<float, float>>& hull, float x, float y)
{
    float depth = 1e9f;
    for (size_t i = 0; i < hull.size(); ++i)
    {
        const auto& a = hull[i];
        const auto& b = hull[(i + 1) % hull.size()];
        const float ex = b.first - a.first, ey = b.second - a.second;
        const float length = std::sqrt(ex * ex + ey * ey);
        if (length > 0.0f)
            depth = std::min(depth, (ex * (y - a.second) - ey * (x - a.first)) / length);
    }
    return depth;
}

// Whether the pixel is the occluded colour (0..1 a channel) at half alpha over what lay under
// it: twice the pixel less the colour gives back what lay under.
inline bool SilhouetteHalfOver(const Rgba& pixel, const Rgba& under, const Vector3& colour)
{
    const auto channel = [](uint8_t drawn, uint8_t below, float over)
    { return std::abs(2 * int(drawn) - int(std::lround(over * 255.0f)) - int(below)) <= kSilhouetteSlack; };
    return channel(pixel.r, under.r, colour.x) && channel(pixel.g, under.g, colour.y) &&
           channel(pixel.b, under.b, colour.z);
}

inline bool SilhouetteUnchanged(const Rgba& a, const Rgba& b)
{
    return std::abs(int(a.r) - int(b.r)) <= kSilhouetteSlack &&
           std::abs(int(a.g) - int(b.g)) <= kSilhouetteSlack &&
           std::abs(int(a.b) - int(b.b)) <= kSilhouetteSlack;
}

inline SilhouetteCount CountSilhouette(const std::vector<Rgba>& off, const std::vector<Rgba>& on,
                                       uint16_t size, const Matrix4& viewProjection,
                                       const std::vector<SilhouetteBox>& hidden, const Vector3& colour)
{
    std::vector<std::vector<std::pair<float, float>>> outlines;
    for (const SilhouetteBox& box : hidden)
        outlines.push_back(SilhouetteOutline(box, viewProjection, size));
    SilhouetteCount count;
    for (uint32_t row = 0; row < size; ++row)
        for (uint32_t column = 0; column < size; ++column)
        {
            float depth = -1e9f;
            for (const auto& outline : outlines)
                depth =
                    std::max(depth, SilhouetteDepthInside(outline, float(column) + 0.5f, float(row) + 0.5f));
            const size_t at = size_t(row) * size + column;
            std::ostringstream where;
            where << "(" << column << ", " << row << "): " << on[at] << " over " << off[at];
            if (depth >= 1.0f)
            {
                ++count.inside;
                if (SilhouetteHalfOver(on[at], off[at], colour))
                    ++count.tinted;
                else if (count.firstUntinted.empty())
                    count.firstUntinted = where.str();
            }
            else if (depth <= -1.0f && !SilhouetteUnchanged(on[at], off[at]))
            {
                ++count.changed;
                if (count.firstChanged.empty())
                    count.firstChanged = where.str();
                if (SilhouetteHalfOver(on[at], off[at], colour))
                {
                    ++count.stray;
                    if (count.firstStray.empty())
                        count.firstStray = where.str();
                }
            }
        }
    return count;
}

} // namespace Keystone::Test
