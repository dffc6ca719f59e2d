// Map roads: the strip's shape (rows, columns, joining vertices, lift, fade-in), the shared
// buffer of edited roads, the static buffer and its culling, the states the drawing leaves, and
// the queue (a road drawn once however many frames it waited).
#include "game/map/MapRoad.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "game/map/Map.h"
#include "game/render/RendererTundra.h"
#include "tests/game/GameTestSupport.h"
#include "tests/game/map/JoinedMapFixture.h"

namespace Keystone::Test
{
namespace
{

// A memory buffer that notes the ranges uploaded from it.
class FlushRecordingBuffer : public RenderBuffer
{
public:
    using RenderBuffer::RenderBuffer;
    struct Flushed
    {
        uint32_t first;
        uint32_t count;
        int32_t mode;
    };
    // Only notes the range; the base class is not called, so nothing is uploaded.
    void Flush(uint32_t first, uint32_t n, int32_t flags) override { flushes.push_back({first, n, flags}); }
    std::vector<Flushed> flushes;
};

// The renderer without a device, noting plain draws and the buffer bound for them.
class RoadRenderer : public Renderer
{
    KS_PLUGIN_CLASS(RoadRenderer, "Renderer")

public:
    // A draw as it was at the moment of the call. The states are copied because the road drawing
    // puts some of them back afterwards.
    struct Call
    {
        RenderBuffer* buffer;
        uint32_t count;
        uint32_t start;
        int32_t primitive;
        uint32_t vertexType;
    };
    // Allocates the memory at once, so that roads can write their vertices without a device.
    RenderBuffer* CreateVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags,
                                     const void* data) override
    {
        auto* buffer = new FlushRecordingBuffer(RenderBuffer::kVertexBuffer, count, vertexType, flags, data);
        buffer->Allocate(data);
        return buffer;
    }
    void SetVertexBuffer(RenderBuffer* buffer, uint32_t) override { bound = buffer; }
    void Draw(uint32_t count, uint32_t start) override
    {
        // Only the low byte of the vertex type is kept, the part the tests compare with the road's
        // own type.
        calls.push_back({bound, count, start, GetState().primitiveType, GetState().vertexType & 0xffu});
    }
    RenderBuffer* bound = nullptr;
    std::vector<Call> calls;
};

class MapRoadTest : public JoinedMapFixture
{
protected:
    void SetUp() override
    {
        JoinedMapFixture::SetUp();
        camera = AddCamera();
    }
    // Deleting a road does not take it out of the queue, which holds its own reference, so the
    // list is cleared after the roads and before the base fixture takes the plugins down.
    void TearDown() override
    {
        for (MapRoad* road : roads)
            road->Delete();
        MapRoad::ClearRoadList(true);
        JoinedMapFixture::TearDown();
    }
    void CreateMorePlugins() override
    {
        JoinedMapFixture::CreateMorePlugins();
        renderer = CreatePlugin<RoadRenderer>(root);
        CreatePlugin<MapPath>(root);
        CreatePlugin<MapRoad>(root);
    }

    MapRoad* MakeRoad(const std::vector<Vector3>& points, float width = 2.0f)
    {
        auto* road = Make<MapRoad>("MapRoad", "Road");
        roads.push_back(road);
        road->Set("Width", SValue::FromFloat(width));
        road->SetPoints(points);
        return road;
    }

    // Builds the road into the shared buffer and copies what was written.
    std::vector<MapRoadVertex> Build(MapRoad* road, uint32_t* start = nullptr)
    {
        // The pointer leads into the shared buffer, where later builds write too, so the vertices
        // are copied out. Null, meaning nothing was built, becomes an empty vector.
        uint32_t first = 0, count = 0;
        const MapRoadVertex* v = MapRoadRenderer::Get().Build(road, first, count);
        if (start != nullptr)
            *start = first;
        return v != nullptr ? std::vector<MapRoadVertex>(v, v + count) : std::vector<MapRoadVertex>();
    }

    // The position of the alpha byte depends on the renderer's colour order, so it is asked for
    // instead of assumed.
    static uint32_t Alpha(const MapRoadVertex& v, const Renderer* r)
    {
        return (v.colour >> r->GetColorShifts()[3]) & 0xffu;
    }

    RoadRenderer* renderer = nullptr;
    TestCamera* camera = nullptr;
    std::vector<MapRoad*> roads;
};

// Rows stand half a unit apart from 0.25 to 9.75, which is 20 rows or 19 pairs. A width of 2 gives
// 5 columns, so a pair takes 5 x 2 + 2 = 12 vertices and the road 228. Within a pair, v[0] repeats
// v[1], the columns then alternate between the near and the far row, and v[11] repeats v[10]. The
// repeats make empty triangles that join the pairs into one strip.
TEST_F(MapRoadTest, StraightRoadStripShape)
{
    MapRoad* road = MakeRoad({{0, 0, 0}, {0, 0, 10}});
    const std::vector<MapRoadVertex> v = Build(road);
    // 19 row pairs of 5 columns, 2 joining vertices each.
    ASSERT_EQ(v.size(), 228u);
    // The count worked out from width and length alone has to match what the build writes.
    EXPECT_EQ(MapRoadRenderer::CountVertices(2.0f, 10.0f), 228u);
    // Along +z the side is +x: the first column lies at x = -1, u 0; no terrain: lift only.
    EXPECT_FLOAT_EQ(v[0].position[0], -1.0f);
    EXPECT_FLOAT_EQ(v[0].position[1], 0.05f);
    // The two-key curve eases (handles a quarter of the span), so distances map through it.
    EXPECT_FLOAT_EQ(v[0].position[2], road->GetPointAt(0.025f).z);
    EXPECT_FLOAT_EQ(v[0].uv[0], 0.0f);
    EXPECT_FLOAT_EQ(v[0].uv[1], 0.25f);
    EXPECT_EQ(std::memcmp(&v[0], &v[1], sizeof(MapRoadVertex)), 0); // the joining repeat
    EXPECT_FLOAT_EQ(v[2].position[2], road->GetPointAt(0.075f).z);
    EXPECT_FLOAT_EQ(v[10].position[0], 1.0f);
    EXPECT_FLOAT_EQ(v[10].uv[0], 1.0f);
    EXPECT_EQ(std::memcmp(&v[10], &v[11], sizeof(MapRoadVertex)), 0);
    EXPECT_FLOAT_EQ(v[0].normal[1], 1.0f);
    EXPECT_FLOAT_EQ(v[0].tangent[0], 1.0f);
    EXPECT_FLOAT_EQ(v[0].tangent[3], -1.0f);
    for (const MapRoadVertex& vertex : v)
        ASSERT_FLOAT_EQ(vertex.position[1], 0.05f);
}

// A width of 0.5 is raised to 1: three columns at -0.5, 0 and 0.5, so 3 x 2 + 2 = 8 vertices a row
// pair.
TEST_F(MapRoadTest, NarrowRoadsAreOneUnitWide)
{
    MapRoad* road = MakeRoad({{0, 0, 0}, {0, 0, 10}}, 0.5f);
    const std::vector<MapRoadVertex> v = Build(road);
    ASSERT_EQ(v.size(), 19u * 8u);
    EXPECT_FLOAT_EQ(v[0].position[0], -0.5f);
    EXPECT_FLOAT_EQ(v[3].position[0], 0.0f);
    EXPECT_FLOAT_EQ(v[5].position[0], 0.5f);
    // Shorter than half a unit: nothing.
    EXPECT_TRUE(Build(MakeRoad({{0, 0, 0}, {0, 0, 0.4f}})).empty());
}

// Alpha is the distance over EndSize, cut to a whole number: 0.25 / 2 x 255 gives 31, 0.75 / 2 x
// 255 gives 95, and from 2 units on it stays 255. A row pair has one alpha, that of its nearer
// row, which is why v[11] still has 31. The far end does not fade.
TEST_F(MapRoadTest, FadesInOverEndSize)
{
    MapRoad* road = MakeRoad({{0, 0, 0}, {0, 0, 10}});
    road->Set("EndSize", SValue::FromFloat(2.0f));
    const std::vector<MapRoadVertex> v = Build(road);
    ASSERT_EQ(v.size(), 228u);
    EXPECT_EQ(Alpha(v[0], renderer), 31u);
    EXPECT_EQ(Alpha(v[11], renderer), 31u);
    EXPECT_EQ(Alpha(v[12], renderer), 95u);      // d = 0.75
    EXPECT_EQ(Alpha(v[4 * 12], renderer), 255u); // d = 2.25
    EXPECT_EQ(Alpha(v.back(), renderer), 255u);
}

// At two columns a unit, the first width asks for some 40 million vertices in a single row pair,
// and nothing is built. The second would need 4001 columns, or 8004 vertices a pair and 152076 in
// all; whatever is built of it must not pass the shared count.
TEST_F(MapRoadTest, HugeWidthStaysInsideTheSharedBuffer)
{
    MapRoad* road = MakeRoad({{0, 0, 0}, {0, 0, 10}}, 1.0e7f);
    EXPECT_TRUE(Build(road).empty());
    road->Set("Width", SValue::FromFloat(2000.0f));
    const std::vector<MapRoadVertex> v = Build(road);
    EXPECT_LE(v.size(), MapRoad::kSharedVertexCount);
}

// Update puts an edited road in the queue and RenderMapRoads builds and draws it. Both roads go
// into one buffer, the second behind the first at 228.
TEST_F(MapRoadTest, EditedRoadsShareTheBufferAndRestoreStates)
{
    MapRoad* a = MakeRoad({{0, 0, 0}, {0, 0, 10}});
    MapRoad* b = MakeRoad({{5, 0, 0}, {5, 0, 10}});
    a->Set("Edit", SValue::FromBool(true));
    b->Set("Edit", SValue::FromBool(true));
    // A value set beforehand shows whether the drawing restores the caller's state or merely
    // resets it.
    renderer->Set("ForceCullMode", SValue::FromInt(2));
    a->Update();
    b->Update();
    MapRoad::RenderMapRoads();
    ASSERT_EQ(renderer->calls.size(), 2u);
    EXPECT_EQ(renderer->calls[0].start, 0u);
    EXPECT_EQ(renderer->calls[0].count, 228u);
    EXPECT_EQ(renderer->calls[1].start, 228u);
    EXPECT_EQ(renderer->calls[0].primitive, PRIM_TRIANGLESTRIP);
    EXPECT_EQ(renderer->calls[0].vertexType, MapRoad::kVertexType);
    auto* shared = dynamic_cast<FlushRecordingBuffer*>(MapRoad::GetSharedBuffer());
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(renderer->calls[0].buffer, shared);
    ASSERT_EQ(shared->flushes.size(), 2u);
    // The first upload of a frame discards the old contents. The second promises not to touch
    // vertices already in use, since the first road's draw may still be reading them.
    EXPECT_EQ(shared->flushes[0].mode, kMapDiscard);
    EXPECT_EQ(shared->flushes[1].first, 228u);
    EXPECT_EQ(shared->flushes[1].mode, kMapNooverwrite);
    // States as they were, the bias cleared.
    EXPECT_EQ(renderer->Scriptable::Get("ForceCullMode").ToInt(), 2);
    EXPECT_EQ(renderer->Scriptable::Get("ForceDepthWrite").ToInt(), -1);
    EXPECT_EQ(renderer->GetState().depthBias, 0.0f);
    EXPECT_EQ(renderer->GetState().slopeScaleDepthBias, 0.0f);
    // The next frame starts the buffer again.
    a->Update();
    MapRoad::RenderMapRoads();
    ASSERT_EQ(renderer->calls.size(), 3u);
    EXPECT_EQ(renderer->calls[2].start, 0u);
    renderer->Set("ForceCullMode", SValue::FromInt(-1));
}

TEST_F(MapRoadTest, StaticRoadBuildsOnceAndIsCulled)
{
    MapRoad* road = MakeRoad({{0, 0, 0}, {0, 0, 10}});
    road->Update();
    MapRoad::RenderMapRoads(); // builds; the road's update then notes the buffer ready
    EXPECT_EQ(road->GetStaticCount(), 228u);
    EXPECT_TRUE(renderer->calls.empty());
    EXPECT_FLOAT_EQ(road->GetBoundingBoxMin().x, -1.0f);
    // The box covers the strip and not the path: the last row lies at 9.75 of 10 units.
    EXPECT_FLOAT_EQ(road->GetBoundingBoxMax().z, road->GetPointAt(0.975f).z);
    road->Update();
    MapRoad::RenderMapRoads();
    ASSERT_EQ(renderer->calls.size(), 1u);
    EXPECT_EQ(renderer->calls[0].buffer, road->GetStaticBuffer());
    EXPECT_EQ(renderer->calls[0].count, 228u);
    // Moving a point changes nothing without "Edit".
    road->SetPoints({{0, 0, 0}, {0, 0, 20}});
    // Out of the camera's sight the road is updated but not drawn, so the number of calls stays at
    // 1.
    camera->seesAll = false;
    road->Update();
    MapRoad::RenderMapRoads();
    EXPECT_EQ(renderer->calls.size(), 1u);
    camera->seesAll = true;
    road->Update();
    MapRoad::RenderMapRoads();
    ASSERT_EQ(renderer->calls.size(), 2u);
    // Still the vertices of the 10-unit road; at 20 units there would be 39 row pairs, or 468
    // vertices.
    EXPECT_EQ(renderer->calls[1].count, 228u);
}

TEST_F(MapRoadTest, QueuedOnceHoweverManyFramesWait)
{
    MapRoad* road = MakeRoad({{0, 0, 0}, {0, 0, 10}});
    road->Set("Edit", SValue::FromBool(true));
    // Updates may run many times between two drawings. Queueing the road each time would draw it
    // ten times over and hold ten references.
    for (int frame = 0; frame < 10; ++frame)
        road->Update();
    EXPECT_EQ(MapRoad::GetQueuedCount(), 1u);
    MapRoad::RenderMapRoads();
    EXPECT_EQ(renderer->calls.size(), 1u);
    EXPECT_EQ(MapRoad::GetQueuedCount(), 0u);
    road->Update();
    // Clearing drops the queued road undrawn, so the count of calls below stays at 1.
    MapRoad::ClearRoadList();
    MapRoad::RenderMapRoads();
    EXPECT_EQ(renderer->calls.size(), 1u);
}

TEST_F(MapRoadTest, TheLevelDrawsRoadsInTheColourPassOfTheTerrainStage)
{
    MapRoad* road = MakeRoad({{0, 0, 0}, {0, 0, 10}});
    road->Set("Edit", SValue::FromBool(true));
    road->Update();
    // Stage and pass must both match: first the right stage with another pass, then the colour
    // pass of another stage. The road stays queued through both and is drawn by the third attempt.
    RendererTundra::SetStage(1, RendererTundra::kPassColor + 1);
    map->Render();
    EXPECT_TRUE(renderer->calls.empty());
    RendererTundra::SetStage(2, RendererTundra::kPassColor);
    map->Render();
    EXPECT_TRUE(renderer->calls.empty());
    RendererTundra::SetStage(1, RendererTundra::kPassColor);
    map->Render();
    // The stage is static and would otherwise carry over into later tests.
    RendererTundra::SetStage(0, 0);
    EXPECT_EQ(renderer->calls.size(), 1u);
    // The level leaving empties the queue.
    road->Update();
    EXPECT_EQ(MapRoad::GetQueuedCount(), 1u);
    scene->RemoveObject(map);
    Frame();
    EXPECT_EQ(MapRoad::GetQueuedCount(), 0u);
    // The old level has left the scene, so the fixture's pointer gets a new, joined map before
    // TearDown.
    map = Make<Map>("Map", "Map");
    scene->AddObject(map);
    Frame();
}

TEST_F(MapRoadTest, QueuedRoadOutlivesItsDeletion)
{
    // Made without MakeRoad, so that TearDown does not delete it a second time.
    auto* road = Make<MapRoad>("MapRoad", "Gone");
    road->SetPoints({{0, 0, 0}, {0, 0, 10}});
    road->Set("Edit", SValue::FromBool(true));
    road->Update();
    road->Delete(); // the queue's reference keeps it until drawn
    MapRoad::RenderMapRoads();
    EXPECT_EQ(renderer->calls.size(), 1u);
    EXPECT_EQ(MapRoad::GetQueuedCount(), 0u);
}

} // namespace
} // namespace Keystone::Test
