// Keystone::MeshPrimitive and MeshPrimitiveInstance: a mesh resource whose single part is one
// of the mesh generator's shapes, sized by "Size" and tessellated by "Tesselation".
#pragma once

#include "engine/geometry/MeshResource.h"

namespace Keystone
{

// Replaces file import with generation in onLoad and reuses the buffers, part lists and release
// code of MeshResource.
class MeshPrimitive : public MeshResource
{
    KS_PLUGIN_CLASS(MeshPrimitive, "MeshPrimitive")
    KS_PROTOTYPE(MeshPrimitive)

public:
    // The numeric values index the name table used by SetShapeCB, so both must change together.
    enum Shape : int32_t
    {
        Box = 0,
        Sphere,
        HemiSphere,
        Cylinder,
        Pyramid,
        Capsule,
        Cone,
        Plane,
    };

    MeshPrimitive();

    const char* GetDescription() const override { return "MeshPrimitiveBase"; }
    const char* GetInstanceClassKey() const override { return "MeshPrimitiveInstance"; }
    void Declare(const char* key) override;
    bool onLoad() override;

    void SetShapeCB(const SValue& value, uint32_t index);
    void SetSizeCB(const SValue& value, uint32_t index);
    void SetInvertNormalsCB(const SValue& value, uint32_t index);
    void SetTesselationCB(const SValue& value, uint32_t index);
    void SetPrimitiveMaterialCB(const SValue& value, uint32_t index);

    int32_t GetShape() const { return m_Shape; }
    int32_t GetTesselation() const { return m_Tesselation; }
    ILoadable* GetPrimitiveMaterial() const { return m_PrimitiveMaterial; }

private:
    // Depends on m_Shape and m_Size, so a setter changing either has to call it.
    void _ComputeBox();

    int32_t m_Shape = Box;
    ILoadable* m_PrimitiveMaterial = nullptr;
    // The meaning varies by shape: full extents for a box, radius in x for a sphere, and bottom
    // radius, height and top radius for a cylinder.
    Vector3 m_Size{1, 1, 1};
    bool m_InvertNormals = false;
    // Side count or subdivision level, depending on the shape; box, pyramid and plane ignore it.
    // The setter keeps it within 2..16.
    int32_t m_Tesselation = 5;
};

// Reads the shape's buffers from its master, so instances share one geometry.
class MeshPrimitiveInstance : public MeshResourceInstance
{
    KS_PLUGIN_CLASS(MeshPrimitiveInstance, "MeshPrimitiveInstance")
    KS_PROTOTYPE(MeshPrimitiveInstance)

public:
    const char* GetDescription() const override { return "MeshPrimitiveInstanceBase"; }
    bool onLoad() override;
    void Update() override;
    void Render() override;
    void DrawGeometry(int32_t part) override;
};

} // namespace Keystone
