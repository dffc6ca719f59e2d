// Keystone::PhysicManager: the physics plugin and the resource manager of the physics body
// resources (definitions section "Physic").
//
// The engine-level class declares the attributes, keeps the process-wide collision-group list
// and answers every query with no hit; Keystone::PhysicManagerBullet (PhysicManagerBullet.h)
// takes its place under the same class key and runs the real worlds: a 3D world and a 2D world
// that is the ground plane seen from above (2D (x, y) is 3D (x, z)).
//
// Everything that lives in the worlds implements IPhysicBody and registers as a listener: it
// exists in the worlds while physics is enabled and hears about every frame's step.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Math.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class Entity;

// The interface of every object registered with the physics manager.
class IPhysicBody
{
public:
    virtual ~IPhysicBody() = default;
    // The object enters (true) or leaves (false) the worlds.
    virtual void onPhysicsEnabled(bool enabled) { m_physicsEnabled = enabled; }
    virtual bool IsPhysicsEnabled() const { return m_physicsEnabled; }
    // After every frame's step, under the manager lock.
    virtual void onPostStep() {}

protected:
    bool m_physicsEnabled = false;
};

class PhysicManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(PhysicManager, ClassKeys::PhysicManager)

public:
    struct RaycastResult
    {
        bool hit = false;
        Vector3 point;
        Vector3 normal;
    };

    // The fixed step of both worlds, as the 32-bit float the step arithmetic uses.
    static constexpr float kStep = 1.0f / 30.0f;
    // The most 2D time one frame consumes.
    static constexpr float kMaxFrameTime = 1.0f;
    static constexpr int32_t kMaxStepsMainThread = 3;
    static constexpr int32_t kMaxStepsTask = 10;

    // The engine's own groups, numbered 0 to 2.
    static constexpr uint32_t kGroupStatic = 1u << 0;
    static constexpr uint32_t kGroupDynamic = 1u << 1;
    static constexpr uint32_t kGroupKinematic = 1u << 2;

    PhysicManager();
    ~PhysicManager() override;

    // The process-wide manager: the last one constructed (after start-up, the Bullet manager).
    static PhysicManager* Get() { return CurrentInstance<PhysicManager>::Get(); }

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "PhysicManagerBase"; }
    const char* GetSectionName() const override { return "Physic"; }
    bool HasDefinitions() const override { return true; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onInit() override;
    void onUninit() override;

    // --- Collision groups -----------------------------------------------------------------
    // Appends a copy of the name; its number is its place in the list.
    static void AddCollisionGroup(const char* name);
    // -1 when there is no group of that name.
    static int32_t FindCollisionGroup(const char* name);
    static std::size_t GetCollisionGroupCount();
    static std::string GetCollisionGroupName(std::size_t number);
    // Empties the list (tests and a fresh start).
    static void ResetCollisionGroups();

    // --- State ----------------------------------------------------------------------------
    void SetEnabledCB(const SValue& value, uint32_t index);
    virtual void SetEnabled(bool enabled) { m_isEnabled = enabled; }
    virtual bool IsEnabled() const { return m_isEnabled; }
    bool GetEnabledAttribute() const { return m_enabled; }
    bool GetDisableRaycasts() const { return m_disableRaycasts; }
    void SetDisableRaycasts(bool disable) { m_disableRaycasts = disable; }
    bool IsPaused() const { return m_paused; }
    void SetPaused(bool paused) { m_paused = paused; }
    bool IsCreationSuspended() const { return m_creationSuspended; }
    void SetCreationSuspended(bool suspended) { m_creationSuspended = suspended; }

    // --- Listeners --------------------------------------------------------------------------
    virtual void AddListener(IPhysicBody* body) {}
    virtual void RemoveListener(IPhysicBody* body) {}
    virtual void RemoveAllListeners() {}

    // --- Queries (any thread) ---------------------------------------------------------------
    virtual Entity* RaycastClosest(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                                   RaycastResult* result, const Entity* ignore);
    virtual std::vector<ID> RaycastMulti(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                                         const Entity* ignore);
    virtual Entity* RaycastClosest2D(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                                     RaycastResult* result, const Entity* ignore);
    virtual std::vector<ID> RaycastMulti2D(const Vector2& from, const Vector2& to, uint32_t group,
                                           uint32_t mask, const Entity* ignore);
    virtual std::vector<Entity*> Query2D(const Vector2& lower, const Vector2& upper, uint32_t group,
                                         uint32_t mask);
    // The box query into the caller's buffer, with no heap memory: answers how many entities the
    // box finds and writes the first out.size() of them, in the order Query2D lists them. When
    // the answer exceeds out.size(), ask again with a larger buffer (or through Query2D).
    std::size_t Query2DInto(const Vector2& lower, const Vector2& upper, uint32_t group, uint32_t mask,
                            std::span<Entity*> out);

    // --- Queries under the manager lock the caller holds -------------------------------------
    // The forms above take the manager lock for every query. These take none: the caller holds
    // it (ScopedLock guard(*manager)) for a run of queries, which then costs one lock, and the
    // worlds neither step nor change between the run's answers. They answer exactly as the
    // locking forms. Release the lock before running game code on the answers (hit handling,
    // scripts): such code may wait for a thread that needs the lock. Entities answered stay
    // valid as long as they would after the locking forms.
    virtual Entity* RaycastClosestLocked(const Vector3& from, const Vector3& to, uint32_t group,
                                         uint32_t mask, RaycastResult* result, const Entity* ignore);
    // The answer of RaycastClosestLocked through the first filter (group, mask) when it names an
    // entity, else its answer through the second (otherGroup, otherMask): what asking twice
    // answers, in one pass over the world.
    virtual Entity* RaycastClosestEitherLocked(const Vector3& from, const Vector3& to, uint32_t group,
                                               uint32_t mask, uint32_t otherGroup, uint32_t otherMask,
                                               RaycastResult* result, const Entity* ignore);
    virtual std::size_t Query2DIntoLocked(const Vector2& lower, const Vector2& upper, uint32_t group,
                                          uint32_t mask, std::span<Entity*> out);
    // No asynchronous body work is ever pending.
    virtual bool IsStepIdle() const { return true; }

protected:
    // The four ray casts answer nothing while "Enabled" is off or "DisableRaycasts" is on.
    bool _RaycastsRefused() const { return !m_enabled || m_disableRaycasts; }

    std::atomic<bool> m_isEnabled{false};
    bool m_creationSuspended = false;
    // Attributes.
    bool m_enabled = false;
    bool m_disableRaycasts = false;
    bool m_paused = false;
    bool m_debug = false;

    CurrentInstance<PhysicManager> m_current{this};
};

// The 2D part of one frame's step: how many fixed steps, the single short step when the time
// is below one fixed step, and what is carried into the next frame. 32-bit float arithmetic
// throughout, exactly as the step runs.
struct StepPlan2D
{
    int32_t fixedSteps = 0;
    float shortStep = 0.0f; // above 0: one step of this length instead of fixed steps
    float carry = 0.0f;
};
StepPlan2D PlanStep2D(float time, int32_t maxSteps);

// A 3D yaw (degrees, the first angle of QuaternionToEuler) as the 2D world's angle (radians).
float YawTo2DAngle(const Quaternion& rotation);

} // namespace Keystone
