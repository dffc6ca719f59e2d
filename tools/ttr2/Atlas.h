// The atlas side of the screen tool: pictures read from and written to PNG files, and the
// packing of tile pieces into one atlas picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Keystone::Ttr2
{

// An 8-bit RGBA picture, rows top first.
struct Picture
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

bool ReadPng(const std::string& path, Picture& picture, std::string& error);
bool WritePng(const std::string& path, const Picture& picture, std::string& error);

// Where a piece landed in the atlas.
struct Placement
{
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

// Packs the pieces (in any order, tallest first) into the smallest square-or-wider power-of-two
// picture up to `maxSide`, `padding` transparent pixels apart and from the edges. False when they
// do not fit.
bool PackAtlas(const std::vector<const Picture*>& pieces, std::uint32_t padding, std::uint32_t maxSide,
               Picture& atlas, std::vector<Placement>& placements, std::string& error);

} // namespace Keystone::Ttr2
