// The game scene on a fixed 1/60 s frame with the level objects' prototypes (spawners, areas,
// checkpoints, triggers, teleporters), turrets and pickups, a seeded random generator and
// helpers that put player characters into the slots.
#pragma once

#include "engine/kernel/Random.h"
#include "engine/scene/GameCamera.h"
#include "game/actors/Turret.h"
#include "game/flow/Area.h"
#include "game/flow/Checkpoint.h"
#include "game/flow/LevelTriggers.h"
#include "game/flow/Teleporter.h"
#include "game/map/Pickup.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

class LevelFixture : public FixedFrameGameFixture
{
protected:
    static constexpr float kFrame = 1.0f / 60.0f;

    LevelFixture() : FixedFrameGameFixture(kFrame) {}

    void SetUp() override
    {
        FixedFrameGameFixture::SetUp();
        SeedRandom(7);
        game->SetState(Game::GS_GAME);
    }

    void TearDown() override
    {
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        {
            game->GetPlayerSlot(i).character = nullptr;
            game->GetPlayerSlot(i).characterType = PlayerSlot::kEmpty;
        }
        network->SetRole(NetworkRole::Offline);
        network->SetRecording(false);
        FixedFrameGameFixture::TearDown();
    }

    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        CreatePlugin<Turret>(root);
        CreatePlugin<MapActor>(root);
        CreatePlugin<PickupeableActor>(root);
        CreatePlugin<GameCamera>(sceneManager);
        CreatePlugin<CameraNode>(sceneManager);
        CreatePlugin<Area>(sceneManager);
        CreatePlugin<AreaTrigger>(sceneManager);
        CreatePlugin<Checkpoint>(sceneManager);
        CreatePlugin<ConditionTrigger>(sceneManager);
        CreatePlugin<TimerTrigger>(sceneManager);
        CreatePlugin<Teleporter>(sceneManager);
    }

    // A player character in the slot at the place (joined), counted by the game.
    Character* AddPlayer(int32_t slot, const Vector3& pos, int32_t networkID)
    {
        Character* c = JoinCreature("Character", ("Player" + std::to_string(slot)).c_str(), 96, networkID, pos);
        PlayerSlot& s = game->GetPlayerSlot(slot);
        s.character = c;
        s.characterType = PlayerSlot::kFirstPlayer;
        game->CountPlayers();
        return c;
    }

    // A level object of the class, placed, joined and restarted as a mission start does.
    template <class T>
    T* Place(const char* key, const char* name, const Vector3& pos, int32_t networkID = 0)
    {
        T* object = Make<T>(key, name);
        object->Set("Pos", SValue::FromVector3(pos));
        if (networkID != 0)
            object->Set("NetworkID", SValue::FromInt(networkID));
        scene->AddObject(object);
        Frame();
        return object;
    }

    // Runs frames of play.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            Frame();
    }

    // A global number the scripts set.
    double Global(const char* name) { return scripts->Eval(name, nullptr).ToFloat(); }
};

} // namespace Keystone::Test
