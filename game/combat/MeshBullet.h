// MeshBullet: a visible projectile of a "Mesh" weapon. It is an effect entity of the scene that
// shows the weapon's "MeshTemplate" and flies under its own velocity and acceleration; it may
// spin, home on a target point, bounce, stop in place, stick to what it hits or die. Dying fires
// the weapon's sub-weapon and leaves its gameplay effect.
//
// In a network game the machine owning the projectile (its owner's player slot, carried in the
// top five bits of its id) decides its collisions with characters and tells the others when it
// stops, sticks or dies (packet 22); the copies elsewhere follow those messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/physics/PhysicManager.h"
#include "engine/scene/EntityRef.h"
#include "game/combat/EffectEntity.h"
#include "game/map/MapRegistry.h"

class Weapon;

class MeshBullet : public EffectEntity, public Keystone::IMeshProjectile
{
    KS_PLUGIN_CLASS(MeshBullet, "MeshBullet")
    KS_PROTOTYPE(MeshBullet)

public:
    // Packet 22: the projectile died (kind 0) or stopped / stuck (kind 1).
    static constexpr uint8_t kPacketID = 22;
    static constexpr uint8_t kDied = 0;
    static constexpr uint8_t kStuck = 1;
    // The player slot of ids made for nobody.
    static constexpr uint32_t kNoSlot = 8;
    // Homing turns the velocity in steps of this length of time.
    static constexpr float kHomingStep = 1.0f / 60.0f;

    ~MeshBullet() override;
    const char* GetDescription() const override { return "MeshBullet"; }
    // The projectile's whole update, timed as the frame's shots step. The first projectile the
    // scene updates in a frame steps every projectile of the scene that the frame updates, in
    // one pass (UpdateFlights); each one's onUpdate then makes no step of its own, and the rest
    // of its update (its script, its transform, its visibility) stays where the scene makes it.
    void Update() override;
    void onUpdate() override;
    // The frame's step of each projectile in turn, exactly as its onUpdate makes it, in one pass:
    // the physics lock is taken once for a run of plain flights (their rays, box queries and
    // moves) instead of once per projectile. It is let go before anything else runs: a contact
    // and what follows from it (damage, deaths, impact effects, sub-weapons, network messages),
    // an effect's scripts or resource switches, an attachment, the projectile's end. That code
    // may take other locks or wait for a thread that needs the physics lock; each later
    // projectile's rays are cast after it, under the lock taken again.
    static void UpdateFlights(std::span<MeshBullet* const> projectiles);
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;

    // --- IMeshProjectile ----------------------------------------------------------------------
    int32_t GetProjectileID() const override { return static_cast<int32_t>(m_NetworkID); }
    void OnRemoteEnd() override { m_EndNow = true; }
    void OnRemoteAttach(int32_t actorID) override
    {
        m_PendingAttach = true;
        m_PendingAttachID = actorID;
    }

    // The owner (an actor, or none), its "NetworkID" when it is a character (else -1) and the
    // projectile's own id; the projectile joins the map's projectile list.
    static void SetOwner(Keystone::PluginNode* owner, MeshBullet* projectile, int32_t networkID);
    // Sticks the projectile to the character (as an attached effect at its present place) or,
    // with anything else, stops it in place. Either way it flies and collides no more.
    static void Attach(MeshBullet* projectile, Keystone::PluginNode* actor);
    // A contact with the entity (or none) at the point; true when the projectile dies of it.
    bool OnCollision(Keystone::Entity* struck, const Keystone::Vector3& point,
                     const Keystone::Vector3& normal);

    // Whether this machine decides the projectile's character collisions / announces it.
    bool DecidesCollisions() const;
    bool Announces() const;

    // Launch values (the shoot manager sets them).
    void Launch(Weapon* weapon, float yaw, const Keystone::Quaternion& rotation,
                const Keystone::Vector3& velocity);
    void SetHoming(const Keystone::Vector3& target, float factor)
    {
        m_HomingTarget = target;
        m_HomingFactor = factor;
    }

    // --- Packet 22 ----------------------------------------------------------------------------
    // The packet's bytes (its id first; little-endian words; the actor id for kind 1 only).
    // NetworkManager::ReceiveDestroyMeshBullet reads them.
    static std::vector<uint8_t> EncodePacket(uint8_t kind, uint32_t projectileID, uint32_t actorID);

    // --- Inspection ---------------------------------------------------------------------------
    Weapon* GetWeapon() const { return m_Weapon; }
    const Keystone::Vector3& GetVelocity() const { return m_Velocity; }
    void SetVelocity(const Keystone::Vector3& velocity) { m_Velocity = velocity; }
    const Keystone::Vector3& GetAcceleration() const { return m_Acceleration; }
    void SetAcceleration(const Keystone::Vector3& acceleration) { m_Acceleration = acceleration; }
    float GetAge() const { return m_Age; }
    float GetLaunchYaw() const { return m_LaunchYaw; }
    const Keystone::Quaternion& GetLaunchRotation() const { return m_LaunchRotation; }
    const Keystone::Vector3& GetHomingTarget() const { return m_HomingTarget; }
    float GetHomingFactor() const { return m_HomingFactor; }
    int32_t GetOwnerNetworkID() const { return m_OwnerNetworkID; }
    uint32_t GetNetworkID() const { return m_NetworkID; }
    // The owner while it lives in the scene; none once it left it or was deleted.
    Keystone::Entity* GetOwner();
    int32_t GetImpactsLeft() const { return m_ImpactsLeft; }
    bool IsStuck() const { return m_Stuck; }
    bool IsEndNow() const { return m_EndNow; }
    bool IsPendingAttach() const { return m_PendingAttach; }
    bool IsDead() const { return m_Dead; }
    void SetNoSubWeapon(bool on) { m_NoSubWeapon = on; }
    void SetEndNow(bool on) { m_EndNow = on; }
    const std::vector<uint32_t>& GetTouched() const { return m_Touched; }

private:
    // The radius tests' box query, made ahead while the rays hold the physics lock. It stands
    // only while no contact has run since (a contact may move, kill or spawn bodies).
    struct FoundAhead
    {
        static constexpr std::size_t kCapacity = 32;
        Keystone::Entity* entities[kCapacity]; // the first min(count, kCapacity) are set
        std::size_t count = 0;                 // may exceed kCapacity: then only the first ones are kept
        bool made = false;
        uint32_t contacts = 0; // m_Contacts when made
    };

    // The physics lock as a flight step holds it: taken for the rays, kept while only plain
    // flight follows (this projectile's move, the next one's start and rays), let go before
    // game code runs.
    class PhysicsHold
    {
    public:
        void Take(Keystone::PhysicManager& physics)
        {
            if (m_Guard.has_value() && m_Physics == &physics)
                return;
            m_Guard.reset();
            m_Physics = &physics;
            m_Guard.emplace(physics);
        }
        void LetGo() { m_Guard.reset(); }

    private:
        Keystone::PhysicManager* m_Physics = nullptr;
        std::optional<Keystone::ScopedLock> m_Guard;
    };

    // onUpdate's step, under the hold the caller passes (held or not).
    void _Step(PhysicsHold& hold);
    // The frame's pass, at the first projectile the scene updates in the frame.
    void _StepFrameAhead();
    bool _Ignored(Keystone::Entity* struck, bool authority);
    bool _RadiusTests(float radius, bool authority, bool& died, FoundAhead& ahead, PhysicsHold& hold);
    void _Orient();
    void _Move(float dt, float speedSquaredAtStart);
    void _Die();
    void _Vanish();
    void _Announce(uint8_t kind, uint32_t actorID) const;
    bool _IsTouched(uint32_t serial) const;

    Keystone::Vector3 m_Velocity;
    float m_Age = 0.0f;
    Keystone::Vector3 m_Acceleration;
    float m_LaunchYaw = 0.0f;
    Keystone::Vector3 m_HomingTarget;
    float m_HomingFactor = 0.0f;
    Weapon* m_Weapon = nullptr; // counted; none: inert
    int32_t m_OwnerNetworkID = -1;
    Keystone::Quaternion m_LaunchRotation;
    float m_HomingTime = 0.0f;
    int32_t m_ImpactsLeft = 0;
    uint32_t m_NetworkID = 0;
    // Held by name and a counted pointer, so that an owner gone from the scene reads as none
    // instead of freed memory.
    Keystone::EntityRef m_Owner;
    bool m_Stuck = false;
    bool m_LastHitAccepted = false;
    uint32_t m_Contacts = 0; // OnCollision calls so far
    bool m_EndNow = false;
    bool m_PendingAttach = false;
    int32_t m_PendingAttachID = 0;
    bool m_NoSubWeapon = false;
    bool m_Dead = false; // removal requested; nothing more happens
    bool m_Registered = false;
    bool m_InSceneList = false;      // among the scene's projectiles that the frame's pass steps
    bool m_SteppedAhead = false;     // this frame's step made by the pass
    std::vector<uint32_t> m_Touched; // entity serials
};
