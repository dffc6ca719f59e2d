// Keystone::MeshPrimitive and MeshPrimitiveInstance: a mesh resource whose single part is one
// of the mesh generator's shapes, sized by "Size" and tessellated by "Tesselation".
#pragma once

#include "engine/geometry/MeshResource.h"

namespace Keystone
{

class MeshPrimitive : public MeshResource
{
    KS_PLUGIN_CLASS(MeshPrimitive, "MeshPrimitive")
    KS_PROTOTYPE(MeshPrimitive)

public:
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

    int32_t GetShape() const { return m_shape; }
    int32_t GetTesselation() const { return m_tesselation; }
    ILoadable* GetPrimitiveMaterial() const { return m_primitiveMaterial; }

private:
    void _ComputeBox();

    int32_t m_shape = Box;
    ILoadable* m_primitiveMaterial = nullptr;
    Vector3 m_size{1, 1, 1};
    bool m_invertNormals = false;
    int32_t m_tesselation = 5;
};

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
