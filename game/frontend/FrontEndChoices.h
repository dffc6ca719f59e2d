// The front end's small shared choices: the character cycle of the character choice (the
// playable characters 96 to 104, then 105 for "random", round again) and the two configuration
// setters the options pages use.
#pragma once

#include <cstdint>

// The neighbouring id of the character cycle; an id outside the cycle counts as its first entry.
int32_t NextPlayerCharacter(int32_t current);
int32_t PreviousPlayerCharacter(int32_t current);
// The configuration's "AntiAliasing" and "Language" through their setters (nothing without one).
void SetConfigAntiAliasing(int32_t value);
void SetConfigLanguage(int32_t value);
