#include <gtest/gtest.h>

#include <vector>

#include "engine/kernel/Plugins.h"
#include "engine/render/Material.h"
#include "engine/scene/Path.h"
#include "game/combat/ShootManager.h"
#include "tests/game/map/MapObjectsTestSupport.h"

namespace Keystone::Test
{

// Props on the level's heat grid (a 256 x 256 stand-in map) with a tool-made fire effect.
class MapActorBurnTest : public MapObjectsFixture
{
protected:
    void SetUp() override
    {
        MapObjectsFixture::SetUp();
        BurnGrid::SetMapOverride(true, 256.0f, 256.0f);
        fire = userData->CreateResource("EffectEntityTemplate", "FX/TestFire");
        MapActor::SetFireTemplateOverride(fire);
        AddCamera(); // the scene steps its objects: their world matrices follow them
    }
    void CreateMorePlugins() override
    {
        MapObjectsFixture::CreateMorePlugins();
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
    }

    Resource* MakePath(const char* name, const std::vector<Vector3>& points)
    {
        auto* paths = dynamic_cast<ResourceManager*>(Plugins::Get("PathManager"));
        auto* path = paths != nullptr ? dynamic_cast<Path*>(paths->CreateResource("Path", name)) : nullptr;
        if (path != nullptr)
            path->SetPoints(points);
        return path;
    }

    // A fence with a 2 x 2 local box and a burn path of the points.
    MapActor* AddFence(int32_t id, const Vector3& at, const std::vector<Vector3>& points, bool burnedLook)
    {
        MapActor* prop = AddProp("MapActor", "Fence", id, false);
        prop->SetPosValue(at);
        prop->Set("BoundingBoxType", SValue::FromInt(Entity::BOUNDINGBOX_MANUAL));
        prop->Set("BoundingBox", SValue::FromVector3({-1.0f, 0.0f, -1.0f}), 0);
        prop->Set("BoundingBox", SValue::FromVector3({1.0f, 1.0f, 1.0f}), 1);
        if (!points.empty())
            prop->Set("BurnPath",
                      SValue::FromObject(MakePath(("Burn/" + std::to_string(id)).c_str(), points)));
        if (burnedLook)
            prop->Set("BurnedMaterial", SValue::FromObject(materials->CreateResource("Material", "Burned")));
        Frame();
        return prop;
    }

    Resource* fire = nullptr;
    MaterialManager* materials = nullptr;
};

TEST_F(MapActorBurnTest, ThreeOfFourPointsLitMeansFullyBurned)
{
    // Points beyond the 2 x 2 box: their flames' hot cells lie outside the heat scan.
    MapActor* fence = AddFence(600, {0, 0, 0}, {{-20, 0, 0}, {-10, 0, 0}, {10, 0, 0}, {20, 0, 0}}, true);
    ASSERT_EQ(fence->GetBurnPointCount(), 4u);
    fence->_IgnitePoint(0);
    fence->_IgnitePoint(1);
    fence->_UpdateBurning();
    EXPECT_FALSE(fence->IsFullyBurned());
    fence->_IgnitePoint(2);
    fence->_UpdateBurning();
    EXPECT_TRUE(fence->IsFullyBurned());
    EXPECT_GT(fence->GetBurnBlend(), 0.0f);
    // A lit point makes its cell hot (255: heat 127 and the marker).
    uint8_t* cell = BurnGrid::GetBurnGridCell(-20.0f, 0.0f);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell & BurnGrid::kHeatMask, 127);
    // The restart puts every flame out and the look back.
    fence->Restart();
    EXPECT_FALSE(fence->IsFullyBurned());
    EXPECT_FALSE(fence->IsBurnPointLit(0));
    EXPECT_EQ(fence->GetBurnBlend(), 0.0f);
}

TEST_F(MapActorBurnTest, AFlameOffTheGridStillBurns)
{
    MapActor* fence = AddFence(610, {5000.0f, 0, 0}, {{0, 0, 0}}, false);
    fence->_IgnitePoint(0);
    EXPECT_TRUE(fence->IsBurnPointLit(0));
    EXPECT_NE(fence->GetFire(0), nullptr);
}

TEST_F(MapActorBurnTest, HotGroundLightsNearPointsInTheBurnStep)
{
    MapActor* fence = AddFence(620, {10.0f, 0, 10.0f}, {{0, 0, 0}, {0.5f, 0, 0}, {30, 0, 30}}, false);
    uint8_t* cell = BurnGrid::GetBurnGridCell(10.0f, 10.0f);
    ASSERT_NE(cell, nullptr);
    *cell = 125;
    fence->_UpdateBurning();
    // The two points near the hot cell are lit in that same step; the far one is not.
    EXPECT_TRUE(fence->IsBurnPointLit(0));
    EXPECT_TRUE(fence->IsBurnPointLit(1));
    EXPECT_FALSE(fence->IsBurnPointLit(2));
}

TEST_F(MapActorBurnTest, AFenceMovedBetweenStepsMapsHotGroundThroughItsNewPlace)
{
    // Point 0 at the fence's origin, point 1 two units along x. A first step on cold ground
    // (its matrix used once), then the fence moves and turns a quarter: hot ground under its new
    // origin must light point 0, not what the old matrix would map that cell to.
    MapActor* fence = AddFence(625, {40.0f, 0, 40.0f}, {{0, 0, 0}, {2.0f, 0, 0}}, false);
    fence->_UpdateBurning();
    EXPECT_FALSE(fence->IsBurnPointLit(0));
    fence->SetPosValue({60.0f, 0, 60.0f});
    fence->SetRotValue(QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f));
    Frame();
    uint8_t* cell = BurnGrid::GetBurnGridCell(60.0f, 60.0f);
    ASSERT_NE(cell, nullptr);
    *cell = 125;
    fence->_UpdateBurning();
    EXPECT_TRUE(fence->IsBurnPointLit(0));
    EXPECT_FALSE(fence->IsBurnPointLit(1));
}

TEST_F(MapActorBurnTest, OnlyABurnedLookDarkensOnHotGroundButNeverFinishes)
{
    MapActor* shed = AddFence(630, {20.0f, 0, 20.0f}, {}, true);
    uint8_t* cell = BurnGrid::GetBurnGridCell(20.0f, 20.0f);
    ASSERT_NE(cell, nullptr);
    *cell = 121;
    shed->_UpdateBurning();
    EXPECT_GE(shed->GetBurnAmount(), 1.0f);
    const float first = shed->GetBurnBlend();
    EXPECT_GT(first, 0.0f);
    for (int i = 0; i < 100; ++i)
        shed->_UpdateBurning();
    EXPECT_GT(shed->GetBurnBlend(), first);
    EXPECT_FALSE(shed->IsFullyBurned());
}

TEST_F(MapActorBurnTest, AnActorWithoutBurnAttributesNeverTouchesTheGrid)
{
    MapActor* prop = AddFence(640, {30.0f, 0, 30.0f}, {}, false);
    uint8_t* cell = BurnGrid::GetBurnGridCell(30.0f, 30.0f);
    ASSERT_NE(cell, nullptr);
    *cell = 125;
    prop->_UpdateBurning();
    EXPECT_EQ(*cell, 125);
    EXPECT_FALSE(prop->IsFullyBurned());
}

TEST_F(MapActorBurnTest, OnlyAFireSprayLightsTheNearestPoint)
{
    MapActor* fence = AddFence(650, {40.0f, 0, 40.0f}, {{-1, 0, 0}, {1, 0, 0}}, false);
    fence->Set("Destroyable", SValue::FromBool(true));
    Weapon* water = MakeWeapon("Water", 20);
    Weapon* flamer = MakeWeapon("Flamer", 21);
    flamer->Set("DamageType", SValue::FromInt(1));
    const Vector3 from{45.0f, 0, 40.0f};
    const Vector3 to{41.0f, 0, 40.0f};
    SprayRecord spray;
    spray.weapon = water;
    spray.source = &from;
    spray.target = &to;
    fence->OnHit(HIT_SPRAY, &spray, nullptr);
    EXPECT_FALSE(fence->IsBurnPointLit(0));
    EXPECT_FALSE(fence->IsBurnPointLit(1));
    spray.weapon = flamer;
    fence->OnHit(HIT_SPRAY, &spray, nullptr);
    EXPECT_FALSE(fence->IsBurnPointLit(0));
    EXPECT_TRUE(fence->IsBurnPointLit(1));
}

} // namespace Keystone::Test
