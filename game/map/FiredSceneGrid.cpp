/*
 * Files each entity under one terrain block by storing a block index in it, and mirrors the
 * terrain's near bits into a byte per block. RefreshFlags must run before AssignBlocks, because a
 * changed block count sets the dirty flag that makes AssignBlocks refile everything; ClearDirty
 * then ends that full pass. The object queries walk the current scene and compare stored indices,
 * so their answers are as fresh as the last AssignBlocks.
 */
#include "game/map/FiredSceneGrid.h"

#include <algorithm>

#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/map/FiredHeightmap.h"
#include "game/map/Map.h"

namespace Keystone
{

namespace
{

// The scene objects whose block passes the test, in scene order.
template <class Test>
std::vector<Entity*> CurrentSceneObjects(Test&& test)
{
    std::vector<Entity*> found;
    SceneManager* manager = SceneManager::Get();
    Scene* scene = manager != nullptr ? manager->GetCurrentScene() : nullptr;
    if (scene == nullptr)
        return found;
    // The cast reverses the one in AssignBlocks, so a stored kNoBlock compares as the same signed
    // value again.
    for (Entity* entity : scene->GetObjects())
        if (test(static_cast<int32_t>(entity->GetCellIndex())))
            found.push_back(entity);
    return found;
}

} // namespace

FiredHeightmap* FiredSceneGrid::ActiveTerrain()
{
    Map* map = Map::GetCurrentMap();
    return map != nullptr ? map->GetTerrain() : nullptr;
}

bool FiredSceneGrid::Rebuild()
{
    m_GridEnabled = true;
    // Forces a full refile even when the block count stays equal: going from 16 x 8 to 8 x 16
    // blocks keeps 128, which RefreshFlags alone would not notice.
    m_GridDirty = true;
    return true;
}

void FiredSceneGrid::Disable()
{
    m_GridEnabled = false;
    // Zeroed together with the table, so the first RefreshFlags after a new Rebuild sees a
    // different count and allocates again.
    m_CellCount = 0;
    m_VisibleCells.clear();
    m_VisibleCells.shrink_to_fit();
}

void FiredSceneGrid::ClearFlags()
{
    std::fill(m_VisibleCells.begin(), m_VisibleCells.end(), uint8_t{0});
}

void FiredSceneGrid::RefreshFlags(Entity*)
{
    if (!m_GridEnabled)
        return;
    const FiredHeightmap* terrain = ActiveTerrain();
    if (terrain == nullptr)
    {
        // Flags cleared for a map that is gone would drop every object: free them instead and
        // file everything again when a terrain comes back.
        if (m_CellCount != 0)
        {
            m_CellCount = 0;
            m_VisibleCells.clear();
            m_GridDirty = true;
        }
        return;
    }
    // One flag a real block of the terrain (block indices follow its block size).
    const uint32_t count = terrain->GetBlocksX() * terrain->GetBlocksZ();
    if (count != m_CellCount)
    {
        m_CellCount = count;
        m_VisibleCells.assign(count, 0);
        m_GridDirty = true;
    }
    const std::vector<bool>& nearBits = terrain->GetBlockNear();
    // Blocks without a near bit count as near. With four blocks and bits 0, 0, 1 the flags become
    // 1, 0, 1, 1.
    for (uint32_t i = 0; i < count; ++i)
        m_VisibleCells[i] = (i == 0 || i >= nearBits.size() || nearBits[i]) ? 1 : 0;
}

void FiredSceneGrid::AssignBlocks(const std::vector<Entity*>& entities)
{
    if (!m_GridEnabled)
        return;
    for (Entity* entity : entities)
    {
        if (entity == nullptr)
            continue;
        // An unmoved entity keeps its index, which holds only while the block layout is unchanged.
        if (!m_GridDirty && entity->GetLastDirtyFlags() == 0 && entity->GetDirtyFlags() == 0)
            continue;
        // A change not yet applied by the entity's update leaves its world corners behind: the
        // box is placed from the transform it will have.
        Vector3 fresh[8];
        const Vector3* corners = entity->GetWorldCorners();
        if (entity->GetDirtyFlags() != 0)
        {
            const Matrix4 world = ComposeTransform(entity->GetRot(), entity->GetScale(), entity->GetPos());
            Vector3 local[8];
            ComputeBoxCorners(entity->GetBoundingBoxMin(), entity->GetBoundingBoxMax(), local);
            for (int i = 0; i < 8; ++i)
                fresh[i] = Matrix4TransformPoint(world, local[i]);
            corners = fresh;
        }
        Vector3 minimum = corners[0];
        Vector3 maximum = corners[0];
        // Rotation can make any corner the extreme one, so all eight are compared; y is left out
        // because blocks divide only the ground plane.
        for (int i = 1; i < 8; ++i)
        {
            minimum.x = std::min(minimum.x, corners[i].x);
            minimum.z = std::min(minimum.z, corners[i].z);
            maximum.x = std::max(maximum.x, corners[i].x);
            maximum.z = std::max(maximum.z, corners[i].z);
        }
        entity->SetCellIndex(static_cast<uint32_t>(BlockOfBox(minimum, maximum)));
    }
}

void FiredSceneGrid::ClearDirty()
{
    m_GridDirty = false;
}

int32_t FiredSceneGrid::BlockOfBox(const Vector3& minimum, const Vector3& maximum)
{
    return BlockOfPoint({(minimum.x + maximum.x) * 0.5f, 0.0f, (minimum.z + maximum.z) * 0.5f});
}

int32_t FiredSceneGrid::BlockOfPoint(const Vector3& point)
{
    // Block 0 is the fallback without a grid or terrain, while kNoBlock is kept for points off an
    // existing terrain.
    if (!m_GridEnabled)
        return 0;
    const FiredHeightmap* terrain = ActiveTerrain();
    if (terrain == nullptr)
        return 0;
    const int32_t block = terrain->BlockIndexAt(point.x, point.z);
    return block < 0 ? kNoBlock : block;
}

std::vector<Entity*> FiredSceneGrid::ObjectsInBox(const Vector3& minimum, const Vector3& maximum)
{
    const FiredHeightmap* terrain = m_GridEnabled ? ActiveTerrain() : nullptr;
    if (terrain == nullptr)
        return {};
    // BlocksInRect takes the maximum corner first. Matching is by whole block, so objects outside
    // the rectangle but filed in a touched block are returned too.
    std::vector<int32_t> blocks = terrain->BlocksInRect(maximum, minimum);
    if (blocks.empty())
        return {};
    // The binary search below needs ascending order.
    std::sort(blocks.begin(), blocks.end());
    return CurrentSceneObjects([&blocks](int32_t block)
                               { return std::binary_search(blocks.begin(), blocks.end(), block); });
}

std::vector<Entity*> FiredSceneGrid::ObjectsInBlock(int32_t block)
{
    // Disable leaves old indices in the entities, so they must not be matched while the grid is
    // off.
    if (!m_GridEnabled)
        return {};
    return CurrentSceneObjects([block](int32_t filed) { return filed == block; });
}

} // namespace Keystone
