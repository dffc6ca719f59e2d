#include <gtest/gtest.h>

#include <algorithm>

#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

using SceneTundraTest = GameSceneFixture;

TEST_F(SceneTundraTest, EveryRunTimeSceneIsTheGameScene)
{
    EXPECT_STREQ(scene->GetDescription(), "SceneTundra");
    EXPECT_NE(dynamic_cast<SceneTundra*>(scene), nullptr);
}

TEST_F(SceneTundraTest, SavingNumbersTheActorsFromOneInRegistryOrder)
{
    GameActor* a = AddGameActor("GameActor", "A", 5);
    GameActor* b = AddGameActor("GameActor", "B", 9);
    GameActor* c = AddGameActor("GameActor", "C", 12);
    EXPECT_EQ(RegisteredIDs(), (std::vector<int32_t>{5, 9, 12}));
    EXPECT_EQ(network->GetNextNetworkID(), 13u);

    ASSERT_TRUE(scene->Save("level"));
    EXPECT_EQ(a->GetNetworkID(), 1);
    EXPECT_EQ(b->GetNetworkID(), 2);
    EXPECT_EQ(c->GetNetworkID(), 3);
    EXPECT_EQ(network->GetNextNetworkID(), 4u);
    // Registered again under the new ids, in the same order.
    EXPECT_EQ(RegisteredIDs(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Map::FindGameActor(2), b);
    EXPECT_EQ(Map::FindGameActor(9), nullptr);
    // The file holds the new ids.
    const std::string text = ReadFile("scenes/level");
    EXPECT_NE(text.find("Name=\"NetworkID\" Val=\"3\""), std::string::npos);
    EXPECT_EQ(text.find("Name=\"NetworkID\" Val=\"12\""), std::string::npos);
}

TEST_F(SceneTundraTest, ASavedLevelLoadsAgainWithoutDuplicatedIds)
{
    AddGameActor("GameActor", "A", 5);
    AddGameActor("GameActor", "B", 9);
    AddGameActor("GameActor", "C", 12);
    ASSERT_TRUE(scene->Save("level"));
    LogCapture log;
    network->SetNextNetworkID(50);
    scene->Load("level", true);
    EXPECT_EQ(game->GetSceneLoadCount(), 1u);
    // The numbering started again at 1 and the file's ids raised it past themselves.
    EXPECT_EQ(network->GetNextNetworkID(), 4u);
    Frame();
    EXPECT_FALSE(log.Contains("Duplicated network id"));
    std::vector<int32_t> ids = RegisteredIDs();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
    // A newcomer without an id takes the next one.
    GameActor* newcomer = AddGameActor("GameActor", "D", 0);
    EXPECT_EQ(newcomer->GetNetworkID(), 4);
    EXPECT_FALSE(log.Contains("Duplicated network id"));
}

TEST_F(SceneTundraTest, AnActorNumberedAsItJoinsGivesWayToTheLevelsOwnId)
{
    LogCapture log;
    // The map, first in its file and without an id, joins before the actors the level numbers.
    network->SetNextNetworkID(3);
    GameActor* numbered = AddGameActor("GameActor", "Map", 0);
    ASSERT_EQ(numbered->GetNetworkID(), 3);
    GameActor* spawner = AddGameActor("GameActor", "SpawnerA", 3);
    EXPECT_EQ(Map::FindGameActor(3), spawner);
    EXPECT_NE(numbered->GetNetworkID(), 3);
    EXPECT_NE(numbered->GetNetworkID(), 0);
    EXPECT_EQ(Map::FindGameActor(numbered->GetNetworkID()), numbered);
    EXPECT_FALSE(log.Contains("Duplicated network id"));
    // Two actors the level itself numbers alike are its own fault, and logged.
    AddGameActor("GameActor", "SpawnerB", 3);
    EXPECT_TRUE(log.Contains("Duplicated network id 3"));
}

TEST_F(SceneTundraTest, SavingRestartsTheCurrentMapWithPhysicsOff)
{
    Map* map = AddGameActor<Map>("Map", "Level", 0);
    EXPECT_EQ(game->GetCurrentMap(), map);
    auto* crate = AddGameActor<RestartCounter>("RestartCounter", "Crate", 0);
    physics->Set("Enabled", SValue::FromBool(true));
    ASSERT_TRUE(physics->IsEnabled());
    ASSERT_TRUE(scene->Save("level"));
    EXPECT_EQ(crate->restarts, 1);
    EXPECT_FALSE(crate->physicsOnAtRestart);
    // The map's restart switches physics on again once its actors have restarted.
    EXPECT_TRUE(physics->IsEnabled());
    EXPECT_TRUE(physics->GetEnabledAttribute());
    EXPECT_EQ(RegisteredIDs(), (std::vector<int32_t>{1, 2}));
    // Without a map in a scene, saving restarts nothing.
    scene->RemoveObject(map);
    Frame();
    EXPECT_EQ(game->GetCurrentMap(), nullptr);
    ASSERT_TRUE(scene->Save("level"));
    EXPECT_EQ(crate->restarts, 1);
}

} // namespace Keystone::Test
