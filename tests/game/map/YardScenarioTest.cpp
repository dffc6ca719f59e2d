// A designer's yard (tests/data/map): the scene file holds a patrol path and a farm lane, both
// shaped by their "Curve" data, and the level script (yard.lua) lays a blood pool that dries up
// in three seconds and places a crate. Played headless on fixed 1/60 s frames: the lane queues
// for drawing, the pool goes at 3 s, a shot at the crate leaves the game's bullet hole on it,
// and the hole fades and goes by itself 5.5 s later.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "game/combat/ShootManager.h"
#include "game/flow/Config.h"
#include "game/map/FiredDecal.h"
#include "game/map/GroundMesh.h"
#include "game/map/MapPath.h"
#include "game/map/MapRoad.h"
#include "tests/game/DecalTestSupport.h"
#include "tests/game/map/MapObjectsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

std::string ReadYardFile(const char* name)
{
    std::ifstream in(std::filesystem::path(KS_TEST_DATA_DIR) / "map" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class YardScenarioTest : public MapObjectsFixture
{
protected:
    void WriteData() override
    {
        MapObjectsFixture::WriteData();
        WriteFile("resources/Material.xml", ReadYardFile("Material.xml"));
        WriteFile("scenes/yard.scene", ReadYardFile("yard.scene"));
        WriteFile("meshes/yardcrate.obj", ReadYardFile("yardcrate.obj"));
    }

    void CreateMorePlugins() override
    {
        MapObjectsFixture::CreateMorePlugins();
        CreatePlugin<Renderer>(root);
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<::MapPath>(root);
        CreatePlugin<::MapRoad>(root);
        CreatePlugin<::GroundMesh>(root);
        CreateDecalPlugins(root);
    }

    void SetUp() override
    {
        MapObjectsFixture::SetUp();
        game->SetState(Game::GS_GAME);
        // The level's crate mesh, loaded as the level's loading does before its script runs.
        auto* crate = static_cast<MeshResource*>(meshes->CreateResource("MeshResource", "meshes/yardcrate.obj"));
        ASSERT_NE(crate, nullptr);
        crate->Set("FileName", SValue::FromString("meshes/yardcrate.obj"));
        crate->onLoad();
        crate->_SetState(ILoadable::LS_LOADED);
        rifle = MakeWeapon("YardRifle", 1);
        rifle->Set("Damage", SValue::FromFloat(1.0f));
        rifle->Set("DecalRadius", SValue::FromFloat(0.4f));
        rifle->Set("Decal", SValue::FromObject(materials->FindResource("Yard/BulletHole")));
    }

    void TearDown() override
    {
        MapRoad::ClearRoadList(true);
        MapObjectsFixture::TearDown();
    }

    // Frames of 1/60 s for the seconds given, the game's update with each.
    void Play(float seconds)
    {
        for (int i = 0; i < int(seconds * 60.0f + 0.5f); ++i)
        {
            Frame();
            game->Update();
        }
    }

    template <class T>
    T* Find(const char* name)
    {
        return dynamic_cast<T*>(scene->FindObject(name));
    }

    MaterialManager* materials = nullptr;
    Weapon* rifle = nullptr;
    LogCapture log;
};

} // namespace

TEST_F(YardScenarioTest, TheDesignersYardLaysItsLanePoolAndCrateAndTheMarksGoInTime)
{
    LoadSceneFile("yard.scene");
    // The path and the lane took their points from their "Curve" data.
    auto* trail = Find<::MapPath>("PatrolTrail");
    ASSERT_NE(trail, nullptr);
    ASSERT_EQ(trail->GetPoints().size(), 3u);
    EXPECT_FLOAT_EQ(trail->GetLength(), 20.0f);
    auto* lane = Find<::MapRoad>("FarmLane");
    ASSERT_NE(lane, nullptr);
    ASSERT_EQ(lane->GetPoints().size(), 2u);
    EXPECT_FLOAT_EQ(lane->GetLength(), 12.0f);
    EXPECT_FLOAT_EQ(lane->GetWidth(), 3.0f);
    ASSERT_NE(lane->GetMaterial(), nullptr);
    EXPECT_EQ(lane->GetMaterial()->GetMaster(), materials->FindResource("Yard/Lane"));
    // Each frame's update queues the lane once for the map's drawing.
    Play(0.1f);
    EXPECT_EQ(MapRoad::GetQueuedCount(), 1u);

    scripts->RunNow(ReadYardFile("yard.lua").c_str(), nullptr);
    scripts->RunNow("Yard.Start()", nullptr);
    Play(1.0f / 60.0f);
    auto* pool = Find<::GroundMesh>("YardPool");
    auto* crate = Find<MapActor>("YardCrate");
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(crate, nullptr);
    EXPECT_TRUE(pool->IsInScene());
    EXPECT_GT(pool->GetLifeTime(), 2.9f);
    ASSERT_NE(dynamic_cast<MeshResourceInstance*>(crate->GetResource(0)), nullptr);

    // A shot at the crate's front face: the game marks it with the rifle's bullet hole.
    BulletRecord bullet;
    bullet.position = crate->GetPos() + Vector3{0.0f, 1.0f, -1.0f};
    bullet.direction = {0, 0, 1};
    bullet.weapon = rifle;
    crate->OnHit(HIT_BULLET, &bullet, nullptr);
    Play(1.0f / 60.0f);
    FiredDecal* hole = nullptr;
    for (FiredDecal* decal : Decals())
        hole = decal->GetTarget() == crate ? decal : hole;
    ASSERT_NE(hole, nullptr);
    EXPECT_EQ(hole->GetTargetMesh(), crate->GetResource(0));
    EXPECT_GT(hole->GetTriangleCount(), 0u);
    hole->AddRef();

    // The pool dries up at three seconds; the hole stays until its own 5.5 s are over.
    Play(2.9f);
    EXPECT_TRUE(pool->IsInScene());
    Play(0.2f);
    EXPECT_EQ(Find<::GroundMesh>("YardPool"), nullptr);
    EXPECT_TRUE(hole->IsInScene());
    Play(2.5f);
    EXPECT_FALSE(hole->IsInScene());
    hole->Release();
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

} // namespace Keystone::Test
