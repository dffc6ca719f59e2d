// DestroyableMeshHelper: one breakable mesh of a map actor. Its parts (the mesh's sub-meshes)
// break off as pushed physics boxes, each drawn through its own part matrix while its body
// flies; an optional base part stays where it is; debris lives 5 s; a mesh broken through with
// no base fades out; Reset makes it whole again.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"

namespace Keystone
{
class MeshResourceInstance;
class PhysicRigidBody;
class Entity;
} // namespace Keystone

class DestroyableMeshHelper
{
public:
    static constexpr int32_t kMaxParts = 48;
    static constexpr float kDebrisLife = 5.0f;

    DestroyableMeshHelper() = default;
    DestroyableMeshHelper(const DestroyableMeshHelper&) = delete;
    DestroyableMeshHelper& operator=(const DestroyableMeshHelper&) = delete;
    virtual ~DestroyableMeshHelper();

    // Takes the mesh instance (counted; null: none), dropping the previous one after a reset.
    void SetMesh(Keystone::MeshResourceInstance* mesh, Keystone::Entity* owner);
    Keystone::MeshResourceInstance* GetMesh() const { return m_Mesh; }
    void SetBasePart(int32_t part) { m_BasePart = part; }
    int32_t GetBasePart() const { return m_BasePart; }
    void SetBaseCollisionMask(int32_t mask) { m_BaseMask = mask; }
    int32_t GetBaseCollisionMask() const { return m_BaseMask; }

    // Sub-meshes of the loaded mesh (at most 48), else 0.
    int32_t GetPartCount() const;
    // Parts detached since the last reset.
    int32_t GetBrokenCount() const;
    bool IsAllBroken() const { return m_AllBroken; }
    bool IsDetached(int32_t part) const;
    std::size_t GetDebrisCount() const;

    // Detaches up to maxParts parts (0: every part) with bodies pushed away from centre.
    void Break(int32_t maxParts, const Keystone::Vector3& centre, float strength);
    // Per frame: debris moves with its bodies and ages out after 5 s; a broken mesh without a
    // base fades.
    void Update(float seconds);
    // Every body gone, every part back in place.
    void Reset();

private:
    struct Debris
    {
        int32_t part = 0;
        float age = 0.0f;
        Keystone::Vector3 scale{1, 1, 1};
        Keystone::PhysicRigidBody* body = nullptr;
    };
    void _RemoveBodies();
    void _SetPartMatrix(int32_t part, const Keystone::Matrix4& world);

    Keystone::MeshResourceInstance* m_Mesh = nullptr;
    Keystone::Entity* m_Owner = nullptr;
    std::vector<Debris> m_Debris;
    bool m_Detached[kMaxParts] = {};
    bool m_AllBroken = false;
    bool m_Placed = false;
    int32_t m_BasePart = -1;
    int32_t m_BaseMask = 0xFFFC;
    mutable Keystone::RecursiveSpinLock m_Lock;
};
