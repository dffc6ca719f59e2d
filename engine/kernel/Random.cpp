#include "engine/kernel/Random.h"

#include <atomic>

namespace Keystone
{

namespace
{
std::atomic<uint32_t> g_State{1};
}

void SeedRandom(uint32_t seed)
{
    g_State.store(seed, std::memory_order_relaxed);
}

int32_t Random()
{
    uint32_t state = g_State.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do
    {
        next = state * 214013u + 2531011u;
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
            next = next * 214013u + 2531011u;
            out[i] = static_cast<int32_t>((next >> 16) & 0x7fff);
        }
    } while (!g_State.compare_exchange_weak(state, next, std::memory_order_relaxed));
}

} // namespace Keystone
