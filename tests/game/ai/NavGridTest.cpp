/*
 * Checks the navigation grid, its neighbour costs, map loading, path queries, path following and
 * the footprints characters leave in cells. The grid and the search are shared by the whole
 * process, so the fixtures clear the grid around each test, and the tests write cell bytes
 * straight into it before they query. Queries fill a PathRecord with step codes, and projection
 * then turns such a record into a cursor that can be advanced along it. A record has to be marked
 * unfinished between those two stages. Footprints are the one part that changes cell costs and
 * must later give back exactly what it added.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/resources/FileSystem.h"
#include "game/ai/NavGrid.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

namespace
{

// Row-major index: Cell(100, 200) is 200 * 512 + 100 = 102500. There is no range check, so x = 512
// would name the first cell of the next row.
uint32_t Cell(int32_t x, int32_t z)
{
    return static_cast<uint32_t>(z * NavGrid::kSide + x);
}

// World point at the centre of a cell (grid scale 1).
Vector2 Centre(int32_t x, int32_t z)
{
    // Cell 256 begins at world 0, so Centre(100, 100) is (-155.5, -155.5). The y of the Vector2
    // carries the world's z.
    return Vector2{static_cast<float>(x - 256) + 0.5f, static_cast<float>(z - 256) + 0.5f};
}

std::vector<Pathing::StateCost> Neighbours(int32_t x, int32_t z)
{
    // The graph is given no grid: it reads the shared cells, so a cost written beforehand shows up
    // in this result.
    PathFinderGraph graph;
    std::vector<Pathing::StateCost> out;
    graph.AdjacentCost(Cell(x, z), out);
    return out;
}

std::vector<uint8_t> Steps(const PathRecord& path)
{
    // Only the first stepCount entries belong to the path; codes left from a longer earlier path
    // must not enter a comparison.
    return std::vector<uint8_t>(path.steps, path.steps + path.stepCount);
}

} // namespace

class NavGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Centre holds only at scale 1, so the scale is set again before each test.
        NavGrid::SetScale(1.0f);
        NavGrid::Clear();
        ResetNavSearch();
    }
    void TearDown() override
    {
        NavGrid::Clear();
        NavPathSearch().SetLimits(Pathing::SearchLimits{});
    }
};

TEST_F(NavGridTest, AnEmptyGridOffersEightNeighboursInOrder)
{
    const std::vector<Pathing::StateCost> out = Neighbours(100, 200);
    // Diagonals sit at the odd indices, which the cost check below relies on. These indices are
    // not the step codes of a PathRecord: +x is index 0 here but code 2 there.
    const int32_t offsets[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    ASSERT_EQ(out.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(out[i].state, Cell(100 + offsets[i][0], 200 + offsets[i][1]));
        EXPECT_FLOAT_EQ(out[i].cost, i % 2 == 0 ? 10.0f : 14.142136f);
    }
    PathFinderGraph graph;
    // The estimate counts cells: the longer side plus 0.414 for each cell of the shorter, here
    // about 8.24. A straight step costs 10, so the estimate is only about a tenth of the real cost
    // and steers the search weakly.
    EXPECT_FLOAT_EQ(graph.LeastCostEstimate(Cell(0, 0), Cell(3, 7)), 7.0f + 0.41421354f * 3.0f);
}

TEST_F(NavGridTest, ACellCostsItsByteOrAThousandWhenBlocked)
{
    struct Case
    {
        uint8_t cell;
        float extra;
    };
    // 127 is the dearest walkable cell. From 0x80 up the low bits no longer matter: each such cell
    // adds 1000, but it is still offered as a neighbour.
    const Case cases[] = {{0x00, 0.0f},    {0x01, 1.0f},    {0x7F, 127.0f},
                          {0x80, 1000.0f}, {0x81, 1000.0f}, {0xFF, 1000.0f}};
    for (const Case& c : cases)
    {
        // Cell (11, 10) is the +x neighbour of (10, 10), so it comes back first with a base cost
        // of 10: 0x7F gives 137 and 0x80 gives 1010.
        NavGrid::Cells()[Cell(11, 10)] = c.cell;
        const std::vector<Pathing::StateCost> out = Neighbours(10, 10);
        ASSERT_EQ(out.size(), 8u);
        EXPECT_FLOAT_EQ(out[0].cost, 10.0f + c.extra) << "cell " << int(c.cell);
    }
}

TEST_F(NavGridTest, NoNeighbourOutsideTheGrid)
{
    struct Case
    {
        int32_t x;
        int32_t z;
        std::size_t count;
    };
    const Case cases[] = {{511, 0, 3}, {0, 0, 3}, {511, 511, 3}, {0, 511, 3}, {511, 300, 5}, {300, 0, 5}};
    for (const Case& c : cases)
    {
        const std::vector<Pathing::StateCost> out = Neighbours(c.x, c.z);
        EXPECT_EQ(out.size(), c.count) << c.x << "," << c.z;
        for (const Pathing::StateCost& n : out)
        {
            // Index arithmetic alone would step from (511, 0) to index 512, which is cell (0, 1).
            // The column would then differ by 511 and fail the check.
            const int32_t nx = static_cast<int32_t>(n.state % 512);
            const int32_t nz = static_cast<int32_t>(n.state / 512);
            EXPECT_LE(std::abs(nx - c.x), 1); // no wrap into the next row
            EXPECT_LE(std::abs(nz - c.z), 1);
        }
    }
}

TEST_F(NavGridTest, OnlyAWholeGridIsLoaded)
{
    struct Case
    {
        std::size_t size;
        bool loaded;
    };
    // A grid is 512 * 512 = 262144 bytes, and one byte fewer or more is refused.
    const Case cases[] = {{0, false}, {262143, false}, {262144, true}, {262145, false}};
    for (const Case& c : cases)
    {
        // The 9 is neither the loaded 0x42 nor the cleared 0, so a refused load that left the old
        // map in place would be noticed.
        NavGrid::Cells()[5] = 9; // anything left from before is cleared
        std::vector<uint8_t> bytes(c.size, 0x42);
        LogCapture log;
        EXPECT_EQ(LoadNavMapBytes(bytes.data(), bytes.size(), "farm_01"), c.loaded) << c.size;
        EXPECT_EQ(NavGrid::Cells()[5], c.loaded ? 0x42 : 0);
        EXPECT_EQ(NavGrid::Cells()[262143], c.loaded ? 0x42 : 0);
        EXPECT_EQ(log.Contains("farm_01"), !c.loaded);
    }
}

class NavMapFileTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        tree.Create<FileSystem>();
        tree.Start();
        NavGrid::Clear();
    }
    void TearDown() override
    {
        PluginTreeFixture::TearDown();
        NavGrid::Clear();
    }
    // Being a member, the folder is constructed before SetUp starts the tree and outlives
    // TearDown.
    TempFolder folder{"base", "base/navmaps"};
};

TEST_F(NavMapFileTest, TheSceneNamesItsFile)
{
    folder.Write("base/navmaps/cemetery.bin", std::string(262144, '\x05'));
    folder.Write("base/navmaps/short.bin", std::string(262143, '\x05'));
    EXPECT_TRUE(LoadNavMap("cemetery"));
    EXPECT_EQ(NavGrid::Cells()[1234], 5);
    LogCapture log;
    EXPECT_FALSE(LoadNavMap("short"));
    // The 5 from the cemetery map is gone: a failed load leaves an empty grid, not the previous
    // scene's.
    EXPECT_EQ(NavGrid::Cells()[1234], 0);
    EXPECT_TRUE(log.Contains("short"));
    EXPECT_FALSE(LoadNavMap("missing"));
    EXPECT_TRUE(log.Contains("missing"));
}

TEST_F(NavGridTest, AFailedQueryLeavesTheRecordAlone)
{
    PathRecord record;
    // Recognisable values, so that any write by a failed query shows.
    record.stepCount = 5;
    record.steps[0] = 3;
    record.length = 42.0f;
    const Vector2 inside = Centre(300, 300);
    struct Case
    {
        Vector2 from;
        Vector2 to;
    };
    // The grid covers -256 up to 256 on both axes, so 256.5 and -257.5 lie just outside. NaN
    // compares false with every bound and still has to count as outside.
    const Case cases[] = {
        {inside, Vector2{inside.x + 0.3f, inside.y - 0.2f}}, // the same cell
        {inside, Vector2{256.5f, 0.0f}},                     // the end outside
        {inside, Vector2{0.0f, -257.5f}},
        {Vector2{-300.0f, 0.0f}, inside}, // the start outside
        {inside, Vector2{std::nanf(""), 0.0f}},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(FindPath(c.from, c.to, record));
        EXPECT_EQ(record.stepCount, 5);
        EXPECT_EQ(record.steps[0], 3);
        EXPECT_EQ(record.length, 42.0f);
        EXPECT_TRUE(record.finished);
    }
    // kCellCount is the first index past the grid, and 0xFFFFFFFF is what a cell index of -1
    // becomes as unsigned.
    EXPECT_FALSE(FindPathCells(NavGrid::kCellCount, 5, record));
    EXPECT_FALSE(FindPathCells(5, 0xFFFFFFFFu, record));
    EXPECT_EQ(record.stepCount, 5);
}

TEST_F(NavGridTest, AStraightPathOnOpenGround)
{
    PathRecord record;
    ASSERT_TRUE(FindPath(Centre(100, 100), Centre(103, 103), record));
    EXPECT_EQ(Steps(record), (std::vector<uint8_t>{1, 1, 1}));
    // The length is in world units, about 4.24, and not the search cost of about 42.4.
    EXPECT_FLOAT_EQ(record.length, 3.0f * std::sqrt(2.0f));
    EXPECT_EQ(record.start.x, Centre(100, 100).x);
    EXPECT_EQ(record.end.x, Centre(103, 103).x);
    EXPECT_EQ(record.end.y, Centre(103, 103).y);
    EXPECT_TRUE(record.finished); // the caller's to set
    ASSERT_TRUE(FindPath(Centre(100, 100), Centre(96, 100), record));
    // Code 6 is -x, 4 is -z and 1 is the diagonal +x +z. The same record is used again, so each
    // success must replace the step count as well as the codes.
    EXPECT_EQ(Steps(record), (std::vector<uint8_t>{6, 6, 6, 6}));
    ASSERT_TRUE(FindPath(Centre(100, 100), Centre(100, 98), record));
    EXPECT_EQ(Steps(record), (std::vector<uint8_t>{4, 4}));
}

TEST_F(NavGridTest, ALongCorridorKeepsSixtyThreeSteps)
{
    // A corridor along z = 256 from x = 100 to 199, walled all round.
    for (int32_t x = 99; x <= 200; ++x)
    {
        NavGrid::Cells()[Cell(x, 255)] = 0x80;
        NavGrid::Cells()[Cell(x, 257)] = 0xFF;
    }
    NavGrid::Cells()[Cell(99, 256)] = 0x80;
    NavGrid::Cells()[Cell(200, 256)] = 0x80;
    PathRecord record;
    // The whole way is 99 steps costing 990, less than a single step into a wall at 1010 or more,
    // so the path stays inside. The query succeeds although the record keeps only the first 63
    // steps, which end at x = 100 + 63 = 163.
    ASSERT_TRUE(FindPath(Centre(100, 256), Centre(199, 256), record));
    EXPECT_EQ(record.stepCount, 63);
    EXPECT_EQ(Steps(record), std::vector<uint8_t>(63, 2));
    EXPECT_EQ(record.end.x, Centre(163, 256).x); // the 64th cell's centre
    EXPECT_EQ(record.end.y, Centre(163, 256).y);
    EXPECT_FLOAT_EQ(record.length, 63.0f);
}

TEST_F(NavGridTest, TheSameQueryAfterAResetGivesTheSameCodes)
{
    // A wall with a gap, so that many ways cost the same.
    for (int32_t z = 240; z <= 270; ++z)
        NavGrid::Cells()[Cell(256, z)] = z == 262 ? 0 : 0x80;
    PathRecord first;
    // The way through the gap costs about 303, against about 323 round the near end of the wall
    // and over 1000 through it.
    ASSERT_TRUE(FindPath(Centre(246, 250), Centre(266, 252), first));
    PathRecord other;
    // These results do not matter; the queries only leave the search in a different state, which
    // the reset has to wipe out.
    FindPath(Centre(266, 252), Centre(246, 250), other);
    FindPath(Centre(250, 260), Centre(261, 244), other);
    ResetNavSearch();
    PathRecord again;
    ASSERT_TRUE(FindPath(Centre(246, 250), Centre(266, 252), again));
    EXPECT_EQ(Steps(again), Steps(first));
}

TEST_F(NavGridTest, TheSearchGivesUpAtItsBounds)
{
    struct Case
    {
        int32_t dx;
        int32_t dz;
        bool solved;
    };
    // Close to a uniform-cost search: the cells around the start are taken before the way on.
    const Case cases[] = {{38, 0, true},  {0, -38, true},  {28, 28, true}, {-28, 28, true},
                          {45, 0, false}, {34, 34, false}, {80, 0, false}};
    // A search spreading evenly takes roughly 2.83 * r * r cells to reach r cells straight ahead:
    // about 4080 for 38, but about 5730 for 45, which is past the bound.
    for (const Case& c : cases)
    {
        PathRecord record;
        EXPECT_EQ(FindPath(Centre(250, 250), Centre(250 + c.dx, 250 + c.dz), record), c.solved)
            << c.dx << "," << c.dz;
        if (!c.solved)
        {
            EXPECT_EQ(NavPathSearch().GetExpansions(), 4097u);
            EXPECT_EQ(NavPathSearch().GetStopReason(), Pathing::StopReason::EXPANSION_LIMIT);
        }
    }
    // A checkerboard of blocked cells fills the open list with dear nodes first.
    for (int32_t z = 150; z < 350; ++z)
        for (int32_t x = 150; x < 350; ++x)
            NavGrid::Cells()[Cell(x, z)] = (x + z) % 2 != 0 ? 0x80 : 0;
    PathRecord record;
    EXPECT_FALSE(FindPath(Centre(200, 200), Centre(300, 290), record));
    // Free cells touch each other only diagonally, so each one expanded also puts blocked
    // neighbours on the open list at over 1000. They stay there unexpanded, and the list fills
    // before the expansion bound is reached.
    EXPECT_EQ(NavPathSearch().GetStopReason(), Pathing::StopReason::OPEN_LIST_LIMIT);
}

TEST_F(NavGridTest, AdvancingPastTheEndFollowsTheLastStep)
{
    PathRecord record;
    ASSERT_TRUE(FindPath(Centre(100, 100), Centre(103, 101), record)); // a diagonal and two straight steps
    // Projection treats a finished record as no path, and FindPath leaves the flag alone, so it is
    // cleared by hand.
    record.finished = false;
    ASSERT_EQ(record.stepCount, 3);
    // The order of the diagonal and the straight steps is left open, so the expected direction is
    // read from the record.
    const StepOffset last = StepDirection(record.steps[2]);
    // Either 1 or the square root of 2. Dividing by it makes the 5 units below a distance, not a
    // number of steps.
    const float lastLength = std::sqrt(static_cast<float>(last.dx * last.dx + last.dz * last.dz));
    const PathCursor cursor = ProjectOntoPath(record.start, record);
    EXPECT_EQ(cursor.segment, 0);
    const Vector2 far = AdvanceAlongPath(cursor, record.length + 5.0f);
    EXPECT_NEAR(far.x, record.end.x + 5.0f * static_cast<float>(last.dx) / lastLength, 1e-4);
    EXPECT_NEAR(far.y, record.end.y + 5.0f * static_cast<float>(last.dz) / lastLength, 1e-4);
    // On the last segment the point goes on along it.
    const PathCursor atEnd = ProjectOntoPath(record.end, record);
    EXPECT_EQ(atEnd.segment, 2);
    const Vector2 beyond = AdvanceAlongPath(atEnd, 2.0f);
    EXPECT_NEAR(beyond.x, record.end.x + 2.0f * static_cast<float>(last.dx) / lastLength, 1e-4);
    EXPECT_NEAR(beyond.y, record.end.y + 2.0f * static_cast<float>(last.dz) / lastLength, 1e-4);
    // Part of the way: along the segments in turn.
    PathRecord straight;
    ASSERT_TRUE(FindPath(Centre(100, 100), Centre(105, 100), straight));
    straight.finished = false;
    const PathCursor from = ProjectOntoPath(Vector2{straight.start.x + 0.25f, straight.start.y}, straight);
    // Starting 0.25 along and going 2.5 further crosses two segment ends and stops at 2.75, inside
    // the third segment.
    const Vector2 partway = AdvanceAlongPath(from, 2.5f);
    EXPECT_NEAR(partway.x, straight.start.x + 2.75f, 1e-4);
    EXPECT_NEAR(partway.y, straight.start.y, 1e-4);
}

TEST_F(NavGridTest, ProjectingOntoAPath)
{
    PathRecord record;
    EXPECT_EQ(ProjectOntoPath(Vector2{3.0f, 4.0f}, record).path, nullptr); // finished: no path
    ASSERT_TRUE(FindPath(Centre(100, 100), Centre(104, 100), record));
    record.finished = false;
    // Beside the second segment: the foot of the perpendicular on it.
    const PathCursor side = ProjectOntoPath(Vector2{record.start.x + 1.5f, record.start.y + 0.3f}, record);
    // The cursor points at the record instead of copying it, so the record has to outlive the
    // cursor.
    EXPECT_EQ(side.path, &record);
    EXPECT_NEAR(side.projected.x, record.start.x + 1.5f, 1e-4);
    EXPECT_NEAR(side.projected.y, record.start.y, 1e-4);
    // Behind the start: the first segment's line, not clamped.
    const PathCursor behind = ProjectOntoPath(Vector2{record.start.x - 2.0f, record.start.y}, record);
    EXPECT_EQ(behind.segment, 0);
    EXPECT_NEAR(behind.projected.x, record.start.x - 2.0f, 1e-4);
}

TEST_F(NavGridTest, FootprintsWeighWalkableCellsUpTo127)
{
    struct Case
    {
        int32_t index;
        uint8_t before;
        int32_t weight;
        int32_t applied;
        uint8_t after;
    };
    // What is applied is the part that fits under 127: 120 with weight 14 takes 7, and 3 with
    // weight 300 takes 124. Blocked cells, weights of zero or less and indices outside the grid
    // take nothing.
    const Case cases[] = {
        {10, 0, 14, 14, 14},     {10, 120, 14, 7, 127},      {10, 127, 14, 0, 127}, {10, 0x80, 14, 0, 0x80},
        {10, 0xF0, 14, 0, 0xF0}, {10, 5, 0, 0, 5},           {10, 5, -14, 0, 5},    {-1, 0, 14, 0, 0},
        {262144, 0, 14, 0, 0},   {262143, 3, 300, 124, 127},
    };
    for (const Case& c : cases)
    {
        if (c.index >= 0 && c.index < 262144)
            NavGrid::Cells()[c.index] = c.before;
        EXPECT_EQ(AddFootprint(c.index, c.weight), c.applied)
            << c.index << " " << int(c.before) << " " << c.weight;
        if (c.index >= 0 && c.index < 262144)
        {
            EXPECT_EQ(NavGrid::Cells()[c.index], c.after);
            // The applied amount is taken back, not the weight: 127 - 14 would leave 113 where 120
            // stood before.
            TakeFootprint(c.index, c.applied);
            EXPECT_EQ(NavGrid::Cells()[c.index], c.before);
        }
    }
}

TEST_F(NavGridTest, WalkingCharactersLeaveTheGridAsTheyFoundIt)
{
    std::mt19937 random(9102);
    // A small area with blocked cells and cells close to the cap.
    for (int32_t z = 0; z < 16; ++z)
    {
        for (int32_t x = 0; x < 16; ++x)
        {
            // One cell in six is blocked on average, one in six lies between 110 and 127 where the
            // cap cuts footprints short, and the rest are below 40.
            const uint32_t roll = random() % 6;
            NavGrid::Cells()[Cell(100 + x, 100 + z)] =
                static_cast<uint8_t>(roll == 0   ? 0x80 | (random() % 128)
                                     : roll == 1 ? 110 + random() % 18
                                                 : random() % 40);
        }
    }
    const std::vector<uint8_t> before(NavGrid::Cells(), NavGrid::Cells() + NavGrid::kCellCount);
    std::vector<NavFootprint> characters(20);
    std::vector<Vector2> positions(20, Vector2{-148.0f, -148.0f});
    int32_t weight = 14;
    for (int32_t frame = 0; frame < 2000; ++frame)
    {
        // Each footprint must come off with the amount it was laid with, even when the weight has
        // changed since.
        if (frame % 150 == 0)
            weight = static_cast<int32_t>(random() % 60); // the map's weight changes as they walk
        for (std::size_t i = 0; i < characters.size(); ++i)
        {
            // The cast to signed comes before the subtraction, so a step can be negative: -0.8 to
            // 0.8, less than a cell. The clamp reaches cells 99 and 116, just beyond the prepared
            // area.
            positions[i].x =
                std::clamp(positions[i].x + static_cast<float>(static_cast<int32_t>(random() % 5) - 2) * 0.4f,
                           -157.0f, -140.0f);
            positions[i].y =
                std::clamp(positions[i].y + static_cast<float>(static_cast<int32_t>(random() % 5) - 2) * 0.4f,
                           -157.0f, -140.0f);
            MoveFootprint(characters[i], NavGrid::CellIndexAt(positions[i].x, positions[i].y), weight);
            // A sample of 64 cells keeps the check affordable over 40000 moves. Walkable cells may
            // differ while characters stand on them, so only blocked ones are compared here; the
            // whole grid is compared at the end.
            for (uint32_t c = 0; c < NavGrid::kCellCount; c += 4099)
                ASSERT_TRUE(NavGrid::Cells()[c] == before[c] || before[c] < 0x80); // walls stay walls
        }
    }
    for (NavFootprint& footprint : characters)
        RemoveFootprint(footprint);
    EXPECT_EQ(std::memcmp(NavGrid::Cells(), before.data(), NavGrid::kCellCount), 0);
}

TEST_F(NavGridTest, AFootprintFromAnOlderGridIsLeftAlone)
{
    NavFootprint footprint;
    MoveFootprint(footprint, 77, 14);
    EXPECT_EQ(NavGrid::Cells()[77], 14);
    NavGrid::Clear(); // a new level
    // Less than the 14 laid earlier: subtracting it here would wrap the byte to 245, a blocked
    // cell. The footprint must therefore notice that the grid was cleared, drop its claim and go
    // back to cell -1.
    NavGrid::Cells()[77] = 3;
    RemoveFootprint(footprint);
    EXPECT_EQ(NavGrid::Cells()[77], 3);
    EXPECT_EQ(footprint.cell, -1);
}

} // namespace Keystone::Test
