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

// The cell under (x, z) of the current map (its "Size"), or null without a map or off the grid.
uint8_t* GetBurnGridCell(float x, float z);
// The same for a map of that size, whether or not one is loaded (tests, benchmarks).
uint8_t* CellForSize(float x, float z, float sizeX, float sizeZ);
// Every cell to 0 (the map restarts).
void Clear();
// Whether a map is loaded (the burn step does nothing without one; tests may stand one in).
bool HasMap();
void SetMapOverride(bool present, float sizeX, float sizeZ);

} // namespace BurnGrid
