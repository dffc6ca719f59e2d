/*
 * Keeps a rigid body's collision filter, shape data and owner, and calls Rebuild once a new filter
 * or shape value is stored. Shape data is checked first, so a refused heightfield or triangle
 * record logs an error, leaves the old one in place and causes no rebuild. A null pointer is
 * accepted and clears the stored shape. The body holds one counted reference on its owner, which
 * the destructor gives back.
 */
#include "engine/physics/PhysicRigidBody.h"

#include "engine/kernel/Log.h"
#include "engine/scene/Entity.h"

namespace Keystone
{

PhysicRigidBody::~PhysicRigidBody()
{
    Array2DClear(m_Heightfield);
    m_Triangles = TriangleRecord{};
    SetOwner(nullptr);
}

void PhysicRigidBody::SetCollisionGroup(int32_t group)
{
    m_CollisionGroup = group;
    Rebuild();
}

void PhysicRigidBody::SetCollisionMask(int32_t mask)
{
    m_CollisionMask = mask;
    Rebuild();
}

bool PhysicRigidBody::IsHeightfieldValid(const Array2D& heightfield)
{
    if (heightfield.width < 2 || heightfield.length < 2 || heightfield.values.data == nullptr)
        return false;
    // Widened before multiplying, so large dimensions do not overflow int. The match is exact: 3 x
    // 4 samples need 12 values, and 13 are refused.
    const auto samples = static_cast<std::size_t>(heightfield.width) * static_cast<std::size_t>(heightfield.length);
    return samples == heightfield.values.size && heightfield.minHeight <= heightfield.maxHeight;
}

bool PhysicRigidBody::AreTrianglesValid(const TriangleRecord& triangles)
{
    if (triangles.vertexCount < 0 || triangles.indexCount < 0)
        return false;
    const auto vertexCount = static_cast<std::size_t>(triangles.vertexCount);
    const auto indexCount = static_cast<std::size_t>(triangles.indexCount);
    // Each vertex takes three values, so 4 vertices need at least 12; a longer array passes. With
    // a count of zero the array may be null.
    if (vertexCount > 0 && (triangles.vertices == nullptr || triangles.vertices->size() < vertexCount * 3))
        return false;
    if (indexCount > 0 && (triangles.indices == nullptr || triangles.indices->size() < indexCount))
        return false;
    for (std::size_t i = 0; i < indexCount; ++i)
    {
        // With 4 vertices the highest index is 3. With no vertices every index fails.
        if ((*triangles.indices)[i] >= vertexCount)
            return false;
    }
    return true;
}

bool PhysicRigidBody::_StoreHeightfield(const Array2D* heightfield)
{
    if (heightfield == nullptr)
    {
        Array2DClear(m_Heightfield);
        return true;
    }
    if (!IsHeightfieldValid(*heightfield))
    {
        KS_LOG_ERROR("Keystone::PhysicRigidBody::SetHeightfield",
                     "Heightfield of %i x %i samples holds %u values; refused", heightfield->width,
                     heightfield->length, static_cast<unsigned>(heightfield->values.size));
        return false;
    }
    SharedArrayAssign(m_Heightfield.values, heightfield->values);
    m_Heightfield.width = heightfield->width;
    m_Heightfield.length = heightfield->length;
    m_Heightfield.minHeight = heightfield->minHeight;
    m_Heightfield.maxHeight = heightfield->maxHeight;
    return true;
}

bool PhysicRigidBody::_StoreTriangles(const TriangleRecord* triangles)
{
    if (triangles == nullptr)
    {
        m_Triangles = TriangleRecord{};
        return true;
    }
    if (!AreTrianglesValid(*triangles))
    {
        KS_LOG_ERROR("Keystone::PhysicRigidBody::SetTriangles",
                     "Triangle record of %i vertices and %i indices does not hold them; refused",
                     triangles->vertexCount, triangles->indexCount);
        return false;
    }
    m_Triangles = *triangles;
    return true;
}

bool PhysicRigidBody::SetHeightfield(const Array2D* heightfield)
{
    if (!_StoreHeightfield(heightfield))
        return false;
    // Reached for null as well, so clearing the heightfield also rebuilds the body.
    Rebuild();
    return true;
}

bool PhysicRigidBody::SetTriangles(const TriangleRecord* triangles)
{
    if (!_StoreTriangles(triangles))
        return false;
    Rebuild();
    return true;
}

void PhysicRigidBody::SetOwner(Entity* owner)
{
    // The new reference is taken before the old one is dropped, so setting the same owner again
    // cannot release its last reference.
    if (owner != nullptr)
        owner->AddRef();
    if (m_Owner != nullptr)
        m_Owner->Release();
    m_Owner = owner;
}

} // namespace Keystone
