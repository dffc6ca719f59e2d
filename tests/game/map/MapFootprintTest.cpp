#include <gtest/gtest.h>

#include "game/ai/NavGrid.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

TEST(MapCellsTest, APointMapsToTheCellItTruncatesTo)
{
    NavGrid::SetScale(1.0f);
    struct Case
    {
        float x;
        float z;
        bool inside;
        int32_t cx;
        int32_t cz;
    };
    const Case cases[] = {
        {-256.5f, 10.0f, true, 0, 266}, // truncation towards zero keeps half a cell outside in cell 0
        {256.5f, 0.0f, false, 0, 0},    // beyond the last column: no cell, not the next row's first
        {255.99f, 255.99f, true, 511, 511}, {0.0f, 0.0f, true, 256, 256}, {-257.0f, 0.0f, false, 0, 0},
        {0.0f, -300.0f, false, 0, 0},       {0.0f, 256.0f, false, 0, 0},  {1e30f, 0.0f, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        int32_t cx = -7;
        int32_t cz = -7;
        EXPECT_EQ(Map::WorldToCell(c.x, c.z, cx, cz), c.inside) << c.x << "," << c.z;
        EXPECT_EQ(Map::CellIndexAt(c.x, c.z), c.inside ? c.cz * 512 + c.cx : -1) << c.x << "," << c.z;
        if (c.inside)
        {
            EXPECT_EQ(cx, c.cx);
            EXPECT_EQ(cz, c.cz);
        }
    }
}

class MapFootprintTest : public GameSceneFixture
{
protected:
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        NavGrid::SetScale(1.0f);
        NavGrid::Clear();
        Game::SetFixedFrameSeconds(1.0f);
    }
    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        GameSceneFixture::TearDown();
        NavGrid::Clear();
    }
    Character* AddCharacter(const char* name, const Vector3& pos)
    {
        auto* character = Make<Character>("Character", name);
        character->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(character);
        Frame();
        return character;
    }
    // One movement step at the velocity (one second a frame), stored as the character's place.
    void Step(Character* c, float vx, float vz)
    {
        c->SetPosValue(Map::MoveCharacter(c, Vector2{vx, vz}, 0.0f));
    }
    static uint8_t CellAt(float x, float z) { return NavGrid::Cells()[Map::CellIndexAt(x, z)]; }
};

TEST_F(MapFootprintTest, AMovingCharacterCarriesItsWeightAndTakesItAway)
{
    auto* map = Make<Map>("Map", "Level");
    scene->AddObject(map);
    Frame();
    Character* c = AddCharacter("Walker", Vector3{10.2f, 0.0f, 20.2f});
    Step(c, 0.0f, 0.0f); // first move: the footprint goes down
    EXPECT_EQ(CellAt(10.2f, 20.2f), 14);
    Step(c, 0.5f, 0.0f); // within the cell: nothing changes
    EXPECT_EQ(CellAt(10.2f, 20.2f), 14);
    Step(c, 1.0f, 0.0f); // into the next cell: the weight moves
    EXPECT_EQ(CellAt(10.2f, 20.2f), 0);
    EXPECT_EQ(CellAt(11.7f, 20.2f), 14);
    Character* other = AddCharacter("Neighbour", Vector3{11.5f, 0.0f, 20.5f});
    Step(other, 0.0f, 0.0f);
    EXPECT_EQ(CellAt(11.7f, 20.2f), 28);
    Step(c, 300.0f, 0.0f); // off the grid: no footprint
    EXPECT_EQ(CellAt(11.7f, 20.2f), 14);
    EXPECT_EQ(c->GetNavFootprint().cell, -1);
    scene->RemoveObject(other);
    Frame();
    EXPECT_EQ(CellAt(11.7f, 20.2f), 0); // leaving the scene takes it off
}

TEST_F(MapFootprintTest, WithoutAMapNoFootprintIsKept)
{
    Character* c = AddCharacter("Walker", Vector3{10.2f, 0.0f, 20.2f});
    Step(c, 0.0f, 0.0f);
    EXPECT_EQ(CellAt(10.2f, 20.2f), 0);
    EXPECT_EQ(c->GetNavFootprint().cell, -1);
}

} // namespace Keystone::Test
