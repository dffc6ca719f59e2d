// The level's heat grid: 1024 x 1024 cells of 1 x 1 unit over the x/z plane, one byte each,
// heat in the low seven bits (120 and up is hot) and a marker in the top bit. A world point maps
// to the cell (row, column) = ((Size.y + 1) / 2 + z, (Size.x + 1) / 2 + x), each truncated; a
// point whose row or column falls outside 0..1023 has no cell. Main thread only.
#pragma once

#include <cstdint>

namespace BurnGrid
{

constexpr int32_t kSide = 1024;
constexpr uint8_t kHeatMask = 0x7f;
constexpr uint8_t kMarker = 0x80;
constexpr uint8_t kHot = 120;

// The cells, row by row.
extern uint8_t g_Cells[kSide * kSide];

// The cell under (x, z) of the current map (its "Size"), or null without a map or off the grid.
uint8_t* GetBurnGridCell(float x, float z);
// The current map's size; false without a map.
bool GetMapSize(float& sizeX, float& sizeZ);
// The cell for a map of that size, whether or not one is loaded. Row and column are checked
// apart: a column past the edge must not land in the next row.
inline uint8_t* CellForSize(float x, float z, float sizeX, float sizeZ)
{
    const float row = (sizeZ + 1.0f) * 0.5f + z;
    const float column = (sizeX + 1.0f) * 0.5f + x;
    if (!(row >= 0.0f && row < static_cast<float>(kSide) && column >= 0.0f &&
          column < static_cast<float>(kSide)))
        return nullptr;
    return &g_Cells[static_cast<int32_t>(row) * kSide + static_cast<int32_t>(column)];
}
// Every cell to 0 (the map restarts).
void Clear();
// Whether a map is loaded (the burn step does nothing without one; tests may stand one in).
bool HasMap();
void SetMapOverride(bool present, float sizeX, float sizeZ);

} // namespace BurnGrid
