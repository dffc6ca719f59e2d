/*
 * Runs an A* search over a caller's graph. Solve readies an index, empties the node pool, then
 * pops the lowest-ranked open node and relaxes its neighbours until the goal is popped, a limit is
 * met or the heap runs dry. Nodes are named by their position in m_Nodes; m_Table or m_Dense maps
 * a state to that position plus one. m_HeapIndex runs parallel to the pool, and heap moves must
 * keep it current because a cheaper route re-ranks an open node in place through it.
 */
#include "game/ai/pathing/PathSearch.h"

#include <algorithm>

namespace Pathing
{

namespace
{

constexpr uint32_t kFirstTableBits = 12;
constexpr uint32_t kFirstTableSize = 1u << kFirstTableBits;

uint32_t Hash(StateId state)
{
    return state * 0x9E3779B1u;
}

} // namespace

PathSearch::PathSearch(Graph* graph, SearchLimits limits) : m_Graph(graph), m_Limits(limits)
{
    // The size stays a power of two, so a mask wraps the probe and the top hash bits give the
    // slot: a shift of 32 - 12 = 20 leaves 0 to 4095.
    m_Table.assign(kFirstTableSize, 0);
    m_TableMask = kFirstTableSize - 1;
    m_TableShift = 32 - kFirstTableBits;
}

void PathSearch::Reset()
{
    // An empty m_Dense means the hash table holds the nodes. The dense index is cleared through
    // the nodes, so 300 nodes among a million states cost 300 writes; m_Nodes must therefore be
    // cleared after that loop.
    if (m_Dense.empty())
    {
        if (!m_Nodes.empty())
            std::fill(m_Table.begin(), m_Table.end(), 0u);
    }
    else
    {
        for (const Node& node : m_Nodes)
            m_Dense[node.state] = 0;
    }
    m_Nodes.clear();
    m_HeapIndex.clear();
    m_Heap.clear();
}

void PathSearch::PrepareIndex()
{
    const uint32_t count = m_Graph->StateCount();
    if (count == 0 || count > kMaxDenseStates || count == m_Dense.size())
        return;
    // Must precede the assign: Reset chooses the index by m_Dense as it stands and writes at the
    // old nodes' states, which may lie beyond the new count.
    Reset(); // the nodes were kept in the other index
    m_Dense.assign(count, 0);
}

uint32_t PathSearch::Find(StateId state) const
{
    // Linear probing from the top bits of a multiplicative hash.
    uint32_t slot = Hash(state) >> m_TableShift;
    // Ends because Insert keeps at least half the slots empty, so a probe for an absent state
    // meets a 0.
    for (;;)
    {
        const uint32_t entry = m_Table[slot];
        if (entry == 0)
            return kNone;
        if (m_Nodes[entry - 1].state == state)
            return entry - 1;
        slot = (slot + 1) & m_TableMask;
    }
}

uint32_t PathSearch::Insert(StateId state)
{
    if (!m_Dense.empty())
    {
        const auto index = static_cast<uint32_t>(m_Nodes.size());
        Node node;
        node.state = state;
        m_Nodes.push_back(node);
        m_HeapIndex.push_back(kNone);
        m_Dense[state] = index + 1;
        return index;
    }
    // Keeps the table at most half full: 4096 slots take 2048 nodes, and the 2049th doubles them
    // first, since 2049 * 2 = 4098. Growth changes the shift, so it comes before the slot is
    // computed.
    if ((m_Nodes.size() + 1) * 2 > m_Table.size())
        Grow();
    const auto index = static_cast<uint32_t>(m_Nodes.size());
    Node node;
    node.state = state;
    m_Nodes.push_back(node);
    m_HeapIndex.push_back(kNone);
    uint32_t slot = Hash(state) >> m_TableShift;
    while (m_Table[slot] != 0)
        slot = (slot + 1) & m_TableMask;
    m_Table[slot] = index + 1;
    return index;
}

void PathSearch::Grow()
{
    const std::size_t size = m_Table.size() * 2;
    m_Table.assign(size, 0);
    m_TableMask = static_cast<uint32_t>(size - 1);
    // One more hash bit now selects the slot, so the nodes are filed afresh from the pool.
    --m_TableShift;
    for (uint32_t i = 0; i < m_Nodes.size(); ++i)
    {
        uint32_t slot = Hash(m_Nodes[i].state) >> m_TableShift;
        while (m_Table[slot] != 0)
            slot = (slot + 1) & m_TableMask;
        m_Table[slot] = i + 1;
    }
}

void PathSearch::HeapUp(uint32_t position)
{
    // The entry is held aside while larger parents move down into the gap, then written once.
    // Position 6, for instance, has parent (6 - 1) / 4 = 1.
    const HeapEntry entry = m_Heap[position];
    while (position > 0)
    {
        const uint32_t parent = (position - 1) / kArity;
        if (!Before(entry, m_Heap[parent]))
            break;
        m_Heap[position] = m_Heap[parent];
        m_HeapIndex[m_Heap[position].node] = position;
        position = parent;
    }
    m_Heap[position] = entry;
    m_HeapIndex[entry.node] = position;
}

void PathSearch::HeapDown(uint32_t position)
{
    const HeapEntry entry = m_Heap[position];
    const auto count = static_cast<uint32_t>(m_Heap.size());
    for (;;)
    {
        const uint32_t first = position * kArity + 1;
        if (first >= count)
            break;
        uint32_t child = first;
        if (first + kArity <= count)
        {
            // All four children: the lesser of each pair, then of the two, so the two first
            // comparisons do not wait on each other.
            static_assert(kArity == 4);
            const HeapEntry* children = &m_Heap[first];
            const uint32_t a = children[1].key < children[0].key ? 1u : 0u;
            const uint32_t b = children[3].key < children[2].key ? 3u : 2u;
            child += children[b].key < children[a].key ? b : a;
        }
        else
        {
            // The last group may hold one to three children; reading a fixed four would pass the
            // heap's end.
            for (uint32_t other = first + 1; other < count; ++other)
                child = m_Heap[other].key < m_Heap[child].key ? other : child;
        }
        if (!Before(m_Heap[child], entry))
            break;
        m_Heap[position] = m_Heap[child];
        m_HeapIndex[m_Heap[position].node] = position;
        position = child;
    }
    m_Heap[position] = entry;
    m_HeapIndex[entry.node] = position;
}

void PathSearch::HeapPush(uint32_t node)
{
    m_Heap.push_back(EntryOf(node));
    HeapUp(static_cast<uint32_t>(m_Heap.size() - 1));
}

uint32_t PathSearch::HeapPop()
{
    const uint32_t top = m_Heap.front().node;
    // Absence from the heap marks a node closed; Solve uses this to tell re-ranking from
    // reopening.
    m_HeapIndex[top] = kNone;
    const HeapEntry last = m_Heap.back();
    m_Heap.pop_back();
    // With a single entry, last was the top itself and must not be put back.
    if (!m_Heap.empty())
    {
        m_Heap.front() = last;
        HeapDown(0);
    }
    return top;
}

bool PathSearch::RanksBeyond(uint32_t node, uint32_t limit)
{
    if (m_Heap.size() < limit)
        return false;
    // Every heap entry that comes before the node has all its ancestors before it too, so a walk
    // that only descends below such entries counts them all; it stops at the limit.
    const HeapEntry entry = EntryOf(node);
    // At most 1 + 4 * (limit - 1) positions are ever pushed, however large the heap is.
    uint32_t before = 0;
    m_RankStack.clear();
    m_RankStack.push_back(0);
    const auto count = static_cast<uint32_t>(m_Heap.size());
    while (!m_RankStack.empty())
    {
        const uint32_t position = m_RankStack.back();
        m_RankStack.pop_back();
        if (!Before(m_Heap[position], entry))
            continue;
        if (++before >= limit)
            return true;
        const uint32_t first = position * kArity + 1;
        for (uint32_t child = first; child < first + kArity && child < count; ++child)
            m_RankStack.push_back(child);
    }
    return false;
}

SolveResult PathSearch::Solve(StateId start, StateId end, std::vector<StateId>* path, float* cost)
{
    if (path != nullptr)
        path->clear();
    if (cost != nullptr)
        *cost = 0.0f;
    m_Expansions = 0;
    m_StopReason = StopReason::NONE;
    if (start == end)
        return SolveResult::START_END_SAME;

    PrepareIndex();
    // A graph that counts its states has none beyond the count.
    if (!m_Dense.empty() && (start >= m_Dense.size() || end >= m_Dense.size()))
    {
        m_StopReason = StopReason::EXHAUSTED;
        return SolveResult::NO_SOLUTION;
    }
    // PrepareIndex leaves the pool alone when the index still fits, so the previous solve's nodes
    // are dropped here.
    Reset();
    const uint32_t first = Insert(start);
    m_Nodes[first].f = m_Graph->LeastCostEstimate(start, end);
    HeapPush(first);

    while (!m_Heap.empty())
    {
        const uint32_t current = HeapPop();
        ++m_Expansions;
        // The goal is tested when popped, not when first reached, because a cheaper route to it
        // may still be open. Testing it before the expansion limit lets a goal taken as the last
        // allowed node count as solved.
        if (m_Nodes[current].state == end)
        {
            if (cost != nullptr)
                *cost = m_Nodes[current].g;
            if (path != nullptr)
            {
                for (uint32_t n = current; n != kNone; n = m_Nodes[n].parent)
                    path->push_back(m_Nodes[n].state);
                std::reverse(path->begin(), path->end());
            }
            return SolveResult::SOLVED;
        }
        if (m_Limits.maxExpansions != 0 && m_Expansions >= m_Limits.maxExpansions)
        {
            m_StopReason = StopReason::EXPANSION_LIMIT;
            return SolveResult::NO_SOLUTION;
        }

        m_Neighbours.clear();
        m_Graph->AdjacentCost(m_Nodes[current].state, m_Neighbours);
        // Copied by value because Insert may move the pool's storage during the loop.
        const float currentG = m_Nodes[current].g;
        for (const StateCost& step : m_Neighbours)
        {
            if (!m_Dense.empty() && step.state >= m_Dense.size())
                continue;
            const float g = currentG + step.cost;
            uint32_t next = kNone;
            if (!m_Dense.empty())
                next = m_Dense[step.state] - 1; // 0 (no node) becomes kNone
            else
                next = Find(step.state);
            bool opened = false;
            if (next == kNone)
            {
                next = Insert(step.state);
                m_Nodes[next].f = g + m_Graph->LeastCostEstimate(step.state, end);
                opened = true;
            }
            else if (g < m_Nodes[next].g)
            {
                // A cheaper way to a known state: re-rank it where it stands, or open it again
                // when an estimate that is not consistent had let it close early.
                m_Nodes[next].f += g - m_Nodes[next].g;
                opened = m_HeapIndex[next] == kNone;
            }
            else
                continue;
            // Written after f is adjusted, as that step needs the old g: with g 10 and f 15, a
            // route costing 7 gives f 12, keeping the estimate of 5.
            m_Nodes[next].g = g;
            m_Nodes[next].parent = current;
            if (!opened)
            {
                // The state is unchanged and f has not risen, so HeapUp alone restores the order.
                const uint32_t position = m_HeapIndex[next];
                m_Heap[position].key = KeyOf(m_Nodes[next].f, m_Nodes[next].state);
                HeapUp(position);
                continue;
            }
            if (m_Limits.maxOpenRank != 0 && RanksBeyond(next, m_Limits.maxOpenRank))
            {
                m_StopReason = StopReason::OPEN_LIST_LIMIT;
                return SolveResult::NO_SOLUTION;
            }
            HeapPush(next);
        }
    }
    m_StopReason = StopReason::EXHAUSTED;
    return SolveResult::NO_SOLUTION;
}

} // namespace Pathing
