/*
 * Draws small pictures, runs the terrain tool on them and reads back the files it writes: the
 * compressed heightmap, the navigation grid and the minimap. The fixture keeps pictures and output
 * in one temporary folder, where a test writes its PNG, fills in Options through Level, calls Run
 * and then decodes the results with helpers that do not use the tool's own code. Some tests call
 * ReadPicture, BuildTerrain or BuildMinimap directly to look at one stage. The last two tests turn
 * to the demo level kept in data/base and check its shape and that the make script still produces
 * the same bytes.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/PngWriter.h"
#include "tests/support/TempFolder.h"
#include "tools/terrain/TerrainTool.h"

namespace Keystone::Test
{
namespace
{

using namespace Keystone::TerrainTool;

// An unreadable file gives an empty vector, so callers check the size before they index into the
// result.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the bytes together lowest first, whatever the byte order of the machine. Each is widened to
// 32 bits before the shift, since shifting a promoted int by 24 could run into its sign bit. The
// caller must make sure that four bytes are there.
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// What the terrain reads back: the compressed-file form inflated, then the ".hmap" layout.
struct ReadBack
{
    uint32_t width = 0;
    uint32_t depth = 0;
    // Row by row, so vertex (x, z) is at z * width + x.
    std::vector<float> heights;
    // Four layer weights for each vertex, in the same order as the heights.
    std::vector<float> weights;
};

::testing::AssertionResult ReadHeightmap(const std::filesystem::path& path, ReadBack& out)
{
    const std::vector<uint8_t> file = ReadAll(path);
    if (file.size() < 4)
        return ::testing::AssertionFailure() << "no size field";
    // Used in both directions: uncompress takes it as the room available and sets it to the number
    // of bytes written. That is why it is compared with the buffer's size afterwards, which
    // catches a stream shorter than its size field says.
    uLongf size = U32(file.data());
    std::vector<uint8_t> content(size);
    if (uncompress(content.data(), &size, file.data() + 4, static_cast<uLong>(file.size() - 4)) != Z_OK ||
        size != content.size())
        return ::testing::AssertionFailure() << "does not inflate to its size field";
    // The header takes 12 bytes: four of magic, four of width and four of depth.
    if (content.size() < 12 || std::memcmp(content.data(), "FH01", 4) != 0)
        return ::testing::AssertionFailure() << "no magic";
    out.width = U32(&content[4]);
    out.depth = U32(&content[8]);
    const std::size_t count = std::size_t(out.width) * out.depth;
    // Each vertex takes 20 bytes, a 4-byte height and four 4-byte weights. A map of 129 x 129
    // vertices has 16641 of them and must be 12 + 332820 = 332832 bytes long. Passing this check
    // is what keeps the copies below inside the content.
    if (content.size() != 12 + count * 20)
        return ::testing::AssertionFailure()
               << "size " << content.size() << " for " << out.width << " x " << out.depth;
    out.heights.resize(count);
    out.weights.resize(count * 4);
    // All heights come first and all weights after them, not interleaved. For 65 x 65 vertices the
    // weights begin at 12 + 4225 * 4 = 16912.
    std::memcpy(out.heights.data(), &content[12], count * 4);
    std::memcpy(out.weights.data(), &content[12 + count * 4], count * 16);
    return ::testing::AssertionSuccess();
}

// A picture whose channels come from the function of (x, y).
template <class F>
std::vector<uint8_t> Pixels(uint32_t width, uint32_t height, F&& colour)
{
    std::vector<uint8_t> rgba;
    // Rows must be the outer loop: the pixels are appended in order, and x has to run fastest to
    // give a picture stored row by row.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const std::array<uint8_t, 4> c = colour(x, y);
            rgba.insert(rgba.end(), c.begin(), c.end());
        }
    return rgba;
}

// Equal red, green and blue with full alpha, so the level is the same whichever colour channel is
// read.
std::array<uint8_t, 4> Grey(uint8_t level)
{
    return {level, level, level, 255};
}

class TerrainToolTest : public ::testing::Test
{
protected:
    // Writes the picture into the test's folder and returns its path for use in Options. It has to
    // use EXPECT_TRUE, because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
    std::string Png(const std::string& name, uint32_t width, uint32_t height,
                    const std::vector<uint8_t>& rgba)
    {
        const std::filesystem::path path = temp.Path() / name;
        EXPECT_TRUE(WritePng(path, width, height, rgba));
        return path.string();
    }
    // Sets just the name, the height picture and the output folder. Everything else keeps the
    // defaults of Options, which several tests rely on, such as heights from -32 to 32.
    Options Level(const std::string& heightPng)
    {
        Options options;
        options.name = "demo";
        options.heightPng = heightPng;
        options.baseFolder = (temp.Path() / "base").string();
        return options;
    }
    // Reads the file again on each call, so after a second Run it gives the new grid.
    std::vector<uint8_t> Navigation() { return ReadAll(temp.Path() / "base" / "navmaps" / "demo.bin"); }
    // The grid has 512 cells a row. Nothing is checked here, so x and z must lie between 0 and
    // 511.
    static uint8_t Cell(const std::vector<uint8_t>& grid, int64_t x, int64_t z)
    {
        return grid[std::size_t(z * 512 + x)];
    }

    // GoogleTest builds a new fixture for each test, so no test sees files written by another.
    TempFolder temp;
};

TEST_F(TerrainToolTest, HeightsComeBackWithinTheQuantisationOfTheGreyLevels)
{
    // A hill and a valley over 65 x 65 vertices, quantised to grey levels.
    const uint32_t side = 65;
    // The sum of a hill up to 20 high and a valley down to 10 deep. It must stay between low and
    // high, as its grey level would otherwise not fit into a byte.
    auto wanted = [](uint32_t x, uint32_t z)
    {
        const float fx = (float(x) - 32) / 32;
        const float fz = (float(z) - 32) / 32;
        return 20.0f * std::exp(-4 * ((fx - 0.4f) * (fx - 0.4f) + fz * fz)) -
               10.0f * std::exp(-8 * (fx + 0.5f) * (fx + 0.5f));
    };
    const float low = -12;
    const float high = 22;
    // The inverse of what the tool does with a grey level. Height 0 gives 12 / 34 * 255 = 90, and
    // the tool takes 90 back to -12 + 90 * 34 / 255 = 0.
    const std::string png =
        Png("height.png", side, side,
            Pixels(side, side,
                   [&](uint32_t x, uint32_t y)
                   { return Grey(uint8_t(std::lround((wanted(x, y) - low) / (high - low) * 255))); }));
    Options options = Level(png);
    options.low = low;
    options.high = high;
    std::string error;
    ASSERT_TRUE(TerrainTool::Run(options, error)) << error;
    ReadBack back;
    ASSERT_TRUE(ReadHeightmap(temp.Path() / "base" / "scenes" / "demo.hmap", back));
    ASSERT_EQ(back.width, side);
    ASSERT_EQ(back.depth, side);
    // The height between two neighbouring grey levels, 34 / 255 or about 0.133. Rounding to the
    // nearest level is off by at most half of that, and the small extra amount below allows for
    // float arithmetic.
    const float step = (high - low) / 255;
    for (uint32_t z = 0; z < side; ++z)
        for (uint32_t x = 0; x < side; ++x)
        {
            const float h = back.heights[z * side + x];
            ASSERT_NEAR(h, wanted(x, z), step / 2 + 1e-4f) << x << ", " << z;
            const float* w = &back.weights[(z * side + x) * 4];
            EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-5f);
        }
    // One byte for each of 512 x 512 cells, whatever the size of the terrain.
    EXPECT_EQ(Navigation().size(), 262144u);
}

TEST_F(TerrainToolTest, GreyLevelsSpanTheHeightRangeAndItsBandsGiveTheLayers)
{
    // Columns of grey 0, 85, 170 and 255.
    const std::string png =
        Png("bands.png", 4, 2, Pixels(4, 2, [](uint32_t x, uint32_t) { return Grey(uint8_t(x * 85)); }));
    // With the default range, grey 0 is -32 and grey 255 is 32. The two between land on thirds of
    // the range, 85 giving -32 + 64 / 3, about -10.7.
    Options options = Level(png);
    Picture picture;
    std::string error;
    ASSERT_TRUE(ReadPicture(png, picture, error)) << error;
    Terrain terrain;
    ASSERT_TRUE(BuildTerrain(options, picture, nullptr, terrain, error)) << error;
    ASSERT_EQ(terrain.heights.size(), 8u);
    EXPECT_FLOAT_EQ(terrain.heights[0], -32.0f);
    EXPECT_FLOAT_EQ(terrain.heights[3], 32.0f);
    // The first four vertices are the first row, one for each grey column, so the vertex index
    // doubles as the layer expected to have all the weight.
    for (int layer = 0; layer < 4; ++layer)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(terrain.weights[std::size_t(layer * 4 + c)], c == layer ? 1.0f : 0.0f, 1e-5f)
                << layer << " " << c;
    // A range whose high end lies below its low end is refused.
    options.low = 5;
    options.high = 1;
    EXPECT_FALSE(BuildTerrain(options, picture, nullptr, terrain, error));
    // These two are in the right order, so it is the values themselves that are refused and not
    // their order.
    options.low = -40;
    options.high = 0;
    EXPECT_FALSE(BuildTerrain(options, picture, nullptr, terrain, error));
}

TEST_F(TerrainToolTest, ASplatPictureGivesTheWeightsAndASizeResamplesTheVertices)
{
    const std::string height =
        Png("flat.png", 8, 8, Pixels(8, 8, [](uint32_t, uint32_t) { return Grey(128); }));
    const std::string splat = Png("splat.png", 2, 2,
                                  Pixels(2, 2,
                                         [](uint32_t, uint32_t) {
                                             // Each channel divided by 255 is the weight of one
                                             // layer, here 0, 1, 0 and 51 / 255 = 0.2. They add up
                                             // to 1.2, so weights from a picture are taken as they
                                             // are and not scaled to a sum of 1.
                                             return std::array<uint8_t, 4>{0, 255, 0, 51};
                                         }));
    Options options = Level(height);
    options.splatPng = splat;
    // The size counts cells, and 16 cells need 17 vertices a side. The tool has to resample the 8
    // x 8 picture to get them.
    options.size = 16;
    std::string error;
    ASSERT_TRUE(TerrainTool::Run(options, error)) << error;
    ReadBack back;
    ASSERT_TRUE(ReadHeightmap(temp.Path() / "base" / "scenes" / "demo.hmap", back));
    EXPECT_EQ(back.width, 17u);
    EXPECT_EQ(back.depth, 17u);
    // Grey 128 lies just above the middle of the range, at about 0.125. The picture is flat, so
    // resampling must not change the height at any vertex.
    EXPECT_NEAR(back.heights[100], -32.0f + 128.0f / 255 * 64, 1e-4f);
    EXPECT_NEAR(back.weights[0], 0.0f, 1e-6f);
    EXPECT_NEAR(back.weights[1], 1.0f, 1e-6f);
    EXPECT_NEAR(back.weights[2], 0.0f, 1e-6f);
    EXPECT_NEAR(back.weights[3], 0.2f, 1e-6f);
}

TEST_F(TerrainToolTest, NavigationBytesFollowTheMaskAndTheGridIsCentredAsTheMapPlacesIt)
{
    // 64 cells a side: terrain cell x covers world x - 32, navigation cell x + 224.
    const std::string height =
        Png("flat.png", 65, 65, Pixels(65, 65, [](uint32_t, uint32_t) { return Grey(100); }));
    // The left half of the mask and one pixel at (40, 10) block.
    const std::string mask =
        Png("mask.png", 64, 64,
            Pixels(64, 64,
                   [](uint32_t x, uint32_t y) { return Grey(x < 32 || (x == 40 && y == 10) ? 0 : 255); }));
    // 65 vertices make 64 cells, and the mask has one pixel for each cell. Centred in the grid of
    // 512, the terrain begins at (512 - 64) / 2 = 224 and its last cell is 224 + 63 = 287, which
    // makes 223 and 288 the first cells outside.
    Options options = Level(height);
    options.maskPng = mask;
    std::string error;
    ASSERT_TRUE(TerrainTool::Run(options, error)) << error;
    const std::vector<uint8_t> grid = Navigation();
    ASSERT_EQ(grid.size(), 262144u);
    EXPECT_EQ(Cell(grid, 224, 224), kNavBlocked);      // terrain cell (0, 0), masked
    EXPECT_EQ(Cell(grid, 224 + 31, 250), kNavBlocked); // the last masked column
    EXPECT_EQ(Cell(grid, 224 + 32, 250), 0);           // the first open one
    EXPECT_EQ(Cell(grid, 224 + 40, 224 + 10), kNavBlocked);
    EXPECT_EQ(Cell(grid, 224 + 40, 224 + 11), 0);
    EXPECT_EQ(Cell(grid, 224 + 63, 224 + 63), 0); // terrain cell (63, 63)
    // Off the terrain: blocked on every side.
    for (auto [x, z] : {std::pair{223, 250}, std::pair{288, 250}, std::pair{260, 223}, std::pair{260, 288},
                        std::pair{0, 0}, std::pair{511, 511}})
        EXPECT_EQ(Cell(grid, x, z), kNavBlocked) << x << ", " << z;
    // Counting the open cells of the whole grid catches a stray one that the single probes above
    // would miss.
    std::size_t open = 0;
    for (uint8_t cell : grid)
        open += cell == 0 ? 1 : 0;
    // The open half of the mask has 32 columns of 64 cells, 2048, less the one blocked pixel:
    // 2047.
    EXPECT_EQ(open, 32u * 64u - 1u);
}

TEST_F(TerrainToolTest, WithoutAMaskCellsSteeperThanTheWalkableSlopeAreBlocked)
{
    // A cliff between vertex columns 31 and 32 (64 units over one cell), a gentle ramp beyond.
    const std::string height =
        Png("cliff.png", 65, 65,
            Pixels(65, 65,
                   [](uint32_t x, uint32_t)
                   { return Grey(x < 32 ? 0 : uint8_t(std::min<uint32_t>(255, 128 + (x - 32) * 2))); }));
    Options options = Level(height);
    std::string error;
    ASSERT_TRUE(TerrainTool::Run(options, error)) << error;
    const std::vector<uint8_t> grid = Navigation();
    // Cell 30 lies between vertex columns 30 and 31, which both have grey 0, so it is level. Cell
    // 31 is the one that spans the cliff.
    EXPECT_EQ(Cell(grid, 224 + 30, 240), 0);
    EXPECT_EQ(Cell(grid, 224 + 31, 240), kNavBlocked);
    EXPECT_EQ(Cell(grid, 224 + 33, 240), 0); // 0.5 units a cell: about 27 degrees
    // The ramp rises two grey levels a cell, 2 * 64 / 255 or about 0.5, which is steeper than 20
    // degrees. The same cell that was open under the default limit must now be blocked.
    options.walkableSlope = 20;
    ASSERT_TRUE(TerrainTool::Run(options, error)) << error;
    EXPECT_EQ(Cell(Navigation(), 224 + 33, 240), kNavBlocked);
}

TEST_F(TerrainToolTest, BrokenInputIsRefusedWithAMessage)
{
    std::string error;
    Options options = Level((temp.Path() / "missing.png").string());
    EXPECT_FALSE(TerrainTool::Run(options, error));
    // The message has to name the file, so that the user can tell which of several pictures could
    // not be read.
    EXPECT_NE(error.find("missing.png"), std::string::npos);
    temp.Write("junk.png", "not a picture");
    options = Level((temp.Path() / "junk.png").string());
    EXPECT_FALSE(TerrainTool::Run(options, error));
    options.name = "../escape";
    EXPECT_FALSE(TerrainTool::Run(options, error));
    // A single vertex has no neighbour to form a cell with, so there is no terrain to build.
    const std::string tiny = Png("tiny.png", 1, 1, Pixels(1, 1, [](uint32_t, uint32_t) { return Grey(0); }));
    options = Level(tiny);
    EXPECT_FALSE(TerrainTool::Run(options, error));
    // None of the refused runs above may leave a heightmap behind.
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "base" / "scenes" / "demo.hmap"));
}

TEST_F(TerrainToolTest, TheMinimapPaintsEachCellGroundOrWaterWithTheMapsColours)
{
    // A flat floor at -4 on the left half, a flat shelf at +4 on the right, a step between.
    const std::string png = Png("step.png", 9, 5,
                                Pixels(9, 5, [](uint32_t x, uint32_t) { return Grey(x < 4 ? 0 : 255); }));
    // 9 x 5 vertices make 8 x 4 cells. Grey changes between vertex columns 3 and 4, so cell column
    // 3 holds the step, columns 0 to 2 lie under the water level and 4 to 7 above it.
    Options options = Level(png);
    options.low = -4;
    options.high = 4;
    options.water = true;
    options.waterLevel = 0;
    std::string error;
    ASSERT_TRUE(TerrainTool::Run(options, error)) << error;
    const std::vector<uint8_t> tga = ReadAll(temp.Path() / "base" / "minimaps" / "demo.tga");
    // The TGA header is 18 bytes, followed by four bytes a pixel: 18 + 8 * 4 * 4 = 146. This is
    // asserted before the header and the pixels are indexed.
    ASSERT_EQ(tga.size(), 18u + 8 * 4 * 4);
    EXPECT_EQ(tga[2], 2);                      // uncompressed true colour
    EXPECT_EQ(tga[12] | tga[13] << 8, 8);      // a pixel a cell
    EXPECT_EQ(tga[14] | tga[15] << 8, 4);
    EXPECT_EQ(tga[16], 32);
    EXPECT_EQ(tga[17], 0x28);                  // top-left origin, 8 alpha bits
    // Turns the stored order into red, green, blue, alpha. It widens to int so that a failure
    // prints numbers and not characters.
    auto pixel = [&](uint32_t x, uint32_t z)
    {
        const uint8_t* p = &tga[18 + (z * 8 + x) * 4];
        return std::array<int, 4>{p[2], p[1], p[0], p[3]}; // stored B, G, R, A
    };
    // The map's default colours: water (0.1, 0.1, 0.5, 0.5), flat ground (0.1, 0.2, 0.1, 0.5).
    EXPECT_EQ(pixel(0, 0), (std::array<int, 4>{26, 26, 128, 128}));
    // Colour parts are scaled by 255 and rounded to the nearest: 0.1 gives 25.5 and so 26, 0.2
    // gives 51, and 0.5 gives 127.5 and so 128.
    EXPECT_EQ(pixel(7, 3), (std::array<int, 4>{26, 51, 26, 128}));
    // The step's cell (mean height 0, not below the water) rises towards +x: lit brighter.
    EXPECT_GT(pixel(3, 2)[1], 51);
    // The light changes the colour but leaves the alpha alone.
    EXPECT_EQ(pixel(3, 2)[3], 128);
    // Without water every cell is ground.
    options.water = false;
    ASSERT_TRUE(TerrainTool::Run(options, error)) << error;
    const std::vector<uint8_t> dry = ReadAll(temp.Path() / "base" / "minimaps" / "demo.tga");
    ASSERT_EQ(dry.size(), tga.size());
    // Byte 18 + 1 is the green of the first pixel, as blue is stored first. It was 26 as water and
    // must be 51 as ground.
    EXPECT_EQ(dry[18 + 1], 51);
}

TEST(TerrainToolDemo, TheDemoLevelInTheBaseFolderIsWellFormed)
{
    const std::filesystem::path base =
        std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base";
    ReadBack back;
    ASSERT_TRUE(ReadHeightmap(base / "scenes" / "demo.hmap", back));
    EXPECT_EQ(back.width, 129u); // the map's "Size" 128
    EXPECT_EQ(back.depth, 129u);
    // ASSERT_TRUE stops at the first height out of range; EXPECT_TRUE could report thousands of
    // vertices one by one.
    for (float h : back.heights)
        ASSERT_TRUE(h >= -8.0f && h <= 16.0f) << h;
    const std::vector<uint8_t> grid = ReadAll(base / "navmaps" / "demo.bin");
    ASSERT_EQ(grid.size(), 262144u);
    // Row 256, column 256 is the middle of the 512 x 512 grid, and the terrain is centred there.
    EXPECT_EQ(grid[std::size_t(256 * 512 + 256)], 0); // the flat middle is open
    EXPECT_EQ(grid[0], kNavBlocked);                  // off the terrain
    // The minimap the level's "Minimap" texture reads is the tool's picture of that terrain with
    // the water at the map's "WaterLevel" -3 (tools/make-demo-level.sh).
    Terrain terrain;
    // Only size and heights are filled in. The weights stay empty, so the picture must depend on
    // nothing but the heights and the options.
    terrain.width = back.width;
    terrain.depth = back.depth;
    terrain.heights = back.heights;
    Options options;
    options.water = true;
    options.waterLevel = -3;
    EXPECT_EQ(ReadAll(base / "minimaps" / "demo.tga"), BuildMinimap(terrain, options));
}

// Each committed file of the level's terrain data is what tools/make-demo-level.sh makes today:
// the script run with this build's ks-terrain into a folder of the test's, then compared byte for
// byte, so that a change to the tool or to the source pictures shows up until the data is made
// again.
TEST(TerrainToolDemo, TheCommittedLevelDataIsTheMakeScriptsOutput)
{
    // A skip and not a failure, as without python3 the script has no source pictures to work from.
    if (!KS_HAVE_PYTHON3)
        GTEST_SKIP() << "the script draws its pictures with python3, which this build did not find";
    TempFolder temp;
    const std::filesystem::path out = temp.Path() / "base";
    const std::filesystem::path log = temp.Path() / "make.log";
    // The paths stand in single quotes so that blanks in them do not split the arguments. Both
    // output streams go to the log, which keeps the script's own messages for the report.
    const std::string command = std::string("bash '") + KS_SOURCE_DIR + "/tools/make-demo-level.sh' --tool '" +
                                KS_TERRAIN_PATH + "' --out '" + out.string() + "' >'" + log.string() + "' 2>&1";
    // GoogleTest evaluates what is streamed after the check only if the check fails, so the log is
    // read just when there is something to explain.
    ASSERT_EQ(std::system(command.c_str()), 0) << [&]
    {
        const std::vector<uint8_t> text = ReadAll(log);
        return std::string(text.begin(), text.end());
    }();
    const std::filesystem::path base = std::filesystem::path(KS_SOURCE_DIR) / "data" / "base";
    for (const char* file : {"scenes/demo.hmap", "navmaps/demo.bin", "minimaps/demo.tga", "textures/terrain/sand.png",
                             "textures/terrain/grass.png", "textures/terrain/rock.png", "textures/terrain/snow.png"})
    {
        const std::vector<uint8_t> made = ReadAll(out / file);
        const std::vector<uint8_t> committed = ReadAll(base / file);
        // ReadAll gives an empty vector for a missing file, so a file missing on both sides would
        // compare as equal without this check.
        ASSERT_FALSE(made.empty()) << file << " was not made";
        // Sizes first: a byte dump of a differing grid would bury the report.
        EXPECT_EQ(made.size(), committed.size()) << file;
        EXPECT_TRUE(made == committed) << file << " differs from the script's output: run tools/make-demo-level.sh";
    }
}

} // namespace
} // namespace Keystone::Test
