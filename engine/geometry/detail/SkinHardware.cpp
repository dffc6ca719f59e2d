/*
 * Converts a Cal3D core model into vertex and index arrays for GPU skinning, and computes the bone
 * matrices that go with them. BuildHardwareModel runs once per model: it lets the library fill
 * separate temporary arrays, then packs them into the caller's build. The hardware model it
 * returns is what ComputeBonePalette later queries, per hardware mesh and pose, and both should be
 * given the same maxBones so that no bone of a mesh is cut off.
 */
#include "engine/geometry/detail/SkinHardware.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <cal3d/coremesh.h>
#include <cal3d/coremodel.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/hardwaremodel.h>

namespace Keystone::Detail
{

// The caller owns the returned model. The build is written only after the load and its counts have
// passed, so a null return leaves it as it was.
CalHardwareModel* BuildHardwareModel(CalCoreModel* core, int maxBones, SkinHardwareBuild& out)
{
    std::size_t faces = 0;
    for (int m = 0; m < core->getCoreMeshCount(); ++m)
        for (CalCoreSubmesh* submesh : core->getCoreMesh(m)->getVectorCoreSubmesh())
        {
            // The library's build overruns its own memory past 16-bit submeshes.
            if (submesh->getVertexCount() > 0xFFFF || submesh->getFaceCount() > 0xFFFF)
                return nullptr;
            faces += std::size_t(submesh->getFaceCount());
        }
    // The hardware model copies a vertex once per hardware mesh that uses it: a face brings at
    // most three, so three per face bounds what it can write whatever the split.
    const std::size_t vertices = faces * 3;
    const std::size_t indices = faces * 3;
    // The extra element keeps each array non-empty for a model without faces. A failed allocation
    // gives null instead of throwing, and the arrays already made free themselves.
    std::unique_ptr<float[]> positions(new (std::nothrow) float[vertices * 3 + 1]);
    std::unique_ptr<float[]> weights(new (std::nothrow) float[vertices * 4 + 1]);
    std::unique_ptr<float[]> boneIndices(new (std::nothrow) float[vertices * 4 + 1]);
    std::unique_ptr<float[]> normals(new (std::nothrow) float[vertices * 3 + 1]);
    std::unique_ptr<float[]> uvs(new (std::nothrow) float[vertices * 2 + 1]);
    std::unique_ptr<float[]> tangents(new (std::nothrow) float[vertices * 4 + 1]);
    std::unique_ptr<CalIndex[]> faceIndices(new (std::nothrow) CalIndex[indices + 1]);
    if (!positions || !weights || !boneIndices || !normals || !uvs || !tangents || !faceIndices)
        return nullptr;
    auto hardware = std::make_unique<CalHardwareModel>(core);
    // The second argument is the stride in bytes: 12 for three floats, 16 for four, 8 for two. It
    // must agree with the array sizes above and the copies below.
    hardware->setVertexBuffer(reinterpret_cast<char*>(positions.get()), 12);
    hardware->setWeightBuffer(reinterpret_cast<char*>(weights.get()), 16);
    hardware->setMatrixIndexBuffer(reinterpret_cast<char*>(boneIndices.get()), 16);
    hardware->setNormalBuffer(reinterpret_cast<char*>(normals.get()), 12);
    hardware->setTextureCoordNum(1);
    hardware->setTextureCoordBuffer(0, reinterpret_cast<char*>(uvs.get()), 8);
    hardware->setTangentSpaceBuffer(0, reinterpret_cast<char*>(tangents.get()), 16);
    hardware->setIndexBuffer(faceIndices.get());
    if (!hardware->load(0, 0, maxBones))
        return nullptr;
    const int n = hardware->getTotalVertexCount();
    const int faceCount = hardware->getTotalFaceCount();
    // The counts bound the reads below, so they are checked against the array sizes before
    // anything is copied.
    if (n < 0 || std::size_t(n) > vertices || faceCount < 0 || std::size_t(faceCount) * 3 > indices)
        return nullptr;

    out.vertices.assign(std::size_t(n) * kSkinVertexFloats, 0.0f);
    for (int v = 0; v < n; ++v)
    {
        // Offsets in floats: position 0, normal 3, uv 6, tangent 8, bone indices 12, weights 16,
        // ending at 20. A change here must also reach kSkinVertexFloats and the vertex layout that
        // reads it.
        float* o = out.vertices.data() + std::size_t(v) * kSkinVertexFloats;
        std::memcpy(o + 0, positions.get() + v * 3, 12);
        std::memcpy(o + 3, normals.get() + v * 3, 12);
        std::memcpy(o + 6, uvs.get() + v * 2, 8);
        std::memcpy(o + 8, tangents.get() + v * 4, 16);
        std::memcpy(o + 12, boneIndices.get() + v * 4, 16);
        std::memcpy(o + 16, weights.get() + v * 4, 16);
    }
    out.positions.assign(positions.get(), positions.get() + std::size_t(n) * 3);
    out.indices.resize(std::size_t(faceCount) * 3);
    for (std::size_t f = 0; f < std::size_t(faceCount); ++f)
    {
        out.indices[f * 3 + 0] = uint16_t(faceIndices[f * 3 + 0]);
        // Swapping the last two corners reverses the winding: 0, 1, 2 becomes 0, 2, 1.
        out.indices[f * 3 + 1] = uint16_t(faceIndices[f * 3 + 2]);
        out.indices[f * 3 + 2] = uint16_t(faceIndices[f * 3 + 1]);
    }
    // The temporary arrays end with this function, so the returned model must not be loaded again
    // without new buffers.
    return hardware.release();
}

int ComputeBonePalette(CalHardwareModel* hardware, CalSkeleton* skeleton, int mesh, int maxBones, float* out)
{
    if (!hardware->selectHardwareMesh(std::size_t(mesh)))
        return 0;
    // out needs room for 12 floats per bone, maxBones * 12 at most.
    const int n = std::min(hardware->getBoneCount(), maxBones);
    for (int j = 0; j < n; ++j)
    {
        // The library's rotations turn the other way: w negated gives the matrix's.
        const CalQuaternion& q = hardware->getRotationBoneSpace(j, skeleton);
        const CalVector& t = hardware->getTranslationBoneSpace(j, skeleton);
        const float x = q.x, y = q.y, z = q.z, w = -q.w;
        float* e = out + j * 12;
        // Holds for unit quaternions. With z and q.w both 0.7071, w is -0.7071, so e[1] is 1 and
        // e[4] is -1.
        e[0] = 1 - 2 * y * y - 2 * z * z, e[1] = 2 * x * y - 2 * w * z, e[2] = 2 * x * z + 2 * w * y, e[3] = t.x;
        e[4] = 2 * x * y + 2 * w * z, e[5] = 1 - 2 * x * x - 2 * z * z, e[6] = 2 * y * z - 2 * w * x, e[7] = t.y;
        e[8] = 2 * x * z - 2 * w * y, e[9] = 2 * y * z + 2 * w * x, e[10] = 1 - 2 * x * x - 2 * y * y, e[11] = t.z;
    }
    return n;
}

} // namespace Keystone::Detail
