// The controls of a vector-UI screen: buttons with five visual states, text labels drawn in a
// menu font, sliders that ease their track timeline towards a value, switches that show one of
// their children, and text boxes (their frame only). Controls take no input of their own: the
// front end hit-tests the world rectangles they record while drawn and drives them through the
// operations below.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui/vector/Containers.h"
#include "ui/vector/MenuDelegate.h"

namespace Keystone::LatticeFramework
{

class Font;
class ResourceCache;

class FlashButton : public FlashItem
{
public:
    static constexpr int32_t kStateCount = 5;
    enum State : int32_t
    {
        STATE_NORMAL = 0,
        STATE_DISABLED = 1,
        STATE_HIGHLIGHTED = 2,
        STATE_PRESSED = 3, // plays once, then the state before it returns
        STATE_ONCE = 4,    // plays once, then state 0
    };

    FlashButton() : FlashItem(KIND_BUTTON) {}

    void Draw(RenderContext2D* context, const TransformFL2& placement) override;
    bool AcceptEnabled(bool& enabled) override;
    void Update(uint32_t& frameTime) override;
    FlashItem* Clone() const override;
    void Link(const SymbolFile& file) override;

    // Shows the first state of the request's fallback list that has a timeline and sends 0x1102.
    virtual void SetState(int32_t state);
    // The state last requested (also when it fell back or was outside 0 to 4).
    virtual int32_t GetState() const { return m_Requested; }
    virtual void ButtonHook(int32_t) {}
    // Restarts state 0's timeline without an event; nothing without one.
    void ResetState();
    // Fits each state's rectangle: the file's, moved by state 0's placement, or the timeline's
    // bounds when the file gave none.
    void InitStateBounds();
    int32_t GetEffectiveState() const { return m_Effective; }

    // Gives the text (and a size other than 0) to every label of the timeline, also inside
    // nested timelines and controls.
    static void SetTimelineLabels(AnimFL2* timeline, const std::string& text, int32_t size);

    TransformFL2 m_StatePlacements[kStateCount];
    RectFL2 m_StateRects[kStateCount];
    uint32_t m_UserData[4] = {};
    AnimFL2* m_StateTimelines[kStateCount] = {};
    int32_t m_TimelineIndices[kStateCount] = {-1, -1, -1, -1, -1};
    std::string m_Text;
    bool m_Localise = false;
    int32_t m_FontSize = 0;
    // The labels of a button's timelines are shared with every button of its kind, and a button
    // writes its text into them just before it draws. Without a text of its own it leaves them
    // as they are (the file's text), unless this is set: then an empty text shows as empty, not
    // as what another button wrote there last.
    bool m_ShowsEmptyText = false;

private:
    int32_t m_Requested = 0;
    int32_t m_Saved = 0;
    int32_t m_Effective = 0;
};

class FlashLabel : public FlashItem
{
public:
    // Horizontal anchor left (0x01) or right (0x02), vertical top (0x04) or bottom (0x08);
    // without a bit the centre.
    enum Align : uint32_t
    {
        ALIGN_LEFT = 0x01,
        ALIGN_RIGHT = 0x02,
        ALIGN_TOP = 0x04,
        ALIGN_BOTTOM = 0x08,
    };

    FlashLabel() : FlashItem(KIND_LABEL) {}

    void Draw(RenderContext2D* context, const TransformFL2& placement) override;
    void Update(uint32_t& frameTime) override;
    FlashItem* Clone() const override;

    // The labels' own cache of font faces.
    static ResourceCache& FontCache();
    // Takes the face from the font cache, makes sure the menu font exists; clears the localise
    // flag.
    void SetFont(const std::string& face);
    uint32_t GetFontKey() const;

    std::string m_Text;
    bool m_Localise = false;
    std::string m_FaceName;
    Font* m_Font = nullptr;
    int32_t m_FontSize = 0;
    uint32_t m_Alignment = 0;
    int32_t m_Spare = 0;
    TransformFL2 m_TextPlacement;
    bool m_OverrideColour = false;
    ColorFL2 m_OverrideColor;

private:
    // The wrapped text of the last draw: a page redraws every frame, and wrapping measures the
    // text word by word. Kept while the text, the font key, the box width, the font's
    // implementation, its line height and the whole text's width are the same.
    const std::string& Wrapped(uint32_t key, const std::string& text);

    std::string m_WrapSource;
    std::string m_Wrapped;
    uint32_t m_WrapKey = 0;
    int32_t m_WrapWidth = 0;
    const void* m_WrapImpl = nullptr;
    float m_WrapLineHeight = -1.0f;
    float m_WrapTextWidth = -1.0f;
};

class FlashSlider : public FlashInstancer, public MenuDelegate
{
public:
    FlashSlider() : FlashInstancer(KIND_SLIDER) {}
    ~FlashSlider() override;

    void Draw(RenderContext2D* context, const TransformFL2& placement) override;
    // Eases the track's time towards duration * value (frame time unused, children not updated).
    void Update(uint32_t& frameTime) override;
    FlashItem* Clone() const override;
    void Link(const SymbolFile& file) override;
    int32_t OnEvent(DisplayObjectFL2*, int32_t, int32_t, void*) override { return 0; }

    // The track timeline: the file's in a prototype, a copy of its own in a copy.
    AnimFL2* m_Track = nullptr;
    TransformFL2 m_Placement;
    float m_Value = 0.0f; // 0 to 1, written by the owner
    uint32_t m_PreviousTime = 0;
    bool m_Moving = false;

private:
    bool m_OwnsTrack = false;
};

class FlashSwitch : public FlashInstancer, public MenuDelegate
{
public:
    FlashSwitch() : FlashInstancer(KIND_SWITCH) {}

    void Draw(RenderContext2D* context, const TransformFL2& placement) override;
    void Update(uint32_t& frameTime) override;
    FlashItem* Clone() const override;
    void Link(const SymbolFile& file) override;
    // Children get the switch as their delegate; the switch keeps the one given.
    void SetDelegate(MenuDelegate* delegate) override;
    // 0x1100 from the current child moves to the next child and sends 0x1800.
    int32_t OnEvent(DisplayObjectFL2* sender, int32_t code, int32_t argument, void* data) override;

    // Shows the child at the index (0 past the end) and hides the one before.
    void Select(std::size_t index);
    DisplayObjectFL2* GetCurrentChild() const { return m_CurrentChild; }
    std::size_t GetCurrentIndex() const { return m_CurrentIndex; }

private:
    DisplayObjectFL2* m_CurrentChild = nullptr;
    std::size_t m_CurrentIndex = 0;
};

// A text box: the framework keeps its text fields and draws only its frame timeline.
class FlashTextBox : public FlashItem
{
public:
    FlashTextBox() : FlashItem(KIND_LABEL) {}

    void Draw(RenderContext2D* context, const TransformFL2& placement) override;
    FlashItem* Clone() const override;
    void Link(const SymbolFile& file) override;

    AnimFL2* m_Frame = nullptr;
    int32_t m_TimelineIndex = -1;
    TransformFL2 m_Placement;
    RectFL2 m_TextRect;
    std::string m_Text;
    std::string m_FaceName;
    int32_t m_FontSize = 0;
    uint32_t m_Alignment = 0;
    int32_t m_Spare = 0;
    TransformFL2 m_TextPlacement;
    std::string m_EditBuffer;
};

} // namespace Keystone::LatticeFramework
