#include "game/map/Map.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/geometry/MeshData.h"
#include "engine/geometry/MeshResource.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicCharacter.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Light.h"
#include "engine/render/Material.h"
#include "engine/render/PostProcess.h"
#include "engine/render/Renderer.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Actor.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/UserData.h"
#include "game/actors/Character.h"
#include "game/ai/AIManager.h"
#include "game/ai/NavGrid.h"
#include "game/flow/Game.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/flow/SurvivalSystem.h"
#include "game/map/BurnGrid.h"
#include "game/map/FiredHeightmap.h"
#include "game/map/MapRoad.h"
#include "game/net/NetworkManager.h"
#include "game/render/RendererTundra.h"

namespace Keystone
{

namespace
{

struct Registry
{
    ICriticalSection lock;
    std::vector<GameActor*> actors;
    std::vector<const ActorPlace*> places; // the actors' places, index for index
    // Looked up by every received packet that names an actor (hundreds a frame): hashed.
    std::unordered_map<int32_t, GameActor*> byID;
    std::set<const GameActor*> numbered; // actors whose id the registry gave, not their level
    // Actors without an id that joined while a scene was loading, in the order they joined. The
    // loader thread reads the level's ids (raising the next free one) while the main thread
    // joins the actors read so far: numbered at once, such an actor would take a low id or a
    // high one as the two threads happen to meet, and every later id (the players', the
    // creatures') would differ from run to run and from peer to peer. They are numbered once
    // the load is over, when every level id is known, in the order they joined (the file's).
    std::vector<GameActor*> waiting;
    std::vector<EffectZone> zones;
};

bool SceneLoading()
{
    const Plugins* root = Plugins::GetRoot();
    return root != nullptr && root->GetSceneLoadCount() > 0;
}

// With the registry's lock held: the waiting actors numbered, once no scene load runs.
void NumberWaitingLocked(Registry& registry)
{
    if (registry.waiting.empty() || SceneLoading())
        return;
    NetworkManager* network = NetworkManager::Get();
    for (GameActor* actor : registry.waiting)
    {
        if (network == nullptr || actor->GetNetworkID() != 0)
            continue;
        actor->SetNetworkID(static_cast<int32_t>(network->TakeNextNetworkID()));
        registry.numbered.insert(actor);
        registry.byID[actor->GetNetworkID()] = actor;
    }
    registry.waiting.clear();
}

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
    m_RenderMask = 11; // "Default", "Transparent" and "Additive"
    m_SortKey = 0;
}

Map::~Map()
{
    if (m_Terrain != nullptr)
    {
        m_Terrain->Delete();
        m_Terrain = nullptr;
    }
    if (m_WaterParts != nullptr)
        PluginNode::ReleaseNode(dynamic_cast<PluginNode*>(m_WaterParts));
    if (m_ColorCorrectionPreset != nullptr)
        PluginNode::ReleaseNode(dynamic_cast<PluginNode*>(m_ColorCorrectionPreset));
    Map* self = this;
    g_CurrentMap.compare_exchange_strong(self, nullptr);
}

void Map::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    // The map is no placed object: these entity settings mean nothing for it.
    for (const char* hidden : {"Pos", "Scale", "Rot", "Entity", "Active", "ActivationType", "UnloadTime",
                               "CalculateBoundingBox", "Transform", "BoundingBox", "Events", "OnUpdate"})
        d.Hide(hidden);
    d.Group("Objectives");
    d.Attr("ObjectivePercentage", &Map::m_ObjectivePercentage, 100);
    d.Group("Fake Perspective");
    d.Attr("EnabledFP", &Map::m_EnabledFP, false, &Map::SetEnabledFPCB);
    d.Attr("PositionFP", &Map::m_PositionFP, 20.0f);
    d.Attr("HeightFP", &Map::m_HeightFP, -160.0f);
    d.Group("Game Camera");
    d.Attr("CameraHeight", &Map::m_CameraHeight, 15.0f, &Map::SetCameraValueCB<&Map::m_CameraHeight>);
    d.Attr("CameraOffset", &Map::m_CameraOffset, 15.0f, &Map::SetCameraValueCB<&Map::m_CameraOffset>);
    d.Attr("CameraFov", &Map::m_CameraFov, 45.0f, &Map::SetCameraValueCB<&Map::m_CameraFov>);
    d.Attr("OrigCameraHeight", &Map::m_OrigCameraHeight, 15.0f,
           &Map::SetCameraValueCB<&Map::m_OrigCameraHeight>);
    d.Attr("OrigCameraOffset", &Map::m_OrigCameraOffset, 15.0f,
           &Map::SetCameraValueCB<&Map::m_OrigCameraOffset>);
    d.Attr("OrigCameraFov", &Map::m_OrigCameraFov, 45.0f, &Map::SetCameraValueCB<&Map::m_OrigCameraFov>);
    d.Group("Pathfinding");
    d.Attr("CharGridWeight", &Map::m_CharGridWeight, 14);
    d.Group("Visual");
    d.Attr("SkyZenith", &Map::m_SkyZenith, Vector3{0.2f, 0.2f, 0.4f});
    d.Attr("SkyHorizon", &Map::m_SkyHorizon, Vector3{0.5f, 0.5f, 0.8f});
    d.Attr("Ambient", &Map::m_Ambient, Vector4{0.5f, 0.5f, 0.5f, 0.5f}, &Map::SetAmbientCB);
    d.Attr("HemiSphereSky", &Map::m_HemiSphereSky, Vector3{0.2f, 0.2f, 0.4f});
    d.Attr("HemiSphereGround", &Map::m_HemiSphereGround, Vector3{0.3f, 0.3f, 0.1f});
    d.Attr("RimColor", &Map::m_RimColor, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("ColorCorrectionPreset", &Map::m_ColorCorrectionPreset, nullptr, &Map::SetColorCorrectionPresetCB);
    d.Attr("LightAngle", &Map::m_LightAngle, Vector2{1.0f, 1.0f}, &Map::SetLightAngleCB);
    d.Attr("LightColor", &Map::m_LightColor, Vector3{1.0f, 1.0f, 1.0f}, &Map::SetLightColorCB);
    d.Attr("MakeMinimap", &Map::m_MakeMinimap, false, &Map::SetMakeMinimapCB);
    d.Attr("MinimapGroundColor", &Map::m_MinimapGroundColor, Vector4{0.1f, 0.2f, 0.1f, 0.5f});
    d.Attr("MinimapWaterColor", &Map::m_MinimapWaterColor, Vector4{0.1f, 0.1f, 0.5f, 0.5f});
    d.Attr("Minimap", &Map::m_Minimap, nullptr, &Map::SetMinimapCB);
    d.Group("Fog");
    d.Attr("FogEnabled", &Map::m_FogEnabled, true, &Map::SetFogEnabledCB);
    d.Attr("VerticalFogEnabled", &Map::m_VerticalFogEnabled, false, &Map::SetVerticalFogEnabledCB);
    d.Attr("FogColor", &Map::m_FogColor, Vector3{0.5f, 0.5f, 0.8f}, &Map::SetFogColorCB);
    d.Attr("VerticalFogColor", &Map::m_VerticalFogColor, Vector3{0.5f, 0.5f, 0.5f},
           &Map::SetVerticalFogColorCB);
    d.Attr("FogParams", &Map::m_FogParams, Vector2{200.0f, 400.0f}, &Map::SetFogParamsCB);
    d.Attr("VerticalFogParams", &Map::m_VerticalFogParams, Vector2{200.0f, 400.0f},
           &Map::SetVerticalFogParamsCB);
    d.Attr("OverrideFarPlane", &Map::m_OverrideFarPlane, 400.0f);
    d.Group("Terrain");
    d.Attr("WalkableSlope", &Map::m_WalkableSlope, 45.0f);
    d.Attr("Size", &Map::m_Size, Vector2{256.0f, 256.0f}, &Map::SetSizeCB);
    d.Attr("Material", &Map::m_Material, nullptr, &Map::SetMaterialCB);
    d.Attr("BlockSize", &Map::m_BlockSize, 16, &Map::SetBlockSizeCB);
    d.Attr(VT_ENUM, "TerrainType", &Map::m_TerrainType, 0);
    d.Group("Grass");
    d.Attr("GrassMaterial", &Map::m_GrassMaterial, nullptr, &Map::SetGrassMaterialCB);
    d.Attr("GrassMesh", &Map::m_GrassMesh, nullptr, &Map::SetGrassMeshCB);
    d.Attr("GrassDensity", &Map::m_GrassDensity, 2, &Map::SetGrassDensityCB);
    d.Attr("GrassSize", &Map::m_GrassSize, Vector2{1.0f, 1.0f});
    d.Attr("GrassVisibility", &Map::m_GrassVisibility, 96.0f);
    d.Group("Water");
    d.Attr("EnableWater", &Map::m_EnableWater, false);
    d.Attr("WaterMaterial", &Map::m_WaterMaterial, nullptr, &Map::SetWaterMaterialCB);
    d.Attr("WaterLevel", &Map::m_WaterLevel, -1.0f);
    d.Attr("WaterParts", &Map::m_WaterParts, nullptr, &Map::SetWaterPartsCB);
    d.Attr("MapRoadBias", &Map::m_MapRoadBias, -0.00001f);
    d.Attr("MapRoadBiasScale", &Map::m_MapRoadBiasScale, -10.0f);
    d.Func<&Map::Restart>("Restart", "()", "VOID");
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

// ---------------------------------------------------------------------------------------
// Attribute setters

void Map::_Bind(const char* name, ILoadable*& slot, const SValue& value, uint32_t index)
{
    const Scriptable::Attribute* attribute = Scriptable::FindAttribute(this, name);
    ILoadable::SetInstance(this, slot, attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index),
                           value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

void Map::ApplyFakePerspective()
{
    Camera::SetFrustumPlaneMask(m_EnabledFP ? Camera::kSidePlanes : Camera::kAllPlanes);
}

void Map::SetEnabledFPCB(const SValue& value, uint32_t)
{
    m_EnabledFP = value.ToBool();
    ApplyFakePerspective();
}

void Map::SetAmbientCB(const SValue& value, uint32_t)
{
    m_Ambient = value.ToVector4();
    if (LightManager* lights = LightManager::Get())
        lights->SetAmbient(Vector3{m_Ambient.x, m_Ambient.y, m_Ambient.z});
}

void Map::SetColorCorrectionPresetCB(const SValue& value, uint32_t)
{
    Scriptable* preset = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    if (auto* node = dynamic_cast<PluginNode*>(preset))
        node->AddRef();
    if (m_ColorCorrectionPreset != nullptr)
        PluginNode::ReleaseNode(dynamic_cast<PluginNode*>(m_ColorCorrectionPreset));
    m_ColorCorrectionPreset = dynamic_cast<PluginNode*>(preset) != nullptr ? preset : nullptr;
    if (PostProcess* post = PostProcess::Get())
        post->UpdateColorCorrection();
}

Quaternion Map::SunRotation(const Vector2& lightAngle)
{
    // Roll about Z 0, pitch about X from the second angle, yaw about Y from the first.
    return QuaternionFromEulerDegrees(lightAngle.x * 180.0f, (lightAngle.y + 1.0f) * 90.0f, 0.0f);
}

void Map::_ApplySun()
{
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    Entity* sun = scene != nullptr ? scene->FindObject("SunLight") : nullptr;
    if (sun == nullptr)
        return;
    sun->SetRotValue(SunRotation(m_LightAngle));
    if (auto* actor = dynamic_cast<Actor*>(sun))
        if (ResourceInstance* light = actor->GetResource(0))
            light->Set("Color", SValue::FromVector3(m_LightColor));
}

void Map::SetLightAngleCB(const SValue& value, uint32_t)
{
    m_LightAngle = value.ToVector2();
    _ApplySun();
}

void Map::SetLightColorCB(const SValue& value, uint32_t)
{
    m_LightColor = value.ToVector3();
    _ApplySun();
}

void Map::SetMakeMinimapCB(const SValue& value, uint32_t)
{
    // A request, not a state: drawing the minimap image belongs to the minimap tool.
    if (value.ToBool())
        m_MakeMinimap = false;
}

void Map::SetMinimapCB(const SValue& value, uint32_t index)
{
    _Bind("Minimap", m_Minimap, value, index);
}

void Map::SetFogEnabledCB(const SValue& value, uint32_t)
{
    m_FogEnabled = value.ToBool();
    if (Renderer* renderer = Renderer::Get())
        renderer->Set("FogEnabled", SValue::FromBool(m_FogEnabled));
}

void Map::SetVerticalFogEnabledCB(const SValue& value, uint32_t)
{
    m_VerticalFogEnabled = value.ToBool();
    if (Renderer* renderer = Renderer::Get())
        renderer->Set("VerticalFogEnabled", SValue::FromBool(m_VerticalFogEnabled));
}

void Map::SetFogColorCB(const SValue& value, uint32_t)
{
    KS_LOG(INFO, Keystone::Map::SetFogColor, 1, "%s", "Setting Fog Color");
    m_FogColor = value.ToVector3();
    if (Renderer* renderer = Renderer::Get())
        renderer->Set("FogColor",
                      SValue::FromVector4(Vector4{m_FogColor.x, m_FogColor.y, m_FogColor.z, 0.0f}));
}

void Map::SetVerticalFogColorCB(const SValue& value, uint32_t)
{
    m_VerticalFogColor = value.ToVector3();
    if (Renderer* renderer = Renderer::Get())
        renderer->Set("VerticalFogColor",
                      SValue::FromVector4(
                          Vector4{m_VerticalFogColor.x, m_VerticalFogColor.y, m_VerticalFogColor.z, 0.0f}));
}

void Map::SetFogParamsCB(const SValue& value, uint32_t)
{
    m_FogParams = value.ToVector2();
    if (Renderer* renderer = Renderer::Get())
    {
        Vector4 options = renderer->GetFogOptions();
        options.x = m_FogParams.x;
        options.y = m_FogParams.y;
        renderer->Set("FogOptions", SValue::FromVector4(options));
    }
}

void Map::SetVerticalFogParamsCB(const SValue& value, uint32_t)
{
    m_VerticalFogParams = value.ToVector2();
    if (Renderer* renderer = Renderer::Get())
    {
        Vector4 options = renderer->GetFogOptions();
        options.z = m_VerticalFogParams.x;
        options.w = m_VerticalFogParams.y;
        renderer->Set("FogOptions", SValue::FromVector4(options));
    }
}

void Map::SetSizeCB(const SValue& value, uint32_t)
{
    const Vector2 size = value.ToVector2();
    if (size == m_Size)
        return;
    m_Size = Vector2{std::clamp(size.x, 32.0f, 1024.0f), std::clamp(size.y, 32.0f, 1024.0f)};
}

void Map::SetMaterialCB(const SValue& value, uint32_t index)
{
    _Bind("Material", m_Material, value, index);
    if (m_Terrain != nullptr)
        m_Terrain->MarkColorsDirty();
}

void Map::SetBlockSizeCB(const SValue& value, uint32_t)
{
    // Every block must hold whole cells of a power-of-two terrain: a size between two powers of
    // two would leave cells without triangles.
    const int32_t requested = value.ToInt();
    m_BlockSize = static_cast<int32_t>(FiredHeightmap::ValidBlockSize(requested));
    if (m_BlockSize != std::clamp(requested, 4, 128))
        KS_LOG(WARNING, Keystone::Map::SetBlockSize, 1, "Block size %i is not a power of two: %i is used",
               requested, m_BlockSize);
}

void Map::SetGrassMaterialCB(const SValue& value, uint32_t index)
{
    _Bind("GrassMaterial", m_GrassMaterial, value, index);
}

void Map::SetGrassMeshCB(const SValue& value, uint32_t index)
{
    _Bind("GrassMesh", m_GrassMesh, value, index);
}

void Map::SetGrassDensityCB(const SValue& value, uint32_t)
{
    m_GrassDensity = FiredHeightmap::ClampGrassDensity(value.ToInt());
    if (m_Terrain != nullptr)
        m_Terrain->RebuildGrass();
}

void Map::SetWaterMaterialCB(const SValue& value, uint32_t index)
{
    _Bind("WaterMaterial", m_WaterMaterial, value, index);
}

uint32_t Map::GetGrassMeshIndexCount() const
{
    auto* instance = dynamic_cast<ResourceInstance*>(m_GrassMesh);
    auto* mesh = dynamic_cast<MeshResource*>(instance != nullptr ? instance->GetMaster() : m_GrassMesh);
    if (mesh == nullptr || !mesh->IsLoaded())
        return 0;
    const std::vector<SubMesh>& parts = mesh->GetSubMeshes();
    return parts.empty() ? 0u : parts[0].indexCount;
}

void Map::GetLayerColors(Vector4 colors[4]) const
{
    for (int i = 0; i < 4; ++i)
        colors[i] = Vector4{1.0f, 1.0f, 1.0f, 1.0f};
    auto* instance = dynamic_cast<ResourceInstance*>(m_Material);
    Scriptable* master = instance != nullptr ? instance->GetMaster() : m_Material;
    if (master == nullptr || Scriptable::FindAttribute(master, "FixedColors") == nullptr)
        return;
    for (uint32_t i = 0; i < 4; ++i)
    {
        const SValue value = master->Get("FixedColors", i);
        if (value.GetType() == VT_VECTOR4 || value.GetType() == VT_VECTOR3)
        {
            const float* v = value.AsFloats();
            colors[i] = Vector4{v[0], v[1], v[2], value.GetType() == VT_VECTOR4 ? v[3] : 1.0f};
        }
    }
}

float Map::GetTerrainHeight(float x, float z)
{
    Map* map = GetCurrentMap();
    return map != nullptr && map->m_Terrain != nullptr ? map->m_Terrain->GetHeightWhenReady(x, z) : 0.0f;
}

Vector3 Map::GetTerrainNormal(float x, float z)
{
    Map* map = GetCurrentMap();
    return map != nullptr && map->m_Terrain != nullptr ? map->m_Terrain->GetNormalAt(x, z)
                                                       : Vector3{0.0f, 1.0f, 0.0f};
}

bool Map::_TerrainInPhysics()
{
    Map* map = GetCurrentMap();
    return map != nullptr && map->m_Terrain != nullptr && map->m_Terrain->IsPhysicsActive();
}

Vector3 Map::MoveCharacter(Character* character, const Vector2& velocity, float heightAboveGround)
{
    if (character == nullptr)
        return Vector3{};
    const float dt = Game::GetFrameSeconds();
    const Vector3& pos = character->GetPos();
    Vector3 result{pos.x + velocity.x * dt, pos.y, pos.z + velocity.y * dt};
    PhysicManager* physics = PhysicManager::Get();
    const bool physicsOn = physics != nullptr && physics->IsEnabled();
    // With the world running and the terrain standing in it, the character's circle in the 2D
    // world carries it: walls, props and other characters stop it there, and a place set on the
    // body (a warp, a network correction) is where the character stands next.
    if (auto* body = FastCast<PhysicCharacterInstance>(character->GetPhysicBody());
        body != nullptr && physicsOn && _TerrainInPhysics())
    {
        body->SetVelocity2D(velocity);
        const Vector2 at = body->GetPosition2D();
        result.x = at.x;
        result.z = at.y;
    }
    float ground = GetTerrainHeight(result.x, result.z);
    if (physicsOn)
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

// ---------------------------------------------------------------------------------------
// Life cycle

namespace
{
std::atomic<uint32_t> g_MinimapCounter{0};

// A level's grid always starts at one world unit a cell, then holds the scene's file (or
// nothing, every cell open, when the scene has none).
bool LoadLevelNavGrid(const char* sceneName)
{
    NavGrid::SetScale(1.0f);
    return LoadNavMap(sceneName);
}

void SpendAIPathBudget()
{
    if (AIManager* ai = AIManager::Get())
        ai->ClearPathUpdates();
}

Map::NavGridHooks g_NavGridHooks = Map::DefaultNavGridHooks();
Vector3 g_MapBox[8];
} // namespace

Map::NavGridHooks Map::DefaultNavGridHooks()
{
    NavGridHooks hooks;
    hooks.load = &LoadLevelNavGrid;
    hooks.resetSearch = &ResetNavSearch;
    hooks.spendPathBudget = &SpendAIPathBudget;
    return hooks;
}

void Map::SetNavGridHooks(const NavGridHooks& hooks)
{
    g_NavGridHooks = hooks;
}

uint32_t Map::GetMinimapCounter()
{
    return g_MinimapCounter.load();
}

void Map::onInit()
{
    GameActor::onInit();
    _EnsureTerrain();
}

FiredHeightmap* Map::_EnsureTerrain()
{
    if (m_Terrain == nullptr)
        m_Terrain = new FiredHeightmap(this);
    return m_Terrain;
}

void Map::onUninit()
{
    GameActor::onUninit();
    m_ActiveLevel = false;
}

bool Map::onLoad()
{
    ApplyFakePerspective();
    return GameActor::onLoad();
}

bool Map::onUnload()
{
    return GameActor::onUnload();
}

bool Map::IsIdle()
{
    if (!GameActor::IsIdle())
        return false;
    return m_Terrain == nullptr || m_Terrain->IsIdle();
}

bool Map::CanDelete()
{
    if (!GameActor::CanDelete())
        return false;
    return m_Terrain == nullptr || m_Terrain->CanDelete();
}

void Map::_LoadNavGrid()
{
    std::string sceneName;
    if (SceneManager* scenes = SceneManager::Get())
        if (Scene* scene = scenes->GetCurrentScene())
            sceneName = scene->GetSceneName();
    m_NavGridLoaded = g_NavGridHooks.load != nullptr && g_NavGridHooks.load(sceneName.c_str());
}

void Map::_MakeMinimapTexture(Scene* scene)
{
    TextureManager* textures = TextureManager::Get();
    if (textures == nullptr)
        return;
    const std::string name = Format("_fjord/minimap_%i", int32_t(g_MinimapCounter.fetch_add(1)));
    Resource* texture = textures->CreateResource("Texture", name.c_str());
    if (texture == nullptr)
        return;
    const std::string sceneName = scene != nullptr ? scene->GetSceneName() : std::string();
    texture->Set("FileName", SValue::FromString(Format("minimaps/%s.tga", sceneName.c_str())));
    texture->Set("IgnoreQuality", SValue::FromBool(true));
    texture->Set("AllowCompression", SValue::FromInt(1));
    texture->SetStoreable(false);
    m_MinimapTexture = texture;
    SetMinimapCB(SValue::FromObject(texture), 0);
}

void Map::onAddToScene(Scene* scene)
{
    Map* active = GetCurrentMap();
    if (active != nullptr && active != this)
    {
        // Another map is the level: this one stands aside.
        m_ActiveLevel = false;
        _LoadNavGrid();
        GameActor::onAddToScene(scene);
        if (scene != nullptr)
            scene->RemoveObject(this);
        return;
    }
    m_ActiveLevel = true;
    MapRoad::ClearRoadList();
    if (Renderer* renderer = Renderer::Get())
        if (RenderScene* renderScene = renderer->GetDefaultRenderScene())
            renderScene->AddObject(this);
    if (m_Material == nullptr)
        if (MaterialManager* materials = MaterialManager::Get())
            if (Resource* intro = materials->FindResource("Intro"))
                SetMaterialCB(SValue::FromObject(intro), 0);
    if (m_WaterParts == nullptr)
        if (UserDataManager* userData = UserDataManager::Get())
            if (Resource* parts = userData->FindResource("FX/WaterParts"))
                SetWaterPartsCB(SValue::FromObject(parts), 0);
    if (GetName() != "Map")
        SetName("Map");
    m_SortKey = 0;
    m_RenderMask = 11;
    if (m_Terrain != nullptr)
        m_Terrain->RequestLoad();
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    SetActiveValue(true);
    SetBoundingBoxPoint(SValue::FromVector3(Vector3{-1000.0f, -1000.0f, -1000.0f}), 0);
    SetBoundingBoxPoint(SValue::FromVector3(Vector3{1000.0f, 1000.0f, 1000.0f}), 1);
    g_CurrentMap.store(this);
    if (PostProcess* post = PostProcess::Get())
        post->UpdateColorCorrection();
    if (scene != nullptr)
    {
        // The sun and the sky belong to the level, never to its file.
        PluginNode* prototype = Plugins::Get(Actor::ClassKey);
        LightManager* lights = LightManager::Get();
        auto* meshes = dynamic_cast<ResourceManager*>(Plugins::Get("MeshResourceManager"));
        const struct
        {
            const char* name;
            Resource* resource;
        } made[] = {{"SunLight", lights != nullptr ? lights->FindResource("light") : nullptr},
                    {"Sky", meshes != nullptr ? meshes->FindResource("Enviroment/SkySphere") : nullptr}};
        for (const auto& entry : made)
        {
            auto* actor = prototype != nullptr ? dynamic_cast<Actor*>(prototype->Create()) : nullptr;
            if (actor == nullptr)
                continue;
            actor->SetName(entry.name);
            if (entry.resource != nullptr)
                actor->SetResourceCB(SValue::FromObject(entry.resource), 0);
            actor->SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
            actor->SetStoreable(false);
            scene->AddObject(actor); // the scene owns it from here
        }
        _ApplySun();
    }
    GameActor::onAddToScene(scene);
    _MakeMinimapTexture(scene);
    _LoadNavGrid();
}

void Map::onRemoveFromScene(Scene* scene)
{
    if (m_ActiveLevel)
    {
        Map* self = this;
        g_CurrentMap.compare_exchange_strong(self, nullptr);
        SetMinimapCB(SValue(), 0);
        if (m_MinimapTexture != nullptr)
        {
            m_MinimapTexture->Delete();
            m_MinimapTexture = nullptr;
        }
        if (Renderer* renderer = Renderer::Get())
            if (RenderScene* renderScene = renderer->GetDefaultRenderScene())
                renderScene->RemoveObject(this);
        if (m_Terrain != nullptr)
            m_Terrain->RequestUnload();
        MapRoad::ClearRoadList(true);
    }
    GameActor::onRemoveFromScene(scene);
}

Map* Map::GetCurrentMap()
{
    return g_CurrentMap.load();
}

void Map::_ApplyFog()
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return;
    Camera* camera = nullptr;
    if (Game* game = Game::Get())
        camera = game->GetGameCamera();
    const float far = camera != nullptr ? camera->GetZFar() : std::max(m_OverrideFarPlane, 0.0f);
    const float end = std::min(0.9f * far, m_FogParams.y);
    // A fog whose end is not above 0 has no ratio to keep: it starts where it ends.
    const float start = m_FogParams.y > 0.0f ? end / m_FogParams.y * m_FogParams.x : end;
    Vector4 options = renderer->GetFogOptions();
    options.x = start;
    options.y = end;
    renderer->Set("FogOptions", SValue::FromVector4(options));
}

void Map::Update()
{
    // A level that has loaded numbers the actors that joined without an id meanwhile.
    NumberWaitingActors();
    if (!m_ActiveLevel)
    {
        GameActor::Update();
        return;
    }
    if (Game* game = Game::Get())
        if (Camera* camera = game->GetGameCamera())
        {
            // Eased a tenth of the way each frame; under the loading screen, which nobody sees
            // and which draws as many frames as the level's shaders and pictures take, taken at
            // once, so that play starts with the same view (and the same aim under the mouse)
            // however long the loading took.
            const float target = m_OverrideFarPlane == 0.0f ? 400.0f : m_OverrideFarPlane;
            const float far = camera->GetZFar();
            camera->SetzFarValue(game->GetState() == Game::GS_LOADING ? target : far + (target - far) * 0.1f);
        }
    _ApplyFog();
    if (m_NavGridLoaded && g_NavGridHooks.resetSearch != nullptr)
        g_NavGridHooks.resetSearch();
    if (m_Terrain != nullptr)
        m_Terrain->Update();
    GameActor::Update();
}

void Map::Restart()
{
    BurnGrid::Clear(); // the heat of the last attempt goes with it
    if (g_NavGridHooks.spendPathBudget != nullptr)
        g_NavGridHooks.spendPathBudget();
    // Physics off the way game code switches it: the requested state, then the real one.
    PhysicManager* physics = PhysicManager::Get();
    if (physics != nullptr)
        physics->SetEnabledCB(SValue::FromBool(false), 0);
    {
        Registry& registry = TheRegistry();
        ScopedLock guard(registry.lock);
        const std::vector<GameActor*> actors = registry.actors;
        for (GameActor* actor : actors)
        {
            if (actor != this)
                actor->Restart();
        }
    }
    if (physics != nullptr)
        physics->SetEnabledCB(SValue::FromBool(true), 0);
    {
        Registry& registry = TheRegistry();
        ScopedLock guard(registry.lock);
        registry.zones.clear();
    }
    // Survival and objectives: the waves start again and the mission's chain is chosen once every
    // actor stands at its start.
    if (SurvivalSystem* survival = SurvivalSystem::Get())
        survival->Restart();
    if (ObjectiveSystem* objectives = ObjectiveSystem::Get())
        objectives->SelectObjectives();
}

// Objectives and survival
void Map::StopAllCreatures()
{
    for (GameActor* actor : CopyGameActors())
    {
        auto* character = dynamic_cast<Character*>(actor);
        if (character == nullptr || character->IsPlayer() || character->IsDeleted())
            continue;
        character->SetDeadFlag(true);
        // Through the character, which forgets its controller as the AI manager deletes it: a
        // creature still standing when the mission ends leaves the scene later, and must then
        // neither unregister again nor reach the deleted controller.
        character->ReleaseAIController();
        character->SetActiveValue(false);
    }
}

const Matrix4* Map::GetWorldMatrix(Matrix4& scratch)
{
    scratch = Matrix4::Identity();
    return &scratch;
}

const Vector3* Map::GetBoundingBox()
{
    for (int k = 0; k < 8; ++k)
        g_MapBox[k] = Vector3{(k & 1) != 0 ? 1000.0f : -1000.0f, (k & 2) != 0 ? 1000.0f : -1000.0f,
                              (k & 4) != 0 ? 1000.0f : -1000.0f};
    return g_MapBox;
}

void Map::Render()
{
    const uint32_t stage = RendererTundra::GetStageBits();
    const bool colourPass = RendererTundra::GetPassKind() == RendererTundra::kPassColor;
    if ((stage & 1u) != 0 && m_Terrain != nullptr)
        m_Terrain->Render();
    if (colourPass && (stage & 1u) != 0)
        MapRoad::RenderMapRoads(); // on the terrain just drawn
    if (colourPass && (stage & 2u) != 0 && m_Terrain != nullptr)
        m_Terrain->RenderGrass(); // with the other objects of the grass's render mask
    // Ground marks: the plain ones in the "Transparent" stage, the additive ones in the
    // "Additive" stage, after which the frame's queue is emptied.
    if (colourPass && (stage & 2u) != 0)
        GroundMesh::RenderGroundMeshes();
    if (colourPass && (stage & 8u) != 0)
    {
        GroundMesh::RenderGroundMeshes();
        GroundMesh::ClearGroundMeshes();
    }
    if (colourPass && (stage & 8u) != 0 && m_Terrain != nullptr)
        m_Terrain->RenderWater(); // after the ground meshes and decals of stages 2 and 8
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
    // Those that waited for the load's end come first, in their order.
    NumberWaitingLocked(registry);
    if (actor->GetNetworkID() == 0)
    {
        if (NetworkManager* network = NetworkManager::Get())
        {
            if (SceneLoading())
            {
                if (std::find(registry.waiting.begin(), registry.waiting.end(), actor) ==
                    registry.waiting.end())
                    registry.waiting.push_back(actor);
            }
            else
            {
                actor->SetNetworkID(static_cast<int32_t>(network->TakeNextNetworkID()));
                registry.numbered.insert(actor);
            }
        }
    }
    // Every actor is listed; only a non-zero id names one (an actor still without an id, with
    // no network manager to give it one, is listed and found by no id). A second actor under
    // a taken id is logged and wins the id; the first stays listed and is still restarted.
    const int32_t id = actor->GetNetworkID();
    bool unique = true;
    if (id != 0)
    {
        auto found = registry.byID.find(id);
        NetworkManager* network = NetworkManager::Get();
        if (found != registry.byID.end() && found->second != actor &&
            registry.numbered.count(found->second) != 0 && network != nullptr)
        {
            // A level's actors are added as they load: one numbered here (the map itself, first
            // in its file) can take an id the level gives an actor read later. The level's id
            // stands; the numbered actor moves on to a free one, the same on every peer.
            GameActor* numbered = found->second;
            numbered->SetNetworkID(static_cast<int32_t>(network->TakeNextNetworkID()));
            registry.byID[numbered->GetNetworkID()] = numbered;
        }
        else if (found != registry.byID.end() && found->second != actor)
        {
            KS_LOG(FATAL, Keystone::Map::RegisterGameActor, 1236, "Duplicated network id %i (%s - %s)", id,
                   found->second->GetName().c_str(), actor->GetName().c_str());
            unique = false;
        }
        registry.byID[id] = actor;
    }
    if (std::find(registry.actors.begin(), registry.actors.end(), actor) == registry.actors.end())
    {
        registry.actors.push_back(actor);
        registry.places.push_back(actor->GetPlace());
    }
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
    registry.numbered.erase(actor);
    registry.waiting.erase(std::remove(registry.waiting.begin(), registry.waiting.end(), actor),
                           registry.waiting.end());
    if (auto* character = dynamic_cast<Character*>(actor))
        RemoveFootprint(character->GetNavFootprint()); // a character leaves no weight behind
    auto listed = std::find(registry.actors.begin(), registry.actors.end(), actor);
    if (listed != registry.actors.end())
    {
        registry.places.erase(registry.places.begin() + (listed - registry.actors.begin()));
        registry.actors.erase(listed); // listed once: the others keep their order
    }
}

std::vector<GameActor*> Map::CopyGameActors()
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    return registry.actors;
}

void Map::CopyGameActors(std::vector<GameActor*>& out)
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    out.assign(registry.actors.begin(), registry.actors.end());
}

void Map::CopyActorPlaces(std::vector<const ActorPlace*>& out)
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    out.assign(registry.places.begin(), registry.places.end());
}

GameActor* Map::FindGameActor(int32_t networkID)
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    auto found = registry.byID.find(networkID);
    return found != registry.byID.end() ? found->second : nullptr;
}

void Map::FindGameActors(const int32_t* networkIDs, std::size_t count, GameActor** out)
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    for (std::size_t i = 0; i < count; ++i)
    {
        auto found = registry.byID.find(networkIDs[i]);
        out[i] = found != registry.byID.end() ? found->second : nullptr;
    }
}

void Map::ClearRegistry()
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    registry.actors.clear();
    registry.places.clear();
    registry.byID.clear();
    registry.numbered.clear();
    registry.waiting.clear();
    registry.zones.clear();
}

void Map::NumberWaitingActors()
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    NumberWaitingLocked(registry);
}

} // namespace Keystone
