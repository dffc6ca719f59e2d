// The set-up pages' pictures, made from code like the menu background: the demo map's lobby and
// loading pictures (a valley with water in its fold under an evening sky), the mission-complete
// stamp laid over a map picture, the character icon sheets of the lobby (8 x 2 cells of 64 x 64,
// cell v for character v + 94, cell 1 for a random choice; the busy sheet greyed), the ready and
// busy marks, the friend mark, the voice pair and the survival winner's frame. Integer arithmetic
// only, so that every build makes the same pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ttr2/Atlas.h"

namespace Keystone::MenuArt
{

struct ArtFile
{
    const char* file; // under the base folder
    Ttr2::Picture picture;
};

constexpr std::uint32_t kIconCell = 64;
// The nine playable characters' colours (96 to 104), R, G, B.
constexpr std::uint8_t kCharacterColours[9][3] = {{200, 60, 50},  {60, 110, 210}, {90, 160, 80},
                                                  {220, 170, 40}, {150, 80, 60},  {80, 90, 150},
                                                  {100, 130, 90}, {170, 140, 70}, {230, 230, 230}};

// Every picture of the set-up pages, in a fixed order.
std::vector<ArtFile> MakeLobbyArt();

// A 32-bit uncompressed TGA, rows top first, as the game's TGA files are.
std::vector<std::uint8_t> EncodeTga(const Ttr2::Picture& picture);

// Writes them under `baseFolder` (PNG or TGA by the file's name); false with `error` set.
bool WriteLobbyArt(const std::string& baseFolder, std::string& error);

} // namespace Keystone::MenuArt
