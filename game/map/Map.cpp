#include "game/map/Map.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "engine/kernel/Log.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Resource.h"
#include "game/actors/Character.h"
#include "game/ai/NavGrid.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

namespace Keystone
{

namespace
{

struct Registry
{
    ICriticalSection lock;
    std::vector<GameActor*> actors;
    std::map<int32_t, GameActor*> byID;
    std::vector<EffectZone> zones;
};

ICriticalSection g_GroundLock;
std::map<Scriptable*, std::vector<GroundMesh::Quad>> g_GroundQueues;

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

std::atomic<Map*> g_CurrentMap{nullptr};

// What the actors reach the map's registry through.
class MapRegistry : public IGameActorRegistry
{
public:
    bool RegisterGameActor(GameActor* actor) override { return Map::RegisterGameActor(actor); }
    void UnregisterGameActor(GameActor* actor) override { Map::UnregisterGameActor(actor); }
};

MapRegistry g_MapRegistry;

} // namespace

Map::Map()
{
    IGameActorRegistry::Install(&g_MapRegistry);
}

Map::~Map()
{
    if (m_WaterParts != nullptr)
        PluginNode::ReleaseNode(dynamic_cast<PluginNode*>(m_WaterParts));
    Map* self = this;
    g_CurrentMap.compare_exchange_strong(self, nullptr);
}

void Map::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Group("Water");
    d.Attr("EnableWater", &Map::m_EnableWater, false);
    d.Attr("WaterLevel", &Map::m_WaterLevel, 0.0f);
    d.Attr("WaterParts", &Map::m_WaterParts, nullptr, &Map::SetWaterPartsCB);
}

void Map::SetWaterPartsCB(const SValue& value, uint32_t)
{
    // Only a master resource is kept (counted); anything else clears it.
    auto* resource = value.GetType() == VT_OBJECT ? dynamic_cast<Resource*>(value.AsObject()) : nullptr;
    if (resource != nullptr)
        resource->AddRef();
    if (m_WaterParts != nullptr)
        PluginNode::ReleaseNode(dynamic_cast<PluginNode*>(m_WaterParts));
    m_WaterParts = resource;
}

float Map::GetTerrainHeight(float, float)
{
    return 0.0f; // the heightmap joins the map later
}

Vector3 Map::GetTerrainNormal(float, float)
{
    return Vector3{0.0f, 1.0f, 0.0f}; // the heightmap joins the map later
}

Vector3 Map::MoveCharacter(Character* character, const Vector2& velocity, float heightAboveGround)
{
    if (character == nullptr)
        return Vector3{};
    const float dt = Game::GetFrameSeconds();
    const Vector3& pos = character->GetPos();
    Vector3 result{pos.x + velocity.x * dt, 0.0f, pos.z + velocity.y * dt};
    float ground = GetTerrainHeight(result.x, result.z);
    PhysicManager* physics = PhysicManager::Get();
    if (physics != nullptr && physics->IsEnabled())
    {
        PhysicManager::RaycastResult hit;
        const uint32_t everythingButTheLowestThree = static_cast<uint32_t>(-8);
        physics->RaycastClosest(Vector3{result.x, 1000.0f, result.z}, Vector3{result.x, -1000.0f, result.z},
                                everythingButTheLowestThree, 128, &hit, nullptr);
        if (hit.hit)
            ground = hit.point.y;
    }
    result.y = ground + heightAboveGround;
    UpdateFootprint(character, result.x, result.z);
    return result;
}

// ---------------------------------------------------------------------------------------
// Navigation cells and footprints

bool Map::WorldToCell(float x, float z, int32_t& cx, int32_t& cz)
{
    return NavGrid::WorldToCell(x, z, cx, cz);
}

int32_t Map::CellIndexAt(float x, float z)
{
    return NavGrid::CellIndexAt(x, z);
}

int32_t Map::GetCharGridWeight()
{
    constexpr int32_t kDefaultWeight = 14;
    Map* map = GetCurrentMap();
    if (map == nullptr || Scriptable::FindAttribute(map, "CharGridWeight") == nullptr)
        return kDefaultWeight;
    return static_cast<int16_t>(map->Get("CharGridWeight").ToInt());
}

void Map::UpdateFootprint(Character* character, float x, float z)
{
    if (character == nullptr)
        return;
    NavFootprint& footprint = character->GetNavFootprint();
    if (GetCurrentMap() == nullptr)
    {
        RemoveFootprint(footprint);
        return;
    }
    MoveFootprint(footprint, CellIndexAt(x, z), GetCharGridWeight());
}

std::vector<EffectZone>& Map::GetEffectZones()
{
    return TheRegistry().zones;
}

void Map::AddEffectZone(const EffectZone& zone)
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    registry.zones.push_back(zone);
}

bool GroundMesh::Create(const Vector2& minimum, const Vector2& maximum, Scriptable* material, float yaw,
                        float lifeTime, float height, const Vector4& colour, Entity* attachTarget)
{
    if (material == nullptr)
        return false;
    ScopedLock guard(g_GroundLock);
    std::vector<Quad>& queue = g_GroundQueues[material];
    if (queue.size() >= kMaxPerMaterial)
        return false;
    queue.push_back({minimum, maximum, yaw, lifeTime, height, colour, attachTarget});
    return true;
}

std::size_t GroundMesh::GetQueuedCount(Scriptable* material)
{
    ScopedLock guard(g_GroundLock);
    auto found = g_GroundQueues.find(material);
    return found != g_GroundQueues.end() ? found->second.size() : 0;
}

std::vector<GroundMesh::Quad> GroundMesh::GetQueued(Scriptable* material)
{
    ScopedLock guard(g_GroundLock);
    auto found = g_GroundQueues.find(material);
    return found != g_GroundQueues.end() ? found->second : std::vector<Quad>();
}

void GroundMesh::ClearQueues()
{
    ScopedLock guard(g_GroundLock);
    g_GroundQueues.clear();
}

void Map::onAddToScene(Scene* scene)
{
    GameActor::onAddToScene(scene);
    g_CurrentMap.store(this);
}

void Map::onRemoveFromScene(Scene* scene)
{
    Map* self = this;
    g_CurrentMap.compare_exchange_strong(self, nullptr);
    GameActor::onRemoveFromScene(scene);
}

Map* Map::GetCurrentMap()
{
    return g_CurrentMap.load();
}

void Map::Restart()
{
    // Physics off the way game code switches it: the requested state, then the real one.
    if (PhysicManager* physics = PhysicManager::Get())
        physics->SetEnabledCB(SValue::FromBool(false), 0);
    for (GameActor* actor : CopyGameActors())
    {
        if (actor != this)
            actor->Restart();
    }
}

// ---------------------------------------------------------------------------------------
// Registry

ICriticalSection& Map::GetRegistryLock()
{
    return TheRegistry().lock;
}

bool Map::RegisterGameActor(GameActor* actor)
{
    if (actor == nullptr)
        return false;
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    if (actor->GetNetworkID() == 0)
    {
        if (NetworkManager* network = NetworkManager::Get())
            actor->SetNetworkID(static_cast<int32_t>(network->TakeNextNetworkID()));
    }
    // Every actor is listed; only a non-zero id names one (an actor still without an id, with
    // no network manager to give it one, is listed and found by no id). A second actor under
    // a taken id is logged and wins the id; the first stays listed and is still restarted.
    const int32_t id = actor->GetNetworkID();
    bool unique = true;
    if (id != 0)
    {
        auto found = registry.byID.find(id);
        if (found != registry.byID.end() && found->second != actor)
        {
            KS_LOG(FATAL, Keystone::Map::RegisterGameActor, 1236, "Duplicated network id %i (%s - %s)", id,
                   found->second->GetName().c_str(), actor->GetName().c_str());
            unique = false;
        }
        registry.byID[id] = actor;
    }
    if (std::find(registry.actors.begin(), registry.actors.end(), actor) == registry.actors.end())
        registry.actors.push_back(actor);
    return unique;
}

void Map::UnregisterGameActor(GameActor* actor)
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    auto found = registry.byID.find(actor != nullptr ? actor->GetNetworkID() : 0);
    if (found != registry.byID.end() && found->second == actor)
        registry.byID.erase(found);
    else
    {
        // The id may have changed since the actor registered.
        for (auto it = registry.byID.begin(); it != registry.byID.end(); ++it)
        {
            if (it->second == actor)
            {
                registry.byID.erase(it);
                break;
            }
        }
    }
    if (auto* character = dynamic_cast<Character*>(actor))
        RemoveFootprint(character->GetNavFootprint()); // a character leaves no weight behind
    registry.actors.erase(std::remove(registry.actors.begin(), registry.actors.end(), actor),
                          registry.actors.end());
}

std::vector<GameActor*> Map::CopyGameActors()
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    return registry.actors;
}

GameActor* Map::FindGameActor(int32_t networkID)
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    auto found = registry.byID.find(networkID);
    return found != registry.byID.end() ? found->second : nullptr;
}

void Map::ClearRegistry()
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    registry.actors.clear();
    registry.byID.clear();
    registry.zones.clear();
}

} // namespace Keystone
