/*
 * Stores the walkable ground as one byte per cell, lets footprints add passing weight to cells,
 * and finds and follows paths over the result. Loading a map replaces the cells and steps a
 * generation number, which tells footprints stamped on the earlier grid that their weight is gone.
 * Searches share one search object behind one lock and read cell costs through PathFinderGraph. A
 * solved search becomes a PathRecord of direction codes; ProjectOntoPath places a point on it as a
 * cursor, and AdvanceAlongPath moves ahead from that cursor.
 */
#include "game/ai/NavGrid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/kernel/Log.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"

using namespace Keystone;

namespace
{

constexpr float kSqrt2 = 1.41421356f;
// What a diagonal step costs beyond a straight one, kept a shade under sqrt(2) - 1 so that
// rounding does not push the estimate above the true distance.
constexpr float kEstimateDiagonal = 0.41421354f;
// Separates a real cell step from rounding noise in FindPathCells. The product dx * dz of a
// diagonal is the cell size squared, so cells must be larger than 0.1 for diagonals to be
// recognised.
constexpr float kCodeEpsilon = 0.01f;

// Stored row by row: index = z * kSide + x.
uint8_t g_Cells[NavGrid::kCellCount];
// Stepped by every Clear; a footprint remembers the value it was stamped under.
std::atomic<uint32_t> g_Generation{1};
float g_CellSize = 1.0f;
// Reciprocal of g_CellSize; SetScale writes both, and they must change together.
float g_CellsPerUnit = 1.0f;

PathFinderGraph& TheGraph()
{
    static PathFinderGraph graph;
    return graph;
}

// Odd codes are diagonals and are shortened by sqrt(2): code 1 gives about (0.707, 0.707). Dot
// products with the result are therefore distances in world units.
Vector2 UnitDirection(int32_t code)
{
    const StepOffset offset = StepDirection(code);
    const float scale = (code & 1) != 0 ? 1.0f / kSqrt2 : 1.0f;
    return Vector2{static_cast<float>(offset.dx) * scale, static_cast<float>(offset.dz) * scale};
}

float StepLength(int32_t code, float cellSize)
{
    return (code & 1) != 0 ? cellSize * kSqrt2 : cellSize;
}

// Valid steps of a record (a damaged count reads as the most a record holds).
int32_t StepCount(const PathRecord& path)
{
    return std::clamp(path.stepCount, 0, PathRecord::kMaxSteps);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Grid

uint8_t* NavGrid::Cells()
{
    // Writing through this pointer does not step the generation, so standing footprints still
    // count as present.
    return g_Cells;
}

void NavGrid::Clear()
{
    std::memset(g_Cells, 0, sizeof g_Cells);
    // Makes standing footprints stale, so none of them later subtracts its weight from a cell that
    // no longer contains it.
    g_Generation.fetch_add(1);
}

uint32_t NavGrid::GetGeneration()
{
    return g_Generation.load();
}

float NavGrid::GetCellSize()
{
    return g_CellSize;
}

float NavGrid::GetCellsPerUnit()
{
    return g_CellsPerUnit;
}

void NavGrid::SetScale(float cellSize)
{
    // Written as a negated comparison so that NaN also falls back to 1, along with zero, negative
    // and infinite sizes; the reciprocal below stays finite for ordinary sizes.
    if (!(cellSize > 0.0f) || !std::isfinite(cellSize))
        cellSize = 1.0f;
    g_CellSize = cellSize;
    g_CellsPerUnit = 1.0f / cellSize;
}

bool NavGrid::WorldToCell(float x, float z, int32_t& cx, int32_t& cz)
{
    // The grid is centred on the world origin, 256 cells to the negative side. With cell size 2, x
    // = 3 gives (512 + 3) * 0.5 = 257.5, hence cell 257, whose corner is at x = 2.
    const float fx = (g_CellSize * 256.0f + x) * g_CellsPerUnit;
    const float fz = (g_CellSize * 256.0f + z) * g_CellsPerUnit;
    // Truncation towards zero keeps (-1, 0) in cell 0; the comparisons also refuse NaN.
    if (!(fx > -1.0f && fx < static_cast<float>(kSide) && fz > -1.0f && fz < static_cast<float>(kSide)))
        return false;
    cx = std::min(static_cast<int32_t>(fx), kSide - 1);
    cz = std::min(static_cast<int32_t>(fz), kSide - 1);
    return true;
}

int32_t NavGrid::CellIndexAt(float x, float z)
{
    int32_t cx = 0;
    int32_t cz = 0;
    return WorldToCell(x, z, cx, cz) ? cz * kSide + cx : -1;
}

Vector2 NavGrid::CellCorner(uint32_t index)
{
    const auto x = static_cast<int32_t>(index % kSide);
    const auto z = static_cast<int32_t>(index / kSide);
    // The corner with the lowest x and z; cell 256 starts at world 0. The vector's y carries world
    // z, as in all ground positions here.
    return Vector2{static_cast<float>(x - 256) * g_CellSize, static_cast<float>(z - 256) * g_CellSize};
}

Vector2 NavGrid::CellCentre(uint32_t index)
{
    const Vector2 corner = CellCorner(index);
    return Vector2{corner.x + g_CellSize * 0.5f, corner.y + g_CellSize * 0.5f};
}

// ---------------------------------------------------------------------------------------
// Footprints

int32_t AddFootprint(int32_t index, int32_t weight)
{
    // Returns the weight really added, which can be less than the weight asked for. The caller has
    // to keep that number and hand it back to TakeFootprint.
    if (index < 0 || static_cast<uint32_t>(index) >= NavGrid::kCellCount || weight <= 0)
        return 0;
    uint8_t& cell = g_Cells[index];
    // A blocked cell keeps its byte, and the 0 returned means nothing is taken from it later.
    if ((cell & NavGrid::kBlocked) != 0)
        return 0;
    // Caps the sum at kMaxFootprintCell. A cell 3 below the cap takes only 3 of a weight of 5, and
    // removing 3 later restores it exactly.
    const int32_t applied = std::min(weight, NavGrid::kMaxFootprintCell - static_cast<int32_t>(cell));
    cell = static_cast<uint8_t>(cell + applied);
    return applied;
}

void TakeFootprint(int32_t index, int32_t applied)
{
    if (index < 0 || static_cast<uint32_t>(index) >= NavGrid::kCellCount || applied <= 0)
        return;
    // Every weight on a walkable cell was added by a footprint still standing there, so the cell
    // holds at least this one's.
    uint8_t& cell = g_Cells[index];
    cell = static_cast<uint8_t>(std::max(0, static_cast<int32_t>(cell) - applied));
}

void RemoveFootprint(NavFootprint& footprint)
{
    // Subtracts only from the grid the footprint was stamped on. The record is emptied in either
    // case, so a second call does nothing.
    if (footprint.cell >= 0 && footprint.generation == NavGrid::GetGeneration())
        TakeFootprint(footprint.cell, footprint.weight);
    footprint = NavFootprint{};
}

void MoveFootprint(NavFootprint& footprint, int32_t cell, int32_t weight)
{
    // Standing still costs nothing, but a changed weight is ignored until the cell changes. After
    // a reload the generation differs, so the same cell is stamped afresh.
    if (footprint.cell >= 0 && footprint.cell == cell && footprint.generation == NavGrid::GetGeneration())
        return;
    RemoveFootprint(footprint);
    // A negative cell, as CellIndexAt gives off the grid, just lifts the footprint.
    if (cell < 0)
        return;
    footprint.cell = cell;
    // Holds the applied amount, not the requested one, since RemoveFootprint subtracts exactly
    // this.
    footprint.weight = AddFootprint(cell, weight);
    footprint.generation = NavGrid::GetGeneration();
}

// ---------------------------------------------------------------------------------------
// Navigation file

bool LoadNavMapBytes(const uint8_t* data, std::size_t size, const char* sceneName)
{
    // Cleared before the size check, so a refused map leaves an empty grid rather than the
    // previous scene's, and the generation moves on either way.
    NavGrid::Clear();
    if (data == nullptr || size != NavGrid::kCellCount)
    {
        KS_LOG(WARNING, LoadNavMap, 40, "Navigation map of '%s' holds %u bytes, not %u: using an empty grid",
               sceneName != nullptr ? sceneName : "",
               static_cast<unsigned>(std::min<std::size_t>(size, 0xFFFFFFFFu)),
               static_cast<unsigned>(NavGrid::kCellCount));
        return false;
    }
    std::memcpy(g_Cells, data, NavGrid::kCellCount);
    return true;
}

bool LoadNavMap(const char* sceneName)
{
    const char* scene = sceneName != nullptr ? sceneName : "";
    FileSystem* files = FileSystem::Get();
    const std::string name = std::string("navmaps/") + scene + ".bin";
    FilePtr file(files != nullptr ? files->Open(name.c_str(), 0) : nullptr);
    if (!file || file->GetLength() == 0)
    {
        NavGrid::Clear();
        KS_LOG(WARNING, LoadNavMap, 30, "No navigation map for '%s': using an empty grid", scene);
        return false;
    }
    // Read through the file's own interface, so that a short read is caught as well.
    const uint32_t length = file->GetLength();
    // Passing null refuses the file before any buffer is allocated, yet reports its real length in
    // the log.
    if (length != NavGrid::kCellCount)
        return LoadNavMapBytes(nullptr, length, scene);
    std::vector<uint8_t> bytes(length);
    file->Seek(0, 0);
    const int32_t read = file->Read(length, bytes.data());
    // A failed read counts as 0 bytes, and a short one as the bytes it delivered; both miss the
    // required size and end in an empty grid.
    return LoadNavMapBytes(bytes.data(), read > 0 ? static_cast<std::size_t>(read) : 0, scene);
}

// ---------------------------------------------------------------------------------------
// Search graph

float PathFinderGraph::LeastCostEstimate(Pathing::StateId from, Pathing::StateId to)
{
    const int32_t dx =
        std::abs(static_cast<int32_t>(to % NavGrid::kSide) - static_cast<int32_t>(from % NavGrid::kSide));
    const int32_t dz =
        std::abs(static_cast<int32_t>(to / NavGrid::kSide) - static_cast<int32_t>(from / NavGrid::kSide));
    // Distance with diagonals allowed: 5 cells across and 3 along make 3 diagonals and 2 straight
    // steps, 5 + 0.414 * 3 = 6.24. Cell weights are left out.
    return static_cast<float>(std::max(dx, dz)) + kEstimateDiagonal * static_cast<float>(std::min(dx, dz));
}

void PathFinderGraph::AdjacentCost(Pathing::StateId state, std::vector<Pathing::StateCost>& neighbours)
{
    struct Step
    {
        int32_t dx;
        int32_t dz;
        float cost;
    };
    // This order is not that of the step codes: the first entry here is +x, whereas code 0 is +z.
    static constexpr Step kSteps[8] = {
        {1, 0, kStraightCost},  {1, 1, kDiagonalCost},   {0, 1, kStraightCost},  {-1, 1, kDiagonalCost},
        {-1, 0, kStraightCost}, {-1, -1, kDiagonalCost}, {0, -1, kStraightCost}, {1, -1, kDiagonalCost}};
    if (state >= NavGrid::kCellCount)
        return;
    const auto x = static_cast<int32_t>(state % NavGrid::kSide);
    const auto z = static_cast<int32_t>(state / NavGrid::kSide);
    if (x > 0 && x < NavGrid::kSide - 1 && z > 0 && z < NavGrid::kSide - 1)
    {
        // Away from the border every neighbour exists: no test per step (the searches' hot path).
        const std::size_t first = neighbours.size();
        // Appends after whatever the list already holds; growing once lets the loop write through
        // a plain pointer. The cost depends on the byte of the cell entered, and blocked cells are
        // listed too, at the price ExtraCost gives them.
        neighbours.resize(first + 8);
        Pathing::StateCost* out = neighbours.data() + first;
        for (const Step& step : kSteps)
        {
            const auto index =
                static_cast<uint32_t>(static_cast<int32_t>(state) + step.dz * NavGrid::kSide + step.dx);
            *out++ = Pathing::StateCost{index, step.cost + NavGrid::ExtraCost(g_Cells[index])};
        }
        return;
    }
    for (const Step& step : kSteps)
    {
        const int32_t nx = x + step.dx;
        const int32_t nz = z + step.dz;
        // Tested on x and z separately, because an index alone would wrap from the end of one row
        // to the start of the next.
        if (nx < 0 || nx >= NavGrid::kSide || nz < 0 || nz >= NavGrid::kSide)
            continue;
        const auto index = static_cast<uint32_t>(nz * NavGrid::kSide + nx);
        neighbours.push_back({index, step.cost + NavGrid::ExtraCost(g_Cells[index])});
    }
}

void PathFinderGraph::PrintStateInfo(Pathing::StateId state)
{
    std::printf("(%d,%d)", static_cast<int>(state % NavGrid::kSide),
                static_cast<int>(state / NavGrid::kSide));
}

ICriticalSection& NavPathLock()
{
    // Guards the single search object below; created on first use.
    static ICriticalSection lock;
    return lock;
}

Pathing::PathSearch& NavPathSearch()
{
    // Returned without locking, so the caller must hold NavPathLock for as long as it uses the
    // search.
    static Pathing::PathSearch search(&TheGraph());
    return search;
}

void ResetNavSearch()
{
    // Waits for a search running in FindPathCells to end before its state is thrown away.
    ScopedLock guard(NavPathLock());
    NavPathSearch().Reset();
}

// ---------------------------------------------------------------------------------------
// Paths

StepOffset StepDirection(int32_t code)
{
    // Codes turn in steps of 45 degrees from +z towards +x. Odd codes are diagonals, and opposite
    // directions lie 4 apart; UnitDirection, StepLength and the encoding in FindPathCells rely on
    // this order.
    static constexpr StepOffset kOffsets[8] = {{0, 1},  {1, 1},   {1, 0},  {1, -1},
                                               {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    return code >= 0 && code < 8 ? kOffsets[code] : StepOffset{};
}

bool FindPathCells(uint32_t startCell, uint32_t endCell, PathRecord& path)
{
    // A refused cell or an unsolved search returns before the record is touched, so the caller's
    // earlier path survives.
    if (startCell >= NavGrid::kCellCount || endCell >= NavGrid::kCellCount)
        return false;
    // The states live on this thread's own list, so the lock covers only the search.
    thread_local std::vector<Pathing::StateId> states;
    {
        ScopedLock guard(NavPathLock());
        if (NavPathSearch().Solve(startCell, endCell, &states, nullptr) != Pathing::SolveResult::SOLVED)
            return false;
    }
    const float c = NavGrid::GetCellSize();
    path.start = states.empty() ? NavGrid::CellCentre(startCell) : NavGrid::CellCentre(states.front());
    path.end = path.start;
    // Keeps at most 64 states, hence 63 steps. A solution of 100 states is cut after the 64th, and
    // path.end is then that cell's centre, not the goal's.
    path.stepCount = states.empty() ? 0 : static_cast<int32_t>(std::min<std::size_t>(states.size(), 64) - 1);
    path.length = 0.0f;
    path.cellSize = c;
    for (int32_t i = 0; i < path.stepCount; ++i)
    {
        const Vector2 a = NavGrid::CellCorner(states[static_cast<std::size_t>(i)]);
        const Vector2 b = NavGrid::CellCorner(states[static_cast<std::size_t>(i) + 1]);
        const float dx = b.x - a.x;
        const float dz = b.y - a.y;
        int32_t code = 0;
        // The sign of the product picks the diagonal pair and dx the member: a step of (1, -1)
        // gives -1 with dx positive, so code 3. A product near zero means a straight step, settled
        // by dz first and then dx.
        if (dx * dz > kCodeEpsilon)
            code = dx > kCodeEpsilon ? 1 : 5;
        else if (dx * dz < -kCodeEpsilon)
            code = dx > kCodeEpsilon ? 3 : 7;
        else if (dz > kCodeEpsilon)
            code = 0;
        else if (dz < -kCodeEpsilon)
            code = 4;
        else
            code = dx > kCodeEpsilon ? 2 : 6;
        path.steps[i] = static_cast<uint8_t>(code);
        path.length += StepLength(code, c);
        const StepOffset offset = StepDirection(code);
        // Adds up the same offsets that ProjectOntoPath walks, so the stored end matches the
        // steps.
        path.end.x += static_cast<float>(offset.dx) * c;
        path.end.y += static_cast<float>(offset.dz) * c;
    }
    return true;
}

bool FindPath(const Vector2& from, const Vector2& to, PathRecord& path)
{
    // Only the cells of the two points matter: the path runs from cell centre to cell centre, not
    // between the exact points.
    const int32_t start = NavGrid::CellIndexAt(from.x, from.y);
    const int32_t end = NavGrid::CellIndexAt(to.x, to.y);
    if (start < 0 || end < 0)
        return false;
    return FindPathCells(static_cast<uint32_t>(start), static_cast<uint32_t>(end), path);
}

PathCursor ProjectOntoPath(const Vector2& point, const PathRecord& path)
{
    PathCursor cursor;
    const int32_t count = StepCount(path);
    if (path.finished || count == 0)
    {
        // With nothing to follow, the cursor rests at the start and gets no path, and
        // AdvanceAlongPath returns that point unchanged.
        cursor.projected = path.start;
        cursor.segmentStart = path.start;
        return cursor;
    }
    const float c = path.cellSize;
    Vector2 s = path.start;
    int32_t best = 0;
    float bestMeasure = 0.0f;
    Vector2 bestStart = s;
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t code = path.steps[i] & 7;
        const Vector2 u = UnitDirection(code);
        const Vector2 offset{point.x - s.x, point.y - s.y};
        const float t = Dot(offset, u);
        const float squared = Dot(offset, offset);
        // Beside the segment this is the squared perpendicular distance, otherwise the squared
        // distance to the segment's start. For a step from (0, 0) to (0, 1), point (0.3, 0.5)
        // measures 0.34 - 0.25 = 0.09, while (0.3, 1.5) measures 2.34 and is left to the next
        // segment. The max absorbs rounding below zero.
        const float measure =
            t >= 0.0f && t <= StepLength(code, c) ? std::max(0.0f, squared - t * t) : squared;
        // Ties go to the later segment, so a point on a shared corner counts as starting the next
        // step instead of ending the last.
        if (i == 0 || measure <= bestMeasure)
        {
            best = i;
            bestMeasure = measure;
            bestStart = s;
        }
        const StepOffset step = StepDirection(code);
        s.x += static_cast<float>(step.dx) * c;
        s.y += static_cast<float>(step.dz) * c;
    }
    const Vector2 u = UnitDirection(path.steps[best] & 7);
    const float g = Dot(Vector2{point.x - bestStart.x, point.y - bestStart.y}, u);
    cursor.segment = best;
    // The cursor only points at the record, which must outlive it and stay unchanged until
    // AdvanceAlongPath has used it.
    cursor.path = &path;
    cursor.segmentStart = bestStart;
    // Behind the start of a later segment, on the outside of a bend, the point snaps to the
    // corner. On the first segment it may fall before the path's start instead.
    if (best >= 1 && g < 0.0f)
        cursor.projected = bestStart;
    else
        cursor.projected = Vector2{bestStart.x + g * u.x, bestStart.y + g * u.y};
    return cursor;
}

Vector2 AdvanceAlongPath(const PathCursor& cursor, float distance)
{
    if (cursor.path == nullptr || cursor.segment < 0)
        return cursor.projected;
    const PathRecord& path = *cursor.path;
    const int32_t count = StepCount(path);
    if (count == 0)
        return cursor.projected;
    const float c = path.cellSize;
    int32_t k = std::min(cursor.segment, count - 1);
    Vector2 point = cursor.projected;
    if (k < count - 1)
    {
        const int32_t code = path.steps[k] & 7;
        const Vector2 u = UnitDirection(code);
        const float along = Dot(Vector2{point.x - cursor.segmentStart.x, point.y - cursor.segmentStart.y}, u);
        const float rest = StepLength(code, c) - along;
        // First uses up what is left of the current step. With cell size 1, straight steps and a
        // cursor 0.25 into the first of three, a distance of 2 spends 0.75 here, 1 on the second
        // and 0.25 on the third.
        if (distance >= rest)
        {
            point.x += u.x * rest;
            point.y += u.y * rest;
            ++k;
            distance -= rest;
        }
        while (distance > 0.0f && k < count)
        {
            const int32_t stepCode = path.steps[k] & 7;
            const Vector2 stepU = UnitDirection(stepCode);
            // The last step takes all the remaining distance, which ends the loop and lets the
            // point run straight on past the path's end.
            const float move = k < count - 1 ? std::min(distance, StepLength(stepCode, c)) : distance;
            point.x += stepU.x * move;
            point.y += stepU.y * move;
            distance -= move;
            if (k < count - 1)
                ++k;
        }
        return point;
    }
    // Already on the last step: the point goes on in its direction, with no stop at path.end.
    const Vector2 u = UnitDirection(path.steps[count - 1] & 7);
    return Vector2{point.x + u.x * distance, point.y + u.y * distance};
}
