// Helpers of the physics tests: the scene fixture with the physics manager in it (the engine
// class first, replaced by the Bullet class as in the game's plugin sets), a mesh resource
// double that hands out positions and indices, and shortcuts for body resources and actors carrying them.
#pragma once

#include <atomic>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "engine/physics/MeshGeometry.h"
#include "engine/physics/PhysicBodyBullet.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/render/RendererTasks.h"
#include "tests/engine/scene/SceneTestSupport.h"

namespace Keystone::Test
{

// Gives the bare collision object the shape and stands it, unturned, with its origin at the point.
inline void PlaceCollisionObject(btCollisionObject& object, btCollisionShape& shape, const btVector3& origin)
{
    object.setCollisionShape(&shape);
    btTransform place;
    place.setIdentity();
    place.setOrigin(origin);
    object.setWorldTransform(place);
}

// A mesh whose geometry a test sets; it counts its index locks.
class MeshDouble : public EntityResource, public IMeshGeometry
{
    KS_PLUGIN_CLASS(MeshDouble, "MeshDouble")
    KS_PROTOTYPE(MeshDouble)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "MeshDoubleInstance"; }

    int32_t GetVertexCount() const override { return static_cast<int32_t>(positions.size() / 3); }
    const float* GetPositions() const override { return positions.empty() ? nullptr : positions.data(); }
    int32_t GetIndexCount() const override { return indexCount; }
    bool HasIndices32() const override { return indices32; }
    const void* LockIndices() override
    {
        if (indexData.empty())
            return nullptr;
        ++locks;
        return indexData.data();
    }
    void UnlockIndices() override { ++unlocks; }

    // A flat square of two triangles, side 2 * half, at height 0.
    void MakeSquare(float half, bool wide)
    {
        positions = {-half, 0, -half, half, 0, -half, half, 0, half, -half, 0, half};
        const uint32_t triangles[6] = {0, 2, 1, 0, 3, 2};
        indices32 = wide;
        indexCount = 6;
        indexData.clear();
        for (uint32_t index : triangles)
        {
            if (wide)
                indexData.insert(indexData.end(), reinterpret_cast<const uint8_t*>(&index),
                                 reinterpret_cast<const uint8_t*>(&index) + 4);
            else
            {
                const auto shortIndex = static_cast<uint16_t>(index);
                indexData.insert(indexData.end(), reinterpret_cast<const uint8_t*>(&shortIndex),
                                 reinterpret_cast<const uint8_t*>(&shortIndex) + 2);
            }
        }
    }

    std::vector<float> positions;
    std::vector<uint8_t> indexData;
    int32_t indexCount = 0;
    bool indices32 = false;
    int locks = 0;
    int unlocks = 0;
};

class MeshDoubleInstance : public TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(MeshDoubleInstance, "MeshDoubleInstance")
    KS_PROTOTYPE(MeshDoubleInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
};

class MeshDoubleManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(MeshDoubleManager, "MeshDoubleManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onCreate() override
    {
        CreatePlugin<MeshDoubleInstance>(this);
        CreatePlugin<MeshDouble>(this);
    }
};

class PhysicsFixture : public SceneFixture
{
protected:
    void SetUp() override
    {
        PhysicManager::ResetCollisionGroups();
        SceneFixture::SetUp();
        physics->SetFrameTimeSource([this] { return frameUs.load(); });
        AddCamera(); // the scene updates its entities only while a camera looks
    }

    void TearDown() override
    {
        SceneFixture::TearDown();
        PhysicManagerBullet::SetTaskRunner(nullptr);
    }

    void CreateMorePlugins() override
    {
        CreatePlugin<PhysicManager>(root);
        physics = CreatePlugin<PhysicManagerBullet>(root); // takes the engine class's place
        meshes = CreatePlugin<MeshDoubleManager>(root);
    }

    void EnablePhysics() { physics->Set("Enabled", SValue::FromBool(true)); }

    // One frame: loads, scene and managers, then the physics step.
    void Step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            Frame();
            physics->Update();
        }
    }

    PhysicBody* MakeBody(const char* name, int32_t shape, float mass, bool kinematic = false)
    {
        auto* body = dynamic_cast<PhysicBody*>(physics->CreateResource("PhysicBody", name));
        body->Set("Shape", SValue::FromEnum(shape));
        body->Set("Mass", SValue::FromFloat(mass));
        body->Set("Kinematic", SValue::FromBool(kinematic));
        return body;
    }

    // An actor at the position, in the scene (joined), active.
    Actor* AddActor(const char* name, const Vector3& pos)
    {
        auto* actor = Make<Actor>("Actor", name);
        actor->SetPosValue(pos);
        actor->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
        actor->SetActiveValue(true);
        scene->AddObject(actor);
        Frame();
        return actor;
    }

    PhysicBodyBulletInstance* Attach(Actor* actor, uint32_t slot, PhysicBody* body, const Vector3& size = {})
    {
        actor->Set("Resource", SValue::FromObject(body), slot);
        auto* instance = dynamic_cast<PhysicBodyBulletInstance*>(actor->GetResource(slot));
        if (instance != nullptr && !(size == Vector3{}))
            instance->Set("Size", SValue::FromVector3(size));
        return instance;
    }

    // A dynamic crate of the mass on an actor of its own, physics enabled.
    PhysicBodyBulletInstance* FallingCrate(float mass, const Vector3& pos, Actor*& actor)
    {
        PhysicBody* crate = MakeBody("Crate", PhysicBody::SHAPE_BOX, mass);
        actor = AddActor("Crate", pos);
        PhysicBodyBulletInstance* instance = Attach(actor, 0, crate);
        EnablePhysics();
        return instance;
    }

    MeshDouble* MakeMesh(const char* name)
    {
        auto* mesh = dynamic_cast<MeshDouble*>(meshes->CreateResource("MeshDouble", name));
        mesh->KeepLoaded();
        RunLoads();
        return mesh;
    }

    std::atomic<int64_t> frameUs{33334};
    PhysicManagerBullet* physics = nullptr;
    MeshDoubleManager* meshes = nullptr;
};

} // namespace Keystone::Test
