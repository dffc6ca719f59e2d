// Keystone::MeshGenerator: the generated shapes (box, sphere, hemisphere, cylinder, cone,
// pyramid, capsule, plane) as vertex and index buffers of type-8 vertices, with smoothed
// normals and tangents, and the merge of two generated meshes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class RenderBuffer;

enum MeshGenFlags : uint32_t
{
    MeshGenSolid = 1,    // normals, texture coordinates and tangents
    MeshGenInverted = 2, // reversed winding
};

// A generated mesh: owns its buffers (released by its destructor) and keeps the positions,
// UVs and triangles it was built from, for merging.
struct GeneratedMesh
{
    GeneratedMesh() = default;
    ~GeneratedMesh();
    GeneratedMesh(const GeneratedMesh&) = delete;
    GeneratedMesh& operator=(const GeneratedMesh&) = delete;

    // Hands the buffers over to the caller (the mesh keeps none afterwards).
    void ReleaseBuffers();

    RenderBuffer* vertexBuffer = nullptr;
    RenderBuffer* indexBuffer = nullptr; // 32-bit indices when more than 65,535 vertices
    uint16_t vertexType = 8;
    uint32_t flags = 0;
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    std::vector<uint32_t> indices;
};

class MeshGenerator : public PluginNode
{
    KS_PLUGIN_CLASS(MeshGenerator, "MeshGenerator")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "Mesh Generator"; }
    void onInit() override;
    static MeshGenerator* Get();

    // Each returns a new mesh the caller owns.
    static GeneratedMesh* CreateBox(float width, float height, float depth, uint32_t flags);
    static GeneratedMesh* CreateSphere(float radius, int32_t levels, uint32_t flags);
    static GeneratedMesh* CreateHemiSphere(int32_t levels, const Matrix4* transform, float radius, uint32_t flags);
    static GeneratedMesh* CreateCylinder(float bottomRadius, float topRadius, float height, uint8_t sides,
                                         uint32_t flags);
    static GeneratedMesh* CreatePyramid(float e1, float e2, float e3, uint32_t flags);
    static GeneratedMesh* CreateCapsule(float radius, float height, uint8_t sides, uint32_t flags);
    static GeneratedMesh* CreateCone(float radius, float height, uint8_t sides, uint32_t flags);
    static GeneratedMesh* CreatePlane(float width, float depth, uint32_t flags);
    static GeneratedMesh* Merge(const GeneratedMesh& a, const GeneratedMesh& b);

    // Builds the buffers from positions, UVs (empty: (x, z) of each position) and triangles.
    static void _BuildBuffers(GeneratedMesh& mesh, std::vector<Vector3> positions, std::vector<Vector2> uvs,
                              std::vector<uint32_t> indices, bool wrap);
};

} // namespace Keystone
