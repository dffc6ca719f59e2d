/*
 * Feeds OBJ text from memory to the importer and checks the MeshData that comes out: parts,
 * material slots, draw list, interleaved vertices, indices and boxes. Material libraries come
 * through a reader callback, for which Siblings plays the folder beside the file. Tests of valid
 * meshes use the short Import helper, which drops the error text; the two table tests at the end
 * call ImportObjMesh directly, because they report or check the reason. Those tables separate a
 * refused library, which the mesh survives, from a refused mesh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "engine/geometry/ObjImport.h"
#include "tests/support/LogCapture.h"

using namespace Keystone;

namespace
{

// Files beside the OBJ, by name.
struct Siblings
{
    std::map<std::string, std::string> files;
    // The returned function keeps a pointer to this object, so the Siblings must outlive it and
    // stay where it is. Files are looked up when the function is called, by the exact name in the
    // mtllib line.
    MeshSiblingReader Reader()
    {
        return [this](const std::string& name, std::vector<uint8_t>& bytes)
        {
            auto it = files.find(name);
            if (it == files.end())
                return false;
            bytes.assign(it->second.begin(), it->second.end());
            // A file with empty text still counts as found, with no bytes, which keeps an empty
            // library apart from a missing one.
            return true;
        };
    }
};

// Passes the length along with the text, so zero bytes do not end it early. Without a reader
// argument no material library can be read.
bool Import(const std::string& text, MeshData& out, const MeshImportOptions& options = {},
            const MeshSiblingReader& reader = {})
{
    std::string error;
    return ImportObjMesh(text.data(), text.size(), options, out, error, reader);
}

const char* kMaterials = "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n";

// Two objects on "red" then one on "blue".
const char* kThreeParts = "mtllib parts.mtl\n"
                          "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nusemtl red\nf 1 2 3\nf 2 4 3\n"
                          "o b\nv 0 0 1\nv 1 0 1\nv 0 1 1\nusemtl red\nf 5 6 7\n"
                          "o c\nv 0 0 2\nv 2 0 2\nv 0 3 2\nusemtl blue\nf 8 9 10\n";

} // namespace

TEST(ObjImport, MultiMaterialFileGivesPartsSlotsAndBox)
{
    Siblings siblings;
    siblings.files["parts.mtl"] = kMaterials;
    MeshData mesh;
    ASSERT_TRUE(Import(kThreeParts, mesh, {}, siblings.Reader()));
    // Each object is a part of its own, even where two share a material.
    ASSERT_EQ(mesh.subMeshes.size(), 3u);
    // No vertex welding: every face corner is a vertex of its own.
    EXPECT_EQ(mesh.VertexCount(), 12u);
    EXPECT_EQ(mesh.indices.size(), 12u);
    EXPECT_EQ(mesh.subMeshes[0].materialIndex, mesh.subMeshes[1].materialIndex);
    EXPECT_NE(mesh.subMeshes[0].materialIndex, mesh.subMeshes[2].materialIndex);
    // The draw list joins parts by material: a and b on red give 6 + 3 = 9 indices in one draw,
    // and c on blue follows at index 9 with its 3.
    ASSERT_EQ(mesh.drawList.size(), 2u);
    EXPECT_EQ(mesh.drawList[0].indexCount, 9u);
    EXPECT_EQ(mesh.drawList[0].vertexCount, 9u);
    EXPECT_EQ(mesh.drawList[1].firstIndex, 9u);
    EXPECT_EQ(mesh.stride, 48u);
    EXPECT_EQ(mesh.vertices.size(), 12u * 48u);
    // The import turns the file's right-handed space into the engine's left-handed one: z flips.
    EXPECT_FLOAT_EQ(mesh.boxMin.x, 0.0f);
    EXPECT_FLOAT_EQ(mesh.boxMax.x, 2.0f);
    EXPECT_FLOAT_EQ(mesh.boxMax.y, 3.0f);
    // Flipping z also swaps the two ends of the range: 0 to 2 in the file becomes -2 to 0, so the
    // far end is now the minimum.
    EXPECT_FLOAT_EQ(mesh.boxMin.z, -2.0f);
    EXPECT_FLOAT_EQ(mesh.boxMax.z, 0.0f);
    for (uint32_t index : mesh.indices)
        EXPECT_LT(index, mesh.VertexCount());
}

TEST(ObjImport, WithoutMaterialLibraryEveryPartSharesOneSlot)
{
    MeshData mesh;
    ASSERT_TRUE(Import(kThreeParts, mesh));
    EXPECT_EQ(mesh.subMeshes.size(), 3u);
    // The usemtl names differ, but without the library they are not told apart, and all three
    // parts go into a single draw.
    EXPECT_EQ(mesh.drawList.size(), 1u);
}

TEST(ObjImport, ScaleAndOffsetApplyToPositions)
{
    MeshImportOptions options;
    options.scale = 2.0f;
    // The offset is added before scaling: x = 1 becomes (1 + 1) * 2 = 4, where scaling first would
    // give 1 * 2 + 1 = 3.
    options.offset = {1, 0, 0};
    MeshData mesh;
    ASSERT_TRUE(Import("v 1 2 3\nv 2 2 3\nv 1 3 3\nf 1 2 3\n", mesh, options));
    ASSERT_GE(mesh.VertexCount(), 1u);
    // Searches all positions, so the test does not depend on which corner the import stores first.
    bool found = false;
    for (const Vector3& p : mesh.positions)
        found |= p.x == 4.0f && p.y == 4.0f && p.z == -6.0f; // z flipped by the handedness change
    EXPECT_TRUE(found);
    float stored[3];
    std::memcpy(stored, mesh.vertices.data(), sizeof(stored));
    // A vertex begins with its position, and the separate position array must list the vertices in
    // the same order.
    EXPECT_EQ(stored[0], mesh.positions[0].x);
}

TEST(ObjImport, NormalsTangentsAndHandedness)
{
    MeshData mesh;
    // The file has UVs but no normals, so the import has to work the normals out from the
    // triangle.
    ASSERT_TRUE(Import("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n", mesh));
    ASSERT_EQ(mesh.VertexCount(), 3u);
    for (uint32_t v = 0; v < 3; ++v)
    {
        // One 48-byte vertex as floats: position in 0 to 2, normal in 3 to 5, UV in 6 and 7,
        // tangent in 8 to 10 and its handedness in 11.
        float vertex[12];
        std::memcpy(vertex, mesh.vertices.data() + v * 48, sizeof(vertex));
        EXPECT_NEAR(std::fabs(vertex[5]), 1.0f, 1e-5f); // normal along z
        EXPECT_NEAR(std::fabs(vertex[8]), 1.0f, 1e-5f); // tangent along x (u runs along x)
        EXPECT_TRUE(vertex[11] == 1.0f || vertex[11] == -1.0f);
    }
}

TEST(ObjImport, MeshMatricesRecentreEachPartAndAddSkinData)
{
    MeshImportOptions options;
    options.meshMatrices = true;
    MeshData mesh;
    // Box (2,0,-2)-(4,2,0) after the z flip.
    ASSERT_TRUE(Import("v 2 0 0\nv 4 0 0\nv 2 2 2\nf 1 2 3\n", mesh, options));
    EXPECT_EQ(mesh.vertexType, 9u);
    // The 48 bytes of the plain vertex plus eight floats of skin data, 48 + 32 = 80.
    EXPECT_EQ(mesh.stride, 80u);
    ASSERT_EQ(mesh.subMeshes.size(), 1u);
    // The box of the part stays where the file put it, since the centre is needed to move the part
    // back. Only the vertices are shifted: with centre x = 3 the range 2 to 4 becomes -1 to 1.
    EXPECT_FLOAT_EQ(mesh.subMeshes[0].boxMin.x, 2.0f);
    EXPECT_FLOAT_EQ(mesh.subMeshes[0].boxMax.x, 4.0f);
    float lo = 1e9f, hi = -1e9f;
    for (const Vector3& p : mesh.positions)
        lo = std::min(lo, p.x), hi = std::max(hi, p.x);
    EXPECT_FLOAT_EQ(lo, -1.0f);
    EXPECT_FLOAT_EQ(hi, 1.0f);
    float skin[8];
    // The skin data starts right behind the plain vertex, at byte 48.
    std::memcpy(skin, mesh.vertices.data() + 48, sizeof(skin));
    EXPECT_EQ(skin[0], 0.0f);
    EXPECT_EQ(skin[4], 1.0f);
}

TEST(ObjImport, MoreThan65535VerticesKeepFullIndices)
{
    // Separate triangles so that every vertex stays its own.
    std::string text;
    // Three vertices each make 66,000, just past the 65,536 that a 16-bit index can tell apart.
    const int triangles = 22000;
    text.reserve(triangles * 60);
    for (int i = 0; i < triangles; ++i)
    {
        const float x = static_cast<float>(i % 200), y = static_cast<float>(i / 200);
        text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
        text += "v " + std::to_string(x + 0.9f) + " " + std::to_string(y) + " 0\n";
        text += "v " + std::to_string(x) + " " + std::to_string(y + 0.9f) + " 0\n";
        // Negative indices count back from the last vertex read, so the same line fits every
        // triangle.
        text += "f -3 -2 -1\n";
    }
    MeshData mesh;
    ASSERT_TRUE(Import(text, mesh));
    ASSERT_EQ(mesh.VertexCount(), 66000u);
    EXPECT_TRUE(mesh.NeedsIndex32());
    uint32_t largest = 0;
    for (uint32_t index : mesh.indices)
        largest = std::max(largest, index);
    EXPECT_EQ(largest, 65999u);

    // The last triangle (x 199, y 109, z 0) answers a ray through the 32-bit index data.
    const auto packed = PackIndices(mesh.indices, true);
    // The search takes the best hit so far and writes a nearer one back, so it has to start at
    // kNoHit.
    float best = kNoHit;
    IntersectTriangles(mesh.positions.data(), mesh.VertexCount(), packed.data(), true,
                       static_cast<uint32_t>(mesh.indices.size()), 0, static_cast<uint32_t>(mesh.indices.size()),
                       {199.2f, 109.2f, -1}, {199.2f, 109.2f, 1}, best);
    EXPECT_NEAR(best, 0.5f, 1e-4f);
}

TEST(ObjImport, MaterialLibrariesAreCheckedAndAlwaysLetGo)
{
    const struct
    {
        const char* name;
        std::string library;
        // Whether the mesh itself imports. A refused library costs only its materials, while the
        // last two cases fail the whole import.
        bool imports;
        const char* refusal; // the reason the library is refused, or null when it is read
    } cases[] = {
        {"map before the first material", "map_Kd wall.png\nnewmtl red\nKd 1 0 0\n", true,
         "statement before the first material on line 1"},
        {"colour after comments, before the first material", "# red\n\n  # still\nKd 1 0 0\nnewmtl red\n",
         true, "statement before the first material on line 4"},
        {"material on an indented first line (skipped whole)", "  newmtl red\nmap_Kd wall.png\n", true,
         "statement before the first material on line 1"},
        {"empty library", "", true, nullptr},
        {"only comments", "# nothing yet\n", true, nullptr},
        {"byte-order mark before the first material", "\xEF\xBB\xBFnewmtl red\nmap_Kd wall.png\n", true,
         nullptr},
        {"indented statements after the first line",
         "newmtl red\n  map_Kd wall.png\n\tKd 1 0 0\r\nnewmtl blue\n", true, nullptr},
        // The import library throws on these: a library under 8 bytes while its stream is still
        // open (the stream must not be lost), a colour that is no number once it is closed.
        {"library too short to read", "newmtl\n", false, nullptr},
        {"colour that is no number", "newmtl red\nKd red\n", false, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Siblings siblings;
        siblings.files["parts.mtl"] = c.library;
        // A new capture for each case, set up before the import, so a refusal logged by an earlier
        // case cannot satisfy this one.
        Keystone::Test::LogCapture log;
        MeshData mesh;
        std::string error;
        // This text names parts.mtl in its first line, so each case makes the importer ask for the
        // library under test.
        const std::string text = kThreeParts;
        EXPECT_EQ(ImportObjMesh(text.data(), text.size(), {}, mesh, error, siblings.Reader()), c.imports)
            << error;
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE(log.Contains(std::string("material library parts.mtl refused: ") + c.refusal));
        }
        else
        {
            EXPECT_FALSE(log.Contains("material library parts.mtl refused"));
        }
    }
}

TEST(ObjImport, BrokenFilesAreRefusedWithAReason)
{
    const struct
    {
        const char* name;
        // A std::string with a given length, because the noise case begins with a zero byte: as a
        // C string it would be empty, the same as the first case.
        std::string text;
        // One bad face refuses the whole file; there is no partial mesh. A face may stand before
        // its vertices when its indices are absolute, but a negative index counts back from the
        // vertices read so far, so -2 after a single vertex points before the start.
        bool refused;
    } cases[] = {
        {"empty", "", true},
        {"index past the vertices", "v 0 0 0\nv 1 0 0\nf 1 2 3\n", true},
        {"huge index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4000000000\n", true},
        {"zero index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", true},
        {"binary noise", std::string("\x00\xff\x13\x37\x00\x01garbage\xfe", 14), true},
        {"stray bytes in a face", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf\x02\xe8\xba.\x8b 1\n", true},
        {"faces only", "f 1 2 3\n", true},
        {"truncated vertex", "v 0 0\nv 1\nv\nf 1 2 3\n", true},
        {"negative index before the first vertex", "v 0 0 0\nf -1 -2 -3\nv 1 0 0\nv 0 1 0\n", true},
        {"texture index without coordinates", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\n", true},
        {"four parts in a corner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1/1/1 2 3\n", true},
        {"not-a-number coordinates", "v nan nan nan\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", true},
        {"continued line", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 \\\n3\n", true},
        {"unknown statement", "v 0 0 0\nv 1 0 0\nv 0 1 0\ncstype bezier\nf 1 2 3\n", true},
        {"two faces only one of them bad", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\n", true},
        {"statements hidden behind carriage returns", "o v 0\rmap_Kd x q 2 3 40\r", true},
        {"carriage-return line ends", "v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 3\r", false},
        {"face before its vertices", "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", false},
        {"missing material library", "mtllib nowhere.mtl\nusemtl x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", false},
        {"points and lines beside a face", "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1\nl 1 2\nf 1 2 3\n", false},
    };
    for (const auto& c : cases)
    {
        MeshData mesh;
        std::string error;
        // No reader is passed, so the case with a missing material library shows that the mesh
        // imports without it.
        const bool ok = ImportObjMesh(c.text.data(), c.text.size(), {}, mesh, error);
        EXPECT_EQ(ok, !c.refused) << c.name << ": " << error;
        if (c.refused)
        {
            // A refusal must come with a text, as the caller has nothing else to report.
            EXPECT_FALSE(error.empty()) << c.name;
        }
        // Whatever was accepted holds together.
        for (uint32_t index : mesh.indices)
            EXPECT_LT(index, mesh.VertexCount()) << c.name;
        // This runs after a refusal too, where a mesh left empty meets it with 0 bytes for 0
        // vertices. The count is widened first so that the product cannot overflow 32 bits.
        EXPECT_EQ(mesh.vertices.size(), std::size_t(mesh.VertexCount()) * mesh.stride) << c.name;
    }
}
