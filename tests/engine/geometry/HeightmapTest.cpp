/*
 * Turns generated images into heightmaps and checks the geometry, bounds, drawing and ray answers
 * that come out. Most tests write a TGA file, load it through the fixture and read the vertices
 * back from the buffer; two hand an image straight to the grid builder. One height formula both
 * fills the pixels and predicts the vertices, so a change to it moves both sides together. Images
 * that cannot give a grid must still end up loaded, with no buffers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/geometry/Heightmap.h"
#include "engine/render/Material.h"
#include "engine/render/image/ImageManager.h"
#include "tests/engine/geometry/MeshTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace Keystone;
using MeshTest::MeshResourceTest;

namespace
{

// The stored bytes of an uncompressed, top-left-origin TGA file: type 3 (grey) for 1 and 2
// bytes a pixel, type 2 (B, G, R[, A]) for 3 and 4.
std::string Tga(uint16_t width, uint16_t height, uint8_t bytesPerPixel, const std::vector<uint8_t>& stored)
{
    std::string out(18, '\0');
    out[2] = static_cast<char>(bytesPerPixel <= 2 ? 3 : 2);
    // Both sizes are stored low byte first: 300 goes in as 0x2C, 0x01.
    out[12] = static_cast<char>(width & 0xFF), out[13] = static_cast<char>(width >> 8);
    out[14] = static_cast<char>(height & 0xFF), out[15] = static_cast<char>(height >> 8);
    out[16] = static_cast<char>(bytesPerPixel * 8);
    // Marks the rows as running from top to bottom. Without it a reader takes the first row as the
    // bottom one, and heights would appear at mirrored rows.
    out[17] = 0x20;
    out.append(stored.begin(), stored.end());
    return out;
}

// The height a test puts at pixel (i, j): distinct per pixel, so a wrong stride or row length
// shows, and negative for some pixels, so the signed reading shows.
int8_t HeightAt(uint32_t i, uint32_t j)
{
    // Two pixels share a height only when they lie five columns and seven rows apart, more than
    // the images here span. Their values run from -33 at (0, 6) to 39 at (6, 0), well inside a
    // signed byte. Larger test images would need the factors checked again.
    return static_cast<int8_t>(int(i) * 7 - int(j) * 5 - 3);
}

// Every byte but the height byte holds 99, so reading another channel shows too. The height
// is each pixel's first stored byte: the grey value, or blue (the image's channel 2), as TGA
// stores colour pixels blue first.
std::vector<uint8_t> StoredPixels(uint32_t w, uint32_t h, uint8_t bytesPerPixel)
{
    std::vector<uint8_t> stored(std::size_t(w) * h * bytesPerPixel, 99);
    // A negative height goes in as its two's complement byte: -3 at pixel (0, 0) is stored as 253.
    for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i)
            stored[(std::size_t(j) * w + i) * bytesPerPixel] = static_cast<uint8_t>(HeightAt(i, j));
    return stored;
}

using MeshTest::Vertex;

std::vector<Vertex> Vertices(const Heightmap& heightmap)
{
    return MeshTest::Vertices(heightmap.GetVertexBuffer());
}

class HeightmapTest : public MeshResourceTest
{
protected:
    void CreateMorePlugins() override
    {
        // The managers are only created here; SetUp initialises the heightmap and material
        // managers after the base fixture is ready.
        images = tree.Create<ImageManager>();
        heightmaps = tree.Create<HeightmapManager>();
        materials = tree.Create<MaterialManager>();
        CreatePlugin<Material>(materials);
    }
    void SetUp() override
    {
        MeshResourceTest::SetUp();
        heightmaps->onInit();
        materials->onInit();
    }
    void TearDown() override
    {
        // Heightmaps go before the materials they may refer to, and both before the base teardown.
        // The casts give the list one common element type.
        for (ResourceManager* manager :
             {static_cast<ResourceManager*>(heightmaps), static_cast<ResourceManager*>(materials)})
        {
            manager->onPreUninit();
            manager->onUninit();
        }
        MeshResourceTest::TearDown();
    }

    // The image path doubles as the resource name, so each image in a test needs its own path.
    // Calling onLoad directly finishes the load before returning, with no loader involved.
    Heightmap* Load(const std::string& imageName)
    {
        auto* heightmap = static_cast<Heightmap*>(heightmaps->CreateResource("Heightmap", imageName.c_str()));
        heightmap->Set("Image", SValue::FromString(imageName.c_str()));
        heightmap->onLoad();
        return heightmap;
    }

    ImageManager* images = nullptr;
    HeightmapManager* heightmaps = nullptr;
    MaterialManager* materials = nullptr;
};

} // namespace

TEST_F(HeightmapTest, GridOfThreeByTwoImage)
{
    // Third bytes 10, 20, 30 / 40, 50, 200: 200 reads as -56.
    ImagePtr image(Image::New());
    // SetData receives only a pointer, so the number of bytes comes from these fields and they
    // must be set first: 3 x 2 x 3 = 18.
    image->width = 3, image->height = 2, image->channels = 3;
    const std::vector<uint8_t> pixels = {0, 0, 10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0, 50, 0, 0, 200};
    ASSERT_TRUE(image->SetData(pixels.data()));
    HeightmapGrid grid;
    ASSERT_TRUE(Heightmap::BuildGrid(*image, grid));
    EXPECT_EQ(grid.width, 3u);
    EXPECT_EQ(grid.height, 2u);
    // Positions are the pixel indices minus half the size in whole numbers: 3 / 2 = 1 gives x from
    // -1 to 1, and 2 / 2 = 1 gives z from -1 to 0. An even side is therefore not centred on the
    // origin.
    const std::vector<Vector3> positions = {{-1, 10, -1}, {0, 20, -1}, {1, 30, -1},
                                            {-1, 40, 0},  {0, 50, 0},  {1, -56, 0}};
    EXPECT_EQ(grid.positions, positions);
    // Each cell becomes two triangles that share the diagonal from its lower left to its upper
    // right vertex. The first cell has corners 0, 1 above 3, 4 and gives 0, 3, 1 and 3, 4, 1.
    EXPECT_EQ(grid.indices, (std::vector<uint32_t>{0, 3, 1, 3, 4, 1, 1, 4, 2, 4, 5, 2}));
    ASSERT_EQ(grid.uvs.size(), 6u);
    // Coordinates divide by the pixel count and not by the count less one, so the last vertex,
    // pixel (2, 1), stops at 2/3 and 1/2 instead of reaching 1.
    EXPECT_FLOAT_EQ(grid.uvs[5].x, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(grid.uvs[5].y, 0.5f);
}

TEST_F(HeightmapTest, HeightsComeFromTheRightChannelWithTheImagesOwnStride)
{
    struct Case
    {
        uint8_t bytesPerPixel; // 1: grey, 2: grey and alpha, 3: RGB, 4: RGBA
        uint16_t width, height;
    };
    // Rows of 5, 10, 15 and 3 bytes are not multiples of four, so assumed row padding would shift
    // the heights. The last two cases swap tall for wide, which shows up a mix-up of width and
    // height.
    const Case cases[] = {{1, 5, 4}, {2, 5, 4}, {3, 5, 4}, {4, 5, 4}, {1, 3, 7}, {4, 7, 3}};
    for (const Case& c : cases)
    {
        // Depth and width together are unique among the cases, so no file or resource name is used
        // twice.
        const std::string name =
            "maps/h" + std::to_string(c.bytesPerPixel) + "_" + std::to_string(c.width) + ".tga";
        Write(name,
              Tga(c.width, c.height, c.bytesPerPixel, StoredPixels(c.width, c.height, c.bytesPerPixel)));
        Heightmap* heightmap = Load(name);
        SCOPED_TRACE(name);
        ASSERT_TRUE(heightmap->IsLoaded());
        // A 5 x 4 image has 4 x 3 cells and so 24 triangles.
        EXPECT_EQ(heightmap->GetTriangleCount(), 2 * (c.width - 1) * (c.height - 1));
        const std::vector<Vertex> vertices = Vertices(*heightmap);
        ASSERT_EQ(vertices.size(),
                  std::size_t(c.width) * c.height); // the tangent step keeps every grid vertex
        for (const Vertex& v : vertices)
        {
            // The pixel is worked out from the position, so the check does not depend on vertex
            // order. It undoes the whole-number centring: in a width of 5, x = -2 is column 0. A
            // position left of the grid would wrap to a huge column and fail the range check.
            const auto i = static_cast<uint32_t>(std::lround(v.position.x + c.width / 2));
            const auto j = static_cast<uint32_t>(std::lround(v.position.z + c.height / 2));
            ASSERT_LT(i, c.width);
            ASSERT_LT(j, c.height);
            EXPECT_EQ(v.position.y, float(HeightAt(i, j))) << "pixel " << i << ", " << j;
            EXPECT_FLOAT_EQ(v.uv.x, float(i) / c.width);
            EXPECT_FLOAT_EQ(v.uv.y, float(j) / c.height);
        }
    }
}

TEST_F(HeightmapTest, ImagesAreCutTo128AndTheBoxFollowsTheGrid)
{
    Write("maps/wide.tga", Tga(200, 50, 1, std::vector<uint8_t>(200 * 50, 0)));
    Heightmap* heightmap = Load("maps/wide.tga");
    // Only the side above the limit is cut: 200 x 50 becomes 128 x 50, with 127 x 49 cells.
    EXPECT_EQ(heightmap->GetTriangleCount(), 2 * 127 * 49);
    ASSERT_NE(heightmap->GetVertexBuffer(), nullptr);
    EXPECT_EQ(heightmap->GetVertexBuffer()->GetCount(), 128u * 50u);
    EXPECT_EQ(heightmap->GetIndexBuffer()->GetCount(), 6u * 127u * 49u);
    EXPECT_EQ(heightmap->GetIndexBuffer()->GetCreateFlags() & CF_INDEX32, 0) << "16 bits reach every vertex";
    float box[6];
    heightmap->GetBoundingBox(box);
    // The height range is a fixed -128 to 128 although all the pixels are 0. Sideways the box
    // reaches half the vertex count each way, so it ends at x = 64 while the last column stands at
    // 63.
    const float expected[6] = {-64, -128, -25, 64, 128, 25};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(box[k], expected[k]);

    // The largest grid still indexes with 16 bits, every index within the vertices.
    Write("maps/big.tga", Tga(300, 300, 3, std::vector<uint8_t>(300 * 300 * 3, 1)));
    heightmap = Load("maps/big.tga");
    EXPECT_EQ(heightmap->GetVertexBuffer()->GetCount(), 128u * 128u);
    EXPECT_EQ(heightmap->GetTriangleCount(), 2 * 127 * 127);
    const RenderBuffer* indices = heightmap->GetIndexBuffer();
    ASSERT_NE(indices->GetData(), nullptr);
    uint16_t largest = 0;
    for (uint32_t k = 0; k < indices->GetCount(); ++k)
    {
        uint16_t index = 0;
        // The buffer is raw bytes, so each index is copied out instead of being read through a
        // cast pointer.
        std::memcpy(&index, indices->GetData() + k * 2, 2);
        largest = std::max(largest, index);
    }
    // Equality checks both ends: 16383 is the last vertex, so no index goes past it and the far
    // corner is in use.
    EXPECT_EQ(largest, 128 * 128 - 1);
}

TEST_F(HeightmapTest, NormalsAndTangentsFollowTheSlope)
{
    // A ramp rising by one per column: interior normals lean against x at 45 degrees.
    const uint16_t w = 6, h = 5;
    std::vector<uint8_t> ramp(std::size_t(w) * h);
    for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i)
            ramp[j * w + i] = static_cast<uint8_t>(i);
    Write("maps/ramp.tga", Tga(w, h, 1, ramp));
    Write("maps/flat.tga", Tga(w, h, 1, std::vector<uint8_t>(std::size_t(w) * h, 0)));
    const float s = std::sqrt(0.5f);
    for (const char* name : {"maps/ramp.tga", "maps/flat.tga"})
    {
        SCOPED_TRACE(name);
        const bool flat = std::string(name) == "maps/flat.tga";
        // Both images have the same size, so the level one shows that the lean in the ramp comes
        // from the heights and not from the grid's shape.
        const std::vector<Vertex> vertices = Vertices(*Load(name));
        ASSERT_EQ(vertices.size(), std::size_t(w) * h);
        for (const Vertex& v : vertices)
        {
            EXPECT_NEAR(Length(v.normal), 1.0f, 1e-5f);
            EXPECT_GT(v.normal.y, 0.0f) << "the grid faces up";
            const Vector3 t{v.tangent.x, v.tangent.y, v.tangent.z};
            EXPECT_NEAR(Length(t), 1.0f, 1e-5f);
            // On the ramp the tangent climbs with the surface, so its x is positive but below 1;
            // only the level grid gives exactly the x axis.
            EXPECT_NEAR(Dot(t, v.normal), 0.0f, 1e-5f);
            EXPECT_GT(t.x, 0.0f) << "u grows with x";
            EXPECT_TRUE(v.tangent.w == 1.0f || v.tangent.w == -1.0f);
            if (flat)
            {
                EXPECT_NEAR(v.normal.y, 1.0f, 1e-6f);
                EXPECT_NEAR(t.x, 1.0f, 1e-6f);
            }
            else if (v.position.x > -3 && v.position.x < 2)
            {
                // Columns run from x = -3 to 2, so the condition leaves the four inner ones. A
                // rise of 1 per unit there gives (-1, 1, 0) / sqrt(2), about (-0.707, 0.707, 0).
                EXPECT_NEAR(v.normal.x, -s, 1e-5f);
                EXPECT_NEAR(v.normal.y, s, 1e-5f);
            }
        }
    }
}

TEST_F(HeightmapTest, MissingOrUnusableImagesLoadWithoutGeometry)
{
    Keystone::Test::LogCapture log;
    Heightmap* missing = Load("maps/none.tga");
    // Loaded does not mean drawable: after a missing image the state is loaded but the buffers are
    // null, so users have to test the buffer.
    EXPECT_TRUE(missing->IsLoaded());
    EXPECT_EQ(missing->GetVertexBuffer(), nullptr);
    // The text is matched together with its function and number prefix, so a change to that prefix
    // in the engine also needs a change here.
    EXPECT_TRUE(log.Contains("Keystone::Heightmap::onLoad(183)->ERROR: Image maps/none.tga doesn't exist"));

    // One row or one column has no cells: loaded, nothing to draw.
    Write("maps/row.tga", Tga(9, 1, 3, std::vector<uint8_t>(27, 5)));
    Write("maps/column.tga", Tga(1, 9, 1, std::vector<uint8_t>(9, 5)));
    for (const char* name : {"maps/row.tga", "maps/column.tga"})
    {
        Heightmap* thin = Load(name);
        EXPECT_TRUE(thin->IsLoaded()) << name;
        // A 9 x 1 image gives 2 x 8 x 0 = 0 triangles.
        EXPECT_EQ(thin->GetTriangleCount(), 0) << name;
        EXPECT_EQ(thin->GetVertexBuffer(), nullptr) << name;
    }

    // No image named: no message, no geometry.
    auto* empty = static_cast<Heightmap*>(heightmaps->CreateResource("Heightmap", "empty"));
    // The resource's own name is not taken for an image path, so nothing is looked up here.
    empty->onLoad();
    EXPECT_TRUE(empty->IsLoaded());
    EXPECT_EQ(empty->GetVertexBuffer(), nullptr);
}

TEST_F(HeightmapTest, ImagesLargerThanTheirBuffersGiveNoGeometry)
{
    // A run-length TGA of 65535 x 2731 colour pixels, every pixel described (repeat packets of
    // 128): its bytes, 537 MB, once wrapped to 57 KB in 32 bits and the grid read past them.
    constexpr uint16_t width = 65535, height = 2731;
    // Takes only the header from the helper; the pixels follow as packets. At 24 bits each they
    // come to 4,295,426,040 bits, just past 2^32, and the remainder of 458,744 bits is the 57 KB
    // mentioned above.
    std::string file = Tga(width, height, 3, {});
    file[2] = 10;
    // Rounds up so the last pixels are described too: 1,398,251 packets cover 178,976,128 pixels
    // where 178,976,085 are needed, in a file of under 6 MB.
    const uint64_t packets = (uint64_t(width) * height + 127) / 128;
    file.reserve(file.size() + packets * 4);
    // In a packet's first byte the top bit means repeat and the rest is the count less one, so
    // 0xFF stands for 128 copies of the pixel that follows.
    for (uint64_t k = 0; k < packets; ++k)
        file.append({char(0xFF), 1, 2, 3});
    Write("maps/huge.tga", file);
    Keystone::Test::LogCapture log;
    Heightmap* huge = Load("maps/huge.tga");
    EXPECT_TRUE(huge->IsLoaded());
    EXPECT_EQ(huge->GetVertexBuffer(), nullptr);
    EXPECT_TRUE(log.Contains("image side above 16384"));

    // The grid reads rows at the image's full width, so the buffer must hold all of them.
    ImagePtr image(Image::New());
    image->width = 3, image->height = 2, image->channels = 3;
    // Passing no pixels still sizes the buffer, to 18 bytes. Widening the image afterwards makes
    // its fields claim 300 x 2 x 3 = 1800, and the builder has to notice the difference before it
    // reads.
    ASSERT_TRUE(image->SetData(nullptr));
    image->width = 300;
    HeightmapGrid grid;
    EXPECT_FALSE(Heightmap::BuildGrid(*image, grid));
    EXPECT_TRUE(grid.positions.empty());
}

TEST_F(HeightmapTest, DrawsOnlyWithAMaterialAndAnswersRayTestsWithItsBox)
{
    Write("maps/small.tga", Tga(4, 3, 3, StoredPixels(4, 3, 3)));
    Heightmap* heightmap = Load("maps/small.tga");
    auto* instance = static_cast<HeightmapInstance*>(heightmap->GetInstance());
    instance->onLoad();
    instance->Render();
    EXPECT_TRUE(renderer->draws.empty()) << "no material, never drawn";

    heightmap->Set("Material", SValue::FromObject(materials->CreateResource("Material", "ground")));
    instance->Render();
    ASSERT_EQ(renderer->draws.size(), 1u);
    // 3 x 2 cells with two triangles each make 36 indices.
    EXPECT_EQ(renderer->draws[0].indexCount, 3u * 2u * 3u * 2u);
    EXPECT_EQ(renderer->draws[0].startIndex, 0u);

    // The masks follow the heightmap's attributes at every update.
    heightmap->Set("RenderMask", SValue::FromInt(6));
    heightmap->Set("LightMask", SValue::FromInt(3));
    // The instance keeps copies of the masks, so setting them on the heightmap shows only after
    // this update.
    instance->Update();
    EXPECT_EQ(instance->m_RenderMask, 6u);
    EXPECT_EQ(instance->m_LightMask, 3u);

    // The world corners are the patch's box, as the render scene culls with them.
    instance->UpdateWorldBounds();
    Vector3 corners[8];
    instance->GetWorldCorners(corners);
    // The box uses exact halves, 4 / 2 and 3 / 2 = 1.5, unlike the whole-number centring of the
    // vertices. Corner 0 is the minimum and corner 7 the maximum.
    EXPECT_EQ(corners[0], (Vector3{-2, -128, -1.5f}));
    EXPECT_EQ(corners[7], (Vector3{2, 128, 1.5f}));

    float fraction = -1.0f;
    EXPECT_TRUE(instance->IntersectRay({0.5f, 200, 0.5f}, {0.5f, -200, 0.5f}, &fraction));
    // The ray goes down from 200 and meets the box's top at 128, after 72 of its 400 units. The
    // heights beneath play no part in the answer.
    EXPECT_NEAR(fraction, 72.0f / 400.0f, 1e-6f);
    // x = 3 lies outside the box, which ends at 2. The fraction may be left out by passing null.
    EXPECT_FALSE(instance->IntersectRay({3, 200, 0}, {3, -200, 0}, nullptr));
}
