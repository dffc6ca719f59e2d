// Cal3D skeleton, mesh and animation files read from bytes. The library's own loaders trust
// the counts and indices they read (a huge count is allocated, a face or bone index is used
// unchecked, a string without its terminator is read past its end), so every file is walked
// here first: each count against the bytes left, each index against what it indexes. Only a
// file that passes reaches the library, through a stream over the bytes (never the loader
// that takes a bare pointer and no length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <cal3d/coreanimation.h>
#include <cal3d/coremesh.h>
#include <cal3d/coreskeleton.h>

#include "engine/kernel/Lock.h"

namespace Keystone::Detail
{

enum class CalFileKind
{
    Skeleton,
    Mesh,
    Animation,
};

// Whether the bytes are a well-formed binary Cal3D file of that kind; error says why not.
// Meshes with springs (cloth) are refused: skinned models have no use for them.
// boneCount >= 0 bounds the bone indices of an animation's tracks (those of a mesh's
// influences are checked against the skeleton once both are known, see CheckMeshBones).
bool CheckCalFile(CalFileKind kind, const uint8_t* data, std::size_t size, std::string& error,
                  int boneCount = -1);

// Every influence of the mesh names a bone below boneCount, and every submesh has a first
// texture map (the hardware model and the CPU skinning both read map 0).
bool CheckMeshBones(CalCoreMesh* mesh, int boneCount, std::string& error);

// The library keeps its last error (written by loads, hardware-model builds and failed
// look-ups alike) and its loading options in process-wide globals: whatever loads or builds
// Cal3D data holds this lock, so that loader threads do not write them at the same time.
ICriticalSection& CalLibraryLock();

// Sets the library's process-wide loading mode (root bones and root keyframes turned about x
// while loading, files being authored z-up) once, before the first load of any thread.
void PrepareCalLoader();

// Checked loads; null with the reason in error. Each prepares the loader first.
CalCoreSkeletonPtr LoadCalSkeleton(const uint8_t* data, std::size_t size, std::string& error);
CalCoreMeshPtr LoadCalMesh(const uint8_t* data, std::size_t size, std::string& error);
// skeleton: the skeleton the tracks index (may be null: then track bones are not bounded and
// the loader's root-bone turn does not apply).
CalCoreAnimationPtr LoadCalAnimation(const uint8_t* data, std::size_t size, CalCoreSkeleton* skeleton,
                                     std::string& error);

// The bone of that name, -1 without one (the library's own look-up records a failure in its
// process-wide error state, which queries on other threads must not write).
int FindBone(CalCoreSkeleton* skeleton, const std::string& name);

// The library's animations do not free their tracks and keyframes when they go: whoever
// drops the last reference to an animation calls this first.
void FreeAnimationTracks(CalCoreAnimation* animation);

} // namespace Keystone::Detail
