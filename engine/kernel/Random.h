// The engine's random generator: the classic linear congruential generator with a 15-bit
// result range (0 to kRandomMax), used wherever the engine or the game wants "the C random
// generator". Its sequences are the same on every platform and C library. One process-wide
// state; Random may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace Keystone
{

constexpr int32_t kRandomMax = 0x7fff;
// The generator's step: state * kRandomMultiplier + kRandomIncrement, modulo 2^32.
constexpr uint32_t kRandomMultiplier = 214013u;
constexpr uint32_t kRandomIncrement = 2531011u;

// Restarts the sequence (the state starts as if seeded with 1); every RandomStream takes a new
// state from it at its next draw.
void SeedRandom(uint32_t seed);

// Next number in 0 .. kRandomMax.
int32_t Random();
// The next `count` numbers of the sequence (at most kRandomBlockMax), taken with one atomic
// step: what `count` calls of Random would give on one thread, without paying one shared
// compare-and-swap per number when several threads draw at once.
constexpr int32_t kRandomBlockMax = 16;
void RandomBlock(int32_t* out, int32_t count);

// A caller's own run of the same generator, for hot loops of one thread (spawn placement) that
// should not pay the shared state's atomic step per number. It stays repeatable under a seed:
// its first draw after each SeedRandom (and its very first) takes its state from two numbers of
// the shared sequence, so everything drawn after a seed depends on the seed and on the order of
// the calls only. Not shared between threads: one caller, one thread at a time.
class RandomStream
{
public:
    // Next number in 0 .. kRandomMax. The draws are inline: a hot loop's state then stays in
    // its own object, not behind a call that stores it and a caller that reloads it.
    int32_t Next()
    {
        Refresh();
        m_State = m_State * kRandomMultiplier + kRandomIncrement;
        return static_cast<int32_t>((m_State >> 16) & 0x7fff);
    }
    // The next two numbers, as two calls of Next give them. The state is read and written once
    // and the second step is taken from the first's state directly: a hot loop's draws then
    // wait on one short chain, not on a store and reload of the state per number.
    void NextPair(int32_t& first, int32_t& second)
    {
        Refresh();
        const uint32_t state = m_State;
        const uint32_t one = state * kRandomMultiplier + kRandomIncrement;
        const uint32_t two = state * kTwoStepsMultiplier + kTwoStepsIncrement;
        m_State = two;
        first = static_cast<int32_t>((one >> 16) & 0x7fff);
        second = static_cast<int32_t>((two >> 16) & 0x7fff);
    }
    // Starts the run from the seed, kept until the next SeedRandom.
    void Seed(uint32_t seed);

private:
    friend void SeedRandom(uint32_t seed);

    // Two steps of the generator as one (modulo 2^32, as the steps themselves).
    static constexpr uint32_t kTwoStepsMultiplier = kRandomMultiplier * kRandomMultiplier;
    static constexpr uint32_t kTwoStepsIncrement = kRandomIncrement * kRandomMultiplier + kRandomIncrement;

    // Takes a new state when a seed came since the last draw.
    void Refresh()
    {
        const uint32_t generation = s_SeedGeneration.load(std::memory_order_relaxed);
        if (generation != m_Generation) [[unlikely]]
            TakeState(generation);
    }
    // A new state from the shared sequence, under the seed count `generation`.
    void TakeState(uint32_t generation);

    // Counts seeds (from 1, never 0 after wrapping): a stream seeded under another count reseeds.
    static inline std::atomic<uint32_t> s_SeedGeneration{1};

    uint32_t m_State = 1;
    uint32_t m_Generation = 0; // SeedRandom's count when the state was taken; 0: never
};

} // namespace Keystone
