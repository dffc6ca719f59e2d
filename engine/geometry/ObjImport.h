// OBJ import: bytes of a Wavefront OBJ file into MeshData through the model-import library.
// The bytes come from outside the program; a broken or hostile file is refused with the
// library's error text, never read past its ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/geometry/MeshData.h"

namespace Keystone
{

struct MeshImportOptions
{
    float scale = 1.0f;
    Vector3 offset{0, 0, 0};
    // Sub-meshes movable one by one: skin data in the vertices (vertex type 9) and each
    // sub-mesh re-centred on its box centre.
    bool meshMatrices = false;
};

// Reads a file the OBJ names (its material library), by the name the file gives; false when
// there is no such file.
using MeshSiblingReader = std::function<bool(const std::string& name, std::vector<uint8_t>& bytes)>;

// Fills `out` from the file's bytes; false with `error` set when the library refuses them.
// Material libraries come through `readSibling` (none when it is empty).
bool ImportObjMesh(const void* data, std::size_t size, const MeshImportOptions& options, MeshData& out,
                   std::string& error, const MeshSiblingReader& readSibling = {});

} // namespace Keystone
