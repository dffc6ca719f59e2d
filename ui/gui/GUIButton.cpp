/*
 * Implements a push button and the menu button built on it. GUIButton::OnInput first settles
 * m_Hovered, then offers the event to the children, and then turns mouse events into calls of the
 * On... virtuals; m_PressedButtons records the mouse buttons that went down over it, so a click
 * needs press and release on the same button. GUIMenuButton turns keys and pad buttons into mouse
 * events sent from the navigation root, so they take the same route as real clicks. Its overrides
 * run the callbacks, and its Update picks the look from m_Highlighted and m_Selected.
 */
#include "ui/gui/GUIButton.h"

#include <cmath>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Texture.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIEventArg.h"
#include "ui/gui/GUIMenus.h"
#include "ui/gui/detail/WidgetDraw.h"

namespace Keystone
{

namespace
{

constexpr const char* kDefaultCaptionFont = "internal/slkscr";
constexpr const char* kHoverSoundName = "audio/menus/button_over.ogg";
constexpr const char* kClickSoundName = "audio/menus/button_click.ogg";
constexpr uint32_t kKeyReturn = 13;
constexpr uint32_t kKeySpace = 32;
constexpr uint32_t kPadA = 0x1000;
constexpr uint32_t kPadStart = 0x0010;
constexpr double kShortcutInterval = 0.016;

// The menu shortcuts act at most once per 16 ms of application time, whichever menu button
// takes them (each button of a menu is offered the same key). No stamp yet: the first acts.
bool g_HasShortcutStamp = false;
int64_t g_ShortcutStampUs = 0;

// Without an application or timer the time is 0, which TakeShortcutStamp treats like any other
// reading.
int64_t ApplicationTimeUs()
{
    Application* application = Application::GetInstance();
    return application != nullptr && application->GetTimer() != nullptr
               ? application->GetTimer()->GetTotalUs()
               : 0;
}

bool TakeShortcutStamp()
{
    const int64_t now = ApplicationTimeUs();
    const int64_t elapsed = now - g_ShortcutStampUs;
    // A clock that went back belongs to a new application: its first shortcut acts.
    if (g_HasShortcutStamp && elapsed >= 0 && static_cast<double>(elapsed) * 1e-6 <= kShortcutInterval)
        return false;
    g_HasShortcutStamp = true;
    g_ShortcutStampUs = now;
    return true;
}

uint32_t PointerPosition()
{
    const Input* input = Input::GetInstance();
    if (input == nullptr)
        return 0;
    return Input::PackWords(static_cast<int32_t>(input->GetMouseX()),
                            static_cast<int32_t>(input->GetMouseY()));
}

Vector2 PointerVector()
{
    const Input* input = Input::GetInstance();
    return input != nullptr ? Vector2{input->GetMouseX(), input->GetMouseY()} : Vector2{};
}

// Returns null without a sound manager or when the resource is not a Sound. The reference added
// here is the one the menu button's destructor releases.
Sound* HoldSound(const char* name)
{
    SoundManager* sounds = SoundManager::Get();
    auto* sound = sounds != nullptr ? dynamic_cast<Sound*>(sounds->FindResource(name)) : nullptr;
    if (sound != nullptr)
        sound->AddRef();
    return sound;
}

void PlayOnce(Sound* sound)
{
    if (sound != nullptr)
        sound->Play(false);
}

} // namespace

GUIButton::GUIButton(const char* name) : GUIBase(name) {}

void GUIButton::Draw()
{
    // A false answer ends the whole draw, children included.
    if (!Detail::TakeTextureSize(*this, m_Texture))
        return;
    Detail::SelectTexture(m_Texture, false);
    Vector4 colour = m_Color;
    if (m_Enabled)
    {
        // The pressed colour shows only while the pointer is still over the button; sliding off
        // with the button held brings back the normal colour. A disabled button keeps m_Color
        // throughout.
        if (m_PressedButtons != 0)
            colour = m_Hovered ? m_PressedColor : m_Color;
        else
            colour = m_Hovered ? m_HoverColor : m_Color;
    }
    colour = Detail::WithAlpha(colour, m_WorldAlpha);
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    // A fully transparent background skips just the quad; the caption has its own alpha test and
    // the children are drawn either way.
    if (colour.w > 0.0f && immediate != nullptr)
    {
        const float shift = Detail::HalfPixelShift();
        // Flooring starts the quad on a whole pixel wherever the layout put it: 10.7 becomes 10
        // before the shift is added.
        const float x = std::floor(m_WorldPos.x) + shift;
        const float y = std::floor(m_WorldPos.y) + shift;
        immediate->Begin(PRIM_TRIANGLESTRIP);
        if (m_CornerFrame && m_Texture != nullptr)
        {
            immediate->Color(colour);
            Detail::EmitCornerCells(x, y, m_WorldSize.x, m_WorldSize.y, *m_Texture);
        }
        else
        {
            Detail::EmitQuad(x, y, m_WorldSize.x, m_WorldSize.y, colour, true, false);
        }
        immediate->End();
    }
    if (!m_Text.empty() && m_TextColor.w * m_WorldAlpha > 0.0f)
    {
        Font* font = m_Font;
        // The default font is looked up at each draw and not stored, so m_Font stays null and a
        // font set later takes over at once.
        if (font == nullptr)
            if (FontManager* fonts = FontManager::Get())
                font = fonts->FindFont(kDefaultCaptionFont);
        if (font != nullptr)
            Detail::DrawCaption(*this, *font, m_Text, m_TextAlignment, m_TextColor);
    }
    // Comes last so that the children lie over the background and caption.
    GUIBase::Draw();
}

int32_t GUIButton::OnInput(int32_t event, uint32_t a, uint32_t b)
{
    // Only the mouse events and the hover refresh use b as a position; for other events x and y
    // are worked out but not used.
    const int32_t x = Input::UnpackLow(b);
    const int32_t y = Input::UnpackHigh(b);
    if (event == GUI_HOVER_REFRESH && a == 0)
    {
        // Forgetting the held buttons means a release after disabling is no click. OnHoverLeave is
        // not called here; a menu button drops its highlight in Update once it is disabled.
        m_Hovered = false;
        m_PressedButtons = 0;
    }
    else if (event == GUI_HOVER_REFRESH || event == GUI_MOUSE_MOVE)
    {
        // Settled before the children are asked, so hover stays current even when a child takes
        // the event. The enter and leave calls come only on a change, OnHover every time.
        const bool hovered = Detail::HoverTest(*this, x, y);
        if (hovered != m_Hovered)
        {
            m_Hovered = hovered;
            if (hovered)
                OnHoverEnter();
            else
                OnHoverLeave();
        }
        OnHover(x, y);
    }

    int32_t r = GUIBase::OnInput(event, a, b);
    if (r != 0)
        return r;

    // The low three bits give a button of 0..7, so its bit fits the eight bits of
    // m_PressedButtons.
    const int32_t button = static_cast<int32_t>(a & 7u);
    const auto bit = static_cast<uint8_t>(1u << button);
    const bool doubleClicks = (m_Flags & GUI_DOUBLE_CLICK) != 0;
    switch (event)
    {
        case GUI_MOUSE_DOUBLE_CLICK:
            if (doubleClicks)
            {
                if (!m_Hovered || !m_Enabled)
                    return 0;
                // A double click taken this way sets no bit in m_PressedButtons, so the release
                // that follows it calls OnRelease but not OnClick.
                r = OnDoubleClick(x, y, button);
                if (r != 0)
                    BringToFront();
                return r;
            }
            [[fallthrough]]; // a second press
        case GUI_MOUSE_DOWN:
            if (m_Hovered)
            {
                // Recorded for a disabled button too, though OnPress is then not called and the
                // event passes on.
                m_PressedButtons = static_cast<uint8_t>(m_PressedButtons | bit);
                if (m_Enabled)
                {
                    r = OnPress(x, y, button);
                    if (r != 0)
                    {
                        BringToFront();
                        return r;
                    }
                }
            }
            else
            {
                OnMouseDownOutside(x, y, button);
            }
            return 0;
        case GUI_MOUSE_UP:
            if (m_Hovered)
            {
                if (m_Enabled)
                    OnRelease(x, y, button);
                // A press that began elsewhere left no bit here, so releasing it over this button
                // is not a click.
                if (m_PressedButtons & bit)
                {
                    m_PressedButtons = static_cast<uint8_t>(m_PressedButtons & ~bit);
                    return m_Enabled ? OnClick(x, y, button) : 0;
                }
            }
            else
            {
                OnMouseUpOutside(x, y, button);
            }
            // Also clears the bit when the release came outside, so returning to the button later
            // cannot complete the old press.
            m_PressedButtons = static_cast<uint8_t>(m_PressedButtons & ~bit);
            return 0;
        case GUI_QUERY_TOPMOST:
            // A 0 lets the query go on to the elements behind; a match ends the dispatch with
            // GUI_RESULT_FOUND.
            return GUIEventArg::Resolve(a) == this ? GUI_RESULT_FOUND : 0;
        default:
            return 0;
    }
}

// OnInput drops this result and that of OnMouseUpOutside, so neither can stop the event.
int32_t GUIButton::OnMouseDownOutside(int32_t, int32_t, int32_t)
{
    return 0;
}

int32_t GUIButton::OnMouseUpOutside(int32_t, int32_t, int32_t)
{
    return 0;
}

int32_t GUIButton::OnPress(int32_t, int32_t, int32_t)
{
    return GUI_RESULT_HANDLED;
}

// The result is not used: OnInput goes on to OnClick whatever this returns.
int32_t GUIButton::OnRelease(int32_t, int32_t, int32_t)
{
    return GUI_RESULT_HANDLED;
}

int32_t GUIButton::OnClick(int32_t, int32_t, int32_t)
{
    return GUI_RESULT_HANDLED;
}

int32_t GUIButton::OnDoubleClick(int32_t, int32_t, int32_t)
{
    return GUI_RESULT_HANDLED;
}

// ---- Menu button ------------------------------------------------------------------------------------

GUIMenuButton::GUIMenuButton(const char* name) : GUIButton(name)
{
    m_TextColor = Vector4{0.68f, 0.68f, 0.68f, 1};
    m_HoverSound = HoldSound(kHoverSoundName);
    m_ClickSound = HoldSound(kClickSoundName);
}

GUIMenuButton::~GUIMenuButton()
{
    PluginNode::ReleaseNode(m_HoverSound);
    PluginNode::ReleaseNode(m_ClickSound);
}

Vector2 GUIMenuButton::GetCentre() const
{
    return Vector2{m_WorldPos.x + m_WorldSize.x * 0.5f, m_WorldPos.y + m_WorldSize.y * 0.5f};
}

// Writes m_TextColor and m_Texture afresh each time, so values set on them from outside last only
// until the next Update; change the normal and highlight fields instead. A selected button keeps
// the highlighted look even when disabled.
void GUIMenuButton::Update()
{
    if (!m_Enabled)
        m_Highlighted = false;
    if (m_Highlighted || m_Selected)
    {
        m_TextColor = m_HighlightTextColor;
        m_Texture = m_HighlightTexture;
    }
    else
    {
        m_TextColor = m_NormalTextColor;
        m_Texture = m_NormalTexture;
    }
    // Runs before the base Update, so any change it makes to the placement is laid out in the same
    // pass.
    Detail::FitMenuCaption(*this, m_Font, m_CachedScale, m_FontSize, m_AutoSize, m_Text,
                           m_Texture != nullptr);
    GUIButton::Update();
}

// Handles three things before the base button sees the event: navigation queries, the pad buttons
// in m_PadButtons, and the general click keys. All of them work by sending events down from the
// navigation root.
int32_t GUIMenuButton::OnInput(int32_t event, uint32_t a, uint32_t b)
{
    if (event == GUI_QUERY_NAVIGATION)
    {
        const auto* query = static_cast<const GUINavigationQuery*>(GUIEventArg::Resolve(a));
        auto* candidates =
            static_cast<std::vector<GUIMenuButton*>*>(const_cast<void*>(GUIEventArg::Resolve(b)));
        // A button already under the pointer is left out, since the navigation looks for somewhere
        // else to go.
        if (query != nullptr && candidates != nullptr && m_Enabled && m_Visible && !m_Hovered)
        {
            const Vector2 centre = GetCentre();
            const Vector2 pointer = PointerVector();
            Vector2 v{centre.x - pointer.x, centre.y - pointer.y};
            const float length = std::sqrt(v.x * v.x + v.y * v.y);
            if (length > 0.0f)
                v = Vector2{v.x / length, v.y / length};
            // Compares the direction from pointer to centre with the wanted one. For a query of
            // (1, 0), a centre 30 right and 40 down gives (0.6, 0.8) and a product of 0.6, which
            // passes a threshold of 0.5 but not 0.7. With the pointer exactly on the centre, v
            // stays zero and so does the product.
            if (v.x * query->dx + v.y * query->dy > query->threshold)
            {
                const GUIEventArg self(this);
                GUIBase* root = GetNavigationRoot();
                const int32_t answer =
                    root != nullptr ? root->OnInput(GUI_QUERY_TOPMOST, self.Token(), 0) : 0;
                // GUI_RESULT_FOUND is 0x41, which leaves 1 once 0x40 is masked off. A plain
                // GUI_RESULT_BLOCKED leaves 0, so a button whose query is stopped by something in
                // front is not a candidate.
                if ((answer & ~GUI_RESULT_BLOCKED) != 0)
                    candidates->push_back(this);
            }
        }
    }
    else if (event == GUI_PAD_BUTTON_DOWN || event == GUI_PAD_BUTTON_UP)
    {
        if (m_PadButtons != 0 && (m_PadButtons & b) != 0)
        {
            if (TakeShortcutStamp())
            {
                if (GUIBase* root = GetNavigationRoot())
                {
                    const Vector2 centre = GetCentre();
                    const uint32_t at =
                        Input::PackWords(static_cast<int32_t>(centre.x), static_cast<int32_t>(centre.y));
                    // The move has to come first: a press counts only on a button with m_Hovered
                    // set, and the move to the centre sets it. The 0 in the next call stands for
                    // mouse button 0, the one Answer accepts.
                    root->OnInput(GUI_MOUSE_MOVE, 0, at);
                    root->OnInput(event == GUI_PAD_BUTTON_DOWN ? GUI_MOUSE_DOWN : GUI_MOUSE_UP, 0, at);
                }
            }
            // Returns 0 even when the stamp was refused, so the event still reaches other
            // elements, while the general click handling below is skipped for this button.
            return 0;
        }
    }
    const bool clickKey =
        (event == GUI_KEY_DOWN || event == GUI_KEY_UP) && (a == kKeyReturn || a == kKeySpace);
    const bool clickPad =
        (event == GUI_PAD_BUTTON_DOWN || event == GUI_PAD_BUTTON_UP) && (b == kPadA || b == kPadStart);
    if (clickKey || clickPad)
    {
        const bool down = event == GUI_KEY_DOWN || event == GUI_PAD_BUTTON_DOWN;
        // The click goes to whatever lies under the pointer, not to this button in particular.
        // Each menu button offered the key gets here, and the stamp keeps them from sending the
        // click several times.
        if (TakeShortcutStamp())
            if (GUIBase* root = GetNavigationRoot())
                root->OnInput(down ? GUI_MOUSE_DOWN : GUI_MOUSE_UP, 0, PointerPosition());
    }
    return GUIButton::OnInput(event, a, b);
}

// Shared by press, click and double click. Without a callback, or for a button other than 0,
// GUI_RESULT_BLOCKED still stops the event from reaching elements behind, and no sound plays.
// Otherwise the callback's own result decides, and 0 lets the event pass on.
int32_t GUIMenuButton::Answer(const Callback& callback, int32_t button)
{
    if (button != 0 || !callback)
        return GUI_RESULT_BLOCKED;
    PlayOnce(m_ClickSound);
    return callback(this);
}

int32_t GUIMenuButton::OnPress(int32_t, int32_t, int32_t button)
{
    return Answer(m_OnPress, button);
}

int32_t GUIMenuButton::OnClick(int32_t, int32_t, int32_t button)
{
    return Answer(m_OnClick, button);
}

int32_t GUIMenuButton::OnDoubleClick(int32_t, int32_t, int32_t button)
{
    return Answer(m_OnDoubleClick, button);
}

void GUIMenuButton::OnHoverEnter()
{
    // A disabled button is not highlighted on entry, in line with Update, which would clear the
    // flag again.
    m_Highlighted = m_Enabled;
    PlayOnce(m_HoverSound);
}

void GUIMenuButton::OnHoverLeave()
{
    m_Highlighted = false;
}

} // namespace Keystone
