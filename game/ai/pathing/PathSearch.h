// A small A* search over any graph whose states are 32-bit numbers. The caller supplies the
// graph (an estimate of the cost between two states, the neighbours of a state with the cost
// of stepping to each, a way to print a state) and asks for a solve from one state to another.
//
// The search is optimal for an admissible estimate and bounded: it gives up after taking a set
// number of nodes from its open list, and when a newly opened node would rank beyond a set
// entry of the cost-ordered open list (both limits can be lifted with 0). Equal costs are
// ordered by state number, so a query answers the same states whatever was searched before it;
// nothing found by one solve is reused by the next, the node pool only keeps its memory until
// Reset.
//
// Not thread-safe: one search object serves one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace Pathing
{

using StateId = uint32_t;

struct StateCost
{
    StateId state = 0;
    float cost = 0.0f;
};

class Graph
{
public:
    Graph() = default;
    virtual ~Graph() = default;
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // A cost no larger than the cheapest way from one state to the other.
    virtual float LeastCostEstimate(StateId from, StateId to) = 0;
    // Appends the neighbours of the state with the cost of the step to each (costs >= 0).
    virtual void AdjacentCost(StateId state, std::vector<StateCost>& neighbours) = 0;
    // Prints the state for debugging.
    virtual void PrintStateInfo(StateId state) = 0;
    // When every state is below this count the search finds its nodes in a table indexed by
    // state rather than by hashing; 0: states may take any value.
    virtual uint32_t StateCount() const { return 0; }
};

enum class SolveResult : int32_t
{
    SOLVED = 0,
    NO_SOLUTION = 1,
    START_END_SAME = 2
};

// Why the last solve ended.
enum class StopReason : int32_t
{
    NONE = 0,            // solved, or start and end were the same
    EXHAUSTED = 1,       // every reachable state was searched
    EXPANSION_LIMIT = 2, // the set number of nodes was taken from the open list
    OPEN_LIST_LIMIT = 3  // a new open node would have ranked beyond the set entry
};

struct SearchLimits
{
    uint32_t maxExpansions = 4097; // nodes taken from the open list; 0: no limit
    uint32_t maxOpenRank = 2050;   // entries of the ordered open list a new node may take; 0: no limit
};

class PathSearch
{
public:
    explicit PathSearch(Graph* graph, SearchLimits limits = {});
    PathSearch(const PathSearch&) = delete;
    PathSearch& operator=(const PathSearch&) = delete;

    // Finds the cheapest way from start to end. On SOLVED, path holds the states from start to
    // end inclusive and cost their total; otherwise path is emptied and cost is 0.
    SolveResult Solve(StateId start, StateId end, std::vector<StateId>* path, float* cost);
    // Drops every node of the pool (the memory stays for the next solve).
    void Reset();

    void SetLimits(const SearchLimits& limits) { m_Limits = limits; }
    const SearchLimits& GetLimits() const { return m_Limits; }
    // Of the last solve: nodes taken from the open list, and why it ended.
    uint32_t GetExpansions() const { return m_Expansions; }
    StopReason GetStopReason() const { return m_StopReason; }
    // Nodes the last solve made.
    std::size_t GetNodeCount() const { return m_Nodes.size(); }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    struct Node
    {
        StateId state = 0;
        float g = 0.0f; // cost from the start
        float f = 0.0f; // g + estimate to the end
        uint32_t parent = kNone;
    };

    // An open-list entry carries its node's key, so that ordering reads no node: the bits of f
    // made to order as unsigned numbers, above the state number (lower f first, then lower state).
    struct HeapEntry
    {
        uint64_t key = 0;
        uint32_t node = 0;
    };
    static bool Before(const HeapEntry& a, const HeapEntry& b) { return a.key < b.key; }
    static uint64_t KeyOf(float f, StateId state)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        bits = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
        return (uint64_t(bits) << 32) | state;
    }
    HeapEntry EntryOf(uint32_t node) const
    {
        return HeapEntry{KeyOf(m_Nodes[node].f, m_Nodes[node].state), node};
    }
    static constexpr uint32_t kMaxDenseStates = 1u << 24;
    static constexpr uint32_t kArity = 4; // children of an open-heap entry

    void PrepareIndex();
    uint32_t Find(StateId state) const; // the hashed pool
    uint32_t Insert(StateId state);     // a new node for a state not in the pool
    void Grow();
    void HeapUp(uint32_t position);
    void HeapDown(uint32_t position);
    void HeapPush(uint32_t node);
    uint32_t HeapPop();
    // Whether at least `limit` open nodes come before the node in the open-list order.
    bool RanksBeyond(uint32_t node, uint32_t limit);

    Graph* m_Graph;
    SearchLimits m_Limits;
    std::vector<Node> m_Nodes;
    // By node: its place in the open heap, kNone when not open. Apart from the nodes, so that the
    // heap's moves write a small dense array rather than one cache line of the pool each.
    std::vector<uint32_t> m_HeapIndex;
    std::vector<uint32_t> m_Table; // open addressing: node index + 1, 0 empty
    std::vector<uint32_t> m_Dense; // by state: node index + 1, 0 none (cleared node by node)
    uint32_t m_TableMask = 0;
    uint32_t m_TableShift = 0;
    std::vector<HeapEntry> m_Heap;
    std::vector<StateCost> m_Neighbours;
    std::vector<uint32_t> m_RankStack;
    uint32_t m_Expansions = 0;
    StopReason m_StopReason = StopReason::NONE;
};

} // namespace Pathing
