// The engine's random generator: the classic linear congruential generator with a 15-bit
// result range (0 to kRandomMax), used wherever the engine or the game wants "the C random
// generator". Its sequences are the same on every platform and C library. One process-wide
// state; Random may be called from any thread.
#pragma once

#include <cstdint>

namespace Keystone
{

constexpr int32_t kRandomMax = 0x7fff;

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
    // Next number in 0 .. kRandomMax.
    int32_t Next();
    // Starts the run from the seed, kept until the next SeedRandom.
    void Seed(uint32_t seed);

private:
    uint32_t m_State = 1;
    uint32_t m_Generation = 0; // SeedRandom's count when the state was taken; 0: never
};

} // namespace Keystone
