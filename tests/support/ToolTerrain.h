// A level's terrain made by the terrain tool, for the tests and benchmarks that draw a level: the
// height picture and the splat picture written beside the base folder ("pictures/heights.png" and
// "pictures/splat.png") from a height function of the grid's coordinates (x and z, one unit a
// vertex, centred on the middle vertex) and a layer function (the splat layer 0-3 of each vertex,
// in the order of the base folder's terrain material: sand, grass, rock, snow), then the tool run
// into the base folder. The caller links the terrain tool.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PngWriter.h"
#include "tools/terrain/TerrainTool.h"

namespace Keystone::Test
{

using ToolTerrainHeight = float (*)(float x, float z);
// The splat layer of a vertex of that height; none: sand everywhere.
using ToolTerrainLayer = int (*)(float x, float z, float height);

// side: vertices along an edge; heights from low to high. Empty when done, else what failed.
inline std::string RunToolTerrain(const std::filesystem::path& base, const char* name, uint32_t side, float low,
                                  float high, ToolTerrainHeight height, ToolTerrainLayer layer = nullptr)
{
    const float half = float(side - 1) * 0.5f;
    std::vector<uint8_t> grey(std::size_t(side) * side * 4, 255);
    std::vector<uint8_t> weights(std::size_t(side) * side * 4, 0);
    for (uint32_t j = 0; j < side; ++j)
        for (uint32_t i = 0; i < side; ++i)
        {
            const std::size_t p = (std::size_t(j) * side + i) * 4;
            const float x = float(i) - half;
            const float z = float(j) - half;
            const float h = height(x, z);
            grey[p] = grey[p + 1] = grey[p + 2] = uint8_t(std::lround((h - low) / (high - low) * 255.0f));
            weights[p + std::size_t(layer != nullptr ? (layer(x, z, h) & 3) : 0)] = 255;
        }
    const std::filesystem::path pictures = base / ".." / "pictures";
    std::filesystem::create_directories(pictures);
    if (!WritePng(pictures / "heights.png", side, side, grey) || !WritePng(pictures / "splat.png", side, side, weights))
        return "the terrain pictures were not written";
    TerrainTool::Options options;
    options.name = name;
    options.heightPng = (pictures / "heights.png").string();
    options.splatPng = (pictures / "splat.png").string();
    options.baseFolder = base.string();
    options.low = low;
    options.high = high;
    std::string error;
    if (!TerrainTool::Run(options, error))
        return "terrain tool: " + error;
    return std::string();
}

} // namespace Keystone::Test
