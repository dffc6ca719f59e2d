/*
 * Turns a height picture, with optional texture-weight and walkability pictures, into a level's
 * compressed heightmap, navigation grid and minimap. Run drives the work: it reads the pictures,
 * builds one Terrain from them and derives the three output files from that. The Terrain holds a
 * height and four weights per vertex, row by row along z, and a cell lies between four vertices,
 * so there is one cell fewer than vertices on each side. Failures travel up as false with the
 * reason in the error string, and the first one stops the run.
 */
#include "tools/terrain/TerrainTool.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Keystone::TerrainTool
{

namespace
{

// Shifting instead of copying memory fixes the order as low byte first on any host: 0x01020304
// becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutFloat(std::vector<uint8_t>& out, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    PutU32(out, bits);
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a write that fails only at that point still shows in
    // the check below.
    out.close();
    if (!out)
    {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

// Has no range check. Callers loop over cells, so x + 1 and z + 1 reach the last vertex at most.
float HeightAt(const Terrain& terrain, uint32_t x, uint32_t z)
{
    return terrain.heights[static_cast<std::size_t>(z) * terrain.width + x];
}

} // namespace

// Blends the four pixels round a point given in pixels, not in 0 to 1, and returns 0 to 1. At x =
// 1.25 the result takes 0.75 of column 1 and 0.25 of column 2. Points outside are pulled to the
// edge, and an empty picture gives 0.
float Picture::Sample(float x, float y, int channel) const
{
    if (width == 0 || height == 0)
        return 0.0f;
    x = std::clamp(x, 0.0f, static_cast<float>(width - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(height - 1));
    const auto x0 = static_cast<uint32_t>(x);
    const auto y0 = static_cast<uint32_t>(y);
    // On the last column there is no right neighbour, so the pixel is paired with itself instead
    // of reading past the row.
    const uint32_t x1 = std::min(x0 + 1, width - 1);
    const uint32_t y1 = std::min(y0 + 1, height - 1);
    const float tx = x - static_cast<float>(x0);
    const float ty = y - static_cast<float>(y0);
    auto at = [&](uint32_t px, uint32_t py)
    {
        return static_cast<float>(rgba[(static_cast<std::size_t>(py) * width + px) * 4 +
                                       static_cast<std::size_t>(channel)]) /
               255.0f;
    };
    const float top = at(x0, y0) * (1 - tx) + at(x1, y0) * tx;
    const float bottom = at(x0, y1) * (1 - tx) + at(x1, y1) * tx;
    return top * (1 - ty) + bottom * ty;
}

bool ReadPicture(const std::string& path, Picture& out, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
    {
        error = path + ": " + image.message;
        return false;
    }
    // Asks libpng to convert whatever the file holds to four bytes a pixel, the layout Sample
    // indexes. It must be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    // Checked before the buffer is allocated, which caps it at 8192 * 8192 * 4 bytes, or 256 MiB.
    if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192)
    {
        png_image_free(&image);
        error = path + ": the picture must be 1 to 8192 pixels a side";
        return false;
    }
    out.width = image.width;
    out.height = image.height;
    out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0)
    {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

bool BuildTerrain(const Options& options, const Picture& heights, const Picture* splat, Terrain& out,
                  std::string& error)
{
    // Written as a negated "all hold" so that a NaN, which fails every comparison, is refused too.
    if (!(options.low >= -kHeightLimit && options.high <= kHeightLimit && options.low <= options.high))
    {
        error = "heights must satisfy -32 <= low <= high <= 32";
        return false;
    }
    if (heights.width < 2 || heights.height < 2)
    {
        error = "the height picture needs at least 2 x 2 pixels";
        return false;
    }
    if (options.size > 2048)
    {
        error = "the size is at most 2048 cells";
        return false;
    }
    // The size counts cells, so 256 cells need 257 vertices. With size 0 each pixel of the height
    // picture becomes one vertex.
    out.width = options.size != 0 ? options.size + 1 : heights.width;
    out.depth = options.size != 0 ? options.size + 1 : heights.height;
    const std::size_t count = static_cast<std::size_t>(out.width) * out.depth;
    out.heights.assign(count, 0.0f);
    out.weights.assign(count * 4, 0.0f);
    // Vertex (x, z) samples the pictures at the same place of their own extent.
    const float toPictureX = static_cast<float>(heights.width - 1) / static_cast<float>(out.width - 1);
    // Corners map to corners: with 513 pixels and 257 vertices the step is 512 / 256 = 2, and
    // vertex 256 lands on pixel 512, the last one. Both divisors are at least 1 because a side has
    // at least two vertices.
    const float toPictureZ = static_cast<float>(heights.height - 1) / static_cast<float>(out.depth - 1);
    const float range = options.high - options.low;
    for (uint32_t z = 0; z < out.depth; ++z)
        for (uint32_t x = 0; x < out.width; ++x)
        {
            const std::size_t i = static_cast<std::size_t>(z) * out.width + x;
            const float grey =
                heights.Sample(static_cast<float>(x) * toPictureX, static_cast<float>(z) * toPictureZ, 0);
            out.heights[i] = options.low + grey * range;
            float* w = &out.weights[i * 4];
            if (splat != nullptr)
            {
                // Scaled by the splat picture's own size, which may differ from the height
                // picture's. Its four channels become the weights as they are, without being
                // normalised.
                const float sx = static_cast<float>(x) / static_cast<float>(out.width - 1) *
                                 static_cast<float>(splat->width - 1);
                const float sz = static_cast<float>(z) / static_cast<float>(out.depth - 1) *
                                 static_cast<float>(splat->height - 1);
                for (int c = 0; c < 4; ++c)
                    w[c] = splat->Sample(sx, sz, c);
            }
            else
            {
                // Tents at t = 0, 1/3, 2/3, 1: two neighbours share every height, summing to 1.
                const float t = grey * 3.0f;
                // A grey of 0.5 gives t = 1.5 and the weights 0, 0.5, 0.5, 0.
                for (int c = 0; c < 4; ++c)
                    w[c] = std::max(0.0f, 1.0f - std::fabs(t - static_cast<float>(c)));
            }
        }
    return true;
}

// Writes a 4-byte tag, width, depth, all heights, then all weights. That is 12 bytes plus 20 a
// vertex (4 for the height, 16 for the weights), so a 2 x 2 terrain takes 92 bytes.
std::vector<uint8_t> EncodeHeightmap(const Terrain& terrain)
{
    std::vector<uint8_t> out{'F', 'H', '0', '1'};
    out.reserve(12 + terrain.heights.size() * 20);
    PutU32(out, terrain.width);
    PutU32(out, terrain.depth);
    for (float h : terrain.heights)
        PutFloat(out, h);
    for (float w : terrain.weights)
        PutFloat(out, w);
    return out;
}

// The result is the unpacked size in four bytes followed by the zlib stream, so a reader can
// allocate its buffer before inflating.
bool Compress(const std::vector<uint8_t>& content, std::vector<uint8_t>& file)
{
    uLongf packed = compressBound(static_cast<uLong>(content.size()));
    file.assign(4 + packed, 0);
    std::vector<uint8_t> size;
    PutU32(size, static_cast<uint32_t>(content.size()));
    std::memcpy(file.data(), size.data(), 4);
    // On entry "packed" is the room available, on return the bytes really used; the resize below
    // trims the file to that.
    if (compress2(file.data() + 4, &packed, content.data(), static_cast<uLong>(content.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return false;
    file.resize(4 + packed);
    return true;
}

std::vector<uint8_t> BuildNavigation(const Terrain& terrain, const Picture* mask, float walkableSlope)
{
    // Starts fully blocked, so grid cells that the terrain does not cover stay blocked when the
    // loop skips them.
    std::vector<uint8_t> grid(static_cast<std::size_t>(kNavSide) * kNavSide, kNavBlocked);
    if (terrain.width < 2 || terrain.depth < 2)
        return grid;
    const uint32_t cellsX = terrain.width - 1;
    const uint32_t cellsZ = terrain.depth - 1;
    // The map centres the grid: terrain cell (x, z) covers world x from x - cellsX / 2.
    const int64_t halfX = cellsX >> 1;
    const int64_t halfZ = cellsZ >> 1;
    // Turns the angle into a rise per cell, 45 degrees being 1. The clamp stops short of 90
    // degrees, where the tangent runs off to infinity.
    const float limit = std::tan(std::clamp(walkableSlope, 0.0f, 89.9f) * 3.14159265f / 180.0f);
    for (uint32_t cz = 0; cz < kNavSide; ++cz)
        for (uint32_t cx = 0; cx < kNavSide; ++cx)
        {
            // Signed, because grid cells left of the terrain come out negative. For 64 cells halfX
            // is 32, so the grid column 32 before the middle is terrain column 0. Terrain reaching
            // beyond the grid is dropped.
            const int64_t tx = static_cast<int64_t>(cx) - kNavSide / 2 + halfX;
            const int64_t tz = static_cast<int64_t>(cz) - kNavSide / 2 + halfZ;
            if (tx < 0 || tz < 0 || tx >= cellsX || tz >= cellsZ)
                continue;
            const auto x = static_cast<uint32_t>(tx);
            const auto z = static_cast<uint32_t>(tz);
            bool blocked = false;
            if (mask != nullptr)
            {
                // Maps the cell's centre to a pixel index. With 4 cells over 2 pixels, cell 1
                // gives 0.25 and cell 2 gives 0.75, which round to pixels 0 and 1. Rounding makes
                // Sample return a single pixel, so mask edges are not blended.
                const float mx = (static_cast<float>(x) + 0.5f) / static_cast<float>(cellsX) *
                                     static_cast<float>(mask->width) -
                                 0.5f;
                const float mz = (static_cast<float>(z) + 0.5f) / static_cast<float>(cellsZ) *
                                     static_cast<float>(mask->height) -
                                 0.5f;
                // A mask replaces the slope test altogether. Red values up to 127 block and 128
                // upwards are walkable.
                blocked = mask->Sample(std::round(mx), std::round(mz), 0) < 0.5f;
            }
            else
            {
                const float h00 = HeightAt(terrain, x, z);
                const float h10 = HeightAt(terrain, x + 1, z);
                const float h01 = HeightAt(terrain, x, z + 1);
                const float h11 = HeightAt(terrain, x + 1, z + 1);
                // Each axis averages the rise along the cell's two opposite edges, and the limit
                // applies to both axes combined. Rises of 1 and 1 give about 1.41, which is over a
                // 50 degree limit of about 1.19 although neither alone is.
                const float dx = ((h10 - h00) + (h11 - h01)) * 0.5f;
                const float dz = ((h01 - h00) + (h11 - h10)) * 0.5f;
                blocked = std::sqrt(dx * dx + dz * dz) > limit;
            }
            grid[static_cast<std::size_t>(cz) * kNavSide + cx] = blocked ? kNavBlocked : 0;
        }
    return grid;
}

std::vector<uint8_t> BuildMinimap(const Terrain& terrain, const Options& options)
{
    // The header stores each side in 16 bits, so 65535 cells is the most it can hold. Terrain from
    // BuildTerrain stays well inside this.
    if (terrain.width < 2 || terrain.depth < 2 || terrain.width > 65536 || terrain.depth > 65536)
        return {};
    const uint32_t cellsX = terrain.width - 1;
    const uint32_t cellsZ = terrain.depth - 1;
    std::vector<uint8_t> out(18, 0);
    out[2] = 2; // uncompressed true colour
    // Sides are stored low byte first: 300 cells become 0x2C, 0x01.
    out[12] = static_cast<uint8_t>(cellsX & 0xFF);
    out[13] = static_cast<uint8_t>(cellsX >> 8);
    out[14] = static_cast<uint8_t>(cellsZ & 0xFF);
    out[15] = static_cast<uint8_t>(cellsZ >> 8);
    out[16] = 32;
    out[17] = 0x28; // top-left origin, 8 alpha bits
    out.reserve(out.size() + static_cast<std::size_t>(cellsX) * cellsZ * 4);
    // The clamp matters because light can reach 1.5: 0.9 * 1.5 * 255 rounds to 344, which would
    // wrap to 88 in a byte instead of staying at 255.
    auto toByte = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (uint32_t z = 0; z < cellsZ; ++z)
        for (uint32_t x = 0; x < cellsX; ++x)
        {
            const float h00 = HeightAt(terrain, x, z);
            const float h10 = HeightAt(terrain, x + 1, z);
            const float h01 = HeightAt(terrain, x, z + 1);
            const float h11 = HeightAt(terrain, x + 1, z + 1);
            const bool wet = options.water && (h00 + h10 + h01 + h11) * 0.25f < options.waterLevel;
            const std::array<float, 4>& colour = wet ? options.waterColour : options.groundColour;
            // Ground rising towards +x, +z faces the light and brightens, falling ground darkens;
            // water stays flat.
            const float rise = ((h10 - h00) + (h11 - h01) + (h01 - h00) + (h11 - h10)) * 0.5f;
            // The range is reached at a rise of 1 either way: +1 gives 1.5 and -1 gives 0.5.
            const float light = wet ? 1.0f : std::clamp(1.0f + rise * 0.5f, 0.5f, 1.5f);
            // The pixel order is blue, green, red, alpha, and the light leaves alpha alone.
            out.push_back(toByte(colour[2] * light));
            out.push_back(toByte(colour[1] * light));
            out.push_back(toByte(colour[0] * light));
            out.push_back(toByte(colour[3]));
        }
    return out;
}

bool Run(const Options& options, std::string& error)
{
    // The name becomes part of three output paths, so separators and dots are refused; "../x"
    // would otherwise point out of the folders below.
    if (options.name.empty() || options.name.find_first_of("/\\.") != std::string::npos)
    {
        error = "the level name must be a plain name";
        return false;
    }
    Picture heights;
    if (!ReadPicture(options.heightPng, heights, error))
        return false;
    Picture splat;
    // An empty path means the picture was not given. The null pointers passed later then select
    // weights from height and walkability from slope.
    if (!options.splatPng.empty() && !ReadPicture(options.splatPng, splat, error))
        return false;
    Picture mask;
    if (!options.maskPng.empty() && !ReadPicture(options.maskPng, mask, error))
        return false;
    Terrain terrain;
    if (!BuildTerrain(options, heights, options.splatPng.empty() ? nullptr : &splat, terrain, error))
        return false;
    std::vector<uint8_t> file;
    if (!Compress(EncodeHeightmap(terrain), file))
    {
        error = "cannot compress the terrain";
        return false;
    }
    // All pictures are read and the terrain is compressed before the first write, so bad input
    // leaves no output. A failed write later on keeps the files already written.
    const std::filesystem::path base(options.baseFolder.empty() ? "." : options.baseFolder);
    if (!WriteFile(base / "scenes" / (options.name + ".hmap"), file, error))
        return false;
    const std::vector<uint8_t> navigation =
        BuildNavigation(terrain, options.maskPng.empty() ? nullptr : &mask, options.walkableSlope);
    if (!WriteFile(base / "navmaps" / (options.name + ".bin"), navigation, error))
        return false;
    return WriteFile(base / "minimaps" / (options.name + ".tga"), BuildMinimap(terrain, options), error);
}

} // namespace Keystone::TerrainTool
