/*
 * Turns paths into triangle strips laid on the terrain and draws the queued ones. Update puts a
 * road, with a reference, into a locked queue; RenderMapRoads takes the queue over, sets the
 * render state and sends each road through the one MapRoadRenderer, by its material or with a
 * basic pass. DrawGeometry builds an edited road afresh in the shared buffer, while another road
 * is copied from there into a buffer of its own and drawn once a later Update has found that
 * ready. ClearRoadList gives the queued references back without drawing.
 */
#include "game/map/MapRoad.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "game/map/Map.h"

using Keystone::Map;
using Keystone::Matrix4;
using Keystone::RenderBuffer;
using Keystone::Renderer;
using Keystone::ScopedLock;
using Keystone::SValue;
using Keystone::Vector3;

namespace
{

// The queue of roads to draw this frame, each holding a reference.
Keystone::ICriticalSection g_RoadLock;
std::vector<MapRoad*> g_Roads;

// The buffer edited roads share, and the next free vertex in it this frame. It belongs to the
// renderer that made it: a new renderer gets a new buffer.
RenderBuffer* g_SharedBuffer = nullptr;
Renderer* g_SharedOwner = nullptr;
// The road lock covers only the queue. The buffer, its owner and this offset are used without it,
// so building and drawing belong on one thread.
uint32_t g_WriteOffset = 0;

// The roads' direction and side vectors: a zero length counts as 1 (the vector stays zero).
Vector3 Unit(const Vector3& v)
{
    const float length = Keystone::Length(v);
    return length != 0.0f ? v * (1.0f / length) : v;
}

// The built width: below 1 (or not a number) a road is one unit wide.
float BuiltWidth(float width)
{
    return width >= 1.0f ? width : 1.0f;
}

// Width 2 gives floor(4) + 1 = 5 columns. Width 2.3 also gives 5, so its last column lies at x =
// 0.85 instead of 1.15. The limit is compared as a double because converting an oversized value to
// uint32_t would be undefined.
uint32_t ColumnCount(float width)
{
    // Columns at -w/2, -w/2 + 0.5, ... up to w/2.
    const double columns = std::floor(double(width) / 0.5) + 1.0;
    return columns > double(MapRoad::kSharedVertexCount) ? MapRoad::kSharedVertexCount : uint32_t(columns);
}

// With the default shifts, white with alpha 63 packs to 0x3FFFFFFF.
uint32_t PackBytes(const Renderer* renderer, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    static const uint8_t kDefaultShifts[4] = {16, 8, 0, 24};
    const uint8_t* shifts = renderer != nullptr ? renderer->GetColorShifts() : kDefaultShifts;
    return (r << shifts[0]) | (g << shifts[1]) | (b << shifts[2]) | (a << shifts[3]);
}

// A failed creation leaves the pointer null, so the next call tries again. The offset restarts
// with a new owner because it counted vertices in the buffer that is gone.
RenderBuffer* SharedBuffer()
{
    Renderer* renderer = Renderer::Get();
    if (renderer != g_SharedOwner)
    {
        // The renderer that made the old buffer is gone with its device objects.
        g_SharedBuffer = nullptr;
        g_SharedOwner = renderer;
        g_WriteOffset = 0;
    }
    if (g_SharedBuffer == nullptr && renderer != nullptr)
        g_SharedBuffer = renderer->CreateVertexBuffer(MapRoad::kSharedVertexCount, MapRoad::kVertexType,
                                                      Keystone::CF_DYNAMIC, nullptr);
    return g_SharedBuffer;
}

} // namespace

// =======================================================================================
// MapRoad

MapRoad::~MapRoad()
{
    _DropStaticMesh();
    Keystone::ILoadable::SetInstance(this, m_Material, 0, 0, nullptr);
}

void MapRoad::Declare(const char* key)
{
    MapPath::Declare(key);
    Declarator d(this, key);
    d.Attr("Width", &MapRoad::m_Width, 2.0f);
    d.Attr("Tiling", &MapRoad::m_Tiling, 1.0f);
    d.Attr("EndSize", &MapRoad::m_EndSize, 1.0f);
    d.Attr("Material", &MapRoad::m_Material, nullptr, &MapRoad::SetMaterialCB);
}

void MapRoad::SetMaterialCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Keystone::Scriptable::FindAttribute(this, "Material");
    Keystone::ILoadable::SetInstance(this, m_Material, attribute != nullptr ? attribute->serial : 0,
                                     static_cast<int32_t>(index),
                                     value.GetType() == Keystone::VT_OBJECT ? value.AsObject() : nullptr);
}

void MapRoad::LoadData()
{
    // The box has to be manual: SetStaticMesh writes its two corners from the built vertices,
    // which follow the terrain and not the path's points.
    SetBoundingBoxTypeValue(BOUNDINGBOX_MANUAL);
    MapPath::LoadData();
}

void MapRoad::Update()
{
    MapPath::Update();
    // The buffer may become ready some time after its creation. This is noted only here, so a
    // freshly built mesh is first drawn after a later update.
    if (!m_Ready && m_StaticBuffer != nullptr && m_StaticBuffer->IsReady())
        m_Ready = true;
    ScopedLock guard(g_RoadLock);
    if (m_Queued)
        return;
    // The flag keeps a road that updates twice before a draw from being queued and counted twice.
    // It changes only under the lock, together with the list.
    m_Queued = true;
    AddRef();
    g_Roads.push_back(this);
}

// A count of 0 is what makes DrawStatic build the strip again, so dropping the mesh also asks for
// a new one.
void MapRoad::_DropStaticMesh()
{
    if (m_StaticBuffer != nullptr)
        m_StaticBuffer->Destroy();
    m_StaticBuffer = nullptr;
    m_Ready = false;
    m_StaticCount = 0;
}

// The old mesh goes first, so a call without vertices or without a renderer leaves the road with
// none; the box and corners then keep their former values.
void MapRoad::SetStaticMesh(const MapRoadVertex* vertices, uint32_t count)
{
    _DropStaticMesh();
    Renderer* renderer = Renderer::Get();
    if (vertices == nullptr || count == 0 || renderer == nullptr)
        return;
    Vector3 lo{vertices[0].position[0], vertices[0].position[1], vertices[0].position[2]};
    Vector3 hi = lo;
    for (uint32_t i = 1; i < count; ++i)
    {
        const float* p = vertices[i].position;
        lo = Vector3{std::min(lo.x, p[0]), std::min(lo.y, p[1]), std::min(lo.z, p[2])};
        hi = Vector3{std::max(hi.x, p[0]), std::max(hi.y, p[1]), std::max(hi.z, p[2])};
    }
    SetBoundingBoxPoint(SValue::FromVector3(lo), 0);
    SetBoundingBoxPoint(SValue::FromVector3(hi), 1);
    // The path never moves, so its world corners are the box's own.
    for (int k = 0; k < 8; ++k)
        m_WorldCorners[k] =
            Vector3{(k & 1) != 0 ? hi.x : lo.x, (k & 2) != 0 ? hi.y : lo.y, (k & 4) != 0 ? hi.z : lo.z};
    m_StaticBuffer = renderer->CreateVertexBuffer(count, kVertexType, 0, vertices);
    m_StaticCount = m_StaticBuffer != nullptr ? count : 0;
}

void MapRoad::DrawMesh()
{
    Renderer* renderer = Renderer::Get();
    if (!m_Ready || m_StaticBuffer == nullptr || !m_StaticBuffer->IsReady() || m_StaticCount == 0 ||
        renderer == nullptr)
        return;
    renderer->SetVertexBuffer(m_StaticBuffer, 0);
    renderer->Draw(m_StaticCount, 0);
}

std::size_t MapRoad::GetQueuedCount()
{
    ScopedLock guard(g_RoadLock);
    return g_Roads.size();
}

const Keystone::ICriticalSection& MapRoad::GetQueueLock()
{
    return g_RoadLock;
}

// Unlike SharedBuffer this creates nothing, and a buffer from an earlier renderer reads as null.
RenderBuffer* MapRoad::GetSharedBuffer()
{
    return g_SharedOwner == Renderer::Get() ? g_SharedBuffer : nullptr;
}

void MapRoad::ClearRoadList(bool releaseBuffer)
{
    std::vector<MapRoad*> roads;
    {
        ScopedLock guard(g_RoadLock);
        // The list is taken and the flags cleared in one locked step, so a road updated meanwhile
        // joins the emptied list with a new reference.
        roads.swap(g_Roads);
        for (MapRoad* road : roads)
            road->m_Queued = false;
    }
    // Released outside the lock: the last reference may end a road, whose destructor runs here.
    for (MapRoad* road : roads)
        road->Release();
    if (releaseBuffer && g_SharedBuffer != nullptr && g_SharedOwner == Renderer::Get())
    {
        g_SharedBuffer->Destroy();
        g_SharedBuffer = nullptr;
        g_WriteOffset = 0;
    }
}

void MapRoad::RenderMapRoads()
{
    Renderer* renderer = Renderer::Get();
    Map* map = Map::GetCurrentMap();
    RenderBuffer* shared = SharedBuffer();
    if (renderer == nullptr || map == nullptr || shared == nullptr)
    {
        // The queue is emptied even when nothing can be drawn; otherwise its roads would stay
        // referenced.
        ClearRoadList();
        return;
    }
    // Only the cull mode is saved and put back. Depth write and depth bias end at the fixed values
    // -1 and 0, whatever they were before.
    const int32_t cullMode = renderer->Scriptable::Get("ForceCullMode").ToInt();
    renderer->SetVertexType(uint8_t(kVertexType), 0, 0);
    renderer->SetPrimitiveType(Keystone::PRIM_TRIANGLESTRIP);
    renderer->Set("ForceCullMode", SValue::FromInt(0));
    renderer->SetDepthBias(map->GetMapRoadBias(), map->GetMapRoadBiasScale());
    renderer->Set("ForceDepthWrite", SValue::FromInt(0));

    std::vector<MapRoad*> roads;
    {
        ScopedLock guard(g_RoadLock);
        roads.swap(g_Roads);
        for (MapRoad* road : roads)
            road->m_Queued = false;
    }
    MapRoadRenderer& drawer = MapRoadRenderer::Get();
    for (MapRoad* road : roads)
    {
        // The drawer is one shared object, so the road is handed over through m_Current;
        // DrawGeometry does nothing while that is null.
        drawer.m_Current = road;
        auto* instance = dynamic_cast<Keystone::MaterialInstance*>(road->GetMaterial());
        if (instance != nullptr)
            instance->Render(&drawer, 0);
        else
        {
            if (Keystone::ShaderManager* shaders = Keystone::ShaderManager::Get())
                shaders->SetupBasicPass(false, false, false);
            renderer->SetBlendMode(0);
            drawer.DrawGeometry(0);
        }
        drawer.m_Current = nullptr;
    }
    for (MapRoad* road : roads)
        road->Release();

    renderer->Set("ForceCullMode", SValue::FromInt(cullMode));
    renderer->Set("ForceDepthWrite", SValue::FromInt(-1));
    renderer->SetDepthBias(0.0f, 0.0f);
    g_WriteOffset = 0;
}

// =======================================================================================
// MapRoadRenderer

MapRoadRenderer& MapRoadRenderer::Get()
{
    static MapRoadRenderer s_Renderer;
    return s_Renderer;
}

const Matrix4* MapRoadRenderer::GetWorldMatrix(Matrix4& scratch)
{
    scratch = Matrix4::Identity();
    return &scratch;
}

// The same box for each road, with corners in the bit order of a road's world corners: k = 5 is
// (500, -500, 500).
const Vector3* MapRoadRenderer::GetBoundingBox()
{
    static Vector3 s_Box[8];
    for (int k = 0; k < 8; ++k)
        s_Box[k] = Vector3{(k & 1) != 0 ? 500.0f : -500.0f, (k & 2) != 0 ? 500.0f : -500.0f,
                           (k & 4) != 0 ? 500.0f : -500.0f};
    return s_Box;
}

void MapRoadRenderer::DrawGeometry(int32_t)
{
    if (m_Current == nullptr || Map::GetCurrentMap() == nullptr)
        return;
    if (m_Current->IsEdit())
        DrawDynamic(m_Current);
    else
        DrawStatic(m_Current);
}

// Width 2 and length 3: d takes 0.25, 0.75, 1.25, 1.75 and 2.25, so 5 row pairs of 2 * 5 + 2 = 12
// vertices make 60. The steps must match the loop in Build; the room left in the shared buffer is
// not considered.
uint32_t MapRoadRenderer::CountVertices(float width, float length)
{
    const float w = BuiltWidth(width);
    if (!(length >= 0.5f))
        return 0;
    uint32_t rows = 0;
    for (float d = 0.25f; d < length - 0.25f && rows < MapRoad::kSharedVertexCount; d += 0.5f)
        ++rows;
    return rows * (2 * ColumnCount(w) + 2);
}

// Returns null with a count of 0 when nothing was written. Otherwise start and count are in
// vertices, ready for Draw, and g_WriteOffset has moved past the strip so that the next road does
// not overwrite it.
MapRoadVertex* MapRoadRenderer::Build(MapRoad* road, uint32_t& start, uint32_t& count)
{
    start = 0;
    count = 0;
    RenderBuffer* shared = SharedBuffer();
    const float length = road != nullptr ? road->GetLength() : 0.0f;
    if (shared == nullptr || !shared->IsReady() || Map::GetCurrentMap() == nullptr || !(length >= 0.5f))
        return nullptr;
    const float w = BuiltWidth(road->GetWidth());
    const uint32_t capacity = MapRoad::kSharedVertexCount;
    // The product is an upper bound: fewer than 2 * length row pairs, each of at most 4 * w + 4
    // vertices, which is no more than 8 * w because w is at least 1. Width 2 and length 3 reserve
    // 96 and write 60. A strip that might not fit behind the earlier ones starts again at 0.
    if (double(w) * length * 16.0 + g_WriteOffset > capacity)
        g_WriteOffset = 0;
    auto* out = static_cast<MapRoadVertex*>(shared->Map(g_WriteOffset, capacity, Keystone::kMapWrite));
    if (out == nullptr)
        return nullptr;
    const uint32_t room = capacity - g_WriteOffset;
    const uint32_t columns = ColumnCount(w);
    const uint32_t perRow = 2 * columns + 2;
    const Renderer* renderer = Renderer::Get();
    const float tiling = road->GetTiling();
    const float endSize = road->GetEndSize();
    uint32_t written = 0;
    auto put = [&](float t, float along, float x, uint32_t colour)
    {
        // A tangent along +z gives the side +x and the normal +y. A vertical tangent leaves both
        // zero, and the row's columns then fall on one point.
        const Vector3 tangent = Unit(road->GetTangentAt(t));
        const Vector3 side = Unit(Keystone::Cross(Vector3{0.0f, 1.0f, 0.0f}, tangent));
        const Vector3 normal = Unit(Keystone::Cross(tangent, side));
        const Vector3 p = road->GetPointAt(t);
        const float gx = p.x + side.x * x;
        const float gz = p.z + side.z * x;
        // The height is the terrain's under this vertex, not the path's own y; the small lift
        // keeps the strip from coinciding with the ground.
        const Vector3 pos = Vector3{gx, Map::GetTerrainHeight(gx, gz), gz} + normal * 0.05f;
        MapRoadVertex& v = out[written++];
        v = MapRoadVertex{{pos.x, pos.y, pos.z},
                          {normal.x, normal.y, normal.z},
                          colour,
                          {x / w + 0.5f, along * tiling},
                          {side.x, side.y, side.z, -1.0f}};
    };
    for (float d = 0.25f; d < length - 0.25f; d += 0.5f)
    {
        // The row pair must fit whole: the strip is never cut mid-row or written past the end.
        if (written + perRow > room)
            break;
        // EndSize 1 gives alpha 63, 191 and 255 for the row pairs at 0.25, 0.75 and 1.25. EndSize
        // 0 divides to infinity and is cut to 1, opaque. A negative or NaN result becomes 0, since
        // its conversion to unsigned would be undefined.
        float fade = d / endSize;
        if (!(fade >= 0.0f))
            fade = 0.0f;
        fade = std::min(fade, 1.0f);
        const uint32_t colour = PackBytes(renderer, 255, 255, 255, uint32_t(fade * 255.0f));
        const float t0 = d / length;
        // The far row can lie up to a quarter unit past the end: length 3.2 has its last pair at
        // 2.75 and 3.25, so t1 is about 1.016. GetTangentAt answers there with the end's
        // derivative.
        const float t1 = (d + 0.5f) / length;
        for (uint32_t c = 0; c < columns; ++c)
        {
            const float x = -w * 0.5f + 0.5f * float(c);
            put(t0, d, x, colour);
            if (c == 0)
            {
                out[written] = out[written - 1]; // joins this row pair to the previous one
                ++written;
            }
            put(t1, d + 0.5f, x, colour);
        }
        // This repeated vertex and the next pair's repeated first one make triangles without area
        // between the pairs. Two extra vertices keep the count per pair even, so the winding does
        // not flip.
        out[written] = out[written - 1];
        ++written;
        if (float(written) + 8.0f * w > float(capacity))
            break;
    }
    shared->Unmap();
    start = g_WriteOffset;
    count = written;
    g_WriteOffset += written;
    return written > 0 ? out : nullptr;
}

void MapRoadRenderer::DrawDynamic(MapRoad* road)
{
    uint32_t start = 0, count = 0;
    if (Build(road, start, count) == nullptr || count == 0)
        return;
    RenderBuffer* shared = SharedBuffer();
    Renderer* renderer = Renderer::Get();
    // Offset 0 starts the buffer over with a discard; later strips promise not to overwrite, as
    // earlier ones may still be waiting to be drawn.
    shared->Flush(start, count, start == 0 ? Keystone::kMapDiscard : Keystone::kMapNooverwrite);
    renderer->SetVertexBuffer(shared, 0);
    renderer->Draw(count, start);
}

void MapRoadRenderer::DrawStatic(MapRoad* road)
{
    if (road->GetStaticCount() == 0 && road->GetLength() > 0.5f)
    {
        uint32_t start = 0, count = 0;
        // A failed build is tried again at the next draw; the road's update notes the buffer
        // ready.
        if (MapRoadVertex* vertices = Build(road, start, count))
            road->SetStaticMesh(vertices, count);
    }
    Keystone::SceneManager* scenes = Keystone::SceneManager::Get();
    Keystone::Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    auto* camera = scene != nullptr ? dynamic_cast<Keystone::ISceneCamera*>(scene->GetCamera()) : nullptr;
    // GetBoundingBox says nothing about where a road lies, so visibility is tested here against
    // the corners stored by SetStaticMesh. Without a camera nothing is drawn.
    if (road->IsReady() && camera != nullptr && camera->IsBoxVisible(road->GetWorldCorners()))
        road->DrawMesh();
}
