#include "engine/render/RenderScene.h"

#include <algorithm>
#include <atomic>

#include "engine/kernel/Log.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

namespace
{
std::atomic<ICameraSource*> g_CameraSource{nullptr};
// How many objects ahead a pass asks for the masks it will read.
constexpr std::size_t kMaskLookAhead = 8;
// How many objects ahead a pass asks for the box and matrix of an object it will draw: closer
// than the masks, so that the object's own line (asked for with its mask) has arrived.
constexpr std::size_t kBoxLookAhead = 4;

void PrefetchSeen(const void* address, std::size_t bytes)
{
    if (address == nullptr)
        return;
    const char* first = static_cast<const char*>(address);
    __builtin_prefetch(first);
    __builtin_prefetch(first + bytes - 1);
}
}

IRenderable::~IRenderable()
{
    if (m_Scene != nullptr)
    {
        KS_LOG(ERROR, Keystone::IRenderable::~IRenderable, 11, "%s",
               "Trying to remove an object while it's in a render scene");
        m_Scene->RemoveObject(this);
    }
}

RenderScene::~RenderScene()
{
    ScopedLock guard(m_Lock);
    for (IRenderable* object : m_Objects)
        object->m_Scene = nullptr;
    m_Objects.clear();
}

void RenderScene::SetCameraSource(ICameraSource* source)
{
    g_CameraSource.store(source);
}

ICameraSource* RenderScene::GetCameraSource()
{
    return g_CameraSource.load();
}

void RenderScene::onUninit()
{
    {
        ScopedLock guard(m_Lock);
        for (IRenderable* object : m_Objects)
            object->m_Scene = nullptr;
        m_Objects.clear();
    }
    m_Initialised = false;
}

void RenderScene::Update()
{
    ScopedLock guard(m_Lock);
    std::sort(m_Objects.begin(), m_Objects.end(),
              [](const IRenderable* a, const IRenderable* b) { return a->m_SortKey < b->m_SortKey; });
}

void RenderScene::AddObject(IRenderable* object)
{
    if (object == nullptr)
        return;
    ScopedLock guard(m_Lock);
    if (std::find(m_Objects.begin(), m_Objects.end(), object) != m_Objects.end())
        return;
    m_Objects.push_back(object);
    object->m_Scene = this;
}

void RenderScene::RemoveObject(IRenderable* object)
{
    ScopedLock guard(m_Lock);
    auto it = std::find(m_Objects.begin(), m_Objects.end(), object);
    if (it == m_Objects.end())
        return;
    object->m_Scene = nullptr;
    *it = m_Objects.back();
    m_Objects.pop_back();
}

std::size_t RenderScene::GetObjectCount()
{
    ScopedLock guard(m_Lock);
    return m_Objects.size();
}

IRenderable* RenderScene::GetObject(std::size_t index)
{
    ScopedLock guard(m_Lock);
    return index < m_Objects.size() ? m_Objects[index] : nullptr;
}

void RenderScene::Render()
{
    ICameraSource* source = g_CameraSource.load();
    if (source == nullptr)
        return;
    ICamera* camera = source->AcquireCamera();
    if (camera != nullptr)
        Draw(camera);
    source->ReleaseCamera();
}

void RenderScene::Render(ICamera* camera)
{
    if (camera != nullptr)
        Draw(camera);
}

void RenderScene::Draw(ICamera* camera)
{
    m_Camera = camera;
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return;
    const uint32_t mask = static_cast<uint32_t>(renderer->GetMask());
    if (mask == 0)
        return;
    renderer->BeginRender();
    ScopedLock guard(m_Lock);
    renderer->SetMatrix(MATRIX_VIEW, camera->GetViewMatrix());
    renderer->SetMatrix(MATRIX_PROJECTION, camera->GetProjectionMatrix());
    Matrix4 scratch;
    const std::size_t count = m_Objects.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        // Every pass reads the mask of every listed object, most of which the pass skips: with
        // thousands of objects spread over the heap each read would wait for memory, so the
        // masks a few objects ahead are asked for while this one is looked at.
        if (i + kMaskLookAhead < count)
            __builtin_prefetch(&m_Objects[i + kMaskLookAhead]->m_RenderMask);
        // The box and the matrix of a drawn object are in memory of its own, as cold as the mask
        // was: where they were at the object's last draw is asked for a few objects ahead.
        if (i + kBoxLookAhead < count)
        {
            const IRenderable* ahead = m_Objects[i + kBoxLookAhead];
            if ((ahead->m_RenderMask & mask) != 0)
            {
                PrefetchSeen(ahead->m_BoxSeen, 8 * sizeof(Vector3));
                PrefetchSeen(ahead->m_MatrixSeen, sizeof(Matrix4));
            }
        }
        IRenderable* object = m_Objects[i];
        if ((object->m_RenderMask & mask) == 0)
            continue;
        const Vector3* box = object->GetBoundingBox();
        object->m_BoxSeen = box;
        if (!camera->IsBoxVisible(box))
            continue;
        const Matrix4* world = object->GetWorldMatrix(scratch);
        // The scratch matrix is this pass's own: nothing to ask for at the next one.
        object->m_MatrixSeen = world != &scratch ? world : nullptr;
        renderer->SetMatrix(MATRIX_WORLD, *world);
        object->Render();
    }
}

} // namespace Keystone
