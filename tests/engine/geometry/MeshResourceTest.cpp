/*
 * Follows a mesh from an OBJ file to what its users see: buffers, position and index data for
 * physics, ray tests, matrices per instance and recorded draws. Most tests write a file, load it
 * with Load and take an instance with Instance. The file must be written first, because Load runs
 * onLoad at once, and an instance has no mesh matrices before its own onLoad. The last test takes
 * the other way in: definitions in XML sections and a scene file create the mesh and its instance
 * without a direct load call.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/render/Material.h"
#include "tests/engine/geometry/MeshTestSupport.h"
#include "tests/engine/scene/SceneTestSupport.h"

using namespace Keystone;
using MeshTest::MeshResourceTest;

namespace
{

// A unit square at z = 0 made of two triangles, without UVs or normals. The import does not weld,
// so its 6 face corners become 6 vertices, not 4.
const char* kQuad = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n";

} // namespace

TEST_F(MeshResourceTest, LoadsThroughTheFileSystemAndServesPhysics)
{
    Write("meshes/quad.obj", kQuad);
    MeshResource* mesh = Load("meshes/quad.obj");
    EXPECT_TRUE(mesh->IsLoaded());
    ASSERT_NE(mesh->GetVertexBuffer(), nullptr);
    EXPECT_EQ(mesh->GetVertexBuffer()->GetVertexType(), 8u);
    uint32_t count = 0, stride = 0;
    const Vector3* positions = mesh->GetPositions(count, stride);
    ASSERT_NE(positions, nullptr);
    EXPECT_EQ(count, 6u);
    // Positions come as a packed array of three floats, 12 bytes each, apart from the 48-byte
    // vertices of the buffer.
    EXPECT_EQ(stride, 12u);
    // Starts with the opposite of the expected answer, so the check below passes only if the call
    // writes the flag. Six vertices fit 16-bit indices.
    bool is32Bit = true;
    uint32_t indexCount = 0;
    const void* indices = mesh->GetIndexData(is32Bit, indexCount);
    ASSERT_NE(indices, nullptr);
    EXPECT_FALSE(is32Bit);
    EXPECT_EQ(indexCount, 6u);
    float box[6];
    mesh->GetBoundingBox(box);
    // The box holds the minimum in elements 0 to 2 and the maximum in 3 to 5, so these are the
    // largest x and y.
    EXPECT_FLOAT_EQ(box[3], 1.0f);
    EXPECT_FLOAT_EQ(box[4], 1.0f);
}

TEST_F(MeshResourceTest, MissingEmptyAndBrokenFilesLoadEmpty)
{
    Write("meshes/empty.obj", "");
    Write("meshes/broken.obj", "v 0 0 0\nf 1 2 3\n");
    for (const char* name : {"meshes/none.obj", "meshes/empty.obj", "meshes/broken.obj"})
    {
        MeshResource* mesh = Load(name);
        // Loaded means that the attempt is over, not that there is geometry: a missing, empty or
        // refused file ends here too. Users have to check the buffer and the index pointer.
        EXPECT_TRUE(mesh->IsLoaded()) << name;
        EXPECT_EQ(mesh->GetVertexBuffer(), nullptr) << name;
        bool is32Bit = true;
        // A non-zero start value shows that the call resets the count even when it returns null.
        uint32_t count = 7;
        EXPECT_EQ(mesh->GetIndexData(is32Bit, count), nullptr) << name;
        EXPECT_EQ(count, 0u) << name;
        EXPECT_FALSE(is32Bit) << name;
        MeshResourceInstance* instance = Instance(mesh);
        EXPECT_FALSE(mesh->IntersectRay(instance, {0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, nullptr)) << name;
    }
}

TEST_F(MeshResourceTest, RayTestThroughTheInstance)
{
    Write("meshes/quad.obj", kQuad);
    MeshResource* mesh = Load("meshes/quad.obj");
    MeshResourceInstance* instance = Instance(mesh);
    float t = -1.0f;
    EXPECT_TRUE(mesh->IntersectRay(instance, {0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, &t));
    // The result is the fraction of the way from start to end, not a distance: the segment runs
    // from z = -1 to z = 1 and meets z = 0 halfway.
    EXPECT_NEAR(t, 0.5f, 1e-5f);
    // Behind the start, parallel, and a miss.
    EXPECT_FALSE(mesh->IntersectRay(instance, {0.2f, 0.2f, 1}, {0.2f, 0.2f, 2}, &t));
    EXPECT_FALSE(mesh->IntersectRay(instance, {-1, 0.2f, 0}, {2, 0.2f, 0}, &t));
    EXPECT_FALSE(mesh->IntersectRay(instance, {5, 5, -1}, {5, 5, 1}, &t));
    // The same segment that hit above gives no hit without an instance.
    EXPECT_FALSE(mesh->IntersectRay(nullptr, {0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, &t));
}

TEST_F(MeshResourceTest, LargeMeshUsesThirtyTwoBitIndices)
{
    std::string text;
    const int triangles = 22000; // 66,000 vertices
    for (int i = 0; i < triangles; ++i)
    {
        // Fills a grid 200 wide and 110 high, so x ends at 199 and y at 109. Sides of 0.9 leave a
        // gap between neighbours, and the relative face indices always mean the three vertices
        // just written.
        const int x = i % 200, y = i / 200;
        text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\nv " + std::to_string(x) + ".9 " +
                std::to_string(y) + " 0\nv " + std::to_string(x) + " " + std::to_string(y) + ".9 0\nf -3 -2 -1\n";
    }
    Write("meshes/large.obj", text);
    MeshResource* mesh = Load("meshes/large.obj");
    ASSERT_NE(mesh->GetIndexBuffer(), nullptr);
    EXPECT_NE(mesh->GetIndexBuffer()->GetCreateFlags() & CF_INDEX32, 0);
    bool is32Bit = false;
    uint32_t count = 0;
    const auto* indices = static_cast<const uint32_t*>(mesh->GetIndexData(is32Bit, count));
    ASSERT_NE(indices, nullptr);
    EXPECT_TRUE(is32Bit);
    EXPECT_EQ(count, 66000u);
    // Vertices stay in file order, so the last triangle owns 65997 to 65999 and any of them
    // divided by 3 gives 21999. An index cut to 16 bits would give a far smaller number.
    EXPECT_EQ(indices[count - 1] / 3, 21999u);
    MeshResourceInstance* instance = Instance(mesh);
    float t = 0;
    // Only the last triangle covers this point, so the hit depends on indices above 65535.
    EXPECT_TRUE(mesh->IntersectRay(instance, {199.2f, 109.2f, -1}, {199.2f, 109.2f, 1}, &t));
    EXPECT_NEAR(t, 0.5f, 1e-4f);
}

TEST_F(MeshResourceTest, MeshMatricesStartAtTheBoxCentres)
{
    // Box (2,0,-2)-(4,2,0) after the handedness change: centre (3, 1, -1).
    Write("meshes/piece.obj", "v 2 0 0\nv 4 0 0\nv 2 2 2\nf 1 2 3\n");
    MeshResource* mesh = Load("meshes/piece.obj", true);
    ASSERT_TRUE(mesh->HasMeshMatrices());
    MeshResourceInstance* instance = Instance(mesh);
    ASSERT_EQ(instance->GetMeshCount(), 1u);
    const float* m = instance->GetMeshMatrices();
    ASSERT_NE(m, nullptr);
    // Three rows of four floats with the translation at the end of each row, in elements 3, 7 and
    // 11.
    const float expected[12] = {1, 0, 0, 3, 0, 1, 0, 1, 0, 0, 1, -1};
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(m[i], expected[i]) << i;
    // The piece is back in place for the ray test: its triangle crosses x = 3 near y = 0.5.
    float t = 0;
    // The stored vertices are centred on the origin and span x from -1 to 1, so a ray at x = 3 can
    // only hit after the matrix has moved them back.
    EXPECT_TRUE(mesh->IntersectRay(instance, {3.0f, 0.5f, 1}, {3.0f, 0.5f, -3}, &t));

    // Matrices only move once world matrices are on; a bad index changes nothing.
    const float moved[12] = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0};
    instance->SetMeshMatrix(moved, 0);
    // World matrices are still off, so the call is ignored and the box centre stays.
    EXPECT_FLOAT_EQ(instance->GetMeshMatrices()[3], 3.0f);
    instance->SetWorldMeshMatrices(true);
    instance->SetMeshMatrix(moved, 0);
    EXPECT_FLOAT_EQ(instance->GetMeshMatrices()[3], 10.0f);
    instance->SetWorldMeshMatrices(true); // already on: no reset
    EXPECT_FLOAT_EQ(instance->GetMeshMatrices()[3], 10.0f);
    instance->SetMeshMatrix(moved, 5);
    EXPECT_FLOAT_EQ(instance->GetMeshMatrices()[3], 10.0f);
}

TEST_F(MeshResourceTest, MeshMatricesWithoutMatrixArrayReportNoHit)
{
    Write("meshes/piece.obj", "v 2 0 0\nv 4 0 0\nv 2 2 2\nf 1 2 3\n");
    MeshResource* mesh = Load("meshes/piece.obj", true);
    // Goes around the Instance helper, which would call onLoad and create the matrices. Without
    // them the centred vertices cannot be put in place, so the ray that hits in the test above
    // must miss.
    auto* instance = static_cast<MeshResourceInstance*>(mesh->GetInstance()); // never loaded
    ASSERT_EQ(instance->GetMeshMatrices(), nullptr);
    float t = 0;
    EXPECT_FALSE(mesh->IntersectRay(instance, {3.0f, 0.5f, 1}, {3.0f, 0.5f, -3}, &t));
}

namespace
{

using namespace Keystone::Test;

// A level as a designer writes it: the mesh and the material it draws with are defined in their
// sections, and the scene file places the mesh by name.
class MeshDefinitionTest : public SceneFixture
{
protected:
    void WriteData() override
    {
        WriteFile("meshes/quad.obj", kQuad);
        WriteFile("resources/Material.xml", ObjectElement("Material", "paint", "Material"));
        WriteFile("resources/Mesh.xml",
                  ObjectElement("MeshResource", "tile", "MeshResource",
                                Att("FileName", "meshes/quad.obj") + Att("Scale", "2") +
                                    InstanceAtt("Material", "paint", "MaterialInstance", "MaterialManager")));
        // The scene only names the mesh and gives a position. Scale 2 comes from the definition
        // and x = 3 from here, so the checks below can tell which file a value came from.
        WriteFile("scenes/yard.scene",
                  PlacedActor("Tile", "(3,0,0)", "tile", "MeshResourceInstance", "MeshResourceManager"));
    }
    void CreateMorePlugins() override
    {
        renderer = CreatePlugin<MeshTest::RecordingRenderer>(root);
        // The mesh definition asks for its material through the MaterialManager by name, so both
        // managers have to exist in this tree.
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        meshes = CreatePlugin<MeshResourceManager>(root);
        moreManagers = {materials, meshes};
    }

    MeshTest::RecordingRenderer* renderer = nullptr;
    MaterialManager* materials = nullptr;
    MeshResourceManager* meshes = nullptr;
    // As a member it exists before SetUp runs, earlier than anything the test body could create.
    LogCapture log;
};

} // namespace

TEST_F(MeshDefinitionTest, AMeshDefinedInItsSectionIsPlacedByASceneFileAndDraws)
{
    auto* tile = dynamic_cast<MeshResource*>(meshes->FindResource("tile"));
    // The cast gives null both for a missing resource and for one of another class, so this check
    // covers both.
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->Get("FileName").ToString(), "meshes/quad.obj");
    Resource* paint = materials->FindResource("paint");
    ASSERT_NE(paint, nullptr);
    // The material slot holds an instance of the material of the other section.
    auto* slot = dynamic_cast<MaterialInstance*>(tile->GetMaterial(0));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetMaster(), paint);

    LoadSceneFile("yard.scene");
    auto* instance = PlacedInstance<MeshResourceInstance>("Tile");
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetMaster(), tile);
    EXPECT_EQ(instance->GetOwner(), scene->FindObject("Tile"));
    // The test calls no onLoad itself; loading the scene has to bring both the mesh and its
    // instance to the loaded state.
    EXPECT_TRUE(tile->IsLoaded());
    EXPECT_TRUE(instance->IsLoaded());
    EXPECT_TRUE(instance->IsActive());
    float box[6];
    tile->GetBoundingBox(box);
    EXPECT_FLOAT_EQ(box[3], 2.0f); // the definition's scale
    Matrix4 world;
    instance->GetMatrix(world);
    // Matrix4 keeps the translation in its fourth row, unlike the mesh matrices with theirs at the
    // end of each row.
    EXPECT_FLOAT_EQ(world.m[3][0], 3.0f);
    // Drops draws recorded so far, so that only the Render call below is counted. One material
    // slot gives one draw with all 6 indices.
    renderer->draws.clear();
    instance->Render();
    ASSERT_EQ(renderer->draws.size(), 1u);
    EXPECT_EQ(renderer->draws[0].indexCount, 6u);
    ExpectNoLoadErrors(log);
}
