// The front end's two menu pictures, made from code rather than kept as authored files: the main
// menu's background (an ember sun setting over a dark sea, 16:9) and the loading spinner (a strip
// of 16 square cells side by side, a ring of 16 dots whose bright head moves one dot clockwise
// from cell to cell, so that showing the cells in turn, 16 a second, turns it once a second).
// Integer arithmetic only, so that every build makes the same pixels.
#pragma once

#include <cstdint>
#include <string>

#include "tools/ttr2/Atlas.h"

namespace Keystone::MenuArt
{

// Where the game reads them, under the base folder.
constexpr const char* kBackgroundFile = "gui/menu/Main_menu_background.png";
constexpr const char* kSpinnerFile = "gui/maps/Loading_Icon.png";

constexpr std::uint32_t kBackgroundWidth = 512;
constexpr std::uint32_t kBackgroundHeight = 288;
constexpr std::uint32_t kSpinnerCell = 64;
constexpr std::uint32_t kSpinnerCells = 16;
// The ring's dots: their distance from the cell's centre and their radius, in pixels.
constexpr int kSpinnerRingRadius = 22;
constexpr int kSpinnerDotRadius = 4;

// The colour (R, G, B, A) of a picture's pixel (x, y), y counted from the top row.
void BackgroundPixel(std::uint32_t x, std::uint32_t y, std::uint8_t rgba[4]);
void SpinnerPixel(std::uint32_t x, std::uint32_t y, std::uint8_t rgba[4]);

// The centre of dot `dot` (0 at the top, then clockwise) in a cell, in pixels from the cell's
// top-left corner. In cell c the dot c is the head, the brightest.
void SpinnerDotCentre(std::uint32_t dot, int& x, int& y);

Ttr2::Picture MakeBackground();
Ttr2::Picture MakeSpinner();

// Writes both, and the set-up pages' pictures (LobbyArt.h), under `baseFolder` (their folders
// made as needed); false with `error` set.
bool WriteMenuArt(const std::string& baseFolder, std::string& error);

} // namespace Keystone::MenuArt
