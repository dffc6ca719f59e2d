// A level drawn by the game on the headless GL device (llvmpipe through EGL): the terrain tool
// turns a height picture and a splat picture into the level's ".hmap"; the map loads it through
// its terrain and draws it with the game's own materials and shaders from the base folder's
// definitions (the terrain's three layers, the water in the valley, the grass blades), lit by
// the map's sun and seen through the game camera. The picture is saved under the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/render/Light.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "game/map/FiredHeightmap.h"
#include "game/render/FiredMaterial.h"
#include "game/render/GrassMaterial.h"
#include "game/render/HeightmapMaterial.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/render/gl/GameLevelFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kSize = 128;

// The terrain: 33 x 33 vertices one unit apart, centred on the origin. Along x: a valley floor
// (x <= -4), a slope rising to the east (facing west, towards the sun), a plateau (-1..2), a
// slope falling to the east (facing away from the sun) and a low shelf again.
constexpr uint32_t kSide = 33;
constexpr float kLow = -8.0f;
constexpr float kHigh = 8.0f;
constexpr float kWaterLevel = -3.0f;

float ProfileHeightAtX(float x)
{
    if (x <= -4.0f)
        return -6.0f;
    if (x <= -1.0f)
        return -6.0f + (x + 4.0f) * (10.0f / 3.0f); // up to 4
    if (x <= 2.0f)
        return 4.0f;
    if (x <= 5.0f)
        return 4.0f - (x - 2.0f) * (10.0f / 3.0f); // down to -6
    return -6.0f;
}

float ProfileHeight(uint32_t i)
{
    return ProfileHeightAtX(float(i) - 16.0f);
}

// The splat layer of a vertex, in the layer order of the base folder's terrain material: sand
// (layer 0) on the low ground, grass (layer 1) on the plateau, rock (layer 2) on the slopes.
int ProfileLayer(float x, float, float h)
{
    return h <= -6.0f ? 0 : (x > -1.0f && x < 2.0f ? 1 : 2);
}

class TerrainPictureTest : public GameLevelFixture
{
protected:
    TerrainPictureTest() : GameLevelFixture(std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base") {}

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPictureDevice(renderer, kSize, "ks-terrain-picture-shadercache.bin"));
    }

    // The level: the terrain tool's file from the two pictures, the game camera and the map with
    // the base folder's terrain, water and grass, loaded and settled.
    void BuildLevel()
    {
        // The level's terrain, made by the terrain tool from the two pictures.
        ASSERT_EQ(RunTerrainTool("picture", kSide, kLow, kHigh, [](float x, float) { return ProfileHeightAtX(x); }, &ProfileLayer),
                  "");
        ASSERT_TRUE(std::filesystem::exists(BasePath() / "scenes" / "picture.hmap"));

        // The game camera: from the south, high above, looking north and steeply down, so that it sees
        // the slope facing away from it over the plateau's blades.
        camera = Make<GameCamera>("GameCamera", "GameCam");
        PlacePictureCamera(camera, scene, game, 55.0f, Vector3{0.0f, 24.0f, -14.0f});

        // The level: 32 cells a side in blocks of 4, the base folder's terrain, water and grass.
        map = Make<Map>("Map", "Level");
        map->Set("Size", SValue::FromVector2({32, 32}));
        map->Set("BlockSize", SValue::FromInt(4));
        map->Set("Material", SValue::FromObject(Definition("Fired/Terrain")));
        map->Set("WaterMaterial", SValue::FromObject(Definition("Fired/Water")));
        map->Set("GrassMaterial", SValue::FromObject(Definition("Fired/Grass")));
        map->Set("EnableWater", SValue::FromBool(true));
        map->Set("WaterLevel", SValue::FromFloat(kWaterLevel));
        map->Set("GrassDensity", SValue::FromInt(2));
        map->Set("LightColor", SValue::FromVector3({1.0f, 1.0f, 1.0f}));
        map->Set("Ambient", SValue::FromVector4({0.2f, 0.2f, 0.2f, 1.0f}));
        map->Set("HemiSphereSky", SValue::FromVector3({0.3f, 0.3f, 0.3f}));
        map->Set("HemiSphereGround", SValue::FromVector3({0.1f, 0.1f, 0.1f}));
        scene->AddObject(map);
        Settle();
        camera->Update();
        FiredHeightmap* terrain = map->GetTerrain();
        ASSERT_TRUE(terrain->IsLoaded());
        ASSERT_EQ(terrain->GetDimX(), 32u);
        EXPECT_NEAR(terrain->GetHeight(0.5f, 0.0f), 4.0f, 0.05f); // the plateau, from the file
    }

    // The picture's pixel where the world point shows; the point must lie in the picture.
    Rgba At(const std::vector<Rgba>& pixels, const Vector3& world) const
    {
        return PictureAt(pixels, kSize, *camera, world);
    }

    LogCapture log;
    GameCamera* camera = nullptr;
};

} // namespace

TEST_F(TerrainPictureTest, AHillAndValleyLitByTheSunWithWaterAndGrass)
{
    BuildLevel();
    if (HasFatalFailure())
        return;

    // The sun shines eastwards and down, onto the slope that faces west.
    map->Set("LightAngle", SValue::FromVector2({0.5f, -0.5f}));
    Settle();
    auto* sunActor = dynamic_cast<Actor*>(scene->FindObject("SunLight"));
    ASSERT_NE(sunActor, nullptr);
    auto* sun = dynamic_cast<LightInstance*>(sunActor->GetResource(0));
    ASSERT_NE(sun, nullptr);
    sun->Update();
    const float* towards = sun->GetLightData()->direction;
    ASSERT_GT(towards[0], 0.5f) << towards[0] << ", " << towards[1] << ", " << towards[2];
    ASSERT_LT(towards[1], -0.5f) << towards[0] << ", " << towards[1] << ", " << towards[2];

    const std::vector<Rgba> pixels = DrawLevelFrames("terrain-picture");
    auto at = [&](const Vector3& world) { return At(pixels, world); };
    // The valley shows the water's colour: blue over green over red.
    const Rgba water = at(Vector3{-6.0f, kWaterLevel, 0.0f});
    EXPECT_GT(int(water.b), int(water.g) + 20) << water;
    EXPECT_GT(int(water.g), int(water.r)) << water;
    // Just above the plateau stand the blades, green.
    const Rgba blades = at(Vector3{0.5f, 4.5f, -6.0f});
    EXPECT_GT(int(blades.g), int(blades.r) + 20) << blades;
    EXPECT_GT(int(blades.g), int(blades.b) + 20) << blades;
    // The slope facing the sun is brighter than the one facing away; both are rock, grey.
    const Rgba sunlit = at(Vector3{-2.0f, ProfileHeight(14), 0.0f});
    const Rgba shaded = at(Vector3{3.8f, -2.0f, 0.0f});
    EXPECT_GT(Brightness(sunlit), Brightness(shaded) + 60) << sunlit << " against " << shaded;
    EXPECT_LT(Brightness(sunlit), 3 * 250) << sunlit; // lit, not washed out
    EXPECT_NEAR(int(shaded.r), int(shaded.b), 24) << shaded;
    // Sunlit rock: neither grass nor water.
    EXPECT_LE(int(sunlit.g), int(sunlit.r) + 10) << sunlit;
    EXPECT_LE(int(sunlit.b), int(sunlit.r)) << sunlit;
    // Both slopes show the rock texture, lit and in shade: pinned within 20 a channel, which the
    // layers swapped (sand, about (246, 230, 163), on the sunlit slope, the no-layer grey
    // (101, 101, 101) on the other) fail.
    const auto near = [](const Rgba& p, int r, int g, int b)
    { return std::abs(int(p.r) - r) <= 20 && std::abs(int(p.g) - g) <= 20 && std::abs(int(p.b) - b) <= 20; };
    EXPECT_TRUE(near(sunlit, 157, 152, 143)) << sunlit;
    EXPECT_TRUE(near(shaded, 64, 63, 62)) << shaded;
    // The plateau beyond the first blades is grass too.
    const Rgba plateau = at(Vector3{0.5f, 4.0f, 6.0f});
    EXPECT_GT(int(plateau.g), int(plateau.r) + 20) << plateau;
    // (The level has no minimap picture; the map asks for one.)
    for (const std::string& line : log.Lines())
    {
        if (line.find("minimaps/picture") == std::string::npos)
        {
            EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
        }
    }
}

// The game's own frame, with no stage set by hand: the renderer's default frame draws the render
// scene layer by layer and publishes each as the stage, so the map draws its terrain, its grass
// and its water; between frames no stage stands.
TEST_F(TerrainPictureTest, TheGameFrameDrawsTheMapByItsStages)
{
    BuildLevel();
    if (HasFatalFailure())
        return;
    map->Set("LightAngle", SValue::FromVector2({0.5f, -0.5f}));
    const std::vector<Rgba> pixels = DrawLevelFrames("terrain-game-frame");
    EXPECT_EQ(RendererTundra::GetStageBits(), 0u);
    EXPECT_EQ(RendererTundra::GetPassKind(), 0);
    auto at = [&](const Vector3& world) { return At(pixels, world); };
    // The terrain: grass on the plateau beyond the blades, lit rock on the slope facing the sun.
    const Rgba plateau = at(Vector3{0.5f, 4.0f, 6.0f});
    EXPECT_GT(int(plateau.g), int(plateau.r) + 20) << plateau;
    const Rgba sunlit = at(Vector3{-2.0f, ProfileHeight(14), 0.0f});
    EXPECT_GT(Brightness(sunlit), 3 * 40) << sunlit;
    // The water, drawn in its own later stage, over the valley.
    const Rgba water = at(Vector3{-6.0f, kWaterLevel, 0.0f});
    EXPECT_GT(int(water.b), int(water.g) + 20) << water;
    // The near half of the picture, where the camera looks down onto the level, is map up to its
    // sides: no pixel there keeps the clear colour.
    int cleared = 0;
    for (uint32_t row = kSize / 2; row < kSize; ++row)
        for (uint32_t column = kSize / 8; column < kSize - kSize / 8; ++column)
        {
            const Rgba& p = pixels[row * kSize + column];
            cleared += p.r == 0 && p.g == 0 && p.b == 0 ? 1 : 0;
        }
    EXPECT_EQ(cleared, 0);
}

} // namespace Keystone::Test
