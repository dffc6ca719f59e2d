// Keystone::SceneTree: the visibility cells a scene consults before testing an entity against
// its camera, and Keystone::ISceneCamera, what the scene needs of a camera.
//
// The engine's own tree has no cells, so every entity stands in a visible cell; the game's
// terrain grid files itself under the same class key and fills the cells from the terrain.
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

    // One visibility pass: BeginFrame, UpdateCells, AssignCells (volatile list, then object
    // list), EndFrame.
    virtual void BeginFrame() {}
    virtual void UpdateCells(Entity* camera) {}
    // Writes each entity's cell index.
    virtual void AssignCells(const std::vector<Entity*>& entities) {}
    virtual void EndFrame() {}

    // The terrain changed: the grid places every object again (the engine's tree has no grid).
    virtual bool Rebuild() { return false; }

    uint32_t GetCellCount() const { return m_CellCount; }
    // 0 = hidden, anything else visible; GetCellCount() bytes.
    const uint8_t* GetVisibleCells() const { return m_VisibleCells.data(); }

protected:
    uint32_t m_CellCount = 0;
    std::vector<uint8_t> m_VisibleCells;
};

} // namespace Keystone
