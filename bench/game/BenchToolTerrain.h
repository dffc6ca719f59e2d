// A level's terrain made by the terrain tool for the GL benchmarks: heights from a function of the
// grid's coordinates (centred on the middle vertex), weights in three height bands (sand below
// -2, grass below 2, rock above), the pictures written beside the base folder and the tool run
// into it by the tests' own terrain helper.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/ToolTerrain.h"

namespace Keystone::Bench
{

inline int BenchTerrainBand(float, float, float height)
{
    return height < -2.0f ? 0 : (height < 2.0f ? 1 : 2);
}

// side: vertices along an edge; heights between low and high. Empty when done, else what failed.
inline std::string RunToolTerrain(const std::filesystem::path& base, const char* name, uint32_t side, float low,
                                  float high, Test::ToolTerrainHeight height)
{
    return Test::RunToolTerrain(base, name, side, low, high, height, &BenchTerrainBand);
}

} // namespace Keystone::Bench
