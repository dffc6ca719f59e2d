// Keystone::ImmediateRenderer ("Immediate renderer interface"): draws a few primitives without
// the caller owning buffers. A batch (Begin .. End) collects vertices of type 4 (position,
// colour, two texture coordinates) in a staging copy; End appends them to one 65,535-vertex
// dynamic ring buffer (no-overwrite appends, a discarding map at each wrap) and draws them with
// the renderer's current state. A batch that reaches the vertex limit is drawn early and goes on
// in a new one, keeping strip continuity.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class RenderBuffer;

class ImmediateRenderer : public PluginNode
{
    KS_PLUGIN_CLASS(ImmediateRenderer, "ImmediateRenderer")

public:
    static constexpr uint32_t kMaxVertices = 65535;
    static constexpr uint8_t kVertexType = 4;

    struct Vertex
    {
        float x = 0, y = 0, z = 0;
        uint32_t color = 0;
        float u0 = 0, v0 = 0;
        float u1 = 0, v1 = 0;
    };
    static_assert(sizeof(Vertex) == 32);

    ImmediateRenderer();
    ~ImmediateRenderer() override;

    // The process-wide immediate renderer, or null.
    static ImmediateRenderer* Get();

    const char* GetDescription() const override { return "Immediate renderer interface"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onAllPluginsInit() override;
    void onPreUninit() override;
    void onInit() override;

    // Creates the ring and the staging copy unless they exist (onAllPluginsInit does it).
    void CreateBuffers();
    void ReleaseBuffers();

    void Begin(int32_t primitiveType);
    void Color(float r, float g, float b, float a);
    void Color(const Vector4& c) { Color(c.x, c.y, c.z, c.w); }
    void TexCoord0(float u, float v);
    void TexCoord(int32_t index, float u, float v);
    void Vertex3(float x, float y, float z);
    void Vertex3(const Vector3& p) { Vertex3(p.x, p.y, p.z); }
    void EmitVertex();
    void BreakStrip();
    void End();

    // A scale and then an offset applied to x and y of every vertex given from now on, for
    // screen-space drawings (where the world matrix does not apply) that must grow or shrink what
    // others emit: scaled texts of the HUD. The identity until set; callers put it back.
    void SetTransform2D(float scaleX, float scaleY, float offsetX, float offsetY)
    {
        m_Transform2D[0] = scaleX;
        m_Transform2D[1] = scaleY;
        m_Transform2D[2] = offsetX;
        m_Transform2D[3] = offsetY;
    }
    void ResetTransform2D() { SetTransform2D(1.0f, 1.0f, 0.0f, 0.0f); }

    uint32_t GetWritePosition() const { return m_WritePosition; }
    void SetWritePosition(uint32_t position) { m_WritePosition = position; }
    uint32_t GetVertexCount() const { return m_VertexCount; }
    const Vertex& GetCurrent() const { return m_Current; }
    const Vertex* GetStaging() const { return m_Staging.get(); }
    RenderBuffer* GetVertexBuffer() const { return m_VertexBuffer; }
    int32_t GetPrimitiveType() const { return m_PrimitiveType; }

private:
    void WriteVertex();
    // Draws the open batch at the limit and starts the next one with what keeps the primitive going.
    void FlushFull();

    RenderBuffer* m_VertexBuffer = nullptr;
    int32_t m_PrimitiveType = 3;
    uint32_t m_WritePosition = 0;
    uint32_t m_VertexCount = 0;
    Vertex m_Current;
    std::unique_ptr<Vertex[]> m_Staging;
    uint8_t m_RepeatNext = 0;
    float m_Transform2D[4] = {1.0f, 1.0f, 0.0f, 0.0f}; // scale x, y; offset x, y
};

// Emits one textured GUI cell of (x, y, w, h) with texture origin (u, v) as six strip vertices
// (the first and last repeated) on the process-wide immediate renderer.
void EmitGUICellQuad(float x, float y, float w, float h, float u, float v);

} // namespace Keystone
