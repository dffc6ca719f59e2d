// Keystone::Heightmap, HeightmapInstance and HeightmapManager: a small terrain patch built from
// an image. Every pixel (up to 128 x 128) becomes one grid vertex whose height is one byte of
// the pixel read as a signed value; the grid is drawn with one material.
#pragma once

#include <vector>

#include "engine/geometry/RenderableInstance.h"
#include "engine/kernel/String.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class Image;
class RenderBuffer;

// The grid of an image before the tangent step: positions, UVs and two triangles per cell.
struct HeightmapGrid
{
    uint32_t width = 0;  // columns used (at most kHeightmapMaxSide)
    uint32_t height = 0; // rows used
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    std::vector<uint32_t> indices;
};

// The largest side of a heightmap grid; larger images are cut to their first rows and columns.
constexpr uint32_t kHeightmapMaxSide = 128;

class Heightmap : public EntityResource
{
    KS_PLUGIN_CLASS(Heightmap, "Heightmap")
    KS_PROTOTYPE(Heightmap)

public:
    ~Heightmap() override;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "HeightmapBase"; }
    const char* GetInstanceClassKey() const override { return "HeightmapInstance"; }
    void Declare(const char* key) override;
    bool onLoad() override;
    bool onUnload() override;
    void GetBoundingBox(float box[6]) override;

    // The grid of the image. The height is the byte of channel 2 of each pixel when the image
    // has three or more channels, of channel 0 otherwise, with the image's own pixel stride.
    // False (grid empty) for an image without pixels, with a buffer shorter than its fields
    // describe, or with channels other than 8 bits.
    static bool BuildGrid(const Image& image, HeightmapGrid& grid);

    RenderBuffer* GetVertexBuffer() const { return m_VertexBuffer; }
    RenderBuffer* GetIndexBuffer() const { return m_IndexBuffer; }
    int32_t GetTriangleCount() const { return m_TriangleCount; }
    ILoadable* GetMaterial() const { return m_Material; }
    int32_t GetLightMask() const { return m_LightMask; }
    int32_t GetRenderMask() const { return m_RenderMask; }

    void SetMaterialCB(const SValue& value, uint32_t index);

private:
    void _ReleaseBuffers();
    // Tangent step and buffers from the grid (its arrays are taken); false when the grid has
    // no triangles.
    bool _BuildBuffers(HeightmapGrid&& grid);

    ILoadable* m_Material = nullptr;
    String m_Image;
    int32_t m_LightMask = 1;
    int32_t m_RenderMask = 1;
    RenderBuffer* m_VertexBuffer = nullptr;
    RenderBuffer* m_IndexBuffer = nullptr;
    int32_t m_TriangleCount = 0;
    float m_Box[6] = {};
};

class HeightmapInstance : public RenderableEntityResourceInstance
{
    KS_PLUGIN_CLASS(HeightmapInstance, "HeightmapInstance")
    KS_PROTOTYPE(HeightmapInstance)

public:
    const char* GetDescription() const override { return "HeightmapInstanceInstance"; }
    void Update() override;
    void SetActive(bool active) override;
    void UpdateWorldBounds() override;
    void Render() override;
    void DrawGeometry(int32_t part) override;

private:
    Heightmap* _Heightmap() const;
};

class HeightmapManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(HeightmapManager, "HeightmapManager")

public:
    HeightmapManager();
    ~HeightmapManager() override;

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "HeightmapManagerManagerBase"; }
    const char* GetSectionName() const override { return "Heightmap"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override;

    static HeightmapManager* Get();
};

} // namespace Keystone
