// The engine GUI's rectangle widgets: a coloured or textured rectangle (GUIRect), one scaled to
// fill the screen (GUIFullscreenRect), a rectangle with a caption (GUITextRect) and a caption in
// the menu font that sizes itself to its text (GUIMenuText). They draw through the immediate
// renderer in the screen-space mode the GUI plugin sets, one triangle strip each at depth 0.5.
//
// A rectangle tracks whether the pointer is over it (strictly inside: a point on the left edge
// is outside) and takes the mouse clicks and wheel that fall on it, so that nothing behind it
// sees them. Colours are red, green, blue, alpha; each alpha is multiplied by the laid-out
// alpha when drawn.
#pragma once

#include <string>

#include "ui/gui/GUIBase.h"

namespace Keystone
{

class BaseTexture;
class Font;

class GUIRect : public GUIBase
{
public:
    explicit GUIRect(const char* name = "");

    void Draw() override;
    int32_t OnInput(int32_t event, uint32_t a, uint32_t b) override;
    // Hooks for derived screens; the pointer came onto or left the rectangle.
    virtual void OnMouseEnter() {}
    virtual void OnMouseLeave() {}

    BaseTexture* m_Texture = nullptr;
    bool m_Hovered = false;
    Vector4 m_Color{1, 1, 1, 1};
    Vector4 m_HoverColor{1, 1, 1, 1};
    // Top-left, top-right, bottom-left, bottom-right; used instead of the fill colour when
    // m_UseCornerColors.
    Vector4 m_CornerColors[4] = {};
    // Texture coordinates of the top-left corner (x, y), then of the bottom-right one (z, w).
    Vector4 m_UV{0, 0, 1, 1};
    // Never hides other elements from a topmost query.
    bool m_QueryTransparent = true;
    bool m_UseCornerColors = false;
    // Draws only the four corner cells of the texture's 3 x 3 grid (a frame).
    bool m_CornerFrame = false;
};

// Covers the back buffer: placed at the origin and scaled so that its texture (or, without one,
// a 1920 x 1080 canvas) spans the screen's height and its width, or with m_KeepAspect the
// width the texture's own aspect gives.
class GUIFullscreenRect : public GUIRect
{
public:
    explicit GUIFullscreenRect(const char* name = "");
    void Update() override;

    bool m_KeepAspect = true;
};

class GUITextRect : public GUIRect
{
public:
    using GUIRect::GUIRect;

    // The border stays inside the rectangle here; the caption is wrapped to the clip width.
    void Draw() override;

    uint32_t m_TextAlignment = 0;
    Vector4 m_TextColor{0, 0, 0, 0};
    std::string m_Text;
    Font* m_Font = nullptr; // not owned
};

// A caption in the front end's menu font, chosen again whenever the laid-out scale changes;
// with m_AutoSize its width follows the text.
class GUIMenuText : public GUITextRect
{
public:
    using GUITextRect::GUITextRect;
    void Update() override;

    float m_CachedScale = 0.0f;
    float m_FontSize = 16.0f;
    bool m_AutoSize = true;
};

} // namespace Keystone
