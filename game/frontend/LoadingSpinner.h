// LoadingSpinner: the front end's loading spinner, a strip of 16 square cells side by side in
// "gui/maps/Loading_Icon.png" shown in turn by the application's clock, 16 cells a second, so
// that it turns once a second whatever the frame rate. Drawn 64 pixels square.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"

namespace Keystone
{

class LoadingSpinner
{
public:
    static constexpr const char* kImage = "gui/maps/Loading_Icon.png";
    static constexpr int32_t kCells = 16;
    static constexpr float kSide = 64.0f;

    // The cell shown at a time on the application's clock: whole sixteenths of a second, modulo
    // 16 (a clock before its start shows the first cell).
    static int32_t CellAt(int64_t microseconds);
    // The cell's texture rectangle in the strip: top-left (x, y), bottom-right (z, w).
    static Vector4 CellRect(int32_t cell);
    // The application's clock in microseconds (0 without an application).
    static int64_t ApplicationMicroseconds();
};

} // namespace Keystone
