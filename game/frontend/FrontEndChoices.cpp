/*
 * Steps a character id around a closed ring of consecutive ids and hands two options to the
 * configuration.
 */
#include "game/frontend/FrontEndChoices.h"

#include "game/flow/Config.h"
#include "game/flow/Game.h"

namespace
{

constexpr int32_t kCycleLength = PlayerSlot::kRandom - PlayerSlot::kFirstPlayer + 1;

int32_t CyclePosition(int32_t id)
{
    return id >= PlayerSlot::kFirstPlayer && id <= PlayerSlot::kRandom ? id - PlayerSlot::kFirstPlayer : 0;
}

} // namespace

int32_t NextPlayerCharacter(int32_t current)
{
    return PlayerSlot::kFirstPlayer + (CyclePosition(current) + 1) % kCycleLength;
}

int32_t PreviousPlayerCharacter(int32_t current)
{
    // Adding the length first keeps the remainder from going negative: position 0 becomes 9, the
    // random entry.
    return PlayerSlot::kFirstPlayer + (CyclePosition(current) + kCycleLength - 1) % kCycleLength;
}

void SetConfigAntiAliasing(int32_t value)
{
    if (Config* config = Config::Get())
        config->SetAntiAliasing(value);
}

void SetConfigLanguage(int32_t value)
{
    if (Config* config = Config::Get())
        config->SetLanguage(value);
}
