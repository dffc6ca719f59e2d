/*
 * Builds and frees the buffers that both particle families draw from. The quad indices and
 * shader-particle vertices are filled once at start-up, while the CPU particles' dynamic buffer is
 * handed out in runs behind a cursor that Update rewinds. An emitter calls AllocCpuVertices,
 * writes its vertices and then calls EndCpuVertices. DrawQuads only issues draws and relies on the
 * caller having bound the buffers.
 */
#include "engine/particles/ParticleManager.h"

#include <algorithm>
#include <memory>

#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/RandomLooks.h"
#include "engine/particles/Particle.h"
#include "engine/particles/ShaderParticle.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

namespace
{

// The array is handed to the vertex buffer as raw memory, so the struct must match vertex type 11:
// 4 bytes of colour, then 8 of UV.
struct ShaderParticleVertex
{
    uint32_t color;
    float u, v;
};
static_assert(sizeof(ShaderParticleVertex) == 12);

} // namespace

void ParticleManager::onCreate()
{
    CreatePlugin<Particle>(this);
    CreatePlugin<ShaderParticle>(this);
    CreatePlugin<ParticleInstance>(this);
    CreatePlugin<ShaderParticleInstance>(this);
}

void ParticleManager::onAllPluginsInit()
{
    EntityResourceManager::onAllPluginsInit();
    Application* app = Application::GetInstance();
    // Without an application object the buffers are still built; in the low-memory profile they
    // stay null and AllocCpuVertices returns null.
    if (app == nullptr || !app->IsLowMemoryProfile())
        CreateBuffers();
}

void ParticleManager::onPreUninit()
{
    ReleaseBuffers();
    EntityResourceManager::onPreUninit();
}

void ParticleManager::Update()
{
    EntityResourceManager::Update();
    // At cursor 0 the next AllocCpuVertices takes the discard path, so writing after an update
    // starts in fresh storage.
    m_cpuCursor = 0;
}

void* ParticleManager::AllocCpuVertices(uint32_t count, uint32_t* firstVertex)
{
    if (m_CpuParticleVertices == nullptr || count == 0 || count > kCpuParticleVertexCount)
        return nullptr;
    int32_t flags = kMapWrite | kMapNooverwrite;
    // The cursor never exceeds the buffer size, so the subtraction cannot wrap. With the cursor at
    // 30,000, 2,768 vertices remain and a request for 4,000 restarts at 0.
    if (m_cpuCursor == 0 || kCpuParticleVertexCount - m_cpuCursor < count)
    {
        // The device may still read the older quads: start over in fresh storage instead of
        // waiting for it.
        m_cpuCursor = 0;
        flags = kMapWrite | kMapDiscard;
    }
    void* vertices = m_CpuParticleVertices->Map(m_cpuCursor, m_cpuCursor + count, flags);
    if (vertices == nullptr)
        return nullptr;
    if (firstVertex != nullptr)
        *firstVertex = m_cpuCursor;
    // Advanced only once the map has succeeded, so a failed request uses up no space.
    m_cpuCursor += count;
    return vertices;
}

void ParticleManager::EndCpuVertices()
{
    if (m_CpuParticleVertices != nullptr)
        m_CpuParticleVertices->Unmap();
}

void ParticleManager::FillQuadIndices(uint32_t* out)
{
    for (uint32_t k = 0; k < kIndexedQuads; ++k)
    {
        // Both triangles share the edge between corners 1 and 2 and wind the same way; quad 1
        // gives 5, 4, 6 and 5, 6, 7.
        const uint32_t first = 4 * k;
        uint32_t* quad = out + 6 * k;
        quad[0] = first + 1;
        quad[1] = first;
        quad[2] = first + 2;
        quad[3] = first + 1;
        quad[4] = first + 2;
        quad[5] = first + 3;
    }
}

void ParticleManager::CreateBuffers()
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || m_QuadIndices != nullptr)
        return;
    {
        auto indices = std::make_unique<uint32_t[]>(kQuadIndexCount);
        FillQuadIndices(indices.get());
        m_QuadIndices = renderer->CreateIndexBuffer(kQuadIndexCount, CF_INDEX32, indices.get());
    }
    {
        auto vertices = std::make_unique<ShaderParticleVertex[]>(kShaderParticleVertexCount);
        static constexpr float kCorners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (uint32_t k = 0; k < kShaderParticleQuads; ++k)
        {
            // One random value per particle, stored as its colour: the shader hashes it.
            const uint32_t random = static_cast<uint32_t>(RandomForLooks());
            // All four corners carry the same random value, so the shader derives the same
            // particle at each of them.
            for (uint32_t corner = 0; corner < 4; ++corner)
                vertices[4 * k + corner] = {random, kCorners[corner][0], kCorners[corner][1]};
        }
        m_ShaderParticleVertices = renderer->CreateVertexBuffer(kShaderParticleVertexCount,
                                                                kShaderParticleVertexType, 0, vertices.get());
    }
    m_CpuParticleVertices = renderer->CreateVertexBuffer(kCpuParticleVertexCount, kCpuParticleVertexType,
                                                         CF_DYNAMIC, nullptr);
}

void ParticleManager::ReleaseBuffers()
{
    for (RenderBuffer** buffer : {&m_QuadIndices, &m_ShaderParticleVertices, &m_CpuParticleVertices})
        if (*buffer != nullptr)
        {
            (*buffer)->Destroy();
            *buffer = nullptr;
        }
    m_cpuCursor = 0;
}

uint32_t ParticleManager::DrawQuads(uint32_t count)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return 0;
    uint32_t draws = 0;
    for (uint32_t first = 0; first < count; first += kIndexedQuads)
    {
        const uint32_t quads = std::min(kIndexedQuads, count - first);
        // The base vertex moves the same indices on to the next run: 20,000 quads become draws of
        // 8,192, 8,192 and 3,616 with bases 0, 32,768 and 65,536.
        renderer->DrawIndexed(quads * 6, 0, static_cast<int32_t>(first * 4));
        ++draws;
    }
    return draws;
}

} // namespace Keystone
