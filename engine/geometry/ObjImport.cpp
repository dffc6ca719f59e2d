/*
 * Turns the bytes of an OBJ file into one MeshData. The text is checked first, then Assimp parses
 * it from memory and fetches material libraries through the caller's reader, and each resulting
 * mesh becomes a sub-mesh in vertex, position and index arrays shared by them all. The steps after
 * the copy depend on their order: boxes are measured from the copied positions, the optional
 * re-centring uses those boxes, and the draw list is built from the finished sub-meshes. Every
 * refusal happens before the arrays are filled.
 */
#include "engine/geometry/ObjImport.h"

#include "engine/geometry/ObjCheck.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/LogStream.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "engine/kernel/Log.h"

namespace Keystone
{
namespace
{

// The library's own warnings and errors go to the engine log.
class EngineLogStream : public Assimp::LogStream
{
public:
    void write(const char* message) override
    {
        std::string text(message != nullptr ? message : "");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The message goes in as an argument, not as the format, so a percent sign in it is
        // printed as it stands.
        KS_LOG(WARNING, Keystone::MeshImport, 1, "%s", text.c_str());
    }
};

void InstallLogger()
{
    static std::once_flag once;
    // Assimp's default logger is shared by the whole process, so imports on several threads must
    // not each create one. The logger owns the attached stream, which is why it is never deleted
    // here.
    std::call_once(once,
                   []
                   {
                       Assimp::DefaultLogger::create(nullptr, Assimp::Logger::NORMAL, 0);
                       Assimp::DefaultLogger::get()->attachStream(new EngineLogStream(),
                                                                  Assimp::Logger::Warn | Assimp::Logger::Err);
                   });
}

// The left-handed, UV and winding flags belong together: mirroring an axis turns triangles over,
// so dropping one alone leaves faces reversed or textures upside down. Splitting and sorting by
// primitive type mean one OBJ object can arrive as several meshes.
constexpr unsigned kImportFlags = aiProcess_CalcTangentSpace | aiProcess_MakeLeftHanded | aiProcess_Triangulate |
                                  aiProcess_RemoveComponent | aiProcess_GenSmoothNormals |
                                  aiProcess_SplitLargeMeshes | aiProcess_RemoveRedundantMaterials |
                                  aiProcess_FixInfacingNormals | aiProcess_SortByPType | aiProcess_FlipUVs |
                                  aiProcess_FlipWindingOrder |
                                  // Outside bytes: let the library check its own result first.
                                  aiProcess_ValidateDataStructure;

// The files an OBJ refers to come through the engine's reader, never the host file system.
// The library closes what it opens only when reading goes well: a material library it throws
// on is left open, so the streams still open when the importer lets go of this are freed here.
class SiblingIOSystem : public Assimp::IOSystem
{
public:
    explicit SiblingIOSystem(const MeshSiblingReader& reader) : m_Reader(reader) {}
    ~SiblingIOSystem() override
    {
        while (!m_Open.empty())
            delete *m_Open.begin(); // the stream takes itself off the list
    }
    SiblingIOSystem(const SiblingIOSystem&) = delete;
    SiblingIOSystem& operator=(const SiblingIOSystem&) = delete;

    // The reader has no separate test for existence, so the file is read in full and its bytes are
    // dropped.
    bool Exists(const char* name) const override
    {
        std::vector<uint8_t> bytes;
        return name != nullptr && m_Reader && m_Reader(Clean(name), bytes);
    }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* name, const char* mode) override
    {
        std::vector<uint8_t> bytes;
        // Only reading is offered: "rb" passes, "wb" does not, and a null mode counts as reading.
        if (name == nullptr || !m_Reader || (mode != nullptr && mode[0] != 'r') || !m_Reader(Clean(name), bytes))
            return nullptr;
        std::string error;
        if (!CheckMaterialText(bytes.data(), bytes.size(), error))
        {
            KS_LOG(WARNING, Keystone::MeshImport, 2, "material library %s refused: %s", name, error.c_str());
            return nullptr;
        }
        // The extra byte keeps the block from being zero-sized and is not counted in the stream's
        // size. The stream owns the copy and frees it with delete[], so it must come from new[].
        auto* copy = new uint8_t[bytes.size() + 1];
        if (!bytes.empty()) // an empty library has no bytes to copy (and no data pointer)
            std::memcpy(copy, bytes.data(), bytes.size());
        return new Stream(copy, bytes.size(), m_Open);
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

private:
    // A stream over a copy of the library's bytes, on the list of open streams while it lives
    // (however the library ends it: through Close or by deleting it).
    class Stream : public Assimp::MemoryIOStream
    {
    public:
        Stream(const uint8_t* bytes, std::size_t size, std::set<Stream*>& open)
            : Assimp::MemoryIOStream(bytes, size, true), m_List(open)
        {
            m_List.insert(this);
        }
        ~Stream() override { m_List.erase(this); }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

    private:
        std::set<Stream*>& m_List;
    };

    // Takes off each leading "./", so "././a.mtl" and "a.mtl" both ask the reader for "a.mtl".
    static std::string Clean(const char* name)
    {
        std::string text(name);
        while (text.rfind("./", 0) == 0)
            text.erase(0, 2);
        return text;
    }
    // Held by reference: the reader passed to ImportObjMesh outlives the importer, which is a
    // local there and owns this object.
    const MeshSiblingReader& m_Reader;
    std::set<Stream*> m_Open;
};

// The offset is in bytes and the count in floats. Copying bytes avoids writing floats through a
// pointer into a byte array.
void Put(uint8_t* vertex, uint32_t offset, const float* values, std::size_t count)
{
    std::memcpy(vertex + offset, values, count * sizeof(float));
}

} // namespace

bool ImportObjMesh(const void* data, std::size_t size, const MeshImportOptions& options, MeshData& out,
                   std::string& error, const MeshSiblingReader& readSibling)
{
    // Cleared before any check, so a refused file leaves an empty mesh and not the previous one.
    out = MeshData{};
    if (data == nullptr || size == 0)
    {
        error = "empty file";
        return false;
    }
    if (!CheckObjText(data, size, error))
        return false;
    InstallLogger();
    Assimp::Importer importer;
    // The importer takes ownership of the handler and deletes it on every return path, which also
    // frees streams left open.
    importer.SetIOHandler(new SiblingIOSystem(readSibling));
    // Bytes in memory have no file extension, so the "obj" hint picks the reader. The scene
    // belongs to the importer and dies with it, so everything needed is copied into `out`.
    const aiScene* scene = importer.ReadFileFromMemory(data, size, kImportFlags, "obj");
    if (scene == nullptr)
    {
        error = importer.GetErrorString();
        return false;
    }

    const std::size_t meshCount = std::min<std::size_t>(scene->mNumMeshes, kMaxSubMeshes);
    // Summed in 64 bits so the totals cannot wrap before the limit test. Once they pass it, the
    // 32-bit vertex and index offsets below cannot overflow.
    uint64_t totalVertices = 0, totalFaces = 0;
    for (std::size_t i = 0; i < meshCount; ++i)
    {
        const aiMesh* mesh = scene->mMeshes[i];
        if (mesh == nullptr)
            continue;
        totalVertices += mesh->mNumVertices;
        totalFaces += mesh->mNumFaces;
    }
    if (totalVertices > 0x7fffffffu || totalFaces * 3 > 0x7fffffffu)
    {
        error = "mesh too large";
        return false;
    }

    // Byte layout: position at 0, normal at 12, UV at 24, tangent at 32, ending at 48. Type 9 adds
    // eight blend floats, 48 + 32 = 80. The zero fill is what a mesh without normals, UVs or
    // tangents keeps in those places.
    out.vertexType = options.meshMatrices ? 9 : 8;
    out.stride = options.meshMatrices ? 80 : 48;
    out.vertices.assign(totalVertices * out.stride, 0);
    out.positions.resize(totalVertices);
    out.indices.reserve(totalFaces * 3);
    out.subMeshes.resize(meshCount);

    uint32_t base = 0;
    for (std::size_t m = 0; m < meshCount; ++m)
    {
        const aiMesh* mesh = scene->mMeshes[m];
        SubMesh& sub = out.subMeshes[m];
        sub.firstVertex = base;
        sub.firstIndex = static_cast<uint32_t>(out.indices.size());
        if (mesh == nullptr)
            continue;
        sub.materialIndex = mesh->mMaterialIndex;
        sub.vertexCount = mesh->mNumVertices;
        const bool hasUV = mesh->HasTextureCoords(0);
        const bool hasNormals = mesh->HasNormals();
        const bool hasTangents = mesh->HasTangentsAndBitangents() && hasNormals;
        for (uint32_t v = 0; v < mesh->mNumVertices; ++v)
        {
            uint8_t* vertex = out.vertices.data() + std::size_t(base + v) * out.stride;
            const aiVector3D& p = mesh->mVertices[v];
            // The offset is added before scaling: x = 2 with offset 1 and scale 3 gives 9.
            const Vector3 position{(p.x + options.offset.x) * options.scale, (p.y + options.offset.y) * options.scale,
                                   (p.z + options.offset.z) * options.scale};
            out.positions[base + v] = position;
            const float pos[3] = {position.x, position.y, position.z};
            Put(vertex, 0, pos, 3);
            if (hasNormals)
            {
                const float n[3] = {mesh->mNormals[v].x, mesh->mNormals[v].y, mesh->mNormals[v].z};
                Put(vertex, 12, n, 3);
            }
            if (hasUV)
            {
                const float uv[2] = {mesh->mTextureCoords[0][v].x, mesh->mTextureCoords[0][v].y};
                Put(vertex, 24, uv, 2);
            }
            if (hasTangents)
            {
                const aiVector3D& t = mesh->mTangents[v];
                const aiVector3D& b = mesh->mBitangents[v];
                const aiVector3D& n = mesh->mNormals[v];
                // The sign records which way the bitangent points. With T = (1,0,0) and N =
                // (0,0,1), T x N is (0,-1,0), so B = (0,1,0) gives -1 and B = (0,-1,0) gives 1.
                const float w = ((t ^ n) * b) > 0.0f ? 1.0f : -1.0f; // dot(T x N, B)
                const float tangent[4] = {t.x, t.y, t.z, w};
                Put(vertex, 32, tangent, 4);
            }
            if (options.meshMatrices)
            {
                // Blend index m with weight 1 and three unused pairs, so the whole sub-mesh
                // follows matrix m alone.
                const float blend[8] = {static_cast<float>(m), 0, 0, 0, 1, 0, 0, 0};
                Put(vertex, 48, blend, 8);
            }
        }
        for (uint32_t f = 0; f < mesh->mNumFaces; ++f)
        {
            const aiFace& face = mesh->mFaces[f];
            // Points and lines, and indices outside this mesh's own vertices, are left out.
            if (face.mNumIndices != 3 || face.mIndices == nullptr || face.mIndices[0] >= mesh->mNumVertices ||
                face.mIndices[1] >= mesh->mNumVertices || face.mIndices[2] >= mesh->mNumVertices)
                continue;
            // Assimp counts indices from each mesh's own first vertex. After a first mesh of 100
            // vertices, index 7 of the second becomes 107.
            for (int k = 0; k < 3; ++k)
                out.indices.push_back(face.mIndices[k] + base);
            sub.indexCount += 3;
        }
        base += mesh->mNumVertices;
    }

    // Boxes: each sub-mesh's, then the whole mesh's.
    float box[6] = {kNoHit, kNoHit, kNoHit, -kNoHit, -kNoHit, -kNoHit};
    for (SubMesh& sub : out.subMeshes)
    {
        if (sub.vertexCount == 0)
            continue;
        // The box starts inside out, so the first vertex sets both corners. Sub-meshes without
        // vertices are skipped above, or they would keep this reversed box.
        Vector3 lo{kNoHit, kNoHit, kNoHit}, hi{-kNoHit, -kNoHit, -kNoHit};
        for (uint32_t v = sub.firstVertex; v < sub.firstVertex + sub.vertexCount; ++v)
        {
            const Vector3& p = out.positions[v];
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        sub.boxMin = lo;
        sub.boxMax = hi;
    }
    if (!out.positions.empty())
    {
        for (const Vector3& p : out.positions)
        {
            box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y), box[2] = std::min(box[2], p.z);
            box[3] = std::max(box[3], p.x), box[4] = std::max(box[4], p.y), box[5] = std::max(box[5], p.z);
        }
        out.boxMin = {box[0], box[1], box[2]};
        out.boxMax = {box[3], box[4], box[5]};
    }

    // Must follow the box loops, since the boxes stay in model space while the vertices become
    // relative to their centre: with a box from x = 10 to 14, a vertex at 13 is stored as 1. The
    // position array and the vertex bytes are changed together to stay equal.
    if (options.meshMatrices)
    {
        for (const SubMesh& sub : out.subMeshes)
        {
            const Vector3 centre = (sub.boxMin + sub.boxMax) * 0.5f;
            for (uint32_t v = sub.firstVertex; v < sub.firstVertex + sub.vertexCount; ++v)
            {
                out.positions[v] -= centre;
                const float pos[3] = {out.positions[v].x, out.positions[v].y, out.positions[v].z};
                Put(out.vertices.data() + std::size_t(v) * out.stride, 0, pos, 3);
            }
        }
    }
    out.drawList = BuildDrawList(out.subMeshes);
    return true;
}

} // namespace Keystone
