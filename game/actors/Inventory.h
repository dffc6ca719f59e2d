// Inventory: what a player carries. What stands so far is the ammunition record of one weapon.
#pragma once

#include <cstdint>

// The ammunition of one weapon: the reserve (negative: unlimited), its maximum, the rounds in
// the clip and the clip's size.
struct AmmoSlot
{
    int32_t reserve = 0;
    int32_t maximum = 0;
    int32_t clip = 0;
    int32_t clipSize = 0;
};
