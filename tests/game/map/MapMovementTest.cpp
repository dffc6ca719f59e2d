#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/PhysicBody.h"
#include "engine/physics/PhysicCharacter.h"
#include "engine/scene/Actor.h"
#include "game/ai/NavGrid.h"
#include "tests/game/map/TerrainTestSupport.h"

namespace Keystone::Test
{
namespace
{

// A character that walks at a set velocity, moving through the map from its own update as the
// game's characters do (the body's place is read in the same frame as it is stored).
class Walker : public Character
{
    KS_PLUGIN_CLASS(Walker, "Walker")
    KS_PROTOTYPE(Walker)

public:
    void onUpdate() override { SetPosValue(Map::MoveCharacter(this, walk, 0.0f)); }
    Vector2 walk;
};

constexpr float kMoveFrame = 1.0f / 30.0f;
constexpr float kGround = 1.5f;

} // namespace

// A flat terrain at height 1.5 under a 64 x 64 map, frames of 1/30 s and one physics step each.
class MapMovementTest : public TerrainFixture
{
protected:
    void CreateMorePlugins() override
    {
        TerrainFixture::CreateMorePlugins();
        CreatePlugin<Walker>(root);
    }
    void SetUp() override
    {
        TerrainFixture::SetUp();
        NavGrid::SetScale(1.0f);
        NavGrid::Clear();
        Game::SetFixedFrameSeconds(kMoveFrame);
        physics->SetFrameTimeSource([] { return int64_t(33334); });
        AddCamera();
    }
    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        TerrainFixture::TearDown();
        NavGrid::Clear();
    }

    // The level: its terrain loaded and the map the current one, with physics on or off.
    Map* MakeLevel(bool withPhysics)
    {
        physics->Set("Enabled", SValue::FromBool(withPhysics));
        WriteHmap(HmapBytes(65, 65, [](uint32_t, uint32_t) { return kGround; }));
        Map* map = LoadTerrain({64, 64}, 16);
        scene->AddObject(map);
        Frame();
        map->GetTerrain()->Update();
        return map;
    }
    Walker* AddWalker(const char* name, const Vector3& pos, bool withBody = true)
    {
        auto* walker = Make<Walker>("Walker", name);
        walker->Set("Pos", SValue::FromVector3(pos));
        if (withBody)
        {
            Resource* body = physics->FindResource("Walker");
            if (body == nullptr)
                body = physics->CreateResource("PhysicCharacter", "Walker");
            walker->Set("PhysicBody", SValue::FromObject(body));
        }
        scene->AddObject(walker);
        Frame();
        return walker;
    }
    // A static box of the size standing at the place.
    void AddWall(const Vector3& pos, const Vector3& size)
    {
        auto* wall = dynamic_cast<PhysicBody*>(physics->CreateResource("PhysicBody", "Wall"));
        ASSERT_NE(wall, nullptr);
        wall->Set("Shape", SValue::FromEnum(PhysicBody::SHAPE_BOX));
        wall->Set("Mass", SValue::FromFloat(0.0f));
        auto* actor = Make<Actor>("Actor", "Wall");
        actor->SetPosValue(pos);
        actor->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
        actor->SetActiveValue(true);
        scene->AddObject(actor);
        actor->Set("Resource", SValue::FromObject(wall), 0);
        ASSERT_NE(actor->GetResource(0), nullptr);
        actor->GetResource(0)->Set("Size", SValue::FromVector3(size));
        Frame();
    }
    // One game frame (every walker moves) and the physics step after it.
    void Step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            Frame();
            physics->Update();
        }
    }
    void ExpectWalkedThroughTheWall(Walker* walker)
    {
        AddWall({3, kGround, 0}, {1, 4, 10});
        walker->walk = {4, 0};
        Step(30);
        EXPECT_NEAR(walker->GetPos().x, 4.0f, 1e-3f);
        EXPECT_NEAR(walker->GetPos().y, kGround, 1e-3f);
    }
    static float Distance2D(const Character* a, const Character* b)
    {
        return std::hypot(a->GetPos().x - b->GetPos().x, a->GetPos().z - b->GetPos().z);
    }
};

TEST_F(MapMovementTest, AWallStopsACharacterThatPhysicsMoves)
{
    MakeLevel(true);
    ASSERT_TRUE(Map::GetCurrentMap()->GetTerrain()->IsPhysicsActive());
    AddWall({3, kGround, 0}, {1, 4, 10});
    Walker* walker = AddWalker("Hero", {0, kGround, 0});
    walker->walk = {4, 0};
    Step(60); // eight units of walking, the wall's near face at 2.5
    const float radius = walker->GetCharSize().x / 2;
    EXPECT_LT(walker->GetPos().x, 2.5f - radius + 0.05f);
    EXPECT_GT(walker->GetPos().x, 2.5f - radius - 0.3f);
    EXPECT_NEAR(walker->GetPos().z, 0.0f, 1e-3f);
    EXPECT_NEAR(walker->GetPos().y, kGround, 1e-3f) << "snapped to the ground";
}

TEST_F(MapMovementTest, TwoCharactersPushingNeverOverlap)
{
    MakeLevel(true);
    Walker* left = AddWalker("Left", {-2, kGround, 0});
    Walker* right = AddWalker("Right", {2, kGround, 0});
    left->walk = {3, 0};
    right->walk = {-3, 0};
    const float touching = left->GetCharSize().x; // two radii
    float closest = Distance2D(left, right);
    bool passed = false;
    for (int frame = 0; frame < 90; ++frame)
    {
        Step();
        closest = std::min(closest, Distance2D(left, right));
        passed = passed || left->GetPos().x >= right->GetPos().x;
    }
    EXPECT_FALSE(passed) << "neither walks through the other";
    // Both push on with their full speed every frame: the contact gives a little (the 2D world's
    // soft contacts), never more than a fifth of a body.
    EXPECT_GE(closest, 0.8f * touching - 1e-3f);
    EXPECT_LT(Distance2D(left, right), touching + 0.05f) << "they met and hold each other";
}

TEST_F(MapMovementTest, APlaceSetOnTheBodyIsWhereTheCharacterStandsNext)
{
    MakeLevel(true);
    Walker* walker = AddWalker("Warper", {0, kGround, 0});
    auto* body = dynamic_cast<PhysicCharacterInstance*>(walker->GetPhysicBody());
    ASSERT_NE(body, nullptr);
    // What a warp's arrival and a large network correction do.
    body->SetPosition2D(Vector2{10.0f, -5.0f});
    Step();
    EXPECT_NEAR(walker->GetPos().x, 10.0f, 1e-4f);
    EXPECT_NEAR(walker->GetPos().z, -5.0f, 1e-4f);
    EXPECT_NEAR(walker->GetPos().y, kGround, 1e-3f);
    EXPECT_EQ(walker->GetNavFootprint().cell, Map::CellIndexAt(10.0f, -5.0f));
}

// Without physics, or without a character body, the velocity is integrated as before: the
// wall's place is no obstacle.
TEST_F(MapMovementTest, WithPhysicsOffTheVelocityIsIntegrated)
{
    MakeLevel(false);
    ExpectWalkedThroughTheWall(AddWalker("Walker", {0, kGround, 0}));
}

TEST_F(MapMovementTest, ACharacterWithoutABodyIsNotMovedByPhysics)
{
    MakeLevel(true);
    ExpectWalkedThroughTheWall(AddWalker("Walker", {0, kGround, 0}, false));
}

} // namespace Keystone::Test
