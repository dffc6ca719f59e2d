/*
 * Builds simple shapes as positions, UVs and triangle lists and turns them into render buffers.
 * The shape functions fill the three arrays in their own way and pass them to _BuildBuffers, which
 * derives tangent-space vertices, packs them and creates the buffers. Spheres and domes start from
 * one subdivided octahedron, a cone is a cylinder with a zero top radius, and a capsule is merged
 * from a cylinder and two domes. Merging works on the source arrays kept in each mesh, not on its
 * buffers, so those arrays must stay consistent with each other.
 */
#include "engine/geometry/MeshGenerator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/geometry/MeshData.h"
#include "engine/geometry/MeshResource.h"
#include "engine/geometry/TangentSpace.h"
#include "engine/render/RenderBuffer.h"

namespace Keystone
{
namespace
{

// Null until onInit stores the node; the static shape functions do not need it.
std::atomic<MeshGenerator*> g_MeshGenerator{nullptr};
constexpr float kPi = 3.14159265358979f;

struct Triangle
{
    Vector3 p[3];
};

// A zero-length vector is divided by 1 instead of 0 and comes back as zero.
Vector3 Unit(const Vector3& v)
{
    const float length = Length(v);
    return v * (1.0f / (length > 0.0f ? length : 1.0f));
}

// The octahedron subdivided `levels` times onto the unit sphere.
std::vector<Triangle> Subdivided(int32_t levels)
{
    const float s = 1.0f / std::sqrt(2.0f);
    const Vector3 top{0, 0, 1}, bottom{0, 0, -1};
    const Vector3 a{s, -s, 0}, b{s, s, 0}, c{-s, s, 0}, d{-s, -s, 0};
    // Corners are ordered so that the right-hand normal points outwards; the split below keeps
    // that order in all four pieces.
    std::vector<Triangle> list = {{{top, a, b}}, {{top, b, c}},    {{top, c, d}},    {{top, d, a}},
                                  {{bottom, b, a}}, {{bottom, c, b}}, {{bottom, d, c}}, {{bottom, a, d}}};
    // Each level multiplies the count by four: 8 faces become 32, then 128 at level 2. Callers
    // clamp levels to 1..5, so the shift stays small.
    list.reserve(8u << (2 * levels));
    for (int32_t level = 0; level < levels; ++level)
    {
        // Fixed before the loop, so triangles appended during this level are not split again until
        // the next one.
        const std::size_t count = list.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            // A copy is needed because list[i] is overwritten with the middle piece before the old
            // corners are used for the other three.
            const Triangle t = list[i];
            const Vector3 ab = Unit((t.p[0] + t.p[1]) * 0.5f);
            const Vector3 bc = Unit((t.p[1] + t.p[2]) * 0.5f);
            const Vector3 ac = Unit((t.p[0] + t.p[2]) * 0.5f);
            list[i] = {{ab, bc, ac}};
            list.push_back({{t.p[0], ab, ac}});
            list.push_back({{ab, t.p[1], bc}});
            list.push_back({{bc, t.p[2], ac}});
        }
    }
    return list;
}

// Longitude around Y as 0..1, running against atan2. The direction +Z gives 1 - 0.5 = 0.5 and +X
// gives 1 - 0.75 = 0.25. The value jumps between 0 and 1 at -Z, where the seam lies.
float SphereU(const Vector3& p)
{
    return 1.0f - (std::atan2(p.x, p.z) / (2.0f * kPi) + 0.5f);
}

// Exchanging the last two corners reverses the winding and leaves the first corner in place.
void PutTriangle(std::vector<uint32_t>& indices, uint32_t a, uint32_t b, uint32_t c, bool swap)
{
    if (swap)
        indices.insert(indices.end(), {a, c, b});
    else
        indices.insert(indices.end(), {a, b, c});
}

} // namespace

// After ReleaseBuffers both pointers are null and nothing is destroyed here.
GeneratedMesh::~GeneratedMesh()
{
    ReleaseRenderBuffer(indexBuffer);
    ReleaseRenderBuffer(vertexBuffer);
}

// Only forgets the pointers, without destroying anything. The caller must copy both pointers
// first, or the buffers can no longer be reached through the mesh.
void GeneratedMesh::ReleaseBuffers()
{
    vertexBuffer = nullptr;
    indexBuffer = nullptr;
}

void MeshGenerator::onInit()
{
    g_MeshGenerator.store(this);
    PluginNode::onInit();
}

MeshGenerator* MeshGenerator::Get()
{
    return g_MeshGenerator.load();
}

// Old buffers are released first, so a mesh can be built again in place. The arrays are taken by
// value and end up in the mesh as the source for later merges, while the buffers hold the separate
// vertex and index lists made by BuildTangentSpace.
void MeshGenerator::_BuildBuffers(GeneratedMesh& mesh, std::vector<Vector3> positions, std::vector<Vector2> uvs,
                                  std::vector<uint32_t> indices, bool wrap)
{
    ReleaseRenderBuffer(mesh.indexBuffer);
    ReleaseRenderBuffer(mesh.vertexBuffer);
    // A UV count that differs from the position count discards the supplied set entirely: the loop
    // overwrites each entry.
    if (uvs.size() != positions.size())
    {
        uvs.resize(positions.size());
        for (std::size_t i = 0; i < positions.size(); ++i)
            uvs[i] = {positions[i].x, positions[i].z};
    }
    std::vector<TangentVertex> vertices;
    std::vector<uint32_t> remapped;
    BuildTangentSpace(positions, uvs, indices, wrap, vertices, remapped);
    // Moved only after BuildTangentSpace has used them.
    mesh.positions = std::move(positions);
    mesh.uvs = std::move(uvs);
    mesh.indices = std::move(indices);
    mesh.vertexType = 8;
    // Without vertices or triangles both buffers stay null; callers that need them have to test
    // for that.
    if (vertices.empty() || remapped.empty())
        return;

    std::vector<uint8_t> bytes(vertices.size() * 48);
    for (std::size_t i = 0; i < vertices.size(); ++i)
    {
        const TangentVertex& v = vertices[i];
        // Twelve floats are the 48 bytes of a type-8 vertex, in the order position, normal, UV,
        // tangent.
        const float packed[12] = {v.position.x, v.position.y, v.position.z, v.normal.x,  v.normal.y,  v.normal.z,
                                  v.uv.x,       v.uv.y,       v.tangent.x,  v.tangent.y, v.tangent.z, v.tangent.w};
        std::memcpy(bytes.data() + i * 48, packed, sizeof(packed));
    }
    // Decided by the built vertex count, not by the number of source positions. The same flag
    // drives the packing and CF_INDEX32, which must agree or the buffer would be read at the wrong
    // width.
    const bool wide = vertices.size() > 65535;
    const std::vector<uint8_t> packedIndices = PackIndices(remapped, wide);
    mesh.vertexBuffer = CreateMeshVertexBuffer(static_cast<uint32_t>(vertices.size()), 8, CF_KEEP_COPY, bytes.data());
    mesh.indexBuffer = CreateMeshIndexBuffer(static_cast<uint32_t>(remapped.size()),
                                             CF_KEEP_COPY | (wide ? CF_INDEX32 : 0), packedIndices.data());
}

// Centred on the origin. Faces share no corners, giving 24 positions, because each face needs its
// own UVs for its cell of a 3 by 2 atlas.
GeneratedMesh* MeshGenerator::CreateBox(float width, float height, float depth, uint32_t flags)
{
    const float hx = width * 0.5f, hy = height * 0.5f, hz = depth * 0.5f;
    // Corners per face in the order the atlas cells are filled.
    const Vector3 corners[6][4] = {
        {{-hx, hy, -hz}, {-hx, hy, hz}, {-hx, -hy, -hz}, {-hx, -hy, hz}},
        {{hx, hy, -hz}, {hx, hy, hz}, {hx, -hy, -hz}, {hx, -hy, hz}},
        {{-hx, -hy, -hz}, {-hx, -hy, hz}, {hx, -hy, -hz}, {hx, -hy, hz}},
        {{-hx, hy, -hz}, {-hx, hy, hz}, {hx, hy, -hz}, {hx, hy, hz}},
        {{-hx, hy, hz}, {hx, hy, hz}, {-hx, -hy, hz}, {hx, -hy, hz}},
        {{-hx, hy, -hz}, {hx, hy, -hz}, {-hx, -hy, -hz}, {hx, -hy, -hz}},
    };
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    std::vector<uint32_t> indices;
    const bool inverted = (flags & MeshGenInverted) != 0;
    for (uint32_t k = 0; k < 6; ++k)
    {
        // Face 4 falls in column 1, row 1: u from 1/3 to 2/3 and v from 0.5 to 1.
        const float u0 = float(k % 3) / 3.0f, u1 = float(k % 3 + 1) / 3.0f;
        const float v0 = (k / 3) * 0.5f, v1 = v0 + 0.5f;
        const Vector2 cell[4] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
        for (int c = 0; c < 4; ++c)
        {
            positions.push_back(corners[k][c]);
            uvs.push_back(cell[c]);
        }
        const uint32_t b = 4 * k;
        // Opposite faces list their corners in the same pattern, so odd faces need the other
        // winding to point outwards. Inverting the box swaps the two cases.
        const bool even = (k % 2 == 0) != inverted;
        if (even)
            indices.insert(indices.end(), {b, b + 2, b + 1, b + 2, b + 3, b + 1});
        else
            indices.insert(indices.end(), {b, b + 1, b + 2, b + 2, b + 1, b + 3});
    }
    auto* mesh = new GeneratedMesh;
    mesh->flags = flags;
    _BuildBuffers(*mesh, std::move(positions), std::move(uvs), std::move(indices), false);
    return mesh;
}

GeneratedMesh* MeshGenerator::CreateSphere(float radius, int32_t levels, uint32_t flags)
{
    // Level 5 already means 8192 triangles and 24576 separate corners.
    levels = std::clamp(levels, 1, 5);
    const std::vector<Triangle> triangles = Subdivided(levels);
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    std::vector<uint32_t> indices;
    positions.reserve(triangles.size() * 3);
    for (uint32_t t = 0; t < triangles.size(); ++t)
    {
        for (const Vector3& p : triangles[t].p)
        {
            // UVs come from the unit point, before the radius is applied. The clamp keeps rounding
            // just past 1 from turning acos into NaN; v is 0 at the top, 0.5 at the equator and 1
            // at the bottom.
            uvs.push_back({SphereU(p), std::acos(std::clamp(p.y, -1.0f, 1.0f)) / kPi});
            positions.push_back(p * radius);
        }
        PutTriangle(indices, 3 * t, 3 * t + 1, 3 * t + 2, (flags & MeshGenInverted) != 0);
    }
    auto* mesh = new GeneratedMesh;
    mesh->flags = flags;
    _BuildBuffers(*mesh, std::move(positions), std::move(uvs), std::move(indices), true);
    return mesh;
}

// Keeps the z >= 0 half of the subdivided octahedron and stands it upright, with its rim at y = 0.
// The optional transform is applied after the radius, so its translation is not scaled; UVs ignore
// both.
GeneratedMesh* MeshGenerator::CreateHemiSphere(int32_t levels, const Matrix4* transform, float radius, uint32_t flags)
{
    levels = levels == 0 ? 1 : std::clamp(levels, 1, 5);
    const std::vector<Triangle> triangles = Subdivided(levels);
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    std::vector<uint32_t> indices;
    uint32_t kept = 0;
    for (const Triangle& t : triangles)
    {
        // Edges of the octahedron lie on z = 0, so no triangle straddles the cut. At level 2 this
        // keeps 64 of 128.
        if (t.p[0].z < 0.0f || t.p[1].z < 0.0f || t.p[2].z < 0.0f)
            continue;
        for (const Vector3& q : t.p)
        {
            const Vector3 p{q.x, q.z, q.y}; // the dome points up +Y
            // The factor 2 spreads the quarter turn from tip to rim over v = 0..1.
            uvs.push_back({SphereU(p), std::acos(std::clamp(p.y, -1.0f, 1.0f)) * 2.0f / kPi});
            Vector3 placed = p * radius;
            if (transform != nullptr)
                placed = Matrix4TransformPoint(*transform, placed);
            positions.push_back(placed);
        }
        // The y-z swap mirrors the triangles: the winding is the sphere's reversed.
        PutTriangle(indices, 3 * kept, 3 * kept + 1, 3 * kept + 2, (flags & MeshGenInverted) == 0);
        // Counts kept triangles, since skipped ones add no positions for the indices to address.
        ++kept;
    }
    auto* mesh = new GeneratedMesh;
    mesh->flags = flags;
    _BuildBuffers(*mesh, std::move(positions), std::move(uvs), std::move(indices), true);
    return mesh;
}

// Stands on y = 0 and reaches up to height. The positions are four rings of n corners, top cap,
// bottom cap, top side and bottom side, followed by the two cap centres. Caps and sides repeat the
// same points because their UVs differ.
GeneratedMesh* MeshGenerator::CreateCylinder(float bottomRadius, float topRadius, float height, uint8_t sides,
                                             uint32_t flags)
{
    const uint32_t n = std::clamp<uint32_t>(sides, 3, 64);
    const bool inverted = (flags & MeshGenInverted) != 0;
    std::vector<Vector3> positions(4 * n + 2);
    std::vector<Vector2> uvs(4 * n + 2);
    for (uint32_t i = 0; i < 4 * n; ++i)
    {
        const uint32_t ring = i / n;
        // i runs on past n, which only adds whole turns, so corner j of each ring has the same
        // direction.
        const float angle = float(i) * (6.283181f / float(n));
        const bool top = ring == 0 || ring == 2;
        const float r = top ? topRadius : bottomRadius;
        const float y = top ? height : 0.0f;
        const Vector3 p{r * std::cos(angle), y, r * std::sin(angle)};
        positions[i] = p;
        if (ring < 2)
            // A ring of radius 0 (the cone's tip) has no cap direction: the cap's centre.
            uvs[i] = r != 0.0f ? Vector2{(p.x / r + 1.0f) * 0.5f, (p.z / r + 1.0f) * 0.5f} : Vector2{0.5f, 0.5f};
        else
            uvs[i] = {1.0f - (std::atan2(p.x, p.z) / (2.0f * kPi) + 0.5f),
                      (height != 0.0f ? y / height : 0.0f) * 0.75f + 0.125f};
    }
    positions[4 * n] = {0, height, 0};
    positions[4 * n + 1] = {0, 0, 0};
    uvs[4 * n] = uvs[4 * n + 1] = {0.5f, 0.5f};

    std::vector<uint32_t> indices;
    indices.reserve(12 * n);
    for (uint32_t j = 0; j < 2 * n; ++j)
    {
        // Closes each ring on itself: with n = 8, corner 7 goes to 0 and corner 15 to 8.
        const uint32_t next = (j % n == n - 1) ? j - (n - 1) : j + 1;
        if (j < n)
            PutTriangle(indices, 4 * n, next, j, inverted);
        else
            PutTriangle(indices, 4 * n + 1, j, next, inverted);
    }
    for (uint32_t j = 0; j < n; ++j)
    {
        const uint32_t t = 2 * n + j, t2 = j == n - 1 ? 2 * n : t + 1;
        const uint32_t u = 3 * n + j, u2 = j == n - 1 ? 3 * n : u + 1;
        // Two triangles close the quad between neighbouring side corners; their order faces
        // outwards, like the caps.
        PutTriangle(indices, t, t2, u, inverted);
        PutTriangle(indices, u, t2, u2, inverted);
    }
    auto* mesh = new GeneratedMesh;
    mesh->flags = flags;
    _BuildBuffers(*mesh, std::move(positions), std::move(uvs), std::move(indices), false);
    return mesh;
}

// The tip remains a full ring of coincident corners at y = height.
GeneratedMesh* MeshGenerator::CreateCone(float radius, float height, uint8_t sides, uint32_t flags)
{
    return CreateCylinder(radius, 0.0f, height, sides, flags);
}

GeneratedMesh* MeshGenerator::CreatePyramid(float e1, float e2, float e3, uint32_t flags)
{
    std::vector<Vector3> positions = {
        {-e1 / 2, 0, e3 / 2}, {e1 / 2, 0, e3 / 2}, {-e1 / 2, 0, -e3 / 2}, {e1 / 2, 0, -e3 / 2}, {0, e2 / 2, 0}};
    std::vector<Vector2> uvs;
    // A zero extent yields a ratio of 0 here instead of a division by zero.
    for (const Vector3& p : positions)
        uvs.push_back({std::atan2(e1 != 0.0f ? p.x / e1 : 0.0f, e3 != 0.0f ? p.z / e3 : 0.0f),
                       e2 != 0.0f ? p.y / e2 : 0.0f});
    std::vector<uint32_t> indices;
    const uint32_t faces[6][3] = {{0, 2, 1}, {1, 2, 3}, {0, 1, 4}, {1, 3, 4}, {3, 2, 4}, {2, 0, 4}};
    for (const auto& f : faces)
        PutTriangle(indices, f[0], f[1], f[2], (flags & MeshGenInverted) != 0);
    auto* mesh = new GeneratedMesh;
    mesh->flags = flags;
    _BuildBuffers(*mesh, std::move(positions), std::move(uvs), std::move(indices), false);
    return mesh;
}

GeneratedMesh* MeshGenerator::CreatePlane(float width, float depth, uint32_t flags)
{
    std::vector<Vector3> positions = {
        {-width / 2, 0, -depth / 2}, {width / 2, 0, -depth / 2}, {-width / 2, 0, depth / 2}, {width / 2, 0, depth / 2}};
    std::vector<Vector2> uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    std::vector<uint32_t> indices;
    // Both lists split the quad along the diagonal 1-2; the normal order faces +Y.
    if ((flags & MeshGenInverted) != 0)
        indices = {0, 1, 2, 3, 2, 1};
    else
        indices = {0, 2, 1, 2, 3, 1};
    auto* mesh = new GeneratedMesh;
    mesh->flags = flags;
    _BuildBuffers(*mesh, std::move(positions), std::move(uvs), std::move(indices), false);
    return mesh;
}

// Returns a new mesh and leaves both inputs untouched and still owned by the caller. Only flags
// common to both survive. If either lacks MeshGenSolid the UVs stay empty, and _BuildBuffers
// derives them from x and z.
GeneratedMesh* MeshGenerator::Merge(const GeneratedMesh& a, const GeneratedMesh& b)
{
    auto* mesh = new GeneratedMesh;
    mesh->flags = a.flags & b.flags;
    std::vector<Vector3> positions = a.positions;
    positions.insert(positions.end(), b.positions.begin(), b.positions.end());
    std::vector<Vector2> uvs;
    if ((mesh->flags & MeshGenSolid) != 0)
    {
        uvs = a.uvs;
        uvs.insert(uvs.end(), b.uvs.begin(), b.uvs.end());
    }
    std::vector<uint32_t> indices = a.indices;
    // With 24 positions in a, index 3 of b becomes 27.
    const uint32_t base = static_cast<uint32_t>(a.positions.size());
    for (uint32_t index : b.indices)
        indices.push_back(index + base);
    _BuildBuffers(*mesh, std::move(positions), std::move(uvs), std::move(indices), false);
    return mesh;
}

// The straight part spans y = 0..height, and the domes extend it by radius at both ends. Domes use
// level 2 whatever sides is. Merging takes two steps, so an intermediate mesh exists besides the
// three pieces.
GeneratedMesh* MeshGenerator::CreateCapsule(float radius, float height, uint8_t sides, uint32_t flags)
{
    GeneratedMesh* body = CreateCylinder(radius, radius, height, sides, flags);
    Matrix4 turn; // 180 degrees about X
    // Negating both Y and Z is a rotation, not a mirror, so the dome's winding stays valid.
    turn[1][1] = -1.0f;
    turn[2][2] = -1.0f;
    GeneratedMesh* bottom = CreateHemiSphere(2, &turn, radius, flags);
    Matrix4 lift;
    Matrix4SetTranslation(lift, Vector3{0, height, 0});
    GeneratedMesh* top = CreateHemiSphere(2, &lift, radius, flags);
    GeneratedMesh* lower = Merge(*body, *bottom);
    GeneratedMesh* whole = Merge(*lower, *top);
    // The merged mesh holds its own arrays and buffers, so the pieces can go, along with their
    // buffers.
    delete body;
    delete bottom;
    delete top;
    delete lower;
    return whole;
}

} // namespace Keystone
