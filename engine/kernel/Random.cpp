#include "engine/kernel/Random.h"

#include <atomic>

namespace Keystone
{

namespace
{
std::atomic<uint32_t> g_State{1};
// Counts seeds (from 1, never 0 after wrapping): a stream seeded under another count reseeds.
std::atomic<uint32_t> g_SeedGeneration{1};

constexpr uint32_t kRandomMultiplier = 214013u;
constexpr uint32_t kRandomIncrement = 2531011u;
} // namespace

void SeedRandom(uint32_t seed)
{
    g_State.store(seed, std::memory_order_relaxed);
    if (g_SeedGeneration.fetch_add(1, std::memory_order_relaxed) + 1 == 0)
        g_SeedGeneration.fetch_add(1, std::memory_order_relaxed);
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

int32_t RandomStream::Next()
{
    const uint32_t generation = g_SeedGeneration.load(std::memory_order_relaxed);
    if (generation != m_Generation)
    {
        // 30 bits of the shared sequence: its own 15-bit numbers alone would leave half the
        // states unreachable.
        int32_t draws[2];
        RandomBlock(draws, 2);
        m_State = (static_cast<uint32_t>(draws[0]) << 15) | static_cast<uint32_t>(draws[1]);
        m_Generation = generation;
    }
    m_State = m_State * kRandomMultiplier + kRandomIncrement;
    return static_cast<int32_t>((m_State >> 16) & 0x7fff);
}

void RandomStream::Seed(uint32_t seed)
{
    m_State = seed;
    m_Generation = g_SeedGeneration.load(std::memory_order_relaxed);
}

} // namespace Keystone
