#include "game/map/FiredHeightmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Keystone
{

namespace
{

std::atomic<uint32_t> g_TerrainBlockSize{8};

// The block coordinate of a world coordinate along an axis of dim cells; false past an edge.
bool BlockCoordinate(float world, uint32_t dim, uint32_t blockSize, uint32_t blocks, int64_t& out)
{
    const float cell = world + static_cast<float>(dim >> 1);
    if (!(cell >= 0.0f)) // also refuses NaN
        return false;
    const double block = std::floor(static_cast<double>(cell) / blockSize);
    if (block >= static_cast<double>(blocks))
        return false;
    out = static_cast<int64_t>(block);
    return true;
}

// The block coordinate clamped to [0, blocks - 1].
int64_t ClampedBlock(float world, uint32_t dim, uint32_t blockSize, uint32_t blocks)
{
    const double cell = static_cast<double>(world) + static_cast<double>(dim >> 1);
    const double block = std::floor(cell / blockSize);
    if (!(block >= 0.0))
        return 0;
    return static_cast<int64_t>(std::min(block, static_cast<double>(blocks) - 1.0));
}

} // namespace

uint32_t FiredHeightmap::GetTerrainBlockSize()
{
    return g_TerrainBlockSize.load();
}

void FiredHeightmap::_SetLayout(uint32_t dimX, uint32_t dimZ, uint32_t blockSize)
{
    m_BlockSize = blockSize == 0 ? 1 : blockSize;
    g_TerrainBlockSize.store(m_BlockSize);
    m_DimX = dimX;
    m_DimZ = dimZ;
    m_BlocksX = dimX / m_BlockSize;
    m_BlocksZ = dimZ / m_BlockSize;
    m_BlockNear.assign(static_cast<std::size_t>(m_BlocksX) * m_BlocksZ, false);
}

int32_t FiredHeightmap::BlockIndexAt(float x, float z) const
{
    int64_t bx = 0;
    int64_t bz = 0;
    if (!BlockCoordinate(x, m_DimX, m_BlockSize, m_BlocksX, bx) ||
        !BlockCoordinate(z, m_DimZ, m_BlockSize, m_BlocksZ, bz))
        return -1;
    return static_cast<int32_t>(bz * m_BlocksX + bx);
}

std::vector<int32_t> FiredHeightmap::BlocksInRect(const Vector3& maxCorner, const Vector3& minCorner) const
{
    std::vector<int32_t> blocks;
    if (m_BlocksX == 0 || m_BlocksZ == 0)
        return blocks;
    const float halfX = static_cast<float>(m_DimX >> 1);
    const float halfZ = static_cast<float>(m_DimZ >> 1);
    // A rectangle wholly past an edge covers no block.
    if (!(maxCorner.x + halfX >= 0.0f) || !(maxCorner.z + halfZ >= 0.0f) ||
        !(minCorner.x + halfX < static_cast<float>(m_DimX)) ||
        !(minCorner.z + halfZ < static_cast<float>(m_DimZ)) || minCorner.x > maxCorner.x ||
        minCorner.z > maxCorner.z)
        return blocks;
    const int64_t x0 = ClampedBlock(minCorner.x, m_DimX, m_BlockSize, m_BlocksX);
    const int64_t x1 = ClampedBlock(maxCorner.x, m_DimX, m_BlockSize, m_BlocksX);
    const int64_t z0 = ClampedBlock(minCorner.z, m_DimZ, m_BlockSize, m_BlocksZ);
    const int64_t z1 = ClampedBlock(maxCorner.z, m_DimZ, m_BlockSize, m_BlocksZ);
    for (int64_t bz = z0; bz <= z1; ++bz)
        for (int64_t bx = x0; bx <= x1; ++bx)
            blocks.push_back(static_cast<int32_t>(bz * m_BlocksX + bx));
    return blocks;
}

} // namespace Keystone
