#include "engine/kernel/Random.h"

#include <atomic>

namespace Keystone
{

namespace
{
std::atomic<uint32_t> g_State{1};
} // namespace

void SeedRandom(uint32_t seed)
{
    g_State.store(seed, std::memory_order_relaxed);
    std::atomic<uint32_t>& generation = RandomStream::s_SeedGeneration;
    if (generation.fetch_add(1, std::memory_order_relaxed) + 1 == 0)
        generation.fetch_add(1, std::memory_order_relaxed);
}

int32_t Random()
{
    uint32_t state = g_State.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do
    {
        next = state * kRandomMultiplier + kRandomIncrement;
    } while (!g_State.compare_exchange_weak(state, next, std::memory_order_relaxed));
    return static_cast<int32_t>((next >> 16) & 0x7fff);
}

void RandomBlock(int32_t* out, int32_t count)
{
    if (out == nullptr || count <= 0)
        return;
    count = count < kRandomBlockMax ? count : kRandomBlockMax;
    uint32_t state = g_State.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do
    {
        next = state;
        for (int32_t i = 0; i < count; ++i)
        {
            next = next * kRandomMultiplier + kRandomIncrement;
            out[i] = static_cast<int32_t>((next >> 16) & 0x7fff);
        }
    } while (!g_State.compare_exchange_weak(state, next, std::memory_order_relaxed));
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
