/*
 * Checks the mesh helpers that work on plain arrays, without a renderer or a fixture: segment
 * tests against one triangle and against an indexed range, the merging of sub-meshes into draws,
 * and the packing of indices. Hits are given as a fraction of the way from the segment's start to
 * its end. The caller's value is both input and output, so it has to be set before a call and
 * stays as it was on a miss.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/geometry/MeshData.h"

using namespace Keystone;

namespace
{
// A right triangle in the plane z = 0, so a segment along z meets it where z changes sign.
const Vector3 kA{0, 0, 0}, kB{1, 0, 0}, kC{0, 1, 0};
}

TEST(TriangleRay, HitsMissesBehindAndParallel)
{
    // The expected fraction is the distance to the plane over the segment's length: from z = 1 to
    // z = -3 the plane comes after 1 of 4 units, so 0.25. It is not read for a miss.
    const struct
    {
        const char* name;
        Vector3 start, end;
        bool hit;
        float t;
    } cases[] = {
        {"through the middle", {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, true, 0.5f},
        {"from the back side", {0.25f, 0.25f, 1}, {0.25f, 0.25f, -3}, true, 0.25f},
        {"beside the triangle", {2, 2, -1}, {2, 2, 1}, false, 0},
        {"plane behind the start", {0.25f, 0.25f, 1}, {0.25f, 0.25f, 2}, false, 0},
        {"plane beyond the end", {0.25f, 0.25f, -2}, {0.25f, 0.25f, -1}, false, 0},
        {"parallel in the plane", {-1, 0.25f, 0}, {2, 0.25f, 0}, false, 0},
        {"parallel above", {-1, 0.25f, 1}, {2, 0.25f, 1}, false, 0},
        {"no length", {0.25f, 0.25f, 0}, {0.25f, 0.25f, 0}, false, 0},
        {"ends on the plane", {0.25f, 0.25f, -1}, {0.25f, 0.25f, 0}, true, 1.0f},
    };
    for (const auto& c : cases)
    {
        // No hit can give -7, so finding it afterwards shows that a miss left the value alone.
        float t = -7.0f;
        EXPECT_EQ(IntersectTriangle(kA, kB, kC, c.start, c.end, t), c.hit) << c.name;
        if (c.hit)
            EXPECT_NEAR(t, c.t, 1e-5f) << c.name;
        else
            EXPECT_EQ(t, -7.0f) << c.name;
    }
}

TEST(TriangleRay, DegenerateTriangleNeverHits)
{
    float t = 0;
    // The three corners lie on the x axis, so the triangle has no area although the segment
    // crosses that line.
    EXPECT_FALSE(IntersectTriangle(kA, kB, Vector3{2, 0, 0}, {0.5f, 0, -1}, {0.5f, 0, 1}, t));
}

TEST(TriangleRay, KeepsTheNearestAndHonoursIndexWidth)
{
    // Two parallel triangles at z = 1 and z = 3; the segment runs from z = 0 to z = 4.
    const std::vector<Vector3> positions = {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    const std::vector<uint32_t> indices = {0, 1, 2, 3, 4, 5};
    for (bool wide : {false, true})
    {
        const std::vector<uint8_t> packed = PackIndices(indices, wide);
        // The farther triangle comes first in the list, so stopping at the first hit would give
        // 3/4 instead of 1/4.
        float best = kNoHit;
        IntersectTriangles(positions.data(), 6, packed.data(), wide, 6, 0, 6, {0.2f, 0.2f, 0}, {0.2f, 0.2f, 4}, best);
        EXPECT_NEAR(best, 0.25f, 1e-5f);
        // Only the first triangle.
        best = kNoHit;
        IntersectTriangles(positions.data(), 6, packed.data(), wide, 6, 0, 3, {0.2f, 0.2f, 0}, {0.2f, 0.2f, 4}, best);
        EXPECT_NEAR(best, 0.75f, 1e-5f);
    }
}

TEST(TriangleRay, IndicesPastThePositionsOrTheDataAreSkipped)
{
    const std::vector<Vector3> positions = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    const std::vector<uint32_t> indices = {0, 1, 7};
    float best = kNoHit;
    // Index 7 has no position among the three, so its whole triangle is passed over and the best
    // value stays as it was.
    IntersectTriangles(positions.data(), 3, indices.data(), true, 3, 0, 3, {0.2f, 0.2f, 0}, {0.2f, 0.2f, 2}, best);
    EXPECT_EQ(best, kNoHit);
    const std::vector<uint32_t> good = {0, 1, 2};
    // 300 indices are asked for but the data holds 3, so the range is cut to the one triangle
    // there, met halfway at z = 1.
    IntersectTriangles(positions.data(), 3, good.data(), true, 3, 0, 300, {0.2f, 0.2f, 0}, {0.2f, 0.2f, 2}, best);
    EXPECT_NEAR(best, 0.5f, 1e-5f);
    best = kNoHit;
    // This range starts at 6, already past the three indices, and leaves nothing to test.
    IntersectTriangles(positions.data(), 3, good.data(), true, 3, 6, 3, {0.2f, 0.2f, 0}, {0.2f, 0.2f, 2}, best);
    EXPECT_EQ(best, kNoHit);
}

TEST(DrawList, MergesRunsOfEqualMaterial)
{
    std::vector<SubMesh> subs(3);
    // The first two parts share material 0 and their indices adjoin, 0 to 5 and 6 to 8, so a
    // single draw of 9 can cover both.
    subs[0] = {0, 4, 0, 6, 0, {0, 0, 0}, {1, 1, 1}};
    subs[1] = {0, 3, 4, 3, 6, {5, 5, 5}, {6, 6, 6}};
    subs[2] = {1, 3, 7, 3, 9, {}, {}};
    const auto list = BuildDrawList(subs);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].vertexCount, 7u);
    EXPECT_EQ(list[0].indexCount, 9u);
    EXPECT_EQ(list[0].firstIndex, 0u);
    // The merged entry keeps the first part's box, 1 and not 6, so it does not bound the whole
    // run.
    EXPECT_EQ(list[0].boxMax.x, 1.0f);
    EXPECT_EQ(list[1].materialIndex, 1u);
    EXPECT_EQ(list[1].firstIndex, 9u);
}

TEST(PackIndices, SixteenBitValuesWhenNarrow)
{
    // 65535 is the largest value that fits in 16 bits; 70000 below needs the wide form.
    const std::vector<uint32_t> indices = {1, 65535, 2};
    const auto narrow = PackIndices(indices, false);
    ASSERT_EQ(narrow.size(), 6u);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(narrow.data())[1], 65535);
    const auto wide = PackIndices({70000u}, true);
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(wide.data()), 70000u);
}
