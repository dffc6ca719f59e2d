/*
 * Welds triangle corners into output vertices through hash maps keyed on exact float bits. A first
 * pass drops triangles with bad indices and totals the normals by position. A second pass finds or
 * creates the output vertex of each corner and adds its triangle's tangent and bitangent there. A
 * last pass turns those sums into unit tangents with a sign, so it must follow the whole second
 * pass.
 */
#include "engine/geometry/TangentSpace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace Keystone
{
namespace
{

// Equality and hash both work on the raw bytes, which five floats fill without padding.
// Coordinates must go through Canon first, and values that differ in their last bit do not weld.
struct CornerKey
{
    float p[3];
    float uv[2];
    bool operator==(const CornerKey& o) const { return std::memcmp(this, &o, sizeof(CornerKey)) == 0; }
};

struct CornerHash
{
    std::size_t operator()(const CornerKey& k) const
    {
        uint32_t words[5];
        std::memcpy(words, &k, sizeof(words));
        std::size_t h = 1469598103934665603ull;
        for (uint32_t w : words)
            h = (h ^ w) * 1099511628211ull;
        return h;
    }
};

struct PositionKey
{
    float p[3];
    bool operator==(const PositionKey& o) const { return std::memcmp(p, o.p, sizeof(p)) == 0; }
};

struct PositionHash
{
    std::size_t operator()(const PositionKey& k) const
    {
        uint32_t words[3];
        std::memcpy(words, k.p, sizeof(words));
        return (std::size_t(words[0]) * 73856093u) ^ (std::size_t(words[1]) * 19349663u) ^
               (std::size_t(words[2]) * 83492791u);
    }
};

// -0 and +0 weld together.
float Canon(float v)
{
    return v == 0.0f ? 0.0f : v;
}

Vector3 Normalised(const Vector3& v)
{
    const float length = Length(v);
    // A zero vector comes back unchanged instead of being divided by zero, so callers must test
    // for it.
    return length > 0.0f ? v * (1.0f / length) : v;
}

// Any unit vector perpendicular to n.
Vector3 Perpendicular(const Vector3& n)
{
    // The axis is picked so that it cannot be nearly parallel to n, which would make the cross
    // product vanish. For n = (0, 1, 0) the axis is X and the result is (1, 0, 0).
    const Vector3 axis = std::fabs(n.x) < 0.9f ? Vector3{1, 0, 0} : Vector3{0, 1, 0};
    return Normalised(Cross(Cross(n, axis), n));
}

} // namespace

void BuildTangentSpace(const std::vector<Vector3>& positions, const std::vector<Vector2>& uvs,
                       const std::vector<uint32_t>& indices, bool fixCylindricalWrap,
                       std::vector<TangentVertex>& out, std::vector<uint32_t>& outIndices)
{
    out.clear();
    outIndices.clear();
    const std::size_t n = positions.size();

    // Smoothed normals per position.
    std::unordered_map<PositionKey, Vector3, PositionHash> normals;
    auto positionKey = [](const Vector3& p) { return PositionKey{{Canon(p.x), Canon(p.y), Canon(p.z)}}; };
    std::vector<uint32_t> triangles;
    triangles.reserve(indices.size());
    // One or two leftover indices at the end are ignored.
    for (std::size_t i = 0; i + 3 <= indices.size(); i += 3)
    {
        if (indices[i] >= n || indices[i + 1] >= n || indices[i + 2] >= n)
            continue;
        triangles.insert(triangles.end(), {indices[i], indices[i + 1], indices[i + 2]});
        const Vector3& a = positions[indices[i]];
        const Vector3 faceNormal = Cross(positions[indices[i + 1]] - a, positions[indices[i + 2]] - a); // area-weighted
        for (int k = 0; k < 3; ++k)
            normals[positionKey(positions[indices[i + k]])] += faceNormal;
    }

    // Corners welded by position and UV; tangents and bitangents summed per welded vertex.
    std::unordered_map<CornerKey, uint32_t, CornerHash> welded;
    std::vector<Vector3> bitangents;
    for (std::size_t t = 0; t < triangles.size(); t += 3)
    {
        Vector2 uv[3];
        // A vertex without a UV reads as (0, 0).
        for (int k = 0; k < 3; ++k)
            uv[k] = triangles[t + k] < uvs.size() ? uvs[triangles[t + k]] : Vector2{0, 0};
        if (fixCylindricalWrap)
        {
            const float lo = std::min({uv[0].x, uv[1].x, uv[2].x});
            const float hi = std::max({uv[0].x, uv[1].x, uv[2].x});
            // With u values 0.9, 0.95 and 0.1 the span is 0.85, so 0.1 becomes 1.1 and the span
            // shrinks to 0.2. The moved value enters the weld key below, which is what splits the
            // seam vertex.
            if (hi - lo > 0.5f)
                for (Vector2& c : uv)
                    if (c.x < 0.5f)
                        c.x += 1.0f;
        }
        const Vector3& p0 = positions[triangles[t]];
        const Vector3 e1 = positions[triangles[t + 1]] - p0, e2 = positions[triangles[t + 2]] - p0;
        const float du1 = uv[1].x - uv[0].x, dv1 = uv[1].y - uv[0].y;
        const float du2 = uv[2].x - uv[0].x, dv2 = uv[2].y - uv[0].y;
        const float det = du1 * dv2 - du2 * dv1;
        Vector3 tangent{0, 0, 0}, bitangent{0, 0, 0};
        // A triangle with no usable UV area adds zero to the sums but still emits its three
        // indices.
        if (std::isfinite(det) && std::fabs(det) > 1e-12f)
        {
            const float r = 1.0f / det;
            tangent = (e1 * dv2 - e2 * dv1) * r;
            bitangent = (e2 * du1 - e1 * du2) * r;
        }
        for (int k = 0; k < 3; ++k)
        {
            const Vector3& p = positions[triangles[t + k]];
            const CornerKey key{{Canon(p.x), Canon(p.y), Canon(p.z)}, {Canon(uv[k].x), Canon(uv[k].y)}};
            // The index offered is the one the push_back below will fill. The bitangents list
            // grows in step with out, so one index serves both.
            auto [it, added] = welded.try_emplace(key, static_cast<uint32_t>(out.size()));
            if (added)
            {
                TangentVertex v;
                v.position = p;
                v.normal = Normalised(normals[positionKey(p)]);
                v.uv = uv[k];
                v.tangent = {0, 0, 0, 0};
                out.push_back(v);
                bitangents.push_back({0, 0, 0});
            }
            // Taken after the push_back, which may move the array's storage.
            TangentVertex& v = out[it->second];
            v.tangent.x += tangent.x, v.tangent.y += tangent.y, v.tangent.z += tangent.z;
            bitangents[it->second] += bitangent;
            outIndices.push_back(it->second);
        }
    }

    for (std::size_t i = 0; i < out.size(); ++i)
    {
        TangentVertex& v = out[i];
        // Opposite faces can cancel out and flat triangles add nothing, so +Y is used where no
        // normal is left.
        if (LengthSquared(v.normal) == 0.0f)
            v.normal = {0, 1, 0};
        const Vector3 sum{v.tangent.x, v.tangent.y, v.tangent.z};
        Vector3 tangent = sum - v.normal * Dot(v.normal, sum);
        // The sum may be zero or run along the normal, leaving nothing after the projection; a
        // perpendicular is then made up.
        tangent = LengthSquared(tangent) > 1e-20f ? Normalised(tangent) : Perpendicular(v.normal);
        // For T = X, N = Z and a bitangent along Y, T x N is -Y, the dot product is negative and w
        // is +1. Mirroring u flips T, and w becomes -1.
        const float w = Dot(bitangents[i], Cross(tangent, v.normal)) > 0.0f ? -1.0f : 1.0f;
        v.tangent = {tangent.x, tangent.y, tangent.z, w};
    }
}

} // namespace Keystone
