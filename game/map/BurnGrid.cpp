/*
 * Holds the heat cells and finds the one under a world point, using the size of the current map or
 * of an override that replaces it.
 */
#include "game/map/BurnGrid.h"

#include <cmath>
#include <cstring>

#include "game/map/Map.h"

namespace BurnGrid
{

uint8_t g_Cells[kSide * kSide] = {};

namespace
{

bool g_Override = false;
float g_OverrideX = 256.0f;
float g_OverrideZ = 256.0f;

} // namespace

bool GetMapSize(float& sizeX, float& sizeZ)
{
    if (g_Override)
    {
        sizeX = g_OverrideX;
        sizeZ = g_OverrideZ;
        return true;
    }
    Keystone::Map* map = Keystone::Map::GetCurrentMap();
    if (map == nullptr)
        return false;
    // The terrain size is two-dimensional: its y is the extent along world z. For a size of 256,
    // coordinate 0 falls in row or column 128, from 257 / 2 = 128.5.
    sizeX = map->GetTerrainSize().x;
    sizeZ = map->GetTerrainSize().y;
    return true;
}

uint8_t* GetBurnGridCell(float x, float z)
{
    float sizeX = 0.0f;
    float sizeZ = 0.0f;
    return GetMapSize(sizeX, sizeZ) ? CellForSize(x, z, sizeX, sizeZ) : nullptr;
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
