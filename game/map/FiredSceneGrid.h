// Keystone::FiredSceneGrid: the game's scene tree. It takes the engine tree's place under the
// same class key and files every scene object under the terrain block below the centre of its
// world box, so the scene drops the objects of blocks far from the view without a box test, and
// scripts can ask for the objects of a block or a rectangle.
//
// Off until the first terrain load calls Rebuild. One flag a terrain block: set when the terrain
// found the block near the view this frame. Block 0 always counts while a map is active. An
// object off the terrain stands in no block (SceneTree::kNoBlock) and is never dropped by the
// grid; without an active map the flags are freed, so nothing is dropped either.
#pragma once

#include "engine/scene/SceneTree.h"

namespace Keystone
{

class FiredHeightmap;

class FiredSceneGrid : public SceneTree
{
    KS_PLUGIN_CLASS(FiredSceneGrid, "SceneTree")
    KS_PROTOTYPE(FiredSceneGrid)

public:
    const char* GetDescription() const override { return "FiredSceneGrid"; }

    bool Rebuild() override;
    void Disable() override;
    void ClearFlags() override;
    void RefreshFlags(Entity* camera) override;
    void AssignBlocks(const std::vector<Entity*>& entities) override;
    void ClearDirty() override;
    int32_t BlockOfBox(const Vector3& minimum, const Vector3& maximum) override;
    int32_t BlockOfPoint(const Vector3& point) override;
    std::vector<Entity*> ObjectsInBox(const Vector3& minimum, const Vector3& maximum) override;
    std::vector<Entity*> ObjectsInBlock(int32_t block) override;

    bool IsGridEnabled() const { return m_GridEnabled; }
    bool IsGridDirty() const { return m_GridDirty; }

private:
    // The active map's terrain, or null.
    static FiredHeightmap* ActiveTerrain();

    bool m_GridDirty = true;
    bool m_GridEnabled = false;
};

} // namespace Keystone
