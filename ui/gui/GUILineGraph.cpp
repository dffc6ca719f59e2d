/*
 * Keeps a fixed-length ring of samples and plots it from oldest at the left to newest at the
 * right. AddSample overwrites the slot at m_WriteIndex and moves the index on, and Draw starts
 * reading at that same index, so both rely on it naming the oldest sample. The range is worked out
 * afresh for each draw and scales the curve and the labels alike.
 */
#include "ui/gui/GUILineGraph.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/Format.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "ui/fonts/Font.h"
#include "ui/gui/detail/WidgetDraw.h"

namespace Keystone
{

namespace
{

const Vector4 kGraphWhite{1, 1, 1, 1};
const Vector4 kShade{0, 0, 0, 0.25f};
const Vector4 kCurve{0, 1, 0, 0.75f};

} // namespace

GUILineGraph::GUILineGraph(const char* name) : GUIBase(name) {}

GUILineGraph::~GUILineGraph()
{
    SetFont(nullptr);
}

void GUILineGraph::AddSample(float value)
{
    if (m_Samples.empty())
        return;
    // The ring and its index are public, so the vector may have been made shorter since the last
    // write; wrapping first keeps the store in bounds.
    m_WriteIndex %= static_cast<uint32_t>(m_Samples.size());
    m_Samples[m_WriteIndex] = value;
    m_WriteIndex = (m_WriteIndex + 1) % static_cast<uint32_t>(m_Samples.size());
}

// Takes the new reference before it drops the old one, and leaves the count alone when the font is
// unchanged. The destructor passes null to give the reference up.
void GUILineGraph::SetFont(Font* font)
{
    if (font == m_Font)
        return;
    if (font != nullptr)
        font->AddRef();
    Font* old = m_Font;
    m_Font = font;
    PluginNode::ReleaseNode(old);
}

// An empty ring, or one whose largest sample is 1 or less, gives 1. A largest sample of 20 doubles
// the range through 2, 4, 8 and 16 to 32, while exactly 16 stops at 16.
float GUILineGraph::GetRange() const
{
    float largest = -10000000000.0f;
    for (float sample : m_Samples)
        largest = std::max(largest, sample);
    float range = 1.0f;
    if (largest > 1.0f)
        while (range < largest)
            range *= 2.0f;
    return range;
}

void GUILineGraph::Draw()
{
    Renderer* renderer = Renderer::Get();
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (renderer == nullptr || immediate == nullptr)
        return;
    Detail::SelectTexture(nullptr, false);
    renderer->SetBlendMode(kBlendBlend);
    const float x = std::floor(m_WorldPos.x);
    const float y = std::floor(m_WorldPos.y);
    const float w = std::floor(m_WorldSize.x);
    const float h = std::floor(m_WorldSize.y);
    const auto count = static_cast<uint32_t>(m_Samples.size());

    immediate->Begin(PRIM_LINESTRIP);
    immediate->Color(kGraphWhite);
    // A line strip does not close itself, so the first corner is sent again as the fifth point.
    for (const auto& p :
         {Vector2{x, y}, Vector2{x + w, y}, Vector2{x + w, y + h}, Vector2{x, y + h}, Vector2{x, y}})
        immediate->Vertex3(p.x, p.y, 0.5f);
    immediate->End();

    const float ix = x + 1.0f;
    const float iy = y + 1.0f;
    const float iw = w - 2.0f;
    const float ih = h - 2.0f;
    immediate->Begin(PRIM_TRIANGLESTRIP);
    Detail::EmitQuad(ix, iy, iw, ih, kShade, false, false);
    immediate->End();

    immediate->Begin(PRIM_LINELIST);
    immediate->Color(kGraphWhite);
    for (const float level : {ih * 0.33333334f, ih * 0.6666667f})
    {
        immediate->Vertex3(ix, iy + level, 0.5f);
        immediate->Vertex3(ix + iw, iy + level, 0.5f);
    }
    if (m_HighlightIndex >= 0 && static_cast<uint32_t>(m_HighlightIndex) < count)
    {
        const float n = static_cast<float>(count);
        const float centre = ix + iw - static_cast<float>(m_HighlightIndex) * iw / n;
        for (const float line : {centre - iw * 0.5f / n, centre + iw * 0.5f / n})
        {
            immediate->Vertex3(line, iy, 0.5f);
            immediate->Vertex3(line, iy + ih, 0.5f);
        }
    }
    immediate->End();

    const float range = GetRange();
    if (count > 0)
    {
        immediate->Begin(PRIM_LINESTRIP);
        immediate->Color(kCurve);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Reads from the oldest sample and wraps: a ring of 4 with write index 1 is read as 1,
            // 2, 3, 0.
            const float sample = m_Samples[(m_WriteIndex + i) % count];
            immediate->Vertex3(ix + static_cast<float>(i) * iw / static_cast<float>(count),
                               iy + m_WorldSize.y - sample / range * m_WorldSize.y, 0.5f);
        }
        immediate->End();
    }

    if (m_Font != nullptr)
    {
        // Each label is a value and its height as a share of the graph: a range of 32 prints 32,
        // 21 and 11 ms downwards.
        const float labels[3][2] = {{range, 0.0f}, {range * 0.6666f, 0.3333f}, {range * 0.3333f, 0.6666f}};
        for (const auto& label : labels)
            m_Font->DrawText(Format("%.0f ms", static_cast<double>(label[0])), kGraphWhite,
                             Vector2{ix - 40.0f, iy + m_WorldSize.y * label[1]});
    }
    GUIBase::Draw();
}

} // namespace Keystone
