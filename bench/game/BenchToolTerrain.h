// A level's terrain made by the terrain tool for the GL benchmarks: heights from a function of the
// grid's coordinates (centred on the middle vertex), weights in three height bands, the pictures
// written beside the base folder and the tool run into it.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PngWriter.h"
#include "tools/terrain/TerrainTool.h"

namespace Keystone::Bench
{

// side: vertices along an edge; heights between low and high. Empty when done, else what failed.
template <class Height>
std::string RunToolTerrain(const std::filesystem::path& base, const char* name, uint32_t side, float low, float high,
                           Height height)
{
    const float half = float(side - 1) * 0.5f;
    std::vector<uint8_t> grey(side * side * 4, 255);
    std::vector<uint8_t> weights(side * side * 4, 0);
    for (uint32_t j = 0; j < side; ++j)
        for (uint32_t i = 0; i < side; ++i)
        {
            const uint32_t p = (j * side + i) * 4;
            const float h = height(float(i) - half, float(j) - half);
            grey[p] = grey[p + 1] = grey[p + 2] = uint8_t(std::lround((h - low) / (high - low) * 255.0f));
            weights[p + (h < -2.0f ? 0 : (h < 2.0f ? 1 : 2))] = 255;
        }
    const std::filesystem::path pictures = base / ".." / "pictures";
    std::filesystem::create_directories(pictures);
    if (!Test::WritePng(pictures / "heights.png", side, side, grey) ||
        !Test::WritePng(pictures / "splat.png", side, side, weights))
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

} // namespace Keystone::Bench
