/*
 * Publishes one manager for the whole process and lends out slices of two dynamic ring buffers.
 * The rings are created once the plugins are initialised and go away in onPreUninit or, failing
 * that, the destructor. A writer takes a slice with _AllocVertices or _AllocIndices, which leaves
 * that ring mapped, fills it and calls the matching unmap. Each ring keeps its own write position.
 * Without rings, allocation returns null and _BindSharedBuffers returns false, so callers must
 * handle both.
 */
#include "engine/geometry/SkinModelManager.h"

#include <algorithm>
#include <atomic>

#include "engine/geometry/MeshResource.h"
#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

namespace
{
std::atomic<SkinModelManager*> g_SkinModelManager{nullptr};
}

SkinModelManager::SkinModelManager()
{
    g_SkinModelManager.store(this);
}

SkinModelManager::~SkinModelManager()
{
    _ReleaseRings();
    if (m_Registered)
        if (Renderer* renderer = Renderer::Get())
            renderer->UnregisterDeviceObject(this);
    // The exchange clears the pointer only while it still names this object, so a manager
    // constructed later stays published. It needs a local because a failed exchange overwrites the
    // expected value.
    SkinModelManager* self = this;
    g_SkinModelManager.compare_exchange_strong(self, nullptr);
}

SkinModelManager* SkinModelManager::Get()
{
    return g_SkinModelManager.load();
}

void SkinModelManager::Declare(const char* key)
{
    EntityResourceManager::Declare(key);
    Declarator d(this, key);
    d.Attr("ForceSoftwareSkinning", &SkinModelManager::m_ForceSoftwareSkinning, false);
    d.Attr("ShowBonesBoundingBoxes", &SkinModelManager::m_ShowBonesBoundingBoxes, false);
    d.Attr("Lod", &SkinModelManager::m_Lod, 0, &SkinModelManager::SetLodCB);
}

void SkinModelManager::SetLodCB(const SValue& value, uint32_t index)
{
    // Out-of-range values are pulled in, not refused: 7 becomes 3 and -1 becomes 0.
    m_Lod = std::clamp(value.ToInt(), 0, 3);
}

void SkinModelManager::onCreate()
{
    CreatePlugin<SkinModel>(this);
    CreatePlugin<SkinModelInstance>(this);
}

void SkinModelManager::onInit()
{
    // The entity resource manager's own step would publish this manager as the process's
    // entity resource manager; only the resource manager's step is wanted.
    ResourceManager::onInit();
}

void SkinModelManager::onAllPluginsInit()
{
    EntityResourceManager::onAllPluginsInit();
    m_VertexPosition = 0;
    m_IndexPosition = 0;
    Application* application = Application::GetInstance();
    // On this profile the rings stay null. A missing application counts as a normal profile.
    if (application != nullptr && application->IsLowMemoryProfile())
        return;
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return;
    m_VertexRing = renderer->CreateVertexBuffer(kRingSize, 5, CF_DYNAMIC, nullptr);
    m_IndexRing = renderer->CreateIndexBuffer(kRingSize, CF_DYNAMIC | CF_INDEX32, nullptr);
    if (!m_Registered)
    {
        renderer->RegisterDeviceObject(this);
        m_Registered = true;
    }
}

void SkinModelManager::_ReleaseRings()
{
    ReleaseRenderBuffer(m_VertexRing);
    ReleaseRenderBuffer(m_IndexRing);
}

void SkinModelManager::onPreUninit()
{
    _ReleaseRings();
    if (m_Registered)
    {
        if (Renderer* renderer = Renderer::Get())
            renderer->UnregisterDeviceObject(this);
        m_Registered = false;
    }
    EntityResourceManager::onPreUninit();
}

void SkinModelManager::OnDeviceReset()
{
    // Position 0 makes the next map of each ring a discard, so nothing relies on contents from
    // before the reset.
    m_VertexPosition = 0;
    m_IndexPosition = 0;
}

bool SkinModelManager::UseGpuSkinning() const
{
    if (m_ForceSoftwareSkinning)
        return false;
    Renderer* renderer = Renderer::Get();
    return renderer != nullptr && renderer->GetCaps() != nullptr && renderer->GetCaps()->GetEffectiveShaderModel() > 0;
}

void* SkinModelManager::_Alloc(RenderBuffer* ring, uint32_t& position, uint32_t count, uint32_t& start)
{
    // A request larger than the ring would map past its end whatever the position.
    if (ring == nullptr || count > kRingSize)
        return nullptr;
    // A slice is never split across the end. At position 65000, 534 entries still fit (65534),
    // while 600 would reach 65600 and start again at 0.
    if (position + count > kRingWrap)
        position = 0;
    start = position;
    // No-overwrite promises to leave earlier slices alone, so queued draws can still read them.
    // Restarting at 0 would break that promise, so the map discards and gets fresh storage.
    void* pointer = ring->Map(position, position + count, position == 0 ? (kMapWrite | kMapDiscard)
                                                                         : (kMapWrite | kMapNooverwrite));
    if (pointer == nullptr)
        return nullptr;
    // Advancing only after a successful map means a failed one uses up no entries.
    position += count;
    return pointer;
}

void* SkinModelManager::_AllocIndices(uint32_t count, uint32_t& start)
{
    return _Alloc(m_IndexRing, m_IndexPosition, count, start);
}

void SkinModelManager::_UnmapIndices()
{
    if (m_IndexRing != nullptr)
        m_IndexRing->Unmap();
}

void* SkinModelManager::_AllocVertices(uint32_t count, uint32_t& start)
{
    return _Alloc(m_VertexRing, m_VertexPosition, count, start);
}

void SkinModelManager::_UnmapVertices()
{
    if (m_VertexRing != nullptr)
        m_VertexRing->Unmap();
}

bool SkinModelManager::_BindSharedBuffers()
{
    Renderer* renderer = Renderer::Get();
    // Both rings are tested before either is bound, so a false result leaves the renderer's
    // bindings as they were.
    if (renderer == nullptr || m_VertexRing == nullptr || m_IndexRing == nullptr || !m_VertexRing->IsReady() ||
        !m_IndexRing->IsReady())
        return false;
    renderer->SetVertexBuffer(m_VertexRing, 0);
    renderer->SetIndexBuffer(m_IndexRing);
    return true;
}

} // namespace Keystone
