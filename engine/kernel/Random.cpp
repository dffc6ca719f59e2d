#include "engine/kernel/Random.h"
#include "engine/kernel/RandomLooks.h"

#include <atomic>

namespace Keystone
{

namespace
{
std::atomic<uint32_t> g_State{1};
// The looks' sequence: seeded with the shared one (a seeded picture repeats), never drawn by the
// game's rules.
std::atomic<uint32_t> g_LooksState{1};

int32_t Step(std::atomic<uint32_t>& shared)
{
    uint32_t state = shared.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do
    {
        next = state * kRandomMultiplier + kRandomIncrement;
    } while (!shared.compare_exchange_weak(state, next, std::memory_order_relaxed));
    return static_cast<int32_t>((next >> 16) & 0x7fff);
}

// The generator's n steps in one: state * multiplier[n] + increment[n], so that a block's
// compare-and-swap window holds one multiply-add however long the block is, and threads drawing
// at once retry less.
struct Jumps
{
    uint32_t multiplier[kRandomBlockMax + 1] = {};
    uint32_t increment[kRandomBlockMax + 1] = {};
};

constexpr Jumps MakeJumps()
{
    Jumps jumps;
    jumps.multiplier[0] = 1u;
    jumps.increment[0] = 0u;
    for (int32_t n = 1; n <= kRandomBlockMax; ++n)
    {
        jumps.multiplier[n] = jumps.multiplier[n - 1] * kRandomMultiplier;
        jumps.increment[n] = jumps.increment[n - 1] * kRandomMultiplier + kRandomIncrement;
    }
    return jumps;
}

constexpr Jumps kJumps = MakeJumps();
} // namespace

void SeedRandom(uint32_t seed)
{
    g_State.store(seed, std::memory_order_relaxed);
    g_LooksState.store(seed, std::memory_order_relaxed);
    std::atomic<uint32_t>& generation = RandomStream::s_SeedGeneration;
    if (generation.fetch_add(1, std::memory_order_relaxed) + 1 == 0)
        generation.fetch_add(1, std::memory_order_relaxed);
}

int32_t Random()
{
    return Step(g_State);
}

int32_t RandomForLooks()
{
    return Step(g_LooksState);
}

void RandomBlock(int32_t* out, int32_t count)
{
    if (out == nullptr || count <= 0)
        return;
    count = count < kRandomBlockMax ? count : kRandomBlockMax;
    const uint32_t multiplier = kJumps.multiplier[count];
    const uint32_t increment = kJumps.increment[count];
    uint32_t state = g_State.load(std::memory_order_relaxed);
    while (!g_State.compare_exchange_weak(state, state * multiplier + increment, std::memory_order_relaxed))
    {
    }
    // The block's numbers, stepped from the state this thread took.
    for (int32_t i = 0; i < count; ++i)
    {
        state = state * kRandomMultiplier + kRandomIncrement;
        out[i] = static_cast<int32_t>((state >> 16) & 0x7fff);
    }
}

void RandomStream::TakeState(uint32_t generation)
{
    // 30 bits of the shared sequence: its own 15-bit numbers alone would leave half the states
    // unreachable.
    int32_t draws[2];
    RandomBlock(draws, 2);
    m_State = (static_cast<uint32_t>(draws[0]) << 15) | static_cast<uint32_t>(draws[1]);
    m_Generation = generation;
}

void RandomStream::Seed(uint32_t seed)
{
    m_State = seed;
    m_Generation = s_SeedGeneration.load(std::memory_order_relaxed);
}

} // namespace Keystone
