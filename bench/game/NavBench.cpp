// Grid paths. FindPath (our A* kit over the navigation grid) against a plain textbook A* over the
// same graph, costs and limits (a binary heap of (f, state) entries with stale duplicates, flat
// arrays sized to the grid for costs, parents and the closed set), both on one 512 x 512 grid: long queries through walls with
// gaps and along a walled corridor, a query that ends at the expansion limit on open ground and
// one that ends at the open-list limit on a checkerboard. And one AI frame: 200 characters that
// all want paths to far targets (all scored, four searches granted, each ending at the expansion
// limit), then 200 followers projecting onto their paths and advancing along them.
//
// Both must find paths of the same costs, checked before the timing; the program fails if not.
//
// Limits: FindPath at most 1.0 times the textbook search; the AI frame at most 2 ms on one core
// (12 % of a 60 Hz frame) at its 95th percentile.
#include "bench/support/BenchEngine.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "game/actors/Character.h"
#include "game/ai/AIManager.h"
#include "game/ai/NavGrid.h"
#include "game/ai/pathing/PathSearch.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

constexpr float kFrame = 1.0f / 60.0f;
constexpr double kAIFrameLimitMs = 2.0;
constexpr int kCharacters = 200;

uint32_t Cell(int32_t x, int32_t z)
{
    return static_cast<uint32_t>(z * NavGrid::kSide + x);
}

// The grid every query crosses: walls with gaps, a walled corridor, a checkerboard, open ground.
void BuildGrid()
{
    NavGrid::SetScale(1.0f);
    NavGrid::Clear();
    uint8_t* cells = NavGrid::Cells();
    // Walls with gaps: columns every 6 cells from x = 100 to 160 over z = 100..160, one gap each.
    for (int32_t x = 100; x <= 160; x += 6)
    {
        const int32_t gap = 105 + (x * 7) % 50;
        for (int32_t z = 100; z <= 160; ++z)
            cells[Cell(x, z)] = z == gap || z == gap + 1 ? 0 : 0x80;
    }
    for (int32_t x = 99; x <= 161; ++x)
    {
        cells[Cell(x, 99)] = 0x80;
        cells[Cell(x, 161)] = 0x80;
    }
    for (int32_t z = 99; z <= 161; ++z)
    {
        cells[Cell(99, z)] = 0x80;
        cells[Cell(161, z)] = 0x80;
    }
    // A walled corridor along z = 300 from x = 100 to 299.
    for (int32_t x = 99; x <= 300; ++x)
    {
        cells[Cell(x, 299)] = 0x80;
        cells[Cell(x, 301)] = 0x80;
    }
    cells[Cell(99, 300)] = 0x80;
    cells[Cell(300, 300)] = 0x80;
    // A checkerboard of blocked cells.
    for (int32_t z = 400; z < 500; ++z)
        for (int32_t x = 400; x < 500; ++x)
            cells[Cell(x, z)] = (x + z) % 2 != 0 ? 0x80 : 3;
}

struct Query
{
    uint32_t from;
    uint32_t to;
};

const std::vector<Query>& Queries()
{
    static const std::vector<Query> queries = {
        {Cell(101, 130), Cell(159, 128)}, // across ten walls through their gaps
        {Cell(102, 158), Cell(158, 102)}, {Cell(100, 300), Cell(299, 300)}, // the corridor
        {Cell(20, 20), Cell(90, 40)},     // open ground: ends at the expansion limit
        {Cell(410, 410), Cell(490, 480)}, // checkerboard: ends at the open-list limit
    };
    return queries;
}

// The textbook search, with the same limits: a binary heap of (f, state) entries with stale
// duplicates, and costs, parents and the closed set in flat arrays sized to the grid (a search
// stamp marks which entries this search wrote, so nothing is cleared between searches).
class TextbookAStar
{
public:
    TextbookAStar()
        : m_G(NavGrid::kCellCount), m_Parent(NavGrid::kCellCount), m_Seen(NavGrid::kCellCount, 0),
          m_Closed(NavGrid::kCellCount, 0)
    {
    }

    bool Solve(uint32_t start, uint32_t end, std::vector<uint32_t>& path, float& cost)
    {
        path.clear();
        cost = 0.0f;
        if (start == end)
            return false;
        if (++m_Stamp == 0) // wrapped: every stamp written so far is stale
        {
            std::fill(m_Seen.begin(), m_Seen.end(), 0u);
            std::fill(m_Closed.begin(), m_Closed.end(), 0u);
            m_Stamp = 1;
        }
        m_Heap.clear();
        Touch(start, 0.0f, start);
        Push({m_Graph.LeastCostEstimate(start, end), start});
        uint32_t taken = 0;
        while (!m_Heap.empty())
        {
            std::pop_heap(m_Heap.begin(), m_Heap.end(), Later);
            const Entry entry = m_Heap.back();
            m_Heap.pop_back();
            if (m_Closed[entry.state] == m_Stamp)
                continue; // a stale duplicate
            m_Closed[entry.state] = m_Stamp;
            ++taken;
            if (entry.state == end)
            {
                cost = m_G[end];
                for (uint32_t s = end;; s = m_Parent[s])
                {
                    path.push_back(s);
                    if (s == start)
                        break;
                }
                std::reverse(path.begin(), path.end());
                return true;
            }
            if (taken >= 4097)
                return false;
            const float g = m_G[entry.state];
            m_Neighbours.clear();
            m_Graph.AdjacentCost(entry.state, m_Neighbours);
            for (const Pathing::StateCost& n : m_Neighbours)
            {
                const float next = g + n.cost;
                const bool fresh = m_Seen[n.state] != m_Stamp;
                if (!fresh && next >= m_G[n.state])
                    continue;
                Touch(n.state, next, entry.state);
                const Entry pushed{next + m_Graph.LeastCostEstimate(n.state, end), n.state};
                if (fresh && RanksBeyond(pushed, 2050))
                    return false;
                Push(pushed);
            }
        }
        return false;
    }

private:
    struct Entry
    {
        float f;
        uint32_t state;
    };
    static bool Later(const Entry& a, const Entry& b)
    {
        return a.f > b.f || (a.f == b.f && a.state > b.state);
    }
    void Touch(uint32_t state, float g, uint32_t parent)
    {
        m_Seen[state] = m_Stamp;
        m_G[state] = g;
        m_Parent[state] = parent;
    }
    void Push(const Entry& entry)
    {
        m_Heap.push_back(entry);
        std::push_heap(m_Heap.begin(), m_Heap.end(), Later);
    }
    // Heap entries before the new one, counted by a walk that stops at the limit.
    bool RanksBeyond(const Entry& entry, uint32_t limit)
    {
        if (m_Heap.size() < limit)
            return false;
        uint32_t before = 0;
        m_Stack.assign(1, 0);
        while (!m_Stack.empty())
        {
            const std::size_t i = m_Stack.back();
            m_Stack.pop_back();
            if (!Later(entry, m_Heap[i]))
                continue;
            if (++before >= limit)
                return true;
            if (2 * i + 1 < m_Heap.size())
                m_Stack.push_back(2 * i + 1);
            if (2 * i + 2 < m_Heap.size())
                m_Stack.push_back(2 * i + 2);
        }
        return false;
    }

    PathFinderGraph m_Graph;
    std::vector<float> m_G;
    std::vector<uint32_t> m_Parent;
    std::vector<uint32_t> m_Seen;   // stamp of the search that set the cost and parent
    std::vector<uint32_t> m_Closed; // stamp of the search that closed the cell
    uint32_t m_Stamp = 0;
    std::vector<Entry> m_Heap;
    std::vector<std::size_t> m_Stack;
    std::vector<Pathing::StateCost> m_Neighbours;
};

void BM_FindPath(benchmark::State& state)
{
    BuildGrid();
    TextbookAStar textbook;
    // Both searches agree on every query before they are timed: the same queries solved, with
    // the same path costs. The costs summed are each side's work.
    double oursCost = 0.0, textbookCost = 0.0;
    for (const Query& q : Queries())
    {
        std::vector<Pathing::StateId> states;
        float ours = 0.0f;
        ResetNavSearch();
        const bool oursSolved =
            NavPathSearch().Solve(q.from, q.to, &states, &ours) == Pathing::SolveResult::SOLVED;
        std::vector<uint32_t> path;
        float theirs = 0.0f;
        const bool theirsSolved = textbook.Solve(q.from, q.to, path, theirs);
        if (oursSolved != theirsSolved || std::fabs(ours - theirs) > 1e-3f * std::max(1.0f, theirs))
        {
            std::fprintf(stderr, "FindPath and the textbook search disagree on %u -> %u (%s %.2f, %s %.2f)\n",
                         q.from, q.to, oursSolved ? "solved" : "unsolved", double(ours),
                         theirsSolved ? "solved" : "unsolved", double(theirs));
            state.SkipWithError("FindPath and the textbook search disagree");
        }
        oursCost += oursSolved ? ours : 0.0;
        textbookCost += theirsSolved ? theirs : 0.0;
    }
    std::vector<PathRecord> records(Queries().size());
    std::vector<uint32_t> path;
    float cost = 0.0f;
    int oursSolved = 0, textbookSolved = 0;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            for (std::size_t i = 0; i < Queries().size(); ++i)
            {
                ResetNavSearch();
                oursSolved += FindPathCells(Queries()[i].from, Queries()[i].to, records[i]) ? 1 : 0;
            }
        },
        [&]
        {
            for (const Query& q : Queries())
                textbookSolved += textbook.Solve(q.from, q.to, path, cost) ? 1 : 0;
        });
    if (oursSolved != textbookSolved)
        state.SkipWithError("FindPath solved a different number of queries while timed");
    state.counters[KeystoneBench::kOursWork] = oursCost;
    state.counters[KeystoneBench::kBaselineWork] = textbookCost;
    NavGrid::Clear();
}

// Every controller chases a target 60 cells away (beyond what a search reaches on open ground).
class FarTargets : public AIControllerAccess
{
public:
    PathRequestView DescribePathRequest(AIController& controller) override
    {
        PathRequestView view;
        Character* c = controller.GetCharacter();
        if (c == nullptr)
            return view;
        view.targetKind = 9;
        view.targetValid = true;
        view.hasBehavior = true;
        view.targetPosition = Vector2{c->GetPos().x + 60.0f, c->GetPos().z + 7.0f};
        return view;
    }
    void LendPath(AIController& controller, PathRecord* path) override { paths[&controller] = path; }
    std::unordered_map<AIController*, PathRecord*> paths;
};

void BM_AIFrame(benchmark::State& state)
{
    SetLogThreshold(kLogError);
    auto engine = std::make_unique<KeystoneBench::BenchEngine>("nav");
    Plugins* root = engine->Root();
    auto* game = CreatePlugin<Game>(root);
    CreatePlugin<NetworkManager>(root);
    auto* ai = CreatePlugin<AIManager>(root);
    CreatePlugin<Character>(root);
    engine->Start();
    Game::SetFixedFrameSeconds(kFrame);
    game->SetState(Game::GS_GAME);
    game->SetPaused(false); // the start left the menu paused
    NavGrid::SetScale(1.0f);
    NavGrid::Clear();
    FarTargets targets;
    ai->SetControllerAccess(&targets);
    ai->Set("PathUpdatesPerSecond", SValue::FromFloat(240.0f)); // four searches every frame
    std::vector<Character*> characters;
    for (int i = 0; i < kCharacters; ++i)
    {
        auto* c = static_cast<Character*>(CreateByClassKey("Character"));
        c->SetPosValue(Vector3{float(i % 20) * 9.0f - 90.0f, 0.0f, float(i / 20) * 9.0f - 90.0f});
        ai->RegisterCharacter(c);
        characters.push_back(c);
    }
    // Every follower walks a path of its own, found once beforehand.
    std::vector<PathRecord> paths(kCharacters);
    for (int i = 0; i < kCharacters; ++i)
    {
        const Vector3& p = characters[i]->GetPos();
        FindPath(Vector2{p.x, p.z}, Vector2{p.x + 20.0f, p.z + 9.0f}, paths[i]);
        paths[i].finished = false;
    }
    ai->Update(); // lists the first four
    int frame = 0;
    KeystoneBench::FrameTimes frames;
    for (auto _ : state)
    {
        const double start = KeystoneBench::ThreadSeconds();
        ai->Update(); // serves the four listed last frame (inline: no renderer), scores all 200
        const float t = float(++frame % 100) * 0.1f;
        for (int i = 0; i < kCharacters; ++i)
        {
            const Vector3& p = characters[i]->GetPos();
            const PathCursor cursor = ProjectOntoPath(Vector2{p.x + t, p.z + 0.3f}, paths[i]);
            benchmark::DoNotOptimize(AdvanceAlongPath(cursor, 1.5f));
        }
        const double spent = KeystoneBench::ThreadSeconds() - start;
        state.SetIterationTime(spent);
        frames.Add(spent);
    }
    frames.Report(state);
    state.counters["searches"] = double(ai->GetPathUpdates());
    for (Character* c : characters)
    {
        ai->UnregisterCharacter(c);
        c->Delete();
    }
    ai->SetControllerAccess(nullptr);
    Game::SetFixedFrameSeconds(0.0f);
    engine.reset();
    NavGrid::Clear();
}

BENCHMARK(BM_FindPath)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_AIFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"FindPath / textbook A*", "BM_FindPath", "ratio", 1.0}},
         .frames = {{"AI frame: 200 characters scored, four searches, 200 followers", "BM_AIFrame",
                     kAIFrameLimitMs}}});
}
