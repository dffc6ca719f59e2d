// The frame's ground rectangles: the grid laid on the terrain (cells, lift, texture turn), the
// rectangles refused, the batch limit and order, the stages that draw them, the caches, and
// requests from several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "game/map/GroundMesh.h"
#include "game/map/Map.h"
#include "game/render/RendererTundra.h"
#include "tests/game/GameTestSupport.h"
#include "tests/game/map/JoinedMapFixture.h"

namespace Keystone::Test
{
namespace
{

// A material that sets the blend mode it is given and counts its pass set-ups.
class BlendMaterial : public Material
{
    KS_PLUGIN_CLASS(BlendMaterial, "BlendMaterial")
    KS_PROTOTYPE(BlendMaterial)

public:
    // The blend mode is set even when the pass is then reported as not ready. The renderer may be
    // absent, hence the test for null.
    bool SetupPass(MaterialInstance*) override
    {
        ++setups;
        if (Renderer* renderer = Renderer::Get())
            renderer->SetBlendMode(blend);
        return ready;
    }
    // Decides the stage that draws the batch: the tests see mode 1 drawn under stage bit 2 and
    // mode 2 under stage bit 8.
    BlendMode blend = 1;
    // Set to false to make SetupPass fail, in which case the batch must not be drawn.
    bool ready = true;
    int setups = 0;
};

// A particle-like material: it carries "Priority".
class PriorityMaterial : public BlendMaterial
{
    KS_PLUGIN_CLASS(PriorityMaterial, "PriorityMaterial")
    KS_PROTOTYPE(PriorityMaterial)

public:
    // Declares the base attributes first, then binds "Priority" to the field with a default of 0,
    // so that a test can set it by name through Set.
    void Declare(const char* key) override
    {
        BlendMaterial::Declare(key);
        Declarator d(this, key);
        d.Attr("Priority", &PriorityMaterial::m_Priority, 0);
    }
    int32_t m_Priority = 0;
};

// The renderer without a device, counting the immediate renderer's draws.
class GroundRenderer : public Renderer
{
    KS_PLUGIN_CLASS(GroundRenderer, "Renderer")

public:
    // Both kinds of draw store their vertex or index count in one list, so a test reads the number
    // of batches from its length and their sizes from its entries.
    void Draw(uint32_t count, uint32_t) override { draws.push_back(count); }
    void DrawIndexed(uint32_t count, uint32_t, int32_t) override { draws.push_back(count); }
    std::vector<uint32_t> draws;
};

// The ground queue and the render stage are reached through static calls and so outlive a single
// test. SetUp therefore starts from an empty queue, and TearDown empties it and resets the stage
// before the base fixture goes down.
class GroundMeshQueueTest : public JoinedMapFixture
{
protected:
    void SetUp() override
    {
        JoinedMapFixture::SetUp();
        GroundMesh::ClearGroundMeshes();
    }
    void TearDown() override
    {
        GroundMesh::ClearGroundMeshes();
        RendererTundra::SetStage(0, 0);
        JoinedMapFixture::TearDown();
    }
    // The material classes are created beneath the manager, which later makes resources from them
    // by key; MakeMaterial depends on that.
    void CreateMorePlugins() override
    {
        JoinedMapFixture::CreateMorePlugins();
        renderer = CreatePlugin<GroundRenderer>(root);
        CreatePlugin<ImmediateRenderer>(root);
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        CreatePlugin<BlendMaterial>(materials);
        CreatePlugin<PriorityMaterial>(materials);
    }
    // The key must name a class that yields a T, otherwise the cast gives null. Asking for a
    // PriorityMaterial therefore means passing its key too.
    template <class T = BlendMaterial>
    T* MakeMaterial(const char* name, const char* key = "BlendMaterial")
    {
        return dynamic_cast<T*>(materials->CreateResource(key, name));
    }
    // Calls GroundGrid twice: without a buffer it returns the vertex count, with one it fills it.
    // Each vertex takes nine floats: x, y, z, two texture coordinates and four colour factors. A
    // refused rectangle gives a count of 0 and so an empty vector.
    static std::vector<float> Grid(const Vector2& lo, const Vector2& hi, float angle = 0.0f)
    {
        std::vector<float> v(std::size_t(GroundMesh::GroundGrid(lo, hi, angle, nullptr, nullptr)) * 9);
        v.resize(std::size_t(GroundMesh::GroundGrid(lo, hi, angle, nullptr, v.data())) * 9);
        return v;
    }

    GroundRenderer* renderer = nullptr;
    MaterialManager* materials = nullptr;
};

// The grid snaps outwards to whole units: x from 10.5 to 12.5 becomes 10 to 13 and z from 20.25 to
// 22.25 becomes 20 to 23. That makes 3 x 3 cells of two triangles, or 9 x 6 = 54 vertices.
TEST_F(GroundMeshQueueTest, GridCellsLiftAndTextureTurn)
{
    std::vector<float> v = Grid({10.5f, 20.25f}, {12.5f, 22.25f});
    ASSERT_EQ(v.size() / 9, 54u);
    // The bounds start inverted, so the first vertex replaces all four.
    float minX = 1e9f, maxX = -1e9f, minZ = 1e9f, maxZ = -1e9f;
    for (std::size_t i = 0; i < v.size(); i += 9)
    {
        minX = std::min(minX, v[i]), maxX = std::max(maxX, v[i]);
        minZ = std::min(minZ, v[i + 2]), maxZ = std::max(maxZ, v[i + 2]);
        ASSERT_FLOAT_EQ(v[i + 1], 0.02f); // no terrain: the lift alone
    }
    EXPECT_EQ(minX, 10.0f);
    EXPECT_EQ(maxX, 13.0f);
    EXPECT_EQ(minZ, 20.0f);
    EXPECT_EQ(maxZ, 23.0f);
    // Texture: s, t over the rectangle; (10, 20) lies a quarter unit before it.
    EXPECT_FLOAT_EQ(v[3], -0.25f);
    EXPECT_FLOAT_EQ(v[4], -0.125f);

    // A side of 45 gives 15 cells instead of 45, so each cell is 3 units wide here. The lift grows
    // with the coarser cells, from 0.02 to 0.18.
    v = Grid({0.0f, 0.0f}, {45.0f, 45.0f});
    EXPECT_EQ(v.size() / 9, 15u * 15u * 6u);
    EXPECT_NEAR(v[1], 0.18f, 1e-6f);

    // A quarter turn (heading 90: angle -pi/2) turns the texture about the centre.
    v = Grid({0.0f, 0.0f}, {2.0f, 2.0f}, -1.5707963f);
    // The vertex at (0, 0): s = t = -0.5 -> u = 0 + ... ; the grid stays on the axes.
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[2], 0.0f);
    // Seen from the centre, the corner's texture offset (-0.5, -0.5) turns into (0.5, -0.5);
    // adding 0.5 back gives (1, 0).
    EXPECT_NEAR(v[3], 1.0f, 1e-5f);
    EXPECT_NEAR(v[4], 0.0f, 1e-5f);
}

TEST_F(GroundMeshQueueTest, RefusedRectanglesAndTheBatchLimit)
{
    BlendMaterial* mark = MakeMaterial("Mark");
    const float nan = std::nanf("");
    struct Case
    {
        Vector2 lo, hi;
    };
    // In turn: no width, no depth, swapped corners, a NaN, an infinity, and two finite ends whose
    // distance of 6e38 overflows a float to infinity. That last case would slip past a check of
    // the corners alone.
    const Case refused[] = {{{1, 1}, {1, 3}},   {{1, 1}, {3, 1}},        {{3, 3}, {1, 1}},
                            {{nan, 0}, {1, 1}}, {{0, 0}, {INFINITY, 1}}, {{-3e38f, 0}, {3e38f, 1}}};
    for (const Case& c : refused)
        EXPECT_FALSE(GroundMesh::Create(c.lo, c.hi, mark, 0, 0, 0, {1, 1, 1, 1}, nullptr));
    EXPECT_EQ(GroundMesh::GetQueuedCount(mark), 0u);
    EXPECT_EQ(GroundMesh::GroundGrid({nan, 0}, {1, 1}, 0, nullptr, nullptr), 0u);
    // An unknown material ID queues nothing.
    EXPECT_FALSE(GroundMesh::Create({0, 0}, {1, 1}, 0xfffffff0u, 0, 0, nullptr, nullptr, {1, 1, 1, 1}));
    // One material's batch holds 256 rectangles. The next request has to return false and leave
    // the count and the queued entries as they were.
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(GroundMesh::Create({0, 0}, {1, 1}, mark, 90, 0.5f, 0, {1, 1, 1, 1}, nullptr));
    EXPECT_FALSE(GroundMesh::Create({0, 0}, {1, 1}, mark, 0, 0, 0, {1, 1, 1, 1}, nullptr));
    EXPECT_EQ(GroundMesh::GetQueuedCount(mark), 256u);
    const GroundMesh::Quad quad = GroundMesh::GetQueued(mark)[0];
    // The heading is given in degrees and stored as a negated angle in radians: 90 becomes -pi/2.
    EXPECT_NEAR(quad.textureAngle, -1.5707963f, 1e-6f);
    EXPECT_TRUE(quad.hasFixedHeight);
}

// Requests go in as late, early, plain, glow, but the keys come out sorted. Materials without
// "Priority" have 0 in the upper half of the key and lead; early follows with the default priority
// 0, then late with 1.
TEST_F(GroundMeshQueueTest, BatchOrderStagesAndClearing)
{
    auto* late = MakeMaterial<PriorityMaterial>("Late", "PriorityMaterial");
    late->Set("Priority", SValue::FromInt(1));
    auto* early = MakeMaterial<PriorityMaterial>("Early", "PriorityMaterial");
    BlendMaterial* plain = MakeMaterial("Plain");
    BlendMaterial* glow = MakeMaterial("Glow");
    glow->blend = 2;
    for (Material* m : std::vector<Material*>{late, early, plain, glow})
        ASSERT_TRUE(GroundMesh::Create({0, 0}, {2, 2}, m, 0, 0, 0, {1, 1, 1, 1}, nullptr));
    const std::vector<uint64_t> keys = GroundMesh::GetQueuedKeys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0] >> 32, 0u);
    EXPECT_EQ(keys[1] >> 32, 0u);
    EXPECT_EQ(keys[2], GroundMesh::BatchKey(early));
    EXPECT_EQ(keys[3], GroundMesh::BatchKey(late));
    // Priority 1 puts 2 to the power of 31 in the upper half, so that half has to be compared as
    // unsigned.
    EXPECT_EQ(keys[3] >> 32, 2147483648u);
    // "Transparent": the three non-additive batches, 24 vertices each.
    RendererTundra::SetStage(2, RendererTundra::kPassColor);
    map->Render();
    EXPECT_EQ(renderer->draws, (std::vector<uint32_t>{24, 24, 24}));
    // Neither the depth write override nor the depth bias may remain set after the batches, or
    // later draws would inherit them.
    EXPECT_EQ(renderer->Scriptable::Get("ForceDepthWrite").ToInt(), -1);
    EXPECT_EQ(renderer->GetState().depthBias, 0.0f);
    // "Additive": the glowing one, then the queue is emptied.
    renderer->draws.clear();
    RendererTundra::SetStage(8, RendererTundra::kPassColor);
    map->Render();
    EXPECT_EQ(renderer->draws, (std::vector<uint32_t>{24}));
    EXPECT_TRUE(GroundMesh::GetQueuedKeys().empty());
    // A depth pass draws nothing and keeps the queue.
    ASSERT_TRUE(GroundMesh::Create({0, 0}, {2, 2}, plain, 0, 0, 0, {1, 1, 1, 1}, nullptr));
    renderer->draws.clear();
    // Both stage bits are on, so the pass number is the one thing that holds the drawing back.
    RendererTundra::SetStage(2 | 8, RendererTundra::kPassColor + 1);
    map->Render();
    EXPECT_TRUE(renderer->draws.empty());
    EXPECT_EQ(GroundMesh::GetQueuedCount(plain), 1u);
    // A material whose pass cannot be set up is not drawn.
    plain->ready = false;
    // The request kept through the depth pass is still queued, so the empty draw list comes from
    // the failed SetupPass and not from an empty queue.
    RendererTundra::SetStage(2, RendererTundra::kPassColor);
    map->Render();
    EXPECT_TRUE(renderer->draws.empty());
}

// The request carries the address of the caller's cache pointer, and rendering fills the pointer
// in. The caller owns the cache and deletes it.
TEST_F(GroundMeshQueueTest, CachedGridsAreReused)
{
    BlendMaterial* pool = MakeMaterial("Pool");
    GroundMesh::MeshCache* cache = nullptr;
    ASSERT_TRUE(
        GroundMesh::Create({0, 0}, {2, 2}, pool->GetSerial(), 0, 0.25f, nullptr, &cache, {1, 0, 0, 1}));
    RendererTundra::SetStage(2, RendererTundra::kPassColor);
    GroundMesh::RenderGroundMeshes();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->vertices.size(), 24u * 9u);
    // The cache is what is drawn next time, whatever it holds.
    cache->vertices.resize(6 * 9);
    GroundMesh::ClearGroundMeshes();
    renderer->draws.clear();
    ASSERT_TRUE(
        GroundMesh::Create({0, 0}, {2, 2}, pool->GetSerial(), 0, 0.25f, nullptr, &cache, {1, 0, 0, 1}));
    GroundMesh::RenderGroundMeshes();
    EXPECT_EQ(renderer->draws, (std::vector<uint32_t>{6}));
    // The queue was given the address of a local variable, and TearDown clears the queue only
    // after that variable is gone. The slot must be forgotten before the cache is deleted.
    GroundMesh::ForgetCacheSlot(&cache);
    delete cache;
}

// The drawn colour is the vertex's own colour times the request's tint, and the age travels in u1.
// Kept and fresh grids share one batch here, so values leaking from one request into the other
// would show.
TEST_F(GroundMeshQueueTest, EveryVertexCarriesItsTintAndAge)
{
    BlendMaterial* pool = MakeMaterial("Pool");
    GroundMesh::MeshCache* cache = nullptr;
    const Vector4 red{1, 0, 0, 1}, green{0, 1, 0, 0.5f};
    ASSERT_TRUE(GroundMesh::Create({0, 0}, {2, 2}, pool->GetSerial(), 0, 0.25f, nullptr, &cache, red));
    RendererTundra::SetStage(2, RendererTundra::kPassColor);
    GroundMesh::RenderGroundMeshes();
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->vertices.size(), 24u * 9u);
    // One kept vertex with a tint of its own: it, and only it, is drawn darker.
    float* odd = cache->vertices.data() + 3 * 9;
    // Slots 5 and 8 are the red and alpha factors. The tint is pure red, so a change to green or
    // blue would be multiplied by 0 and never show.
    odd[5] = 0.5f, odd[8] = 0.5f;
    GroundMesh::ClearGroundMeshes();
    // The kept grid, then a fresh one of another tint and age in the same batch.
    ASSERT_TRUE(GroundMesh::Create({0, 0}, {2, 2}, pool->GetSerial(), 0, 0.25f, nullptr, &cache, red));
    // Same material, so it joins the batch: 24 + 24 = 48 vertices in a single draw. It passes no
    // cache slot and its grid is built anew.
    ASSERT_TRUE(GroundMesh::Create({4, 0}, {6, 2}, pool->GetSerial(), 0, 0.75f, nullptr, nullptr, green));
    renderer->draws.clear();
    GroundMesh::RenderGroundMeshes();
    ASSERT_EQ(renderer->draws, (std::vector<uint32_t>{48}));
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    ASSERT_NE(immediate, nullptr);
    ASSERT_EQ(immediate->GetVertexCount(), 48u);
    // Works out the second rectangle's grid independently, to have something to compare the staged
    // vertices with.
    const std::vector<float> fresh = Grid({4, 0}, {6, 2});
    ASSERT_EQ(fresh.size(), 24u * 9u);
    for (uint32_t i = 0; i < 48; ++i)
    {
        // Vertices 0 to 23 come from the kept grid and 24 to 47 from the fresh one, in the order
        // of the requests. Vertex 30, for example, is fresh vertex 6, which starts at float 54.
        const bool first = i < 24;
        const float* v = first ? cache->vertices.data() + i * 9 : fresh.data() + (i - 24) * 9;
        const Vector4& tint = first ? red : green;
        const ImmediateRenderer::Vertex& drawn = immediate->GetStaging()[i];
        EXPECT_EQ(drawn.x, v[0]) << i;
        EXPECT_EQ(drawn.y, v[1]) << i;
        EXPECT_EQ(drawn.z, v[2]) << i;
        EXPECT_EQ(drawn.u0, v[3]) << i;
        EXPECT_EQ(drawn.v0, v[4]) << i;
        EXPECT_EQ(drawn.u1, first ? 0.25f : 0.75f) << i;
        EXPECT_EQ(drawn.v1, 0.0f) << i;
        EXPECT_EQ(drawn.color, renderer->PackColor(v[5] * tint.x, v[6] * tint.y, v[7] * tint.z, v[8] * tint.w))
            << i;
    }
    // Vertex 3 was altered and vertex 4 was not. If a single colour were packed for the whole
    // rectangle, the two would match.
    EXPECT_NE(immediate->GetStaging()[3].color, immediate->GetStaging()[4].color);
    // The queue lets go of the request first, then the slot is forgotten, and only then is the
    // cache deleted.
    GroundMesh::ClearGroundMeshes();
    GroundMesh::ForgetCacheSlot(&cache);
    delete cache;
}

// Four threads send 400 requests for one material, so 256 must be kept and 144 refused. Lost or
// surplus entries under contention would change the exact count.
TEST_F(GroundMeshQueueTest, RequestsFromFourThreads)
{
    BlendMaterial* mark = MakeMaterial("Mark");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [mark]
            {
                // The result is ignored on purpose, since which thread's requests get refused
                // depends on timing.
                for (int i = 0; i < 100; ++i)
                    GroundMesh::Create({0, 0}, {1, 1}, mark, 0, 0, 0, {1, 1, 1, 1}, nullptr);
            });
    // All threads must have finished before the count is read, otherwise it could still be
    // growing.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(GroundMesh::GetQueuedCount(mark), 256u);
}

} // namespace
} // namespace Keystone::Test
