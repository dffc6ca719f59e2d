// The frame's ground rectangles (Keystone::GroundMesh, game/map/Map.h): the queue, the grids laid
// over the terrain and their drawing through the immediate renderer.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "game/map/Map.h"
#include "game/render/RendererTundra.h"

namespace Keystone
{

namespace
{

constexpr uint32_t kStageTransparent = 2;
constexpr uint32_t kStageAdditive = 8;
constexpr std::size_t kFloatsPerVertex = 9;
// Beyond this a corner is no place on any map (and would overflow the grid's integer cells).
constexpr float kMaxCoordinate = 1.0e7f;

// A 32-bit word taken by changing it from 0 to 1, yielding while that fails.
std::atomic<uint32_t> g_Spin{0};

class SpinGuard
{
public:
    SpinGuard()
    {
        uint32_t expected = 0;
        while (!g_Spin.compare_exchange_weak(expected, 1u, std::memory_order_acquire))
        {
            expected = 0;
            std::this_thread::yield();
        }
    }
    ~SpinGuard() { g_Spin.fetch_sub(1u, std::memory_order_release); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;
};

// Ascending by batch key; the arrays are emptied each frame, the keys stay.
std::map<uint64_t, std::vector<GroundMesh::Quad>> g_Batches;

ResourceManager* Materials()
{
    return dynamic_cast<ResourceManager*>(Plugins::Get(MaterialManager::ClassKey));
}

bool Usable(const Vector2& minimum, const Vector2& maximum)
{
    const float values[4] = {minimum.x, minimum.y, maximum.x, maximum.y};
    for (float v : values)
        if (!(std::fabs(v) <= kMaxCoordinate))
            return false; // NaN or out of any map
    return maximum.x > minimum.x && maximum.y > minimum.y;
}

} // namespace

uint64_t GroundMesh::BatchKey(Scriptable* material)
{
    auto* resource = dynamic_cast<Resource*>(material);
    if (resource == nullptr)
        return 0;
    uint32_t high = 0;
    // Particle materials order their batches by "Priority", after every other material.
    if (Scriptable::FindAttribute(material, "Priority") != nullptr)
        high = static_cast<uint32_t>(material->Get("Priority").ToInt()) + 2147483647u;
    return uint64_t(high) << 32 | resource->GetSerial();
}

bool GroundMesh::Create(const Vector2& minimum, const Vector2& maximum, Scriptable* material, float yaw,
                        float lifeTime, float height, const Vector4& colour, Entity*)
{
    auto* resource = dynamic_cast<Resource*>(material);
    if (resource == nullptr)
        return false;
    return Create(minimum, maximum, resource->GetSerial(), yaw, lifeTime, &height, nullptr, colour);
}

bool GroundMesh::Create(const Vector2& minimum, const Vector2& maximum, uint32_t materialID, float yaw,
                        float age, const float* fixedHeight, MeshCache** cacheSlot, const Vector4& colour)
{
    // An empty, inverted or non-finite rectangle has no grid (and would divide by its extent).
    if (!Usable(minimum, maximum))
        return false;
    ResourceManager* materials = Materials();
    Resource* material =
        materials != nullptr && materialID != 0 ? materials->FindResourceByID(materialID) : nullptr;
    if (material == nullptr)
        return false;
    Quad quad;
    quad.minimum = minimum;
    quad.maximum = maximum;
    quad.yaw = yaw;
    quad.lifeTime = age;
    quad.colour = colour;
    quad.textureAngle = -(yaw * 0.017453292f);
    quad.hasFixedHeight = fixedHeight != nullptr;
    quad.height = fixedHeight != nullptr ? *fixedHeight : 0.0f;
    quad.cacheSlot = cacheSlot;
    const uint64_t key = BatchKey(material);
    SpinGuard guard;
    std::vector<Quad>& batch = g_Batches[key];
    if (batch.size() >= kMaxPerMaterial)
        return false;
    batch.push_back(quad);
    return true;
}

void GroundMesh::ClearGroundMeshes()
{
    SpinGuard guard;
    for (auto& batch : g_Batches)
        batch.second.clear();
}

void GroundMesh::ForgetCacheSlot(MeshCache** slot)
{
    SpinGuard guard;
    for (auto& batch : g_Batches)
        for (Quad& quad : batch.second)
            if (quad.cacheSlot == slot)
                quad.cacheSlot = nullptr;
}

std::size_t GroundMesh::GetQueuedCount(Scriptable* material)
{
    const uint64_t key = BatchKey(material);
    SpinGuard guard;
    auto found = g_Batches.find(key);
    return found != g_Batches.end() ? found->second.size() : 0;
}

std::vector<GroundMesh::Quad> GroundMesh::GetQueued(Scriptable* material)
{
    const uint64_t key = BatchKey(material);
    SpinGuard guard;
    auto found = g_Batches.find(key);
    return found != g_Batches.end() ? found->second : std::vector<Quad>();
}

std::vector<uint64_t> GroundMesh::GetQueuedKeys()
{
    std::vector<uint64_t> keys;
    SpinGuard guard;
    for (const auto& batch : g_Batches)
        if (!batch.second.empty())
            keys.push_back(batch.first);
    return keys;
}

bool GroundMesh::IsQueueLocked()
{
    return g_Spin.load(std::memory_order_relaxed) != 0;
}

uint32_t GroundMesh::GroundGrid(const Vector2& minimum, const Vector2& maximum, float textureAngle,
                                const float* fixedHeight, float* out)
{
    if (Map::GetCurrentMap() == nullptr || !Usable(minimum, maximum))
        return 0;
    const int64_t x0 = int64_t(std::floor(minimum.x));
    const int64_t nx = int64_t(std::ceil(maximum.x)) - x0;
    const int64_t sx = nx / 20 + 1;
    const int64_t z0 = int64_t(std::floor(minimum.y));
    const int64_t nz = int64_t(std::ceil(maximum.y)) - z0;
    const int64_t sz = nz / 20 + 1;
    if (out == nullptr)
        return uint32_t((nz / sz + 1) * (nx / sx + 1) * 6);

    // Flat on an object standing higher than the terrain under the centre, else on the terrain.
    bool flat = false;
    float flatHeight = 0.0f;
    if (fixedHeight != nullptr)
    {
        const float cx = (minimum.x + maximum.x) * 0.5f;
        const float cz = (minimum.y + maximum.y) * 0.5f;
        PhysicManager* physics = PhysicManager::Get();
        if (physics != nullptr && physics->IsEnabled())
        {
            PhysicManager::RaycastResult hit;
            physics->RaycastClosest(Vector3{cx, *fixedHeight + 0.1f, cz}, Vector3{cx, -100.0f, cz}, 255, 129,
                                    &hit, nullptr);
            if (hit.hit && hit.point.y > Map::GetTerrainHeight(cx, cz) + 0.1f)
            {
                flat = true;
                flatHeight = hit.point.y + 0.01f;
            }
        }
    }
    const float lift = float(sx * sz) * 0.02f;
    const float cosA = std::cos(textureAngle);
    const float sinA = std::sin(textureAngle);
    const float spanX = maximum.x - minimum.x;
    const float spanZ = maximum.y - minimum.y;
    // Each lattice point is shared by up to six triangles: its height and texture coordinates
    // are worked out once (the same steps for every vertex that uses it) and copied per vertex.
    struct LatticePoint
    {
        float x, y, z, u, v;
    };
    const int64_t columns = (nx + sx - 1) / sx + 1;
    const int64_t rows = (nz + sz - 1) / sz + 1;
    thread_local std::vector<LatticePoint> t_Lattice;
    t_Lattice.resize(std::size_t(columns * rows));
    for (int64_t r = 0; r < rows; ++r)
    {
        const float z = float(z0 + r * sz);
        const float t = (z - minimum.y) / spanZ - 0.5f;
        for (int64_t c = 0; c < columns; ++c)
        {
            const float x = float(x0 + c * sx);
            const float s = (x - minimum.x) / spanX - 0.5f;
            LatticePoint& point = t_Lattice[std::size_t(r * columns + c)];
            point.x = x;
            point.y = (flat ? flatHeight : Map::GetTerrainHeight(x, z)) + lift;
            point.z = z;
            point.u = cosA * s + sinA * t + 0.5f;
            point.v = cosA * t - sinA * s + 0.5f;
        }
    }
    uint32_t written = 0;
    auto put = [&](int64_t c, int64_t r)
    {
        const LatticePoint& point = t_Lattice[std::size_t(r * columns + c)];
        float* v = out + std::size_t(written) * kFloatsPerVertex;
        v[0] = point.x;
        v[1] = point.y;
        v[2] = point.z;
        v[3] = point.u;
        v[4] = point.v;
        v[5] = v[6] = v[7] = v[8] = 1.0f;
        ++written;
    };
    for (int64_t r = 0; r + 1 < rows; ++r)
        for (int64_t c = 0; c + 1 < columns; ++c)
        {
            const int64_t x = x0 + c * sx;
            const int64_t z = z0 + r * sz;
            if (((x + z) & 1) != 0)
            {
                put(c, r), put(c, r + 1), put(c + 1, r);
                put(c, r + 1), put(c + 1, r + 1), put(c + 1, r);
            }
            else
            {
                put(c, r), put(c + 1, r), put(c + 1, r + 1);
                put(c, r), put(c + 1, r + 1), put(c, r + 1);
            }
        }
    return written;
}

void GroundMesh::RenderGroundMeshes()
{
    Renderer* renderer = Renderer::Get();
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    ResourceManager* materials = Materials();
    if (renderer == nullptr || immediate == nullptr || materials == nullptr)
        return;
    const uint32_t stage = RendererTundra::GetStageBits();
    // Vertices of one immediate batch (x, y, z, u, v, r, g, b, a), made on first use, and the
    // records they came from (their colour and age are applied as the vertices are emitted).
    struct Span
    {
        const float* vertices; // a cached grid's own, or this batch's
        uint32_t count;
        float age;
        Vector4 colour;
    };
    static std::vector<float> s_Vertices;
    static std::vector<Span> s_Spans;
    if (s_Vertices.empty())
    {
        s_Vertices.resize(std::size_t(kMaxVertices) * kFloatsPerVertex);
        s_Spans.reserve(kMaxPerMaterial);
    }
    const int32_t cullMode = renderer->Scriptable::Get("ForceCullMode").ToInt();
    renderer->SetDepthBias(-0.00001f, -0.001f);
    renderer->Set("ForceDepthWrite", SValue::FromInt(0));
    {
        SpinGuard guard;
        for (auto& [key, records] : g_Batches)
        {
            if (records.empty())
                continue;
            auto* material =
                dynamic_cast<Material*>(materials->FindResourceByID(uint32_t(key & 0xffffffffu)));
            if (material == nullptr)
                continue;
            if (!material->IsLoaded())
                material->RequestLoad();
            material->SetIdleTime(0.0f);
            if (!material->SetupPass(nullptr))
                continue;
            renderer->Set("ForceCullMode", SValue::FromInt(0));
            const BlendMode blend = renderer->GetState().blendMode;
            const bool additive = blend == 2 || blend == 3;
            if ((stage & (additive ? kStageAdditive : kStageTransparent)) == 0)
                continue;
            std::size_t next = 0;
            while (next < records.size())
            {
                uint32_t filled = 0;
                s_Spans.clear();
                for (; next < records.size(); ++next)
                {
                    const Quad& quad = records[next];
                    const float* fixed = quad.hasFixedHeight ? &quad.height : nullptr;
                    const MeshCache* cached =
                        quad.cacheSlot != nullptr && *quad.cacheSlot != nullptr ? *quad.cacheSlot : nullptr;
                    const uint32_t bound =
                        cached != nullptr
                            ? uint32_t(cached->vertices.size() / kFloatsPerVertex)
                            : GroundGrid(quad.minimum, quad.maximum, quad.textureAngle, fixed, nullptr);
                    if (filled + bound >= kMaxVertices)
                        break; // drawn first, then this record starts the next fill
                    uint32_t count = bound;
                    float* at = s_Vertices.data() + std::size_t(filled) * kFloatsPerVertex;
                    const float* from = at;
                    if (cached != nullptr)
                        from = cached->vertices.data(); // drawn from where it is kept
                    else
                    {
                        count = GroundGrid(quad.minimum, quad.maximum, quad.textureAngle, fixed, at);
                        if (quad.cacheSlot != nullptr && *quad.cacheSlot == nullptr)
                            *quad.cacheSlot =
                                new MeshCache{std::vector<float>(at, at + count * kFloatsPerVertex)};
                    }
                    s_Spans.push_back(Span{from, count, quad.lifeTime, quad.colour});
                    filled += count;
                }
                if (filled == 0)
                {
                    ++next; // a record no fill could hold (never with grids of 20 x 20 cells)
                    continue;
                }
                immediate->Begin(PRIM_TRIANGLELIST);
                for (const Span& span : s_Spans)
                {
                    // The immediate renderer keeps its current colour and coordinates from vertex
                    // to vertex: the age is set once a span, and the colour (packed through the
                    // device, the dearest step) only where a vertex's own tint differs from the
                    // one before it, which in a grid it never does.
                    const Vector4& c = span.colour;
                    immediate->TexCoord(1, span.age, 0.0f);
                    const float* tint = nullptr;
                    for (uint32_t i = 0; i < span.count; ++i)
                    {
                        const float* v = span.vertices + std::size_t(i) * kFloatsPerVertex;
                        if (tint == nullptr || v[5] != tint[0] || v[6] != tint[1] || v[7] != tint[2] ||
                            v[8] != tint[3])
                        {
                            tint = v + 5;
                            immediate->Color(v[5] * c.x, v[6] * c.y, v[7] * c.z, v[8] * c.w);
                        }
                        immediate->TexCoord(0, v[3], v[4]);
                        immediate->Vertex3(v[0], v[1], v[2]); // emits the vertex
                    }
                }
                immediate->End();
            }
        }
    }
    renderer->Set("ForceCullMode", SValue::FromInt(cullMode));
    renderer->Set("ForceDepthWrite", SValue::FromInt(-1));
    renderer->SetDepthBias(0.0f, 0.0f);
}

} // namespace Keystone
