// Cal3D skeleton, mesh and animation files from outside bytes (the first byte picks the kind):
// read through the checked loaders the skinned models use, then put to work the way a model
// would use them (a skeleton posed, a mesh built into the GPU form and skinned on the CPU, an
// animation played through the instance mixer on a four-bone skeleton).
#include <cstdlib>
#include <string>
#include <vector>

#include <cal3d/corebone.h>
#include <cal3d/coremesh.h>
#include <cal3d/coremodel.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/hardwaremodel.h>
#include <cal3d/model.h>
#include <cal3d/renderer.h>

#include "FuzzSupport.h"
#include "engine/geometry/detail/CalFiles.h"
#include "engine/geometry/detail/SkinHardware.h"
#include "engine/geometry/detail/SkinMixer.h"

namespace
{

// Must match the chain MakeSkeleton builds: UseMesh hands it to CheckMeshBones as the limit for
// the bones a mesh may name.
constexpr int kBones = 4;

// A chain of four bones standing along z.
CalCoreSkeletonPtr MakeSkeleton()
{
    CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
    for (int b = 0; b < kBones; ++b)
    {
        auto* bone = new CalCoreBone("b" + std::to_string(b));
        // Bone 0 gets parent -1, which marks a root. This is set before addCoreBone, which looks
        // at the parent to list the root bones.
        bone->setParentId(b - 1);
        bone->setTranslation(CalVector(0, 0, b == 0 ? 0.0f : 1.0f));
        bone->setRotation(CalQuaternion(0, 0, 0, 1));
        // Undoes the bone's absolute position: bone 2 stands at z = 0 + 1 + 1 = 2 and gets -2, so
        // the unposed skeleton leaves vertices where they are.
        bone->setTranslationBoneSpace(CalVector(0, 0, -float(b)));
        bone->setRotationBoneSpace(CalQuaternion(0, 0, 0, 1));
        // The child is named before it exists, which works because ids follow the order of adding.
        // The last bone has no child.
        if (b + 1 < kBones)
            bone->addChildId(b + 1);
        bone->setCoreSkeleton(skeleton.get());
        skeleton->mapCoreBoneName(skeleton->addCoreBone(bone), bone->getName());
    }
    // Needs the whole chain in place, as absolute positions are worked out from the root down.
    skeleton->calculateState();
    return skeleton;
}

void UseSkeleton(CalCoreSkeletonPtr skeleton)
{
    const std::size_t count = skeleton->getVectorCoreBone().size();
    // A parent is either -1 or an index into this same list; anything else from an accepted file
    // is a loader failure.
    for (CalCoreBone* bone : skeleton->getVectorCoreBone())
        if (bone->getParentId() < -1 || bone->getParentId() >= int(count))
            std::abort();
    // The model refers to the core model, so it is declared after it and destroyed first.
    CalCoreModel core("fuzz");
    core.setCoreSkeleton(skeleton.get());
    CalModel model(&core);
    model.update(0.1f);
}

void UseMesh(CalCoreMeshPtr mesh, CalCoreSkeleton* skeleton)
{
    std::string error;
    // Vertex influences index the skeleton's bones, so a mesh naming a bone the four-bone chain
    // lacks is dropped before anything is built or skinned. That is a valid outcome, not an abort.
    if (!Keystone::Detail::CheckMeshBones(mesh.get(), kBones, error))
        return;
    for (CalCoreSubmesh* submesh : mesh->getVectorCoreSubmesh())
        submesh->enableTangents(0, true);
    CalCoreModel core("fuzz");
    core.setCoreSkeleton(skeleton);
    core.addCoreMesh(mesh.get());
    Keystone::Detail::SkinHardwareBuild build;
    CalHardwareModel* hardware = Keystone::Detail::BuildHardwareModel(&core, 48, build);
    // A null result is accepted, and the CPU skinning below runs either way.
    if (hardware != nullptr)
    {
        // Positions take three floats a vertex, so 12 of them mean 4 vertices and 4 *
        // kSkinVertexFloats floats in the full array.
        if (build.vertices.size() != build.positions.size() / 3 * Keystone::Detail::kSkinVertexFloats)
            std::abort();
        delete hardware;
    }
    CalModel model(&core);
    for (int m = 0; m < core.getCoreMeshCount(); ++m)
        model.attachMesh(m);
    // No time passes, but the update still works out the bone state that skinning reads.
    model.update(0.0f);
    CalRenderer* renderer = model.getRenderer();
    if (!renderer->beginRendering())
        return;
    for (int m = 0; m < renderer->getMeshCount(); ++m)
        for (int s = 0; s < renderer->getSubmeshCount(m); ++s)
        {
            if (!renderer->selectMeshSubmesh(m, s))
                continue;
            // Eight floats a vertex: position 3, normal 3 and one texture coordinate pair 2. One
            // spare vertex keeps the buffer from being empty: 10 vertices give 88 floats.
            std::vector<float> vertices(std::size_t(renderer->getVertexCount()) * 8 + 8);
            std::vector<CalIndex> faces(std::size_t(renderer->getFaceCount()) * 3 + 3);
            renderer->getVerticesNormalsAndTexCoords(vertices.data(), 1);
            renderer->getFaces(faces.data());
        }
    renderer->endRendering();
}

void UseAnimation(CalCoreAnimationPtr animation, CalCoreSkeleton* skeleton)
{
    CalCoreModel core("fuzz");
    core.setCoreSkeleton(skeleton);
    const int id = core.addCoreAnimation(animation.get());
    {
        // The inner block ends the model, and its use of the animation, before the tracks are
        // freed below.
        CalModel model(&core);
        auto* mixer = Keystone::Detail::SkinMixer::Install(&model);
        mixer->AddManualAnimation(id);
        mixer->SetManualAnimationOn(id, true);
        mixer->SetManualAnimationWeight(id, 1.0f);
        // Start, middle and well past the end: a 2 second animation is sampled at 0, 1 and 4.
        for (float t : {0.0f, animation->getDuration() * 0.5f, animation->getDuration() * 2.0f})
        {
            mixer->SetManualAnimationTime(id, t);
            // A zero step poses the model at the time just set without moving it on.
            model.update(0.0f);
        }
    }
    Keystone::Detail::FreeAnimationTracks(animation.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    // Built on the first call and shared by all later inputs; only the mesh and animation cases
    // use it.
    static CalCoreSkeletonPtr skeleton = MakeSkeleton();
    if (size < 1)
        return 0;
    std::string error;
    const std::uint8_t* bytes = data + 1;
    const std::size_t length = size - 1;
    // The remainder gives every first byte a kind: 3 reads a skeleton, 7 a mesh, 5 an animation.
    switch (data[0] % 3)
    {
    case 0:
        if (CalCoreSkeletonPtr loaded = Keystone::Detail::LoadCalSkeleton(bytes, length, error))
            UseSkeleton(loaded);
        break;
    case 1:
        if (CalCoreMeshPtr mesh = Keystone::Detail::LoadCalMesh(bytes, length, error))
            UseMesh(mesh, skeleton.get());
        break;
    default:
        // The animation is loaded against the same skeleton it is then played on.
        if (CalCoreAnimationPtr animation = Keystone::Detail::LoadCalAnimation(bytes, length, skeleton.get(), error))
            UseAnimation(animation, skeleton.get());
        break;
    }
    return 0;
}
