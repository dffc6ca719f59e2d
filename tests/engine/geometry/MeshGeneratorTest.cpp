/*
 * Builds simple shapes and checks them at two stages: the plain position, UV and index arrays, and
 * the finished vertex buffer with its normals and tangents. The buffer is copied out into typed
 * vertices, and one shared check tests that normal and tangent form a valid frame. The last tests
 * skip the shapes and hand small corner lists straight to BuildTangentSpace, to pin down welding,
 * UV seams and unusable input. The generator returns raw pointers, so each result goes into a
 * unique_ptr that deletes it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/geometry/MeshGenerator.h"
#include "engine/geometry/TangentSpace.h"
#include "engine/render/RenderBuffer.h"
#include "tests/engine/geometry/MeshTestSupport.h"

using namespace Keystone;
using MeshTest::Vertex;

namespace
{

std::vector<Vertex> Vertices(const GeneratedMesh& mesh)
{
    return MeshTest::Vertices(mesh.vertexBuffer);
}

// Unit normal and tangent, perpendicular, w of +-1, nothing NaN.
void ExpectOrthonormal(const GeneratedMesh& mesh, const char* name)
{
    // A failed ASSERT leaves only this helper, so a bad mesh reports its first bad vertex and the
    // calling test goes on. A NaN in a normal or tangent fails the NEAR checks, as no comparison
    // with NaN holds; only the UV needs isfinite.
    for (const Vertex& v : Vertices(mesh))
    {
        const Vector3 t{v.tangent.x, v.tangent.y, v.tangent.z};
        ASSERT_TRUE(std::isfinite(v.uv.x) && std::isfinite(v.uv.y)) << name;
        ASSERT_NEAR(Length(v.normal), 1.0f, 1e-4f) << name;
        ASSERT_NEAR(Length(t), 1.0f, 1e-4f) << name;
        ASSERT_NEAR(Dot(t, v.normal), 0.0f, 1e-4f) << name;
        ASSERT_TRUE(v.tangent.w == 1.0f || v.tangent.w == -1.0f) << name;
    }
}

using MeshPtr = std::unique_ptr<GeneratedMesh>;

} // namespace

TEST(MeshGenerator, ShapeCountsBeforeTheTangentStep)
{
    const struct
    {
        const char* name;
        MeshPtr mesh;
        // Expected sizes of the plain arrays. The sphere has 8 * 4^level separate triangles: 32 *
        // 3 = 96 at level 1, and a request for level 16 stops at level 5 with 8192. Cylinder and
        // cone have 4n + 2 positions and 12n indices, so 8 sides give 34 and 96; 2 sides are
        // raised to 3, giving 14 and 36.
        std::size_t positions, indices;
    } cases[] = {
        {"box", MeshPtr(MeshGenerator::CreateBox(2, 4, 6, MeshGenSolid)), 24, 36},
        {"sphere level 1", MeshPtr(MeshGenerator::CreateSphere(1, 1, MeshGenSolid)), 96, 96},
        {"sphere level 5", MeshPtr(MeshGenerator::CreateSphere(1, 16, MeshGenSolid)), 8192 * 3, 8192 * 3},
        {"hemisphere level 1", MeshPtr(MeshGenerator::CreateHemiSphere(1, nullptr, 1, MeshGenSolid)), 48, 48},
        {"cylinder of 2 sides", MeshPtr(MeshGenerator::CreateCylinder(1, 1, 2, 2, MeshGenSolid)), 14, 36},
        {"cylinder of 8 sides", MeshPtr(MeshGenerator::CreateCylinder(1, 1, 2, 8, MeshGenSolid)), 34, 96},
        {"cone", MeshPtr(MeshGenerator::CreateCone(1, 2, 8, MeshGenSolid)), 34, 96},
        {"pyramid", MeshPtr(MeshGenerator::CreatePyramid(1, 2, 3, MeshGenSolid)), 5, 18},
        {"plane", MeshPtr(MeshGenerator::CreatePlane(2, 2, MeshGenSolid)), 4, 6},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.mesh->positions.size(), c.positions) << c.name;
        EXPECT_EQ(c.mesh->indices.size(), c.indices) << c.name;
        ASSERT_NE(c.mesh->indexBuffer, nullptr) << c.name;
        // The tangent step may split or weld vertices, but it must keep every triangle, so the
        // buffer has as many indices as the plain array.
        EXPECT_EQ(c.mesh->indexBuffer->GetCount(), c.indices) << c.name;
        EXPECT_EQ(c.mesh->vertexType, 8u) << c.name;
        ExpectOrthonormal(*c.mesh, c.name);
    }
}

TEST(MeshGenerator, PlaneWindingNormalsAndTangents)
{
    MeshPtr plane(MeshGenerator::CreatePlane(2, 2, MeshGenSolid));
    EXPECT_EQ(plane->indices, (std::vector<uint32_t>{0, 2, 1, 2, 3, 1}));
    MeshPtr inverted(MeshGenerator::CreatePlane(2, 2, MeshGenSolid | MeshGenInverted));
    // Inverting keeps both triangles and reverses their winding: 0,2,1 becomes 0,1,2 and 2,3,1
    // becomes 3,2,1.
    EXPECT_EQ(inverted->indices, (std::vector<uint32_t>{0, 1, 2, 3, 2, 1}));
    const auto vertices = Vertices(*plane);
    ASSERT_EQ(vertices.size(), 4u);
    for (const Vertex& v : vertices)
    {
        EXPECT_NEAR(v.normal.y, 1.0f, 1e-5f);          // (0,2,1) winds toward +Y in a left-handed frame
        EXPECT_NEAR(v.tangent.x, 1.0f, 1e-5f);         // u grows along +x
        EXPECT_EQ(v.tangent.w, -1.0f);                 // v grows along +z = T x N: generated meshes give -1
    }
}

TEST(MeshGenerator, SphereNormalsPointOutward)
{
    MeshPtr sphere(MeshGenerator::CreateSphere(2, 3, MeshGenSolid));
    for (const Vertex& v : Vertices(*sphere))
    {
        EXPECT_NEAR(Length(v.position), 2.0f, 1e-4f);
        // The dot product is 2 * cos(angle) for radius 2, so 1.9 lets a normal lean about 18
        // degrees from the radius, while one that points inward gives a negative value.
        EXPECT_GT(Dot(v.normal, v.position), 1.9f);
    }
}

TEST(MeshGenerator, ConeTipHasCentreCapUVsAndNoNaN)
{
    MeshPtr cone(MeshGenerator::CreateCone(1, 2, 6, MeshGenSolid));
    // Ring 0 (the top cap ring) has radius 0: every vertex sits at the apex with UV (0.5, 0.5).
    for (uint32_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(cone->positions[i].y, 2.0f);
        EXPECT_NEAR(cone->positions[i].x, 0.0f, 1e-6f);
        EXPECT_EQ(cone->uvs[i].x, 0.5f);
        EXPECT_EQ(cone->uvs[i].y, 0.5f);
    }
    // The cap triangles around the apex have no area and so no normal of their own; the buffer
    // must still hold unit vectors.
    ExpectOrthonormal(*cone, "cone");
}

TEST(MeshGenerator, CapsuleSpansBothEnds)
{
    MeshPtr capsule(MeshGenerator::CreateCapsule(1, 2, 8, MeshGenSolid));
    float lo = 1e9f, hi = -1e9f;
    for (const Vector3& p : capsule->positions)
        lo = std::min(lo, p.y), hi = std::max(hi, p.y);
    // The cylinder part runs from y = 0 to y = 2 and each end adds a half sphere of radius 1,
    // hence -1 and 3.
    EXPECT_NEAR(lo, -1.0f, 1e-5f);
    EXPECT_NEAR(hi, 3.0f, 1e-5f);
    ExpectOrthonormal(*capsule, "capsule");
}

TEST(MeshGenerator, MergeOffsetsTheSecondMeshIndices)
{
    MeshPtr a(MeshGenerator::CreatePlane(1, 1, MeshGenSolid));
    MeshPtr b(MeshGenerator::CreatePlane(1, 1, MeshGenSolid | MeshGenInverted));
    MeshPtr merged(MeshGenerator::Merge(*a, *b));
    EXPECT_EQ(merged->flags, uint32_t(MeshGenSolid));
    ASSERT_EQ(merged->indices.size(), 12u);
    // Index 6 is the first one of b: its 0 moves up by the 4 positions of a. The planes lie on
    // each other, yet nothing is welded, so 4 + 4 = 8 positions remain.
    EXPECT_EQ(merged->indices[6], 4u);
    EXPECT_EQ(merged->positions.size(), 8u);
}

TEST(TangentSpace, WeldsSharedCornersAndSplitsOnUVSeams)
{
    // Two triangles of a quad sharing an edge with equal UVs: four vertices.
    const std::vector<Vector3> p = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 0, 0}, {1, 0, 1}};
    const std::vector<Vector2> uv = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 1}};
    std::vector<TangentVertex> out;
    std::vector<uint32_t> indices;
    BuildTangentSpace(p, uv, {0, 2, 1, 4, 3, 5}, false, out, indices);
    // Corner 5 equals corner 3; corner 4 equals corner 0.
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(indices.size(), 6u);

    // A corner with another UV stays apart.
    std::vector<Vector2> seam = uv;
    seam[4] = {0.5f, 0.5f};
    BuildTangentSpace(p, seam, {0, 2, 1, 4, 3, 5}, false, out, indices);
    // Corner 4 no longer matches corner 0, which makes five vertices. The same output vectors are
    // passed again, so this also shows that they are replaced; appending would give 4 + 5 = 9.
    EXPECT_EQ(out.size(), 5u);
}

TEST(TangentSpace, DegenerateUVsStillGiveAPerpendicularTangent)
{
    const std::vector<Vector3> p = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    // Equal UVs span no area, so no tangent direction can be derived from them and the builder has
    // to pick one from the normal.
    const std::vector<Vector2> uv = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    std::vector<TangentVertex> out;
    std::vector<uint32_t> indices;
    BuildTangentSpace(p, uv, {0, 2, 1, 0, 1, 9}, false, out, indices);
    ASSERT_EQ(out.size(), 3u); // the triangle with index 9 is dropped
    EXPECT_EQ(indices.size(), 3u);
    for (const TangentVertex& v : out)
    {
        const Vector3 t{v.tangent.x, v.tangent.y, v.tangent.z};
        EXPECT_NEAR(Length(t), 1.0f, 1e-5f);
        EXPECT_NEAR(Dot(t, v.normal), 0.0f, 1e-5f);
    }
}
