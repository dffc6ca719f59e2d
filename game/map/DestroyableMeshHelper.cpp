/*
 * Breaks a mesh into its sub-meshes and lets physics bodies carry them. Break switches the mesh to
 * world-space part matrices, places all parts, then gives each part it detaches a body and a
 * debris entry. Update copies the bodies' poses into the part matrices, retires old debris and
 * fades a fully broken mesh that has no base. Reset undoes all of this and also runs when the mesh
 * is exchanged. The lock is recursive because these methods call one another while holding it.
 */
#include "game/map/DestroyableMeshHelper.h"

#include <algorithm>

#include "engine/geometry/MeshResource.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicManager.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/scene/Entity.h"

using namespace Keystone;

namespace
{

// Debris flies in its own group, clear of the actors; the base keeps colliding as the prop did.
constexpr int32_t kDebrisGroup = 2;
constexpr int32_t kDebrisMask = 1;
constexpr int32_t kBaseGroup = 4;

MeshResource* MasterOf(MeshResourceInstance* mesh)
{
    // Gives null for a missing mesh, and callers treat a null master as nothing to work on.
    return mesh != nullptr ? FastCast<MeshResource>(mesh->GetMaster()) : nullptr;
}

Vector3 BoxCentre(const SubMesh& part)
{
    return (part.boxMin + part.boxMax) * 0.5f;
}

} // namespace

DestroyableMeshHelper::~DestroyableMeshHelper()
{
    // Going through SetMesh resets the mesh, removes the bodies and gives back the counted
    // reference.
    SetMesh(nullptr, nullptr);
}

// The mesh is reference-counted but the owner is a plain pointer, so the caller must keep the
// owner alive or replace it here. Passing the same mesh again updates the owner and leaves broken
// parts as they are.
void DestroyableMeshHelper::SetMesh(MeshResourceInstance* mesh, Entity* owner)
{
    ScopedRecursiveSpinLock guard(m_Lock);
    if (mesh == m_Mesh)
    {
        m_Owner = owner;
        return;
    }
    if (m_Mesh != nullptr)
    {
        // Must precede the release: Reset still writes to the old mesh and removes the bodies that
        // belong to it.
        Reset();
        PluginNode::ReleaseNode(m_Mesh);
    }
    m_Mesh = mesh;
    m_Owner = owner;
    if (m_Mesh != nullptr)
        m_Mesh->AddRef();
}

int32_t DestroyableMeshHelper::GetPartCount() const
{
    ScopedRecursiveSpinLock guard(m_Lock);
    if (m_Mesh == nullptr)
        return 0;
    // Capped at the size of m_Detached, which is indexed by part number; a mesh with 60 sub-meshes
    // breaks only its first 48.
    return static_cast<int32_t>(std::min<uint32_t>(m_Mesh->GetMeshCount(), kMaxParts));
}

int32_t DestroyableMeshHelper::GetBrokenCount() const
{
    ScopedRecursiveSpinLock guard(m_Lock);
    return static_cast<int32_t>(std::count(std::begin(m_Detached), std::end(m_Detached), true));
}

bool DestroyableMeshHelper::IsDetached(int32_t part) const
{
    ScopedRecursiveSpinLock guard(m_Lock);
    return part >= 0 && part < kMaxParts && m_Detached[part];
}

std::size_t DestroyableMeshHelper::GetDebrisCount() const
{
    ScopedRecursiveSpinLock guard(m_Lock);
    return m_Debris.size();
}

void DestroyableMeshHelper::_SetPartMatrix(int32_t part, const Matrix4& world)
{
    // The mesh keeps 3 x 4 matrices acting on column vectors; ours act on row vectors.
    float m[12];
    // Transposes while copying: the translation in world[3][0..2] ends up in m[3], m[7] and m[11],
    // the last column of each row.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m[r * 4 + c] = world[c][r];
    m_Mesh->SetMeshMatrix(m, static_cast<uint32_t>(part));
}

void DestroyableMeshHelper::Break(int32_t maxParts, const Vector3& centre, float strength)
{
    if (m_Mesh == nullptr || m_Owner == nullptr || !m_Owner->IsInScene() || m_Owner->IsDeleted())
        return;
    MeshResource* master = MasterOf(m_Mesh);
    const int32_t partCount = GetPartCount();
    if (master == nullptr || partCount == 0)
        return; // not loaded: nothing to break
    const Quaternion rotation = QuaternionMultiply(m_Owner->GetRot(), m_Mesh->GetRot());
    const Vector3 scale{m_Owner->GetScale().x * m_Mesh->GetScale().x,
                        m_Owner->GetScale().y * m_Mesh->GetScale().y,
                        m_Owner->GetScale().z * m_Mesh->GetScale().z};
    const Matrix4 instanceWorld = static_cast<const EntityResourceInstance*>(m_Mesh)->GetWorldMatrix();
    ScopedRecursiveSpinLock guard(m_Lock);
    const std::vector<SubMesh>& parts = master->GetSubMeshes();
    if (!m_Mesh->HasWorldMeshMatrices())
        m_Mesh->SetWorldMeshMatrices(true);
    // Done once per reset: after the switch to world matrices each part needs one, including those
    // that stay attached. Parts are placed at their box centre, the same point where Break creates
    // a body, so Update can write a body's position straight into the matrix.
    if (!m_Placed)
    {
        m_Placed = true;
        for (int32_t i = 0; i < partCount; ++i)
            _SetPartMatrix(i, ComposeTransform(rotation, scale,
                                               Matrix4TransformPoint(instanceWorld, BoxCentre(parts[i]))));
    }
    // Zero or less asks for everything, and the next line trims the number to what is left: 10
    // parts with 4 already broken give 6.
    int32_t n = maxParts <= 0 ? 255 : maxParts;
    n = std::min(n, partCount - GetBrokenCount());
    PhysicManager* physics = PhysicManager::Get();
    PluginNode* prototype = Plugins::Get(ClassKeys::PhysicRigidBody);
    for (int32_t i = 0; i < partCount && n > 0; ++i)
    {
        if (m_Detached[i])
            continue;
        m_Detached[i] = true;
        --n;
        const bool base = i == m_BasePart;
        const Vector3 position = Matrix4TransformPoint(instanceWorld, BoxCentre(parts[i]));
        Debris debris{i, 0.0f, scale, nullptr};
        auto* body = prototype != nullptr ? dynamic_cast<PhysicRigidBody*>(prototype->Create()) : nullptr;
        if (body != nullptr)
        {
            const Vector3 size = parts[i].boxMax - parts[i].boxMin;
            body->SetKind(PhysicRigidBody::KIND_BOX);
            body->SetBodySize({size.x * scale.x, size.y * scale.y, size.z * scale.z});
            body->SetRotation(rotation);
            body->SetPosition(position);
            body->SetCollisionGroup(base ? kBaseGroup : kDebrisGroup);
            body->SetCollisionMask(base ? m_BaseMask : kDebrisMask);
            // The base gets mass 0 and its own group and mask, and Update leaves its matrix alone,
            // so it stays where it was placed.
            body->SetMass(base ? 0.0f : 1.0f);
            if (base)
                body->SetOwner(m_Owner);
            if (physics != nullptr)
                physics->AddListener(body);
            const Vector3 away = Vector3Normalized(position - centre) * strength;
            body->ApplyForce(away);
            // For a non-negative random number this gives 5 to 9; 12, for example, gives 7.
            const float k = static_cast<float>(Random() % 5 + 5);
            body->ApplyTorque({k, k, k});
            debris.body = body;
        }
        m_Debris.push_back(debris);
    }
    const int32_t broken = GetBrokenCount();
    m_AllBroken = m_BasePart >= 0 ? broken >= partCount - 1 : broken >= partCount;
}

void DestroyableMeshHelper::Update(float seconds)
{
    if (m_Mesh == nullptr || !m_Placed)
        return;
    // Something else switched the world matrices off, so the part matrices no longer apply and the
    // helper starts afresh.
    if (!m_Mesh->HasWorldMeshMatrices())
    {
        Reset();
        return;
    }
    ScopedRecursiveSpinLock guard(m_Lock);
    bool faded = false;
    if (m_AllBroken && m_BasePart < 0)
    {
        Scriptable* material = m_Mesh->Get("Material").AsObject();
        if (material == nullptr)
            if (MeshResource* master = MasterOf(m_Mesh))
            {
                // Gives the instance a material of its own to read "Alpha" from; Reset clears it
                // again, which also ends the fade.
                if (ILoadable* own = master->GetMaterial(0))
                    m_Mesh->Set("Material", SValue::FromObject(own));
                material = m_Mesh->Get("Material").AsObject();
            }
        if (material != nullptr)
        {
            // The fade goes by calls, not seconds: from an alpha of 1 it takes 459 calls to fall
            // below 0.01, after which part matrices are no longer written.
            const float alpha = material->Get("Alpha").ToFloat() * 0.99f;
            material->Set("Alpha", SValue::FromFloat(alpha));
            faded = alpha < 0.01f;
        }
    }
    if (!faded)
        for (const Debris& d : m_Debris)
            if (d.body != nullptr && d.part != m_BasePart)
                _SetPartMatrix(d.part,
                               ComposeTransform(d.body->GetRotation(), d.scale, d.body->GetPosition()));
    PhysicManager* physics = PhysicManager::Get();
    for (auto it = m_Debris.begin(); it != m_Debris.end();)
    {
        // The age is tested before this frame's time is added. The base is exempt and keeps its
        // body until Reset.
        if (it->body != nullptr && it->part != m_BasePart && it->age >= kDebrisLife)
        {
            // The body leaves the listener list before it is deleted, so that the physics manager
            // is not left with a deleted listener.
            if (physics != nullptr)
                physics->RemoveListener(it->body);
            it->body->Delete();
            it = m_Debris.erase(it);
            continue;
        }
        it->age += seconds;
        ++it;
    }
}

void DestroyableMeshHelper::_RemoveBodies()
{
    PhysicManager* physics = PhysicManager::Get();
    for (Debris& d : m_Debris)
        if (d.body != nullptr)
        {
            if (physics != nullptr)
                physics->RemoveListener(d.body);
            d.body->Delete();
        }
    m_Debris.clear();
}

void DestroyableMeshHelper::Reset()
{
    if (m_Mesh == nullptr)
        return;
    ScopedRecursiveSpinLock guard(m_Lock);
    m_Mesh->Set("Material", SValue::FromObject(nullptr));
    m_Mesh->SetWorldMeshMatrices(false);
    std::fill(std::begin(m_Detached), std::end(m_Detached), false);
    _RemoveBodies();
    m_AllBroken = false;
    // Makes the next Break place all the parts again.
    m_Placed = false;
}
