// Keystone::SceneTree: the visibility cells a scene consults before testing an entity against
// its camera, and Keystone::ISceneCamera, what the scene needs of a camera.
//
// The engine's own tree has no cells, so every entity stands in a visible cell; the game's
// terrain grid files itself under the same class key and fills the cells from the terrain.
// The frame pass runs through the grid operations: BeginFrame clears the flags, UpdateCells
// refreshes them, AssignCells files the entities under their blocks and EndFrame marks the
// filing clean. An entity whose cell index is at or beyond GetCellCount() is never dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class Entity;

// The scene's view of its active camera (cameras are entities that implement it).
class ISceneCamera
{
public:
    virtual ~ISceneCamera() = default;
    // Whether the box given by its eight world corners can be seen.
    virtual bool IsBoxVisible(const Vector3 corners[8]) = 0;
    // The scene marks the camera it makes active, and clears the mark of the one it replaces.
    virtual void SetCameraActive(bool active) = 0;
};

class SceneTree : public PluginNode
{
    KS_PLUGIN_CLASS(SceneTree, "SceneTree")
    KS_PROTOTYPE(SceneTree)

public:
    const char* GetDescription() const override { return "SceneTree"; }

    // The cell index of an entity that stands in no block (off the terrain): never dropped.
    static constexpr int32_t kNoBlock = -1;

    // One visibility pass: BeginFrame, UpdateCells, AssignCells (volatile list, then object
    // list), EndFrame.
    virtual void BeginFrame() { ClearFlags(); }
    virtual void UpdateCells(Entity* camera) { RefreshFlags(camera); }
    // Writes each entity's cell index.
    virtual void AssignCells(const std::vector<Entity*>& entities) { AssignBlocks(entities); }
    virtual void EndFrame() { ClearDirty(); }

    // --- Grid operations (the engine's tree answers with nothing) ---------------------------
    // Turns the grid on and asks for every entity to be filed again; true when it did.
    virtual bool Rebuild() { return false; }
    // Turns the grid off and frees its flags.
    virtual void Disable() {}
    virtual void ClearFlags() {}
    virtual void RefreshFlags(Entity* camera) {}
    virtual void AssignBlocks(const std::vector<Entity*>& entities) {}
    virtual void ClearDirty() {}
    // The block under the centre of the box, or under the point (0 without a grid, kNoBlock
    // off the terrain).
    virtual int32_t BlockOfBox(const Vector3& minimum, const Vector3& maximum) { return 0; }
    virtual int32_t BlockOfPoint(const Vector3& point) { return 0; }
    // The current scene's objects filed under the blocks the box covers, or under the block,
    // in scene order.
    virtual std::vector<Entity*> ObjectsInBox(const Vector3& minimum, const Vector3& maximum) { return {}; }
    virtual std::vector<Entity*> ObjectsInBlock(int32_t block) { return {}; }

    uint32_t GetCellCount() const { return m_CellCount; }
    // 0 = hidden, anything else visible; GetCellCount() bytes.
    const uint8_t* GetVisibleCells() const { return m_VisibleCells.data(); }

protected:
    uint32_t m_CellCount = 0;
    std::vector<uint8_t> m_VisibleCells;
};

} // namespace Keystone
