// The GPU-skinning form of a core model: Cal3D's hardware model fills plain arrays, which are
// interleaved here into 80-byte vertices (position, normal, uv, tangent, bone indices, bone
// weights) and 16-bit index triples in the reversed winding the mirrored drawing needs.
#pragma once

#include <cstdint>
#include <vector>

class CalCoreModel;
class CalHardwareModel;
class CalSkeleton;

namespace Keystone::Detail
{

constexpr int kSkinVertexFloats = 20;

struct SkinHardwareBuild
{
    std::vector<float> vertices;  // kSkinVertexFloats per vertex
    std::vector<float> positions; // the bind-pose positions, 3 per vertex, as the model holds them
    std::vector<uint16_t> indices;
};

// Builds the hardware model of the core model (meshes split to at most maxBones bones each)
// into out; null on failure (and for a submesh of more than 65535 vertices or faces, which
// the 16-bit indices cannot address and the library's build does not survive). The arrays are sized for the most the hardware model can write
// (three vertices per face), whatever the split.
CalHardwareModel* BuildHardwareModel(CalCoreModel* core, int maxBones, SkinHardwareBuild& out);

// The bone palette of hardware mesh `mesh` for the skeleton's current pose: per bone (at most
// maxBones) three rows of four floats, rotation then translation, as the vertex shader reads
// them. Selects the mesh on the hardware model (callers hold the model's lock). Answers the
// number of bones written.
int ComputeBonePalette(CalHardwareModel* hardware, CalSkeleton* skeleton, int mesh, int maxBones, float* out);

} // namespace Keystone::Detail
