// The engine's second run of its random generator, for what only shows: light flicker, particles,
// placeholder pixels. Those draws follow the loader threads' and the renderer's timing (a light's
// instances are made once its resource has loaded, an emitter draws while it is drawn), so taking
// them from the shared sequence (Random.h) would shift the numbers the game plays with by however
// many were drawn so far, and a seeded run would not repeat. The same generator and range as
// Random, its own state, which SeedRandom seeds as well (a seeded picture repeats); any thread.
#pragma once

#include <cstdint>

namespace Keystone
{

// Next number in 0 .. kRandomMax of the looks' own sequence.
int32_t RandomForLooks();
// RandomSigned's -1 .. 0.9998 (Math.h), from the looks' sequence.
float RandomSignedForLooks();

} // namespace Keystone
