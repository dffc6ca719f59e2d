// The scene fixture with the game's side of a level: the physics managers, the network
// manager, the game plugin, the game-actor and map prototypes and the game scene in the place
// of the engine scene. The map's registry starts and ends empty.
#pragma once

#include <optional>

#include "engine/physics/PhysicManagerBullet.h"
#include "game/actors/Character.h"
#include "game/actors/GameActor.h"
#include "game/ai/AIManager.h"
#include "game/app/SceneTundra.h"
#include "game/combat/ActionData.h"
#include "game/combat/EffectEntity.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/map/FiredDecal.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"
#include "tests/engine/scene/SceneTestSupport.h"

namespace Keystone::Test
{

// An actor that counts its restarts and notes whether physics was on during the last one.
class RestartCounter : public GameActor
{
    KS_PLUGIN_CLASS(RestartCounter, "RestartCounter")
    KS_PROTOTYPE(RestartCounter)

public:
    void Restart() override
    {
        ++restarts;
        PhysicManager* physics = PhysicManager::Get();
        physicsOnAtRestart = physics != nullptr && physics->IsEnabled();
    }
    int restarts = 0;
    bool physicsOnAtRestart = false;
};

class GameSceneFixture : public SceneFixture
{
protected:
    void SetUp() override
    {
        Map::ClearRegistry();
        PhysicManager::ResetCollisionGroups();
        SceneFixture::SetUp();
        ResetGameForTests();
    }

    // The game's start has run (the menu state, physics on and threaded, loader threads); each
    // test starts play itself, so the game goes back to a bare engine's: no state, no pause,
    // physics off on one thread, loads on the test thread (every slot is free from the start).
    void ResetGameForTests()
    {
        game->SetState(Game::GS_NONE);
        game->SetPaused(false);
        physics->Set("MultiThreaded", SValue::FromBool(false));
        physics->SetEnabledCB(SValue::FromBool(false), 0);
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
    }

    void TearDown() override
    {
        SceneFixture::TearDown();
        Map::ClearRegistry();
    }

    void CreateMorePlugins() override
    {
        CreatePlugin<PhysicManager>(root);
        physics = CreatePlugin<PhysicManagerBullet>(root);
        game = CreatePlugin<Game>(root);
        CreatePlugin<GameActor>(root);
        CreatePlugin<RestartCounter>(root);
        CreatePlugin<Character>(root);
        CreatePlugin<CreatureSpawner>(root);
        CreatePlugin<EffectEntity>(root);
        CreatePlugin<EffectEntityTemplate>(userData);
        CreatePlugin<EffectEntityTemplateInstance>(userData);
        ai = CreatePlugin<AIManager>(root);
        actionsManager = CreatePlugin<Actions::ActionsManager>(root);
        CreatePlugin<Map>(sceneManager);
        network = CreatePlugin<NetworkManager>(root);
        CreatePlugin<SceneTundra>(root); // takes the engine scene's place and children
    }

    // A game actor with the id, queued into the scene and joined.
    template <class T = GameActor>
    T* AddGameActor(const char* key, const char* name, int32_t networkID)
    {
        T* actor = Make<T>(key, name);
        actor->Set("NetworkID", SValue::FromInt(networkID));
        scene->AddObject(actor);
        Frame();
        return actor;
    }

    // The game in play: its playing state, and physics on with the body ("Player") that
    // characters stand in the 2D world with.
    void StartPlay()
    {
        game->SetState(Game::GS_GAME);
        ASSERT_NE(physics->CreateResource("PhysicCharacter", "Player"), nullptr);
        physics->SetEnabledCB(SValue::FromBool(true), 0);
    }

    // The game in play with physics off (characters stand and move without bodies), a camera (the
    // scene steps its objects only with one) and one frame run.
    void StartPlayWithoutPhysics()
    {
        game->SetState(Game::GS_GAME);
        physics->SetEnabledCB(SValue::FromBool(false), 0);
        AddCamera();
        Frame();
    }

    // A creature of the class and type with the id (and the team, when given) at the place, joined
    // to the scene for a frame; every hit on it lands.
    template <class T = Character>
    T* JoinCreature(const char* key, const char* name, int32_t type, int32_t networkID,
                    const Vector3& pos = {}, std::optional<int32_t> team = std::nullopt)
    {
        T* c = Make<T>(key, name);
        c->Set("CreatureType", SValue::FromInt(type));
        c->Set("NetworkID", SValue::FromInt(networkID));
        if (team)
            c->Set("TeamID", SValue::FromInt(*team));
        c->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(c);
        Frame();
        c->GetActions().hitFactor = 1.0f;
        return c;
    }

    // The decals standing in the scene, in its order.
    std::vector<FiredDecal*> Decals() const
    {
        std::vector<FiredDecal*> found;
        for (Entity* entity : scene->GetObjects())
        {
            if (auto* decal = dynamic_cast<FiredDecal*>(entity))
                found.push_back(decal);
        }
        return found;
    }

    static std::vector<int32_t> RegisteredIDs()
    {
        std::vector<int32_t> ids;
        for (GameActor* actor : Map::CopyGameActors())
            ids.push_back(actor->GetNetworkID());
        return ids;
    }

    PhysicManagerBullet* physics = nullptr;
    Game* game = nullptr;
    NetworkManager* network = nullptr;
    AIManager* ai = nullptr;
    Actions::ActionsManager* actionsManager = nullptr;
};

// The game scene on a fixed frame of the given length, with a camera (the scene steps its objects
// only with one); the frame time is put back at tear-down.
class FixedFrameGameFixture : public GameSceneFixture
{
protected:
    explicit FixedFrameGameFixture(float frameSeconds) : m_FrameSeconds(frameSeconds) {}

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        Game::SetFixedFrameSeconds(m_FrameSeconds);
        AddCamera();
    }

    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        GameSceneFixture::TearDown();
    }

private:
    float m_FrameSeconds;
};

} // namespace Keystone::Test
