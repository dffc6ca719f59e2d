// Keystone::PhysicManagerBullet: the working physics manager. It owns a Bullet dynamics world
// and a Box2D world (the ground plane), steps both at a fixed 1/30 s every frame (or on a
// per-frame task while "MultiThreaded" is on), calls its listeners after the step, answers ray
// casts and box queries, and shares triangle-mesh shapes between the bodies of one mesh.
//
// Locking: the manager lock (the resource manager's recursive critical section) guards both
// worlds, the listener list and the triangle-mesh cache. Every query takes it (the ...Locked
// forms run under the caller's hold of it instead), so queries may come from any thread and
// never overlap a step. Listeners are called without it, except by the step (onPostStep) and
// by onUninit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/physics/MeshGeometry.h"
#include "engine/physics/PhysicManager.h"

class btAxisSweep3;
class btBvhTriangleMeshShape;
class btCollisionDispatcher;
class btDefaultCollisionConfiguration;
class btDiscreteDynamicsWorld;
class btGhostPairCallback;
class btSequentialImpulseConstraintSolver;
class b2World;

namespace Keystone
{
class IRendererTask;
class RendererTaskRunner;
} // namespace Keystone

namespace Keystone
{

class Resource;
class ResourceInstance;

namespace Detail
{
struct TriangleMeshEntry;
}

class PhysicManagerBullet : public PhysicManager
{
    KS_PLUGIN_CLASS(PhysicManagerBullet, ClassKeys::PhysicManager)

public:
    PhysicManagerBullet();
    ~PhysicManagerBullet() override;

    static PhysicManagerBullet* Get() { return dynamic_cast<PhysicManagerBullet*>(PhysicManager::Get()); }

    const char* GetDescription() const override { return "PhysicManagerBullet"; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onInit() override;
    void onAllPluginsInit() override;
    void Update() override;
    void onUninit() override;

    // --- State and listeners ----------------------------------------------------------------
    void SetEnabled(bool enabled) override;
    void AddListener(IPhysicBody* body) override;
    void RemoveListener(IPhysicBody* body) override;
    void RemoveAllListeners() override;
    std::size_t GetListenerCount();
    bool HasListener(const IPhysicBody* body);

    // --- Queries ----------------------------------------------------------------------------
    Entity* RaycastClosest(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                           RaycastResult* result, const Entity* ignore) override;
    std::vector<ID> RaycastMulti(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                                 const Entity* ignore) override;
    Entity* RaycastClosest2D(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                             RaycastResult* result, const Entity* ignore) override;
    std::vector<ID> RaycastMulti2D(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                                   const Entity* ignore) override;
    std::vector<Entity*> Query2D(const Vector2& lower, const Vector2& upper, uint32_t group,
                                 uint32_t mask) override;
    Entity* RaycastClosestLocked(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                                 RaycastResult* result, const Entity* ignore) override;
    Entity* RaycastClosestEitherLocked(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                                       uint32_t otherGroup, uint32_t otherMask, RaycastResult* result,
                                       const Entity* ignore) override;
    std::size_t Query2DIntoLocked(const Vector2& lower, const Vector2& upper, uint32_t group, uint32_t mask,
                                  std::span<Entity*> out) override;

    // --- Step task ------------------------------------------------------------------------------
    void SetMultiThreadedCB(const SValue& value, uint32_t index);
    bool IsMultiThreaded() const { return m_multiThreaded; }
    bool HasStepTask() const { return m_stepTask != nullptr; }
    // The runner the step task is handed to: the one given here (tests), else the renderer's.
    // Without either the step stays in Update.
    static void SetTaskRunner(RendererTaskRunner* runner);
    static RendererTaskRunner* GetTaskRunner();
    // The step task's work: one frame's step of both worlds with up to 10 2D steps.
    void _RunStepTask();

    // --- Frame time -------------------------------------------------------------------------------
    // Where the step reads the frame time in microseconds (default: the application's scaled
    // frame time). Tests give their own.
    void SetFrameTimeSource(std::function<int64_t()> source) { m_frameTimeSource = std::move(source); }
    float GetMainCarry() const { return m_mainCarry; }
    float GetTaskCarry() const { return m_taskCarry; }

    // --- Triangle-mesh cache --------------------------------------------------------------------
    // The shared shape of the instance's master mesh (built on first use), or null. Each call
    // that answers a shape counts a user; ReleaseTriangleMeshShape gives it back.
    btBvhTriangleMeshShape* GetTriangleMeshShape(ResourceInstance* meshInstance);
    void ReleaseTriangleMeshShape(ResourceInstance* meshInstance);
    // Users of the cached mesh; -1 when it has no entry.
    int32_t GetTriangleMeshUsers(const Resource* mesh);
    std::size_t GetTriangleMeshCacheSize();
    // Reads the meshes that are no IMeshGeometry themselves (none without a source).
    void SetMeshGeometrySource(MeshGeometrySource source);
    bool HasMeshGeometrySource();

    // --- Worlds (under the manager lock) --------------------------------------------------------
    btDiscreteDynamicsWorld* GetWorld() const { return m_world.get(); }
    b2World* GetWorld2D() const { return m_world2D.get(); }

private:
    // Both worlds' step for the time T (seconds, carry included); answers the new carry.
    float _StepWorlds(float time, int32_t maxSteps2D);
    float _FrameSeconds() const;
    void _DestroyWorlds();
    void _StopStepTask();

    std::map<const Resource*, std::unique_ptr<Detail::TriangleMeshEntry>> m_meshCache;
    std::vector<IPhysicBody*> m_listeners;
    std::unique_ptr<btDefaultCollisionConfiguration> m_configuration;
    std::unique_ptr<btCollisionDispatcher> m_dispatcher;
    std::unique_ptr<btAxisSweep3> m_broadphase;
    std::unique_ptr<btGhostPairCallback> m_GhostPairs; // keeps the detection volumes' overlap lists
    std::unique_ptr<btSequentialImpulseConstraintSolver> m_solver;
    std::unique_ptr<btDiscreteDynamicsWorld> m_world;
    std::unique_ptr<b2World> m_world2D;

    // Attributes.
    bool m_bulletDebug = false;
    bool m_b2Debug = false;
    bool m_multiThreaded = false;

    float m_mainCarry = 0.0f; // Update only
    float m_taskCarry = 0.0f; // the step task only
    IRendererTask* m_stepTask = nullptr;
    RendererTaskRunner* m_stepTaskRunner = nullptr; // the runner that holds m_stepTask
    std::function<int64_t()> m_frameTimeSource;
    MeshGeometrySource m_MeshGeometrySource; // under the manager lock
};

} // namespace Keystone
