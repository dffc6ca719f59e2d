// Keystone::SkinModelManager: the resource manager of the "SkinModel" section. It holds the
// global skinning switches and the level of detail every skinned instance shows, and the two
// shared rings that CPU-skinned instances write their vertices and indices into each frame.
#pragma once

#include <cstdint>

#include "engine/render/RendererInterfaces.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class RenderBuffer;

class SkinModelManager : public EntityResourceManager, public IRendererResource
{
    KS_PLUGIN_CLASS(SkinModelManager, "SkinModelManager")

public:
    // Entries of each ring (vertices of type 5, 32-bit indices).
    static constexpr uint32_t kRingSize = 65535;
    // A range that would pass this index restarts the ring at 0.
    static constexpr uint32_t kRingWrap = 65534;

    SkinModelManager();
    ~SkinModelManager() override;

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "SkinModelManagerBase"; }
    const char* GetSectionName() const override { return "SkinModel"; }
    bool HasDefinitions() const override { return true; }
    void Declare(const char* key) override;
    void onCreate() override;
    void onInit() override;
    void onAllPluginsInit() override;
    void onPreUninit() override;

    // IRendererResource
    void OnDeviceLost() override {}
    void OnDeviceReset() override;
    void OnResetRequested() override {}
    void OnDeviceDestroyed() override {}

    // GPU skinning is used when the renderer has shaders and software skinning is not forced.
    bool UseGpuSkinning() const;
    bool IsSoftwareSkinningForced() const { return m_ForceSoftwareSkinning; }
    int32_t GetLod() const { return m_Lod; }
    void SetLodCB(const SValue& value, uint32_t index);

    // A mapped range of count entries and its first entry; null when the ring is absent, the
    // request is larger than the ring, or the map fails.
    void* _AllocIndices(uint32_t count, uint32_t& start);
    void _UnmapIndices();
    void* _AllocVertices(uint32_t count, uint32_t& start);
    void _UnmapVertices();
    // Binds both rings when they exist and are ready.
    bool _BindSharedBuffers();

    RenderBuffer* GetRingVertexBuffer() const { return m_VertexRing; }
    RenderBuffer* GetRingIndexBuffer() const { return m_IndexRing; }
    uint32_t GetVertexRingPosition() const { return m_VertexPosition; }
    uint32_t GetIndexRingPosition() const { return m_IndexPosition; }

    static SkinModelManager* Get();

private:
    void* _Alloc(RenderBuffer* ring, uint32_t& position, uint32_t count, uint32_t& start);
    void _ReleaseRings();

    RenderBuffer* m_VertexRing = nullptr;
    RenderBuffer* m_IndexRing = nullptr;
    uint32_t m_VertexPosition = 0;
    uint32_t m_IndexPosition = 0;
    bool m_ForceSoftwareSkinning = false;
    bool m_ShowBonesBoundingBoxes = false;
    int32_t m_Lod = 0;
    bool m_Registered = false;
};

} // namespace Keystone
