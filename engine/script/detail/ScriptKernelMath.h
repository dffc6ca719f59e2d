#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"

// Number crunching behind the script kernel's global functions, kept free of script values so it
// can be checked on its own.
namespace Keystone::Detail::ScriptMath
{

// --- "Rand": the kernel's own 16-bit Galois generator whose state is the "RandSeed" attribute.

// The state that 0 stands for.
constexpr int32_t kRandZeroSeed = 47854215;

// Advances the state in place (0 first becomes kRandZeroSeed) and returns the new state.
int32_t RandStep(int32_t& state);
// A number from 0 to about 1 from a stepped state: (state - 1) / 65534.
float RandUnit(int32_t state);
// 1..n, with state and n read as unsigned; a bound of 0 answers 0 instead of dividing by zero.
int64_t RandUpTo(int32_t state, int32_t n);
// min(a, b) + 1 .. max(a, b); equal bounds answer the bound instead of dividing by zero.
int64_t RandBetween(int32_t state, int32_t a, int32_t b);

// --- "RandWithSeed": ranges over one value of the engine's 15-bit generator (0..32767).

// The value as a number from 0 to 1.
float SeededUnit(int32_t next);
// (next mod b) + 1; b = 0 answers 0 instead of dividing by zero.
int64_t SeededUpTo(int32_t next, int32_t b);
// min(b, c) + (next mod |c - b|) + 1; equal bounds answer the bound instead of dividing by zero.
int64_t SeededBetween(int32_t next, int32_t b, int32_t c);

// The quaternion blend of "Lerp": the destination is negated first when the two lie in opposite
// hemispheres (so q and -q, the same rotation, never blend through zero), then the blend is
// normalised. A blend of length zero is returned unchanged.
Quaternion LerpQuaternion(const Quaternion& from, const Quaternion& to, float t);

} // namespace Keystone::Detail::ScriptMath
