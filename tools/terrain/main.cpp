// ks-terrain: makes a level's terrain and navigation grid from pictures.
//
//   ks-terrain --name NAME --height HEIGHT.png [--splat SPLAT.png] [--mask MASK.png]
//              [--size CELLS] [--low H] [--high H] [--slope DEGREES] [--water H] [--base FOLDER]
//
// Writes FOLDER/scenes/NAME.hmap, FOLDER/navmaps/NAME.bin and FOLDER/minimaps/NAME.tga (FOLDER
// defaults to "."); --water gives the level's water height, drawn in the minimap.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/terrain/TerrainTool.h"

namespace
{

int Usage()
{
    std::fprintf(stderr,
                 "usage: ks-terrain --name NAME --height HEIGHT.png [--splat SPLAT.png] [--mask MASK.png]\n"
                 "                  [--size CELLS] [--low H] [--high H] [--slope DEGREES] [--water H]\n"
                 "                  [--base FOLDER]\n");
    return 2;
}

bool ParseFloat(const char* text, float& out)
{
    char* end = nullptr;
    out = std::strtof(text, &end);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv)
{
    Keystone::TerrainTool::Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string flag = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        float number = 0.0f;
        if (flag == "--name")
            options.name = value;
        else if (flag == "--height")
            options.heightPng = value;
        else if (flag == "--splat")
            options.splatPng = value;
        else if (flag == "--mask")
            options.maskPng = value;
        else if (flag == "--base")
            options.baseFolder = value;
        else if (flag == "--size" && ParseFloat(value, number) && number >= 0.0f && number <= 2048.0f)
            options.size = static_cast<uint32_t>(number);
        else if (flag == "--low" && ParseFloat(value, number))
            options.low = number;
        else if (flag == "--high" && ParseFloat(value, number))
            options.high = number;
        else if (flag == "--slope" && ParseFloat(value, number))
            options.walkableSlope = number;
        else if (flag == "--water" && ParseFloat(value, number))
        {
            options.water = true;
            options.waterLevel = number;
        }
        else
            return Usage();
    }
    if (options.name.empty() || options.heightPng.empty())
        return Usage();
    std::string error;
    if (!Keystone::TerrainTool::Run(options, error))
    {
        std::fprintf(stderr, "ks-terrain: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
