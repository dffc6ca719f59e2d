// Gameplay effect packets (packet 21) as a client receives them from the host: the reader
// accepts only a whole packet of its id with finite numbers that names a known weapon (network
// id 12), and hands it to the weapon's gameplay effect. A level is loaded (a scene with the map
// in it), so an accepted effect is spawned there with its start time on the game clock, stepped
// for a few frames and taken away again before the next input.
#include "FuzzSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Profiler.h"
#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/MapRegistry.h"
#include "game/map/VolatileMapObject.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    NetworkManager* network = nullptr;
    Game* game = nullptr;
    Scene* scene = nullptr;

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        SceneManager* scenes = CreatePlugin<SceneManager>(root);
        Scene* prototype = CreatePlugin<Scene>(root);
        CreatePlugin<Entity>(prototype);
        CreatePlugin<SceneTree>(prototype);
        game = CreatePlugin<Game>(root);
        network = CreatePlugin<NetworkManager>(root);
        WeaponManager* weapons = CreatePlugin<WeaponManager>(root);
        CreatePlugin<GameActor>(root);
        CreatePlugin<VolatileMapObject>(root);
        CreatePlugin<Map>(scenes);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        Resource* weapon = weapons->CreateResource("Weapon", "Burner");
        weapon->Set("NetworkID", SValue::FromInt(12));
        weapon->Set("Effect", SValue::FromString("Fire"));
        weapon->Set("EffectLifeTime", SValue::FromFloat(0.05f));
        network->SetRole(NetworkRole::Client);
        scene = scenes->GetMainScene();
        scene->AddObject(PluginNode::MakePrototypeObject<Map>());
        scene->Update(); // the map joins: the level is loaded
        if (Map::GetCurrentMap() == nullptr)
            std::abort();
        game->SetGameClock(1.0);
    }

    // A few frames of the level; then every effect still standing is taken away.
    void StepAndClear()
    {
        for (int frame = 0; frame < 3; ++frame)
            scene->Update();
        for (PluginNode* node : CopyVolatileObjects())
            if (auto* object = dynamic_cast<VolatileMapObject*>(node))
                object->Restart();
        scene->Update();
        // The game's profiler plugin empties the samples the scene's steps leave, once a frame;
        // without it they would pile up for the whole run.
        Profiler::RestartAnalyzers();
    }
};

float FloatAt(const std::uint8_t* data)
{
    float value = 0.0f;
    std::memcpy(&value, data, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    const std::size_t before = CopyVolatileObjects().size();
    const bool accepted = world.network->ReceiveGameplayEffect(data, size);
    const std::size_t spawned = CopyVolatileObjects().size() - before;
    world.StepAndClear();
    if (!CopyVolatileObjects().empty())
        std::abort(); // every effect left with its level's restart
    if (!accepted)
    {
        if (spawned != 0)
            std::abort();
        return 0;
    }
    // What was accepted keeps every promise of the layout.
    if (size != NetworkManager::kGameplayEffectPacketSize || data[0] != NetworkManager::kPacketGameplayEffect)
        std::abort();
    int32_t weaponID = 0;
    std::memcpy(&weaponID, data + 1, sizeof weaponID);
    if (weaponID != 12)
        std::abort();
    for (std::size_t offset = 9; offset < 21; offset += 4)
        if (!std::isfinite(FloatAt(data + offset)))
            std::abort();
    // One effect for a start on the game clock; none for one before it or past its reach.
    const float start = FloatAt(data + 9);
    if (spawned != (start >= 0.0f && start <= 1.0e13f ? 1u : 0u))
        std::abort();
    return 0;
}
