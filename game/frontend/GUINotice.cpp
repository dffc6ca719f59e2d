#include "game/frontend/GUINotice.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/Application.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/texture/TextureResources.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/HUDDrawing.h"
#include "game/frontend/MenuFont.h"
#include "ui/fonts/Font.h"

namespace Keystone
{

namespace
{

constexpr float kNoticeFade = 0.2f;
constexpr float kNoticeEndTime = 0.05f;
constexpr float kNoticeGoneAlpha = 0.5f / 255.0f;
constexpr float kNoticeBoxWidth = 768.0f;
constexpr float kNoticeBoxHeight = 128.0f;
constexpr float kNoticePortraitSize = 96.0f;
constexpr float kNoticePortraitColumns = 9.0f;
constexpr int32_t kNoticeFontSize = 18;

// The GUI draws in screen space, where the renderer's world matrix does not act: the notice's
// scale about the screen's middle column is applied to every point it places.
struct NoticePlacement
{
    float scale = 1.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    float X(float x) const { return x * scale + dx; }
    float Y(float y) const { return y * scale + dy; }
};

// One textured quad of the layout, snapped to whole pixels once placed; the texture rectangle
// runs left u, top v, right u, bottom v (a mirrored one has its left u above its right).
void DrawNoticeQuad(const NoticePlacement& at, TextureResourceBase* texture, float x, float y, float w, float h,
                    const Vector4& colour, const Vector4& uv)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr)
        return;
    BindHUDImage(texture);
    float x0 = std::floor(at.X(x));
    float y0 = std::floor(at.Y(y));
    const float x1 = x0 + std::floor(w * at.scale);
    const float y1 = y0 + std::floor(h * at.scale);
    Renderer* renderer = Renderer::Get();
    const float shift = renderer != nullptr && renderer->GetCaps() != nullptr && renderer->GetCaps()->halfPixelOffset
                            ? 0.5f
                            : 0.0f;
    immediate->Begin(PRIM_TRIANGLESTRIP);
    immediate->Color(colour);
    const float corners[4][4] = {
        {x0 - shift, y0 - shift, uv.x, uv.y}, {x1 - shift, y0 - shift, uv.z, uv.y},
        {x0 - shift, y1 - shift, uv.x, uv.w}, {x1 - shift, y1 - shift, uv.z, uv.w}};
    for (const auto& c : corners)
    {
        immediate->TexCoord0(c[2], c[3]);
        immediate->Vertex3(c[0], c[1], 0.5f);
    }
    immediate->End();
}

// The game's frame time: the application's step scaled by its time factor (0 while a local
// game is paused).
float NoticeFrameSeconds()
{
    const Application* application = Application::GetInstance();
    return application != nullptr ? static_cast<float>(double(application->GetFrameTimeUs()) * 1e-6) : 0.0f;
}

} // namespace

GUINotice::GUINotice(const char* name) : GUIBase(name)
{
    m_Position = Vector2{0.0f, 40.0f};
}

void GUINotice::_LoadImages()
{
    // Asked for when a boxed notice is first drawn: a game that shows none reads none.
    if (m_ImagesAsked)
        return;
    m_ImagesAsked = true;
    m_EnemyPortrait = GetGUITexture(kEnemyPortraitImage);
    m_Box = GetGUITexture(kBoxImage);
    m_PortraitStrip = GetGUITexture(kPortraitStripImage);
}

void GUINotice::Show(const std::string& text, float seconds, uint8_t style)
{
    m_Text = text;
    m_TimeLeft = seconds;
    m_Style = std::min(style, kMaxStyle);
}

void GUINotice::Update()
{
    if (GUIBase* parent = GetParent())
        m_Size = parent->m_Size;
    GUIBase::Update();
}

void GUINotice::Draw()
{
    const Renderer* renderer = Renderer::Get();
    const float screenWidth = renderer != nullptr ? static_cast<float>(renderer->GetBackBufferWidth()) : 0.0f;
    NoticePlacement at;
    at.scale = m_WorldSize.y / kLayoutHeight;
    at.dx = (1.0f - at.scale) * screenWidth * 0.5f;
    at.dy = ((m_Style == 0 ? kPlainTextDrop : 0.0f) + m_WorldPos.y) * at.scale;

    SetEnabled(false);
    if (GUIBase* parent = GetParent())
        m_Size = parent->m_Size;

    if (m_TimeLeft > 0.0f)
        m_TimeLeft -= NoticeFrameSeconds();
    m_TargetAlpha = m_TimeLeft < kNoticeEndTime ? 0.0f : 1.0f;
    m_NoticeAlpha += (m_TargetAlpha - m_NoticeAlpha) * kNoticeFade;
    // A fifth of the gap a frame never reaches 0 in floats (the smallest value times 0.8 rounds
    // back to itself): once no 8-bit step of it is left to show, the notice is gone.
    if (m_TargetAlpha == 0.0f && m_NoticeAlpha < kNoticeGoneAlpha)
        m_NoticeAlpha = 0.0f;
    if (m_NoticeAlpha <= 0.0f)
    {
        m_Style = 0;
        m_NoticeAlpha = 0.0f;
        return;
    }

    BindHUDImage(nullptr);
    const float x0 = m_WorldPos.x;
    const float y0 = m_WorldPos.y;
    const float w = m_WorldSize.x;
    const float s = m_WorldScale.y;
    const float m = std::clamp(m_NoticeAlpha, 0.0f, 1.0f);
    const float bx = x0 + (w - kNoticeBoxWidth) * 0.5f;
    const float by = y0 + s * 120.0f - 72.0f;
    Font* font = GetMenuFont(kNoticeFontSize, 0);
    const float textWidth = MeasureMenuText(font, m_Text.c_str());
    const float textX = x0 + 48.0f + std::floor((w - textWidth) * 0.5f);
    const float textY = y0 + std::floor(s * 120.0f);
    const Vector4 full{0.0f, 0.0f, 1.0f, 1.0f};
    Vector4 textColour{m, m, m, m};
    if (m_Style == 0)
        textColour = Vector4{m_NoticeAlpha, m_NoticeAlpha, m_NoticeAlpha, m_NoticeAlpha};
    else if (m_Style == 2)
    {
        _LoadImages();
        DrawNoticeQuad(at, m_EnemyPortrait, bx + 634.0f, by + 17.0f, kNoticePortraitSize,
                       kNoticePortraitSize, Vector4{1.0f, 1.0f, 1.0f, m}, full);
        DrawNoticeQuad(at, m_Box, bx, by, kNoticeBoxWidth, kNoticeBoxHeight,
                       Vector4{1.0f, 1.0f, 1.0f, m}, Vector4{1.0f, 0.0f, 0.0f, 1.0f});
        textColour = Vector4{0.7f * m, m, 0.7f * m, m};
    }
    else if (m_Style >= 3 && m_Style <= 11)
    {
        _LoadImages();
        const float u = static_cast<float>(m_Style - 3) / kNoticePortraitColumns;
        DrawNoticeQuad(at, m_PortraitStrip, bx + 34.0f, by + 18.0f, kNoticePortraitSize,
                       kNoticePortraitSize, Vector4{1.0f, 1.0f, 1.0f, m},
                       Vector4{u, 0.0f, u + 1.0f / kNoticePortraitColumns, 0.5f});
        DrawNoticeQuad(at, m_Box, bx, by, kNoticeBoxWidth, kNoticeBoxHeight,
                       Vector4{1.0f, 1.0f, 1.0f, m}, full);
    }
    else
        return; // 1 and 12 to 16: the time runs, nothing shows
    if (font != nullptr && !m_Text.empty())
        font->DrawText(m_Text.c_str(), textColour, Vector2{std::floor(at.X(textX)), std::floor(at.Y(textY))}, false);
}

} // namespace Keystone
