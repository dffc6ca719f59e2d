#include "game/frontend/GUILoading.h"

#include <algorithm>

#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/texture/TextureResources.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/HUDDrawing.h"
#include "game/frontend/LoadingSpinner.h"
#include "game/frontend/MenuFont.h"
#include "ui/fonts/Font.h"

namespace Keystone
{

namespace
{

// A text with its black shadow two pixels down and right; x centres it on cx (baseline y). A line
// wider than the screen (a long mission text on a narrow screen) is narrowed about its centre and
// baseline to fit, keeping a margin on each side, rather than being cut at both edges.
void DrawLoadingLine(Font* font, const std::string& line, float cx, float y, float screenWidth, float alpha)
{
    if (font == nullptr || line.empty())
        return;
    if (Renderer* renderer = Renderer::Get())
        renderer->SetBlendMode(kBlendBlend);
    constexpr float kMargin = 16.0f;
    const float width = static_cast<float>(font->GetTextWidth(line.c_str()));
    const float room = screenWidth - 2.0f * kMargin;
    const float s = width > room && room > 0.0f ? room / width : 1.0f;
    DrawScaledText(font, line.c_str(), Vector4{0, 0, 0, alpha}, -width * 0.5f, 0.0f, s, s, cx + 2.0f, y + 2.0f);
    DrawScaledText(font, line.c_str(), Vector4{1, 1, 1, alpha}, -width * 0.5f, 0.0f, s, s, cx, y);
}

} // namespace

GUILoading::GUILoading(const char* name) : GUIFullscreenRect(name) {}

std::vector<std::string> GUILoading::SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

void GUILoading::Draw()
{
    Renderer* renderer = Renderer::Get();
    const float w = renderer != nullptr ? static_cast<float>(renderer->GetBackBufferWidth()) : m_WorldSize.x;
    const float h = renderer != nullptr ? static_cast<float>(renderer->GetBackBufferHeight()) : m_WorldSize.y;
    Font* titleFont = GetMenuFont(50.0f, 1);
    Font* textFont = GetMenuFont(32.0f, 1);
    // The screen's own alpha fades all of it (the campaign's ending fades it in and out); whole,
    // the picture replaces what lies under it.
    const float alpha = std::clamp(m_Alpha, 0.0f, 1.0f);
    if (alpha <= 0.0f)
        return;
    // Without its picture (or before it is on the device) the screen stays black, not white.
    const bool pictureReady = s_LoadingPicture != nullptr && s_LoadingPicture->IsReady();
    ImmediateColour(pictureReady ? Vector4{1, 1, 1, alpha} : Vector4{0, 0, 0, alpha});
    BindHUDImage(s_LoadingPicture);
    if (renderer != nullptr)
        renderer->SetBlendMode(alpha < 1.0f ? kBlendBlend : kBlendReplace);
    GameGUI::DrawGUIQuad(m_WorldPos, m_WorldSize);
    if (renderer != nullptr)
        renderer->SetBlendMode(kBlendBlend);
    // The spinner: 16 cells a second in the lower left corner.
    GameGUI* gui = GetGameGUI();
    BindHUDImage(gui != nullptr ? gui->GetTexture(7) : nullptr);
    ImmediateColour(Vector4{1, 1, 1, alpha});
    const int32_t cell = LoadingSpinner::CellAt(LoadingSpinner::ApplicationMicroseconds());
    GameGUI::DrawGUIQuadUV(LoadingSpinner::CellRect(cell), Vector2{std::max(m_WorldPos.x, 0.0f), m_WorldSize.y - 64.0f},
                           Vector2{LoadingSpinner::kSide, LoadingSpinner::kSide});
    // The texts are laid out for a 1920-wide screen and shrink on a narrower one; in screen space
    // the fonts keep their size and only the places scale.
    const float k = std::min(w / 1920.0f, 1.0f);
    DrawLoadingLine(titleFont, s_LoadingTitle, w * 0.5f, 50.0f + 50.0f * k, w, alpha);
    float y = -50.0f;
    for (const std::string& line : SplitLines(s_LoadingText))
    {
        DrawLoadingLine(textFont, line, w * 0.5f, h - 50.0f + y * k, w, alpha);
        y += 32.0f;
    }
    GUIBase::Draw();
}

} // namespace Keystone
