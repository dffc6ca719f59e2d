// Keystone::ParticleManager: the resource manager of both particle families (section
// "ParticleSystem"): the CPU particles (Keystone::Particle) and the shader particles
// (Keystone::ShaderParticle). It owns the buffers every particle draw shares, built once in
// onAllPluginsInit unless the application runs in its low-memory profile:
//  - the quad index buffer: for quad k of 0..8,191 the 32-bit indices 4k+1, 4k, 4k+2, 4k+1,
//    4k+2, 4k+3;
//  - the shader-particle vertex buffer: quad k of 0..131,071 is four vertices of type 11 with
//    one random colour (the particle's random value) and the corners (0, 0), (1, 0), (0, 1),
//    (1, 1) in that order;
//  - a dynamic vertex buffer of 32,768 vertices of type 4 for the CPU particles.
// A draw of more quads than the index buffer covers is split into draws of at most
// kIndexedQuads quads, each starting at its first vertex (DrawQuads).
#pragma once

#include <cstdint>

#include "engine/kernel/CurrentInstance.h"
#include "engine/resources/ResourceManager.h"

namespace Keystone
{

class RenderBuffer;

class ParticleManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(ParticleManager, "ParticleManager")

public:
    static constexpr uint32_t kIndexedQuads = 8192;
    static constexpr uint32_t kQuadIndexCount = kIndexedQuads * 6; // 49,152
    static constexpr uint32_t kShaderParticleQuads = 131072;
    static constexpr uint32_t kShaderParticleVertexCount = kShaderParticleQuads * 4; // 524,288
    static constexpr uint32_t kCpuParticleVertexCount = 32768;
    static constexpr uint8_t kShaderParticleVertexType = 11; // colour, UV0
    static constexpr uint8_t kCpuParticleVertexType = 4;

    static ParticleManager* Get() { return CurrentInstance<ParticleManager>::Get(); }

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "ParticleManagerBase"; }
    const char* GetSectionName() const override { return "ParticleSystem"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override;
    void onAllPluginsInit() override;
    void onPreUninit() override;
    // The resource update, then the shared dynamic buffer's write cursor goes back to 0.
    void Update() override;

    // Maps count vertices of the shared dynamic buffer for writing and returns them with the
    // index of the first: from the cursor without overwriting what earlier emitters wrote this
    // frame, or, at cursor 0 or when count no longer fits, from 0 with the old contents
    // discarded. Null without the buffer or when count exceeds it. EndCpuVertices unmaps.
    void* AllocCpuVertices(uint32_t count, uint32_t* firstVertex);
    void EndCpuVertices();
    uint32_t GetCpuVertexCursor() const { return m_cpuCursor; }

    RenderBuffer* GetQuadIndexBuffer() const { return m_QuadIndices; }
    RenderBuffer* GetShaderParticleVertexBuffer() const { return m_ShaderParticleVertices; }
    RenderBuffer* GetCpuParticleVertexBuffer() const { return m_CpuParticleVertices; }

    // Draws quads 0..count-1 of the bound vertex buffer with the quad index buffer bound: one
    // indexed draw per kIndexedQuads quads. Returns the number of draws issued.
    static uint32_t DrawQuads(uint32_t count);
    // The index data of the quad index buffer (kQuadIndexCount entries).
    static void FillQuadIndices(uint32_t* out);

private:
    void CreateBuffers();
    void ReleaseBuffers();

    RenderBuffer* m_QuadIndices = nullptr;
    RenderBuffer* m_ShaderParticleVertices = nullptr;
    RenderBuffer* m_CpuParticleVertices = nullptr;
    uint32_t m_cpuCursor = 0;
    CurrentInstance<ParticleManager> m_Current{this};
};

} // namespace Keystone
