// Buttons of the engine GUI. GUIButton tracks hover and which mouse buttons went down over it
// and turns presses and releases into OnPress, OnRelease, OnClick and OnDoubleClick (and the
// outside variants), which derived buttons override. GUIMenuButton is the menu's button: it
// highlights under the pointer, plays its hover and click sounds, answers clicks through
// callbacks, turns Enter, Space and the pad's A and Start into clicks at the pointer and its own
// pad buttons into clicks at its centre, and offers itself to cursor navigation.
#pragma once

#include <functional>
#include <string>

#include "ui/gui/GUIBase.h"

namespace Keystone
{

class BaseTexture;
class Font;
class Sound;

class GUIButton : public GUIBase
{
public:
    explicit GUIButton(const char* name = "");

    void Draw() override;
    int32_t OnInput(int32_t event, uint32_t a, uint32_t b) override;

    // The results in the comments are the base answers; OnRelease's answer is not used.
    virtual int32_t OnMouseDownOutside(int32_t x, int32_t y, int32_t button); // 0
    virtual int32_t OnMouseUpOutside(int32_t x, int32_t y, int32_t button);   // 0
    virtual int32_t OnPress(int32_t x, int32_t y, int32_t button);            // 1
    virtual int32_t OnRelease(int32_t x, int32_t y, int32_t button);          // 1
    virtual int32_t OnClick(int32_t x, int32_t y, int32_t button);            // 1
    virtual int32_t OnDoubleClick(int32_t x, int32_t y, int32_t button);      // 1
    virtual void OnHoverEnter() {}
    virtual void OnHoverLeave() {}
    virtual void OnHover(int32_t x, int32_t y) {}

    BaseTexture* m_Texture = nullptr;
    bool m_Hovered = false;
    // Bit n: mouse button n went down over the button and has not come up yet.
    uint8_t m_PressedButtons = 0;
    Vector4 m_Color{1, 1, 1, 1};
    Vector4 m_HoverColor{1, 1, 1, 1};
    Vector4 m_PressedColor{1, 1, 1, 1};
    Vector4 m_TextColor{1, 1, 1, 1};
    std::string m_Text;
    uint32_t m_TextAlignment = 0;
    // Without one the caption uses the font "internal/slkscr" when it exists.
    Font* m_Font = nullptr; // not owned
    bool m_CornerFrame = false;
};

class GUIMenuButton : public GUIButton
{
public:
    using Callback = std::function<int32_t(GUIMenuButton* button)>;

    explicit GUIMenuButton(const char* name = "");
    ~GUIMenuButton() override;

    void Update() override;
    int32_t OnInput(int32_t event, uint32_t a, uint32_t b) override;
    int32_t OnPress(int32_t x, int32_t y, int32_t button) override;
    int32_t OnClick(int32_t x, int32_t y, int32_t button) override;
    int32_t OnDoubleClick(int32_t x, int32_t y, int32_t button) override;
    void OnHoverEnter() override;
    void OnHoverLeave() override;

    // The centre of the laid-out rectangle.
    Vector2 GetCentre() const;

    BaseTexture* m_NormalTexture = nullptr;
    BaseTexture* m_HighlightTexture = nullptr;
    Vector4 m_NormalTextColor{0.68f, 0.68f, 0.68f, 1};
    Vector4 m_HighlightTextColor{1, 1, 0.6f, 1};
    float m_CachedScale = 0.0f;
    float m_FontSize = 16.0f;
    bool m_AutoSize = true;
    bool m_Highlighted = false;
    // Shows the highlight without the pointer (set by game code).
    bool m_Selected = false;
    // Pad button bits (XInput) that press this button at its centre.
    uint32_t m_PadButtons = 0;
    // "audio/menus/button_over.ogg" and "audio/menus/button_click.ogg", each a counted
    // reference, or null when the sound manager has no such sound.
    Sound* m_HoverSound = nullptr;
    Sound* m_ClickSound = nullptr;
    Callback m_OnClick;
    Callback m_OnDoubleClick;
    Callback m_OnPress;

private:
    int32_t Answer(const Callback& callback, int32_t button);
};

} // namespace Keystone
