// Resource definition files ("resources/<section>.xml") from outside bytes: read at start-up,
// references resolved across managers, loads run, everything released again, with the family
// the manager tests use (an attribute of every kind a definition carries).
#include "FuzzSupport.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Scriptable.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/XML.h"
#include "game/combat/Weapon.h"
#include "game/actors/CharacterResource.h"
#include "engine/render/Material.h"
#include "game/render/FiredMaterial.h"
#include "game/render/GrassMaterial.h"
#include "game/render/ParticleMaterial.h"
#include "tests/engine/resources/DefinitionFamily.h"
#include "tests/engine/resources/ResourceTestAccess.h"

using namespace Keystone;
using namespace Keystone::Test;

namespace
{

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    KeystoneFuzz::ScratchFolder folder{"definitions"};
    Plugins* root = nullptr;
    ResourceLoader* loader = nullptr;
    UserDataManager* userData = nullptr;
    ThingManager* things = nullptr;
    WeaponManager* weapons = nullptr;
    CharacterManager* characters = nullptr;
    MaterialManager* materials = nullptr;

    World()
    {
        std::filesystem::create_directories(folder.Path() / "base" / "resources");
        const std::string strings = "<Object><Att Name=\"Name\" Val=\"Greeting\"/>"
                                    "<Att Name=\"TypeName\" Val=\"StringResource\"/>"
                                    "<Att Name=\"Value\" Val=\"Hi\"/></Object>";
        KeystoneFuzz::WriteBytes(folder.Path() / "base" / "resources" / "UserData.xml",
                                 reinterpret_cast<const std::uint8_t*>(strings.data()), strings.size());
        std::filesystem::current_path(folder.Path());
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<IXML>(root);
        FileSystem* files = CreatePlugin<FileSystem>(root);
        loader = CreatePlugin<ResourceLoader>(root);
        userData = CreatePlugin<UserDataManager>(root);
        things = CreatePlugin<ThingManager>(root);
        weapons = CreatePlugin<WeaponManager>(root); // the "Weapons" section reads the same bytes
        characters = CreatePlugin<CharacterManager>(root);
        // The game's materials read their attribute tables from the same bytes.
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<FiredMaterial>(materials);
        CreatePlugin<FiredMaterialInstance>(materials);
        CreatePlugin<GrassMaterial>(materials);
        CreatePlugin<ParticleMaterial>(materials);
        CreatePlugin<ParticleMaterialInstance>(materials);
        Scriptable::CloseRegistration();
        files->onInit();
        loader->SetLoadDelay(0);
        userData->onInit();
        things->onInit();
        weapons->onInit();
        characters->onInit();
        materials->onInit();
        // Every input reads the files afresh.
        userData->onPreUninit();
        things->onPreUninit();
        weapons->onPreUninit();
        characters->onPreUninit();
        materials->onPreUninit();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    // Both families start from their files, as at start-up, and end with their masters: a
    // definition may bind instances to the user-data masters too. The files go where the game
    // reads them, below the base folder.
    KeystoneFuzz::WriteBytes("base/resources/Things.xml", data, size);
    // The weapons and the character templates read the same bytes as their own sections.
    KeystoneFuzz::WriteBytes("base/resources/Weapons.xml", data, size);
    KeystoneFuzz::WriteBytes("base/resources/Characters.xml", data, size);
    KeystoneFuzz::WriteBytes("base/resources/Material.xml", data, size);
    world.userData->LoadDefinitions();
    world.things->LoadDefinitions();
    world.weapons->LoadDefinitions();
    world.characters->LoadDefinitions();
    world.materials->LoadDefinitions();
    world.things->onAllPluginsInit();
    world.weapons->onAllPluginsInit();
    world.characters->onAllPluginsInit();
    world.materials->onAllPluginsInit();
    world.userData->onAllPluginsInit();
    for (int runs = 0; runs < 100 && ResourceLoaderTestAccess::RunOneLoad(*world.loader); ++runs)
    {
    }
    world.things->Update();
    world.weapons->Update();
    world.characters->Update();
    world.materials->Update();
    world.things->onPreUninit();
    world.weapons->onPreUninit();
    world.characters->onPreUninit();
    world.materials->onPreUninit();
    world.userData->onPreUninit();
    // The loader ends deleted resources on its next frames.
    for (int frame = 0; frame < 4 && world.loader->GetDeleteListSize() > 0; ++frame)
        world.loader->Update();
    return 0;
}
