#include "ui/vector/RenderContext2D.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/texture/TextureResources.h"
#include "ui/fonts/Font.h"
#include "ui/vector/detail/MenuFonts.h"

namespace Keystone::LatticeFramework
{

namespace
{

RenderContext2D* g_Context = nullptr;

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.295776f;

// The renderer blend mode of a vector-UI blend mode; -1 leaves the renderer's as it is.
int32_t RendererBlendMode(int32_t mode)
{
    switch (mode)
    {
    case 0:
    case 3:
        return 1; // "Blend"
    case 1:
    case 2:
        return 2; // "Add"
    default:
        return -1;
    }
}

// The colour packed as the immediate renderer packs its vertex colours.
uint32_t PackColour(float a, float r, float g, float b)
{
    if (const Renderer* renderer = Renderer::Get())
        return renderer->PackColor(r, g, b, a);
    auto channel = [](float c) -> uint32_t
    {
        const float v = c * 255.0f;
        return !(v > 0.0f) ? 0u : (v >= 255.0f ? 255u : static_cast<uint32_t>(v));
    };
    return (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

void Translate(RenderContext2D::Matrix2D& m, float x, float y)
{
    m.tx += x * m.a + y * m.c;
    m.ty += x * m.b + y * m.d;
}

void RotateMatrix(RenderContext2D::Matrix2D& m, float degrees)
{
    if (degrees == 0.0f)
        return; // the identity rotation: cos 0 and sin 0 are exact
    const float r = degrees * kDegreesToRadians;
    const float cs = std::cos(r);
    const float sn = std::sin(r);
    const float a = cs * m.a + sn * m.c;
    const float b = cs * m.b + sn * m.d;
    const float c = -sn * m.a + cs * m.c;
    const float d = -sn * m.b + cs * m.d;
    m.a = a, m.b = b, m.c = c, m.d = d;
}

void Scale(RenderContext2D::Matrix2D& m, float x, float y)
{
    m.a *= x, m.b *= x;
    m.c *= y, m.d *= y;
}

void ApplyPlacement(RenderContext2D::Matrix2D& m, const TransformFL2& p)
{
    Translate(m, p.posX, p.posY);
    RotateMatrix(m, p.rotZ);
    Scale(m, p.scaleX, p.scaleY);
    Translate(m, p.offsetX, p.offsetY);
}

} // namespace

// ---- Life ------------------------------------------------------------------------------------

RenderContext2D* RenderContext2D::Instance()
{
    if (g_Context == nullptr)
        g_Context = new RenderContext2D();
    return g_Context;
}

void RenderContext2D::Destroy()
{
    delete g_Context;
    g_Context = nullptr;
}

bool RenderContext2D::Exists()
{
    return g_Context != nullptr;
}

RenderContext2D::RenderContext2D()
{
    m_VertexType = VertexFormats::RegisterVertexType(kVertexFlags);
    CreateBuffers();
    m_Staging.resize(kMaxVertices);
    m_States.emplace_back();
    ResetBatches();
}

void RenderContext2D::CreateBuffers()
{
    if (m_VertexBuffer != nullptr)
        m_VertexBuffer->Destroy();
    if (m_IndexBuffer != nullptr)
        m_IndexBuffer->Destroy();
    std::vector<uint16_t> indices(kIndexCount);
    for (uint32_t q = 0; q < kMaxQuads; ++q)
    {
        const auto base = static_cast<uint16_t>(q * 4);
        uint16_t* out = &indices[q * 6];
        out[0] = base, out[1] = base + 1, out[2] = base + 2;
        out[3] = base + 1, out[4] = base + 2, out[5] = base + 3;
    }
    m_BufferOwner = Renderer::Get();
    if (m_BufferOwner != nullptr)
    {
        m_VertexBuffer = m_BufferOwner->CreateVertexBuffer(kMaxVertices, m_VertexType, CF_DYNAMIC, nullptr);
        m_IndexBuffer = m_BufferOwner->CreateIndexBuffer(kIndexCount, 0, indices.data());
    }
    else
    {
        // Without a renderer (layout passes, tools) the buffers are memory-only.
        m_VertexBuffer = new RenderBuffer(RenderBuffer::kVertexBuffer, kMaxVertices, m_VertexType, CF_DYNAMIC, nullptr);
        m_IndexBuffer = new RenderBuffer(RenderBuffer::kIndexBuffer, kIndexCount, 0, 0, indices.data());
    }
}

RenderContext2D::~RenderContext2D()
{
    if (m_VertexBuffer != nullptr)
        m_VertexBuffer->Destroy();
    if (m_IndexBuffer != nullptr)
        m_IndexBuffer->Destroy();
}

// ---- Render states ---------------------------------------------------------------------------

void RenderContext2D::PushState()
{
    m_States.push_back(m_States.empty() ? RenderState{} : m_States.back());
}

void RenderContext2D::PopState()
{
    if (m_States.size() <= 1)
    {
        m_States.assign(1, RenderState{});
        return;
    }
    m_States.pop_back();
    if (Renderer* renderer = Renderer::Get())
        renderer->SetBlendMode(kBlendReplace);
}

void RenderContext2D::SetColor(float alpha, float red, float green, float blue)
{
    m_States.back().colour = {alpha, red, green, blue};
}

void RenderContext2D::SetBlendMode(int32_t mode)
{
    m_States.back().blendMode = mode;
}

void RenderContext2D::BeginTextState()
{
    m_States.back().text = true;
}

void RenderContext2D::EndTextState()
{
    m_States.back().text = false;
    m_States.back().colour = ColorFL2{};
}

void RenderContext2D::EnablePixelSnap()
{
    m_States.back().pixelSnap = true;
}

void RenderContext2D::DisablePixelSnap()
{
    m_States.back().pixelSnap = false;
}

// ---- Matrices --------------------------------------------------------------------------------

void RenderContext2D::PushMatrix()
{
    if (m_OverflowDepth > 0 || m_Current + 1 >= kMaxMatrices)
    {
        ++m_OverflowDepth;
        if (!m_PushLogged)
            KS_LOG(ERROR, Keystone::LatticeFramework::RenderContext2D::PushMatrix, 1,
                   "Matrix stack full (%d levels): push refused", kMaxMatrices);
        m_PushLogged = true;
        return;
    }
    m_Matrices[m_Current + 1] = m_Matrices[m_Current];
    ++m_Current;
}

void RenderContext2D::PopMatrix()
{
    if (m_OverflowDepth > 0)
    {
        --m_OverflowDepth;
        return;
    }
    if (m_Current == 0)
    {
        if (!m_PopLogged)
            KS_LOG(ERROR, Keystone::LatticeFramework::RenderContext2D::PopMatrix, 1, "%s",
                   "Matrix stack empty: pop refused");
        m_PopLogged = true;
        return;
    }
    --m_Current;
}

void RenderContext2D::Rotate(float degrees)
{
    RotateMatrix(m_Matrices[m_Current], degrees);
}

void RenderContext2D::MultiplyTransform(const TransformFL2& placement, bool withColour)
{
    ApplyPlacement(m_Matrices[m_Current], placement);
    if (withColour)
        m_States.back().colour = m_States.back().colour * placement.colour;
}

Matrix4 RenderContext2D::GetObjectMatrix(const TransformFL2& placement) const
{
    Matrix2D m;
    ApplyPlacement(m, placement);
    Matrix4 out;
    out[0][0] = m.a, out[0][1] = m.b;
    out[1][0] = m.c, out[1][1] = m.d;
    out[3][0] = m.tx, out[3][1] = m.ty;
    return out;
}

TransformFL2 RenderContext2D::GetCurrentTransform() const
{
    const Matrix2D& m = m_Matrices[m_Current];
    TransformFL2 t;
    t.rotZ = std::atan2(m.b, m.a) * kRadiansToDegrees;
    t.scaleX = m.a + m.c;
    t.scaleY = m.b + m.d;
    t.scaleZ = 0.0f;
    t.posX = m.tx;
    t.posY = m.ty;
    t.colour = m_States.back().colour;
    return t;
}

void RenderContext2D::MapPoint(float x, float y, float& outX, float& outY) const
{
    const Matrix2D& m = m_Matrices[m_Current];
    outX = x * m.a + y * m.c + m.tx;
    outY = x * m.b + y * m.d + m.ty;
}

// ---- Quads -----------------------------------------------------------------------------------

void RenderContext2D::BatchQuad(int32_t blendMode, int32_t textureId)
{
    if (m_QuadCount >= kMaxQuads)
    {
        // The buffer holds every quad it can: what is queued is drawn now, so that the quad
        // accounted for here lands in the buffer rather than being drawn from stale vertices.
        DrawBatches();
        ++m_EarlyFlushes;
    }
    Batch& last = m_Batches.back();
    if (last.blendMode == blendMode && last.textureId == textureId)
    {
        ++last.quadCount;
        return;
    }
    if (last.quadCount == 0)
    {
        last = {textureId, blendMode, 0, 1};
        return;
    }
    m_Batches.push_back({textureId, blendMode, last.firstQuad + last.quadCount, 1});
}

uint32_t RenderContext2D::WriteQuad(const QuadFL2& quad, bool snap, float alpha, float red, float green, float blue)
{
    if (m_QuadCount >= kMaxQuads)
        return 0;
    const uint32_t colour = PackColour(Clamp01(alpha), Clamp01(red), Clamp01(green), Clamp01(blue));
    // Written where the vertices stay, field by field: a copy built on the stack in pieces and
    // then read back whole waited on each of its pieces' stores, most of a page's quad time.
    VertexFL2* out = &m_Staging[std::size_t(m_QuadCount) * 4];
    for (int i = 0; i < 4; ++i)
    {
        float x = 0.0f;
        float y = 0.0f;
        MapPoint(quad.v[i].x, quad.v[i].y, x, y);
        if (snap)
        {
            x = std::trunc(x + 0.5f);
            y = std::trunc(y + 0.5f);
        }
        out[i] = quad.v[i];
        out[i].x = x;
        out[i].y = y;
        out[i].colour = colour;
    }
    return m_QuadCount++;
}

const VertexFL2* RenderContext2D::GetVertices() const
{
    return m_Staging.data();
}

// ---- Text ------------------------------------------------------------------------------------

Vector3 RenderContext2D::MeasureText(const char* text, uint32_t fontKey) const
{
    Keystone::Font* font = Detail::MenuFontOfKey(fontKey);
    if (font == nullptr || text == nullptr)
        return {0.0f, 0.0f, 0.0f};
    const auto width = static_cast<float>(static_cast<uint32_t>(font->GetTextWidth(text)));
    return {width, font->GetLineHeight(), 0.0f};
}

void RenderContext2D::AddText(uint32_t fontKey, const std::string& text, const TransformFL2& p)
{
    PushMatrix();
    Matrix2D& m = m_Matrices[m_Current];
    if (static_cast<int32_t>(p.posX) != 0 || static_cast<int32_t>(p.posY) != 0)
        Translate(m, p.posX, p.posY);
    if (p.rotZ != 0.0f)
        RotateMatrix(m, p.rotZ);
    if (p.scaleX != 1.0f || p.scaleY != 1.0f)
        Scale(m, p.scaleX, p.scaleY);
    if (static_cast<int32_t>(p.offsetX) != 0 || static_cast<int32_t>(p.offsetY) != 0)
        Translate(m, -p.offsetX, -p.offsetY);
    PushState();
    m_Texts.push_back({text, fontKey, m_States.back().colour, GetCurrentTransform()});
    PopMatrix();
    PopState();
}

void RenderContext2D::DrawText(uint32_t fontKey, const std::string& text, uint32_t flags, const TransformFL2& placement)
{
    const Vector3 whole = MeasureText(text.c_str(), fontKey);
    const float k = whole.y * placement.scaleY;
    float v = 0.0f;
    if ((flags & 0x10u) != 0)
        v = k * 0.5f;
    if ((flags & 8u) != 0)
        v = k;
    if ((flags & 4u) != 0)
        v = 0.0f;
    PushMatrix();
    Keystone::Font* font = Detail::MenuFontOfKey(fontKey);
    const float step = font != nullptr ? font->GetLineHeight() : 0.0f;
    TransformFL2 line = placement;
    line.posY -= static_cast<float>(static_cast<int32_t>(v));
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\n' && i + 1 != text.size())
            continue;
        const std::string part = text.substr(start, i + 1 - start);
        const float lw = MeasureText(part.c_str(), fontKey).x;
        // The shift is in the text's own units: AddText applies the offset after the scale, so
        // the line moves by its width as drawn, whatever the scale.
        float u = 0.0f;
        if ((flags & 0x10u) != 0)
            u = lw * 0.5f;
        if ((flags & 2u) != 0)
            u = lw;
        if ((flags & 1u) != 0)
            u = 0.0f;
        TransformFL2 shifted = line;
        shifted.offsetX = u;
        AddText(fontKey, part, shifted);
        line.posY += placement.scaleY * step;
        start = i + 1;
    }
    PopMatrix();
}

// ---- Submission ------------------------------------------------------------------------------

void RenderContext2D::ResetBatches()
{
    m_QuadCount = 0;
    m_Batches.assign(1, Batch{});
}

void RenderContext2D::DrawBatches()
{
    Renderer* renderer = Renderer::Get();
    // A context made before the renderer (or under another one) holds buffers that renderer
    // cannot bind: they are made again by the one that draws.
    if (renderer != m_BufferOwner)
        CreateBuffers();
    // The quads reach the buffer in one discarding write: the draws below read only what this
    // flush queued.
    if (m_QuadCount > 0)
        if (void* data = m_VertexBuffer->Map(0, m_QuadCount * 4, kMapWrite | kMapDiscard))
        {
            std::memcpy(data, m_Staging.data(), std::size_t(m_QuadCount) * 4 * sizeof(VertexFL2));
            m_VertexBuffer->Unmap();
        }
    if (renderer != nullptr)
    {
        renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
        renderer->SetCullMode(0);
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->Color(1.0f, 1.0f, 1.0f, 1.0f);
        int32_t previousTexture = -1;
        int32_t previousBlend = -1;
        ResourceManager* textures = TextureManager::Get();
        // Shading, buffers and primitive type are the same for every batch: set once, before the
        // first draw, rather than again per batch.
        bool bound = false;
        for (const Batch& batch : m_Batches)
        {
            if (batch.quadCount <= 0)
                continue;
            if (!bound)
            {
                if (ShaderManager* shaders = ShaderManager::Get())
                    shaders->SetupBasicPass(true, false, false);
                renderer->SetVertexBuffer(m_VertexBuffer, 0);
                renderer->SetVertexType(static_cast<uint8_t>(m_VertexType), 0, 0);
                renderer->SetIndexBuffer(m_IndexBuffer);
                renderer->SetPrimitiveType(PRIM_TRIANGLELIST);
                bound = true;
            }
            if (batch.textureId != previousTexture)
            {
                BaseTexture* texture = nullptr;
                if (textures != nullptr && batch.textureId != -1)
                    texture = dynamic_cast<BaseTexture*>(textures->FindResourceByID(static_cast<uint32_t>(batch.textureId)));
                renderer->SetTexture(0, texture);
                previousTexture = batch.textureId;
            }
            if (batch.blendMode != previousBlend)
            {
                if (const int32_t mode = RendererBlendMode(batch.blendMode); mode >= 0)
                    renderer->SetBlendMode(mode);
                previousBlend = batch.blendMode;
            }
            renderer->DrawIndexed(static_cast<uint32_t>(batch.quadCount) * 6, static_cast<uint32_t>(batch.firstQuad) * 6, 0);
        }
    }
    ResetBatches();
}

void RenderContext2D::Flush()
{
    DrawBatches();
    Renderer* renderer = Renderer::Get();
    if (!m_Texts.empty() && renderer != nullptr)
    {
        if (ShaderManager* shaders = ShaderManager::Get())
            shaders->SetupBasicPass(true, false, false);
        renderer->SetBlendMode(kBlendBlend);
        // The text's frame is the world matrix, in screen-space mode too: glyphs are scaled with
        // the page, so a label keeps its size against its button in any window.
        for (const QueuedText& text : m_Texts)
        {
            renderer->SetMatrix(MATRIX_WORLD, GetObjectMatrix(text.placement));
            if (Keystone::Font* font = Detail::MenuFontOfKey(text.fontKey))
                font->DrawText(text.text.c_str(), Vector4{text.colour.r, text.colour.g, text.colour.b, text.colour.a},
                               Vector2{0.0f, 0.0f}, true);
        }
    }
    m_Texts.clear();
    if (renderer != nullptr)
        renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
}

} // namespace Keystone::LatticeFramework
