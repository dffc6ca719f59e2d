/*
 * Checks PathSearch on small grids built in memory. SmallGrid supplies what the search asks of a
 * graph: the number of states, an estimate and the priced neighbours of a state. A plain Dijkstra
 * over the same neighbours gives reference costs without using the estimate or the search, and the
 * returned path is priced again step by step. The remaining tests cover reuse of one search
 * object, the two limits, ids outside a counted graph and a start that is already the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <vector>

#include "game/ai/pathing/PathSearch.h"

namespace Keystone::Test
{

using Pathing::PathSearch;
using Pathing::SearchLimits;
using Pathing::SolveResult;
using Pathing::StateCost;
using Pathing::StateId;
using Pathing::StopReason;

// A small grid of cell costs, eight neighbours a cell; a negative cell is a wall (no way in).
class SmallGrid : public Pathing::Graph
{
public:
    // counted: the graph tells the search how many states it has (a table instead of hashing).
    SmallGrid(int32_t width, int32_t height, bool counted = false)
        : m_Width(width), m_Height(height), m_Counted(counted), m_Cells(width * height, 0)
    {
    }
    uint32_t StateCount() const override { return m_Counted ? static_cast<uint32_t>(Count()) : 0; }

    int32_t& At(int32_t x, int32_t z) { return m_Cells[static_cast<std::size_t>(z * m_Width + x)]; }
    // Cells are numbered row by row: in a grid 5 wide, (2,2) is 12, and 12 % 5 and 12 / 5 give x
    // and z back.
    StateId Id(int32_t x, int32_t z) const { return static_cast<StateId>(z * m_Width + x); }
    int32_t Count() const { return m_Width * m_Height; }

    // Diagonal steps for the shorter side and straight ones for the rest, counted in cells: dx 3
    // and dz 1 give about 3.41. Real steps cost at least 10, so that way costs 34.14 or more. The
    // estimate has to stay below the true cost, since one above it could make the search settle
    // for a dearer path.
    float LeastCostEstimate(StateId from, StateId to) override
    {
        const int32_t dx =
            std::abs(static_cast<int32_t>(from) % m_Width - static_cast<int32_t>(to) % m_Width);
        const int32_t dz =
            std::abs(static_cast<int32_t>(from) / m_Width - static_cast<int32_t>(to) / m_Width);
        return static_cast<float>(std::max(dx, dz)) + 0.41421354f * static_cast<float>(std::min(dx, dz));
    }
    // Appends without clearing, so a caller that reuses the vector must empty it. The cell entered
    // sets the price, which can make the way there and the way back differ. A wall bars entry but
    // not leaving, so a start on a wall can still have neighbours.
    void AdjacentCost(StateId state, std::vector<StateCost>& neighbours) override
    {
        const int32_t x = static_cast<int32_t>(state) % m_Width;
        const int32_t z = static_cast<int32_t>(state) / m_Width;
        for (int32_t dz = -1; dz <= 1; ++dz)
        {
            for (int32_t dx = -1; dx <= 1; ++dx)
            {
                const int32_t nx = x + dx;
                const int32_t nz = z + dz;
                // The bounds are tested before At, which has no range check of its own.
                if ((dx == 0 && dz == 0) || nx < 0 || nz < 0 || nx >= m_Width || nz >= m_Height ||
                    At(nx, nz) < 0)
                    continue;
                const float step = dx != 0 && dz != 0 ? 14.142136f : 10.0f;
                neighbours.push_back({Id(nx, nz), step + static_cast<float>(At(nx, nz))});
            }
        }
    }
    void PrintStateInfo(StateId state) override { std::printf("(%u)", state); }

private:
    int32_t m_Width;
    int32_t m_Height;
    bool m_Counted;
    std::vector<int32_t> m_Cells;
};

// Cheapest cost from start to every state, by Dijkstra (infinity where there is no way).
std::vector<double> Dijkstra(SmallGrid& grid, StateId start)
{
    std::vector<double> best(static_cast<std::size_t>(grid.Count()), std::numeric_limits<double>::infinity());
    using Entry = std::pair<double, StateId>;
    // With std::greater the queue is a min-heap, and pairs compare by cost first, so the cheapest
    // open state comes out next.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    best[start] = 0.0;
    open.push({0.0, start});
    std::vector<StateCost> neighbours;
    while (!open.empty())
    {
        const auto [cost, state] = open.top();
        open.pop();
        // A cheaper way pushes a second entry and leaves the old one in the queue; the old one
        // costs more than best and is skipped here.
        if (cost > best[state])
            continue;
        neighbours.clear();
        grid.AdjacentCost(state, neighbours);
        for (const StateCost& n : neighbours)
        {
            const double next = cost + n.cost;
            if (next < best[n.state])
            {
                best[n.state] = next;
                open.push({next, n.state});
            }
        }
    }
    return best;
}

TEST(PathSearchTest, CostsMatchDijkstraOnRandomGrids)
{
    // The fixed seed and the plain remainders give the same grids in each run, so a failing round
    // can be repeated.
    std::mt19937 random(36);
    for (int32_t round = 0; round < 25; ++round)
    {
        const int32_t width = 4 + static_cast<int32_t>(random() % 13);
        const int32_t height = 4 + static_cast<int32_t>(random() % 13);
        SmallGrid grid(width, height, round % 2 == 1);
        for (int32_t z = 0; z < height; ++z)
        {
            for (int32_t x = 0; x < width; ++x)
            {
                const uint32_t roll = random() % 10;
                // Rolls 0 and 1 make a wall, 2 and 3 an extra cost of 0 to 127, and the other six
                // open ground. The start may land on a wall.
                grid.At(x, z) = roll < 2 ? -1 : roll < 4 ? static_cast<int32_t>(random() % 128) : 0;
            }
        }
        // A limit of 0 means none, so a failed search here has run out of states. The same object
        // serves all ends of the round.
        PathSearch search(&grid, SearchLimits{0, 0});
        const auto start = static_cast<StateId>(random() % static_cast<uint32_t>(grid.Count()));
        const std::vector<double> best = Dijkstra(grid, start);
        for (StateId end = 0; end < static_cast<StateId>(grid.Count()); ++end)
        {
            std::vector<StateId> path;
            float cost = -1.0f;
            const SolveResult result = search.Solve(start, end, &path, &cost);
            SCOPED_TRACE(testing::Message() << "round " << round << " start " << start << " end " << end);
            if (end == start)
            {
                EXPECT_EQ(result, SolveResult::START_END_SAME);
                continue;
            }
            if (std::isinf(best[end]))
            {
                EXPECT_EQ(result, SolveResult::NO_SOLUTION);
                EXPECT_EQ(search.GetStopReason(), StopReason::EXHAUSTED);
                EXPECT_TRUE(path.empty());
                continue;
            }
            ASSERT_EQ(result, SolveResult::SOLVED);
            // The tolerance is relative, as the float cost rounds more on long ways. It cannot
            // shrink to 0, since a step costs at least 10.
            EXPECT_NEAR(cost, best[end], 1e-3 * best[end]);
            // The states form a walk of neighbours whose steps add up to the cost.
            ASSERT_GE(path.size(), 2u);
            EXPECT_EQ(path.front(), start);
            EXPECT_EQ(path.back(), end);
            double sum = 0.0;
            for (std::size_t i = 0; i + 1 < path.size(); ++i)
            {
                std::vector<StateCost> neighbours;
                grid.AdjacentCost(path[i], neighbours);
                bool found = false;
                for (const StateCost& n : neighbours)
                {
                    if (n.state == path[i + 1])
                    {
                        sum += n.cost;
                        found = true;
                    }
                }
                ASSERT_TRUE(found);
            }
            EXPECT_NEAR(sum, cost, 1e-3 * sum);
        }
    }
}

TEST(PathSearchTest, OneQueryGivesTheSameStatesWhateverCameBefore)
{
    SmallGrid grid(30, 30); // open ground: many paths of equal cost
    PathSearch search(&grid);
    std::vector<StateId> first;
    ASSERT_EQ(search.Solve(grid.Id(2, 3), grid.Id(25, 17), &first, nullptr), SolveResult::SOLVED);
    std::vector<StateId> other;
    search.Solve(grid.Id(20, 20), grid.Id(0, 0), &other, nullptr);
    search.Solve(grid.Id(25, 17), grid.Id(2, 3), &other, nullptr);
    std::vector<StateId> again;
    ASSERT_EQ(search.Solve(grid.Id(2, 3), grid.Id(25, 17), &again, nullptr), SolveResult::SOLVED);
    EXPECT_EQ(again, first);
    search.Reset();
    PathSearch fresh(&grid);
    ASSERT_EQ(fresh.Solve(grid.Id(2, 3), grid.Id(25, 17), &again, nullptr), SolveResult::SOLVED);
    EXPECT_EQ(again, first);
}

TEST(PathSearchTest, TheLimitsEndASearchWithNoSolution)
{
    SmallGrid grid(200, 200);
    PathSearch search(&grid, SearchLimits{50, 0});
    // Path and cost start with leftover values to show that a failed search clears both.
    float cost = 1.0f;
    std::vector<StateId> path{7};
    EXPECT_EQ(search.Solve(grid.Id(0, 0), grid.Id(150, 150), &path, &cost), SolveResult::NO_SOLUTION);
    EXPECT_EQ(search.GetStopReason(), StopReason::EXPANSION_LIMIT);
    EXPECT_EQ(search.GetExpansions(), 50u);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(cost, 0.0f);
    // The goal taken as the limit's own node still counts as found.
    SmallGrid line(10, 1);
    PathSearch exact(&line, SearchLimits{4, 0});
    // Cells 0, 1, 2 and 3 make four expansions with the goal among them; cell 4 would need a
    // fifth.
    EXPECT_EQ(exact.Solve(line.Id(0, 0), line.Id(3, 0), &path, &cost), SolveResult::SOLVED);
    EXPECT_EQ(exact.GetExpansions(), 4u);
    EXPECT_EQ(exact.Solve(line.Id(0, 0), line.Id(4, 0), &path, &cost), SolveResult::NO_SOLUTION);

    // A wide open list: the first node that would rank beyond entry 20 ends it.
    PathSearch narrow(&grid, SearchLimits{0, 20});
    EXPECT_EQ(narrow.Solve(grid.Id(100, 100), grid.Id(190, 100), &path, &cost), SolveResult::NO_SOLUTION);
    EXPECT_EQ(narrow.GetStopReason(), StopReason::OPEN_LIST_LIMIT);
}

TEST(PathSearchTest, ACountedGraphHasNoStateBeyondItsCount)
{
    SmallGrid grid(5, 5, true);
    PathSearch search(&grid);
    std::vector<StateId> path;
    // 25 cells have ids 0 to 24, so 25 is the first one outside. It is refused as an end and
    // 0xFFFFFFFF as a start, and the search stays usable afterwards.
    EXPECT_EQ(search.Solve(0, 25, &path, nullptr), SolveResult::NO_SOLUTION);
    EXPECT_EQ(search.Solve(0xFFFFFFFFu, 3, &path, nullptr), SolveResult::NO_SOLUTION);
    EXPECT_EQ(search.Solve(0, 24, &path, nullptr), SolveResult::SOLVED);
    EXPECT_EQ(path.size(), 5u);
}

TEST(PathSearchTest, StartAtTheEndIsItsOwnAnswer)
{
    SmallGrid grid(5, 5);
    PathSearch search(&grid);
    std::vector<StateId> path{1, 2};
    float cost = 3.0f;
    EXPECT_EQ(search.Solve(grid.Id(2, 2), grid.Id(2, 2), &path, &cost), SolveResult::START_END_SAME);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(cost, 0.0f);
    // The answer is given without a search, so there is no reason for a stop to report.
    EXPECT_EQ(search.GetStopReason(), StopReason::NONE);
}

} // namespace Keystone::Test
