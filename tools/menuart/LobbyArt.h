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
// The nine playable characters' colours (96 to 104), R, G, B: their models' colours, the diffuse
// colours of the materials "Fired/Preview/<model>" (resources/Material.xml) times 255, so that a
// slot icon shows the character its player will see in the lobby's preview and in play.
constexpr std::uint8_t kCharacterColours[9][3] = {{191, 51, 46},  {51, 89, 191},  {77, 153, 77},
                                                  {217, 179, 51}, {140, 51, 128}, {230, 115, 26},
                                                  {64, 64, 77},   {153, 217, 89}, {230, 230, 235}};

// Every picture of the set-up pages, in a fixed order.
std::vector<ArtFile> MakeLobbyArt();

// A 32-bit uncompressed TGA, rows top first, as the game's TGA files are.
std::vector<std::uint8_t> EncodeTga(const Ttr2::Picture& picture);

// Writes them under `baseFolder` (PNG or TGA by the file's name); false with `error` set.
bool WriteLobbyArt(const std::string& baseFolder, std::string& error);

} // namespace Keystone::MenuArt
