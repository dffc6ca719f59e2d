// MapRoad: a map path drawn as a textured ribbon lying on the terrain along its curve ("Width",
// "Tiling", "EndSize" fade-in, "Material"). MapRoadRenderer builds the strip and draws it: once
// into a static vertex buffer of the road's own, or, while the path's "Edit" is on, every frame
// into one 16,384-vertex buffer that all edited roads share, so a designer sees moved points at
// once.
//
// Every update a road queues itself (once: a road already queued is not queued again, so frames
// that update without drawing never stack it up); the level draws the queue once a frame with
// MapRoad::RenderMapRoads, right after the terrain in the colour pass, and empties it with
// ClearRoadList when it joins and leaves the scene. Queued roads hold a reference until drawn.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/render/RenderScene.h"
#include "game/map/MapPath.h"

namespace Keystone
{
class ICriticalSection;
class RenderBuffer;
}

// One road vertex: the renderer's predefined vertex type 10.
struct MapRoadVertex
{
    float position[3];
    float normal[3];
    uint32_t colour;
    float uv[2];
    float tangent[4];
};
static_assert(sizeof(MapRoadVertex) == 52, "vertex type 10 is 52 bytes");

class MapRoad : public MapPath
{
    KS_PLUGIN_CLASS(MapRoad, Keystone::ClassKeys::MapRoad)
    KS_PROTOTYPE(MapRoad)

public:
    static constexpr uint32_t kVertexType = 10;
    static constexpr uint32_t kSharedVertexCount = 16384;

    ~MapRoad() override;
    const char* GetDescription() const override { return "MapRoad"; }
    void Declare(const char* key) override;
    // The box follows the mesh: manual, then the path's reading.
    void LoadData() override;
    // The entity's update, the static mesh's readiness, then the road queues itself once.
    void Update() override;

    void SetMaterialCB(const Keystone::SValue& value, uint32_t index);

    // Drops the static buffer; with vertices, keeps a new one and the box of their positions.
    void SetStaticMesh(const MapRoadVertex* vertices, uint32_t count);
    // Draws the static buffer when it is ready.
    void DrawMesh();

    // Draws and releases every queued road with the states all roads share.
    static void RenderMapRoads();
    // Releases every queued road (the level joining or leaving), and the shared buffer when the
    // level leaves (`releaseBuffer`).
    static void ClearRoadList(bool releaseBuffer = false);
    // How many roads wait in the queue (tests).
    static std::size_t GetQueuedCount();
    // The queue's lock, for checks of what the process holds.
    static const Keystone::ICriticalSection& GetQueueLock();
    // The shared buffer of edited roads, once made (tests).
    static Keystone::RenderBuffer* GetSharedBuffer();

    float GetWidth() const { return m_Width; }
    float GetTiling() const { return m_Tiling; }
    float GetEndSize() const { return m_EndSize; }
    Keystone::ResourceInstance* GetMaterial() const { return m_Material; }
    bool IsReady() const { return m_Ready; }
    uint32_t GetStaticCount() const { return m_StaticCount; }
    Keystone::RenderBuffer* GetStaticBuffer() const { return m_StaticBuffer; }
    // Set by the queue under its lock.
    bool m_Queued = false;

private:
    void _DropStaticMesh();

    float m_Width = 2.0f;
    float m_Tiling = 1.0f;
    float m_EndSize = 1.0f;
    Keystone::ResourceInstance* m_Material = nullptr;
    Keystone::RenderBuffer* m_StaticBuffer = nullptr;
    uint32_t m_StaticCount = 0;
    bool m_Ready = false;
};

// The one renderable that builds and draws roads (never in a render scene).
class MapRoadRenderer : public Keystone::IRenderable
{
public:
    static MapRoadRenderer& Get();

    const Keystone::Matrix4* GetWorldMatrix(Keystone::Matrix4& scratch) override;
    void Render() override {}
    // Draws the road being drawn (set by RenderMapRoads before the material calls back).
    void DrawGeometry(int32_t part) override;
    const Keystone::Vector3* GetBoundingBox() override;

    // Builds the road's strip into the shared buffer: the first vertex written, or null with a
    // count of 0 (no buffer, no level, a path below half a unit).
    MapRoadVertex* Build(MapRoad* road, uint32_t& start, uint32_t& count);
    void DrawDynamic(MapRoad* road);
    void DrawStatic(MapRoad* road);

    // Vertices a road of this width and path length writes (the strip's exact size).
    static uint32_t CountVertices(float width, float length);

    MapRoad* m_Current = nullptr;
};
