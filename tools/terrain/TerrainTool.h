// The terrain tool's work, kept apart from its command line so tests run it in-process.
//
// A greyscale PNG becomes a terrain file "scenes/<name>.hmap" and a navigation grid
// "navmaps/<name>.bin" below a base folder:
// - Heights: the grey level 0..255 is scaled into [low, high] (inside [-32, 32], the terrain's
//   clamp). The image is resampled bilinearly to size + 1 vertices a side when a size is given,
//   else its pixels are the vertices. Image row j is vertex row z = j, column i is x = i.
// - Layer weights: from an RGBA splat PNG (R, G, B, A = layers 0..3, resampled to the vertices),
//   else from height bands: the height's place t in [low, high] spreads over the four layers as
//   tents centred at t = 0, 1/3, 2/3 and 1 (the weights sum to 1).
// - The ".hmap" content: "FH01", int32 W, int32 H, W x H float32 heights row by row, then
//   W x H records of four float32 weights; written in the engine's compressed-file form (a
//   32-bit little-endian content size, then one zlib stream).
// - Navigation: 512 x 512 bytes, byte z x 512 + x for the cell covering world x from x - 256 to
//   x - 255 (likewise z); the terrain is centred on the origin as the map places it. A cell off
//   the terrain is blocked (0x80). On it, a mask PNG (resampled over the terrain's cells; a grey
//   level below 128 blocks) decides when given, else the cell is blocked when its slope is
//   steeper than the walkable slope.
// - Minimap: "minimaps/<name>.tga", the picture of the whole map that the level's "Minimap"
//   texture reads, one pixel a terrain cell (row z = j, top-left origin), 32-bit BGRA. A cell
//   whose mean height lies below the water level takes the water colour, any other the ground
//   colour, lit from -x, -z by its slope so hills and banks show. The colours default to the
//   map's "MinimapGroundColor" and "MinimapWaterColor".
#pragma once

#include <array>

#include <cstdint>
#include <string>
#include <vector>

namespace Keystone::TerrainTool
{

constexpr uint32_t kNavSide = 512;
constexpr uint8_t kNavBlocked = 0x80;
constexpr float kHeightLimit = 32.0f;

// An 8-bit picture, four channels a pixel (R, G, B, A), rows top first.
struct Picture
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    // Channel c of pixel (x, y) as 0..1, bilinear at fractional positions (clamped to the edges).
    float Sample(float x, float y, int channel) const;
};

struct Options
{
    std::string name;
    std::string heightPng;
    std::string splatPng; // empty: weights from height bands
    std::string maskPng;  // empty: blocked by slope
    std::string baseFolder;
    uint32_t size = 0;           // cells a side (0: the image's pixels are the vertices)
    float low = -32.0f;          // height of grey 0
    float high = 32.0f;          // height of grey 255
    float walkableSlope = 45.0f; // degrees
    bool water = false;          // whether the level has water at waterLevel
    float waterLevel = 0.0f;
    std::array<float, 4> groundColour{0.1f, 0.2f, 0.1f, 0.5f};
    std::array<float, 4> waterColour{0.1f, 0.1f, 0.5f, 0.5f};
};

struct Terrain
{
    uint32_t width = 0;         // vertices along x
    uint32_t depth = 0;         // vertices along z
    std::vector<float> heights; // row-major, index z x width + x
    std::vector<float> weights; // four a vertex
};

// Reads a PNG of any bit depth and colour type into RGBA8; false with a message otherwise.
bool ReadPicture(const std::string& path, Picture& out, std::string& error);

// The terrain the options describe from the height picture (and the splat picture, or none).
bool BuildTerrain(const Options& options, const Picture& heights, const Picture* splat, Terrain& out,
                  std::string& error);
// The uncompressed ".hmap" content.
std::vector<uint8_t> EncodeHeightmap(const Terrain& terrain);
// The compressed-file form of the content.
bool Compress(const std::vector<uint8_t>& content, std::vector<uint8_t>& file);
// The 262144 navigation bytes.
std::vector<uint8_t> BuildNavigation(const Terrain& terrain, const Picture* mask, float walkableSlope);

// The minimap's TGA file (empty for a terrain of fewer than 2 x 2 vertices).
std::vector<uint8_t> BuildMinimap(const Terrain& terrain, const Options& options);

// Everything: reads the pictures, writes the three files below the base folder; false with a
// message.
bool Run(const Options& options, std::string& error);

} // namespace Keystone::TerrainTool
