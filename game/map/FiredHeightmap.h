// Keystone::FiredHeightmap: the level's terrain, a square-celled height grid centred on the
// world origin, one world unit per cell, cut into square blocks of TerrainBlockSize cells.
//
// This is the least of the terrain that the scene grid and the terrain material need: the grid's
// layout and block lookups, the near-view bit of every block, the block being drawn, the splat
// texture and the colour texture's rebuild mark. Loading the ".hmap" file, the geometry, the
// queries and the culling come with the full terrain.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"

namespace Keystone
{

class BaseTexture;
class Map;

class FiredHeightmap
{
public:
    explicit FiredHeightmap(Map* owner = nullptr) : m_OwnerMap(owner) {}

    // The block size of the terrain loaded last (cells a block side).
    static uint32_t GetTerrainBlockSize();

    uint32_t GetDimX() const { return m_DimX; }
    uint32_t GetDimZ() const { return m_DimZ; }
    uint32_t GetBlocksX() const { return m_BlocksX; }
    uint32_t GetBlocksZ() const { return m_BlocksZ; }
    Map* GetOwnerMap() const { return m_OwnerMap; }

    // The block under world (x, z); -1 off the terrain (past any edge).
    int32_t BlockIndexAt(float x, float z) const;
    // The blocks a rectangle covers, bz outer, clamped to the terrain (none when it misses it).
    std::vector<int32_t> BlocksInRect(const Vector3& maxCorner, const Vector3& minCorner) const;

    // One bit a block: the block is near the view this frame.
    const std::vector<bool>& GetBlockNear() const { return m_BlockNear; }
    // The block being drawn, -1 when none.
    int32_t GetCurrentBlock() const { return m_CurrentBlock; }
    // The four layer weights as a texture (null before the first load).
    BaseTexture* GetSplatTexture() const { return m_SplatTexture; }
    // The colour texture is rebuilt from the material's layer colours at the next update.
    void MarkColorsDirty() { m_ColorsDirty = true; }
    bool AreColorsDirty() const { return m_ColorsDirty; }

    // Lays out an empty grid of dimX x dimZ cells in blocks of blockSize cells (a power of two
    // dividing both), as a load does before it reads the file.
    void _SetLayout(uint32_t dimX, uint32_t dimZ, uint32_t blockSize);
    std::vector<bool>& _GetBlockNear() { return m_BlockNear; }
    void _SetCurrentBlock(int32_t block) { m_CurrentBlock = block; }
    void _SetSplatTexture(BaseTexture* texture) { m_SplatTexture = texture; }

private:
    Map* m_OwnerMap = nullptr;
    uint32_t m_DimX = 0;
    uint32_t m_DimZ = 0;
    uint32_t m_BlocksX = 0;
    uint32_t m_BlocksZ = 0;
    uint32_t m_BlockSize = 8;
    int32_t m_CurrentBlock = -1;
    bool m_ColorsDirty = false;
    BaseTexture* m_SplatTexture = nullptr;
    std::vector<bool> m_BlockNear;
};

} // namespace Keystone
