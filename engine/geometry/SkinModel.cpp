/*
 * Loads skinned Cal3D models with up to four levels of detail and answers queries about their
 * animations, bones, geometry and ray hits. For each LOD a core model is created and its
 * description parsed; the parsed lines come back through LodSink to loaders that fill that core
 * model, and _BuildLod then derives the hardware meshes, render buffers and picking arrays from
 * it. Each LOD's callback table runs parallel to its animations, so an animation's id indexes
 * both. Loading happens under the Cal library lock, and queries answer with empty results until
 * the load is complete.
 */
#include "engine/geometry/SkinModel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/coremesh.h>
#include <cal3d/coremodel.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>
#include <cal3d/hardwaremodel.h>

#include "engine/geometry/MeshResource.h"
#include "engine/geometry/RenderableInstance.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/detail/CalFiles.h"
#include "engine/geometry/detail/SkinDescription.h"
#include "engine/geometry/detail/SkinHardware.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Log.h"
#include "engine/render/RenderBuffer.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"

namespace Keystone
{

namespace
{

// Paths and names of animation lines are cut to this many characters.
constexpr std::size_t kMaxAnimationText = 255;

// The twelve face triangles of a bone box, as corner triples of CalBoundingBox::computePoints.
constexpr int kBoxTriangles[12][3] = {{0, 1, 2}, {1, 2, 3}, {4, 5, 6}, {5, 6, 7}, {0, 1, 4}, {1, 4, 5},
                                      {2, 3, 6}, {3, 6, 7}, {0, 2, 4}, {2, 4, 6}, {1, 3, 5}, {3, 5, 7}};

// Whether the segment's line meets the triangle strictly inside it (at the end point when
// the meeting point lies behind the start).
bool SegmentHitsTriangle(const Vector3& start, const Vector3& end, const Vector3& a, const Vector3& b,
                         const Vector3& c)
{
    Vector3 normal = Cross(b - a, c - a);
    const float length = Length(normal);
    // A triangle without area has no normal and cannot be hit; leaving here also avoids dividing
    // by zero.
    if (length <= 0.0f)
        return false;
    normal = normal * (1.0f / length);
    const float d = -Dot(normal, a);
    const float along = Dot(normal, end - start);
    Vector3 point = end;
    if (along != 0.0f)
    {
        // Solves for where the line crosses the plane. For a triangle in the plane z = 5 with
        // normal (0,0,1), d is -5; a start at z = 0 and an end at z = 10 give t = 5 / 10 = 0.5. A
        // line parallel to the plane skips this and tests its end point.
        const float t = -(Dot(normal, start) + d) / along;
        if (t >= 0.0f)
            point = start + (end - start) * t;
    }
    // Barycentric coordinates of the point in (a, b, c).
    const Vector3 v0 = c - a, v1 = b - a, v2 = point - a;
    const float d00 = Dot(v0, v0), d01 = Dot(v0, v1), d02 = Dot(v0, v2);
    const float d11 = Dot(v1, v1), d12 = Dot(v1, v2);
    const float denominator = d00 * d11 - d01 * d01;
    if (denominator == 0.0f)
        return false;
    // u is the weight of c and v that of b. With a = (0,0,0), b = (4,0,0), c = (0,4,0) and the
    // point (1,1,0), both are 16 * 4 / 256 = 0.25 and the sum 0.5 is inside. On an edge a weight
    // is 0 or the sum is 1, which does not count.
    const float u = (d11 * d02 - d01 * d12) / denominator;
    const float v = (d00 * d12 - d01 * d02) / denominator;
    return u > 0.0f && v > 0.0f && u + v < 1.0f;
}

// Hands the description's lines to the model, for one LOD.
class LodSink : public Detail::SkinDescriptionSink
{
public:
    // The handlers use the LOD's core model without a null test, so it must exist before parsing
    // starts. They act in the order of the calls: an animation is read against the skeleton set by
    // then, and a callback finds only animations already added.
    LodSink(SkinModelCal& model, int lod) : m_Model(model), m_Lod(lod) {}
    void OnScale(float scale) override { m_Model._SetScale(scale); }
    void OnMesh(const std::string& path) override { m_Model._LoadMesh(path, m_Lod); }
    void OnAnimation(const std::string& text, bool retarget) override { m_Model.LoadAnimation(text, m_Lod, retarget); }
    void OnSkeleton(const std::string& path) override { m_Model._LoadSkeleton(path, m_Lod); }
    void OnAnimSkeleton(const std::string& path) override { m_Model._LoadAnimSkeleton(path, m_Lod); }
    void OnCallback(const std::string& animation, int kind, float time, const std::string& script) override
    {
        m_Model._AddCallback(animation, kind, time, script, m_Lod);
    }

private:
    SkinModelCal& m_Model;
    int m_Lod;
};

} // namespace

// --- SkinModel -----------------------------------------------------------------------------------

void SkinModel::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Group("Model data");
    // The file attributes have setters that ask for a reload, because everything built depends on
    // them. The initial animation and the masks are plain fields and change without one.
    d.Attr("File", &SkinModel::m_File, "", &SkinModel::SetFileCB);
    d.Attr("Material", &SkinModel::m_Material, nullptr, &SkinModel::SetMaterialCB);
    d.Attr("InitialAnimation", &SkinModel::m_InitialAnimation, -1);
    d.Group("LODS");
    d.Attr("Lod1File", &SkinModel::m_Lod1File, "", &SkinModel::SetLod1FileCB);
    d.Attr("Lod2File", &SkinModel::m_Lod2File, "", &SkinModel::SetLod2FileCB);
    d.Attr("Lod3File", &SkinModel::m_Lod3File, "", &SkinModel::SetLod3FileCB);
    d.Group("Render");
    d.Attr("LightMask", &SkinModel::m_LightMask, 1);
    d.Attr("RenderMask", &SkinModel::m_RenderMask, 1);
}

void SkinModel::SetFileCB(const SValue& value, uint32_t index)
{
    // The name is stored before the request, since the reload reads it from the field.
    m_File = value.ToString().c_str();
    RequestReload();
}

void SkinModel::SetLod1FileCB(const SValue& value, uint32_t index)
{
    m_Lod1File = value.ToString().c_str();
    RequestReload();
}

void SkinModel::SetLod2FileCB(const SValue& value, uint32_t index)
{
    m_Lod2File = value.ToString().c_str();
    RequestReload();
}

void SkinModel::SetLod3FileCB(const SValue& value, uint32_t index)
{
    m_Lod3File = value.ToString().c_str();
    RequestReload();
}

const String& SkinModel::GetLodFile(int lod) const
{
    // The mask keeps any number within the four LODs: 5 means LOD 1 and 4 means LOD 0.
    switch (lod & 3)
    {
    case 1:
        return m_Lod1File;
    case 2:
        return m_Lod2File;
    case 3:
        return m_Lod3File;
    default:
        return m_File;
    }
}

void SkinModel::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

bool SkinModel::onLoad()
{
    return EntityResource::onLoad();
}

bool SkinModel::onUnload()
{
    _FreeCallbacks();
    return EntityResource::onUnload();
}

void SkinModel::_FreeCallbacks()
{
    for (auto& table : m_Callbacks)
        table.clear();
}

void SkinModel::GetBuffers(RenderBuffer** vertexBuffer, RenderBuffer** indexBuffer)
{
    // The base class has no geometry of its own and answers with null buffers. Either pointer may
    // be null when the caller wants only the other buffer.
    if (vertexBuffer != nullptr)
        *vertexBuffer = nullptr;
    if (indexBuffer != nullptr)
        *indexBuffer = nullptr;
}

const float* SkinModel::GetVertexPositions(uint32_t& count, int lod)
{
    count = 0;
    return nullptr;
}

const uint16_t* SkinModel::GetIndexData(uint32_t& count, uint32_t& flags, int lod)
{
    count = 0;
    flags = 0;
    return nullptr;
}

const SkinModel::CallbackList* SkinModel::GetCallbacks(int lod, int animation) const
{
    // The result points into the table, so it holds only until an animation is added or the
    // callbacks are cleared.
    const auto& table = m_Callbacks[lod & 3];
    if (animation < 0 || std::size_t(animation) >= table.size())
        return nullptr;
    return &table[std::size_t(animation)];
}

void SkinModel::_AddCallbackToList(int lod, int animation, uint8_t kind, float time, const std::string& script)
{
    auto& table = m_Callbacks[lod & 3];
    // An id without a table entry is ignored; the entry is made when its animation is added.
    if (animation < 0 || std::size_t(animation) >= table.size())
        return;
    table[std::size_t(animation)].push_back({script, kind, time});
}

// --- SkinModelCal --------------------------------------------------------------------------------

SkinModelCal::SkinModelCal() = default;

SkinModelCal::~SkinModelCal()
{
    // _FreeLod leaves null pointers and empty arrays behind, so after an unload this finds nothing
    // more to free.
    for (int lod = 0; lod < kSkinLods; ++lod)
        _FreeLod(lod);
}

void SkinModelCal::Declare(const char* key)
{
    SkinModel::Declare(key);
}

bool SkinModelCal::_ReadFile(const std::string& path, std::string& bytes)
{
    FileSystem* files = FileSystem::Get();
    File* file = files != nullptr ? files->Open(path.c_str(), 0) : nullptr;
    if (file == nullptr)
        return false;
    // The bytes are copied out before the file object is deleted, since its data pointer must not
    // be used after that. An empty file counts as a failed read.
    bytes.assign(reinterpret_cast<const char*>(file->GetData()), file->GetLength());
    file->Delete();
    return !bytes.empty();
}

bool SkinModelCal::onLoad()
{
    Detail::PrepareCalLoader();
    Application* application = Application::GetInstance();
    // Under the low memory profile no model data is read, yet the load still goes on to the base
    // class, so later code must cope with a LOD that has no core model.
    if (application == nullptr || !application->IsLowMemoryProfile())
    {
        LockGuard<ICriticalSection> library(Detail::CalLibraryLock());
        // Reset once per load and not per LOD, so the LODs share one scale value.
        m_Scale = 1.0f;
        // LOD 0 is the reference for the rest: when it fails, the other LODs are not tried.
        if (!m_File.IsEmpty() && _LoadLodModel(0, m_File.c_str()))
        {
            for (int lod = 1; lod < kSkinLods; ++lod)
                if (!GetLodFile(lod).IsEmpty())
                    _LoadLodModel(lod, GetLodFile(lod).c_str());
            // Animations are addressed by index, so an index must exist in every LOD that is kept.
            // With 12 animations in LOD 0 and 11 in LOD 2, LOD 2 is freed and the others stay.
            const int count0 = GetCoreModel(0)->getCoreAnimationCount();
            for (int lod = 1; lod < kSkinLods; ++lod)
            {
                if (!HasLod(lod))
                    continue;
                const int count = GetCoreModel(lod)->getCoreAnimationCount();
                if (count == count0)
                    continue;
                KS_LOG(ERROR, Keystone::SkinModelCal::onLoad, 1218,
                       "Different animation count Lod0 = %i <-> Lod%i = %i", count0, lod, count);
                _FreeLod(lod);
            }
        }
    }
    // The result is the base class's: a model file that could not be read is not reported as a
    // failed load here.
    return SkinModel::onLoad();
}

bool SkinModelCal::onUnload()
{
    for (int lod = 0; lod < kSkinLods; ++lod)
        _FreeLod(lod);
    return SkinModel::onUnload();
}

void SkinModelCal::_FreeLod(int lod)
{
    Lod& l = m_Lods[lod];
    // Clearing alone keeps the capacity; shrinking asks for the memory to be given back, which
    // matters when a model is unloaded but its object lives on.
    l.positions.clear();
    l.positions.shrink_to_fit();
    l.bones.clear();
    l.bones.shrink_to_fit();
    l.indices.clear();
    l.indices.shrink_to_fit();
    ReleaseRenderBuffer(l.vertexBuffer);
    ReleaseRenderBuffer(l.indexBuffer);
    // What an instance's build reads goes under the lock that build holds (see
    // SkinModelInstanceCal::LoadLod).
    LockGuard<ICriticalSection> guard(m_Lock);
    l.meshes.clear();
    l.animSkeleton = nullptr;
    // The hardware model refers to the core model it was built from, so it goes first.
    delete l.hardwareModel;
    l.hardwareModel = nullptr;
    // The tracks are reached through the core model's animations, so they must be freed before the
    // core model is deleted.
    if (l.coreModel != nullptr)
        for (int id = 0; id < l.coreModel->getCoreAnimationCount(); ++id)
            Detail::FreeAnimationTracks(l.coreModel->getCoreAnimation(id));
    delete l.coreModel;
    l.coreModel = nullptr;
}

bool SkinModelCal::_LoadLodModel(int lod, const std::string& file)
{
    _FreeLod(lod);
    // _FreeLod does not touch the callbacks. Old lists left here would shift the table against the
    // new animation ids.
    m_Callbacks[lod].clear();
    m_Lods[lod].coreModel = new CalCoreModel(file);
    const Detail::SkinDescriptionReader read = [this](const std::string& path, std::string& text)
    { return _ReadFile(path, text); };
    LodSink sink(*this, lod);
    Detail::ParseSkinDescription(file, read, sink);
    // A LOD needs a skeleton and a complete build. On failure the partly filled LOD is freed, so
    // it ends up empty and not half usable.
    if (m_Lods[lod].coreModel->getCoreSkeleton() == nullptr || !_BuildLod(lod))
    {
        _FreeLod(lod);
        return false;
    }
    return true;
}

bool SkinModelCal::_BuildLod(int lod)
{
    Lod& l = m_Lods[lod];
    CalCoreModel* core = l.coreModel;
    CalCoreSkeleton* skeleton = core->getCoreSkeleton();
    const int boneCount = int(skeleton->getVectorCoreBone().size());
    // A mesh read before the skeleton could not be checked against it then.
    for (int m = 0; m < core->getCoreMeshCount(); ++m)
    {
        std::string error;
        if (!Detail::CheckMeshBones(core->getCoreMesh(m), boneCount, error))
        {
            KS_LOG(ERROR, Keystone::SkinModelCal::_LoadLodModel, 2, "Error loading Cal Mesh: %s (%s)",
                   core->getCoreMesh(m)->getFilename().c_str(), error.c_str());
            return false;
        }
    }
    // The index buffer holds 16-bit indices relative to each hardware mesh's first vertex and
    // the mesh records 16-bit counts; a hardware mesh never spans submeshes, so a submesh past
    // those limits is refused (and reported) before the library builds anything for it.
    for (int m = 0; m < core->getCoreMeshCount(); ++m)
        for (CalCoreSubmesh* submesh : core->getCoreMesh(m)->getVectorCoreSubmesh())
            if (submesh->getVertexCount() > 0xFFFF || submesh->getFaceCount() > 0xFFFF)
            {
                KS_LOG(ERROR, Keystone::SkinModelCal::_LoadLodModel, 3,
                       "%s: a submesh of %i vertices and %i faces passes the 16-bit limit",
                       core->getCoreMesh(m)->getFilename().c_str(), submesh->getVertexCount(),
                       submesh->getFaceCount());
                return false;
            }
    // Applied once, after all meshes, skeletons and animations are in and before the hardware
    // model is built, so the vertices and bones derived below share the same scale.
    core->scale(m_Scale);

    Detail::SkinHardwareBuild build;
    {
        // Held only while the hardware model is made; creating the render buffers below does not
        // need the lock.
        LockGuard<ICriticalSection> guard(m_Lock);
        l.hardwareModel = Detail::BuildHardwareModel(core, kSkinPaletteBones, build);
    }
    CalHardwareModel* hardware = l.hardwareModel;
    if (hardware == nullptr)
        return false;
    // The build gives three floats per vertex, so 300 floats are 100 vertices.
    const std::size_t n = build.positions.size() / 3;
    if (n > 0)
    {
        l.vertexBuffer = CreateMeshVertexBuffer(uint32_t(n), 9, 0, build.vertices.data());
        BoundingBoxOfPoints(int(n), build.positions.data(), m_Box);
        std::swap(m_Box[1], m_Box[2]);
        std::swap(m_Box[4], m_Box[5]);
    }
    l.indices = std::move(build.indices);
    if (!l.indices.empty())
        l.indexBuffer = CreateMeshIndexBuffer(uint32_t(l.indices.size()), CF_KEEP_COPY, l.indices.data());
    // Picking positions in the engine's axes: (x, y, z) becomes (-x, -z, y).
    l.positions.resize(n * 3);
    // For example (1, 2, 3) is stored as (-1, -3, 2).
    for (std::size_t v = 0; v < n; ++v)
    {
        const float* p = build.positions.data() + v * 3;
        l.positions[v * 3 + 0] = -p[0];
        l.positions[v * 3 + 1] = -p[2];
        l.positions[v * 3 + 2] = p[1];
    }
    l.bones.resize(n);
    // Float 12 is byte 48 of the vertex, where type 9 keeps its first blend index. It is clamped
    // before the cast because converting a float outside the range of a byte is undefined.
    for (std::size_t v = 0; v < n; ++v)
        l.bones[v] = uint8_t(std::clamp(build.vertices[v * Detail::kSkinVertexFloats + 12], 0.0f, 255.0f));
    // Must follow the scaling, or the bone boxes would be measured from unscaled vertices.
    skeleton->calculateBoundingBoxes(core);

    LockGuard<ICriticalSection> guard(m_Lock);
    for (int j = 0; j < hardware->getHardwareMeshCount(); ++j)
    {
        // The getters below answer for the selected hardware mesh, so the selection comes first in
        // each round. It is state inside the shared hardware model, one more reason to hold the
        // lock.
        hardware->selectHardwareMesh(std::size_t(j));
        SkinHardwareMesh mesh;
        mesh.baseVertex = hardware->getBaseVertexIndex();
        mesh.startIndex = hardware->getStartIndex();
        // The cast to 16 bits loses nothing, because larger submeshes were refused above and a
        // hardware mesh stays within one submesh.
        mesh.faceCount = uint16_t(hardware->getFaceCount());
        mesh.vertexCount = uint16_t(hardware->getVertexCount());
        mesh.boneCount = uint8_t(std::min(hardware->getBoneCount(), kSkinPaletteBones));
        l.meshes.push_back(mesh);
    }
    return true;
}

// A mesh that cannot be read or parsed is left out and the rest of the description still loads;
// only the parse failure is logged here.
void SkinModelCal::_LoadMesh(const std::string& path, int lod)
{
    std::string bytes;
    if (!_ReadFile(path, bytes))
        return;
    std::string error;
    CalCoreMeshPtr mesh = Detail::LoadCalMesh(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
    if (!mesh)
    {
        KS_LOG(ERROR, Keystone::SkinModelCal::_LoadMesh, 1, "Error loading Cal Mesh: %s (%s)", path.c_str(),
               error.c_str());
        return;
    }
    // Tangents for the first texture map have to be switched on before _BuildLod makes the
    // hardware model from these submeshes.
    for (CalCoreSubmesh* submesh : mesh->getVectorCoreSubmesh())
        submesh->enableTangents(0, true);
    // Kept so that the checks in _BuildLod can name the file in their messages.
    mesh->setFilename(path);
    m_Lods[lod].coreModel->addCoreMesh(mesh.get());
}

CalCoreSkeletonPtr SkinModelCal::_ReadSkeleton(const std::string& path)
{
    std::string bytes;
    if (!_ReadFile(path, bytes))
        return nullptr;
    std::string error;
    CalCoreSkeletonPtr skeleton =
        Detail::LoadCalSkeleton(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
    if (!skeleton)
        KS_LOG(ERROR, Keystone::SkinModelCal::_LoadSkeleton, 1, "Error loading Cal Skeleton: %s (%s)", path.c_str(),
               error.c_str());
    return skeleton;
}

void SkinModelCal::_LoadSkeleton(const std::string& path, int lod)
{
    // A failed read leaves the skeleton set before, if there was one. With none at all,
    // _LoadLodModel refuses the LOD.
    if (CalCoreSkeletonPtr skeleton = _ReadSkeleton(path))
        m_Lods[lod].coreModel->setCoreSkeleton(skeleton.get());
}

void SkinModelCal::_LoadAnimSkeleton(const std::string& path, int lod)
{
    if (CalCoreSkeletonPtr skeleton = _ReadSkeleton(path))
        m_Lods[lod].animSkeleton = skeleton;
}

void SkinModelCal::LoadAnimation(const std::string& text, int lod, bool retarget)
{
    std::string path = text;
    std::string name;
    // The text is a path with an optional name after the first colon: "run.caf:Run" gives the path
    // "run.caf" and the name "Run". Without a colon the name stays empty.
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos)
    {
        path = text.substr(0, colon);
        name = text.substr(colon + 1);
        // The explicit length 3 puts the zero character among the stop characters; a plain literal
        // would end at it and search for nothing.
        const std::size_t stop = name.find_first_of(std::string("\0\r\n", 3));
        if (stop != std::string::npos)
            name.resize(stop);
    }
    path.resize(std::min(path.size(), kMaxAnimationText));
    name.resize(std::min(name.size(), kMaxAnimationText));

    Lod& l = m_Lods[lod];
    CalCoreModel* core = l.coreModel;
    CalCoreSkeleton* skeleton = core->getCoreSkeleton();
    // A retargeted animation is read against the skeleton it was made for. Without a separate
    // animation skeleton the model's own is used, and the track mapping below is skipped.
    CalCoreSkeleton* source = retarget && l.animSkeleton ? l.animSkeleton.get() : skeleton;
    std::string bytes;
    if (!_ReadFile(path, bytes))
        return;
    std::string error;
    CalCoreAnimationPtr animation =
        Detail::LoadCalAnimation(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), source, error);
    if (!animation)
    {
        KS_LOG(ERROR, Keystone::SkinModelCal::LoadAnimation, 1, "Error loading Cal Animation: %s (%s)",
               path.c_str(), error.c_str());
        return;
    }
    if (source != skeleton && skeleton != nullptr)
    {
        // Retargeting: each track moves to the model's bone of the same name; a track whose
        // bone the model lacks is dropped.
        auto& tracks = animation->getListCoreTrack();
        for (auto it = tracks.begin(); it != tracks.end();)
        {
            CalCoreBone* from = source->getCoreBone((*it)->getCoreBoneId());
            // Bones are matched by name because the two skeletons may number them differently: a
            // track on source bone 7 moves to bone 4 if that is where the model has the same name.
            const int to = from != nullptr ? Detail::FindBone(skeleton, from->getName()) : -1;
            if (to < 0)
            {
                (*it)->destroy();
                delete *it;
                // The list holds plain pointers, so the track is destroyed before its entry is
                // erased. Erasing returns the next entry, which is why this branch does not
                // advance the iterator itself.
                it = tracks.erase(it);
                continue;
            }
            (*it)->setCoreBoneId(to);
            ++it;
        }
    }
    // More tracks than the skeleton has bones cannot map one to one, so the animation is refused.
    // Its tracks are freed by hand here, as they are when adding it to the core model fails.
    if (skeleton != nullptr && animation->getTrackCount() > skeleton->getVectorCoreBone().size())
    {
        KS_LOG(ERROR, Keystone::SkinModelCal::LoadAnimation, 1688, "Error loading Cal Animation: %s (%s)",
               path.c_str(), GetName().c_str());
        Detail::FreeAnimationTracks(animation.get());
        return;
    }
    animation->setFilename(path);
    animation->setName(name);
    const int id = core->addCoreAnimation(animation.get());
    if (id < 0)
    {
        Detail::FreeAnimationTracks(animation.get());
        return;
    }
    core->addAnimationName(name, id);
    // One empty list for each animation added, and only on success, keeps the table index equal to
    // the animation id. _AddCallback relies on this.
    m_Callbacks[lod].emplace_back();
}

void SkinModelCal::_AddCallback(const std::string& animation, int kind, float time, const std::string& script,
                                int lod)
{
    CalCoreModel* core = m_Lods[lod].coreModel;
    // Several animations may carry the same name, and the callback is added to each of them. A
    // name that matches none adds nothing.
    for (int id = 0; id < core->getCoreAnimationCount(); ++id)
        if (core->getCoreAnimation(id)->getName() == animation)
            _AddCallbackToList(lod, id, uint8_t(kind), time, script);
}

void SkinModelCal::GetBoundingBox(float box[6])
{
    std::memcpy(box, m_Box, sizeof(m_Box));
}

// The queries read a LOD only once the load is complete (the loader thread writes them).
CalCoreModel* SkinModelCal::_LoadedCore(int lod) const
{
    return IsLoaded() ? GetCoreModel(lod) : nullptr;
}

int SkinModelCal::GetAnimationId(int lod, const char* name)
{
    CalCoreModel* core = _LoadedCore(lod);
    if (core == nullptr || name == nullptr)
        return -1;
    // The first animation with exactly this name wins, so later ones with the same name can be
    // reached only by index.
    for (int id = 0; id < core->getCoreAnimationCount(); ++id)
        if (core->getCoreAnimation(id)->getName() == name)
            return id;
    return -1;
}

float SkinModelCal::GetAnimationDuration(int lod, int animation)
{
    CalCoreModel* core = _LoadedCore(lod);
    // An unloaded model and an index out of range give the same answer, a duration of zero.
    if (core == nullptr || animation < 0 || animation >= core->getCoreAnimationCount())
        return 0.0f;
    return core->getCoreAnimation(animation)->getDuration();
}

int SkinModelCal::GetAnimationCount(int lod)
{
    CalCoreModel* core = _LoadedCore(lod);
    return core != nullptr ? core->getCoreAnimationCount() : 0;
}

std::string SkinModelCal::GetAnimationName(int lod, int animation)
{
    CalCoreModel* core = _LoadedCore(lod);
    if (core == nullptr || animation < 0 || animation >= core->getCoreAnimationCount())
        return {};
    return core->getCoreAnimation(animation)->getName();
}

int SkinModelCal::GetBoneCount(int lod)
{
    CalCoreModel* core = _LoadedCore(lod);
    if (core == nullptr || core->getCoreSkeleton() == nullptr)
        return 0;
    return int(core->getCoreSkeleton()->getVectorCoreBone().size());
}

int SkinModelCal::GetBoneId(int lod, const char* name)
{
    CalCoreModel* core = _LoadedCore(lod);
    if (core == nullptr || core->getCoreSkeleton() == nullptr || name == nullptr)
        return -1;
    return Detail::FindBone(core->getCoreSkeleton(), name);
}

void SkinModelCal::GetBuffers(RenderBuffer** vertexBuffer, RenderBuffer** indexBuffer)
{
    const bool loaded = IsLoaded();
    // Only LOD 0's buffers are given out. They still belong to the LOD, and _FreeLod releases
    // them.
    if (vertexBuffer != nullptr)
        *vertexBuffer = loaded ? m_Lods[0].vertexBuffer : nullptr;
    if (indexBuffer != nullptr)
        *indexBuffer = loaded ? m_Lods[0].indexBuffer : nullptr;
}

// Each LOD answers with its own count (its array is as long as its own vertex buffer).
const float* SkinModelCal::GetVertexPositions(uint32_t& count, int lod)
{
    const Lod& l = m_Lods[lod & 3];
    if (!IsLoaded() || l.vertexBuffer == nullptr || l.positions.empty())
    {
        count = 0;
        return nullptr;
    }
    // Counts vertices, not floats: an array of 300 floats reports 100. The pointer holds until the
    // LOD is freed.
    count = uint32_t(l.positions.size() / 3);
    return l.positions.data();
}

const uint8_t* SkinModelCal::GetVertexBones(uint32_t& count, int lod) const
{
    const Lod& l = m_Lods[lod & 3];
    if (!IsLoaded() || l.vertexBuffer == nullptr || l.bones.empty())
    {
        count = 0;
        return nullptr;
    }
    // One byte per vertex, in the same order as the positions of the same LOD.
    count = uint32_t(l.bones.size());
    return l.bones.data();
}

// The indices of the same LOD as the positions they index.
const uint16_t* SkinModelCal::GetIndexData(uint32_t& count, uint32_t& flags, int lod)
{
    const Lod& l = m_Lods[lod & 3];
    flags = 0;
    if (!IsLoaded() || l.indexBuffer == nullptr || l.indices.empty())
    {
        count = 0;
        return nullptr;
    }
    // Each index counts from the first vertex of its hardware mesh, so a reader must add that
    // mesh's baseVertex before using the positions: index 5 with a base of 1000 is vertex 1005.
    count = uint32_t(l.indices.size());
    return l.indices.data();
}

bool SkinModelCal::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                                float* fraction)
{
    // The base class's test comes first and spares the bone boxes for rays it already rejects.
    // Nothing below writes the fraction.
    if (!EntityResource::IntersectRay(instance, start, end, fraction))
        return false;
    auto* skin = dynamic_cast<SkinModelInstance*>(instance);
    // Without bones to refine with, the base class's hit stands.
    if (skin == nullptr)
        return true;
    Matrix4 inverse = instance->GetWorldMatrix();
    // A world matrix that cannot be inverted, such as one with a zero scale, counts as no hit.
    if (!Matrix4Invert(inverse))
        return false;
    // The segment is moved into the instance's space once, which is cheaper than moving eight
    // corners per bone into the world.
    const Vector3 localStart = Matrix4TransformPoint(inverse, start);
    const Vector3 localEnd = Matrix4TransformPoint(inverse, end);
    const int bones = GetBoneCount(0);
    for (int b = 0; b < bones; ++b)
    {
        Vector3 corners[8];
        // A bone that gives no box is passed over and cannot be hit.
        if (!skin->GetBoneBoxCorners(b, corners))
            continue;
        // The first triangle hit ends the search, since only whether the ray hits matters and not
        // which bone is nearest.
        for (const auto& t : kBoxTriangles)
            if (SegmentHitsTriangle(localStart, localEnd, corners[t[0]], corners[t[1]], corners[t[2]]))
                return true;
    }
    return false;
}

} // namespace Keystone
