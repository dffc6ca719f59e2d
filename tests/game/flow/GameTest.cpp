#include <gtest/gtest.h>

#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

using GameTest = GameSceneFixture;

TEST_F(GameTest, PhysicsIsOffWhileASceneLoadsAndPlayStartsOnALaterFrame)
{
    physics->Set("Enabled", SValue::FromBool(true));
    game->EnterLoading();
    EXPECT_EQ(game->GetState(), Game::GS_LOADING);
    EXPECT_TRUE(physics->IsPaused());
    EXPECT_FALSE(physics->IsEnabled());
    EXPECT_FALSE(physics->GetEnabledAttribute());

    // A scene read in the background keeps physics off until it is in.
    WriteFile("scenes/level", "<GameActor><Att Name=\"Name\" Val=\"A\"/><Att Name=\"NetworkID\" Val=\"3\"/></GameActor>");
    scene->Load("level", false);
    ASSERT_TRUE(scene->IsLoading());
    game->Update();
    EXPECT_FALSE(physics->IsEnabled());
    for (int i = 0; i < 20 && scene->IsLoading(); ++i)
        Frame();
    ASSERT_FALSE(scene->IsLoading());
    EXPECT_EQ(game->GetSceneLoadCount(), 1u);

    game->Update(); // loaded: physics on, still loading
    EXPECT_TRUE(physics->IsEnabled());
    EXPECT_TRUE(physics->GetEnabledAttribute());
    EXPECT_TRUE(physics->IsPaused());
    EXPECT_EQ(game->GetState(), Game::GS_LOADING);
    game->Update(); // the step has nothing pending: play
    EXPECT_EQ(game->GetState(), Game::GS_GAME);
    EXPECT_FALSE(physics->IsPaused());
    game->Update();
    EXPECT_EQ(game->GetState(), Game::GS_GAME);
}

} // namespace Keystone::Test
