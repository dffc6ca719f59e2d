// Spawning of creatures, turrets and dropped pickups on behalf of scripts, spawners, the survival
// system and the network. In a network game only the host decides: it makes the object, gives it
// a new network id and sends the spawn; a client makes the same object when the packet arrives,
// with the host's id. Every object is built by a short generated Lua chunk run on the new actor.
#include <string>

#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicManager.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/PowerUp.h"
#include "game/actors/Turret.h"
#include "game/combat/Weapon.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/Pickup.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

// The ground ray of a drop: the "Ground" group against the level's static mask.
constexpr uint32_t kDropRayGroup = 6;
constexpr uint32_t kDropRayMask = 128;

Scene* CurrentScene()
{
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
}

// A character of the class (or a plain character when the class is missing), named, its init
// script run with it as context, then queued into the scene.
Character* CreateCharacterOfClass(const char* classKey, const std::string& name, const std::string& initScript)
{
    Scene* scene = CurrentScene();
    if (scene == nullptr)
        return nullptr;
    PluginNode* prototype = Plugins::Get(classKey);
    if (prototype == nullptr)
        prototype = Plugins::Get(ClassKeys::Character);
    auto* character = prototype != nullptr ? dynamic_cast<Character*>(prototype->Create()) : nullptr;
    if (character == nullptr)
        return nullptr;
    character->SetName(name.c_str());
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->RunNow(initScript.c_str(), character);
    scene->AddObject(character);
    return character;
}

// Only this machine may number a new object: offline, or as the host.
bool MayNumber(const Game& game, int32_t networkID)
{
    return networkID != 0 || !game.IsNetworkGame() || NetworkManager::HasAuthority();
}

int32_t NewNetworkID()
{
    NetworkManager* network = NetworkManager::Get();
    return network != nullptr ? static_cast<int32_t>(network->TakeNextNetworkID()) : 0;
}

bool IsHostOfNetworkGame(const Game& game)
{
    NetworkManager* network = NetworkManager::Get();
    return game.IsNetworkGame() && network != nullptr && network->GetRole() == NetworkRole::Host;
}

} // namespace

GameActor* Game::CreateTurretActor(const std::string& name, const std::string& initScript)
{
    return CreateCharacterOfClass(ClassKeys::Turret, name, initScript);
}

GameActor* Game::CreateCreatureActor(const std::string& name, const std::string& initScript)
{
    return CreateCharacterOfClass(ClassKeys::Character, name, initScript);
}

Character* Game::SpawnCreature(const Vector3& pos, float yaw, int32_t creatureType, int32_t networkID, uint32_t link)
{
    if (!MayNumber(*this, networkID))
        return nullptr;
    const Vector3 place{pos.x, Map::GetTerrainHeight(pos.x, pos.z), pos.z};
    const std::string init = Format("Pos = Vector3(%g,%g,%g);CreatureType = %i;", double(place.x), double(place.y),
                                    double(place.z), creatureType);
    const bool turret = creatureType == kTurretCreatureType;
    const std::string name = Format(turret ? "ZTemp/turret_%i" : "ZTemp/creature_%i", Random());
    GameActor* actor = turret ? CreateTurretActor(name, init) : CreateCreatureActor(name, init);
    Character* creature = actor != nullptr ? actor->AsCharacter() : nullptr;
    if (creature == nullptr)
        return nullptr;
    if (networkID == 0)
        networkID = NewNetworkID();
    creature->SetPosValue(place);
    creature->SetNetworkID(networkID);
    creature->Set("Saveable", SValue::FromBool(false));
    creature->SetHeading(yaw);
    if (turret && link != 0)
    {
        // The team travels as a signed 16-bit value beside the type, so "no team" (-1) stays -1.
        creature->Set("TeamID", SValue::FromInt(static_cast<int16_t>(link & 0xffffu)));
        if (auto* t = dynamic_cast<Turret*>(creature))
            t->SetTurretTypeValue(static_cast<int32_t>(link >> 16));
    }
    if (IsHostOfNetworkGame(*this))
    {
        if (NetworkManager* network = NetworkManager::Get())
            network->SendSpawnCreature(networkID, link, creatureType, yaw, place.x, place.y, place.z);
    }
    else if (IsNetworkGame())
    {
        // The host's running actions and place for it may come before it joins play.
        m_ArrivingCreatures.push_back(creature);
        if (link != 0 && !turret)
        {
            // A client keeps the same creature lists as the host: the creature joins what made it.
            GameActor* owner = Map::FindGameActor(static_cast<int32_t>(link));
            if (auto* spawner = dynamic_cast<CreatureSpawner*>(owner))
                spawner->AddCreature(creature);
            else if (owner != nullptr && std::string(owner->GetClassName()) == ClassKeys::SurvivalSystem)
                creature->SetSurvivalCreature(true);
        }
    }
    return creature;
}

Character* Game::FindArrivingCreature(int32_t networkID) const
{
    for (Character* creature : m_ArrivingCreatures)
        if (creature->GetNetworkID() == networkID)
            return creature;
    return nullptr;
}

void Game::ForgetArrivingCreature(const Character* creature)
{
    std::erase(m_ArrivingCreatures, creature);
}

PluginNode* Game::SpawnDropItem(const Vector3& pos, int32_t networkID, int32_t itemType, int32_t amount,
                                int32_t typeValue)
{
    if (!MayNumber(*this, networkID))
        return nullptr;
    // A drop whose ray finds nothing lies on the terrain (0 without one).
    Vector3 place{pos.x, Map::GetTerrainHeight(pos.x, pos.z), pos.z};
    if (PhysicManager* physics = PhysicManager::Get())
    {
        PhysicManager::RaycastResult hit;
        physics->RaycastClosest(Vector3{pos.x, 100.0f, pos.z}, Vector3{pos.x, -100.0f, pos.z}, kDropRayGroup,
                                kDropRayMask, &hit, nullptr);
        if (hit.hit)
            place.y = hit.point.y;
    }
    const std::string init = Format("Pos = \"(%g,%g,%g)\"\nItemType = %i\nWeaponType = %i\nGrenadeType = %i\n"
                                    "PowerUpType = %i\nAmount = %i\nOnPickupRemove=true;Saveable=false",
                                    double(place.x), double(place.y), double(place.z), itemType, typeValue,
                                    typeValue, typeValue, amount);
    PluginNode* drop = CreatePickupActor("ZTemp/Drops/", init);
    auto* actor = dynamic_cast<GameActor*>(drop);
    if (actor == nullptr)
        return nullptr;
    if (networkID == 0)
        networkID = NewNetworkID();
    actor->SetNetworkID(networkID);
    if (IsHostOfNetworkGame(*this))
    {
        if (NetworkManager* network = NetworkManager::Get())
            network->SendSpawnDrop(networkID, itemType, typeValue, amount, place.x, place.z);
    }
    return drop;
}

PluginNode* Game::CreatePickupActor(const char* name, const std::string& initScript)
{
    Scene* scene = CurrentScene();
    PluginNode* prototype = Plugins::Get(ClassKeys::PickupeableActor);
    if (scene == nullptr || prototype == nullptr)
        return nullptr;
    auto* pickup = dynamic_cast<PickupeableActor*>(prototype->Create());
    if (pickup == nullptr)
        return nullptr;
    pickup->SetName(name != nullptr ? name : "PickupeableActor");
    if (!initScript.empty())
    {
        if (ScriptManager* scripts = ScriptManager::Get())
            scripts->RunNow(initScript.c_str(), pickup);
    }
    scene->AddObject(pickup);
    return pickup;
}

namespace
{

// The grenade and power-up lists of "SpawnDrop" read the value's name in their own list; any
// other item reads a weapon type name.
const char* const* TypeValueNames(int32_t itemType)
{
    if (itemType == PickupeableActor::ITEM_GRENADE)
        return PickupeableActor::kGrenadeTypeNames;
    if (itemType == PickupeableActor::ITEM_POWER_UP)
        return PowerUp::kNames;
    return Weapon::kWeaponTypeNames;
}

} // namespace

SValue& Game::Spawn_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    result = SValue();
    if (argCount < 1)
        return result;
    const int32_t type = args[0].ToEnum(Character::kCreatureTypeNames);
    const Vector3 pos = argCount >= 2 ? args[1].ToVector3() : Vector3{};
    const float yaw = argCount >= 3 ? args[2].ToFloat() : 0.0f;
    Character* creature = static_cast<Game*>(self)->SpawnCreature(pos, yaw, type, 0, 0);
    if (creature != nullptr)
        result = SValue::FromObject(creature);
    return result;
}

SValue& Game::SpawnDrop_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    result = SValue();
    const Vector3 pos = argCount >= 1 ? args[0].ToVector3() : Vector3{};
    const int32_t itemType = argCount >= 2 ? args[1].ToEnum(PickupeableActor::kItemTypeNames) : 0;
    const int32_t typeValue = argCount >= 3 ? args[2].ToEnum(TypeValueNames(itemType)) : 0;
    const int32_t amount = argCount >= 4 ? args[3].ToInt() : 1;
    PluginNode* drop = static_cast<Game*>(self)->SpawnDropItem(pos, 0, itemType, amount, typeValue);
    if (drop != nullptr)
        result = SValue::FromObject(drop);
    return result;
}
