// ShootManager: owns every projectile that is not a scene entity (bullets with their trails,
// ejected bullet cases, beams, sprays and delayed sub-weapon shots), moves them once a frame,
// tests their hits and hands them to the actors struck, and draws them as one renderable of the
// main render scene. It also applies explosions, launches mesh projectiles, hands out network
// object ids for objects spawned at run time and lends the terrain decals its index buffer.
//
// Storage is fixed rings of records with one flag byte per slot. Slots are claimed by an atomic
// fetch-add on the ring's counter (masked to the ring size), so weapons may claim from several
// threads between two updates without a lock; a full ring reuses its oldest slot after freeing
// what it still held. Bullets, their cases and trails are claimed by each thread in runs of
// consecutive slots (one fetch-add a run; one thread alone gets every slot in turn, as with a
// fetch-add each), and a run of bullet slots holds one counted reference per weapon among its
// bullets: threads firing at once share no counter line and no weapon's count.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"
#include "engine/render/RenderScene.h"

class Character;
class EffectEntity;
class MeshBullet;
class GameActor;
class Weapon;

namespace Keystone
{
class Entity;
class Material;
class PhysicManager;
class Scene;
class RenderBuffer;
class Resource;
} // namespace Keystone

// An owner is the network object id of the actor that fired; -1 for none.
// Records are cache-line aligned: threads claiming neighbouring slots write separate lines.
struct alignas(64) TrailRecord
{
    Keystone::Vector3 tail; // where the bullet started
    float totalLife = 0.0f;
    Keystone::Vector3 head; // follows the bullet
    float lifeLeft = -1.0f; // -1 freed
    float width = 0.0f;
    uint32_t materialID = 0;
};

struct alignas(64) BulletRecord
{
    Keystone::Vector3 position;
    Keystone::Vector3 direction;
    float speed = 0.0f;
    float lifeLeft = -1.0f; // -1 marks a freed record
    uint8_t hitConsumed = 0;
    uint32_t materialID = 0;  // serial id of the bullet material's master, 0 without one
    Weapon* weapon = nullptr; // counted: its run of slots holds the reference
    int32_t owner = -1;
    TrailRecord* trail = nullptr;
    int32_t hits = 0;
};

struct alignas(64) BulletCaseRecord
{
    float lifeLeft = 0.0f;
    Keystone::Vector3 position;
    Keystone::Vector3 velocity;
    float yaw = 0.0f;  // radians
    uint8_t shell = 0; // the weapon's "Shell"; 0 is not drawn
};

struct BeamRecord
{
    Keystone::Resource* material = nullptr; // counted master of the weapon's "BeamMaterial"
    EffectEntity* endEffect = nullptr;      // counted
    Weapon* weapon = nullptr;               // counted
    int32_t owner = -1;
    Keystone::Vector3 source;
    Keystone::Vector3 end;
    Keystone::PluginNode* tracking = nullptr; // counted: the weapon instance keeping the beam
    const Keystone::Vector3* trackedSource = nullptr;
    const Keystone::Vector3* trackedEnd = nullptr;
    Character* firstCharacterHit = nullptr;
    float timeLeft = -1.0f; // -1 freed; 100000 for continuous beams
    float phase = 0.0f;
    struct HitPair
    {
        Keystone::PluginNode* target = nullptr; // counted
        EffectEntity* effect = nullptr;         // counted
    };
    std::vector<HitPair> hitPairs;
};

struct SprayRecord
{
    int32_t owner = -1;
    Weapon* weapon = nullptr;                 // counted
    Keystone::PluginNode* tracking = nullptr; // counted
    const Keystone::Vector3* source = nullptr;
    const Keystone::Vector3* target = nullptr;
    float timeLeft = -1.0f;
};

struct DelayedShot
{
    Weapon* weapon = nullptr; // counted
    float delay = 0.0f;
    Keystone::Vector3 point;
    Keystone::Quaternion rotation;
    int32_t owner = -1;
    int32_t networkID = 0;
};

// What an explosion hands each actor's OnHit (kind 0).
struct ExplosionHit
{
    Keystone::Vector3 point;
    Weapon* weapon = nullptr;
    int32_t owner = -1;
};

// Where the drawing passes send their vertices: the immediate renderer, or a recorder in tests.
class IShotGeometrySink
{
public:
    virtual ~IShotGeometrySink() = default;
    virtual void Begin(int32_t primitiveType) = 0;
    virtual void Color(float r, float g, float b, float a) = 0;
    virtual void TexCoord(float u, float v) = 0;
    virtual void Vertex(const Keystone::Vector3& p) = 0;
    virtual void End() = 0;
    // The second texture pair of the next vertices (beams scroll their texture with it).
    virtual void TexCoord1(float u, float v) = 0;
    // Repeats the last vertex and starts a new strip with the next one.
    virtual void BreakStrip() = 0;
};

class ShootManager : public Keystone::PluginNode, public Keystone::IRenderable
{
    KS_PLUGIN_CLASS(ShootManager, "ShootManager")

public:
    static constexpr uint32_t kBulletCount = 4096;
    static constexpr uint32_t kCaseCount = 4096;
    static constexpr uint32_t kTrailCount = 4096;
    static constexpr uint32_t kBeamCount = 512;
    static constexpr uint32_t kSprayCount = 512;
    // Bullet, case and trail slots a thread claims at once. A run of bullet slots is written by
    // the one thread that claimed it on this lap of the ring; the ring's size is a multiple.
    static constexpr uint32_t kClaimRun = 32;
    static constexpr uint32_t kDecalIndexCount = 0x4000;
    // What FillDecalIB answers when it copied nothing (no valid start index is this large).
    static constexpr int32_t kDecalFailed = -1;
    static constexpr float kContinuousTime = 100000.0f;
    static constexpr uint64_t kDamageTickUs = 250000;
    static constexpr uint32_t kRenderMask = 8;
    static constexpr uint64_t kSortKey = 256;
    static constexpr int32_t kUpdatePriority = 30;

    enum Pass : int32_t
    {
        PASS_BULLETS = 0,
        PASS_BEAMS = 1,
        PASS_TRAILS = 2,
        PASS_CASES = 3,
        PASS_LASERS = 4
    };

    ShootManager();
    ~ShootManager() override;

    // The process-wide shoot manager, or null.
    static ShootManager* Get() { return Keystone::CurrentInstance<ShootManager>::Get(); }

    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    const char* GetDescription() const override { return "ShootManager"; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onInit() override;
    void onAllPluginsInit() override;
    void onPreUninit() override;
    void onUninit() override;
    void Update() override;

    // --- IRenderable ------------------------------------------------------------------------
    const Keystone::Matrix4* GetWorldMatrix(Keystone::Matrix4& scratch) override;
    void Render() override;
    void DrawGeometry(int32_t part) override;
    const Keystone::Vector3* GetBoundingBox() override { return m_Box; }

    // --- Entry points -----------------------------------------------------------------------
    // One bullet from `from` toward `to`; divisor divides the dispersion angle; a case origin
    // ejects a bullet case there.
    BulletRecord* AddBullet(Weapon* weapon, const Keystone::Vector3& from, const Keystone::Vector3& to,
                            float divisor, const Keystone::Vector3* caseOrigin);
    BeamRecord* AddBeam(const Keystone::Vector3& aim, const Keystone::Vector3& source, Weapon* weapon,
                        float divisor);
    SprayRecord* AddSpray(Weapon* weapon);
    void ApplyExplosion(Weapon* weapon, const Keystone::Vector3& point, int32_t owner, bool playSound);
    // A mesh projectile of the weapon from `from` toward `to`, flying in the current scene; null
    // without a "MeshTemplate" or a scene.
    MeshBullet* LaunchMeshBullet(const Keystone::Vector3& from, Weapon* weapon, const Keystone::Vector3& to);
    void QueueDelayedShot(const Keystone::Quaternion& rotation, const Keystone::Vector3& point,
                          Weapon* weapon, int32_t owner, float delay, int32_t networkID);
    // Empties every ring; the claim counters and the delayed shots stay.
    void ClearAll();
    // The start index of the copied indices, or kDecalFailed when nothing was copied (more
    // than the buffer holds, or the buffer could not be written).
    int32_t FillDecalIB(uint32_t count, const uint16_t* indices);
    // "Explode"(point, weapon, owner actor).
    void Explode(const Keystone::Vector3& point, Keystone::Scriptable* weapon, Keystone::Scriptable* owner);

    // --- Beam records -----------------------------------------------------------------------
    static void _ResetBeam(BeamRecord& beam);
    static void _ClearBeamHits(BeamRecord& beam);
    static void _AddBeamHit(Keystone::PluginNode* target, EffectEntity* effect, BeamRecord& beam);
    static void _PruneBeamHits(BeamRecord& beam, const std::vector<Keystone::PluginNode*>& stillHit);
    static void _SetBeamSource(Keystone::Scriptable* material, BeamRecord& beam);
    static void _SetBeamEnd(BeamRecord& beam, const Keystone::Vector3& point);

    // --- Inspection (tests, benchmarks, drawing) ----------------------------------------------
    bool IsBulletLive(uint32_t slot) const { return m_BulletFlags[slot] != 0; }
    bool IsCaseLive(uint32_t slot) const { return m_CaseFlags[slot] != 0; }
    bool IsTrailLive(uint32_t slot) const { return m_TrailFlags[slot] != 0; }
    bool IsBeamLive(uint32_t slot) const { return m_BeamFlags[slot] != 0; }
    bool IsSprayLive(uint32_t slot) const { return m_SprayFlags[slot] != 0; }
    BulletRecord& GetBullet(uint32_t slot) { return m_Bullets[slot]; }
    BulletCaseRecord& GetCase(uint32_t slot) { return m_Cases[slot]; }
    TrailRecord& GetTrail(uint32_t slot) { return m_Trails[slot]; }
    BeamRecord& GetBeam(uint32_t slot) { return m_Beams[slot]; }
    SprayRecord& GetSpray(uint32_t slot) { return m_Sprays[slot]; }
    uint32_t SlotOf(const BulletRecord* record) const { return static_cast<uint32_t>(record - m_Bullets); }
    const std::vector<DelayedShot>& GetDelayedShots() const { return m_DelayedShots; }
    uint32_t GetDecalWritePosition() const { return m_DecalWrite; }
    void SetDecalWritePosition(uint32_t position) { m_DecalWrite = position; }
    int32_t GetPass() const { return m_Pass; }

    // Where drawing goes (null: the process-wide immediate renderer).
    void SetGeometrySink(IShotGeometrySink* sink) { m_Sink = sink; }
    // The materials of bullets and trails are looked up by serial id here (null: the renderer's
    // material manager).
    void SetMaterialSource(std::function<Keystone::Resource*(uint32_t)> source) { m_MaterialSource = source; }
    // Sets the case / laser material (tests; normally bound by name at start).
    void SetCaseMaterial(Keystone::Resource* material);
    void SetLaserMaterial(Keystone::Resource* material);
    // The colour of a player's laser sight by the creature type (red for any other type).
    static Keystone::Vector4 LaserColour(int32_t creatureType);

private:
    // Who writes in one run of bullet slots on this lap: `busy` is held by the claim writing in
    // it, `lap` is the run number it was last claimed under.
    struct alignas(64) RunMark
    {
        std::atomic<uint8_t> busy{0};
        uint32_t lap = 0;
    };
    // The weapon references of one run of bullet slots: each weapon among its bullets once,
    // counted, with how many of its slots hold it. Changed under the run's mark (claims) or on
    // the updating thread between claims (bullets dying, ClearAll).
    struct alignas(64) RunWeapons
    {
        uint8_t weaponCount = 0;
        uint8_t holders[kClaimRun] = {};
        Weapon* weapons[kClaimRun] = {};
    };
    static constexpr uint32_t kRunCount = kBulletCount / kClaimRun;
    static_assert(kBulletCount == kCaseCount && kBulletCount == kTrailCount && kBulletCount % kClaimRun == 0,
                  "the three rings' runs are laid out alike");
    class RunTaken;

    static uint32_t _Claim(std::atomic<uint32_t>& counter, uint32_t mask);
    // This thread's next bullet slot (and case and trail slots when asked for) in its runs,
    // claiming new runs as they run out; the bullet run's mark is held by `taken` until it goes.
    void _ClaimShot(bool withCase, bool withTrail, uint32_t (&slots)[3], RunTaken& taken);
    static uint32_t _RunOf(uint32_t slot);
    static void _HoldWeapon(RunWeapons& run, Weapon* weapon);
    static void _DropWeapon(RunWeapons& run, Weapon* weapon);
    void _FreeBullet(BulletRecord& bullet);
    void _FreeSpray(SprayRecord& spray);
    void _KillBullet(uint32_t slot);
    void _UpdateBullets(float dt);
    void _UpdateTrails(float dt);
    void _UpdateBeams(float dt, bool tick);
    void _UpdateSprays(float dt, bool tick);
    void _SprayPass(SprayRecord& spray, Keystone::PhysicManager& physics, Keystone::Scene* scene);
    // A scorch mark of the weapon's "Decal" on the map actor at the point.
    void _ScorchDecal(Weapon* weapon, Keystone::Entity* actor, const Keystone::Vector3& point);
    void _UpdateCases(float t);
    void _UpdateDelayedShots(float dt);
    Keystone::Resource* _FindMaterial(uint32_t id);
    void _RenderRun(Keystone::Resource* material, int32_t firstSlot);
    IShotGeometrySink& _Sink();
    void _DrawBullets(uint32_t first);
    void _DrawTrails(uint32_t first);
    void _DrawCases(uint32_t first);
    void _DrawBeams(uint32_t first);
    void _DrawBeam(const BeamRecord& beam, float t);
    void _DrawLasers();
    Keystone::Resource* _BeamMaterial(const BeamRecord& beam);

    uint8_t m_BulletFlags[kBulletCount] = {};
    uint8_t m_CaseFlags[kCaseCount] = {};
    uint8_t m_TrailFlags[kTrailCount] = {};
    uint8_t m_BeamFlags[kBeamCount] = {};
    uint8_t m_SprayFlags[kSprayCount] = {};
    // The three rings' run counters share one word, 21 bits each (the trail's the top 22), so
    // that a thread whose bullet, case and trail runs all ran out claims the next three with
    // one atomic add. Run n of a ring starts at slot kFirstSlot + n x kClaimRun (masked). A
    // field's carry, once in two million runs, only moves the next ring on by a run.
    static constexpr int kCaseShift = 21;
    static constexpr int kTrailShift = 42;
    static constexpr uint32_t kFirstSlot = 1;
    static constexpr int kRingShifts[3] = {0, kCaseShift, kTrailShift};
    static constexpr uint64_t kFieldMasks[3] = {(uint64_t(1) << kCaseShift) - 1, (uint64_t(1) << kCaseShift) - 1,
                                                (uint64_t(1) << (64 - kTrailShift)) - 1};
    BulletRecord m_Bullets[kBulletCount];
    // Which claims a thread's runs belong to: new for every manager and every start of one.
    // Read by every claim, so not on the counter's line.
    uint64_t m_ClaimGeneration = 0;
    alignas(64) std::atomic<uint64_t> m_RunCounter{0};
    RunMark m_BulletMarks[kRunCount];
    RunWeapons m_RunWeapons[kRunCount];
    BulletCaseRecord m_Cases[kCaseCount];
    TrailRecord m_Trails[kTrailCount];
    BeamRecord m_Beams[kBeamCount];
    std::atomic<uint32_t> m_BeamCounter{1};
    SprayRecord m_Sprays[kSprayCount];
    std::atomic<uint32_t> m_SprayCounter{1};
    std::vector<DelayedShot> m_DelayedShots;
    Keystone::Resource* m_LaserMaterial = nullptr; // counted
    Keystone::Resource* m_CaseMaterial = nullptr;  // counted
    uint64_t m_TickAccumulatorUs = 0;
    Keystone::RenderBuffer* m_DecalIB = nullptr;
    uint32_t m_DecalWrite = 0;
    int32_t m_Pass = PASS_LASERS;
    bool m_Debug = false;
    Keystone::Vector3 m_Box[8];
    IShotGeometrySink* m_Sink = nullptr;
    std::function<Keystone::Resource*(uint32_t)> m_MaterialSource;
    Keystone::CurrentInstance<ShootManager> m_Current{this};
};

// A network object id for an object spawned at run time by the player slot (0 to 7; anything
// else is slot 8, none): the slot's counter advances by 64 modulo 2^27 and the id is
// slot x 2^27 + counter, so the low six bits are 0.
int32_t NewNetworkObjectID(int32_t slot);
// The slot whose id counter a shot of that owner advances: the local player's slot when the
// owner is the local player's network id, else -1.
int32_t SlotOfOwner(int32_t owner);
