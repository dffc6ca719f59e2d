// Marks the map lays on what it draws, seen on the headless GL device (llvmpipe through EGL): a
// road lying on the terrain the terrain tool made, drawn by the game material right after the
// terrain in the colour pass; ground marks (a ring over a slope, a selection circle flat on a
// crate); a decal on a crate's top. Each picture is saved under the build folder, and each check looks
// where the mark should be, so it fails when the mark is not drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/geometry/MeshResource.h"
#include "game/combat/ShootManager.h"
#include "game/flow/Config.h"
#include "game/map/FiredDecal.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/map/MapPath.h"
#include "game/map/MapRoad.h"
#include "game/render/ParticleMaterial.h"
#include "engine/physics/PhysicBody.h"
#include "engine/physics/PhysicManager.h"
#include "tests/game/DecalTestSupport.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/render/gl/GameLevelFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kMarksSize = 128;

// The terrain: 33 x 33 vertices one unit apart, centred on the origin: flat ground at height 0
// west of x = 0, a slope rising eastwards to 4 at x = 4, a plateau beyond.
constexpr uint32_t kMarksSide = 33;
constexpr float kMarksLow = -8.0f;
constexpr float kMarksHigh = 8.0f;

float MarksGroundHeight(float x)
{
    if (x <= 0.0f)
        return 0.0f;
    return x >= 4.0f ? 4.0f : x;
}

class MapMarksPictureTest : public GameLevelFixture
{
protected:
    MapMarksPictureTest() : GameLevelFixture(std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base") {}

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPictureDevice(renderer, kMarksSize, "ks-marks-picture-shadercache.bin"));
    }

    void TearDown() override
    {
        for (MapPath* path : paths)
        {
            scene->RemoveObject(path);
            path->Delete();
        }
        MapRoad::ClearRoadList(true);
        GameLevelFixture::TearDown();
    }

    void CreateMorePlugins() override
    {
        GameLevelFixture::CreateMorePlugins();
        CreatePlugin<MapPath>(root);
        CreatePlugin<MapRoad>(root);
        CreatePlugin<ParticleMaterial>(materials);
        CreatePlugin<ParticleMaterialInstance>(materials);
        if (Plugins::Get("MeshResourceManager") == nullptr)
        {
            PluginNode* meshes = CreatePlugin<MeshResourceManager>(root);
            CreatePlugin<MeshResource>(meshes);
            CreatePlugin<MeshResourceInstance>(meshes);
        }
        CreateDecalPlugins(root);
        CreatePlugin<MapActor>(root);
    }

    // The level: the tool's terrain, the game camera from the south looking steeply down, the
    // map with the base folder's terrain material, lit from above.
    void BuildMarksLevel()
    {
        ASSERT_EQ(RunTerrainTool("marks", kMarksSide, kMarksLow, kMarksHigh, [](float x, float) { return MarksGroundHeight(x); }),
                  "");

        camera = Make<GameCamera>("GameCamera", "GameCam");
        PlacePictureCamera(camera, scene, game, 55.0f, Vector3{0.0f, 24.0f, -14.0f});

        map = Make<Map>("Map", "Level");
        map->Set("Size", SValue::FromVector2({32, 32}));
        map->Set("BlockSize", SValue::FromInt(4));
        map->Set("Material", SValue::FromObject(Definition("Fired/Terrain")));
        map->Set("EnableWater", SValue::FromBool(false));
        map->Set("LightColor", SValue::FromVector3({1.0f, 1.0f, 1.0f}));
        map->Set("Ambient", SValue::FromVector4({0.3f, 0.3f, 0.3f, 1.0f}));
        map->Set("HemiSphereSky", SValue::FromVector3({0.3f, 0.3f, 0.3f}));
        map->Set("HemiSphereGround", SValue::FromVector3({0.1f, 0.1f, 0.1f}));
        map->Set("LightAngle", SValue::FromVector2({0.0f, -1.2f}));
        scene->AddObject(map);
        Settle();
        camera->Update();
        ASSERT_TRUE(map->GetTerrain()->IsLoaded());
        EXPECT_NEAR(map->GetTerrain()->GetHeight(-3.0f, 0.0f), 0.0f, 0.05f);
    }

    // An unlit game material of the colour, blended by alpha, loaded.
    Resource* MarkMaterial(const char* name, const Vector4& colour, bool decals = false)
    {
        Resource* material = materials->CreateResource("FiredMaterial", name);
        EXPECT_NE(material, nullptr) << name;
        if (material == nullptr)
            return nullptr;
        material->Set("Diffuse", SValue::FromVector4(colour));
        material->Set("Lighting", SValue::FromBool(false));
        material->Set("Fog", SValue::FromBool(false));
        material->Set("AlphaBlend", SValue::FromInt(1));
        material->Set("Decals", SValue::FromBool(decals));
        material->RequestLoad();
        Settle();
        return material;
    }

    // An unlit, untextured ground-mark material blended by alpha: the marks show their colour.
    Resource* GroundMarkMaterial(const char* name)
    {
        Resource* material = materials->CreateResource(ParticleMaterial::ClassKey, name);
        EXPECT_NE(material, nullptr) << name;
        if (material == nullptr)
            return nullptr;
        material->Set("BlendMode", SValue::FromEnum(1));
        material->Set("Lighting", SValue::FromBool(false));
        material->Set("Fog", SValue::FromBool(false));
        material->RequestLoad();
        Settle();
        return material;
    }

    Rgba MarksAt(const std::vector<Rgba>& pixels, const Vector3& world) const
    {
        return PictureAt(pixels, kMarksSize, *camera, world);
    }

    LogCapture log;
    GameCamera* camera = nullptr;
    std::vector<MapPath*> paths;
};

} // namespace

// A blue road across the flat ground, north to south, its first unit fading in: blue along the
// path, bare sand beside it, and fainter where it begins.
TEST_F(MapMarksPictureTest, ARoadLiesOnTheTerrainAndFadesInAtItsStart)
{
    BuildMarksLevel();
    if (HasFatalFailure())
        return;
    Resource* paint = MarkMaterial("RoadPaint", {0.1f, 0.2f, 0.9f, 1.0f});
    auto* road = Make<MapRoad>("MapRoad", "Road");
    road->Set("Width", SValue::FromFloat(2.0f));
    road->Set("EndSize", SValue::FromFloat(2.0f));
    road->Set("Material", SValue::FromObject(paint));
    road->SetPoints({{-3.0f, 0.0f, -6.0f}, {-3.0f, 0.0f, 6.0f}});
    scene->AddObject(road);
    paths.push_back(road);

    const std::vector<Rgba> pixels = DrawLevelFrames("map-marks-road");
    const Rgba middle = MarksAt(pixels, {-3.0f, 0.0f, 1.0f});
    const Rgba start = MarksAt(pixels, {-3.0f, 0.0f, -5.5f});
    const Rgba beside = MarksAt(pixels, {-6.0f, 0.0f, 1.0f});
    // The road's colour along the path.
    EXPECT_GT(int(middle.b), int(middle.r) + 60) << middle;
    // Bare sand beside it: warm, not blue.
    EXPECT_GT(int(beside.r), int(beside.b)) << beside;
    // Where the road begins it fades in: less blue than along its middle, yet not bare ground.
    EXPECT_GT(int(start.b), int(start.r)) << start;
    EXPECT_LT(int(start.b) - int(start.r), int(middle.b) - int(middle.r) - 20) << start << " against " << middle;
    for (const std::string& line : log.Lines())
        if (line.find("minimaps/marks") == std::string::npos)
        {
            EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
        }
}

// A green ring over the slope (its grid follows the terrain up the rise): green on the foot, the
// middle and the top of the slope under it, bare sand beside it.
TEST_F(MapMarksPictureTest, ARingLiesOverTheSlope)
{
    BuildMarksLevel();
    if (HasFatalFailure())
        return;
    Resource* ring = GroundMarkMaterial("RingMark");
    ASSERT_NE(ring, nullptr);
    const std::vector<Rgba> pixels = DrawLevelFrames(
        "map-marks-ring",
        [&]
        {
            EXPECT_TRUE(GroundMesh::Create({-0.5f, -2.0f}, {4.5f, 3.0f}, ring, 0.0f, 0.0f, 0.0f,
                                           {0.1f, 0.9f, 0.1f, 1.0f}, nullptr));
        });
    for (const Vector3& onSlope : {Vector3{0.5f, 0.5f, 0.5f}, Vector3{2.0f, 2.0f, 0.5f}, Vector3{3.5f, 3.5f, 0.5f}})
    {
        const Rgba mark = MarksAt(pixels, onSlope);
        EXPECT_GT(int(mark.g), int(mark.r) + 60) << mark << " at x " << onSlope.x;
        EXPECT_GT(int(mark.g), int(mark.b) + 60) << mark << " at x " << onSlope.x;
    }
    const Rgba beside = MarksAt(pixels, {-4.0f, 0.0f, 0.5f});
    EXPECT_LT(int(beside.g), int(beside.r) + 10) << beside;
}

// A selection circle asked at a character's height over a crate lies flat on the crate's top (a
// 2-unit box standing on the flat ground, a body the circle's downward ray finds), not on the
// ground under it: it shows where the top is, not where the ground under the top is.
TEST_F(MapMarksPictureTest, ASelectionCircleLiesFlatOnACrateTop)
{
    BuildMarksLevel();
    if (HasFatalFailure())
        return;
    auto* body = dynamic_cast<PhysicBody*>(physics->CreateResource("PhysicBody", "CrateBody"));
    ASSERT_NE(body, nullptr);
    body->Set("Shape", SValue::FromEnum(PhysicBody::SHAPE_BOX));
    body->Set("Mass", SValue::FromFloat(0.0f));
    auto* crate = Make<Actor>("Actor", "Crate");
    crate->SetPosValue({-4.0f, 1.0f, 2.0f});
    scene->AddObject(crate);
    crate->Set("Resource", SValue::FromObject(body), 0);
    if (auto* instance = dynamic_cast<ResourceInstance*>(crate->GetResource(0)))
        instance->Set("Size", SValue::FromVector3({2.0f, 2.0f, 2.0f}));
    physics->SetEnabledCB(SValue::FromBool(true), 0);
    Settle();
    PhysicManager::RaycastResult hit;
    physics->RaycastClosest(Vector3{-4.0f, 3.0f, 2.0f}, Vector3{-4.0f, -100.0f, 2.0f}, 255, 129, &hit, nullptr);
    ASSERT_TRUE(hit.hit);
    EXPECT_NEAR(hit.point.y, 2.0f, 0.05f);

    Resource* circle = GroundMarkMaterial("SelectionMark");
    ASSERT_NE(circle, nullptr);
    const std::vector<Rgba> pixels = DrawLevelFrames(
        "map-marks-selection",
        [&]
        {
            EXPECT_TRUE(GroundMesh::Create({-4.8f, 1.2f}, {-3.2f, 2.8f}, circle, 0.0f, 0.0f, 2.5f,
                                           {0.9f, 0.1f, 0.9f, 1.0f}, nullptr));
        });
    const Rgba top = MarksAt(pixels, {-4.0f, 2.0f, 2.0f});
    EXPECT_GT(int(top.r), int(top.g) + 60) << top;
    EXPECT_GT(int(top.b), int(top.g) + 60) << top;
    // Where the ground under the crate's top shows, no circle.
    const Rgba ground = MarksAt(pixels, {-4.0f, 0.0f, 1.3f});
    EXPECT_LT(int(ground.b), int(ground.g) + 20) << ground;
    physics->SetEnabledCB(SValue::FromBool(false), 0);
}

// A red decal on the top of a grey 2-unit crate: red within its radius on the top, the crate's
// own grey beyond it.
TEST_F(MapMarksPictureTest, ADecalMarksACrateTop)
{
    BuildMarksLevel();
    if (HasFatalFailure())
        return;
    // The crate: a 2-unit box, its top at 2 (standing on the flat ground at (-4, 2)).
    WriteFile("meshes/markcrate.obj",
              "o crate\nusemtl wood\n"
              "v -1 2 -1\nv 1 2 -1\nv 1 2 1\nv -1 2 1\nv -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\n"
              "f 1 4 3\nf 1 3 2\nf 5 1 2\nf 5 2 6\nf 6 2 3\nf 6 3 7\nf 7 3 4\nf 7 4 8\nf 8 4 1\nf 8 1 5\n");
    auto* meshes = dynamic_cast<ResourceManager*>(Plugins::Get("MeshResourceManager"));
    ASSERT_NE(meshes, nullptr);
    Resource* mesh = meshes->CreateResource("MeshResource", "meshes/markcrate.obj");
    ASSERT_NE(mesh, nullptr);
    mesh->Set("FileName", SValue::FromString("meshes/markcrate.obj"));
    mesh->RequestLoad();
    Settle();
    Resource* wood = MarkMaterial("MarkWood", {0.5f, 0.5f, 0.5f, 1.0f});
    wood->Set("AlphaBlend", SValue::FromInt(0));
    Resource* paint = MarkMaterial("MarkPaint", {0.9f, 0.05f, 0.05f, 1.0f}, true);
    auto* crate = Make<MapActor>("MapActor", "Crate");
    crate->Set("NetworkID", SValue::FromInt(31));
    crate->SetPosValue({-4.0f, 0.0f, 2.0f});
    scene->AddObject(crate);
    crate->Set("Resource", SValue::FromObject(mesh), 0);
    ASSERT_NE(crate->GetResource(0), nullptr);
    crate->GetResource(0)->Set("Material", SValue::FromObject(wood));
    Settle();

    auto* decal = Make<FiredDecal>("FiredDecal", "ZTemp/_decal/31_1");
    decal->Set("Radius", SValue::FromFloat(0.6f));
    decal->SetPosValue({-4.0f, 2.3f, 2.0f});
    decal->SetTimes(100.0f, 100.5f);
    decal->SetTarget(crate);
    decal->SetMaterial(paint);
    scene->AddObject(decal);
    Settle();

    const std::vector<Rgba> pixels = DrawLevelFrames("map-marks-crate-decal");
    const Rgba marked = MarksAt(pixels, {-4.0f, 2.0f, 2.0f});
    const Rgba plain = MarksAt(pixels, {-4.8f, 2.0f, 1.2f});
    EXPECT_GT(int(marked.r), int(marked.g) + 60) << marked;
    EXPECT_LT(int(plain.r), int(plain.g) + 20) << plain;
    EXPECT_GT(Brightness(plain), 3 * 60) << plain; // the crate's grey, not the ground
}

} // namespace Keystone::Test
