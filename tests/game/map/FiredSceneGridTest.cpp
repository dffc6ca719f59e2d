/*
 * Checks that objects are filed by the terrain block they stand on and dropped from view when that
 * block is not flagged near. Most map tests place entities, call Rebuild to turn the grid on,
 * overwrite the terrain's near flags, then run a frame and read cell indexes and visibility. That
 * last frame matters, because the grid stays dirty until it runs. The terrain spans -128 to 128 on
 * both axes in blocks of 16, so a point's block is floor((z + 128) / 16) x 16 + floor((x + 128) /
 * 16).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/map/FiredHeightmap.h"
#include "game/map/FiredSceneGrid.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{
namespace
{

// GetCellIndex is compared as unsigned, while BlockOfPoint and BlockOfBox are compared with the
// signed constant, hence the cast.
constexpr uint32_t kNoBlock = static_cast<uint32_t>(SceneTree::kNoBlock);

class FiredSceneGridTest : public GameSceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        CreatePlugin<FiredSceneGrid>(root->FindChild("Scene"));
    }
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        AddCamera();
        Frame();
    }
    // Gives null when the scene's tree is of another type; the first test asserts on that, the
    // others rely on it.
    FiredSceneGrid* Grid() { return dynamic_cast<FiredSceneGrid*>(scene->GetSceneTree()); }

    // The map joins the scene and carries the terrain.
    Map* AddMap()
    {
        auto* map = Make<Map>("Map", "Map");
        terrain = map->_EnsureTerrain();
        terrain->_SetLayout(256, 256, 16);
        scene->AddObject(map);
        Frame();
        return map;
    }
    // Objects are filed by x and z, so y stays 0. The new entity has no meaningful block until a
    // frame has run with the grid on.
    Entity* Place(const char* name, float x, float z)
    {
        auto* entity = Make<Entity>("Entity", name);
        entity->SetPosValue({x, 0.0f, z});
        scene->AddObject(entity);
        return entity;
    }
    // Keeps the order of the input, so callers can compare the order of a query's answer as well
    // as its members.
    static std::vector<std::string> Names(const std::vector<Entity*>& entities)
    {
        std::vector<std::string> names;
        for (Entity* entity : entities)
            if (entity->GetName() != "Cam" && entity->GetName() != "Map" && entity->GetName() != "SunLight" &&
                entity->GetName() != "Sky") // the camera, the map and the map's sun and sky stand at the origin
                names.push_back(entity->GetName().c_str());
        return names;
    }

    // Null until AddMap has run; a test without a map must not touch it.
    FiredHeightmap* terrain = nullptr;
};

TEST_F(FiredSceneGridTest, TheGameGridStandsInTheEngineTreesPlace)
{
    ASSERT_NE(Grid(), nullptr);
    EXPECT_STREQ(Grid()->GetDescription(), "FiredSceneGrid");
    EXPECT_FALSE(Grid()->IsGridEnabled());
    // Rebuild takes effect in two steps: the grid counts as enabled at once, but remains dirty
    // until the next frame has worked through it.
    EXPECT_TRUE(Grid()->Rebuild());
    EXPECT_TRUE(Grid()->IsGridEnabled());
    EXPECT_TRUE(Grid()->IsGridDirty());
    Frame();
    EXPECT_FALSE(Grid()->IsGridDirty());
}

TEST_F(FiredSceneGridTest, BeforeTheFirstTerrainLoadTheGridDropsNothing)
{
    // No map has loaded a terrain, so the grid was never turned on.
    Entity* far = Place("Far", 100, 100);
    Frame();
    Frame();
    EXPECT_EQ(Grid()->GetCellCount(), 0u);
    EXPECT_EQ(far->GetCellIndex(), 0u);
    EXPECT_TRUE(far->IsVisible());
    EXPECT_EQ(Grid()->BlockOfPoint({100, 0, 100}), 0);
    EXPECT_TRUE(Grid()->ObjectsInBlock(0).empty());
}

// The index is z block x 16 + x block: at 100, (100 + 128) / 16 = 14.25 gives 14 on both axes, so
// 14 x 16 + 14 = 238. Corner lands in block 0, whose flag is cleared like Far's, yet it must stay
// visible.
TEST_F(FiredSceneGridTest, ObjectsOfBlocksAwayFromTheViewAreDroppedAndBlockZeroAlwaysCounts)
{
    AddMap();
    Entity* corner = Place("Corner", -120, -120); // block 0
    Entity* centre = Place("Centre", 0, 0);       // block 8 x 16 + 8
    Entity* far = Place("Far", 100, 100);         // block 14 x 16 + 14
    Frame();
    ASSERT_TRUE(Grid()->Rebuild());
    // This is a reference to the terrain's own flags, so the writes below decide what the next
    // frame drops. Clearing them all and setting 136 leaves Centre's block as the one marked near.
    std::vector<bool>& nearBits = terrain->_GetBlockNear();
    nearBits.assign(nearBits.size(), false);
    nearBits[136] = true;
    Frame();
    // One flag a terrain block.
    EXPECT_EQ(Grid()->GetCellCount(), 256u);
    EXPECT_FALSE(Grid()->IsGridDirty());
    EXPECT_EQ(corner->GetCellIndex(), 0u);
    EXPECT_EQ(centre->GetCellIndex(), 136u);
    EXPECT_EQ(far->GetCellIndex(), 238u);
    EXPECT_TRUE(corner->IsVisible());
    EXPECT_TRUE(centre->IsVisible());
    EXPECT_FALSE(far->IsVisible());
}

// The terrain is half open: -128 belongs to the first block and 128 is already outside. With every
// near flag cleared, an object wrongly clamped into a border block other than 0 would vanish,
// which is what the visibility check catches. The 1e9 case covers a coordinate far beyond any
// block number.
TEST_F(FiredSceneGridTest, ObjectsOffTheTerrainStandInNoBlockAndAreNeverDropped)
{
    AddMap();
    const struct
    {
        const char* name;
        float x, z;
    } cases[] = {{"Left", -129, 0}, {"Back", 0, -400}, {"Right", 128, 0}, {"Front", 5, 1e9f}};
    std::vector<Entity*> placed;
    for (const auto& c : cases)
        placed.push_back(Place(c.name, c.x, c.z));
    Frame();
    Grid()->Rebuild();
    terrain->_GetBlockNear().assign(terrain->_GetBlockNear().size(), false);
    Frame();
    for (Entity* entity : placed)
    {
        EXPECT_EQ(entity->GetCellIndex(), kNoBlock) << entity->GetName().c_str();
        EXPECT_TRUE(entity->IsVisible()) << entity->GetName().c_str();
    }
    // The two extreme corners that still count: (127.9 + 128) / 16 = 15.99 gives 15, so the last
    // block is 15 x 16 + 15 = 255.
    EXPECT_EQ(Grid()->BlockOfPoint({-128, 0, -128}), 0);
    EXPECT_EQ(Grid()->BlockOfPoint({127.9f, 0, 127.9f}), 255);
    EXPECT_EQ(Grid()->BlockOfBox({-200, 0, -10}, {-100, 0, 10}), SceneTree::kNoBlock); // centre at -150
    EXPECT_EQ(Grid()->BlockOfBox({-200, 0, 0}, {0, 0, 0}), 8 * 16 + 1);                // centre at -100
}

TEST_F(FiredSceneGridTest, AStillObjectKeepsItsBlockUntilTheGridIsDirty)
{
    AddMap();
    Entity* still = Place("Still", 0, 0);
    Frame();
    Grid()->Rebuild();
    Frame();
    Frame(); // the transform settled: nothing refiles the object
    ASSERT_EQ(still->GetCellIndex(), 136u);
    // Block 5 is a deliberately wrong marker: if it survives the frame, the object was not
    // refiled.
    still->SetCellIndex(5);
    Frame();
    EXPECT_EQ(still->GetCellIndex(), 5u);
    // A move refiles it at once.
    still->SetPosValue({-120, 0, -120});
    Frame();
    EXPECT_EQ(still->GetCellIndex(), 0u);
    // The marker goes in again, this time without a move, so a return to block 0 can come from the
    // dirty grid alone.
    still->SetCellIndex(5);
    Grid()->Rebuild();
    Frame();
    EXPECT_EQ(still->GetCellIndex(), 0u);
}

// Far is first dropped with the map present, which proves that its later return to view comes from
// the map's removal. Without a map BlockOfPoint answers 0, not kNoBlock, and box queries come back
// empty.
TEST_F(FiredSceneGridTest, WithoutAnActiveMapTheFlagsGoAndNothingIsDropped)
{
    Map* map = AddMap();
    Entity* far = Place("Far", 100, 100);
    Frame();
    Grid()->Rebuild();
    terrain->_GetBlockNear().assign(terrain->_GetBlockNear().size(), false);
    Frame();
    ASSERT_FALSE(far->IsVisible());
    scene->RemoveObject(map);
    Frame();
    Frame();
    EXPECT_EQ(Grid()->GetCellCount(), 0u);
    EXPECT_TRUE(far->IsVisible());
    EXPECT_EQ(Grid()->BlockOfPoint({100, 0, 100}), 0);
    EXPECT_TRUE(Grid()->ObjectsInBox({-500, 0, -500}, {500, 0, 500}).empty());
}

TEST_F(FiredSceneGridTest, DisableFreesTheFlags)
{
    AddMap();
    Grid()->Rebuild();
    Frame();
    ASSERT_EQ(Grid()->GetCellCount(), 256u);
    // The flags go inside the call, before any frame, and the frame after it must not bring them
    // back although the map is still there.
    Grid()->Disable();
    EXPECT_FALSE(Grid()->IsGridEnabled());
    EXPECT_EQ(Grid()->GetCellCount(), 0u);
    Frame();
    EXPECT_EQ(Grid()->GetCellCount(), 0u);
    EXPECT_EQ(Grid()->BlockOfPoint({0, 0, 0}), 0);
}

// Scene order means the order of adding: A in block 136 comes before B in block 0. Off, at x =
// -300, has no block, so even the largest rectangle leaves it out.
TEST_F(FiredSceneGridTest, QueriesAnswerTheObjectsOfABlockOrARectangleInSceneOrder)
{
    AddMap();
    Place("A", 0, 0);
    Place("B", -120, -120);
    Place("C", 4, 4);
    Place("Off", -300, 0);
    Frame();
    Grid()->Rebuild();
    Frame();
    EXPECT_EQ(Names(Grid()->ObjectsInBlock(136)), (std::vector<std::string>{"A", "C"}));
    // The rectangle picks whole blocks, not positions: C at (4, 4) lies outside it but shares
    // block 136 with A, so both are returned.
    EXPECT_EQ(Names(Grid()->ObjectsInBox({-1, -5, -1}, {1, 5, 1})), (std::vector<std::string>{"A", "C"}));
    // A rectangle reaching past the back-left corner is clamped to the terrain, never aliased.
    EXPECT_EQ(Names(Grid()->ObjectsInBox({-1000, 0, -1000}, {-113, 0, -113})),
              (std::vector<std::string>{"B"}));
    EXPECT_EQ(Names(Grid()->ObjectsInBox({-1000, 0, -1000}, {1000, 0, 1000})),
              (std::vector<std::string>{"A", "B", "C"}));
    // Wholly off the terrain, this one must give nothing; clamping both its corners to the edge
    // would wrongly return B from block 0.
    EXPECT_TRUE(Grid()->ObjectsInBox({-1000, 0, -1000}, {-200, 0, -200}).empty());
    EXPECT_TRUE(Grid()->ObjectsInBox({5, 0, 5}, {-5, 0, -5}).empty()); // corners swapped
}

// Runs on a bare SceneTree with no fixture, scene or map. Rebuild reports false, and block lookups
// give 0, the same answer the game grid gives while it is off.
TEST(SceneTreeBase, TheEngineTreeAnswersWithNothing)
{
    SceneTree tree;
    EXPECT_FALSE(tree.Rebuild());
    EXPECT_EQ(tree.BlockOfBox({-5, 0, -5}, {5, 0, 5}), 0);
    EXPECT_EQ(tree.BlockOfPoint({1, 2, 3}), 0);
    EXPECT_TRUE(tree.ObjectsInBox({-5, 0, -5}, {5, 0, 5}).empty());
    EXPECT_TRUE(tree.ObjectsInBlock(0).empty());
    tree.BeginFrame();
    tree.EndFrame();
    EXPECT_EQ(tree.GetCellCount(), 0u);
}

} // namespace
} // namespace Keystone::Test
