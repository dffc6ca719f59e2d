// MapActor: a prop placed in a level (a barrel, a fence, a crate, a car). It takes damage from
// every kind of shot through one deciding entry (ApplyDamage: who decides, the "Protect" factor,
// packet 6), breaks in stages through up to four destroyable meshes, can count down and
// explode with a weapon's explosion, shows a damage flash and a health bar, burns along its
// burn path and through the level's heat grid, and can be filled from a template. It is the
// base of pickups, pickup boxes and usable actors and doors.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "game/actors/GameActor.h"
#include "game/map/DestroyableMeshHelper.h"

class EffectEntity;
class FiredDecal;
class Weapon;

namespace Keystone
{
class FiredMaterialInstance;
class GUIGameActorHealth;
class ILoadable;
class Path;
} // namespace Keystone

class MapActor : public GameActor
{
    KS_PLUGIN_CLASS(MapActor, Keystone::ClassKeys::MapActor)
    KS_PROTOTYPE(MapActor)

public:
    static constexpr int32_t kDestroyableCount = 4;
    // A prop shows up to sixteen attached resources (the plain actor's four give way to them).
    static constexpr uint32_t kResourceCount = 16;
    static constexpr float kNoCountdown = -1.0f;

    MapActor();
    ~MapActor() override;

    const char* GetDescription() const override { return "MapActor"; }
    void Declare(const char* key) override;
    void Update() override;
    void onUpdate() override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void SaveUserXML(Keystone::IXMLElement* element) override;
    void Restart() override;
    float OnHit(int32_t kind, const void* hit, const void* extra) override;

    // A melee or explosion action's hit: the impact effect at the point, then the damage
    // (decided and sent as any other; IgnoreHits is not looked at).
    static void ApplyHit(MapActor* actor, const Keystone::Vector3& position,
                         const Keystone::Quaternion& rotation, float amount, int32_t attackerID);
    // The one entry of all damage: the amount when applied, 0 when refused (not destroyable,
    // not in the scene, or another machine decides and will send it).
    float ApplyDamage(float amount, const Keystone::Vector3& point, float repel, int32_t attackerID,
                      bool remote, bool send);
    // Health, pieces, countdown and the explosion flag back to the start.
    void RestoreDestroyables();
    // Sheds pieces in proportion to the health lost (all of them at zero health).
    void UpdateDestroyables(float repel);
    void SetBodyCollisionGroup(int32_t group);

    // Attribute setters.
    void SetResourceCB(const Keystone::SValue& value, uint32_t index);
    void SetDestroyableMeshCB(const Keystone::SValue& value, uint32_t index);
    void SetDestroyablePhysicBodyCB(const Keystone::SValue& value, uint32_t index);
    void SetRestoreCB(const Keystone::SValue& value, uint32_t index);
    void SetDestroyableCB(const Keystone::SValue& value, uint32_t index);
    void SetKeepBaseCB(const Keystone::SValue& value, uint32_t index);
    void SetInitialHealthCB(const Keystone::SValue& value, uint32_t index);
    void SetTestBurnCB(const Keystone::SValue& value, uint32_t index);
    void SetTemplateCB(const Keystone::SValue& value, uint32_t index);
    template <Keystone::ResourceInstance* MapActor::*Slot>
    void SetOwnedCB(const Keystone::SValue& value, uint32_t index);

    // The resource shown in "Resource" element index, or null.
    Keystone::ResourceInstance* GetResource(uint32_t index) const override
    {
        return index < kResourceCount ? m_Res[index] : nullptr;
    }

    // --- State read by the game, tests and the objective system --------------------------------
    float GetHealth() const { return m_Health; }
    float GetInitialHealth() const { return m_InitialHealth; }
    bool IsDestroyable() const { return m_Destroyable; }
    bool IsExplodable() const { return m_Explodable; }
    float GetExplodeCountdown() const { return m_ExplodeCountdown; }
    bool HasExploded() const { return m_Exploded; }
    bool IsAllDestroyed() const { return m_AllDestroyed; }
    bool GetIgnoreHits() const { return m_IgnoreHits; }
    void SetIgnoreHits(bool ignore) { m_IgnoreHits = ignore; }
    // Objectives: while set, every hit is ignored (a "Destroy" or "Protect" target at rest).
    void SetObjectiveInvulnerable(bool on) { m_ObjectiveInvulnerable = on; }
    bool IsObjectiveInvulnerable() const { return m_ObjectiveInvulnerable; }
    float GetDamageFlash() const { return m_DamageFlash; }
    DestroyableMeshHelper& GetDestroyable(int32_t index) { return m_Destroyables[index]; }
    Keystone::GUIGameActorHealth* GetHealthBar() const { return m_HealthBar.get(); }
    // How many explosions this actor has set off (the weapon's explosion, when it has one).
    int32_t GetExplosionCount() const { return m_ExplosionCount; }

    // --- Burning (a flame-thrower spray or the heat grid sets the actor alight) ------------------
    // Lights burn point index: a flame, its flag, a hot grid cell.
    void _IgnitePoint(int32_t index);
    // Where a flame died: lights the nearest unlit point and warms or cools that cell.
    void _SpreadFire(float x, float z);
    // Queues every burn point within radius of (x, z); the burn step lights them in point order.
    void _BurnClosestPoints(float x, float z, float radius);
    // A fire spray from source to target: lights the burn point nearest the segment.
    void _IgniteNearestToSegment(const Keystone::Vector3& source, const Keystone::Vector3& target);
    // The burn step, once a frame.
    void _UpdateBurning();
    // Eases the burned look towards target (0: cleared).
    void _SetBurnBlend(float target);
    bool IsFullyBurned() const { return m_FullyBurned; }
    float GetBurnAmount() const { return m_BurnAmount; }
    float GetBurnBlend() const { return m_BurnBlend; }
    std::size_t GetBurnPointCount() const;
    bool IsBurnPointLit(std::size_t index) const { return index < m_BurnFlags.size() && m_BurnFlags[index]; }
    EffectEntity* GetFire(std::size_t index) const
    {
        return index < m_Fires.size() ? m_Fires[index] : nullptr;
    }
    // The fire effect's template (the user data "FX/MapActorFire" unless tests give another).
    static void SetFireTemplateOverride(Keystone::Scriptable* effectTemplate);

protected:
    // Not in the scene or being deleted: no damage, no restore.
    bool IsLive() const { return IsInScene() && !IsDeleted(); }
    // Whether the id names a player character (creature types 96 to 104).
    static bool IsPlayerCharacterID(int32_t attackerID);
    // The game material instance a mesh slot draws with (adopting its mesh's first material
    // when it has none of its own); null for an empty slot or another material.
    static Keystone::FiredMaterialInstance* GameMaterialOf(Keystone::ResourceInstance* slot);
    void _UpdateDamageFlash();
    void _UpdateFlashAndHealthBar();
    // A shot's impact look at the point: the prop's own "ImpactEffect", else the weapon's.
    void _SpawnShotImpact(Weapon* weapon, const Keystone::Vector3& position,
                          const Keystone::Quaternion& rotation);
    // The weapon's bullet-hole decal on this prop near the point (null when it has none).
    FiredDecal* _MarkBulletHole(Weapon* weapon, const Keystone::Vector3& position);
    void _RemoveHealthBar();
    void _UpdateExplosion();
    void _StopFires();
    const std::vector<Keystone::Vector3>* _BurnPoints() const;
    void _GrowBurnLists();
    void _QueuePointsNear(const std::vector<Keystone::Vector3>& points, const Keystone::Vector3& local,
                          float radius);
    bool _ThisMachineDecides(int32_t attackerID, bool attackerIsPlayer) const;
    int32_t _AttackerOfShot(int32_t owner) const;

    // Attributes.
    Keystone::ResourceInstance* m_Res[kResourceCount] = {};
    bool m_TestBurn = false;
    Keystone::ResourceInstance* m_BurnPath = nullptr;
    Keystone::ResourceInstance* m_BurnedMaterial = nullptr;
    bool m_Attach = true;
    bool m_AttachResources = false;
    bool m_Restore = false;
    bool m_Destroyable = false;
    bool m_KeepBase = false;
    bool m_Explodable = false;
    float m_ExplodeDelay = 2.0f;
    Keystone::ResourceInstance* m_ExplodeWeapon = nullptr;
    Keystone::ResourceInstance* m_ToExplodeEffect = nullptr;
    float m_RepelFactor = 100.0f;
    float m_InitialHealth = 100.0f;
    float m_Health = 100.0f;
    bool m_ShowHealth = false;
    Keystone::ResourceInstance* m_DestroyablePhysicBody = nullptr;
    Keystone::ResourceInstance* m_DestroyableMesh[kDestroyableCount] = {};
    Keystone::ResourceInstance* m_Template = nullptr;

    // Run-time state.
    DestroyableMeshHelper m_Destroyables[kDestroyableCount];
    std::unique_ptr<Keystone::GUIGameActorHealth> m_HealthBar;
    float m_ExplodeCountdown = kNoCountdown;
    bool m_AllDestroyed = false;
    bool m_IgnoreHits = false;
    bool m_ObjectiveInvulnerable = false; // objectives
    bool m_Exploded = false;
    float m_DamageFlash = 0.0f;
    int32_t m_ExplosionCount = 0;

    // Burn state: one flag and one flame per burn point; points queued by the heat scan.
    std::vector<bool> m_BurnFlags;
    std::vector<EffectEntity*> m_Fires;
    std::vector<int32_t> m_QueuedPoints;
    bool m_FullyBurned = false;
    float m_BurnAmount = 0.0f;
    float m_BurnBlend = 0.0f;
    // The inverse of the world matrix the heat scan maps hot cells back with, kept while the
    // matrix keeps its stamp: a prop stands still for most of its life.
    Keystone::Matrix4 m_BurnInverse;
    uint32_t m_BurnInverseStamp = 0;
    bool m_BurnInvertible = false;
};
