// A scene with its level actor joined (the current map) and the navigation grid left out, for
// tests of what the level draws: roads and ground rectangles.
#pragma once

#include "game/map/Map.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

class JoinedMapFixture : public GameSceneFixture
{
protected:
    void SetUp() override
    {
        Map::SetNavGridHooks({&LoadNoNav, &NoNavStep, &NoNavStep});
        GameSceneFixture::SetUp();
        map = Make<Map>("Map", "Map");
        scene->AddObject(map);
        Frame();
        ASSERT_EQ(Map::GetCurrentMap(), map);
    }
    void TearDown() override
    {
        scene->RemoveObject(map);
        Frame();
        GameSceneFixture::TearDown();
        Map::SetNavGridHooks(Map::DefaultNavGridHooks());
    }

    static bool LoadNoNav(const char*) { return false; }
    static void NoNavStep() {}

    Map* map = nullptr;
};

} // namespace Keystone::Test
