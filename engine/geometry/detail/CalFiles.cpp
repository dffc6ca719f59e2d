/*
 * Vets the bytes of Cal3D skeletons, meshes and animations before the library parses them.
 * CheckCalFile matches the magic and version, then a checker for that kind walks the layout field
 * by field and stops at the first bad value with a message. The LoadCal functions run this check
 * through LoadChecked and then stream the same bytes to CalLoader, returning null if either
 * refuses. Influence bones are not checked during loading, so the caller must run CheckMeshBones
 * once the skeleton is known. None of these functions takes CalLibraryLock; locking is left to the
 * caller.
 */
#include "engine/geometry/detail/CalFiles.h"

#include <cmath>
#include <cstring>
#include <istream>
#include <mutex>
#include <streambuf>
#include <utility>
#include <vector>

#include <cal3d/corebone.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>
#include <cal3d/global.h>
#include <cal3d/loader.h>

namespace Keystone::Detail
{

namespace
{

// The smallest a bone, vertex, keyframe... can be in the file: a count above what the bytes
// left could hold is refused before anything is allocated for it.
constexpr std::size_t kMinBoneBytes = 4 + 1 + 14 * 4 + 4 + 4;
constexpr std::size_t kMinSubmeshBytes = 6 * 4;
// 36 bytes: 32 fixed ones and the influence count, for a vertex with no texture maps and no
// influences.
constexpr std::size_t kMinVertexBytes = 6 * 4 + 2 * 4 + 4;
constexpr std::size_t kFaceBytes = 3 * 4;
constexpr std::size_t kSpringBytes = 2 * 4 + 2 * 4;
constexpr std::size_t kInfluenceBytes = 4 + 4;
constexpr std::size_t kKeyframeBytes = 8 * 4;
// 40 bytes: bone, keyframe count and one keyframe, since a track without keyframes is refused.
constexpr std::size_t kMinTrackBytes = 4 + 4 + kKeyframeBytes;
constexpr int kMaxTextureMaps = 8;

// A cursor that moves only forward and compares each read with the bytes left before touching
// them. A failed String or Count may already have consumed its leading integer, so callers must
// give up at the first false.
class Walker
{
public:
    Walker(const uint8_t* data, std::size_t size) : m_Data(data), m_Left(size) {}

    bool Int(int32_t& out)
    {
        if (m_Left < 4)
            return false;
        // Copying avoids an unaligned read; the bytes are taken in the machine's own order.
        std::memcpy(&out, m_Data, 4);
        Skip(4);
        return true;
    }
    bool Float(float& out)
    {
        if (m_Left < 4)
            return false;
        std::memcpy(&out, m_Data, 4);
        Skip(4);
        return true;
    }
    bool Bytes(std::size_t n)
    {
        if (m_Left < n)
            return false;
        Skip(n);
        return true;
    }
    // The library copies a string with its terminator and then reads it as a C string: the
    // stored bytes must hold a NUL.
    bool String()
    {
        // A length of 0 is refused because even an empty string stores its terminator, giving
        // length 1.
        int32_t length = 0;
        if (!Int(length) || length <= 0 || std::size_t(length) > m_Left)
            return false;
        const bool terminated = std::memchr(m_Data, 0, std::size_t(length)) != nullptr;
        Skip(std::size_t(length));
        return terminated;
    }
    // A count that is not negative and whose elements (each at least minBytes) fit in the rest.
    bool Count(int32_t& out, std::size_t minBytes)
    {
        // Dividing the bytes left, instead of multiplying the count, cannot overflow. With 100
        // bytes after the count and 36 per element, 2 passes and 3 fails. minBytes must not be
        // zero.
        return Int(out) && out >= 0 && std::size_t(out) <= m_Left / minBytes;
    }
    std::size_t Left() const { return m_Left; }

private:
    // Does no checking; each caller has compared n with m_Left first.
    void Skip(std::size_t n)
    {
        m_Data += n;
        m_Left -= n;
    }
    const uint8_t* m_Data;
    std::size_t m_Left;
};

bool Fail(std::string& error, const char* why)
{
    error = why;
    return false;
}

bool CheckMagic(const uint8_t* data, std::size_t size, const char magic[4], Walker& w, std::string& error)
{
    if (size < 8 || std::memcmp(data, magic, 4) != 0)
        return Fail(error, "not a Cal3D file of this kind");
    // The size test above guarantees these 8 bytes, so the results of both reads can be ignored.
    // The walker is left at the first field after the version.
    w.Bytes(4);
    int32_t version = 0;
    w.Int(version);
    if (version < Cal::EARLIEST_COMPATIBLE_FILE_VERSION || version > Cal::CURRENT_FILE_VERSION)
        return Fail(error, "unsupported file version");
    return true;
}

bool CheckSkeleton(Walker& w, std::string& error)
{
    int32_t boneCount = 0;
    // The smallest bone takes 69 bytes: string length, terminator, 14 floats, parent and child
    // count. With 690 bytes left, a count of 11 is refused before the vectors below are sized from
    // it.
    if (!w.Count(boneCount, kMinBoneBytes) || boneCount == 0)
        return Fail(error, "bad bone count");
    std::vector<int32_t> parents(std::size_t(boneCount), -1);
    std::vector<std::vector<int32_t>> children{std::size_t(boneCount)};
    for (int32_t b = 0; b < boneCount; ++b)
    {
        if (!w.String() || !w.Bytes(14 * 4))
            return Fail(error, "truncated bone");
        int32_t childCount = 0;
        if (!w.Int(parents[std::size_t(b)]) || !w.Count(childCount, 4))
            return Fail(error, "truncated bone");
        for (int32_t c = 0; c < childCount; ++c)
        {
            int32_t child = 0;
            // Count has already made sure that 4 bytes per child are there, so this read cannot
            // fail.
            w.Int(child);
            children[std::size_t(b)].push_back(child);
        }
    }
    // The bones form a forest: parents in range, every child listed once and by its own parent,
    // and no parent chain returns to where it started.
    std::vector<uint8_t> listed(std::size_t(boneCount), 0);
    // Needs every bone read first, because a parent or child may come later in the file. A bone
    // that lists the same child twice is caught by the listed flag.
    for (int32_t b = 0; b < boneCount; ++b)
    {
        const int32_t parent = parents[std::size_t(b)];
        if (parent < -1 || parent >= boneCount || parent == b)
            return Fail(error, "bad parent bone");
        for (int32_t child : children[std::size_t(b)])
        {
            if (child < 0 || child >= boneCount || parents[std::size_t(child)] != b || listed[std::size_t(child)])
                return Fail(error, "bad child bone");
            listed[std::size_t(child)] = 1;
        }
    }
    for (int32_t b = 0; b < boneCount; ++b)
    {
        int32_t at = b;
        for (int32_t steps = 0; at != -1; ++steps)
        {
            // A chain without a loop reaches -1 within boneCount steps. If bones 0 and 1 name each
            // other as parent, the walk is still going at step 3 and is refused. Indexing by
            // parent relies on the range check in the loop above.
            if (steps > boneCount)
                return Fail(error, "bone parents form a loop");
            at = parents[std::size_t(at)];
        }
    }
    return true;
}

bool CheckMesh(Walker& w, std::string& error)
{
    int32_t submeshCount = 0;
    if (!w.Count(submeshCount, kMinSubmeshBytes))
        return Fail(error, "bad submesh count");
    for (int32_t s = 0; s < submeshCount; ++s)
    {
        int32_t material = 0, vertexCount = 0, faceCount = 0, lodCount = 0, springCount = 0, maps = 0;
        if (!w.Int(material) || !w.Int(vertexCount) || !w.Int(faceCount) || !w.Int(lodCount) ||
            !w.Int(springCount) || !w.Int(maps))
            return Fail(error, "truncated submesh");
        // Must come before the size sum below, where a negative count would turn into a huge
        // unsigned value.
        if (maps < 0 || maps > kMaxTextureMaps)
            return Fail(error, "bad texture map count");
        // Spring (cloth) submeshes take the library's spring-system paths, which skinned models
        // never use and which fail on such data: refused.
        if (springCount != 0)
            return Fail(error, "springs are not supported");
        // Each texture map adds 8 bytes to a vertex, so two maps make it at least 52.
        const std::size_t vertexBytes = kMinVertexBytes + std::size_t(maps) * 8 + (springCount > 0 ? 4 : 0);
        // Each count is compared with all the bytes left, as if the other arrays took no room.
        // That is enough to bound the loops; the walk itself finds real truncation.
        if (vertexCount < 0 || std::size_t(vertexCount) > w.Left() / vertexBytes || faceCount < 0 ||
            std::size_t(faceCount) > w.Left() / kFaceBytes || springCount < 0 ||
            std::size_t(springCount) > w.Left() / kSpringBytes || lodCount < 0)
            return Fail(error, "bad submesh counts");
        for (int32_t v = 0; v < vertexCount; ++v)
        {
            // The influences are skipped as a block without looking at their bone numbers. Count
            // has bounded them, so the product cannot overflow.
            int32_t influences = 0;
            if (!w.Bytes(8 * 4 + std::size_t(maps) * 8) || !w.Count(influences, kInfluenceBytes) ||
                !w.Bytes(std::size_t(influences) * kInfluenceBytes) || (springCount > 0 && !w.Bytes(4)))
                return Fail(error, "truncated vertex");
        }
        for (int32_t i = 0; i < springCount; ++i)
        {
            int32_t a = 0, b = 0;
            if (!w.Int(a) || !w.Int(b) || !w.Bytes(8))
                return Fail(error, "truncated spring");
            if (a < 0 || a >= vertexCount || b < 0 || b >= vertexCount)
                return Fail(error, "spring vertex out of range");
        }
        for (int32_t f = 0; f < faceCount; ++f)
            for (int k = 0; k < 3; ++k)
            {
                int32_t index = 0;
                if (!w.Int(index))
                    return Fail(error, "truncated face");
                // With no vertices every index fails, so such a submesh passes only without faces.
                if (index < 0 || index >= vertexCount)
                    return Fail(error, "face vertex out of range");
            }
    }
    return true;
}

bool CheckAnimation(Walker& w, int boneCount, std::string& error)
{
    float duration = 0.0f;
    int32_t trackCount = 0;
    // The finite test is needed for NaN, which would slip past the comparison with zero.
    if (!w.Float(duration) || !std::isfinite(duration) || duration <= 0.0f)
        return Fail(error, "bad duration");
    if (!w.Count(trackCount, kMinTrackBytes) || trackCount == 0)
        return Fail(error, "bad track count");
    for (int32_t t = 0; t < trackCount; ++t)
    {
        int32_t bone = 0, keyframes = 0;
        // A boneCount of -1 means the skeleton is unknown, and then only negative bones are
        // refused.
        if (!w.Int(bone) || bone < 0 || (boneCount >= 0 && bone >= boneCount))
            return Fail(error, "track bone out of range");
        if (!w.Count(keyframes, kKeyframeBytes) || keyframes == 0)
            return Fail(error, "bad keyframe count");
        for (int32_t k = 0; k < keyframes; ++k)
        {
            float time = 0.0f;
            // Only the time is tested for being finite; the other seven values are skipped as they
            // are.
            if (!w.Float(time) || !std::isfinite(time) || !w.Bytes(7 * 4))
                return Fail(error, "truncated keyframe");
        }
    }
    return true;
}

// A read-only stream over bytes the caller keeps alive.
class ByteBuffer : public std::streambuf
{
public:
    ByteBuffer(const uint8_t* data, std::size_t size)
    {
        // setg wants a mutable pointer, though the stream only reads. The get area spans the whole
        // buffer, so reading past it gives end of file. Seeking is not implemented and fails.
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(begin, begin, begin + size);
    }
};

} // namespace

bool CheckCalFile(CalFileKind kind, const uint8_t* data, std::size_t size, std::string& error, int boneCount)
{
    static const char kSkeleton[4] = {'C', 'S', 'F', '\0'};
    static const char kMesh[4] = {'C', 'M', 'F', '\0'};
    static const char kAnimation[4] = {'C', 'A', 'F', '\0'};
    Walker w(data, size);
    // Must precede the magic test, which reads through data. Building the walker on null is
    // harmless because it just stores the pointer.
    if (data == nullptr)
        return Fail(error, "no data");
    switch (kind)
    {
    case CalFileKind::Skeleton:
        return CheckMagic(data, size, kSkeleton, w, error) && CheckSkeleton(w, error);
    case CalFileKind::Mesh:
        return CheckMagic(data, size, kMesh, w, error) && CheckMesh(w, error);
    case CalFileKind::Animation:
        return CheckMagic(data, size, kAnimation, w, error) && CheckAnimation(w, boneCount, error);
    }
    // Reached only when kind holds none of the three values.
    return false;
}

bool CheckMeshBones(CalCoreMesh* mesh, int boneCount, std::string& error)
{
    for (CalCoreSubmesh* submesh : mesh->getVectorCoreSubmesh())
    {
        // The outer list has one entry per texture map, so this refuses a submesh whose file
        // declared zero maps, which CheckMesh lets through.
        if (submesh->getVectorVectorTextureCoordinate().empty())
            return Fail(error, "submesh without texture coordinates");
        for (const CalCoreSubmesh::Vertex& vertex : submesh->getVectorVertex())
            for (const CalCoreSubmesh::Influence& influence : vertex.vectorInfluence)
                if (influence.boneId < 0 || influence.boneId >= boneCount)
                    return Fail(error, "influence bone out of range");
    }
    return true;
}

int FindBone(CalCoreSkeleton* skeleton, const std::string& name)
{
    const std::vector<CalCoreBone*>& bones = skeleton->getVectorCoreBone();
    // A linear search with an exact match; if two bones share a name, the first one wins.
    for (std::size_t b = 0; b < bones.size(); ++b)
        if (bones[b]->getName() == name)
            return int(b);
    return -1;
}

void FreeAnimationTracks(CalCoreAnimation* animation)
{
    if (animation == nullptr)
        return;
    for (CalCoreTrack* track : animation->getListCoreTrack())
    {
        // Each track is told to drop its own contents before it is deleted.
        track->destroy();
        delete track;
    }
    // Without this the animation would keep pointers to deleted tracks. It also makes a second
    // call do nothing.
    animation->getListCoreTrack().clear();
}

ICriticalSection& CalLibraryLock()
{
    // Built on the first call, which the language makes thread-safe, and the same object is
    // returned to every caller.
    static ICriticalSection lock;
    return lock;
}

void PrepareCalLoader()
{
    static std::once_flag once;
    // The loading mode is static state of CalLoader, shared by all loads, so it is set once even
    // when several threads arrive together.
    std::call_once(once, [] { CalLoader::setLoadingMode(LOADER_ROTATE_X_AXIS); });
}

namespace
{

// Checks the bytes, then hands them to the library's stream loader.
template <class Load>
auto LoadChecked(CalFileKind kind, const uint8_t* data, std::size_t size, int boneCount, const char* refusal,
                 std::string& error, Load load) -> decltype(load(std::declval<std::istream&>()))
{
    // The mode has to be in place before the library parses anything.
    PrepareCalLoader();
    if (!CheckCalFile(kind, data, size, error, boneCount))
        return nullptr;
    // The stream refers to the caller's bytes and ends with this call, so data need only outlive
    // the call itself.
    ByteBuffer buffer(data, size);
    std::istream stream(&buffer);
    auto loaded = load(stream);
    // The library reports failure just by a null result, so the caller's text becomes the message.
    // On success error keeps whatever it held.
    if (!loaded)
        error = refusal;
    return loaded;
}

} // namespace

CalCoreSkeletonPtr LoadCalSkeleton(const uint8_t* data, std::size_t size, std::string& error)
{
    // The -1 is a filler here, since the bone count is read only for animations.
    return LoadChecked(CalFileKind::Skeleton, data, size, -1, "rejected by the skeleton loader", error,
                       [](std::istream& stream) { return CalLoader::loadCoreSkeleton(stream); });
}

CalCoreMeshPtr LoadCalMesh(const uint8_t* data, std::size_t size, std::string& error)
{
    return LoadChecked(CalFileKind::Mesh, data, size, -1, "rejected by the mesh loader", error,
                       [](std::istream& stream) { return CalLoader::loadCoreMesh(stream); });
}

CalCoreAnimationPtr LoadCalAnimation(const uint8_t* data, std::size_t size, CalCoreSkeleton* skeleton,
                                     std::string& error)
{
    // With a skeleton of 20 bones, a track for bone 20 is refused before the library sees it.
    const int boneCount = skeleton != nullptr ? int(skeleton->getVectorCoreBone().size()) : -1;
    return LoadChecked(CalFileKind::Animation, data, size, boneCount, "rejected by the animation loader", error,
                       [skeleton](std::istream& stream) { return CalLoader::loadCoreAnimation(stream, skeleton); });
}

} // namespace Keystone::Detail
