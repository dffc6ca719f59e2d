// The engine's random generator: the classic linear congruential generator with a 15-bit
// result range (0 to kRandomMax), used wherever the engine or the game wants "the C random
// generator". Its sequences are the same on every platform and C library. One process-wide
// state; Random may be called from any thread.
#pragma once

#include <cstdint>

namespace Keystone
{

constexpr int32_t kRandomMax = 0x7fff;

// Restarts the sequence (the state starts as if seeded with 1).
void SeedRandom(uint32_t seed);

// Next number in 0 .. kRandomMax.
int32_t Random();
// The next `count` numbers of the sequence (at most kRandomBlockMax), taken with one atomic
// step: what `count` calls of Random would give on one thread, without paying one shared
// compare-and-swap per number when several threads draw at once.
constexpr int32_t kRandomBlockMax = 16;
void RandomBlock(int32_t* out, int32_t count);

} // namespace Keystone
