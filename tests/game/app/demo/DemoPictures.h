// Reading the demo's frames: where a standing character's body falls on the screen, and how many
// pixels of a box two frames disagree on (a frame with a thing shown against one with it hidden).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/kernel/Math.h"
#include "engine/scene/Camera.h"
#include "tests/engine/render/RenderTestSupport.h"

namespace Keystone::Test
{

// A screen rectangle in pixels, corners inclusive; `whole` when nothing of it was cut at the
// picture's edges.
struct BodyBox
{
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool whole = false;
    int Area() const { return x1 < x0 || y1 < y0 ? 0 : (x1 - x0 + 1) * (y1 - y0 + 1); }
};

// The box round a standing character's body (feet to `height`, a little widened) as the camera
// shows it in a width x rows picture.
inline BodyBox ProjectBodyBox(const Camera& camera, const Vector3& feet, float height, int width, int rows)
{
    BodyBox box{width, rows, -1, -1, true};
    for (float dy : {0.0f, height})
        for (float dx : {-0.6f, 0.6f})
            for (float dz : {-0.6f, 0.6f})
            {
                const Vector3 ndc = Matrix4TransformPoint(camera.GetViewProjectionMatrix(),
                                                          Vector3{feet.x + dx, feet.y + dy, feet.z + dz});
                const int x = int((ndc.x + 1.0f) * 0.5f * float(width));
                const int y = int((1.0f - ndc.y) * 0.5f * float(rows));
                box.whole = box.whole && ndc.z > -1.0f && ndc.z < 1.0f;
                box.x0 = std::min(box.x0, x);
                box.x1 = std::max(box.x1, x);
                box.y0 = std::min(box.y0, y);
                box.y1 = std::max(box.y1, y);
            }
    box.whole = box.whole && box.x0 >= 0 && box.y0 >= 0 && box.x1 < width && box.y1 < rows;
    box.x0 = std::clamp(box.x0, 0, width - 1);
    box.x1 = std::clamp(box.x1, 0, width - 1);
    box.y0 = std::clamp(box.y0, 0, rows - 1);
    box.y1 = std::clamp(box.y1, 0, rows - 1);
    return box;
}

// Pixels of the box whose colours differ by more than a filtering step between the frames.
inline int CountChangedPixels(const std::vector<Rgba>& a, const std::vector<Rgba>& b, int width,
                              const BodyBox& box)
{
    int changed = 0;
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x)
        {
            const Rgba& p = a[size_t(y) * size_t(width) + size_t(x)];
            const Rgba& q = b[size_t(y) * size_t(width) + size_t(x)];
            const int difference =
                std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b));
            changed += difference > 24 ? 1 : 0;
        }
    return changed;
}

// The smallest box holding every pixel the frames disagree on (empty: none), with their count.
inline BodyBox ChangedBox(const std::vector<Rgba>& a, const std::vector<Rgba>& b, int width, int rows,
                          int& count)
{
    BodyBox all{0, 0, width - 1, rows - 1, true};
    BodyBox box{width, rows, -1, -1, true};
    count = 0;
    for (int y = all.y0; y <= all.y1; ++y)
        for (int x = all.x0; x <= all.x1; ++x)
            if (CountChangedPixels(a, b, width, BodyBox{x, y, x, y, true}) > 0)
            {
                ++count;
                box.x0 = std::min(box.x0, x);
                box.x1 = std::max(box.x1, x);
                box.y0 = std::min(box.y0, y);
                box.y1 = std::max(box.y1, y);
            }
    return box;
}

} // namespace Keystone::Test
