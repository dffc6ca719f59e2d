/*
 * Runs a Bullet 3D world and a Box2D 2D world side by side, steps both from the frame time, keeps
 * the list of registered bodies, answers ray and box queries, and shares triangle-mesh shapes
 * between their users. Frame time reaches _StepWorlds from Update or, with a step task in place,
 * from a renderer-task thread. The manager lock guards the worlds, the listener list and the mesh
 * cache. The worlds exist from onAllPluginsInit until _DestroyWorlds, so steps and queries test
 * for a null world. Each query fills a callback object from the anonymous namespace and reads
 * entities back from the user data of what it hits.
 */
#include "engine/physics/PhysicManagerBullet.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <span>
#include <thread>

#include <box2d/box2d.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Profiler.h"
#include "engine/physics/MeshGeometry.h"
#include "engine/physics/PhysicBodyBullet.h"
#include "engine/physics/PhysicCharacterBullet.h"
#include "engine/physics/PhysicRigidBodyBullet.h"
#include "engine/physics/detail/TriangleMeshEntry.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererTasks.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Entity.h"
#include "engine/scene/EntityRef.h"

namespace Keystone
{

namespace
{

// Null means the renderer's own runner is used (GetTaskRunner). Atomic, because it is set and read
// without the manager lock.
std::atomic<RendererTaskRunner*> g_TaskRunner{nullptr};

// The 3D world with a step clock that can start over: the library keeps the time left over from
// its fixed steps to itself.
class SteppedWorld : public btDiscreteDynamicsWorld
{
public:
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
    // Bullet adds each call's time to this remainder and takes whole fixed steps out of it. At
    // zero, the next step comes only after a full kStep of new time.
    void RestartStepClock() { m_localTime = 0; }
};

// The step on its renderer-task thread; it reaches the worlds through the manager that made it.
class StepTask : public IRendererTask
{
public:
    explicit StepTask(PhysicManagerBullet* manager) : m_Manager(manager) {}
    void Run() override { m_Manager->_RunStepTask(); }

private:
    // A plain pointer, so the manager must outlive the task; onUninit and the destructor both
    // remove the task first.
    PhysicManagerBullet* m_Manager;
};

Entity* EntityOf(const btCollisionObject* object)
{
    // The user pointer is taken for an Entity without a check, so whatever enters the 3D world
    // must store an Entity or null there. Callers have to expect null.
    return static_cast<Entity*>(object->getUserPointer());
}

Entity* EntityOf(b2Fixture* fixture)
{
    // Box2D keeps user data as an integer, hence the cast. The entity belongs to the body, so all
    // fixtures of one body name the same entity.
    return reinterpret_cast<Entity*>(fixture->GetBody()->GetUserData().pointer);
}

// A fixture is seen by a 2D query when the query's group meets the fixture's mask and the
// query's mask meets the fixture's category.
bool Passes2DFilter(const b2Fixture* fixture, uint32_t group, uint32_t mask)
{
    const b2Filter& filter = fixture->GetFilterData();
    // Both halves must hold. With group 2 and mask 1, a fixture of category 1 and mask 2 is seen,
    // while one of category 1 and mask 4 is not, as 2 & 4 is 0.
    return (group & filter.maskBits) != 0 && (mask & filter.categoryBits) != 0;
}

int FilterBits(uint32_t bits)
{
    // Keeps the low sixteen bits, so a mask of 0xFFFFFFFF becomes 65535 and not -1. Groups
    // numbered 16 and above therefore select nothing in a 3D query that uses this.
    return static_cast<int>(bits & 0xFFFFu);
}

// Closest hit that passes over the objects of the ignored entity.
struct ClosestIgnoring : btCollisionWorld::ClosestRayResultCallback
{
    ClosestIgnoring(const btVector3& from, const btVector3& to, const Entity* ignore)
        : ClosestRayResultCallback(from, to), m_Ignore(ignore)
    {
    }
    // The ignored entity is turned away here, before its shape is tested, so it can neither be the
    // hit nor shorten the ray for what lies behind it.
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        if (!ClosestRayResultCallback::needsCollision(proxy))
            return false;
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return m_Ignore == nullptr || EntityOf(object) != m_Ignore;
    }
    const Entity* m_Ignore;
};

// The closest hits of two filters at once, each kept as ClosestRayResultCallback keeps its one:
// a hit counts for a filter only when strictly nearer than that filter's best so far. The ray
// is cut to the farther of the two bests, so every hit either filter could take is reported.
struct ClosestOfTwo : btCollisionWorld::RayResultCallback
{
    struct Best
    {
        // Starts at the far end of the segment. As a hit must be strictly nearer, one exactly at
        // the end counts for neither filter, and object stays null.
        btScalar fraction = 1.0f;
        const btCollisionObject* object = nullptr;
        btVector3 normal{0, 0, 0};
    };

    ClosestOfTwo(const btVector3& from, const btVector3& to, const Entity* ignore)
        : m_From(from), m_To(to), m_Ignore(ignore)
    {
    }
    // The same two-way test as Bullet's own callback makes, for filter k of the two.
    bool Passes(const btBroadphaseProxy* proxy, int k) const
    {
        return (proxy->m_collisionFilterGroup & m_Mask[k]) != 0 &&
               (m_Group[k] & proxy->m_collisionFilterMask) != 0;
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override
    {
        // An object wanted by either filter has to be tested; addSingleResult then settles which
        // of them may take the hit.
        if (!Passes(proxy, 0) && !Passes(proxy, 1))
            return false;
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return m_Ignore == nullptr || EntityOf(object) != m_Ignore;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& rayResult, bool normalInWorldSpace) override
    {
        const btCollisionObject* object = rayResult.m_collisionObject;
        const btBroadphaseProxy* proxy = object->getBroadphaseHandle();
        for (int k = 0; k < 2; ++k)
        {
            // The filter is asked again for each k, since the object may have been let in for the
            // other one only. With bests of 0.3 and 1.0, a hit at 0.5 that passes both is taken by
            // the second alone.
            if (proxy == nullptr || !Passes(proxy, k) || !(rayResult.m_hitFraction < m_Best[k].fraction))
                continue;
            m_Best[k].fraction = rayResult.m_hitFraction;
            m_Best[k].object = object;
            // A normal in the object's own space is turned by the rotation only; the position has
            // no part in a direction.
            m_Best[k].normal = normalInWorldSpace
                                   ? rayResult.m_hitNormalLocal
                                   : object->getWorldTransform().getBasis() * rayResult.m_hitNormalLocal;
        }
        // With bests of 0.3 and 0.7 the ray is cut at 0.7. Cutting at 0.3 would lose a hit at 0.5
        // for the second filter, whose answer is needed when the first one's object has no entity.
        m_closestHitFraction = std::max(m_Best[0].fraction, m_Best[1].fraction);
        return m_closestHitFraction;
    }

    btVector3 m_From;
    btVector3 m_To;
    const Entity* m_Ignore;
    int m_Group[2] = {0, 0};
    int m_Mask[2] = {0, 0};
    Best m_Best[2];
};

// A ray through the broadphase straight from the caller, each candidate tested as
// btCollisionWorld::rayTest tests it (the same shapes, order and answers to the callback). The
// world's own entry builds both ends' transforms on every ray; most rays (projectiles in open
// air, spawn candidates over open ground) meet no candidate, so these are made at the first.
struct DirectRayWalk : btBroadphaseRayCallback
{
    DirectRayWalk(const btVector3& from, const btVector3& to, btCollisionWorld::RayResultCallback& result)
        : m_From(from), m_To(to), m_Result(result)
    {
        btVector3 direction = to - from;
        direction.normalize();
        for (int i = 0; i < 3; ++i)
        {
            // An axis the ray does not move along gets a huge inverse instead of a division by
            // zero. The signs tell the box test which side of a box the ray meets first.
            m_rayDirectionInverse[i] =
                direction[i] == btScalar(0.0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1.0) / direction[i];
            m_signs[i] = m_rayDirectionInverse[i] < 0.0;
        }
        // The direction has length one, so this is the length of the segment: from (0,0,0) to
        // (3,0,4) it is 1.8 + 3.2 = 5. The broadphase looks no farther.
        m_lambda_max = direction.dot(to - from);
    }
    bool process(const btBroadphaseProxy* proxy) override
    {
        // No nearer hit can follow one at the ray's start.
        if (m_Result.m_closestHitFraction == btScalar(0.0f))
            return false;
        auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
        // The filter gets the object's own broadphase handle, not the proxy passed in:
        // btAxisSweep3 can walk rays through an inner accelerator whose proxies are not the
        // handles the objects hold.
        if (!m_Result.needsCollision(object->getBroadphaseHandle()))
            return true;
        // Built for the first candidate that passes the filter and kept for later ones. A ray has
        // no orientation, so both transforms are plain translations.
        if (!m_Placed)
        {
            m_FromPlace.setIdentity();
            m_FromPlace.setOrigin(m_From);
            m_ToPlace.setIdentity();
            m_ToPlace.setOrigin(m_To);
            m_Placed = true;
        }
        // Hits come back through m_Result.addSingleResult, which may shorten the ray; the next
        // candidate is then tested against the shortened fraction.
        btCollisionWorld::rayTestSingle(m_FromPlace, m_ToPlace, object, object->getCollisionShape(),
                                        object->getWorldTransform(), m_Result);
        return true;
    }

    // References, not copies: the two ends and the callback must stay alive and in place until
    // rayTest returns.
    const btVector3& m_From;
    const btVector3& m_To;
    btCollisionWorld::RayResultCallback& m_Result;
    btTransform m_FromPlace;
    btTransform m_ToPlace;
    bool m_Placed = false;
};

// Every object along the whole segment: the fraction is never shortened.
struct AllHits : btCollisionWorld::RayResultCallback
{
    explicit AllHits(const Entity* ignore) : m_Ignore(ignore) {}
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& rayResult, bool) override
    {
        Entity* entity = EntityOf(rayResult.m_collisionObject);
        // Objects without an entity are left out. The ids come in the order of the walk, not by
        // distance, and an entity can repeat, for example when the ray crosses several triangles
        // of its mesh shape.
        if (entity != nullptr && entity != m_Ignore)
            ids.push_back(ID(entity->GetSerial()));
        return 1.0f;
    }
    const Entity* m_Ignore;
    std::vector<ID> ids;
};

struct Closest2D : b2RayCastCallback
{
    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override
    {
        // To Box2D, -1 means pass over this fixture and go on with the ray as it is; returning 0
        // would end the cast.
        if (!Passes2DFilter(fixture, group, mask))
            return -1.0f;
        Entity* entity = EntityOf(fixture);
        if (ignore != nullptr && entity == ignore)
            return -1.0f;
        // Kept apart from hitEntity, because a body without an entity still stops the ray.
        hit = true;
        hitPoint = point;
        hitNormal = normal;
        hitEntity = entity;
        // Cuts the ray at this hit, so what is reported later lies no farther away and the last
        // hit stored is the closest.
        return fraction;
    }
    uint32_t group = 0;
    uint32_t mask = 0;
    const Entity* ignore = nullptr;
    bool hit = false;
    b2Vec2 hitPoint{0.0f, 0.0f};
    b2Vec2 hitNormal{0.0f, 0.0f};
    Entity* hitEntity = nullptr;
};

struct Multi2D : b2RayCastCallback
{
    float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float) override
    {
        Entity* entity = EntityOf(fixture);
        if (Passes2DFilter(fixture, group, mask) && entity != nullptr && entity != ignore)
            ids.push_back(ID(entity->GetSerial()));
        // Nothing cuts the ray, so the whole segment is searched. Ids follow the order of Box2D's
        // tree, and a body crossed through several fixtures is listed for each.
        return -1.0f;
    }
    uint32_t group = 0;
    uint32_t mask = 0;
    const Entity* ignore = nullptr;
    std::vector<ID> ids;
};

// The entities whose fixtures overlap the box, in the order the broadphase reports them: into a
// growing list, or counted into a caller's buffer that keeps the first ones that fit.
struct BoxQuery : b2QueryCallback
{
    bool ReportFixture(b2Fixture* fixture) override
    {
        // The broadphase answers by enlarged boxes; the fixture's own box decides.
        const b2Body* body = fixture->GetBody();
        bool overlaps = false;
        // One child's box touching is enough. Shapes such as chains have a child for each edge,
        // each with a box of its own.
        for (int32 child = 0; child < fixture->GetShape()->GetChildCount() && !overlaps; ++child)
        {
            b2AABB own;
            fixture->GetShape()->ComputeAABB(&own, body->GetTransform(), child);
            overlaps = b2TestOverlap(own, box);
        }
        Entity* entity = EntityOf(fixture);
        // Returning true goes on with the query; false would end it and lose the remaining
        // fixtures.
        if (!overlaps || !Passes2DFilter(fixture, group, mask) || entity == nullptr)
            return true;
        if (list != nullptr)
            list->push_back(entity);
        else if (count < capacity)
            buffer[count] = entity;
        // Counts past the capacity too, so the caller learns the size it needs: with room for 4
        // and 6 matches, 4 are written and 6 is answered. Each report counts, so an entity with
        // several fixtures in the box can appear more than once.
        ++count;
        return true;
    }
    b2AABB box;
    uint32_t group = 0;
    uint32_t mask = 0;
    std::vector<Entity*>* list = nullptr;
    // The caller's buffer, kept as its two words: copied whole, the span is read back in one
    // load from the two stores that wrote it, which stalls.
    Entity** buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Plugin

PhysicManagerBullet::PhysicManagerBullet() = default;

PhysicManagerBullet::~PhysicManagerBullet()
{
    // Runs again here for a manager that never went through onUninit; after onUninit both calls
    // find nothing left to do. The task goes first, since its thread steps the worlds.
    _StopStepTask();
    _DestroyWorlds();
}

void PhysicManagerBullet::Declare(const char* key)
{
    PhysicManager::Declare(key);
    Declarator d(this, key);
    d.Attr("BulletDebug", &PhysicManagerBullet::m_bulletDebug, false);
    d.Attr("B2Debug", &PhysicManagerBullet::m_b2Debug, false);
    // The callback starts or stops the step task. Off is the default, so stepping begins in
    // Update.
    d.Attr("MultiThreaded", &PhysicManagerBullet::m_multiThreaded, false, &PhysicManagerBullet::SetMultiThreadedCB);
}

void PhysicManagerBullet::onCreate()
{
    // Filed under the engine-level keys, so whoever asks for a body gets the working class.
    CreatePlugin<PhysicBodyBullet>(this);
    CreatePlugin<PhysicBodyBulletInstance>(this);
    CreatePlugin<PhysicCharacterBullet>(this);
    CreatePlugin<PhysicCharacterBulletInstance>(this);
    CreatePlugin<PhysicGhostObjectBullet>(this);
    CreatePlugin<PhysicGhostObjectBulletInstance>(this);
    CreatePlugin<PhysicRigidBodyBullet>(this);
}

void PhysicManagerBullet::onInit()
{
    // A second run would append the three engine groups again as numbers 3 to 5. onUninit clears
    // the flag, so a later start runs in full.
    if (m_Initialised)
        return;
    m_Initialised = true;
    PhysicManager::onInit();
}

void PhysicManagerBullet::onAllPluginsInit()
{
    {
        // Built in order of dependence: the dispatcher points to the configuration, and the world
        // to the dispatcher, broadphase, solver and configuration. _DestroyWorlds goes the other
        // way.
        ScopedLock guard(*this);
        btDefaultCollisionConstructionInfo info;
        info.m_defaultMaxPersistentManifoldPoolSize = 4096;
        info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
        m_configuration = std::make_unique<btDefaultCollisionConfiguration>(info);
        m_dispatcher = std::make_unique<btCollisionDispatcher>(m_configuration.get());
        // The world spans 10000 units each way and holds at most 16384 handles. Box edges are
        // quantised to 16 bits over the 20000 units, which is steps of about 0.3, and positions
        // outside are clamped to the border.
        m_broadphase = std::make_unique<btAxisSweep3>(btVector3(-10000, -10000, -10000),
                                                      btVector3(10000, 10000, 10000), 16384);
        m_GhostPairs = std::make_unique<btGhostPairCallback>();
        // Without this callback the pair-caching ghost objects are not told what overlaps them.
        // The pair cache keeps a plain pointer, so m_GhostPairs must outlive the broadphase.
        m_broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(m_GhostPairs.get());
        m_solver = std::make_unique<btSequentialImpulseConstraintSolver>();
        m_world = std::make_unique<SteppedWorld>(m_dispatcher.get(), m_broadphase.get(), m_solver.get(),
                                                 m_configuration.get());
        // Fewer than Bullet's default of 10: each step costs less, and contacts and joints are
        // solved less exactly.
        m_world->getSolverInfo().m_numIterations = 4;
        m_world->getSolverInfo().m_solverMode = SOLVER_SIMD | SOLVER_USE_WARMSTARTING;
        m_world->setGravity(btVector3(0, -10, 0));
        // No gravity in 2D: the plane is the ground seen from above, so gravity would point out of
        // it.
        m_world2D = std::make_unique<b2World>(b2Vec2(0.0f, 0.0f));
        // Bodies at rest are not put to sleep and take part in each step.
        m_world2D->SetAllowSleeping(false);
    }
    PhysicManager::onAllPluginsInit();
}

void PhysicManagerBullet::onUninit()
{
    // The task thread must be gone before the worlds it steps change or go.
    _StopStepTask();
    {
        ScopedLock guard(*this);
        // A copy, as a body may leave the list during its own call. The bodies are told while the
        // worlds still exist, so they can take their objects out before _DestroyWorlds runs.
        const std::vector<IPhysicBody*> listeners = m_listeners;
        for (IPhysicBody* body : listeners)
            body->onPhysicsEnabled(false);
    }
    _DestroyWorlds();
    m_Initialised = false;
}

void PhysicManagerBullet::_DestroyWorlds()
{
    ScopedLock guard(*this);
    // The world goes first because it points to all the others; the ghost callback follows the
    // broadphase that uses it, and the configuration follows the dispatcher.
    m_world.reset();
    m_solver.reset();
    m_broadphase.reset();
    m_GhostPairs.reset();
    m_dispatcher.reset();
    m_configuration.reset();
    m_world2D.reset();
}

// ---------------------------------------------------------------------------------------
// Step

float PhysicManagerBullet::_FrameSeconds() const
{
    // Stays 0 when there is neither a source nor an application, and the worlds then get no new
    // time.
    int64_t microseconds = 0;
    if (m_frameTimeSource)
        microseconds = m_frameTimeSource();
    else if (Application* application = Application::GetInstance())
        microseconds = application->GetFrameTimeUs();
    // Scaled in double and rounded to float once: 16667 microseconds become 0.016667 s.
    return static_cast<float>(static_cast<double>(microseconds) * 0.000001);
}

float PhysicManagerBullet::_StepWorlds(float time, int32_t maxSteps2D)
{
    // Bullet runs at most one fixed step in a call and drops whole steps beyond it. A time of 0.11
    // s moves the 3D world by one step, where the 2D world below takes three.
    m_world->stepSimulation(time, 1, kStep);
    const StepPlan2D plan = PlanStep2D(time, maxSteps2D);
    // A frame of 0.016 s ends here, as one 2D step of 0.016 s with nothing carried.
    if (plan.fixedSteps == 0)
        m_world2D->Step(plan.shortStep, 1, 1);
    for (int32_t step = 0; step < plan.fixedSteps; ++step)
        m_world2D->Step(kStep, 1, 1);
    // Returned and not stored, because Update and the step task each keep a carry of their own.
    return plan.carry;
}

void PhysicManagerBullet::Update()
{
    KS_PROFILE_SCOPE("Keystone::PhysicManagerBullet::Update");
    PhysicManager::Update();
    // While disabled, neither a step nor a post-step call happens.
    if (!IsEnabled())
        return;
    ScopedLock guard(*this);
    // With a step task in place this thread does not step, but the post-step calls below still run
    // here, as they do while paused.
    if (m_stepTask == nullptr && !m_paused && m_world != nullptr)
        m_mainCarry = _StepWorlds(_FrameSeconds() + m_mainCarry, kMaxStepsMainThread);
    // A listener may leave the list from its own post-step call.
    const std::vector<IPhysicBody*> listeners = m_listeners;
    // Called with the manager lock held. A body that another one removes during this loop is still
    // in the copy and is still called, so it must stay alive until the loop ends.
    for (IPhysicBody* body : listeners)
        body->onPostStep();
}

void PhysicManagerBullet::_RunStepTask()
{
    KS_PROFILE_SCOPE("Keystone::PhysicManagerBullet::SetMultiThreadedCB::IMultiThreadedPhysics::Run");
    // No post-step calls are made from this thread; Update makes them.
    if (!IsEnabled())
        return;
    ScopedLock guard(*this);
    if (m_paused || m_world == nullptr)
        return;
    // The task may catch up further than Update: 0.5 s gives 10 steps and a carry of about 0.167 s
    // here, but 3 steps and about 0.4 s there.
    m_taskCarry = _StepWorlds(_FrameSeconds() + m_taskCarry, kMaxStepsTask);
}

void PhysicManagerBullet::SetTaskRunner(RendererTaskRunner* runner)
{
    // Used the next time the task is started. A running task stays with the runner in
    // m_stepTaskRunner, which is the one asked to remove it. The runner is not owned.
    g_TaskRunner.store(runner);
}

RendererTaskRunner* PhysicManagerBullet::GetTaskRunner()
{
    if (RendererTaskRunner* runner = g_TaskRunner.load())
        return runner;
    Renderer* renderer = Renderer::Get();
    return renderer != nullptr ? &renderer->GetTaskRunner() : nullptr;
}

void PhysicManagerBullet::SetMultiThreadedCB(const SValue& value, uint32_t)
{
    const bool on = value.ToBool();
    if (on == m_multiThreaded)
        return;
    // Records the wish, not the outcome: if no runner takes the task, the attribute reads on while
    // Update goes on stepping, and it takes off and on again for another attempt.
    m_multiThreaded = on;
    if (!on)
    {
        _StopStepTask();
        return;
    }
    // Without a runner the step stays on the main thread.
    RendererTaskRunner* runner = GetTaskRunner();
    if (runner == nullptr || m_stepTask != nullptr)
        return;
    auto* task = new StepTask(this);
    // A refused task is still ours to delete; an accepted one belongs to the runner, which deletes
    // it on removal.
    if (!runner->AddTask(task))
    {
        delete task;
        return;
    }
    // From here Update leaves the stepping to the task. Should the task's thread run earlier, the
    // manager lock still keeps two steps from overlapping.
    m_stepTask = task;
    m_stepTaskRunner = runner;
}

void PhysicManagerBullet::_StopStepTask()
{
    // Call this without holding the manager lock: the task's thread may be waiting for it in
    // _RunStepTask, and the join would then never end.
    if (m_stepTask == nullptr)
        return;
    // The runner joins the task's thread before it deletes the task, so nothing steps the
    // worlds once this returns.
    m_stepTaskRunner->RemoveTask(m_stepTask);
    // Cleared only after the removal, so Update takes over stepping once the thread has gone.
    m_stepTask = nullptr;
    m_stepTaskRunner = nullptr;
}

// ---------------------------------------------------------------------------------------
// State and listeners

void PhysicManagerBullet::SetEnabled(bool enabled)
{
    // Setting the same state again must not reach the bodies, nor restart the step clocks.
    if (enabled == m_isEnabled.load())
        return;
    std::vector<IPhysicBody*> listeners;
    {
        ScopedLock guard(*this);
        m_isEnabled.store(enabled);
        // Worlds switched on start on their step grid: time left over from before they were off
        // (the menu's frames, an odd or even count of them) would put their steps out of phase
        // with the frames, differently from one start to the next.
        if (enabled)
        {
            m_mainCarry = 0.0f;
            m_taskCarry = 0.0f;
            // Bullet's remainder is a third clock beside the two carries. The cast holds only
            // while onAllPluginsInit makes the world a SteppedWorld.
            if (m_world != nullptr)
                static_cast<SteppedWorld*>(m_world.get())->RestartStepClock();
        }
    }
    {
        ScopedReadLock claim(*this);
        listeners = m_listeners;
    }
    // Called from the copy with the lock released, unlike the calls in onUninit and Update. A body
    // removed in the meantime by another thread is still called.
    for (IPhysicBody* body : listeners)
        body->onPhysicsEnabled(enabled);
}

void PhysicManagerBullet::AddListener(IPhysicBody* body)
{
    // While creation is suspended the body is dropped, not queued: it has to be added again
    // afterwards.
    if (body == nullptr || m_creationSuspended)
        return;
    {
        ScopedLock guard(*this);
        // A body is listed once however often it is added, so it gets one post-step call a frame.
        if (std::find(m_listeners.begin(), m_listeners.end(), body) == m_listeners.end())
            m_listeners.push_back(body);
    }
    // Brings a late body to the present state at once instead of at the next switch. _Reregister
    // relies on this: removal switches the body off, and adding it again builds it anew.
    body->onPhysicsEnabled(IsEnabled());
}

void PhysicManagerBullet::RemoveListener(IPhysicBody* body)
{
    if (body == nullptr)
        return;
    // Switched off before it leaves the list, and outside the lock. This also happens for a body
    // that was not listed.
    body->onPhysicsEnabled(false);
    ScopedLock guard(*this);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), body);
    if (it != m_listeners.end())
        m_listeners.erase(it);
}

void PhysicManagerBullet::RemoveAllListeners()
{
    // RemoveListener takes the lock and changes the list itself, so the loop runs over a copy with
    // the lock released.
    std::vector<IPhysicBody*> listeners;
    {
        ScopedLock guard(*this);
        listeners = m_listeners;
    }
    for (IPhysicBody* body : listeners)
        RemoveListener(body);
}

std::size_t PhysicManagerBullet::GetListenerCount()
{
    ScopedLock guard(*this);
    return m_listeners.size();
}

bool PhysicManagerBullet::HasListener(const IPhysicBody* body)
{
    ScopedLock guard(*this);
    return std::find(m_listeners.begin(), m_listeners.end(), body) != m_listeners.end();
}

// ---------------------------------------------------------------------------------------
// Queries

Entity* PhysicManagerBullet::RaycastClosest(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                                            RaycastResult* result, const Entity* ignore)
{
    // Reset before the refusal test, so a refused cast also reports no hit. A refusal then costs
    // no lock.
    if (result != nullptr)
        result->hit = false;
    if (_RaycastsRefused())
        return nullptr;
    ScopedLock guard(*this);
    return RaycastClosestLocked(from, to, group, mask, result, ignore);
}

Entity* PhysicManagerBullet::RaycastClosestLocked(const Vector3& from, const Vector3& to, uint32_t group,
                                                  uint32_t mask, RaycastResult* result, const Entity* ignore)
{
    if (result != nullptr)
        result->hit = false;
    if (_RaycastsRefused() || m_world == nullptr)
        return nullptr;
    // Built in place and handed on from the callback: a separate copy of each end costs a
    // stalled reload of the vector just written.
    ClosestIgnoring callback(btVector3(from.x, from.y, from.z), btVector3(to.x, to.y, to.z), ignore);
    callback.m_collisionFilterGroup = FilterBits(group);
    callback.m_collisionFilterMask = FilterBits(mask);
    // The walk refers to the two ends stored inside the callback, so the callback must be declared
    // first and stay put.
    DirectRayWalk walk(callback.m_rayFromWorld, callback.m_rayToWorld, callback);
    m_world->getBroadphase()->rayTest(callback.m_rayFromWorld, callback.m_rayToWorld, walk);
    if (!callback.hasHit())
        return nullptr;
    // Filled in even when the object hit has no entity: the answer is then null while hit is true.
    if (result != nullptr)
    {
        result->hit = true;
        result->point = Vector3{callback.m_hitPointWorld.x(), callback.m_hitPointWorld.y(),
                                callback.m_hitPointWorld.z()};
        result->normal = Vector3{callback.m_hitNormalWorld.x(), callback.m_hitNormalWorld.y(),
                                 callback.m_hitNormalWorld.z()};
    }
    return EntityOf(callback.m_collisionObject);
}

Entity* PhysicManagerBullet::RaycastClosestEitherLocked(const Vector3& from, const Vector3& to,
                                                        uint32_t group, uint32_t mask, uint32_t otherGroup,
                                                        uint32_t otherMask, RaycastResult* result,
                                                        const Entity* ignore)
{
    if (result != nullptr)
        result->hit = false;
    if (_RaycastsRefused() || m_world == nullptr)
        return nullptr;
    ClosestOfTwo callback(btVector3(from.x, from.y, from.z), btVector3(to.x, to.y, to.z), ignore);
    callback.m_Group[0] = FilterBits(group);
    callback.m_Mask[0] = FilterBits(mask);
    callback.m_Group[1] = FilterBits(otherGroup);
    callback.m_Mask[1] = FilterBits(otherMask);
    // The world's own filter test is ours (needsCollision), so the base filter lets all through.
    callback.m_collisionFilterGroup = -1;
    callback.m_collisionFilterMask = -1;
    DirectRayWalk walk(callback.m_From, callback.m_To, callback);
    m_world->getBroadphase()->rayTest(callback.m_From, callback.m_To, walk);
    // The first filter's answer stands when it names an entity, as a caller asking again only
    // on no entity would have it.
    const bool first = callback.m_Best[0].object != nullptr && EntityOf(callback.m_Best[0].object) != nullptr;
    // Distance between the two does not count: a hit of the first filter at 0.8 wins over one of
    // the second at 0.2. If the first one's object has no entity, the second's result stands, even
    // when it is empty.
    const ClosestOfTwo::Best& best = first ? callback.m_Best[0] : callback.m_Best[1];
    if (best.object == nullptr)
        return nullptr;
    if (result != nullptr)
    {
        btVector3 point;
        // The hit point is found only now, for the chosen hit: from y 10 to y -10 with a fraction
        // of 0.25 it is at y 5.
        point.setInterpolate3(callback.m_From, callback.m_To, best.fraction);
        result->hit = true;
        result->point = Vector3{point.x(), point.y(), point.z()};
        result->normal = Vector3{best.normal.x(), best.normal.y(), best.normal.z()};
    }
    return EntityOf(best.object);
}

std::vector<ID> PhysicManagerBullet::RaycastMulti(const Vector3& from, const Vector3& to, uint32_t group,
                                                  uint32_t mask, const Entity* ignore)
{
    if (_RaycastsRefused())
        return {};
    AllHits callback(ignore);
    callback.m_collisionFilterGroup = FilterBits(group);
    callback.m_collisionFilterMask = FilterBits(mask);
    ScopedLock guard(*this);
    if (m_world == nullptr)
        return {};
    // Named locals, because the walk keeps references to both ends.
    const btVector3 start(from.x, from.y, from.z);
    const btVector3 end(to.x, to.y, to.z);
    DirectRayWalk walk(start, end, callback);
    m_world->getBroadphase()->rayTest(start, end, walk);
    // The list is a member of the callback, which a plain return would copy; the move hands over
    // its memory.
    return std::move(callback.ids);
}

namespace
{

// Box2D asserts on a ray of no length, and a non-finite one reaches nothing: both hit nothing.
bool IsCastable2D(const Vector2& from, const Vector2& to)
{
    // Refused before the subtraction, since infinity minus infinity is not a number.
    if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x) || !std::isfinite(to.y))
        return false;
    const float dx = to.x - from.x;
    const float dy = to.y - from.y;
    // Tests the squared length, as Box2D does. A difference of 1e-30 squares to zero in float and
    // counts as no length, just like two equal points.
    return dx * dx + dy * dy > 0.0f;
}

} // namespace

Entity* PhysicManagerBullet::RaycastClosest2D(const Vector2& from, const Vector2& to, uint32_t group,
                                              uint32_t mask, RaycastResult* result, const Entity* ignore)
{
    if (result != nullptr)
        result->hit = false;
    if (_RaycastsRefused() || !IsCastable2D(from, to))
        return nullptr;
    Closest2D callback;
    callback.group = group;
    callback.mask = mask;
    callback.ignore = ignore;
    // Declared outside the locked block so that the reference still holds when the answer is read
    // after unlocking.
    EntityRef hitEntity;
    {
        ScopedLock guard(*this);
        if (m_world2D == nullptr)
            return nullptr;
        m_world2D->RayCast(&callback, b2Vec2(from.x, from.y), b2Vec2(to.x, to.y));
        if (!callback.hit)
            return nullptr;
        // Held by reference from here, so an entity deleted meanwhile is found again by name.
        hitEntity.Assign(callback.hitEntity);
    }
    if (result != nullptr)
    {
        result->hit = true;
        // The 2D coordinates go into x and y as they are, not onto the ground plane: a hit at (3,
        // 7) is given as (3, 7, 0), not (3, 0, 7).
        result->point = Vector3{callback.hitPoint.x, callback.hitPoint.y, 0.0f};
        result->normal = Vector3{callback.hitNormal.x, callback.hitNormal.y, 0.0f};
    }
    return hitEntity.Get();
}

std::vector<ID> PhysicManagerBullet::RaycastMulti2D(const Vector2& from, const Vector2& to, uint32_t group,
                                                    uint32_t mask, const Entity* ignore)
{
    if (_RaycastsRefused() || !IsCastable2D(from, to))
        return {};
    Multi2D callback;
    callback.group = group;
    callback.mask = mask;
    callback.ignore = ignore;
    ScopedLock guard(*this);
    if (m_world2D == nullptr)
        return {};
    m_world2D->RayCast(&callback, b2Vec2(from.x, from.y), b2Vec2(to.x, to.y));
    return std::move(callback.ids);
}

std::vector<Entity*> PhysicManagerBullet::Query2D(const Vector2& lower, const Vector2& upper, uint32_t group,
                                                  uint32_t mask)
{
    std::vector<Entity*> entities;
    BoxQuery callback;
    // lower must hold the smaller value on both axes; the overlap test takes the bounds as given
    // and does not sort them.
    callback.box.lowerBound = b2Vec2(lower.x, lower.y);
    callback.box.upperBound = b2Vec2(upper.x, upper.y);
    callback.group = group;
    callback.mask = mask;
    callback.list = &entities;
    ScopedLock guard(*this);
    if (m_world2D == nullptr)
        return {};
    // The box is used twice: here to search Box2D's tree of enlarged boxes, and in the callback to
    // test each fixture's own box.
    m_world2D->QueryAABB(&callback, callback.box);
    return entities;
}

std::size_t PhysicManagerBullet::Query2DIntoLocked(const Vector2& lower, const Vector2& upper, uint32_t group,
                                                   uint32_t mask, std::span<Entity*> out)
{
    if (m_world2D == nullptr)
        return 0;
    BoxQuery callback;
    callback.box.lowerBound = b2Vec2(lower.x, lower.y);
    callback.box.upperBound = b2Vec2(upper.x, upper.y);
    callback.group = group;
    callback.mask = mask;
    // An empty span is allowed: the capacity is then 0, nothing is written, and the call only
    // counts.
    callback.buffer = out.data();
    callback.capacity = out.size();
    m_world2D->QueryAABB(&callback, callback.box);
    return callback.count;
}

// ---------------------------------------------------------------------------------------
// Triangle-mesh cache

namespace
{

// Copies the mesh's positions and indices; false when either is missing or an index points
// past the vertices (the shape would read outside the copy).
bool CopyMeshGeometry(IMeshGeometry& geometry, Detail::TriangleMeshEntry& entry, bool& indices32)
{
    const int32_t vertexCount = geometry.GetVertexCount();
    const float* positions = geometry.GetPositions();
    if (vertexCount <= 0 || positions == nullptr)
        return false;
    // Three floats a vertex, so 4 vertices copy 12 floats. The copy is needed because Bullet's
    // vertex array keeps only pointers, and the data has to last as long as the shape.
    entry.vertices.assign(positions, positions + static_cast<std::size_t>(vertexCount) * 3);
    const int32_t indexCount = geometry.GetIndexCount();
    indices32 = geometry.HasIndices32();
    const void* data = geometry.LockIndices();
    if (data == nullptr)
        return false;
    // Fewer than three indices make no triangle. The result is only noted here, so that
    // UnlockIndices still runs.
    bool valid = indexCount >= 3;
    if (valid)
    {
        // 36 indices take 72 bytes at 16 bits and 144 bytes at 32.
        const std::size_t bytes = static_cast<std::size_t>(indexCount) * (indices32 ? 4 : 2);
        entry.indices.resize(bytes);
        std::memcpy(entry.indices.data(), data, bytes);
    }
    geometry.UnlockIndices();
    // Checks the copy, after the mesh's indices are unlocked, and stops at the first bad one. The
    // byte buffer is read through memcpy because it is not typed as integers.
    for (int32_t i = 0; valid && i < indexCount; ++i)
    {
        uint32_t index = 0;
        if (indices32)
            std::memcpy(&index, entry.indices.data() + static_cast<std::size_t>(i) * 4, 4);
        else
        {
            uint16_t shortIndex = 0;
            std::memcpy(&shortIndex, entry.indices.data() + static_cast<std::size_t>(i) * 2, 2);
            index = shortIndex;
        }
        // With 8 vertices, index 7 passes and index 8 fails the whole mesh.
        valid = index < static_cast<uint32_t>(vertexCount);
    }
    return valid;
}

void BuildTriangleMesh(Resource* mesh, Detail::TriangleMeshEntry& entry, const MeshGeometrySource& source)
{
    auto* geometry = dynamic_cast<IMeshGeometry*>(mesh);
    std::unique_ptr<IMeshGeometry> adapted;
    // A mesh that offers its geometry itself is used directly; otherwise the source may make an
    // adapter, which adapted keeps alive until the end of this function.
    if (geometry == nullptr && source)
    {
        adapted = source(*mesh);
        geometry = adapted.get();
    }
    bool indices32 = false;
    if (geometry == nullptr || !CopyMeshGeometry(*geometry, entry, indices32))
    {
        if (geometry != nullptr && geometry->GetIndexCount() > 0 && geometry->GetPositions() != nullptr)
            KS_LOG_WARNING("Keystone::PhysicManagerBullet::GetTriangleMeshShape",
                           "Mesh '%s' has indices outside its vertices; no collision shape", mesh->GetName().c_str());
        // The entry stays, with no data and a null shape. It is cached like any other, so later
        // users get null without another attempt while it has users.
        entry.vertices.clear();
        entry.indices.clear();
        return;
    }
    const int32_t indexCount = geometry->GetIndexCount();
    btIndexedMesh part;
    // Whole triangles only: 7 indices give 2, and the last index is not used.
    part.m_numTriangles = indexCount / 3;
    part.m_triangleIndexBase = entry.indices.data();
    // Bytes from one triangle to the next: three indices of 4 or of 2 bytes.
    part.m_triangleIndexStride = indices32 ? 12 : 6;
    part.m_numVertices = static_cast<int>(entry.vertices.size() / 3);
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(entry.vertices.data());
    part.m_vertexStride = 12;
    // Despite the name, Bullet reads PHY_SHORT indices as unsigned, so vertices up to 65535 can be
    // reached.
    part.m_indexType = indices32 ? PHY_INTEGER : PHY_SHORT;
    part.m_vertexType = PHY_FLOAT;
    if (part.m_numTriangles == 0)
        return;
    entry.array = std::make_unique<btTriangleIndexVertexArray>();
    entry.array->addIndexedMesh(part, part.m_indexType);
    // The two flags ask for compressed boxes and for the search tree to be built now. That is the
    // costly part, and GetTriangleMeshShape does it without the manager lock.
    entry.shape = std::make_unique<btBvhTriangleMeshShape>(entry.array.get(), true, true);
}

} // namespace

btBvhTriangleMeshShape* PhysicManagerBullet::GetTriangleMeshShape(ResourceInstance* meshInstance)
{
    if (meshInstance == nullptr)
        return nullptr;
    // The cache is keyed by the master, so all instances of one mesh share a shape.
    Resource* mesh = meshInstance->GetMaster();
    if (mesh == nullptr)
        return nullptr;
    // Loading is started and waited for before the manager lock is taken, so a slow load does not
    // hold up the step.
    mesh->LoadIfNeeded();
    if (ResourceManager* manager = mesh->GetManager())
        manager->AddToUpdateList(mesh);
    mesh->WaitForLoading(4);
    MeshGeometrySource source;
    {
        ScopedLock guard(*this);
        auto found = m_meshCache.find(mesh);
        // A count of 0 marks a placeholder whose shape is still being built: finished entries are
        // stored with 1 and erased when they drop to 0.
        while (found != m_meshCache.end() && found->second->users == 0)
        {
            // Another thread builds it: wait until it is stored.
            guard.Unlock();
            std::this_thread::yield();
            guard.Lock();
            // Looked up again because the map may have changed while unlocked. If the entry has
            // gone by now, this thread builds the shape itself.
            found = m_meshCache.find(mesh);
        }
        if (found != m_meshCache.end())
        {
            // Each call that gets this far, even one that answers null for a mesh without a usable
            // shape, needs its own ReleaseTriangleMeshShape.
            ++found->second->users;
            return found->second->shape.get();
        }
        // The placeholder makes other threads wait in the loop above, so only one of them builds
        // the shape.
        m_meshCache.emplace(mesh, std::make_unique<Detail::TriangleMeshEntry>());
        // Copied under the lock, as SetMeshGeometrySource may replace it during the build.
        source = m_MeshGeometrySource;
    }
    auto built = std::make_unique<Detail::TriangleMeshEntry>();
    BuildTriangleMesh(mesh, *built, source);
    // Set before the entry is stored: a count of 0 would keep the waiting threads in their loop.
    built->users = 1;
    btBvhTriangleMeshShape* shape = built->shape.get();
    ScopedLock guard(*this);
    // Replaces the placeholder. The shape pointer was read before the move, which leaves built
    // empty.
    m_meshCache[mesh] = std::move(built);
    return shape;
}

void PhysicManagerBullet::ReleaseTriangleMeshShape(ResourceInstance* meshInstance)
{
    if (meshInstance == nullptr)
        return;
    std::unique_ptr<Detail::TriangleMeshEntry> removed;
    {
        ScopedLock guard(*this);
        auto found = m_meshCache.find(meshInstance->GetMaster());
        // A placeholder also has no users and is left for the thread that is building it.
        if (found == m_meshCache.end() || found->second->users <= 0)
            return;
        // With two users the first release leaves 1 and the shape stays; the second destroys it,
        // so a body must stop using the shape before releasing it.
        if (--found->second->users == 0)
        {
            removed = std::move(found->second);
            m_meshCache.erase(found);
        }
    }
    // The shape, its array and the copies go here, outside the lock.
}

void PhysicManagerBullet::SetMeshGeometrySource(MeshGeometrySource source)
{
    ScopedLock guard(*this);
    // Applies to shapes built from now on; those in the cache stay as they are.
    m_MeshGeometrySource = std::move(source);
}

bool PhysicManagerBullet::HasMeshGeometrySource()
{
    ScopedLock guard(*this);
    return static_cast<bool>(m_MeshGeometrySource);
}

int32_t PhysicManagerBullet::GetTriangleMeshUsers(const Resource* mesh)
{
    ScopedLock guard(*this);
    auto found = m_meshCache.find(mesh);
    // Gives -1 for a mesh not in the cache, 0 while its shape is being built, and otherwise the
    // number of users.
    return found != m_meshCache.end() ? found->second->users : -1;
}

std::size_t PhysicManagerBullet::GetTriangleMeshCacheSize()
{
    ScopedLock guard(*this);
    return m_meshCache.size();
}

} // namespace Keystone
