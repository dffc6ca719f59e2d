// The navigation grid: 512 x 512 cell costs laid over the level (row-major, index z * 512 + x),
// centred on the world origin; a cell whose top bit is set is blocked and costs 1000 extra,
// any other cell costs its byte extra. Characters' footprints raise the cost of the walkable
// cells they stand on, so that creatures steer around each other.
//
// FindPath searches the grid (our A* kit over PathFinderGraph, one process-wide search held
// under NavPathLock) and stores the way as at most 63 one-cell direction codes in a
// PathRecord; ProjectOntoPath and AdvanceAlongPath let a follower walk it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "game/ai/pathing/PathSearch.h"

class NavGrid
{
public:
    static constexpr int32_t kSide = 512;
    static constexpr uint32_t kCellCount = 512u * 512u;
    static constexpr uint8_t kBlocked = 0x80;
    static constexpr float kBlockedCost = 1000.0f;
    static constexpr uint8_t kMaxFootprintCell = 127;

    // The process-wide cells.
    static uint8_t* Cells();
    static uint8_t GetCell(int32_t x, int32_t z) { return Cells()[z * kSide + x]; }
    // Extra cost of entering a cell of that byte.
    static float ExtraCost(uint8_t cell)
    {
        return (cell & kBlocked) != 0 ? kBlockedCost : static_cast<float>(cell);
    }
    // Clears every cell to 0 and starts a new grid generation (footprints made on the old grid
    // are then left alone).
    static void Clear();
    static uint32_t GetGeneration();

    // Grid scale: world units per cell and cells per world unit (both 1 at start and at every
    // level initialisation).
    static float GetCellSize();
    static float GetCellsPerUnit();
    static void SetScale(float cellSize);

    // The cell of a world point (truncation towards zero of its offset from the grid's corner);
    // false when it lies outside 0..511 on either axis (a point not a number included).
    static bool WorldToCell(float x, float z, int32_t& cx, int32_t& cz);
    // Index z * 512 + x of the point's cell, -1 outside the grid.
    static int32_t CellIndexAt(float x, float z);
    // World point of a cell's corner (lowest x and z) and of its centre.
    static Keystone::Vector2 CellCorner(uint32_t index);
    static Keystone::Vector2 CellCentre(uint32_t index);
};

// A character's weight on the grid: the cell it stands on (-1: none), the weight it added there
// and the grid generation it was added to.
struct NavFootprint
{
    int32_t cell = -1;
    int32_t weight = 0;
    uint32_t generation = 0;
};

// Adds weight to a walkable cell, saturating at 127; answers the weight applied (0 for a
// blocked cell, an index outside the grid or a weight of 0 or below: footprints never make a
// cell cheaper).
int32_t AddFootprint(int32_t index, int32_t weight);
// Takes off exactly what AddFootprint answered.
void TakeFootprint(int32_t index, int32_t applied);
// Moves the footprint to the cell (-1: off the grid, no footprint) with the weight: the old
// weight comes off, the new one goes on when the cell changes or the footprint had none.
void MoveFootprint(NavFootprint& footprint, int32_t cell, int32_t weight);
// Takes the footprint off the grid (when it belongs to the grid's current generation).
void RemoveFootprint(NavFootprint& footprint);

// Reads "navmaps/<scene>.bin" through the file system into the grid. The grid is cleared first;
// false, with a warning naming the scene, when the file is missing or is not 262144 bytes.
bool LoadNavMap(const char* sceneName);
// The same check and copy for bytes already read.
bool LoadNavMapBytes(const uint8_t* data, std::size_t size, const char* sceneName);

// The grid as a search graph; states are cell indices.
class PathFinderGraph : public Pathing::Graph
{
public:
    static constexpr float kStraightCost = 10.0f;
    static constexpr float kDiagonalCost = 14.142136f;

    float LeastCostEstimate(Pathing::StateId from, Pathing::StateId to) override;
    void AdjacentCost(Pathing::StateId state, std::vector<Pathing::StateCost>& neighbours) override;
    void PrintStateInfo(Pathing::StateId state) override;
    uint32_t StateCount() const override { return NavGrid::kCellCount; }
};

// The lock every grid search holds, and the search it guards.
Keystone::ICriticalSection& NavPathLock();
Pathing::PathSearch& NavPathSearch();
// Drops the search's node cache (every frame while a grid is loaded).
void ResetNavSearch();

// A computed path.
struct PathRecord
{
    static constexpr int32_t kMaxSteps = 63;

    bool finished = true; // never held a path
    bool failed = false;
    int32_t stepCount = 0;
    uint8_t steps[64] = {};
    uint64_t requestTime = 0;
    float cellSize = 1.0f;
    float score = 0.0f;
    float length = 0.0f;
    Keystone::Vector2 start;
    Keystone::Vector2 end;
};

// Where a follower stands on its path.
struct PathCursor
{
    int32_t segment = -1;
    const PathRecord* path = nullptr;
    Keystone::Vector2 projected;
    Keystone::Vector2 segmentStart;
};

struct StepOffset
{
    int32_t dx = 0;
    int32_t dz = 0;
};
// Cell offset of a direction code 0..7 (odd codes are diagonals); (0, 0) for any other code.
StepOffset StepDirection(int32_t code);

// Finds the way between two world points into the record. False, the record untouched, when
// either point lies outside the grid, both lie in one cell or the search finds no way; the
// caller sets finished, failed and requestTime.
bool FindPath(const Keystone::Vector2& from, const Keystone::Vector2& to, PathRecord& path);
// The same between two cell indices (a path rebuilt from a received start and end); false for
// an index of 262144 or above.
bool FindPathCells(uint32_t startCell, uint32_t endCell, PathRecord& path);

PathCursor ProjectOntoPath(const Keystone::Vector2& point, const PathRecord& path);
Keystone::Vector2 AdvanceAlongPath(const PathCursor& cursor, float distance);
