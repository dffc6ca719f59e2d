// OBJ mesh files from outside bytes: imported as the mesh resource imports them, then the
// result checked for the promises its readers rely on (indices within the vertices, parts
// within the indices, sizes that match). The input is the OBJ text, then a zero byte and the
// material library any "mtllib" of it is answered with (none without a zero byte); neither
// check lets a zero byte through, so the split costs the search nothing.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/geometry/ObjImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    Keystone::MeshImportOptions options;
    options.meshMatrices = size > 0 && (data[0] & 1) != 0;
    Keystone::MeshData mesh;
    std::string error;
    const std::uint8_t* split = std::find(data, data + size, std::uint8_t(0));
    const std::size_t objSize = std::size_t(split - data);
    const bool hasLibrary = split != data + size;
    const Keystone::MeshSiblingReader sibling = [&](const std::string&, std::vector<std::uint8_t>& bytes)
    {
        if (!hasLibrary)
            return false;
        bytes.assign(split + 1, data + size);
        return true;
    };
    if (!Keystone::ImportObjMesh(data, objSize, options, mesh, error, sibling))
        return 0;
    const std::size_t vertices = mesh.positions.size();
    if (mesh.vertices.size() != vertices * mesh.stride || mesh.indices.size() % 3 != 0)
        std::abort();
    for (std::uint32_t index : mesh.indices)
        if (index >= vertices)
            std::abort();
    std::size_t indexTotal = 0;
    for (const Keystone::SubMesh& sub : mesh.subMeshes)
    {
        if (std::size_t(sub.firstVertex) + sub.vertexCount > vertices ||
            std::size_t(sub.firstIndex) + sub.indexCount > mesh.indices.size())
            std::abort();
        indexTotal += sub.indexCount;
    }
    if (indexTotal != mesh.indices.size() || mesh.subMeshes.size() > Keystone::kMaxSubMeshes)
        std::abort();
    return 0;
}
