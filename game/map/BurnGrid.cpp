#include "game/map/BurnGrid.h"

#include <cmath>
#include <cstring>

#include "game/map/Map.h"

namespace BurnGrid
{

namespace
{

uint8_t g_Cells[kSide * kSide] = {};
bool g_Override = false;
float g_OverrideX = 256.0f;
float g_OverrideZ = 256.0f;

} // namespace

uint8_t* CellForSize(float x, float z, float sizeX, float sizeZ)
{
    const float row = (sizeZ + 1.0f) * 0.5f + z;
    const float column = (sizeX + 1.0f) * 0.5f + x;
    // Row and column are checked apart: a column past the edge must not land in the next row.
    if (!(row >= 0.0f && row < static_cast<float>(kSide) && column >= 0.0f && column < static_cast<float>(kSide)))
        return nullptr;
    return &g_Cells[static_cast<int32_t>(row) * kSide + static_cast<int32_t>(column)];
}

uint8_t* GetBurnGridCell(float x, float z)
{
    if (g_Override)
        return CellForSize(x, z, g_OverrideX, g_OverrideZ);
    Keystone::Map* map = Keystone::Map::GetCurrentMap();
    if (map == nullptr)
        return nullptr;
    const Keystone::Vector2& size = map->GetTerrainSize();
    return CellForSize(x, z, size.x, size.y);
}

void Clear()
{
    std::memset(g_Cells, 0, sizeof(g_Cells));
}

bool HasMap()
{
    return g_Override || Keystone::Map::GetCurrentMap() != nullptr;
}

void SetMapOverride(bool present, float sizeX, float sizeZ)
{
    g_Override = present;
    g_OverrideX = sizeX;
    g_OverrideZ = sizeZ;
}

} // namespace BurnGrid
