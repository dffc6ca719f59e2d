/*
 * Assembles a populated game world for drawing benchmarks, and keeps copies of immediate-mode
 * draws so that they can be sent again. The constructor creates the plugins and writes the
 * survival script before anything starts. Build then starts the tree, enters play and fills the
 * main scene, with props and spawners placed before the objectives that link to them by name.
 * Frames drives loading and scene updates, both inside Build and for the caller. The recorder is
 * independent of the scene: Note gathers batches while recording is on, and Replay walks them
 * without changing them.
 */
#include "bench/support/BenchHUDScene.h"

#include <filesystem>
#include <fstream>

#include "bench/support/BenchGameWorld.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/scene/GameCamera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/combat/Weapon.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/flow/SurvivalSystem.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/map/Pickup.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace KeystoneBench
{

// --- Recorder ------------------------------------------------------------------------------

void BenchDrawRecorder::Note(Renderer& renderer, uint32_t vertexCount)
{
    // Counted before the recording test, so Draws() covers unrecorded draws too and can exceed
    // Batches().
    ++m_Draws;
    if (!m_Recording)
        return;
    const ImmediateRenderer* immediate = ImmediateRenderer::Get();
    Batch batch;
    batch.primitive = renderer.GetState().primitiveType;
    // A plain pointer to the texture of stage 0 only: the texture has to outlive the recorded
    // batch.
    batch.texture = renderer.GetState().textures[0];
    // Copied, so the batch does not depend on what later draws stage. The staging area must still
    // hold this draw's vertices, at least vertexCount of them.
    batch.vertices.assign(immediate->GetStaging(), immediate->GetStaging() + vertexCount);
    m_Batches.push_back(std::move(batch));
}

// Keep recording off during a replay if the renderer reports its draws to this same recorder: Note
// would append to m_Batches while the loop walks it.
void BenchDrawRecorder::Replay(Renderer& renderer) const
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    const uint8_t* shifts = renderer.GetColorShifts(); // red, green, blue, alpha
    // Unpacks one byte of the colour to 0..1: packed 0x80402010 with shift 8 gives 0x20, so 32 /
    // 255, about 0.125.
    const auto channel = [](uint32_t packed, uint8_t shift) { return float((packed >> shift) & 255u) / 255.0f; };
    for (const Batch& batch : m_Batches)
    {
        renderer.SetTexture(0, batch.texture);
        immediate->Begin(batch.primitive);
        for (const ImmediateRenderer::Vertex& v : batch.vertices)
        {
            immediate->Color(channel(v.color, shifts[0]), channel(v.color, shifts[1]), channel(v.color, shifts[2]),
                             channel(v.color, shifts[3]));
            immediate->TexCoord0(v.u0, v.v0);
            immediate->Vertex3(v.x, v.y, v.z);
        }
        immediate->End();
    }
}

std::size_t BenchDrawRecorder::Vertices() const
{
    std::size_t count = 0;
    for (const Batch& batch : m_Batches)
        count += batch.vertices.size();
    return count;
}

// --- Scene ---------------------------------------------------------------------------------

struct BenchHUDScene::Parts
{
    ObjectiveSystem* objectives = nullptr;
    WeaponManager* weapons = nullptr;
    // In order of creation; its size numbers the next objective in Build.
    std::vector<Objective*> added;
};

namespace
{

// The cast is unchecked and the result is used at once, so key must name a class that is already
// registered and derives from Entity. Name and position are set before the scene receives the
// object.
Entity* AddHUDEntity(BenchGameWorld& world, const char* key, const std::string& name, const Vector3& pos)
{
    auto* entity = static_cast<Entity*>(CreateByClassKey(key));
    entity->SetName(name.c_str());
    entity->SetPosValue(pos);
    world.MainScene()->AddObject(entity);
    return entity;
}

} // namespace

BenchHUDScene::BenchHUDScene(const std::string& name, const std::function<void(Plugins*)>& addPlugins)
    : m_World(std::make_unique<BenchGameWorld>(name)), m_Parts(std::make_unique<Parts>())
{
    Map::SetNavGridHooks({[](const char*) { return false; }, [] {}, [] {}});
    m_World->AddGame();
    m_World->AddMap();
    Plugins* root = m_World->Root();
    if (addPlugins)
        addPlugins(root);
    CreatePlugin<Character>(root);
    CreatePlugin<Inventory>(root);
    CreatePlugin<Player>(root);
    m_Parts->weapons = CreatePlugin<WeaponManager>(root);
    CreatePlugin<MapActor>(root);
    CreatePlugin<PickupeableActor>(root);
    CreatePlugin<Objective>(root);
    CreatePlugin<CreatureSpawner>(root);
    CreatePlugin<SurvivalSystem>(root);
    m_Parts->objectives = CreatePlugin<ObjectiveSystem>(root);
    // Filed under the scene manager, unlike the classes above, which go under the root.
    CreatePlugin<GameCamera>(m_World->Scenes());
    std::filesystem::create_directories(m_World->BaseFolder() / "scripts");
    // A Survival table whose Initialize does nothing. The stream is a temporary, so the file is
    // closed and complete when the statement ends, ahead of the start in Build.
    std::ofstream(m_World->BaseFolder() / "scripts" / "survival_system.script")
        << "Survival = {} function Survival.Initialize(n) end";
}

BenchHUDScene::~BenchHUDScene()
{
    // The game lets go of the camera before the world that holds both is torn down.
    if (Game* game = m_World->GetGame())
        game->SetGameCamera(nullptr);
    // Reset by hand, because members are otherwise destroyed after this body: the teardown would
    // then run with the default hooks already back.
    m_World.reset();
    Map::SetNavGridHooks(Map::DefaultNavGridHooks());
}

std::string BenchHUDScene::BaseFolder() const
{
    return m_World->BaseFolder().string();
}

Game* BenchHUDScene::GetGame() const
{
    return m_World->GetGame();
}

Plugins* BenchHUDScene::Root() const
{
    return m_World->Root();
}

ResourceLoader* BenchHUDScene::Loader() const
{
    return m_World->Loader();
}

void BenchHUDScene::Frames(int count)
{
    for (int i = 0; i < count; ++i)
    {
        // Just the loader and the scene manager are updated here, not the whole tree under the
        // root.
        m_World->Loader()->Update();
        m_World->Scenes()->Update();
    }
}

// Meant for one call per scene: m_Enemies and the list of added objectives grow and are never
// cleared. SetNetworkGame has to come first, since m_Network is read here.
void BenchHUDScene::Build(int width, int height, const std::function<void()>& afterStart)
{
    m_World->Start(0);
    if (afterStart)
        afterStart();
    Game* game = m_World->GetGame();
    NetworkManager* network = NetworkManager::Get();
    // The table board is filled before the game enters play. Ids 1 to 4 match the ownerId values
    // given to the player slots further down.
    if (m_Network)
    {
        game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
        network->SetLocalUserID(1);
        network->GetTableBoard().clear();
        for (uint64_t id = 1; id <= 4; ++id)
        {
            NetworkManager::TableBoardEntry entry;
            entry.steamID = id;
            entry.state = 2; // ready
            // Gives 96 to 99, the same types as the characters and slots below, and within the
            // range of int8_t.
            entry.character = int8_t(95 + id);
            entry.name = Format("Player %d", int(id));
            network->GetTableBoard().push_back(entry);
        }
    }
    m_World->EnterGame(1.0f / 60.0f);
    // The size is narrowed to 16 bits, so width and height must each stay within 0 to 65535.
    Renderer::Get()->SetAppliedWindowState(uint16_t(width), uint16_t(height), 0, false);

    BenchGameWorld& world = *m_World;
    AddHUDEntity(world, "Map", "Map", Vector3{});
    AddHUDEntity(world, "SurvivalSystem", "Survival", Vector3{});
    auto* camera = static_cast<GameCamera*>(AddHUDEntity(world, "GameCamera", "GameCam", Vector3{0, 30, -30}));
    // The map, the survival system and the camera get two updates before the game is handed the
    // camera.
    Frames(2);
    game->SetGameCamera(camera);
    camera->Update();

    // Two weapons for the local player's cards.
    std::vector<Resource*> weapons;
    for (int i = 0; i < 2; ++i)
    {
        Resource* weapon = m_Parts->weapons->CreateResource("Weapon", Format("BenchWeapon%d", i));
        // Ids 301 and 302 are used again below to find and add the ammunition of these weapons.
        weapon->Set("NetworkID", SValue::FromInt(301 + i));
        weapon->Set("MaxAmmo", SValue::FromInt(240));
        weapon->Set("ClipAmmo", SValue::FromInt(30));
        weapons.push_back(weapon);
    }
    for (int i = 0; i < 4; ++i)
    {
        auto* c = static_cast<Character*>(AddHUDEntity(world, i == 0 ? "Player" : "Character", Format("Player%d", i),
                                                       Vector3{float(i) * 40.0f, 0, 15}));
        c->SetCreatureType(96 + i);
        c->Set("TeamID", SValue::FromInt(1));
        // The first player has 15 of 100 health, the others 70, 80 and 90, so the health values
        // all differ.
        c->SetHealth(i == 0 ? 15.0f : 60.0f + 10.0f * float(i), 100.0f);
        // Taken by reference: the assignments below write into the game's own slot. The charge
        // runs 40, 60, 80, 100.
        PlayerSlot& slot = game->GetPlayerSlot(i);
        slot.character = c;
        slot.characterType = 96 + i;
        slot.team = 1;
        slot.ultraCharge = 40.0f + 20.0f * float(i);
        if (m_Network)
            slot.ownerId = uint64_t(i + 1);
        // Null if the object is not a Player after all; the set-up of the local player is then
        // skipped.
        if (i == 0)
            m_Local = dynamic_cast<Player*>(c);
    }
    // Runs once all four slots are filled, as it counts from the game's state.
    game->CountPlayers();
    if (m_Local != nullptr)
    {
        m_Local->SetBodyHeat(40.0f); // cold: the frost tint shows
        for (int i = 0; i < 2; ++i)
            m_Local->SetWeaponSlot(weapons[std::size_t(i)], i, i == 1);
        m_Local->EquipSlot(0);
        if (Inventory* inventory = m_Local->GetInventory())
        {
            // A slot is added just where the inventory has none for that weapon yet, so none is
            // doubled. The 240 and 30 repeat the weapons' MaxAmmo and ClipAmmo.
            for (int i = 0; i < 2; ++i)
                if (inventory->GetAmmo(301 + i) == nullptr)
                    inventory->AddAmmoSlot(301 + i, 120, 240, 30);
            inventory->SetGrenadeCount(3);
        }
    }
    // Eight columns by five rows: x from -40 to 44, z from 0 to 120. Health cycles through ten
    // values from 10 to 91, so bars differ between neighbours.
    for (int i = 0; i < 40; ++i)
    {
        auto* c = static_cast<Character*>(AddHUDEntity(world, "Character", Format("Enemy%d", i),
                                                       Vector3{float(i % 8) * 12.0f - 40.0f, 0, float(i / 8) * 30.0f}));
        c->SetCreatureType(5);
        c->SetSurvivalCreature(true);
        c->SetHealth(10.0f + float(i % 10) * 9.0f, 100.0f);
        m_Enemies.push_back(c);
    }
    // Ten columns by six rows, x from -90 to 90 and z from -60 to 65. Every third pickup is of
    // type 7, which makes 20 of them against 40 of type 1.
    for (int i = 0; i < 60; ++i)
    {
        Entity* pickup = AddHUDEntity(world, "PickupeableActor", Format("Pickup%d", i),
                                      Vector3{float(i % 10) * 20.0f - 90.0f, 0, float(i / 10) * 25.0f - 60.0f});
        pickup->Set("ItemType", SValue::FromInt(i % 3 == 0 ? 7 : 1));
    }
    std::vector<std::string> targets;
    // A row along x from -300 to 450. The names are collected because the objectives link to their
    // targets by name.
    for (int i = 0; i < 6; ++i)
    {
        Entity* prop = AddHUDEntity(world, "MapActor", Format("Prop%d", i), Vector3{float(i) * 150.0f - 300.0f, 0, 400.0f});
        prop->Set("InitialHealth", SValue::FromFloat(100.0f));
        targets.push_back(prop->GetName().c_str());
    }
    // Four spawners of four creature types, none of their creatures out yet: the Kill objective
    // counts them in four rows and puts no marker on the map.
    std::vector<std::string> spawners;
    for (int i = 0; i < 4; ++i)
    {
        Entity* spawner = AddHUDEntity(world, "CreatureSpawner", Format("Spawner%d", i), Vector3{float(i) * 50.0f, 0, -300.0f});
        // Types 5 to 8, with 10 to 13 creatures at most, so that no two spawners carry the same
        // numbers.
        spawner->Set("CreatureType", SValue::FromInt(5 + i));
        spawner->Set("MaxCreaturesToSpawn", SValue::FromInt(10 + i));
        spawner->Set("MaxCreaturesMultiplier", SValue::FromFloat(0.5f));
        spawner->Set("Enabled", SValue::FromBool(false));
        spawners.push_back(spawner->GetName().c_str());
    }
    // Makes one objective linked to the named entities, which are written one by one into the
    // indexed property links. With the default of 1e9 seconds its clock does not run out in
    // practice.
    auto addObjective = [&](const char* name, int32_t type, const char* links, const std::vector<std::string>& names,
                            float seconds = 1e9f)
    {
        auto* o = static_cast<Objective*>(CreateByClassKey("Objective"));
        o->SetName(name);
        o->Set("ObjectiveType", SValue::FromInt(type));
        // Order and NetworkID both come from the count so far, giving 1 and 2000, then 2 and 2001,
        // and so on; this works because the objective is appended only at the end.
        o->Set("Order", SValue::FromInt(int32_t(m_Parts->added.size()) + 1));
        o->Set("Primary", SValue::FromBool(true));
        o->Set("StayTime", SValue::FromFloat(1e9f));
        o->Set("Time", SValue::FromFloat(seconds));
        o->Set("NetworkID", SValue::FromInt(2000 + int32_t(m_Parts->added.size())));
        for (std::size_t i = 0; i < names.size(); ++i)
            o->Set(links, SValue::FromString(names[i].c_str()), uint32_t(i));
        world.MainScene()->AddObject(o);
        m_Parts->added.push_back(o);
    };
    // The panel's objective: the Kill, on a ten-minute clock. Then six map markers with their
    // health bars: four props to destroy, two to protect.
    addObjective("Kill", OBJECTIVE_KILL, "Spawners", spawners, 600.0f);
    addObjective("Destroy", OBJECTIVE_DESTROY, "MapActors", {targets[0], targets[1], targets[2], targets[3]});
    addObjective("Protect", OBJECTIVE_PROTECT, "MapActors", {targets[4], targets[5]});
    Frames(2);
    m_Parts->objectives->SelectObjectives();
    // Each one is enabled directly, so all three run at the same time whatever the selection above
    // chose.
    for (Objective* o : m_Parts->added)
        o->SetEnabled(true);
    // The clocks start: the Kill's running clock shows on the panel.
    Frames(2);
}

} // namespace KeystoneBench
