// Navigation maps ("navmaps/<scene>.bin") from outside bytes, then path queries on the grid.
// The first 40 bytes are the queries (two world points, two raw cell indices, a distance and a
// footprint weight); the rest is the map. A map that is not exactly 262144 bytes must be
// refused with an empty grid; it is then tiled into the grid by hand, so that short inputs
// still shape the ground the queries cross. The searches run with small bounds (the grid's own
// bounds cost milliseconds an input): every way a query ends is still reached.
#include "FuzzSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/ai/NavGrid.h"

using namespace Keystone;

namespace
{

constexpr std::size_t kQueryBytes = 40;

template <class T>
T Read(const std::uint8_t* data, std::size_t offset)
{
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

void CheckRecord(const PathRecord& path)
{
    if (path.stepCount < 0 || path.stepCount > PathRecord::kMaxSteps)
        std::abort();
    for (int32_t i = 0; i < path.stepCount; ++i)
    {
        if (path.steps[i] > 7)
            std::abort();
    }
}

// A query that fails must leave the record as it was.
void Query(bool solved, const PathRecord& before, const PathRecord& after)
{
    if (!solved && std::memcmp(&before, &after, sizeof before) != 0)
        std::abort();
    CheckRecord(after);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    static const std::vector<uint8_t> empty(NavGrid::kCellCount, 0);
    static const bool bounded = []
    {
        NavPathSearch().SetLimits(Pathing::SearchLimits{300, 120});
        return true;
    }();
    (void)bounded;
    if (size < kQueryBytes)
        return 0;
    const std::uint8_t* map = data + kQueryBytes;
    const std::size_t mapSize = size - kQueryBytes;
    const bool loaded = LoadNavMapBytes(map, mapSize, "fuzz");
    if (loaded != (mapSize == NavGrid::kCellCount))
        std::abort();
    if (!loaded)
    {
        if (std::memcmp(NavGrid::Cells(), empty.data(), NavGrid::kCellCount) != 0)
            std::abort(); // a refused map leaves an empty grid
        for (uint32_t done = 0; mapSize > 0 && done < NavGrid::kCellCount;)
        {
            const auto piece =
                static_cast<uint32_t>(std::min<std::size_t>(mapSize, NavGrid::kCellCount - done));
            std::memcpy(NavGrid::Cells() + done, map, piece);
            done += piece;
        }
    }
    ResetNavSearch();

    const Vector2 from{Read<float>(data, 0), Read<float>(data, 4)};
    const Vector2 to{Read<float>(data, 8), Read<float>(data, 12)};
    const uint32_t startCell = Read<uint32_t>(data, 16);
    const uint32_t endCell = Read<uint32_t>(data, 20);
    const float distance = Read<float>(data, 24);
    const int32_t weight = Read<int16_t>(data, 28);

    PathRecord path;
    path.stepCount = 9; // a marker the failed queries must keep
    PathRecord before = path;
    const bool solved = FindPath(from, to, path);
    Query(solved, before, path);
    if (solved && (NavGrid::CellIndexAt(from.x, from.y) < 0 || NavGrid::CellIndexAt(to.x, to.y) < 0))
        std::abort(); // a point outside the grid has no path
    before = path;
    const bool rebuilt = FindPathCells(startCell, endCell, path);
    Query(rebuilt, before, path);
    if (rebuilt && (startCell >= NavGrid::kCellCount || endCell >= NavGrid::kCellCount))
        std::abort();

    path.finished = false;
    const PathCursor cursor = ProjectOntoPath(from, path);
    if (cursor.segment >= path.stepCount && path.stepCount > 0)
        std::abort();
    (void)AdvanceAlongPath(cursor, distance);
    (void)AdvanceAlongPath(cursor, std::fabs(distance));

    // Footprints walked over the query's cells come off without a trace.
    std::vector<uint8_t> grid(NavGrid::Cells(), NavGrid::Cells() + NavGrid::kCellCount);
    NavFootprint a;
    NavFootprint b;
    MoveFootprint(a, NavGrid::CellIndexAt(from.x, from.y), weight);
    MoveFootprint(b, NavGrid::CellIndexAt(from.x, from.y), weight + 3);
    MoveFootprint(a, NavGrid::CellIndexAt(to.x, to.y), weight * 2);
    MoveFootprint(b, static_cast<int32_t>(startCell % NavGrid::kCellCount), weight);
    RemoveFootprint(b);
    RemoveFootprint(a);
    if (std::memcmp(grid.data(), NavGrid::Cells(), NavGrid::kCellCount) != 0)
        std::abort();
    return 0;
}
