/*
 * Draws the rectangle widgets as immediate-mode triangle strips and decides how they answer
 * pointer events. Both Draw methods take their render state and floored area from
 * Detail::BeginRectangle, emit their quads, and end with GUIBase::Draw. Move and refresh events
 * keep m_Hovered current; the draws pick their fill colour by it, and clicks are judged by it
 * rather than by their own position. The Update overrides set size and scale first and then hand
 * on to the inherited update, so that it runs with the new values.
 */
#include "ui/gui/GUIRect.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/Input.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUIEventArg.h"
#include "ui/gui/detail/WidgetDraw.h"

namespace Keystone
{

namespace
{

const Vector4 kBlack{0, 0, 0, 1};

// The packed word carries x in its low half and y in its high half, as GUIInputHandler packs a
// mouse move.
bool StrictlyInside(const GUIBase& element, uint32_t packed)
{
    return Detail::HoverTest(element, Input::UnpackLow(packed), Input::UnpackHigh(packed));
}

bool InsideArea(const GUIArea& area, uint32_t packed)
{
    const auto x = static_cast<float>(Input::UnpackLow(packed));
    const auto y = static_cast<float>(Input::UnpackHigh(packed));
    // Both edges are excluded: with area.x 10 and area.w 100, pixels 11 to 109 are inside, 10 and
    // 110 are not.
    return x > area.x && x < area.x + area.w && y > area.y && y < area.y + area.h;
}

bool IsClick(int32_t event)
{
    return event == GUIBase::GUI_MOUSE_DOWN || event == GUIBase::GUI_MOUSE_UP ||
           event == GUIBase::GUI_MOUSE_DOUBLE_CLICK || event == GUIBase::GUI_MOUSE_WHEEL;
}

} // namespace

GUIRect::GUIRect(const char* name) : GUIBase(name) {}

void GUIRect::Draw()
{
    GUIArea area;
    // Returning here skips GUIBase::Draw as well.
    if (!Detail::BeginRectangle(*this, m_Texture, area))
        return;
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    const float x = area.x;
    const float y = area.y;
    const float w = area.w;
    const float h = area.h;
    const Vector4 fill = Detail::WithAlpha(m_Hovered ? m_HoverColor : m_Color, m_WorldAlpha);
    // The fill's alpha gates the whole strip: at zero neither the border nor the corner colours
    // are drawn, whatever alpha those carry.
    if (fill.w > 0.0f && immediate != nullptr)
    {
        immediate->Begin(PRIM_TRIANGLESTRIP);
        // The border is a black quad one pixel larger on each side, emitted first so that the fill
        // covers all but its rim. Its last corner is doubled to link it to the quad that follows
        // in the same strip.
        if (m_Flags & GUI_BORDER)
            Detail::EmitQuad(x - 1.0f, y - 1.0f, w + 2.0f, h + 2.0f, Vector4{0, 0, 0, fill.w}, false, true);
        const float shift = Detail::HalfPixelShift();
        if (m_CornerFrame && m_Texture != nullptr)
        {
            // EmitCornerCells sets no colour itself, so the fill has to be current before it runs.
            immediate->Color(fill);
            Detail::EmitCornerCells(x + shift, y + shift, w, h, *m_Texture);
        }
        else
        {
            Vector4 colours[4] = {fill, fill, fill, fill};
            if (m_UseCornerColors)
                for (int i = 0; i < 4; ++i)
                    colours[i] = Detail::WithAlpha(m_CornerColors[i], m_WorldAlpha);
            Detail::EmitQuad(x + shift, y + shift, w, h, colours, m_UV, true, false);
        }
        immediate->End();
    }
    GUIBase::Draw();
}

int32_t GUIRect::OnInput(int32_t event, uint32_t a, uint32_t b)
{
    const bool wasHovered = m_Hovered;
    if (event == GUI_HOVER_REFRESH)
    {
        if (a == 0)
            m_Hovered = false; // quietly: no leave call
        else
            m_Hovered = StrictlyInside(*this, b);
    }
    else if (event == GUI_MOUSE_MOVE)
    {
        // A parent that clips its children also limits hovering: a point inside this rectangle but
        // outside the parent's clip rectangle does not count.
        m_Hovered =
            StrictlyInside(*this, b) && (m_Parent == nullptr || !(m_Parent->m_Flags & GUI_CLIP_CHILDREN) ||
                                         InsideArea(m_Parent->m_ClipRect, b));
    }
    // The hooks run only on a change, so repeated moves inside the rectangle call OnMouseEnter
    // once.
    if (m_Hovered != wasHovered && !(event == GUI_HOVER_REFRESH && a == 0))
    {
        if (m_Hovered)
            OnMouseEnter();
        else
            OnMouseLeave();
    }

    // The base runs after the hover state and hooks are settled; its result r feeds every answer
    // below.
    const int32_t r = GUIBase::OnInput(event, a, b);
    if (m_Enabled && IsClick(event))
    {
        // A hovered rectangle never answers 0 to a click, which is how it keeps the click; a
        // non-zero base result takes precedence.
        if (m_Hovered)
            return r != 0 ? r : GUI_RESULT_HANDLED;
        return r;
    }
    if (event == GUI_QUERY_TOPMOST)
    {
        // A query-transparent rectangle passes on a find from the base but reports neither itself
        // nor a block.
        if (m_QueryTransparent && r != GUI_RESULT_FOUND)
            return 0;
        // Any result bit besides the blocked one counts as a find.
        if (GUIEventArg::Resolve(a) == this || (r & ~GUI_RESULT_BLOCKED) != 0)
            return GUI_RESULT_FOUND;
        if (m_Hovered)
            return GUI_RESULT_BLOCKED;
    }
    // A disabled rectangle's clicks end here too; a base result without the blocked bit becomes 0.
    return (r & GUI_RESULT_BLOCKED) != 0 ? r : 0;
}

// ---- Full-screen rectangle ----------------------------------------------------------------------

GUIFullscreenRect::GUIFullscreenRect(const char* name) : GUIRect(name)
{
    m_Alignment = ALIGN_HCENTER | ALIGN_VCENTER;
    m_Pivot = Vector2{0.5f, 0.5f};
}

void GUIFullscreenRect::Update()
{
    m_Position = Vector2{0, 0};
    m_Scale = Vector2{1, 1};
    Renderer* renderer = Renderer::Get();
    const float screenWidth = renderer != nullptr ? static_cast<float>(renderer->GetBackBufferWidth()) : 0.0f;
    const float screenHeight =
        renderer != nullptr ? static_cast<float>(renderer->GetBackBufferHeight()) : 0.0f;
    // Until the texture is ready, the 1920 x 1080 canvas stands in for its size.
    const bool hasImage = m_Texture != nullptr && m_Texture->IsReady();
    const float ratio =
        hasImage ? static_cast<float>(m_Texture->GetWidth()) / static_cast<float>(m_Texture->GetHeight())
                 : 1.7777778f;
    const float aspectScale = renderer != nullptr ? renderer->GetDisplayAspectScale() : 1.0f;
    // For a 1024 x 768 image on a 1920 x 1080 screen with aspect scale 1, the width is 1.3333 *
    // 1080 = 1440, and both scales come out as 1.40625.
    const float targetWidth = m_KeepAspect ? aspectScale * ratio * screenHeight : screenWidth;
    if (hasImage)
    {
        m_Size =
            Vector2{static_cast<float>(m_Texture->GetWidth()), static_cast<float>(m_Texture->GetHeight())};
        m_Scale = Vector2{targetWidth / m_Size.x, screenHeight / m_Size.y};
    }
    else
    {
        m_Size = Vector2{1920, 1080};
        // The factors are 1/1920 and 1/1080, so a 1280 x 720 target gives a scale of about 0.667
        // both ways.
        m_Scale = Vector2{targetWidth * 0.00052083336f, screenHeight * 0.0009259259f};
    }
    GUIRect::Update();
}

// ---- Text rectangle ---------------------------------------------------------------------------------

void GUITextRect::Draw()
{
    GUIArea area;
    if (!Detail::BeginRectangle(*this, m_Texture, area))
        return;
    // BeginRectangle has already failed if there is no renderer, so the pointer is used below
    // without a check.
    Renderer* renderer = Renderer::Get();
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    float x = area.x;
    float y = area.y;
    float w = area.w;
    float h = area.h;
    const Vector4 fill = Detail::WithAlpha(m_Hovered ? m_HoverColor : m_Color, m_WorldAlpha);
    if (immediate != nullptr)
    {
        immediate->Begin(PRIM_TRIANGLESTRIP);
        if (m_Flags & GUI_BORDER)
        {
            // The black quad takes the full area and the fill is then inset by one pixel: 100 x 20
            // at (10, 10) leaves a fill of 98 x 18 at (11, 11).
            Detail::EmitQuad(x, y, w, h, Detail::WithAlpha(kBlack, m_WorldAlpha), false, true);
            x += 1.0f;
            y += 1.0f;
            w -= 2.0f;
            h -= 2.0f;
        }
        Detail::EmitQuad(x, y, w, h, fill, true, false);
        immediate->End();
    }
    if (!m_Text.empty())
    {
        const PipelineState& state = renderer->GetState();
        const bool savedEnabled = state.scissorEnabled;
        int32_t saved[4];
        // Copied out because state is a reference, and the old rectangle is needed after
        // SetScissor has changed it.
        std::memcpy(saved, state.scissor, sizeof saved);
        if (m_Flags & GUI_CLIP_CHILDREN)
            renderer->SetScissor(true, static_cast<int32_t>(m_ClipRect.x), static_cast<int32_t>(m_ClipRect.y),
                                 static_cast<int32_t>(m_ClipRect.x + m_ClipRect.w),
                                 static_cast<int32_t>(m_ClipRect.y + m_ClipRect.h));
        if (m_Font != nullptr)
            Detail::DrawCaption(*this, *m_Font, m_Text, m_TextAlignment, m_TextColor);
        // Restored before GUIBase::Draw, so the caption's clip does not carry over into what the
        // base draws.
        renderer->SetScissor(savedEnabled, saved[0], saved[1], saved[2], saved[3]);
    }
    GUIBase::Draw();
}

// ---- Menu text ------------------------------------------------------------------------------------------

void GUIMenuText::Update()
{
    // Must come before the inherited update, which then works with the fitted width. A textured
    // caption keeps its own width.
    Detail::FitMenuCaption(*this, m_Font, m_CachedScale, m_FontSize, m_AutoSize, m_Text,
                           m_Texture != nullptr);
    GUITextRect::Update();
}

} // namespace Keystone
