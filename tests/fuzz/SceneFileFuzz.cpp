// Scene files ("scenes/<name>") from outside bytes: read synchronously into a scene whose
// classes carry an attribute of every kind a scene file holds (resource references, actor
// templates that hold themselves, arrays), joined at an update, saved, and cleared again; every
// object the file made is ended before the next input. The game's characters, effects, map
// and spawners are registered too, so hostile values and indexes reach their setters.
#include "FuzzSupport.h"

#include <cstring>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/XML.h"
#include "engine/scene/Actor.h"
#include "engine/scene/Entity.h"
#include "engine/scene/EntityTemplate.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/UserData.h"
#include "engine/scene/SceneTree.h"
#include "game/actors/Character.h"
#include "game/actors/GameActorExtension.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/actors/Turret.h"
#include "game/ai/AIManager.h"
#include "game/combat/BloodParticle.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/SpotLight.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
// Level objects.
#include "game/flow/Area.h"
#include "game/flow/Checkpoint.h"
#include "game/flow/LevelTriggers.h"
#include "game/flow/Teleporter.h"
#include "game/map/FiredDecal.h"
#include "game/map/GroundMesh.h"
#include "game/map/Map.h"
#include "game/map/MapRoad.h"
#include "game/map/VolatileMapObject.h"
#include "game/net/NetworkManager.h"
#include "tests/engine/resources/ResourceTestAccess.h"

using namespace Keystone;

namespace
{

// A template that carries an instance of itself and one of a second template.
const char* const kTemplates =
    "<ActorTemplate><Att Name=\"Name\" Val=\"Crate\"/><Att Name=\"TypeName\" Val=\"ActorTemplate\"/>"
    "<Att Name=\"ActivationType\" Val=\"1\"/>"
    "<Att Name=\"Resource\" Index=\"0\"><Att Name=\"Name\" Val=\"Crate\"/>"
    "<Att Name=\"TypeName\" Val=\"ActorTemplateInstance\"/>"
    "<Att Name=\"InstanceManager\" Val=\"EntityTemplateManager\"/></Att>"
    "<Att Name=\"Resource\" Index=\"1\"><Att Name=\"Name\" Val=\"Barrel\"/>"
    "<Att Name=\"TypeName\" Val=\"EntityTemplateInstance\"/>"
    "<Att Name=\"InstanceManager\" Val=\"EntityTemplateManager\"/></Att></ActorTemplate>"
    "<EntityTemplate><Att Name=\"Name\" Val=\"Barrel\"/><Att Name=\"TypeName\" Val=\"EntityTemplate\"/>"
    "</EntityTemplate>";

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    KeystoneFuzz::ScratchFolder folder{"scene"};
    Plugins* root = nullptr;
    ResourceLoader* loader = nullptr;
    Scene* scene = nullptr;

    World()
    {
        std::filesystem::create_directories(folder.Path() / "base" / "scenes");
        std::filesystem::create_directories(folder.Path() / "base" / "resources");
        KeystoneFuzz::WriteBytes(folder.Path() / "base" / "resources" / "EntityTemplate.xml",
                                 reinterpret_cast<const std::uint8_t*>(kTemplates), std::strlen(kTemplates));
        std::filesystem::current_path(folder.Path());
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<IXML>(root);
        CreatePlugin<FileSystem>(root);
        loader = CreatePlugin<ResourceLoader>(root);
        SceneManager* manager = CreatePlugin<SceneManager>(root);
        Scene* prototype = CreatePlugin<Scene>(root);
        CreatePlugin<Entity>(prototype);
        CreatePlugin<Actor>(prototype);
        CreatePlugin<SceneTree>(prototype);
        EntityTemplateManager* templates = CreatePlugin<EntityTemplateManager>(root);
        CreatePlugin<ActorTemplate>(templates);
        CreatePlugin<ActorTemplateInstance>(templates);
        UserDataManager* userData = CreatePlugin<UserDataManager>(root);
        CreatePlugin<EffectEntityTemplate>(userData);
        CreatePlugin<EffectEntityTemplateInstance>(userData);
        CreatePlugin<Game>(root);
        CreatePlugin<NetworkManager>(root);
        CreatePlugin<AIManager>(root);
        CreatePlugin<GameActor>(root);
        CreatePlugin<Character>(root);
        CreatePlugin<Inventory>(root);
        CreatePlugin<Player>(root);
        CreatePlugin<Turret>(root);
        CreatePlugin<GameActorExtension>(root);
        CreatePlugin<EffectEntity>(root);
        CreatePlugin<SpotLight>(root);
        CreatePlugin<BloodParticle>(root);
        CreatePlugin<VolatileMapObject>(root);
        CreatePlugin<FiredDecal>(root);
        CreatePlugin<::GroundMesh>(root);
        CreatePlugin<MapPath>(root);
        CreatePlugin<MapRoad>(root);
        // Level objects.
        CreatePlugin<CreatureSpawner>(manager);
        CreatePlugin<Area>(manager);
        CreatePlugin<AreaTrigger>(manager);
        CreatePlugin<Checkpoint>(manager);
        CreatePlugin<ConditionTrigger>(manager);
        CreatePlugin<TimerTrigger>(manager);
        CreatePlugin<Teleporter>(manager);
        CreatePlugin<Map>(manager);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        root->onAllPluginsInit();
        // The game's start gives the menu its loader threads; this target loads on its own thread.
        ResourceLoader::SetNumThreads(0, loader);
        scene = manager->GetMainScene();
    }

    void Settle()
    {
        for (int runs = 0; runs < 1000 && ResourceLoaderTestAccess::RunOneLoad(*loader); ++runs)
        {
        }
        for (int frame = 0; frame < 4 && loader->GetDeleteListSize() > 0; ++frame)
            loader->Update();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    KeystoneFuzz::WriteBytes("scenes/fuzz", data, size);
    world.scene->Load("fuzz", true);
    world.scene->Update(); // the objects join
    world.scene->Save("fuzz-out");
    world.scene->Clear();
    world.scene->Update(); // and leave
    world.Settle();
    return 0;
}
