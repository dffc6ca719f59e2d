// Keystone::Map: the level actor. It owns the terrain (FiredHeightmap), carries every setting of
// the level (camera framing, sky and light colours, fog, terrain size and block size, grass,
// water, minimap, road bias) as attributes, makes the sun and the sky when it joins the scene,
// loads the navigation grid, and draws the terrain and the water in their render stages. One
// map is the game's active map; a second one in the same scene stands aside.
//
// It also keeps the process-wide registry of the level's game actors by network id (every
// machine of a network game names an actor by its id), and restarts the level.
//
// Registry: the actors in the order they registered, and a table from network id to actor,
// guarded by one recursive lock that weapon, AI, network and game code take as well. An actor
// that registers without an id receives the network manager's next one; a second actor under
// an id already taken is refused with a fatal log line.
//
// Movement: MoveCharacter steps a character over the terrain and snaps it to the ground under
// it (a ray down through the physics world, else the terrain height: 0 while the map has no
// heightmap). Beside the registry run the list of active effect zones (a weapon's lasting
// gameplay effect: fire, freezing, radiation, a push), the ground effect ("EnableWater",
// "WaterLevel", "WaterParts": the splash characters wear while they wade) and the queue of
// one-frame ground rectangles (GroundMesh, drawn in the "Transparent" and "Additive" stages).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/render/RenderScene.h"
#include "game/actors/GameActor.h"

class Character;

namespace Keystone
{

class FiredHeightmap;
class Resource;
class FiredHeightmap;

// A weapon's lasting gameplay effect on the ground.
struct EffectZone
{
    int32_t kind = 0;         // 1 heat up, 2 cool down, 3 radiation, 4 push away
    int32_t targetFilter = 0; // 0 enemies only, 1 all, 2 allies only
    Vector3 position;
    float range = 0.0f;
    float remaining = 0.0f; // seconds
    float damage = 0.0f;
    float bodyHeat = 0.0f;
    bool active = false;
    int32_t ownerID = 0;
};

class Map : public GameActor, public IRenderable
{
    KS_PLUGIN_CLASS(Map, ClassKeys::Map)
    KS_PROTOTYPE(Map)

public:
    Map();
    ~Map() override;

    const char* GetDescription() const override { return "Map Entity"; }
    void onInit() override;
    void onUninit() override;
    // The level initialisation, or standing aside when another map is active.
    void onAddToScene(Scene* scene) override;
    void onRemoveFromScene(Scene* scene) override;
    // Every frame: far plane eased towards its target, fog, the terrain's step.
    void Update() override;
    bool onLoad() override;
    bool onUnload() override;
    bool IsIdle() override;
    bool CanDelete() override;

    // Restarts the level: path budget spent, physics off, every registered actor restarted,
    // physics on again, the effect zones cleared.
    void Restart() override;

    // The navigation grid's part of the level: its loader (true when the scene's grid file was
    // read), the reset of the path search's node cache (every frame while a grid is loaded) and
    // the spending of the frame's path budget (on restart). The defaults reach the navigation
    // grid and the AI manager; tests put their own in and restore the defaults after.
    struct NavGridHooks
    {
        bool (*load)(const char* sceneName) = nullptr;
        void (*resetSearch)() = nullptr;
        void (*spendPathBudget)() = nullptr;
    };
    static void SetNavGridHooks(const NavGridHooks& hooks);
    static NavGridHooks DefaultNavGridHooks();

    // --- Level settings and terrain -------------------------------------------------------------
    FiredHeightmap* GetTerrain() const { return m_Terrain; }
    // Whether this map did the full level initialisation (false: it stands aside).
    bool IsActiveLevel() const { return m_ActiveLevel; }
    bool IsNavGridLoaded() const { return m_NavGridLoaded; }
    const Vector2& GetTerrainSize() const { return m_Size; }
    // The terrain writes back the size it built when it takes the new terrain in.
    void StoreTerrainSize(const Vector2& size) { m_Size = size; }
    int32_t GetBlockSize() const { return m_BlockSize; }
    int32_t GetGrassDensity() const { return m_GrassDensity; }
    float GetGrassVisibility() const { return m_GrassVisibility; }
    ILoadable* GetTerrainMaterial() const { return m_Material; }
    ILoadable* GetWaterMaterial() const { return m_WaterMaterial; }
    ILoadable* GetGrassMaterial() const { return m_GrassMaterial; }
    ILoadable* GetMinimap() const { return m_Minimap; }
    Scriptable* GetColorCorrectionPreset() const { return m_ColorCorrectionPreset; }
    const Vector2& GetFogParams() const { return m_FogParams; }
    float GetOverrideFarPlane() const { return m_OverrideFarPlane; }
    // The depth bias roads draw with ("MapRoadBias", "MapRoadBiasScale").
    float GetMapRoadBias() const { return m_MapRoadBias; }
    float GetMapRoadBiasScale() const { return m_MapRoadBiasScale; }
    // Index count of the first part of "GrassMesh" when bound and loaded, else 0.
    uint32_t GetGrassMeshIndexCount() const;
    // The four layer colours of the terrain material ("FixedColors"; white without one).
    void GetLayerColors(Vector4 colors[4]) const;
    // The sun's rotation for a "LightAngle".
    static Quaternion SunRotation(const Vector2& lightAngle);
    // How many maps have initialised in this process (the minimap texture names count them).
    static uint32_t GetMinimapCounter();

    // IRenderable: the identity, a fixed box no camera culls, the terrain, roads and water by
    // render stage.
    const Matrix4* GetWorldMatrix(Matrix4& scratch) override;
    using GameActor::GetWorldMatrix; // the entity's own matrix beside the render part's
    void Render() override;
    void DrawGeometry(int32_t) override {}
    const Vector3* GetBoundingBox() override;

    // Attribute setters.
    void SetEnabledFPCB(const SValue& value, uint32_t index);
    template <float Map::*Field>
    void SetCameraValueCB(const SValue& value, uint32_t index)
    {
        this->*Field = value.ToFloat();
        ApplyFakePerspective();
    }
    void SetAmbientCB(const SValue& value, uint32_t index);
    void SetColorCorrectionPresetCB(const SValue& value, uint32_t index);
    void SetLightAngleCB(const SValue& value, uint32_t index);
    void SetLightColorCB(const SValue& value, uint32_t index);
    void SetMakeMinimapCB(const SValue& value, uint32_t index);
    void SetMinimapCB(const SValue& value, uint32_t index);
    void SetFogEnabledCB(const SValue& value, uint32_t index);
    void SetVerticalFogEnabledCB(const SValue& value, uint32_t index);
    void SetFogColorCB(const SValue& value, uint32_t index);
    void SetVerticalFogColorCB(const SValue& value, uint32_t index);
    void SetFogParamsCB(const SValue& value, uint32_t index);
    void SetVerticalFogParamsCB(const SValue& value, uint32_t index);
    void SetSizeCB(const SValue& value, uint32_t index);
    void SetMaterialCB(const SValue& value, uint32_t index);
    void SetBlockSizeCB(const SValue& value, uint32_t index);
    void SetGrassMaterialCB(const SValue& value, uint32_t index);
    void SetGrassMeshCB(const SValue& value, uint32_t index);
    void SetGrassDensityCB(const SValue& value, uint32_t index);
    void SetWaterMaterialCB(const SValue& value, uint32_t index);
    // The camera frustum's plane mask from "EnabledFP".
    void ApplyFakePerspective();

    // The map standing in a scene, or null.
    static Map* GetCurrentMap();

    // --- Registry -----------------------------------------------------------------------------
    // False when another actor holds the actor's id (logged) or the actor is null. An actor
    // without an id takes the next free one; while a scene loads it is listed without one
    // until the load is over (see NumberWaitingActors).
    static bool RegisterGameActor(GameActor* actor);
    // Once no scene load runs: the actors that joined without an id during the load take the
    // next free ids, in the order they joined (the next registration does it too).
    static void NumberWaitingActors();
    static void UnregisterGameActor(GameActor* actor);
    // The registered actors in registry order, taken under the lock.
    static std::vector<GameActor*> CopyGameActors();
    // The same into a list the caller keeps (no allocation once it is large enough).
    static void CopyGameActors(std::vector<GameActor*>& out);
    // Their places (GameActor::GetPlace) in registry order, into a list the caller keeps.
    static void CopyActorPlaces(std::vector<const ActorPlace*>& out);
    static GameActor* FindGameActor(int32_t networkID);
    // Each id's actor (null for none) into out[i], under one hold of the registry's lock: for
    // readers that look up a packet's worth of ids at once.
    static void FindGameActors(const int32_t* networkIDs, std::size_t count, GameActor** out);
    // Objectives and survival: every registered character that is not a player is marked dead,
    // let go by the AI and stops updating.
    void StopAllCreatures();
    static ICriticalSection& GetRegistryLock();
    // Empties the registry (a fresh start, tests).
    static void ClearRegistry();

    // --- Terrain and movement ---------------------------------------------------------------------
    // Terrain height at (x, z): 0 while the map has no heightmap.
    static float GetTerrainHeight(float x, float z);
    // Terrain normal at (x, z): straight up while the map has no heightmap or off the terrain.
    static Vector3 GetTerrainNormal(float x, float z);
    // The position the character reaches this frame at the velocity (units per second),
    // standing heightAboveGround over the ground.
    // While physics runs, the terrain's height field is in the world and the character has a
    // character body, the body moves it (it takes the velocity; x, z are read back from it).
    static Vector3 MoveCharacter(Character* character, const Vector2& velocity, float heightAboveGround);

    // --- Navigation cells and footprints ------------------------------------------------------------
    // The navigation cell under a world point; false (no cell, no footprint) when it lies outside
    // 0..511 on either axis.
    static bool WorldToCell(float x, float z, int32_t& cx, int32_t& cz);
    // Index cz * 512 + cx of that cell, -1 outside the grid.
    static int32_t CellIndexAt(float x, float z);
    // Weight a character's footprint adds: the current map's "CharGridWeight" as a 16-bit value,
    // 14 without a map that declares it.
    static int32_t GetCharGridWeight();
    // Moves the character's footprint to the cell under (x, z) (MoveCharacter's last step); off
    // the grid, or without a map, it has none.
    static void UpdateFootprint(Character* character, float x, float z);

    // --- Effect zones (under the registry lock) ---------------------------------------------------
    static std::vector<EffectZone>& GetEffectZones();
    static void AddEffectZone(const EffectZone& zone);

    // --- Ground effect ------------------------------------------------------------------------------
    bool IsWaterEnabled() const { return m_EnableWater; }
    float GetWaterLevel() const { return m_WaterLevel; }
    // The effect template characters wear while in it (null: none).
    Scriptable* GetWaterParts() const { return m_WaterParts; }
    void Declare(const char* key) override;
    void SetWaterPartsCB(const SValue& value, uint32_t index);

    // Tests: the map's terrain, made now when the map has not been initialised.
    FiredHeightmap* _EnsureTerrain();

private:
    // Binds a master or an instance into an object slot through the attribute of that name.
    void _Bind(const char* name, ILoadable*& slot, const SValue& value, uint32_t index);
    void _ApplySun();
    void _ApplyFog();
    void _MakeMinimapTexture(Scene* scene);
    void _LoadNavGrid();
    // The current map's terrain stands in the physics world (its height field is active).
    static bool _TerrainInPhysics();

    FiredHeightmap* m_Terrain = nullptr;
    bool m_ActiveLevel = false;
    bool m_NavGridLoaded = false;
    Resource* m_MinimapTexture = nullptr; // the master made for this map
    Vector3 m_Corners[8];

    // Attributes, in table order.
    int32_t m_ObjectivePercentage = 100;
    bool m_EnabledFP = false;
    float m_PositionFP = 20.0f;
    float m_HeightFP = -160.0f;
    float m_CameraHeight = 15.0f;
    float m_CameraOffset = 15.0f;
    float m_CameraFov = 45.0f;
    float m_OrigCameraHeight = 15.0f;
    float m_OrigCameraOffset = 15.0f;
    float m_OrigCameraFov = 45.0f;
    int32_t m_CharGridWeight = 14;
    Vector3 m_SkyZenith{0.2f, 0.2f, 0.4f};
    Vector3 m_SkyHorizon{0.5f, 0.5f, 0.8f};
    Vector4 m_Ambient{0.5f, 0.5f, 0.5f, 0.5f};
    Vector3 m_HemiSphereSky{0.2f, 0.2f, 0.4f};
    Vector3 m_HemiSphereGround{0.3f, 0.3f, 0.1f};
    Vector3 m_RimColor{1.0f, 1.0f, 1.0f};
    Scriptable* m_ColorCorrectionPreset = nullptr; // a counted master
    Vector2 m_LightAngle{1.0f, 1.0f};
    Vector3 m_LightColor{1.0f, 1.0f, 1.0f};
    bool m_MakeMinimap = false;
    Vector4 m_MinimapGroundColor{0.1f, 0.2f, 0.1f, 0.5f};
    Vector4 m_MinimapWaterColor{0.1f, 0.1f, 0.5f, 0.5f};
    ILoadable* m_Minimap = nullptr;
    bool m_FogEnabled = true;
    bool m_VerticalFogEnabled = false;
    Vector3 m_FogColor{0.5f, 0.5f, 0.8f};
    Vector3 m_VerticalFogColor{0.5f, 0.5f, 0.5f};
    Vector2 m_FogParams{200.0f, 400.0f};
    Vector2 m_VerticalFogParams{200.0f, 400.0f};
    float m_OverrideFarPlane = 400.0f;
    float m_WalkableSlope = 45.0f;
    Vector2 m_Size{256.0f, 256.0f};
    ILoadable* m_Material = nullptr;
    int32_t m_BlockSize = 16;
    int32_t m_TerrainType = 0;
    ILoadable* m_GrassMaterial = nullptr;
    ILoadable* m_GrassMesh = nullptr;
    int32_t m_GrassDensity = 2;
    Vector2 m_GrassSize{1.0f, 1.0f};
    float m_GrassVisibility = 96.0f;
    bool m_EnableWater = false;
    ILoadable* m_WaterMaterial = nullptr;
    float m_WaterLevel = -1.0f;
    Scriptable* m_WaterParts = nullptr; // a counted master
    float m_MapRoadBias = -0.00001f;
    float m_MapRoadBiasScale = -10.0f;
};

// The frame's ground rectangles (selection circles, turret marks, rings, blood pools): any code
// queues one for this frame with Create; they are batched by material (ordered by batch key: a
// particle material's "Priority" above the others, then the material's ID), at most 256 a batch,
// laid over the terrain as grids of at most 20 x 20 cells (or flat on an object under a fixed
// height) and drawn by RenderGroundMeshes in the "Transparent" stage (the additive materials in
// the "Additive" stage), after which ClearGroundMeshes empties the queue. A spin lock guards
// the queue: requests may come from any thread that updates entities.
class GroundMesh
{
public:
    static constexpr std::size_t kMaxPerMaterial = 256;
    static constexpr uint32_t kMaxVertices = 16384;
    // A grid's vertices kept for reuse while its owner does not move: x, y, z, u, v, r, g, b, a.
    struct MeshCache
    {
        std::vector<float> vertices; // 9 floats a vertex
    };
    struct Quad
    {
        Vector2 minimum;
        Vector2 maximum;
        float yaw = 0.0f;      // heading in degrees, as asked
        float lifeTime = 0.0f; // the age, 0 to 1 (the shader's second texture coordinate)
        float height = 0.0f;   // the fixed height
        Vector4 colour{1.0f, 1.0f, 1.0f, 1.0f};
        Entity* attachTarget = nullptr;
        float textureAngle = 0.0f; // radians: -(heading in radians)
        bool hasFixedHeight = false;
        MeshCache** cacheSlot = nullptr;
    };
    // Queues one rectangle for this frame, lying flat at `height` when there is an object there.
    // False when the material is unknown, its batch is full, or the rectangle is empty, inverted
    // or not finite.
    static bool Create(const Vector2& minimum, const Vector2& maximum, Scriptable* material, float yaw,
                       float lifeTime, float height, const Vector4& colour, Entity* attachTarget);
    // The full request: the material by its ID, an optional fixed height, an optional cache slot.
    static bool Create(const Vector2& minimum, const Vector2& maximum, uint32_t materialID, float yaw,
                       float age, const float* fixedHeight, MeshCache** cacheSlot, const Vector4& colour);
    // The batch key of a material: high word a particle material's "Priority" + 2147483647
    // (0 for other materials), low word its ID.
    static uint64_t BatchKey(Scriptable* material);
    // Draws the batches of the current stage ("Transparent" or "Additive").
    static void RenderGroundMeshes();
    // Empties every batch (the keys stay).
    static void ClearGroundMeshes();
    static void ClearQueues() { ClearGroundMeshes(); }
    static std::size_t GetQueuedCount(Scriptable* material);
    static std::vector<Quad> GetQueued(Scriptable* material);
    // The batch keys holding requests, ascending.
    static std::vector<uint64_t> GetQueuedKeys();
    // Whether a thread holds the queue's spin lock (checks of what the process holds).
    static bool IsQueueLocked();
    // Drops a cache slot from the queued requests (its owner is going away).
    static void ForgetCacheSlot(MeshCache** slot);

    // Writes a rectangle's grid (x, y, z, u, v, r, g, b, a a vertex) into `out` when given;
    // returns the vertices written, or with `out` null the upper bound of them.
    static uint32_t GroundGrid(const Vector2& minimum, const Vector2& maximum, float textureAngle,
                               const float* fixedHeight, float* out);
};

} // namespace Keystone
