/*
 * Vertices are built from a persistent current vertex (colour, texture coordinates, position), and
 * each emit copies it into a CPU staging array. End uploads the batch to the dynamic vertex buffer
 * and draws it through the renderer. Colour and texture coordinates must therefore be set before
 * the Vertex3 call they apply to. Buffers appear once all plugins are initialised and go before
 * uninitialisation; without them vertices are dropped and End draws nothing.
 */
#include "engine/render/ImmediateRenderer.h"

#include <cstring>

#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

namespace
{
ImmediateRenderer* g_Immediate = nullptr;
}

ImmediateRenderer::ImmediateRenderer() = default;

ImmediateRenderer::~ImmediateRenderer()
{
    // Only the published instance withdraws itself, so destroying another one leaves the current
    // pointer intact.
    if (g_Immediate == this)
        g_Immediate = nullptr;
    ReleaseBuffers();
}

ImmediateRenderer* ImmediateRenderer::Get()
{
    return g_Immediate;
}

void ImmediateRenderer::onInit()
{
    g_Immediate = this;
    PluginNode::onInit();
}

void ImmediateRenderer::onAllPluginsInit()
{
    CreateBuffers();
}

void ImmediateRenderer::onPreUninit()
{
    ReleaseBuffers();
}

void ImmediateRenderer::CreateBuffers()
{
    if (m_VertexBuffer != nullptr)
        return;
    Renderer* renderer = Renderer::Get();
    // Nothing is marked as done here, so a later call can still create the buffers.
    if (renderer == nullptr)
        return;
    m_VertexBuffer = renderer->CreateVertexBuffer(kMaxVertices, kVertexType, CF_DYNAMIC, nullptr);
    m_Staging = std::make_unique<Vertex[]>(kMaxVertices);
    m_WritePosition = 0;
    m_VertexCount = 0;
}

void ImmediateRenderer::ReleaseBuffers()
{
    if (m_VertexBuffer != nullptr)
    {
        m_VertexBuffer->Destroy();
        m_VertexBuffer = nullptr;
    }
    m_Staging.reset();
}

void ImmediateRenderer::Begin(int32_t primitiveType)
{
    m_PrimitiveType = primitiveType;
    m_VertexCount = 0;
}

void ImmediateRenderer::Color(float r, float g, float b, float a)
{
    if (Renderer* renderer = Renderer::Get())
    {
        m_Current.color = renderer->PackColor(r, g, b, a);
        return;
    }
    // Without a renderer the device's ARGB order is assumed.
    auto channel = [](float c) -> uint32_t
    {
        // The negated test also sends NaN to 0, and the fraction is cut off: 0.5 gives 127.5,
        // stored as 127.
        const float v = c * 255.0f;
        return !(v > 0.0f) ? 0u : (v >= 255.0f ? 255u : static_cast<uint32_t>(v));
    };
    m_Current.color = (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

void ImmediateRenderer::TexCoord0(float u, float v)
{
    m_Current.u0 = u;
    m_Current.v0 = v;
}

void ImmediateRenderer::TexCoord(int32_t index, float u, float v)
{
    // The write goes to the published instance even when called on another one; indices other than
    // 0 and 1 are ignored.
    ImmediateRenderer* target = g_Immediate != nullptr ? g_Immediate : this;
    if (index == 0)
        target->TexCoord0(u, v);
    else if (index == 1)
    {
        target->m_Current.u1 = u;
        target->m_Current.v1 = v;
    }
}

void ImmediateRenderer::Vertex3(float x, float y, float z)
{
    // Scale comes before offset: x = 10 with scale 2 and offset 5 gives 25. The result is stored
    // in the current vertex, so a later EmitVertex repeats the transformed position.
    m_Current.x = x * m_Transform2D[0] + m_Transform2D[2];
    m_Current.y = y * m_Transform2D[1] + m_Transform2D[3];
    m_Current.z = z;
    EmitVertex();
}

void ImmediateRenderer::WriteVertex()
{
    if (!m_Staging)
        return;
    // The flush waits for the vertex after the limit, so a batch of exactly 65,535 is still drawn
    // whole by End.
    if (m_VertexCount >= kMaxVertices)
        FlushFull();
    m_Staging[m_VertexCount++] = m_Current;
}

void ImmediateRenderer::EmitVertex()
{
    WriteVertex();
    while (m_RepeatNext != 0)
    {
        // Cleared before the second write, so the vertex is doubled once and the loop ends.
        m_RepeatNext = 0;
        WriteVertex();
    }
}

// Repeats the current vertex and arms a doubling of the next one. A strip A B C, a break, then D E
// F is stored as A B C C D D E F, whose joining triangles have no area.
void ImmediateRenderer::BreakStrip()
{
    EmitVertex();
    m_RepeatNext = 1;
}

void ImmediateRenderer::FlushFull()
{
    // What the next batch must start with so that the primitive goes on unchanged.
    Vertex carry[3];
    uint32_t carryCount = 0;
    uint32_t drawCount = m_VertexCount;
    switch (m_PrimitiveType)
    {
        // At the limit of 65,535 one vertex is left without a partner: 65,534 are drawn and the
        // last opens the next batch.
        case PRIM_LINELIST:
            drawCount -= drawCount % 2;
            break;
        case PRIM_TRIANGLELIST:
            drawCount -= drawCount % 3;
            break;
        case PRIM_LINESTRIP:
            carry[carryCount++] = m_Staging[m_VertexCount - 1];
            break;
        case PRIM_TRIANGLESTRIP:
        {
            // The next triangle's winding depends on its index; an odd one is kept odd by a
            // degenerate lead-in.
            const Vertex& a = m_Staging[m_VertexCount - 2];
            const Vertex& b = m_Staging[m_VertexCount - 1];
            // With 65,535 vertices the next triangle would start at index 65,533, which is odd.
            // Carrying a, a, b makes it start at index 1, also odd.
            if ((m_VertexCount - 2) % 2 != 0)
                carry[carryCount++] = a;
            carry[carryCount++] = a;
            carry[carryCount++] = b;
            break;
        }
        default:
            break;
    }
    // Vertices of an unfinished list primitive move to the next batch.
    const uint32_t leftover = m_VertexCount - drawCount;
    Vertex rest[2];
    for (uint32_t i = 0; i < leftover && i < 2; ++i)
        rest[i] = m_Staging[drawCount + i];
    m_VertexCount = drawCount;
    // End clears the pending doubling, which still belongs to the vertex about to be written after
    // the flush.
    const uint8_t repeat = m_RepeatNext;
    End();
    m_RepeatNext = repeat;
    m_VertexCount = 0;
    for (uint32_t i = 0; i < carryCount; ++i)
        m_Staging[m_VertexCount++] = carry[i];
    for (uint32_t i = 0; i < leftover && i < 2; ++i)
        m_Staging[m_VertexCount++] = rest[i];
}

// The vertex count is left as it is, so Begin must reset it before the next batch; FlushFull does
// so itself.
void ImmediateRenderer::End()
{
    m_RepeatNext = 0;
    // A batch is never split across the end of the ring: 600 vertices at position 65,000 would
    // reach 65,600, so they go to 0 instead.
    if (m_WritePosition + m_VertexCount >= kMaxVertices)
        m_WritePosition = 0;
    if (m_VertexCount == 0 || m_VertexBuffer == nullptr)
        return;
    // Appending promises not to touch vertices that earlier draws may still be reading; starting
    // again at 0 needs a discard because that range was already used.
    const int32_t flags = kMapWrite | (m_WritePosition == 0 ? kMapDiscard : kMapNooverwrite);
    void* target = m_VertexBuffer->Map(m_WritePosition, m_WritePosition + m_VertexCount, flags);
    if (target == nullptr)
        return;
    std::memcpy(target, m_Staging.get(), std::size_t(m_VertexCount) * sizeof(Vertex));
    m_VertexBuffer->Unmap();
    m_WritePosition += m_VertexCount;
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return;
    renderer->SetVertexType(kVertexType, 0, 0);
    renderer->SetVertexBuffer(m_VertexBuffer, 0);
    renderer->SetPrimitiveType(m_PrimitiveType);
    // The position has already moved past the batch, so its start is found by subtracting the
    // count.
    renderer->Draw(m_VertexCount, m_WritePosition - m_VertexCount);
}

void EmitGUICellQuad(float x, float y, float w, float h, float u, float v)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr)
        return;
    const float d = 0.33f;
    // The doubled ends let consecutive cells share one triangle strip, which the caller must have
    // begun. Six vertices per cell, an even number, keep the winding the same from cell to cell.
    const float corners[6][4] = {
        {x, y, u, v},
        {x, y, u, v},
        {x + w, y, u + d, v},
        {x, y + h, u, v + d},
        {x + w, y + h, u + d, v + d},
        {x + w, y + h, u + d, v + d},
    };
    for (const auto& c : corners)
    {
        immediate->TexCoord0(c[2], c[3]);
        immediate->Vertex3(c[0], c[1], 0.5f);
    }
}

} // namespace Keystone
