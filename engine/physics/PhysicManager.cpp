/*
 * Holds the parts of the physics manager that need no physics library: the process-wide list of
 * collision-group names, the plan that splits a frame's time into 2D steps, the yaw conversion,
 * the plugin's set-up and queries that report no hit. The group list sits behind one mutex, is
 * filled in onInit and is emptied by the destructor. A manager with real worlds overrides the
 * queries, except Query2DInto, which takes the manager lock here and passes the work to the
 * virtual Query2DIntoLocked.
 */
#include "engine/physics/PhysicManager.h"

#include <algorithm>
#include <mutex>

#include "engine/kernel/CreatePlugin.h"
#include "engine/physics/PhysicBody.h"
#include "engine/physics/PhysicCharacter.h"
#include "engine/physics/PhysicRigidBody.h"

namespace Keystone
{

namespace
{

// Group names are appended at start-up (and by game code at any time) and read by tools.
std::mutex g_GroupMutex;
std::vector<std::string> g_Groups;

} // namespace

// ---------------------------------------------------------------------------------------
// Step arithmetic and angles

StepPlan2D PlanStep2D(float time, int32_t maxSteps)
{
    StepPlan2D plan;
    // A time of 0.02 s is below 1/30, so it is spent whole in one short step. fixedSteps stays 0,
    // which is how _StepWorlds recognises this case.
    if (time < PhysicManager::kStep)
    {
        plan.shortStep = time;
        plan.carry = 0.0f;
        return plan;
    }
    // Time beyond one second is dropped here: 5 s with maxSteps 3 becomes 1 s, gives 3 fixed steps
    // and carries about 0.9 s.
    time = std::min(time, PhysicManager::kMaxFrameTime);
    // 0.08 s gives two steps and carries about 0.0133 s. When maxSteps ends the loop, whole steps
    // stay in the carry for later frames to work off.
    while (plan.fixedSteps < maxSteps && time >= PhysicManager::kStep)
    {
        ++plan.fixedSteps;
        time -= PhysicManager::kStep;
    }
    plan.carry = time;
    return plan;
}

float YawTo2DAngle(const Quaternion& rotation)
{
    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    QuaternionToEuler(rotation, &yaw, &pitch, &roll);
    // Degrees to radians with the sign turned: a yaw of 90 gives about -1.5708. Pitch and roll are
    // dropped, as a body in the plane has one angle.
    return -(yaw * 0.017453292f);
}

// ---------------------------------------------------------------------------------------
// Collision groups

void PhysicManager::AddCollisionGroup(const char* name)
{
    std::lock_guard guard(g_GroupMutex);
    // A null name is stored as an empty string, since a std::string cannot be built from null.
    // Duplicates are appended too.
    g_Groups.emplace_back(name != nullptr ? name : "");
}

int32_t PhysicManager::FindCollisionGroup(const char* name)
{
    std::lock_guard guard(g_GroupMutex);
    for (std::size_t i = 0; i < g_Groups.size(); ++i)
    {
        // The lowest number wins when a name was added twice. The name is read as a C string and
        // must not be null.
        if (g_Groups[i] == name)
            return static_cast<int32_t>(i);
    }
    return -1;
}

std::size_t PhysicManager::GetCollisionGroupCount()
{
    std::lock_guard guard(g_GroupMutex);
    return g_Groups.size();
}

std::string PhysicManager::GetCollisionGroupName(std::size_t number)
{
    std::lock_guard guard(g_GroupMutex);
    // Returned as a copy, because a reference could dangle once another thread appends. A number
    // past the end gives an empty string.
    return number < g_Groups.size() ? g_Groups[number] : std::string();
}

void PhysicManager::ResetCollisionGroups()
{
    std::lock_guard guard(g_GroupMutex);
    g_Groups.clear();
}

// ---------------------------------------------------------------------------------------
// Plugin

PhysicManager::PhysicManager() = default;

PhysicManager::~PhysicManager()
{
    // The manager owns the group names. A manager replaced during start-up goes before any
    // group is added, so this only ever drops the names of the manager's own run.
    ResetCollisionGroups();
}

void PhysicManager::Declare(const char* key)
{
    EntityResourceManager::Declare(key);
    Declarator d(this, key);
    // The one attribute here with a callback: a change must also drive the run state, not just the
    // field.
    d.Attr("Enabled", &PhysicManager::m_enabled, false, &PhysicManager::SetEnabledCB);
    d.Attr("DisableRaycasts", &PhysicManager::m_disableRaycasts, false);
    d.Attr("Paused", &PhysicManager::m_paused, false);
    d.Attr("Debug", &PhysicManager::m_debug, false);
}

void PhysicManager::onCreate()
{
    // PhysicManagerBullet overrides this without calling it and creates its own classes instead.
    CreatePlugin<PhysicRigidBody>(this);
    CreatePlugin<PhysicCharacter>(this);
    CreatePlugin<PhysicCharacterInstance>(this);
    CreatePlugin<PhysicGhostObject>(this);
    CreatePlugin<PhysicGhostObjectInstance>(this);
    CreatePlugin<PhysicBody>(this);
    CreatePlugin<PhysicBodyInstance>(this);
}

void PhysicManager::onInit()
{
    // The order is fixed: a group's number is its place in the list, and kGroupStatic,
    // kGroupDynamic and kGroupKinematic are bits 0, 1 and 2.
    AddCollisionGroup("Static");
    AddCollisionGroup("Dynamic");
    AddCollisionGroup("Kinematic");
    // The plain resource manager's start: the engine's entity-resource manager is another
    // plugin, and this one must not take its place.
    ResourceManager::onInit();
}

void PhysicManager::onUninit()
{
    PluginNode::onUninit();
}

void PhysicManager::SetEnabledCB(const SValue& value, uint32_t)
{
    // m_enabled is the attribute that gates ray casts; the virtual SetEnabled drives m_isEnabled
    // and, in the Bullet manager, tells the listeners.
    m_enabled = value.ToBool();
    SetEnabled(m_enabled);
}

// ---------------------------------------------------------------------------------------
// Queries of a manager without worlds

Entity* PhysicManager::RaycastClosest(const Vector3&, const Vector3&, uint32_t, uint32_t, RaycastResult* result,
                                      const Entity*)
{
    // Only the flag is reset; point and normal keep their old values, so read them only when hit
    // is true.
    if (result != nullptr)
        result->hit = false;
    return nullptr;
}

std::vector<ID> PhysicManager::RaycastMulti(const Vector3&, const Vector3&, uint32_t, uint32_t, const Entity*)
{
    return {};
}

Entity* PhysicManager::RaycastClosest2D(const Vector2&, const Vector2&, uint32_t, uint32_t, RaycastResult* result,
                                        const Entity*)
{
    if (result != nullptr)
        result->hit = false;
    return nullptr;
}

std::vector<ID> PhysicManager::RaycastMulti2D(const Vector2&, const Vector2&, uint32_t, uint32_t, const Entity*)
{
    return {};
}

std::vector<Entity*> PhysicManager::Query2D(const Vector2&, const Vector2&, uint32_t, uint32_t)
{
    return {};
}

Entity* PhysicManager::RaycastClosestLocked(const Vector3&, const Vector3&, uint32_t, uint32_t,
                                            RaycastResult* result, const Entity*)
{
    if (result != nullptr)
        result->hit = false;
    return nullptr;
}

Entity* PhysicManager::RaycastClosestEitherLocked(const Vector3&, const Vector3&, uint32_t, uint32_t,
                                                  uint32_t, uint32_t, RaycastResult* result, const Entity*)
{
    if (result != nullptr)
        result->hit = false;
    return nullptr;
}

std::size_t PhysicManager::Query2DIntoLocked(const Vector2&, const Vector2&, uint32_t, uint32_t,
                                             std::span<Entity*>)
{
    return 0;
}

std::size_t PhysicManager::Query2DInto(const Vector2& lower, const Vector2& upper, uint32_t group,
                                       uint32_t mask, std::span<Entity*> out)
{
    // The lock is taken here because the Locked form takes none; both implementations rely on it
    // being held.
    ScopedLock guard(*this);
    return Query2DIntoLocked(lower, upper, group, mask, out);
}

} // namespace Keystone
