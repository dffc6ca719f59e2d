// Skinned test models made from scratch and saved with Cal3D's own saver: a chain of bones
// standing along +z (files are authored z-up; the loader turns them y-up), a grid of vertices
// in the xz plane skinned to the chain, and two animations ("lift" moves the last bone up
// along its parent, "bend" turns every bone but the root about y, within the grid's plane).
// Shared by the tests and the skinning benchmark.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/corekeyframe.h>
#include <cal3d/coremesh.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>
#include <cal3d/saver.h>

namespace SkinTest
{

struct ChainShape
{
    int bones = 2;
    int columns = 2; // vertices across (x from -0.5 to 0.5)
    int rows = 3;    // vertices up (z from 0 to height)
    float height = 1.0f;
    std::string prefix = ""; // in front of every bone name
    std::string lastName = ""; // the last bone's whole name instead (e.g. a weapon's "fx" muzzle)
};

inline float Segment(const ChainShape& shape)
{
    return shape.bones > 1 ? shape.height / float(shape.bones - 1) : shape.height;
}

inline CalCoreSkeletonPtr MakeSkeleton(const ChainShape& shape)
{
    CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
    const float segment = Segment(shape);
    for (int b = 0; b < shape.bones; ++b)
    {
        const bool renamed = b + 1 == shape.bones && b > 0 && !shape.lastName.empty();
        auto* bone = new CalCoreBone(
            renamed ? shape.lastName
                    : shape.prefix + (b == 0 ? std::string("root") : "bone" + std::to_string(b)));
        bone->setParentId(b - 1);
        bone->setTranslation(b == 0 ? CalVector(0, 0, 0) : CalVector(0, 0, segment));
        bone->setRotation(CalQuaternion(0, 0, 0, 1));
        bone->setTranslationBoneSpace(CalVector(0, 0, -segment * float(b)));
        bone->setRotationBoneSpace(CalQuaternion(0, 0, 0, 1));
        if (b + 1 < shape.bones)
            bone->addChildId(b + 1);
        bone->setCoreSkeleton(skeleton.get());
        const int id = skeleton->addCoreBone(bone);
        skeleton->mapCoreBoneName(id, bone->getName());
    }
    skeleton->calculateState();
    return skeleton;
}

inline CalCoreMeshPtr MakeMesh(const ChainShape& shape)
{
    CalCoreMeshPtr mesh = new CalCoreMesh();
    auto* submesh = new CalCoreSubmesh();
    const int vertexCount = shape.columns * shape.rows;
    const int faceCount = (shape.columns - 1) * (shape.rows - 1) * 2;
    submesh->reserve(vertexCount, 1, faceCount, 0);
    submesh->setCoreMaterialThreadId(0);
    submesh->setLodCount(0);
    const float segment = Segment(shape);
    for (int r = 0; r < shape.rows; ++r)
        for (int c = 0; c < shape.columns; ++c)
        {
            const float x = shape.columns > 1 ? float(c) / float(shape.columns - 1) - 0.5f : 0.0f;
            const float y = shape.rows > 1 ? shape.height * float(r) / float(shape.rows - 1) : 0.0f;
            CalCoreSubmesh::Vertex vertex;
            vertex.position = CalVector(x, 0, y);
            vertex.normal = CalVector(0, -1, 0);
            vertex.collapseId = -1;
            vertex.faceCollapseCount = 0;
            // Between the two nearest bones of the chain, by height.
            const float along = shape.bones > 1 ? y / segment : 0.0f;
            const int lower = std::min(int(along), shape.bones - 1);
            const float upper = along - float(lower);
            CalCoreSubmesh::Influence a;
            a.boneId = lower;
            a.weight = lower + 1 < shape.bones ? 1.0f - upper : 1.0f;
            vertex.vectorInfluence.push_back(a);
            if (lower + 1 < shape.bones && upper > 0.0f)
            {
                CalCoreSubmesh::Influence b;
                b.boneId = lower + 1;
                b.weight = upper;
                vertex.vectorInfluence.push_back(b);
            }
            const int id = r * shape.columns + c;
            submesh->setVertex(id, vertex);
            CalCoreSubmesh::TextureCoordinate uv;
            uv.u = x + 0.5f;
            uv.v = y / shape.height;
            submesh->setTextureCoordinate(id, 0, uv);
        }
    int face = 0;
    for (int r = 0; r + 1 < shape.rows; ++r)
        for (int c = 0; c + 1 < shape.columns; ++c)
        {
            const int a = r * shape.columns + c, b = a + 1, d = a + shape.columns, e = d + 1;
            CalCoreSubmesh::Face f1, f2;
            f1.vertexId[0] = a, f1.vertexId[1] = b, f1.vertexId[2] = d;
            f2.vertexId[0] = b, f2.vertexId[1] = e, f2.vertexId[2] = d;
            submesh->setFace(face++, f1);
            submesh->setFace(face++, f2);
        }
    mesh->addCoreSubmesh(submesh);
    return mesh;
}

inline CalCoreTrack* MakeTrack(int bone, const std::vector<std::pair<float, CalVector>>& translations,
                               const std::vector<CalQuaternion>& rotations)
{
    auto* track = new CalCoreTrack();
    track->create();
    track->setCoreBoneId(bone);
    for (std::size_t k = 0; k < translations.size(); ++k)
    {
        auto* key = new CalCoreKeyframe();
        key->create();
        key->setTime(translations[k].first);
        key->setTranslation(translations[k].second);
        key->setRotation(rotations[k]);
        track->addCoreKeyframe(key);
    }
    return track;
}

// The last bone moves from one segment above its parent to two, over one second.
inline CalCoreAnimationPtr MakeLift(const ChainShape& shape)
{
    CalCoreAnimationPtr animation = new CalCoreAnimation();
    animation->setDuration(1.0f);
    const float segment = Segment(shape);
    const CalQuaternion still(0, 0, 0, 1);
    animation->addCoreTrack(
        MakeTrack(shape.bones - 1, {{0.0f, CalVector(0, 0, segment)}, {1.0f, CalVector(0, 0, 2 * segment)}},
                  {still, still}));
    return animation;
}

// Every bone but the root turns about y from 0 to 60 degrees over one second; the root keeps still.
inline CalCoreAnimationPtr MakeBend(const ChainShape& shape)
{
    CalCoreAnimationPtr animation = new CalCoreAnimation();
    animation->setDuration(1.0f);
    const float segment = Segment(shape);
    auto turn = [](float degrees)
    {
        const float h = degrees * 3.14159265f / 360.0f;
        return CalQuaternion(0, std::sin(h), 0, std::cos(h));
    };
    const CalQuaternion still(0, 0, 0, 1);
    animation->addCoreTrack(MakeTrack(0, {{0.0f, CalVector(0, 0, 0)}, {1.0f, CalVector(0, 0, 0)}}, {still, still}));
    for (int b = 1; b < shape.bones; ++b)
        animation->addCoreTrack(MakeTrack(b,
                                          {{0.0f, CalVector(0, 0, segment)},
                                           {0.5f, CalVector(0, 0, segment)},
                                           {1.0f, CalVector(0, 0, segment)}},
                                          {turn(0), turn(30), turn(60)}));
    return animation;
}

// Animations leave their tracks to their owner (see FreeAnimationTracks).
inline void FreeTracks(CalCoreAnimation* animation)
{
    for (CalCoreTrack* track : animation->getListCoreTrack())
    {
        track->destroy();
        delete track;
    }
    animation->getListCoreTrack().clear();
}

inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Saves skeleton.csf, mesh.cmf, lift.caf and bend.caf into the folder.
inline void WriteChain(const std::filesystem::path& folder, const ChainShape& shape = {})
{
    std::filesystem::create_directories(folder);
    CalSaver::saveCoreSkeleton((folder / "skeleton.csf").string(), MakeSkeleton(shape).get());
    CalSaver::saveCoreMesh((folder / "mesh.cmf").string(), MakeMesh(shape).get());
    for (auto [name, animation] :
         {std::pair{"lift.caf", MakeLift(shape)}, std::pair{"bend.caf", MakeBend(shape)}})
    {
        CalSaver::saveCoreAnimation((folder / name).string(), animation.get());
        FreeTracks(animation.get());
    }
}

// A description naming the chain's files (paths relative to the description).
inline std::string ChainDescription()
{
    return "skeleton=skeleton.csf\nmesh=mesh.cmf\nanimation=lift.caf:lift\nanimation=bend.caf:bend\n";
}

} // namespace SkinTest
