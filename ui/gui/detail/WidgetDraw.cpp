/*
 * Holds the steps that widgets share for sizing, render state, strip geometry and captions.
 * BeginRectangle comes first in a draw: it settles the element's size, selects shading, texture
 * and blending, and returns the area to fill. The Emit functions then add vertices to a strip that
 * the caller has begun and will end. Captions are placed from the element's laid-out values, which
 * FitMenuCaption also reads when it picks a font and width.
 */
#include "ui/gui/detail/WidgetDraw.h"

#include <cmath>

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "ui/fonts/Font.h"
#include "ui/gui/FrontEnd.h"
#include "ui/gui/GUIBase.h"

namespace Keystone::Detail
{

bool TakeTextureSize(GUIBase& element, BaseTexture* texture)
{
    // Only when both parts are exactly -1 is the size taken from the texture; (-1, 50) stays as it
    // is.
    if (element.m_Size.x != -1.0f || element.m_Size.y != -1.0f)
        return true;
    if (texture == nullptr)
        return false;
    element.m_Size =
        Vector2{static_cast<float>(texture->GetWidth()), static_cast<float>(texture->GetHeight())};
    // Needed in the same draw, since BeginRectangle reads m_WorldSize next: a 64 x 32 texture at
    // scale 2 gives 128 x 64.
    element.m_WorldSize =
        Vector2{element.m_Size.x * element.m_WorldScale.x, element.m_Size.y * element.m_WorldScale.y};
    return true;
}

void SelectTexture(BaseTexture* texture, bool makeLoaded)
{
    if (ShaderManager* shaders = ShaderManager::Get())
        shaders->SetupBasicPass(texture != nullptr, false, false);
    if (texture != nullptr && makeLoaded)
        texture->MakeLoaded();
    if (Renderer* renderer = Renderer::Get())
        renderer->SetTexture(0, texture);
}

bool BeginRectangle(GUIBase& element, BaseTexture* texture, GUIArea& floored)
{
    Renderer* renderer = Renderer::Get();
    // The renderer is tested first, so without one the element's size is left untouched.
    if (renderer == nullptr || !TakeTextureSize(element, texture))
        return false;
    SelectTexture(texture, true);
    renderer->SetBlendMode(kBlendBlend);
    // Position and size are floored separately: x 10.7 with width 20.6 becomes 10 and 20.
    // HoverTest uses the unfloored size.
    floored = GUIArea{std::floor(element.m_WorldPos.x), std::floor(element.m_WorldPos.y),
                      std::floor(element.m_WorldSize.x), std::floor(element.m_WorldSize.y)};
    return true;
}

bool HoverTest(const GUIBase& element, int32_t x, int32_t y)
{
    const float dx = static_cast<float>(x) - element.m_ClientRect.x;
    const float dy = static_cast<float>(y) - element.m_ClientRect.y;
    return dx > 0.0f && dx < element.m_WorldSize.x && dy > 0.0f && dy < element.m_WorldSize.y;
}

float HalfPixelShift()
{
    Renderer* renderer = Renderer::Get();
    const RendererCaps* caps = renderer != nullptr ? renderer->GetCaps() : nullptr;
    return caps != nullptr && caps->halfPixelOffset ? -0.5f : 0.0f;
}

Vector4 WithAlpha(const Vector4& colour, float alpha)
{
    return Vector4{colour.x, colour.y, colour.z, colour.w * alpha};
}

void EmitQuad(float x, float y, float w, float h, const Vector4 (&colours)[4], const Vector4& uv,
              bool repeatFirst, bool repeatLast)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr)
        return;
    const float corners[4][4] = {
        {x, y, uv.x, uv.y},
        {x + w, y, uv.z, uv.y},
        {x, y + h, uv.x, uv.w},
        {x + w, y + h, uv.z, uv.w},
    };
    for (int i = 0; i < 4; ++i)
    {
        immediate->Color(colours[i]);
        immediate->TexCoord0(corners[i][2], corners[i][3]);
        immediate->Vertex3(corners[i][0], corners[i][1], 0.5f);
        // A doubled last corner followed by the next quad's doubled first corner makes ten
        // vertices for two quads. The four triangles between them have no area, and the second
        // quad keeps the winding of the first.
        if ((i == 0 && repeatFirst) || (i == 3 && repeatLast))
            immediate->EmitVertex();
    }
}

void EmitQuad(float x, float y, float w, float h, const Vector4& colour, bool repeatFirst, bool repeatLast)
{
    const Vector4 colours[4] = {colour, colour, colour, colour};
    // The single-colour form always spans the whole texture.
    EmitQuad(x, y, w, h, colours, Vector4{0, 0, 1, 1}, repeatFirst, repeatLast);
}

void EmitCornerCells(float x, float y, float w, float h, const BaseTexture& texture)
{
    // Cells keep the texture's pixel size and do not stretch with the rectangle: a 96 x 96 texture
    // in a 200 x 100 area at the origin puts its right cells at x 168 and its lower ones at y 68.
    const float cw = static_cast<float>(texture.GetWidth()) / 3.0f;
    const float ch = static_cast<float>(texture.GetHeight()) / 3.0f;
    EmitGUICellQuad(x, y, cw, ch, 0.0f, 0.0f);
    EmitGUICellQuad(x + w - cw, y, cw, ch, 0.66f, 0.0f);
    EmitGUICellQuad(x, y + h - ch, cw, ch, 0.0f, 0.66f);
    EmitGUICellQuad(x + w - cw, y + h - ch, cw, ch, 0.66f, 0.66f);
}

void DrawCaption(const GUIBase& element, Font& font, const std::string& text, uint32_t alignment,
                 const Vector4& colour)
{
    const uint32_t horizontal = alignment & 0x0Fu;
    const uint32_t vertical = (alignment >> 4) & 0x0Fu;
    float x = element.m_WorldPos.x;
    if (horizontal == 2 || horizontal == 4)
    {
        // Measured before wrapping, and only when the alignment needs it. With the element at x
        // 100, 200 wide, a 60 pixel text starts at 170 centred or 240 right-aligned.
        const auto width = static_cast<float>(font.GetTextWidth(text.c_str()));
        x += horizontal == 2 ? (element.m_WorldSize.x - width) * 0.5f : element.m_WorldSize.x - width;
    }
    float y = element.m_WorldPos.y;
    if (vertical == 2)
        y += element.m_WorldSize.y * 0.5f;
    else if (vertical == 4)
        y += element.m_WorldSize.y;
    // Integer division: a font size of 16 moves the text down by 5.
    y += static_cast<float>(font.GetFontSize() / 3);
    const std::string wrapped = font.WrapText(text.c_str(), static_cast<int32_t>(element.m_ClipRect.w));
    font.DrawText(wrapped.c_str(), WithAlpha(colour, element.m_WorldAlpha),
                  Vector2{std::floor(x), std::floor(y)});
}

void FitMenuCaption(GUIBase& element, Font*& font, float& cachedScale, float fontSize, bool autoSize,
                    const std::string& text, bool hasTexture)
{
    const Vector2& scale = element.m_WorldScale;
    // The cached scale spares a font lookup on every update. Font size 16 at scale 1.5 asks for a
    // font of 24.
    if (scale.y != cachedScale)
    {
        cachedScale = scale.y;
        IGUIFrontEnd* frontEnd = IGUIFrontEnd::Get();
        font = frontEnd != nullptr ? frontEnd->GetMenuFont(static_cast<int32_t>(fontSize * scale.y), 0)
                                   : nullptr;
    }
    // Dividing by the scale turns pixels back into unscaled units, and the 0.1 limit keeps tiny
    // scales from blowing the width up. A 150 pixel text at scale 1.5 gives 100 + 10 = 110.
    if (autoSize && font != nullptr && !text.empty() && !hasTexture && scale.x > 0.1f)
        element.m_Size.x = static_cast<float>(font->GetTextWidth(text.c_str())) / scale.x + 10.0f;
}

} // namespace Keystone::Detail
