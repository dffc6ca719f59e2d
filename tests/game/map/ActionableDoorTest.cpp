/*
 * Drives a door through its named properties and its own update, and checks who may open it, when
 * it closes, what keeps it shut and how its leaves move. AddDoor sets the properties before the
 * door joins the scene, and Step then calls the door's update directly, so the tests count time in
 * door updates without running whole frames.
 */
#include <gtest/gtest.h>

#include "tests/game/map/MapObjectsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

class ActionableDoorTest : public MapObjectsFixture
{
protected:
    void TearDown() override
    {
        ClearSlots();
        MapObjectsFixture::TearDown();
    }

    ActionableDoor* AddDoor(int32_t id, bool automatic, const char* key = "")
    {
        auto* door = Make<ActionableDoor>("ActionableDoor", "Door");
        door->Set("NetworkID", SValue::FromInt(id));
        door->Set("Automatic", SValue::FromBool(automatic));
        door->Set("Key", SValue::FromString(key));
        scene->AddObject(door);
        Frame();
        return door;
    }

    static void Step(ActionableDoor* door, int frames)
    {
        for (int i = 0; i < frames; ++i)
            door->onUpdate();
    }
};

TEST_F(ActionableDoorTest, AKeyedDoorOpensOnlyForTheKeyHolder)
{
    ActionableDoor* door = AddDoor(400, true, "RedKey");
    Player* hero = AddPlayer("Hero", 401, 0, {1.0f, 0.0f, 0.0f});
    // Two updates beside the player without the key leave the door shut; one update after the item
    // is added opens it.
    Step(door, 2);
    EXPECT_FALSE(door->IsOpen());
    hero->GetInventory()->AddItem("RedKey");
    Step(door, 1);
    EXPECT_TRUE(door->IsOpen());
}

TEST_F(ActionableDoorTest, ItClosesThreeSecondsAfterTheLastPlayerLeft)
{
    ActionableDoor* door = AddDoor(410, true);
    Player* hero = AddPlayer("Hero", 411, 0, {1.0f, 0.0f, 0.0f});
    Step(door, 240); // standing in the doorway keeps it open
    EXPECT_TRUE(door->IsOpen());
    hero->SetPosValue({10.0f, 0.0f, 0.0f});
    // Three seconds at 60 updates each are 180. The door must still be open at 179 and closed by
    // 182, which leaves a little room for rounding.
    Step(door, 179);
    EXPECT_TRUE(door->IsOpen());
    Step(door, 3);
    EXPECT_FALSE(door->IsOpen());
}

TEST_F(ActionableDoorTest, UseTogglesAndForceClosedPinsItShut)
{
    ActionableDoor* door = AddDoor(420, false);
    const SValue zero = SValue::FromInt(0);
    Scriptable::CallFunction(door, "Use", 1, &zero);
    EXPECT_TRUE(door->IsOpen());
    door->Set("ForceClosed", SValue::FromBool(true));
    EXPECT_FALSE(door->IsOpen());
    // While forced shut, a direct request to open has no effect.
    door->Set("Open", SValue::FromBool(true));
    EXPECT_FALSE(door->IsOpen());
    // At restart the force is cleared before the initial state applies.
    door->Set("InitialState", SValue::FromBool(true));
    door->Restart();
    EXPECT_TRUE(door->IsOpen());
    EXPECT_FALSE(door->IsForceClosed());
}

TEST_F(ActionableDoorTest, LeavesEaseFivePercentAFrameWithinTolerances)
{
    MeshResource* mesh = PiecesMesh(1, "meshes/leaf.obj");
    ActionableDoor* door = AddDoor(430, false);
    door->Set("Dynamics", SValue::FromObject(mesh), 0);
    ResourceInstance* leaf = door->GetLeaf(0);
    ASSERT_NE(leaf, nullptr);
    door->Set("OpenedP", SValue::FromVector3({1.0f, 0.0f, 0.0f}), 0);
    door->SetOpen(true);
    // The first update covers five percent of the way from 0 to 1, so 0.05. The final check allows
    // 0.05 because the leaf may come to rest just short of its end.
    Step(door, 1);
    EXPECT_NEAR(leaf->Get("Pos").ToVector3().x, 0.05f, 1e-5f);
    Step(door, 200);
    EXPECT_FALSE(door->IsMoving());
    EXPECT_NEAR(leaf->Get("Pos").ToVector3().x, 1.0f, 0.05f);
}

} // namespace Keystone::Test
